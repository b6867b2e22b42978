#pragma once

// The suggestion catalog file "rss-feed-vorschlaege.json": the daily refresh that tests every
// suggestion and discovers more on directory pages, and the merge of the user's own feeds into it.
// No Widgets. Every write of the file happens under the CatalogFileLock the caller passes in; the
// application owns one lock and hands it to both the refresh thread and its own merges.

#include "feed_suggestions/feed_suggestions.h"
#include "json_io/json_io.h"
#include "rss_service/records.h"
#include "settings_store/app_settings.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace merevane::feed_catalog {

inline constexpr const char* FEED_CATALOG_FILE_NAME = "rss-feed-vorschlaege.json";
inline constexpr const char* USER_FEED_CATALOG_SOURCE = "Lokal hinzugefügter Feed aus den App-Einstellungen";
inline constexpr double DEFAULT_CATALOG_TIMEOUT_SECONDS = 16.0;
inline constexpr const char* BUILT_IN_CATALOG_SOURCE = "Webrecherche, Feed-Verzeichnisse und kuratierte Projektliste";
inline constexpr const char* DISCOVERY_USER_AGENT = "MerevaneTray/1.0 RSS discovery";
// At most this many feeds are taken from the directory pages of one refresh.
inline constexpr int MAX_DISCOVERED_FEEDS = 60;
inline constexpr qint64 MAX_DIRECTORY_PAGE_BYTES = 8LL * 1024 * 1024;
// Discovered names are cut to this many characters.
inline constexpr int MAX_DISCOVERED_NAME_LENGTH = 60;

// Serialises every write of one catalog file (a merge holds it from reading to writing back).
// The addresses a host name resolves to; the program asks the system's resolver (QHostInfo).
using HostResolver = std::function<QList<QHostAddress>(const QString& host)>;

struct CatalogFileLock {
    std::mutex mutex;
};

struct MergeResult {
    json::Document document;
    int added = 0;
    int updated = 0;
};

// Knobs of one refresh. The defaults are what the program uses; tests replace the lists and the
// address check to work against servers on 127.0.0.1.
struct RefreshOptions {
    double timeout_seconds = DEFAULT_CATALOG_TIMEOUT_SECONDS;
    // Empty = the built-in lists of the feed_suggestions module.
    std::optional<QList<FeedConfig>> suggestions;
    std::optional<QList<feed_suggestions::DiscoveryPage>> pages;
    // Set from another thread to end the refresh early (quitting); the file is then not written.
    const std::atomic_bool* cancelled = nullptr;
    // Discovered addresses on loopback, private, link-local and other local hosts are skipped, except
    // on the hosts named here (only tests that serve pages on 127.0.0.1 name one). The same holds for
    // names that resolve to such an address, and for every redirect a discovered feed answers with.
    QStringList local_hosts_allowed;
    // Resolves the names of discovered hosts for that check; empty: the system's resolver.
    HostResolver resolve_host;
    // Upper bound of one request from the first byte sent to the last byte read, in multiples of
    // `timeout_seconds` (a server that trickles its answer cannot stretch it).
    double deadline_factor = 3.0;
    // Larger directory pages are not read.
    qint64 max_page_bytes = MAX_DIRECTORY_PAGE_BYTES;
};

// A refresh in which no feed could be fetched (typically no network yet): nothing was written.
class CatalogUnreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Tests every suggestion and every discovered feed one after another, writes the catalog to
// `output_path` (folders created) under `lock` and returns the written document. Throws
// CatalogUnreachable when not one feed tested "OK" (the file is then left as it was), and
// std::runtime_error when the file cannot be written or the refresh was cancelled.
json::Document refresh_feed_catalog(const QString& output_path, CatalogFileLock& lock,
                                    const RefreshOptions& options = {});

// Merges the user's feeds and their statuses into the catalog at `catalog_path` (or, when that is
// missing or unusable, the copy at `fallback_path`) and writes it back to `catalog_path` under `lock`.
// Throws std::runtime_error when the file cannot be written.
MergeResult merge_user_feeds_into_catalog_file(const QString& catalog_path, const QList<FeedConfig>& feeds,
                                               const OrderedMap<FeedStatus>& statuses,
                                               const QString& fallback_path, CatalogFileLock& lock);

// One link found in a web page: the absolute address and the label (anchor text or link title).
struct FoundLink {
    QString url;
    QString label;

    bool operator==(const FoundLink&) const = default;
};

// Every feed-like link candidate of an HTML page in document order, addresses resolved against
// `page_url` (the address the page really came from, after redirects). libxml2's HTML parser, no
// network, no outside entities; hostile pages give what can be read.
// `content_type` is the response's Content-Type header; its charset, else a byte-order mark, else a
// <meta> charset near the top, else UTF-8 when the bytes are valid UTF-8 and windows-1252 otherwise
// decide how the page is read.
QList<FoundLink> collect_feed_links(const QByteArray& html, const QUrl& page_url,
                                    const QString& content_type = {});

// The character encoding collect_feed_links reads the page with (see there).
QByteArray _page_encoding(const QByteArray& html, const QString& content_type);

// Whether an address looks like a feed and not like a directory page.
bool _looks_like_feed_url(const QString& url);

// The name of a discovered feed without a label: "{page name}: {last path segment}".
QString _feed_name_from_url(const QString& url, const QString& page_name);

// A discovered label as a feed name: control characters dropped, white space collapsed, at most
// MAX_DISCOVERED_NAME_LENGTH characters.
QString _clean_discovered_name(const QString& label);

// Whether a discovered address names a host in the user's own network (localhost, *.local, a name
// without a dot, a loopback, private, link-local, shared or unspecified IP address).
bool _is_local_address(const QUrl& url);
// The same for one IP address.
bool _is_local_ip(const QHostAddress& address);

// Why a discovered address must not be fetched, "" when it may: its host is local (_is_local_address) or
// a name that `resolve` (empty: the system's resolver) turns into a local address. Hosts named in
// `allowed_hosts` always pass.
QString _local_network_refusal(const QUrl& url, const QStringList& allowed_hosts,
                               const HostResolver& resolve = {});

// The key under which the merge finds an item: the address trimmed, trailing "/" removed, case-folded.
QString _catalog_key(const QString& url);

// The catalog document of one file when it is usable: a JSON object whose "feeds" list holds at least
// one object with a non-empty "url". Readers, the merge and the fallbacks all use this rule.
std::optional<json::Document> read_catalog_document(const QString& path);

// Whether the daily refresh is due: `last_refresh_iso` is unreadable, 24 hours or more ago, or later
// than `now` by more than a few minutes (a clock that once ran ahead must not block it until then).
bool catalog_refresh_due(const QString& last_refresh_iso, const QDateTime& now);

// The merge itself on a document in memory.
MergeResult merge_user_feeds_into_payload(json::Document payload, const QList<FeedConfig>& feeds,
                                          const OrderedMap<FeedStatus>& statuses);

} // namespace merevane::feed_catalog
