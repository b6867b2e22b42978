#pragma once

// Fetching one feed over HTTP(S), with the one-time HTTPS upgrade of plain-HTTP feeds.

#include "rss_service/records.h"

#include <QList>
#include <QString>

#include <utility>

class QNetworkAccessManager;

namespace merevane {

inline constexpr const char* USER_AGENT = "Merevane Tray/2026 RSS headline monitor";
inline constexpr const char* FEED_ACCEPT_HEADER = "application/rss+xml, application/xml, text/xml, */*";
inline constexpr int DEFAULT_FEED_TIMEOUT_SECONDS = 15;
// No feed is this large; a bigger body is cut off with a FeedError instead of filling memory.
inline constexpr qint64 MAX_FEED_BODY_BYTES = 32LL * 1024 * 1024;

// Blocks the calling thread (which needs no running event loop) until done. `client` may be null:
// then a client is made for this call. The timeout applies to connecting and to each wait for data.
QList<Headline> fetch_feed(const FeedConfig& feed, QNetworkAccessManager* client = nullptr,
                           int timeout_seconds = DEFAULT_FEED_TIMEOUT_SECONDS);

QString https_upgrade_url(const QString& url);

std::pair<QList<Headline>, FeedConfig> fetch_feed_with_https_upgrade(
    const FeedConfig& feed, QNetworkAccessManager* client = nullptr,
    int timeout_seconds = DEFAULT_FEED_TIMEOUT_SECONDS);

} // namespace merevane
