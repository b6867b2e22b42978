// The application's side of the suggested feeds: the catalog map the table reads, which suggestions are
// offered, adding one as a feed, and the merge of the configured feeds into the local catalog file.

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "feed_catalog/feed_catalog.h"
#include "feed_suggestions/feed_suggestions.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/suggestion_area.h"
#include "rss_service/identity.h"
#include "ui/main_window/feeds_tab.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>

namespace merevane {

namespace {

// Gives nothing for an empty path or a file that cannot be opened. Otherwise the parser decides,
// so a file that opens but does not parse also gives nothing and the caller moves on to the next
// path.
std::optional<ui::SuggestionCatalog> read_catalog_file(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return ui::parse_suggestion_catalog(file.readAll());
}

} // namespace

// The working copy sits in the store's base directory under the shared catalog file name. The
// merge below writes this file, and it is the first place the catalog is read from.
QString SuggestionArea::_local_suggestion_catalog_path() const {
    return QDir(ctx_.store.base_dir()).filePath(QString::fromUtf8(feed_catalog::FEED_CATALOG_FILE_NAME));
}

// The search order is the working copy, then the bundled resource, then the file beside the
// executable. The last is added only when a QCoreApplication exists, because applicationDirPath
// needs one. removeDuplicates keeps the first occurrence, so the order survives when two paths
// resolve to the same string.
QStringList SuggestionArea::_suggestion_catalog_paths() const {
    const QString name = QString::fromUtf8(feed_catalog::FEED_CATALOG_FILE_NAME);
    QStringList paths{_local_suggestion_catalog_path(), resource_path(name)};
    if (QCoreApplication::instance()) {
        paths.append(QDir(QCoreApplication::applicationDirPath()).filePath(name));
    }
    paths.removeDuplicates();
    return paths;
}

// Loads the catalog once and caches it until _drop_suggestion_catalog clears it. The returned
// reference points into that cache, so a caller must not keep it past a drop.
const ui::SuggestionCatalog& SuggestionArea::_suggestion_catalog() {
    if (!suggestion_catalog_) {
        // The first file that yields an entry wins; an empty or broken working copy does not hide the
        // delivered one.
        for (const QString& path : _suggestion_catalog_paths()) {
            // Each attempt overwrites the optional, so after the loop it holds either the first
            // successful parse or the empty result of the last path.
            suggestion_catalog_ = read_catalog_file(path);
            if (suggestion_catalog_) {
                break;
            }
        }
        if (!suggestion_catalog_) {
            // When no path yields a catalog, an empty one is cached. Later calls then do not read
            // the files again until the cache is dropped.
            suggestion_catalog_.emplace();
        }
    }
    return *suggestion_catalog_;
}

QList<FeedConfig> SuggestionArea::_available_feed_suggestions(const QSet<QString>& configured_urls) {
    // The addresses the user edited away from in this run count as his, like the configured ones.
    QSet<QString> own = configured_urls;
    own.unite(replaced_feed_urls_);
    QSet<QString> names;
    // Names are trimmed and case-folded before matching, so " News " and "news" give the same key.
    for (const FeedConfig& feed : ctx_.settings.feeds) {
        names.insert(case_fold(feed.name.trimmed()));
    }
    return ui::available_feed_suggestions(feed_suggestions::FEED_SUGGESTIONS(), _suggestion_catalog(), own,
                                          names);
}

// Records which URLs the user edited away from. For example, editing A to B leaves {A}; editing B
// back to A inserts B and removes A, which leaves {A, B} minus A, that is {B}. An empty old URL or
// an unchanged URL leaves the set as it is.
void SuggestionArea::_note_replaced_feed_url(const QString& old_url, const QString& new_url) {
    if (old_url.isEmpty() || old_url == new_url) {
        return;
    }
    replaced_feed_urls_.insert(old_url);
    replaced_feed_urls_.remove(new_url);
}

QList<FeedConfig> SuggestionArea::_filtered_suggestions(const QList<FeedConfig>& suggestions,
                                                        const QSet<QString>& categories,
                                                        const QSet<QString>& languages) {
    return ui::filtered_suggestions(suggestions, _suggestion_catalog(), categories, languages);
}

ui::SuggestionsContent SuggestionArea::_feed_suggestions_content(const QSet<QString>& categories,
                                                                 const QSet<QString>& languages) {
    QSet<QString> configured;
    for (const FeedConfig& feed : ctx_.settings.feeds) {
        configured.insert(feed.url);
    }
    // The count is taken before the category and language filter. The content therefore reports
    // every offered suggestion, while its rows hold only the filtered ones.
    const QList<FeedConfig> available = _available_feed_suggestions(configured);
    const QList<FeedConfig> shown = _filtered_suggestions(available, categories, languages);
    return {static_cast<int>(available.size()), ui::build_suggestion_rows(shown, _suggestion_catalog())};
}

void SuggestionArea::_populate_feed_suggestions_if_ready() {
    // Does nothing when the feeds page does not exist.
    if (ui::FeedsTab* page = areas_.feeds->feeds_page()) {
        page->_populate_feed_suggestions_if_ready();
    }
}

bool SuggestionArea::add_suggested_feed(const FeedConfig& suggestion) {
    // A duplicate is detected by exact URL only; in that case nothing changes and the method
    // returns false.
    const bool configured = std::any_of(ctx_.settings.feeds.cbegin(), ctx_.settings.feeds.cend(),
                                        [&](const FeedConfig& feed) { return feed.url == suggestion.url; });
    if (configured) {
        return false;
    }
    ctx_.settings.feeds.append(suggestion);
    // With the page open, the page turns off the current-only view and shows the new feed. Without
    // a page, only the setting is cleared.
    if (ui::FeedsTab* page = areas_.feeds->feeds_page()) {
        page->_switch_off_current_only();
        page->_make_feed_visible(suggestion);
    } else {
        ctx_.settings.feed_current_only = false;
    }
    get_logger().info(
        QStringLiteral("Vorschlag übernommen | name=%1 | url=%2").arg(suggestion.name, suggestion.url));
    // The list change is announced before the check of the new feed is queued.
    areas_.feeds->_after_feed_list_changed(suggestion.url);
    areas_.feeds->_queue_single_feed_check(suggestion);
    return true;
}

void SuggestionArea::_merge_current_feeds_into_local_suggestion_catalog() {
    feed_catalog::MergeResult result;
    try {
        // The merge runs while holding *catalog_lock_ and reads the bundled catalog from the
        // resource path.
        result = feed_catalog::merge_user_feeds_into_catalog_file(
            _local_suggestion_catalog_path(), ctx_.settings.feeds, ctx_.settings.feed_statuses,
            resource_path(QString::fromUtf8(feed_catalog::FEED_CATALOG_FILE_NAME)), *catalog_lock_);
    } catch (...) {
        get_logger().exception(QStringLiteral("Lokaler RSS-Katalog konnte nicht um Nutzerfeeds ergänzt werden"));
        return;
    }
    // Any exception above returns before this point, so after a failure the cached catalog stays.
    // After a success the cache is dropped, and the next read picks up the merged working copy.
    _drop_suggestion_catalog();
    if (result.added > 0 || result.updated > 0) {
        get_logger().info(QStringLiteral("Lokaler RSS-Katalog um Nutzerfeeds ergänzt | neu=%1 | aktualisiert=%2")
                              .arg(result.added)
                              .arg(result.updated));
    }
}

} // namespace merevane
