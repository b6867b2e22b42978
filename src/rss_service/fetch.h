#pragma once

// Fetching one feed over HTTP(S), with the one-time HTTPS upgrade of plain-HTTP feeds.

#include "rss_service/records.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <atomic>
#include <utility>

class QNetworkAccessManager;

namespace merevane {

inline constexpr const char* USER_AGENT = "Merevane Tray/2026 RSS headline monitor";
inline constexpr const char* FEED_ACCEPT_HEADER = "application/rss+xml, application/xml, text/xml, */*";
inline constexpr int DEFAULT_FEED_TIMEOUT_SECONDS = 15;
// No feed is this large; a bigger body is cut off with a FeedError instead of filling memory.
inline constexpr qint64 MAX_FEED_BODY_BYTES = 32LL * 1024 * 1024;
// Redirects followed before a fetch gives up (a loop ends here).
inline constexpr int MAX_FEED_REDIRECTS = 20;

// Lets the owner of a pass stop fetches that are still running: `cancelled` (owned by the caller, may
// be null) is watched while the request runs; at `deadline` the request is aborted whatever it is
// doing, so a server that trickles its body forever cannot keep a thread alive.
struct FetchControl {
    const std::atomic<bool>* cancelled = nullptr;
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
};

// Blocks the calling thread (which needs no running event loop, only a QCoreApplication in the
// process) until done. `client` may be null: then a client is made for this call; a given client must
// belong to the calling thread. The timeout applies to connecting and to each wait for data.
QList<Headline> fetch_feed(const FeedConfig& feed, QNetworkAccessManager* client = nullptr,
                           int timeout_seconds = DEFAULT_FEED_TIMEOUT_SECONDS,
                           const FetchControl& control = {});

// "https://" + the rest for a (trimmed) "http://" address in any letter case; "" otherwise.
QString https_upgrade_url(const QString& url);

// fetch_feed, and for a failing plain-HTTP feed one more try over HTTPS. Returns the headlines and the
// feed record that worked (with the upgraded address when the upgrade was needed); when both fail,
// the error of the configured address.
std::pair<QList<Headline>, FeedConfig>
fetch_feed_with_https_upgrade(const FeedConfig& feed, QNetworkAccessManager* client = nullptr,
                              int timeout_seconds = DEFAULT_FEED_TIMEOUT_SECONDS,
                              const FetchControl& control = {});

// The download step of fetch_feed: the raw body of a successful response; raises FeedError.
QByteArray _fetch_feed_body(const FeedConfig& feed, QNetworkAccessManager* client = nullptr,
                            int timeout_seconds = DEFAULT_FEED_TIMEOUT_SECONDS,
                            const FetchControl& control = {});

} // namespace merevane
