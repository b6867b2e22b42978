#include "rss_service/fetch.h"

namespace merevane {
// Placeholder bodies until fetching lands.
QList<Headline> fetch_feed(const FeedConfig& feed, QNetworkAccessManager*, int) {
    throw FeedError(feed.name + QStringLiteral(": noch nicht implementiert"));
}
QString https_upgrade_url(const QString&) { return {}; }
std::pair<QList<Headline>, FeedConfig> fetch_feed_with_https_upgrade(const FeedConfig& feed, QNetworkAccessManager* client, int timeout) {
    return {fetch_feed(feed, client, timeout), feed};
}
} // namespace merevane
