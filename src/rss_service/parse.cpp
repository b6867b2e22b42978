#include "rss_service/parse.h"

namespace merevane {
// Placeholder bodies until the parser lands.
QList<Headline> parse_feed(const QByteArray&, const FeedConfig&, const QDateTime&) { return {}; }
QList<Headline> parse_feed(const QString&, const FeedConfig&, const QDateTime&) { return {}; }
QString _repair_common_feed_xml_errors(const QByteArray& payload) { return QString::fromUtf8(payload); }
QString _repair_common_feed_xml_errors(const QString& payload) { return payload; }
bool _is_feed_link_type(const QString&) { return false; }
} // namespace merevane
