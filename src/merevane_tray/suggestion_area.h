#pragma once

// Suggested feeds: the suggestion catalog file, its daily refresh, the catalog map the suggestions table
// reads, adding a suggestion and the merge of the configured feeds into the local catalog.

#include "feed_catalog/feed_catalog.h"
#include "merevane_tray/app_context.h"
#include "ui/main_window/suggestion_rows.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <atomic>

namespace merevane {

struct AppAreas;

// The refresh of the suggestion catalog starts this long after start; each request may wait this long.
inline constexpr int SUGGESTION_CATALOG_REFRESH_DELAY_MS = 2500;
inline constexpr double SUGGESTION_CATALOG_TIMEOUT_SECONDS = 10.0;
// How long quitting waits for a refresh to end after cancelling it.
inline constexpr int QUIT_SUGGESTION_CATALOG_WAIT_MS = 2000;
// A refresh that reached no feed at all is tried again after a check that was not offline, but not
// sooner than this after the failed attempt.
inline constexpr int SUGGESTION_CATALOG_RETRY_SECONDS = 3600;

// What the catalog refresh reports: the merged catalog as written.
struct SuggestionCatalogPayload {
    std::shared_ptr<const json::Document> document;
};

// A catalog refresh that failed; `unreachable`: not one feed could be fetched (no network yet).
struct SuggestionCatalogFailure {
    QString error;
    bool unreachable = false;
};

class SuggestionArea : public QObject {
    Q_OBJECT

public:
    SuggestionArea(AppContext& ctx, const AppAreas& areas);
    ~SuggestionArea() override;
    // The application goes away: a running refresh is told to end.
    void cancel_background_work();

    // An edit moved a feed from `old_url` to `new_url`: the old address is not offered as a suggestion.
    void _note_replaced_feed_url(const QString& old_url, const QString& new_url);
    // "rss-feed-vorschlaege.json" in the data folder.
    QString suggestion_catalog_path() const;
    // Starts the refresh when due (or when forced) and none is running.
    void queue_suggestion_catalog_refresh(bool force = false);
    void _handle_suggestion_catalog_refreshed(const SuggestionCatalogPayload& payload);
    bool suggestion_catalog_refresh_running() const { return suggestion_catalog_running_; }
    // The shortest time between a refresh that reached nothing and its repetition; tests shorten it.
    void set_suggestion_catalog_retry_seconds(int seconds) { suggestion_catalog_retry_seconds_ = seconds; }
    // Tests point the refresh at their own pages and feeds; the cancel flag is always the application's.
    void set_suggestion_catalog_options(feed_catalog::RefreshOptions options) {
        suggestion_catalog_options_ = std::move(options);
    }
    // Arms the first refresh after start and the later ones after checks that were not offline.
    void _arm_suggestion_catalog_refresh();
    // Quitting: ends a running refresh and waits a bounded time for its thread.
    void _cancel_suggestion_catalog_refresh();
    // ---- end archive tab ----

    // Suggested feeds: the catalog map the suggestions table reads (kept until a merge, a catalog refresh
    // or a loaded backup drops it), adding a suggestion, and the merge of the configured feeds into the
    // local catalog file.
    const ui::SuggestionCatalog& _suggestion_catalog();
    void _drop_suggestion_catalog() { suggestion_catalog_.reset(); }
    QList<FeedConfig> _available_feed_suggestions(const QSet<QString>& configured_urls);
    // The table's content for the feeds tab's filters.
    ui::SuggestionsContent _feed_suggestions_content(const QSet<QString>& categories,
                                                     const QSet<QString>& languages);
    // Rebuilds the suggestions table when the feeds tab shows it.
    void _populate_feed_suggestions_if_ready();
    // Appends the suggestion, makes it visible under the filters, selects it and checks it once; false,
    // with nothing done, when a configured feed has its address.
    bool add_suggested_feed(const FeedConfig& suggestion);
    void _merge_current_feeds_into_local_suggestion_catalog();
    // The working copy in the data folder, and the files the map is read from in their order.
    QString _local_suggestion_catalog_path() const;

signals:
    // The refresh wrote a new catalog: a cached copy of it is stale, and the configured feeds are merged
    // into it again (they may have changed while it ran).
    void suggestion_catalog_refreshed();
    // A refresh ended, written or failed, and its time was recorded.
    void suggestion_catalog_refresh_done();

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    // Suggestion catalog: the lock of the catalog file in the data folder, shared by the background
    // refresh and every merge of the configured feeds, and the daily refresh on "MerevaneFeedCatalog".
    feed_catalog::CatalogFileLock& catalog_file_lock() { return *catalog_lock_; }
    // `unreachable`: no feed could be fetched; the refresh may then be repeated before the day is over.
    void _handle_suggestion_catalog_failed(const QString& error, bool unreachable = false);
    QList<FeedConfig> _filtered_suggestions(const QList<FeedConfig>& suggestions,
                                            const QSet<QString>& categories, const QSet<QString>& languages);
    QStringList _suggestion_catalog_paths() const;

    // Addresses the user edited away from in this run (never suggested back).
    QSet<QString> replaced_feed_urls_;
    // After a check that was not offline: the daily refresh when due, or the repetition of one that
    // reached nothing.
    void _refresh_suggestion_catalog_after_check();
    // Shared with the refresh thread, which may still hold it briefly while the application goes away.
    std::shared_ptr<feed_catalog::CatalogFileLock> catalog_lock_ =
        std::make_shared<feed_catalog::CatalogFileLock>();
    feed_catalog::RefreshOptions suggestion_catalog_options_{SUGGESTION_CATALOG_TIMEOUT_SECONDS};
    std::shared_ptr<std::atomic_bool> suggestion_catalog_cancel_;
    bool suggestion_catalog_running_ = false;
    QTimer suggestion_catalog_timer_;
    // Armed at start: from then on a check that was not offline may start the refresh.
    bool refresh_after_checks_ = false;
    // When the last refresh ended without reaching any feed; empty after any other outcome.
    std::optional<QDateTime> suggestion_catalog_unreachable_at_;
    int suggestion_catalog_retry_seconds_ = SUGGESTION_CATALOG_RETRY_SECONDS;
    std::optional<ui::SuggestionCatalog> suggestion_catalog_;
};

} // namespace merevane
