#include "rss_service/dates.h"

namespace merevane {
// Placeholder bodies until the date readers land.
QString to_utc_iso(const QDateTime& time) { return time.toUTC().toString(Qt::ISODate).left(19) + QStringLiteral("+00:00"); }
QString utc_now_iso() { return to_utc_iso(QDateTime::currentDateTimeUtc()); }
QDateTime parse_iso_datetime(const QString& text, Qt::TimeSpec) { return QDateTime::fromString(text, Qt::ISODate); }
QString _parse_date(const QString&) { return {}; }
QString _parse_embedded_fractional_utc_date(const QString&, const QString&) { return {}; }
int month_number(const QString&) { return 0; }
} // namespace merevane
