// The application's side of the feeds tab: the page, the single checks of chosen feeds, the feed test
// and the effects of a change of the feed list.

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "feed_health/feed_health.h"
#include "merevane_tray/merevane_tray_app.h"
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
const QString CHECKING_MARKER = QStringLiteral("Wird geprüft...");

class AppFeedsTabHost final : public ui::FeedsTabHost {
public:
    explicit AppFeedsTabHost(MerevaneTrayApp& app) : app_(app) {}

    AppSettings& settings() override { return app_.settings(); }
    void save_settings() override { app_.save_settings(); }
    void save_window_state() override { app_.save_settings(); }
    void feed_list_changed(const QString& select_url) override { app_._after_feed_list_changed(select_url); }
    void queue_single_checks(const QList<FeedConfig>& feeds) override {
        app_._queue_single_feed_checks(feeds);
    }
    bool single_check_running(const QString& url) const override {
        return app_.feed_check_running_urls().contains(url);
    }
    void test_feed(const FeedConfig& feed, std::function<void(const ui::FeedTestResult&)> done) override {
        app_._test_feed(feed, std::move(done));
    }
    void open_url(const QString& url) override { app_._open_url_async(url); }
    void show_status(const QString& text) override { app_._show_status_note(text); }
    void feed_url_replaced(const QString& old_url, const QString& new_url) override {
        app_._note_replaced_feed_url(old_url, new_url);
    }
    void speak_feeds(const QList<int>& positions) override { app_.speak_selected_feeds(positions); }
    ui::OpmlExchangeResult import_opml(const QString& path) override {
        const MerevaneTrayApp::OpmlImportSummary summary = app_.import_opml_file(path);
        return {summary.error.isEmpty(), summary.text};
    }
    ui::OpmlExchangeResult export_opml(const QString& path) override {
        const MerevaneTrayApp::OpmlExportResult result = app_.export_opml_file(path);
        return {result.ok, result.text};
    }
    void save_settings_backup() override { app_.save_settings_backup_as(); }
    void load_settings_backup() override { app_.load_settings_backup_from_file(); }
    void show_backup_manager() override { app_.show_backup_manager(); }

    // Suggested feeds.
    ui::SuggestionsContent feed_suggestions(const QSet<QString>& categories,
                                            const QSet<QString>& languages) override {
        return app_._feed_suggestions_content(categories, languages);
    }
    bool add_suggested_feed(const FeedConfig& suggestion) override { return app_.add_suggested_feed(suggestion); }

private:
    MerevaneTrayApp& app_;
};

// Fetches the feed with the HTTPS retry under a hard deadline; fills the outcome fields of the payload.
void fetch_once(SingleFeedCheckPayload& payload, int timeout_seconds, int deadline_ms,
                const std::atomic<bool>* cancelled) {
    QElapsedTimer clock;
    clock.start();
    payload.check_iso = to_utc_iso(QDateTime::currentDateTimeUtc());
    payload.effective = payload.feed;
    try {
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
    if (payload.error.isEmpty() && payload.effective.url.isEmpty()) {
        payload.effective = payload.feed;
    }
    payload.seconds = static_cast<double>(clock.elapsed()) / 1000.0;
}

} // namespace

MainWindowPage* MerevaneTrayApp::_create_feeds_page(QWidget* parent) {
    if (!feeds_host_) {
        feeds_host_ = std::make_shared<AppFeedsTabHost>(*this);
    }
    auto* page = new ui::FeedsTab(*feeds_host_, parent);
    feeds_page_ = page;
    feeds_page_widget_ = page;
    return page;
}

ui::FeedsTab* MerevaneTrayApp::feeds_page() const {
    return feeds_page_widget_ ? feeds_page_ : nullptr;
}

bool MerevaneTrayApp::_clear_stale_single_check_markers() {
    OrderedMap<FeedStatus> statuses;
    bool changed = false;
    for (const auto& [url, status] : settings_.feed_statuses) {
        FeedStatus copy = status;
        if (copy.last_error == CHECKING_MARKER) {
            copy.last_error.clear();
            changed = true;
        }
        statuses.insert(url, copy);
    }
    if (changed) {
        settings_.feed_statuses = statuses;
    }
    return changed;
}

void MerevaneTrayApp::_after_feed_list_changed(const QString& select_url) {
    ui::FeedsTab* page = feeds_page();
    if (page) {
        page->_store_feed_paned_fraction();
        page->_remember_feed_column_settings(false);
    }
    save_settings();
    _merge_current_feeds_into_local_suggestion_catalog();
    if (page) {
        page->feed_list_changed(select_url);
    }
    _refresh_main_window_content_after_check();
    _refresh_tray();
}

void MerevaneTrayApp::_queue_single_feed_checks(const QList<FeedConfig>& feeds) {
    const QString now_iso = to_utc_iso(QDateTime::currentDateTimeUtc());
    QList<FeedConfig> queued;
    for (const FeedConfig& feed : feeds) {
        if (feed.url.trimmed().isEmpty() || feed_check_running_urls_.contains(feed.url)) {
            continue;
        }
        feed_check_running_urls_.insert(feed.url);
        FeedStatus status = settings_.feed_statuses.value(feed.url);
        status.last_checked_iso = now_iso;
        status.last_error = CHECKING_MARKER;
        settings_.feed_statuses.insert(feed.url, status);
        queued.append(feed);
    }
    if (queued.isEmpty()) {
        return;
    }
    // However many feeds were chosen: one save and one refill before any fetch starts.
    save_settings();
    if (ui::FeedsTab* page = feeds_page()) {
        page->refresh();
    }
    for (const FeedConfig& feed : queued) {
        get_logger().info(
            QStringLiteral("Einzelner Feed-Abruf gestartet | name=%1 | url=%2").arg(feed.name, feed.url));
    }
    single_checks_waiting_.append(queued);
    _start_waiting_single_checks();
}

void MerevaneTrayApp::_start_waiting_single_checks() {
    if (quitting_) {
        single_checks_waiting_.clear();
        return;
    }
    const int timeout = timings_.fetch_timeout_seconds;
    const int deadline_ms = feed_check_deadline_ms_ > 0 ? feed_check_deadline_ms_ : (2 * timeout + 6) * 1000;
    while (single_checks_in_flight_ < MAX_SINGLE_FEED_CHECKS && !single_checks_waiting_.isEmpty()) {
        const FeedConfig feed = single_checks_waiting_.takeFirst();
        ++single_checks_in_flight_;
        single_checks_peak_ = std::max(single_checks_peak_, single_checks_in_flight_);
        const UiQueuePtr queue = ui_queue_;
        const auto cancel = single_check_cancel_;
        workers_.start(QStringLiteral("MerevaneSingleFeedCheck"),
                       [this, queue, cancel, feed, timeout, deadline_ms] {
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

void MerevaneTrayApp::_handle_single_feed_check_finished(const SingleFeedCheckPayload& payload) {
    single_checks_in_flight_ = std::max(0, single_checks_in_flight_ - 1);
    const QString url = payload.effective.url.isEmpty() ? payload.feed.url : payload.effective.url;
    const bool failed = !payload.error.isEmpty();
    const FeedStatus* previous = settings_.feed_statuses.find(url);
    const FeedStatus status = _updated_feed_status(
        previous, payload.check_iso, failed ? QString() : latest_headline_iso(payload.headlines),
        failed ? QString() : latest_headline_title(payload.headlines),
        failed ? 0 : static_cast<int>(payload.headlines.size()), payload.error, payload.seconds, false);
    feed_check_running_urls_.remove(payload.feed.url);
    if (url != payload.feed.url) {
        _apply_feed_url_upgrades(
            settings_.feeds, settings_.feed_statuses,
            QList<std::pair<QString, FeedConfig>>{{payload.feed.url, payload.effective}});
        feed_check_running_urls_.remove(url);
    }
    _start_waiting_single_checks();
    const bool configured = std::any_of(settings_.feeds.cbegin(), settings_.feeds.cend(),
                                        [&](const FeedConfig& feed) { return feed.url == url; });
    if (!configured) {
        return;
    }
    settings_.feed_statuses.insert(url, status);
    if (!payload.headlines.isEmpty()) {
        merge_recent(settings_, payload.headlines);
        mark_seen(settings_, payload.headlines);
        single_check_archive_batch_[url].append(payload.headlines);
    }
    const QString name = payload.effective.name.isEmpty() ? payload.feed.name : payload.effective.name;
    if (failed) {
        const QString text = payload.error.startsWith(name + QLatin1Char(':'))
                                 ? payload.error
                                 : QStringLiteral("%1: %2").arg(name, payload.error);
        _set_state(QStringLiteral("warning"), text);
        get_logger().warning(QStringLiteral("Einzelner Feed-Abruf fehlgeschlagen | feed=%1 | fehler=%2")
                                 .arg(name, payload.error));
    } else {
        if (state_ != QLatin1String("new")) {
            _set_state(QStringLiteral("active"));
        }
        status_var_ = QStringLiteral("Feed geprüft: %1 (%2)")
                          .arg(name, count_text(payload.headlines.size(), QStringLiteral("Schlagzeile"),
                                                QStringLiteral("Schlagzeilen")));
        get_logger().info(QStringLiteral("Einzelner Feed-Abruf erfolgreich | feed=%1 | meldungen=%2")
                              .arg(name)
                              .arg(payload.headlines.size()));
    }
    // Results that arrive together are saved, archived and shown once, after this drain.
    if (!single_check_flush_pending_) {
        single_check_flush_pending_ = true;
        QTimer::singleShot(0, this, [this] { _flush_single_check_results(); });
    }
}

void MerevaneTrayApp::_flush_single_check_results() {
    single_check_flush_pending_ = false;
    if (quitting_) {
        return;
    }
    _guarded("save", [this] { save_settings(); });
    _guarded("catalog", [this] { _merge_current_feeds_into_local_suggestion_catalog(); });
    if (!single_check_archive_batch_.isEmpty()) {
        const QHash<QString, QList<Headline>> batch = std::exchange(single_check_archive_batch_, {});
        _guarded("archive",
                 [&] { _queue_archive_update(settings_.feeds, batch, QStringLiteral("Einzelabruf")); });
    }
    _guarded("feeds_tab", [this] {
        if (ui::FeedsTab* page = feeds_page()) {
            page->refresh();
        }
    });
    _guarded("main_window", [this] { _refresh_main_window_content_after_check(); });
}

void MerevaneTrayApp::_test_feed(const FeedConfig& feed,
                                 std::function<void(const ui::FeedTestResult&)> done) {
    const int timeout = timings_.fetch_timeout_seconds;
    const int deadline_ms = feed_check_deadline_ms_ > 0 ? feed_check_deadline_ms_ : (2 * timeout + 6) * 1000;
    const UiQueuePtr queue = ui_queue_;
    const auto cancel = single_check_cancel_;
    QObject* app = this;
    workers_.start(QStringLiteral("MerevaneFeedTest"),
                   [app, queue, cancel, feed, timeout, deadline_ms, done] {
                       SingleFeedCheckPayload payload;
                       payload.feed = feed;
                       fetch_once(payload, timeout, deadline_ms, cancel.get());
                       ui::FeedTestResult result{payload.feed, payload.effective, payload.headlines,
                                                 payload.error, payload.seconds};
                       queue->post(QStringLiteral("ui_callback"), std::function<void()>([app, done, result] {
                                       // The result box waits for the user: open it after the drain, so the
                                       // user's reading time is neither a stalled queue nor a nested drain.
                                       QTimer::singleShot(0, app, [done, result] { done(result); });
                                   }));
                   });
}

void MerevaneTrayApp::speak_selected_feeds(const QList<int>& positions) {
    const int limit = std::clamp(settings_.max_spoken_new_headlines, 1, 50);
    QList<Headline> headlines;
    for (const int position : positions) {
        if (position >= 0 && position < settings_.feeds.size()) {
            headlines.append(_latest_headlines_for_feed(settings_.feeds.at(position).url, limit));
        }
    }
    speak_headlines_manually(
        headlines, QStringLiteral("manuell aus RSS-Feedliste"),
        QStringLiteral("Keine gespeicherten Schlagzeilen für die markierten Feeds gefunden."));
}

} // namespace merevane
