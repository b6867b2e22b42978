// The application's side of the feeds tab: the page, the single checks of chosen feeds, the feed test
// and the effects of a change of the feed list.

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "feed_health/feed_health.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/backup_area.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/opml_area.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/suggestion_area.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/dates.h"
#include "rss_service/fetch.h"
#include "rss_service/identity.h"
#include "settings_store/seen_bookkeeping.h"
#include "ui/main_window/feeds_tab.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>

namespace merevane {

namespace {

// Single checks that fetch at the same time; more selected feeds wait for a free place.
constexpr int MAX_SINGLE_FEED_CHECKS = 4;
// Written into last_error while a single check is queued or running.
// _clear_stale_single_check_markers finds it by exact comparison, so a left-over marker is
// recognised only through this same text.
const QString CHECKING_MARKER = QStringLiteral("Wird geprüft...");

// Adapts the feeds tab's requests to the application's areas. It only holds references, so ctx and
// areas must outlive every tab built on it.
class AppFeedsTabHost final : public ui::FeedsTabHost {
public:
    AppFeedsTabHost(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {}

    AppSettings& settings() override { return ctx_.settings; }
    void save_settings() override { ctx_.save_settings(); }
    // Window state has no save of its own: the whole settings are saved.
    void save_window_state() override { ctx_.save_settings(); }
    void feed_list_changed(const QString& select_url) override {
        areas_.feeds->_after_feed_list_changed(select_url);
    }
    void queue_single_checks(const QList<FeedConfig>& feeds) override {
        areas_.feeds->_queue_single_feed_checks(feeds);
    }
    bool single_check_running(const QString& url) const override {
        // The running set is keyed by the URL given at queue time. After an HTTPS upgrade, both
        // URLs are removed when the check ends.
        return areas_.feeds->feed_check_running_urls().contains(url);
    }
    void test_feed(const FeedConfig& feed, std::function<void(const ui::FeedTestResult&)> done) override {
        areas_.feeds->_test_feed(feed, std::move(done));
    }
    void open_url(const QString& url) override { areas_.tray->_open_url_async(url); }
    void show_status(const QString& text) override { areas_.window->_show_status_note(text); }
    void feed_url_replaced(const QString& old_url, const QString& new_url) override {
        areas_.suggestions->_note_replaced_feed_url(old_url, new_url);
    }
    void speak_feeds(const QList<int>& positions) override { areas_.feeds->speak_selected_feeds(positions); }
    ui::OpmlExchangeResult import_opml(const QString& path) override {
        const OpmlArea::OpmlImportSummary summary = areas_.opml->import_opml_file(path);
        // An import counts as successful exactly when the summary carries no error text.
        return {summary.error.isEmpty(), summary.text};
    }
    ui::OpmlExchangeResult export_opml(const QString& path) override {
        const OpmlArea::OpmlExportResult result = areas_.opml->export_opml_file(path);
        return {result.ok, result.text};
    }
    void save_settings_backup() override { areas_.backups->save_settings_backup_as(); }
    void load_settings_backup() override { areas_.backups->load_settings_backup_from_file(); }
    void show_backup_manager() override { areas_.backups->show_backup_manager(); }

    // Suggested feeds.
    ui::SuggestionsContent feed_suggestions(const QSet<QString>& categories,
                                            const QSet<QString>& languages) override {
        return areas_.suggestions->_feed_suggestions_content(categories, languages);
    }
    bool add_suggested_feed(const FeedConfig& suggestion) override {
        return areas_.suggestions->add_suggested_feed(suggestion);
    }

private:
    AppContext& ctx_;
    const AppAreas& areas_;
};

// Fetches the feed with the HTTPS retry under a hard deadline; fills the outcome fields of the payload.
void fetch_once(SingleFeedCheckPayload& payload, int timeout_seconds, int deadline_ms,
                const std::atomic<bool>* cancelled) {
    // The clock starts before anything else, so seconds covers the whole attempt, failed or not.
    QElapsedTimer clock;
    clock.start();
    payload.check_iso = to_utc_iso(QDateTime::currentDateTimeUtc());
    // effective starts as the configured feed, so a failed fetch reports the feed as it was.
    payload.effective = payload.feed;
    try {
        // The deadline counts from here and bounds the whole fetch, the HTTPS retry included, next
        // to the shared cancel flag.
        const FetchControl control{cancelled, QDeadlineTimer(deadline_ms)};
        auto [headlines, effective] =
            fetch_feed_with_https_upgrade(payload.feed, nullptr, timeout_seconds, control);
        payload.headlines = std::move(headlines);
        payload.effective = std::move(effective);
    } catch (const FeedError& error) {
        payload.error = error.message();
    } catch (const std::exception& error) {
        payload.error = QString::fromUtf8(error.what());
    }
    // A successful fetch that returns an empty effective URL falls back to the configured feed, so
    // the result is filed under the configured URL.
    if (payload.error.isEmpty() && payload.effective.url.isEmpty()) {
        payload.effective = payload.feed;
    }
    // Milliseconds become fractional seconds: 2350 ms gives 2.35.
    payload.seconds = static_cast<double>(clock.elapsed()) / 1000.0;
}

} // namespace

MainWindowPage* FeedsArea::_create_feeds_page(QWidget* parent) {
    // One host is made on first use and shared by every page created later.
    if (!feeds_host_) {
        feeds_host_ = std::make_shared<AppFeedsTabHost>(ctx_, areas_);
    }
    auto* page = new ui::FeedsTab(*feeds_host_, parent);
    feeds_page_ = page;
    // feeds_page() returns the page only while feeds_page_widget_ is non-null.
    feeds_page_widget_ = page;
    return page;
}

ui::FeedsTab* FeedsArea::feeds_page() const {
    return feeds_page_widget_ ? feeds_page_ : nullptr;
}

// Rebuilds the status map in the same order, blanking last_error wherever it still holds the
// checking marker. The settings are replaced only when a marker was found, and the return value
// tells the caller whether anything needs saving.
bool FeedsArea::_clear_stale_single_check_markers() {
    OrderedMap<FeedStatus> statuses;
    bool changed = false;
    for (const auto& [url, status] : ctx_.settings.feed_statuses) {
        FeedStatus copy = status;
        if (copy.last_error == CHECKING_MARKER) {
            copy.last_error.clear();
            changed = true;
        }
        statuses.insert(url, copy);
    }
    if (changed) {
        ctx_.settings.feed_statuses = statuses;
    }
    return changed;
}

void FeedsArea::_after_feed_list_changed(const QString& select_url) {
    ui::FeedsTab* page = feeds_page();
    if (page) {
        // The tab's split and column state are copied into the settings before the save, so the
        // save includes them.
        page->_store_feed_paned_fraction();
        page->_remember_feed_column_settings(false);
    }
    ctx_.save_settings();
    // The catalog merge runs after the save. The page then reloads with select_url chosen, before
    // the window and the tray refresh.
    areas_.suggestions->_merge_current_feeds_into_local_suggestion_catalog();
    if (page) {
        page->feed_list_changed(select_url);
    }
    areas_.window->_refresh_main_window_content_after_check();
    areas_.tray->_refresh_tray();
}

void FeedsArea::_queue_single_feed_checks(const QList<FeedConfig>& feeds) {
    const QString now_iso = to_utc_iso(QDateTime::currentDateTimeUtc());
    QList<FeedConfig> queued;
    for (const FeedConfig& feed : feeds) {
        // Blank URLs and feeds already running are skipped. Because each URL joins the running set
        // here, a URL listed twice is queued once.
        if (feed.url.trimmed().isEmpty() || feed_check_running_urls_.contains(feed.url)) {
            continue;
        }
        feed_check_running_urls_.insert(feed.url);
        FeedStatus status = ctx_.settings.feed_statuses.value(feed.url);
        status.last_checked_iso = now_iso;
        // The marker and the current time show the feed as being checked until its result replaces
        // this status.
        status.last_error = CHECKING_MARKER;
        ctx_.settings.feed_statuses.insert(feed.url, status);
        queued.append(feed);
    }
    if (queued.isEmpty()) {
        return;
    }
    // However many feeds were chosen: one save and one refill before any fetch starts.
    ctx_.save_settings();
    if (ui::FeedsTab* page = feeds_page()) {
        page->refresh();
    }
    for (const FeedConfig& feed : queued) {
        get_logger().info(
            QStringLiteral("Einzelner Feed-Abruf gestartet | name=%1 | url=%2").arg(feed.name, feed.url));
    }
    // The new feeds join the end of the waiting list, after any still waiting from earlier calls.
    single_checks_waiting_.append(queued);
    _start_waiting_single_checks();
}

void FeedsArea::_start_waiting_single_checks() {
    if (ctx_.quitting) {
        // While quitting, the waiting checks are dropped; checks already started are not touched
        // here.
        single_checks_waiting_.clear();
        return;
    }
    const int timeout = ctx_.timings.fetch_timeout_seconds;
    // An explicit deadline wins when it is positive. Otherwise the deadline is twice the timeout
    // plus six seconds, so a 20-second timeout gives 46000 ms.
    const int deadline_ms = feed_check_deadline_ms_ > 0 ? feed_check_deadline_ms_ : (2 * timeout + 6) * 1000;
    // At most MAX_SINGLE_FEED_CHECKS fetch at once. The rest wait until a finished check calls
    // this function again.
    while (single_checks_in_flight_ < MAX_SINGLE_FEED_CHECKS && !single_checks_waiting_.isEmpty()) {
        const FeedConfig feed = single_checks_waiting_.takeFirst();
        ++single_checks_in_flight_;
        single_checks_peak_ = std::max(single_checks_peak_, single_checks_in_flight_);
        const UiQueuePtr queue = ctx_.ui_queue;
        // Every check shares one cancel flag, which stop_for_quit sets.
        const auto cancel = single_check_cancel_;
        ctx_.workers.start(
            QStringLiteral("MerevaneSingleFeedCheck"), [this, queue, cancel, feed, timeout, deadline_ms] {
                // Each worker fills its own payload and touches no settings; only the posted
                // callback applies the result.
                SingleFeedCheckPayload payload;
                payload.feed = feed;
                fetch_once(payload, timeout, deadline_ms, cancel.get());
                // Only the UI thread runs this, and only while the application drains its queue.
                queue->post(QStringLiteral("ui_callback"), std::function<void()>([this, payload] {
                                _handle_single_feed_check_finished(payload);
                            }));
            });
    }
}

void FeedsArea::_handle_single_feed_check_finished(const SingleFeedCheckPayload& payload) {
    single_checks_in_flight_ = std::max(0, single_checks_in_flight_ - 1);
    // A check that moved to a new URL is filed under the effective URL, and its new status is
    // computed from the status stored under that URL.
    const QString url = payload.effective.url.isEmpty() ? payload.feed.url : payload.effective.url;
    const bool failed = !payload.error.isEmpty();
    const FeedStatus* previous = ctx_.settings.feed_statuses.find(url);
    const FeedStatus status = _updated_feed_status(
        previous, payload.check_iso, failed ? QString() : latest_headline_iso(payload.headlines),
        failed ? QString() : latest_headline_title(payload.headlines),
        failed ? 0 : static_cast<int>(payload.headlines.size()), payload.error, payload.seconds, false);
    feed_check_running_urls_.remove(payload.feed.url);
    // After an HTTPS upgrade, the configured feed and its status are moved to the new URL, and
    // that URL leaves the running set too.
    if (url != payload.feed.url) {
        _apply_feed_url_upgrades(
            ctx_.settings.feeds, ctx_.settings.feed_statuses,
            QList<std::pair<QString, FeedConfig>>{{payload.feed.url, payload.effective}});
        feed_check_running_urls_.remove(url);
    }
    // The freed slot is refilled before this result is applied.
    _start_waiting_single_checks();
    const bool configured = std::any_of(ctx_.settings.feeds.cbegin(), ctx_.settings.feeds.cend(),
                                        [&](const FeedConfig& feed) { return feed.url == url; });
    // A feed removed from the list while it was being checked leaves no status, headlines or
    // archive entry.
    if (!configured) {
        return;
    }
    ctx_.settings.feed_statuses.insert(url, status);
    if (!payload.headlines.isEmpty()) {
        merge_recent(ctx_.settings, payload.headlines);
        mark_seen(ctx_.settings, payload.headlines);
        // Headlines are merged into the recent list, marked seen and collected per URL for one
        // archive update in the flush.
        single_check_archive_batch_[url].append(payload.headlines);
    }
    const QString name = payload.effective.name.isEmpty() ? payload.feed.name : payload.effective.name;
    if (failed) {
        // The feed name is put in front unless the error already starts with it: name A and error
        // "timeout" give "A: timeout", while "A: timeout" stays as it is.
        const QString text = payload.error.startsWith(name + QLatin1Char(':'))
                                 ? payload.error
                                 : QStringLiteral("%1: %2").arg(name, payload.error);
        areas_.tray->_set_state(QStringLiteral("warning"), text);
        get_logger().warning(QStringLiteral("Einzelner Feed-Abruf fehlgeschlagen | feed=%1 | fehler=%2")
                                 .arg(name, payload.error));
    } else {
        // Success leaves a "new" tray state in place and otherwise sets "active".
        if (areas_.tray->state() != QLatin1String("new")) {
            areas_.tray->_set_state(QStringLiteral("active"));
        }
        areas_.tray->set_status_text(
            QStringLiteral("Feed geprüft: %1 (%2)")
                .arg(name, count_text(payload.headlines.size(), QStringLiteral("Schlagzeile"),
                                      QStringLiteral("Schlagzeilen"))));
        get_logger().info(QStringLiteral("Einzelner Feed-Abruf erfolgreich | feed=%1 | meldungen=%2")
                              .arg(name)
                              .arg(payload.headlines.size()));
    }
    // Results that arrive together are saved, archived and shown once, after this drain.
    if (!single_check_flush_pending_) {
        // singleShot(0) runs after the current queue drain, so several results that arrive
        // together share one save, one archive update and one refresh.
        single_check_flush_pending_ = true;
        QTimer::singleShot(0, this, [this] { _flush_single_check_results(); });
    }
}

void FeedsArea::_flush_single_check_results() {
    // Cleared first, so a result arriving during this flush schedules another one.
    single_check_flush_pending_ = false;
    if (ctx_.quitting) {
        return;
    }
    // Each step runs through ctx_.guarded under its own name. The order keeps the save ahead of
    // the catalog, the archive and the refreshes.
    ctx_.guarded("save", [this] { ctx_.save_settings(); });
    ctx_.guarded("catalog",
                 [this] { areas_.suggestions->_merge_current_feeds_into_local_suggestion_catalog(); });
    if (!single_check_archive_batch_.isEmpty()) {
        // The batch is taken out and emptied before the archive call, so results that arrive later
        // start a new batch.
        const QHash<QString, QList<Headline>> batch = std::exchange(single_check_archive_batch_, {});
        ctx_.guarded("archive", [&] {
            areas_.archive->_queue_archive_update(ctx_.settings.feeds, batch, QStringLiteral("Einzelabruf"));
        });
    }
    ctx_.guarded("feeds_tab", [this] {
        if (ui::FeedsTab* page = feeds_page()) {
            page->refresh();
        }
    });
    ctx_.guarded("main_window", [this] { areas_.window->_refresh_main_window_content_after_check(); });
}

void FeedsArea::_test_feed(const FeedConfig& feed, std::function<void(const ui::FeedTestResult&)> done) {
    const int timeout = ctx_.timings.fetch_timeout_seconds;
    // Uses the same deadline rule and the same shared cancel flag as the single checks. The result
    // goes only to done and changes no stored status.
    const int deadline_ms = feed_check_deadline_ms_ > 0 ? feed_check_deadline_ms_ : (2 * timeout + 6) * 1000;
    const UiQueuePtr queue = ctx_.ui_queue;
    const auto cancel = single_check_cancel_;
    // this is the context object of the later singleShot, so Qt drops the callback if the area no
    // longer exists.
    QObject* app = this;
    ctx_.workers.start(
        QStringLiteral("MerevaneFeedTest"), [app, queue, cancel, feed, timeout, deadline_ms, done] {
            SingleFeedCheckPayload payload;
            payload.feed = feed;
            fetch_once(payload, timeout, deadline_ms, cancel.get());
            ui::FeedTestResult result{payload.feed, payload.effective, payload.headlines, payload.error,
                                      payload.seconds};
            queue->post(QStringLiteral("ui_callback"), std::function<void()>([app, done, result] {
                            // The result box waits for the user: open it after the drain, so the
                            // user's reading time is neither a stalled queue nor a nested drain.
                            QTimer::singleShot(0, app, [done, result] { done(result); });
                        }));
        });
}

void FeedsArea::speak_selected_feeds(const QList<int>& positions) {
    // The per-feed limit is clamped to 1..50: a setting of 0 gives 1 headline per feed, and 80
    // gives 50.
    const int limit = std::clamp(ctx_.settings.max_spoken_new_headlines, 1, 50);
    QList<Headline> headlines;
    for (const int position : positions) {
        // Positions outside the feed list are skipped, and headlines are appended in the order of
        // the positions given.
        if (position >= 0 && position < ctx_.settings.feeds.size()) {
            headlines.append(
                areas_.speech->_latest_headlines_for_feed(ctx_.settings.feeds.at(position).url, limit));
        }
    }
    areas_.speech->speak_headlines_manually(
        headlines, QStringLiteral("manuell aus RSS-Feedliste"),
        QStringLiteral("Keine gespeicherten Schlagzeilen für die markierten Feeds gefunden."));
}

FeedsArea::FeedsArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {}

FeedsArea::~FeedsArea() = default;

void FeedsArea::stop_for_quit() {
    // Sets the flag shared by every single check and feed test; nothing shown here clears it
    // again.
    single_check_cancel_->store(true);
}

} // namespace merevane
