#pragma once

#include <QDateTime>
#include <QString>

namespace merevane {

// A UTC time as stored everywhere: YYYY-MM-DDTHH:MM:SS+00:00 (whole seconds).
QString to_utc_iso(const QDateTime& time);
QString utc_now_iso();
// Reads a stored ISO time; a trailing "Z" counts as UTC and a time without offset as `default_spec`.
QDateTime parse_iso_datetime(const QString& text, Qt::TimeSpec default_spec = Qt::UTC);

// RFC 822 / ISO 8601 date text to the stored UTC form, "" when unreadable.
QString _parse_date(const QString& raw);
// "Added May 17.20 UT" somewhere in `text` to the stored UTC form, "" when absent or impossible.
QString _parse_embedded_fractional_utc_date(const QString& text, const QString& fetched_iso);
// Month word (case-folded) to 1..12, 0 when unknown.
int month_number(const QString& word);

} // namespace merevane
