#pragma once

// The suggestion catalog file "rss-feed-vorschlaege.json": the daily refresh that tests every
// suggestion and discovers more on directory pages, and the merge of the user's own feeds into it.
// No Widgets. Every write of the file happens under the CatalogFileLock the caller passes in; the
// application owns one lock and hands it to both the refresh thread and its own merges.

#include "json_io/json_io.h"
#include "rss_service/records.h"
#include "feed_suggestions/feed_suggestions.h"
#include "settings_store/app_settings.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <optional>

namespace merevane::feed_catalog {

inline constexpr const char* FEED_CATALOG_FILE_NAME = "rss-feed-vorschlaege.json";
inline constexpr const char* USER_FEED_CATALOG_SOURCE = "Lokal hinzugefügter Feed aus den App-Einstellungen";
inline constexpr double DEFAULT_CATALOG_TIMEOUT_SECONDS = 16.0;

// Serialises every write of one catalog file (a merge holds it from reading to writing back).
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
};

// Tests every suggestion and every discovered feed one after another, writes the catalog to
// `output_path` (folders created) under `lock` and returns the written document. Throws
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
QList<FoundLink> collect_feed_links(const QByteArray& html, const QUrl& page_url);

// Whether an address looks like a feed and not like a directory page.
bool _looks_like_feed_url(const QString& url);

// The merge itself on a document in memory.
MergeResult merge_user_feeds_into_payload(json::Document payload, const QList<FeedConfig>& feeds,
                                          const OrderedMap<FeedStatus>& statuses);

} // namespace merevane::feed_catalog
