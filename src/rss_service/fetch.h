#pragma once

// Fetching one feed over HTTP(S), with the one-time HTTPS upgrade of plain-HTTP feeds.

#include "rss_service/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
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

// The server answered 429 or 503 with a "Retry-After": it is busy and asked not to be asked again
// before `retry_after_utc`. Such an answer says nothing about the feed itself.
class FeedBusyError : public FeedError {
public:
    FeedBusyError(const QString& message, const QDateTime& retry_after_utc)
        : FeedError(message), retry_after_utc_(retry_after_utc) {}
    QDateTime retry_after_utc() const { return retry_after_utc_; }

private:
    QDateTime retry_after_utc_;
};
// A longer "Retry-After" is cut to this, so a wrong header cannot silence a feed for weeks.
inline constexpr qint64 MAX_RETRY_AFTER_SECONDS = 24 * 3600;
// The time a "Retry-After" value (delay in seconds, or an HTTP date) names, at least a second and at most
// MAX_RETRY_AFTER_SECONDS after `now_utc`; invalid for a missing or unreadable value.
QDateTime _retry_after_time(const QByteArray& value, const QDateTime& now_utc);

// Lets the owner of a pass stop fetches that are still running: `cancelled` (owned by the caller, may
// be null) is watched while the request runs; at `deadline` the request is aborted whatever it is
// doing, so a server that trickles its body forever cannot keep a thread alive.
struct FetchControl {
    const std::atomic<bool>* cancelled = nullptr;
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
};

// What a server said identifies the body it sent ("ETag", "Last-Modified"). Sent back on the next fetch
// ("If-None-Match", "If-Modified-Since"), it lets an unchanged feed answer 304 without a body.
struct FeedValidators {
    QString etag;
    QString last_modified;

    bool empty() const { return etag.isEmpty() && last_modified.isEmpty(); }
    bool operator==(const FeedValidators&) const = default;
};
// Longer header values are not kept.
inline constexpr int MAX_FEED_VALIDATOR_LENGTH = 512;
// The value trimmed when it can go into a request header as it is (printable ASCII, at most
// MAX_FEED_VALIDATOR_LENGTH characters); "" otherwise.
QString _sendable_validator(const QString& value);
// The German description of a failed request, as the user sees it: an HTTP error status with its German
// name, a refused or broken connection, TLS, a redirect loop, an unknown host, and so on. `details`, the
// HTTP client's own (English) text, follows in brackets, so the log and the full-text tooltip keep it.
// `error` is a QNetworkReply::NetworkError; `http_status` 0 when no status came back.
QString _describe_network_failure(int error, int http_status, const QString& where, const QString& details);
// The German name of an HTTP status ("Interner Serverfehler" for 500); "" for an unknown one.
QString _http_status_name(int status);

// Validators by feed address.
using FeedValidatorMap = QHash<QString, FeedValidators>;

struct ConditionalFetchResult {
    QList<Headline> headlines;
    // The feed record that worked (with the upgraded address when the HTTPS upgrade was needed).
    FeedConfig effective;
    // The server answered 304 to the validators sent: nothing new since the answer they came from, and
    // `headlines` is empty. A 304 to a request without validators is no answer: it fails as before.
    bool unchanged = false;
    // For the effective address: the validators of the answer just parsed (empty when it carried none, so
    // the old ones are dropped), or after a 304 the ones that were sent, each replaced by a new value the
    // 304 names.
    FeedValidators validators;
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

// fetch_feed_with_https_upgrade that sends the validators known for the address it asks (`known`), and
// reports an unchanged feed and the validators to keep. Every other rule of fetching stays the same.
ConditionalFetchResult fetch_feed_with_https_upgrade_conditional(
    const FeedConfig& feed, const FeedValidatorMap& known, QNetworkAccessManager* client = nullptr,
    int timeout_seconds = DEFAULT_FEED_TIMEOUT_SECONDS, const FetchControl& control = {});

// The download step of fetch_feed: the raw body of a successful response; raises FeedError.
QByteArray _fetch_feed_body(const FeedConfig& feed, QNetworkAccessManager* client = nullptr,
                            int timeout_seconds = DEFAULT_FEED_TIMEOUT_SECONDS,
                            const FetchControl& control = {});

} // namespace merevane
