/*
 * Runs the Newsticker on the UI thread: it builds the cache from the settings, shows and wires the
 * overlay window, and drives timed fetch passes. `_queue_newsticker_check` starts a pass on a
 * worker thread that gets copies of the feeds and options and posts a "newsticker_finished"
 * message; the handler registered in the constructor merges that result into the cache, saves it
 * and refreshes the window. A generation counter, raised at each pass start and at switching off,
 * makes late results of an older pass be dropped. Window redraws wait while the pointer rests on
 * the window and run once it leaves.
 */
#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/newsticker_area.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/parse.h"
#include "ui/overlays/newsticker_window.h"
#include "ui/overlays/overlay_window.h"

#include <QInputDialog>
#include <exception>

namespace merevane {

namespace {

QString bool_text(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// Returns nothing when the user cancels, so the caller can tell "no answer" apart from an entered
// 0, which means no limit.
std::optional<int> ask_source_limit(QWidget* owner, int current) {
    bool accepted = false;
    // QInputDialog refuses values outside the range itself.
    const int value = QInputDialog::getInt(
        owner, QLatin1String(APP_NAME),
        QStringLiteral("Maximale Ticker-Meldungen pro Quelle eintragen.\n0 bedeutet keine Begrenzung."),
        current, MIN_NEWSTICKER_SOURCE_LIMIT, MAX_NEWSTICKER_SOURCE_LIMIT, 1, &accepted);
    if (!accepted) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Single-shot timers mean each pass re-arms the next one itself, from
// `_handle_newsticker_finished` or the early returns of `_queue_newsticker_check`, so two passes
// are never queued by one timer. Both timeouts run inside `ctx_.guarded` under a name.
void NewstickerArea::_init_newsticker() {
    // Without a persisted cache the Newsticker starts with the recent headlines.
    newsticker_cache_ = _newsticker_cache_from(ctx_.settings.newsticker_headlines.isEmpty()
                                                   ? ctx_.settings.recent_headlines
                                                   : ctx_.settings.newsticker_headlines);
    // The display list is derived from the cache with the saved per-source limit; the cache is
    // kept whole so a later change of the limit needs no refetch.
    newsticker_headlines_ =
        _newsticker_display_list(newsticker_cache_.headlines, ctx_.settings.newsticker_source_limit);
    newsticker_timer_.setSingleShot(true);
    newsticker_startup_timer_.setSingleShot(true);
    connect(&newsticker_timer_, &QTimer::timeout, this,
            [this] { ctx_.guarded("newsticker_check", [this] { _queue_newsticker_check(); }); });
    connect(&newsticker_startup_timer_, &QTimer::timeout, this,
            [this] { ctx_.guarded("newsticker_start", [this] { _start_newsticker(); }); });
}

void NewstickerArea::_arm_newsticker_startup() {
    // Stopping first makes a second call re-arm rather than leave an earlier start pending.
    newsticker_startup_timer_.stop();
    if (ctx_.settings.newsticker_enabled && !ctx_.quitting) {
        newsticker_startup_timer_.start(NEWSTICKER_STARTUP_DELAY_MS);
    }
}

ui::NewstickerWindow* NewstickerArea::newsticker_window() const {
    return qobject_cast<ui::NewstickerWindow*>(newsticker_window_.object.data());
}

void NewstickerArea::toggle_newsticker() {
    // Switching on shows the window and starts a pass; switching off raises the generation so the
    // result of a pass still running is ignored, aborts its requests, stops both timers and
    // removes the window. The setting is saved and the tray refreshed in both cases.
    const bool enabled = !ctx_.settings.newsticker_enabled;
    ctx_.settings.newsticker_enabled = enabled;
    if (enabled) {
        _start_newsticker();
    } else {
        // The running flag is cleared here too, because the handler that normally clears it drops
        // the stale result before reaching that line.
        ++newsticker_generation_;
        newsticker_check_running_ = false;
        _cancel_newsticker_pass();
        _cancel_newsticker_timer();
        _hide_newsticker_window();
    }
    ctx_.save_settings();
    areas_.tray->_refresh_tray();
    get_logger().info(QStringLiteral("Newsticker geändert | aktiv=%1").arg(bool_text(enabled)));
}

void NewstickerArea::_start_newsticker() {
    if (!ctx_.settings.newsticker_enabled || ctx_.quitting) {
        return;
    }
    _show_newsticker_window();
    // The per-source limit is asked once; `_ask_newsticker_source_limit` sets the prompted flag
    // even when the dialog is cancelled, so later starts skip it.
    if (!ctx_.settings.newsticker_limit_prompted) {
        configure_newsticker_source_limit();
    }
    // `true` fires the first pass after the short immediate delay instead of a whole check
    // interval.
    _schedule_newsticker_check(true);
}

void NewstickerArea::configure_newsticker_source_limit() {
    ctx_.open_modal_dialog([this] { _ask_newsticker_source_limit(); });
}

void NewstickerArea::_ask_newsticker_source_limit() {
    // The stored value is sanitised before it becomes the dialog's start value, so an out-of-range
    // saved number does not reach the dialog.
    const int current =
        sanitize_newsticker_source_limit(static_cast<double>(ctx_.settings.newsticker_source_limit));
    QWidget* owner = newsticker_window();
    // A prompt set through `set_newsticker_limit_prompt` replaces the real dialog.
    const std::optional<int> answer = newsticker_limit_prompt_ ? newsticker_limit_prompt_(owner, current)
                                                               : ask_source_limit(owner, current);
    ctx_.settings.newsticker_limit_prompted = true;
    // Cancelled: the limit stays, but the prompted flag just set is still saved.
    if (!answer) {
        ctx_.save_settings();
        areas_.tray->_refresh_tray();
        return;
    }
    const int limit = sanitize_newsticker_source_limit(static_cast<double>(*answer));
    ctx_.settings.newsticker_source_limit = limit;
    // With an empty cache there is nothing to recompute or redraw; the new limit takes effect with
    // the next merge.
    if (!newsticker_cache_.isEmpty()) {
        newsticker_headlines_ = _newsticker_display_list(newsticker_cache_.headlines, limit);
        // The user asked for it: redraw now, also while the pointer rests on the window.
        _populate_newsticker_window();
    }
    ctx_.save_settings();
    areas_.tray->_refresh_tray();
    get_logger().info(QStringLiteral("Newsticker-Begrenzung geändert | pro_quelle=%1")
                          .arg(limit > 0 ? QString::number(limit) : QStringLiteral("keine")));
}

QString NewstickerArea::_newsticker_limit_menu_text() const {
    return merevane::_newsticker_limit_menu_text(ctx_.settings.newsticker_source_limit);
}

QList<FeedConfig> NewstickerArea::_newsticker_feeds() const {
    QList<FeedConfig> feeds;
    for (const FeedConfig& feed : ctx_.settings.feeds) {
        if (!feed.url.isEmpty()) {
            feeds.append(feed);
        }
    }
    return feeds;
}

void NewstickerArea::_schedule_newsticker_check(bool immediate) {
    newsticker_timer_.stop();
    if (!ctx_.settings.newsticker_enabled || ctx_.quitting) {
        return;
    }
    // The interval is in minutes; 15 minutes gives 15 × 60000 = 900000 ms.
    newsticker_timer_.start(immediate ? NEWSTICKER_IMMEDIATE_DELAY_MS
                                      : ctx_.settings.check_interval_minutes * 60000);
}

void NewstickerArea::_cancel_newsticker_timer() {
    newsticker_timer_.stop();
    newsticker_startup_timer_.stop();
}

void NewstickerArea::_cancel_newsticker_pass() {
    // The flag is shared with the running pass through its options, so setting it reaches the
    // worker; dropping our pointer marks that no pass is cancellable any more.
    if (newsticker_cancel_) {
        newsticker_cancel_->store(true);
        newsticker_cancel_.reset();
    }
}

void NewstickerArea::_queue_newsticker_check() {
    newsticker_timer_.stop();
    if (!ctx_.settings.newsticker_enabled || ctx_.quitting) {
        return;
    }
    // A pass still running is not doubled; the next try comes after a full interval.
    if (newsticker_check_running_) {
        _schedule_newsticker_check(false);
        return;
    }
    const QList<FeedConfig> feeds = _newsticker_feeds();
    if (feeds.isEmpty()) {
        // Nothing to fetch; the cache stays as it is (feeds may be added again, and a list emptied by
        // mistake must not cost the cached headlines).
        _schedule_newsticker_check(false);
        return;
    }
    newsticker_check_running_ = true;
    // The generation travels with the pass and comes back in its payload, where
    // `_handle_newsticker_finished` compares it with the current one.
    const int generation = ++newsticker_generation_;
    _show_newsticker_window();

    FeedFetchPassOptions options;
    options.thread_prefix = QStringLiteral("MerevaneNewsticker-");
    options.fetch_timeout_seconds = ctx_.timings.fetch_timeout_seconds;
    options.global_timeout_seconds = ctx_.timings.global_timeout_seconds;
    options.cancelled = std::make_shared<std::atomic<bool>>(false);
    // The in-flight record and the host slots are shared across passes, so a feed still being
    // fetched by an earlier pass can be reported as skipped.
    options.in_flight = newsticker_in_flight_;
    options.host_slots = ctx_.host_slots;
    options.retry_times = ctx_.host_retry_times;
    newsticker_cancel_ = options.cancelled;
    const UiQueuePtr queue = ctx_.ui_queue;
    // The lambda copies the queue pointer, feeds, options and generation, so the worker touches no
    // state of this area and reports only through the UI queue.
    ctx_.workers.start(QStringLiteral("MerevaneNewstickerCheck"), [queue, feeds, options, generation] {
        bool posted = false;
        try {
            run_feed_fetch_pass(feeds, options, [&](const FeedFetchPassResult& result) {
                queue->post(QStringLiteral("newsticker_finished"),
                            _newsticker_pass_payload(generation, result, options.global_timeout_seconds));
                posted = true;
            });
        } catch (const std::exception& error) {
            get_logger().error(QStringLiteral("Newsticker-Abruf intern fehlgeschlagen"),
                               QString::fromUtf8(error.what()));
            // When the pass throws before posting, a finished message for this generation is still
            // sent, so the UI side clears its running flag and schedules the next pass; once a
            // result was posted, no second message follows.
            if (!posted) {
                queue->post(QStringLiteral("newsticker_finished"),
                            NewstickerFinishedPayload{generation, {}, {QString::fromUtf8(error.what())}});
            }
        }
    });
}

void NewstickerArea::_handle_newsticker_finished(const NewstickerFinishedPayload& payload) {
    // Results of an older generation, or arriving after switching off, are dropped without
    // touching the running flag or the cancel pointer of the current pass.
    if (payload.generation != newsticker_generation_ || !ctx_.settings.newsticker_enabled) {
        return;
    }
    newsticker_check_running_ = false;
    newsticker_cancel_.reset();
    if (!payload.headlines.isEmpty()) {
        // `redraw` is false because the refresh below runs anyway, also when the pass brought no
        // headlines.
        _merge_newsticker_headlines(payload.headlines, false, payload.keys);
    }
    _refresh_newsticker_window_after_data_change();
    get_logger().info(QStringLiteral("Newsticker-Abruf beendet | feeds=%1 | meldungen=%2 | fehler=%3")
                          .arg(_newsticker_feeds().size())
                          .arg(payload.headlines.size())
                          .arg(payload.errors.size()));
    // The next pass is armed only after a result of the current generation, which keeps at most
    // one pass in flight.
    _schedule_newsticker_check(false);
    emit newsticker_pass_finished();
}

void NewstickerArea::_merge_newsticker_headlines(const QList<Headline>& headlines, bool redraw,
                                                 const QStringList& keys) {
    // An empty list leaves the cache, the new-keys set and the saved file unchanged.
    if (headlines.isEmpty()) {
        return;
    }
    NewstickerMerge merge = _merge_newsticker(newsticker_cache_, headlines, keys);
    newsticker_cache_ = std::move(merge.cache);
    newsticker_headlines_ =
        _newsticker_display_list(newsticker_cache_.headlines, ctx_.settings.newsticker_source_limit);
    // The new-keys set is replaced, not extended: only the stories first seen in the latest merge
    // are marked new.
    newsticker_new_keys_ = std::move(merge.new_keys);
    _save_newsticker_cache();
    if (redraw) {
        _refresh_newsticker_window_after_data_change();
    }
}

void NewstickerArea::_save_newsticker_cache() {
    // Only the first, newest entries of the cache are persisted, up to the persisted limit; the
    // cache itself may hold more in memory.
    ctx_.settings.newsticker_headlines = newsticker_cache_.headlines.first(
        std::min<qsizetype>(newsticker_cache_.size(), MAX_PERSISTED_NEWSTICKER_HEADLINES));
    // A failed save is logged and swallowed, so a merge on the UI thread is not aborted by a write
    // error.
    try {
        ctx_.store.save(ctx_.settings);
    } catch (...) {
        get_logger().exception(QStringLiteral("Newsticker-Zwischenspeicher konnte nicht gespeichert werden"));
    }
}

void NewstickerArea::_refresh_newsticker_window_after_data_change() {
    // While the pointer rests on the window the list is not redrawn under it; the pending flag
    // lets `_set_newsticker_hover_paused(false)` catch up.
    if (newsticker_hover_paused_) {
        newsticker_refresh_pending_ = true;
        return;
    }
    _populate_newsticker_window();
}

void NewstickerArea::_set_newsticker_hover_paused(bool paused) {
    newsticker_hover_paused_ = paused;
    if (!paused && newsticker_refresh_pending_) {
        newsticker_refresh_pending_ = false;
        _populate_newsticker_window();
    }
}

void NewstickerArea::_show_newsticker_window() {
    const QList<QRect> screens = areas_.tray->_overlay_screen_areas();
    // The first overlay screen area is the primary one; with no screen areas the UI's primary
    // overlay screen is used.
    const QRect primary = screens.value(0, ui::primary_overlay_screen());
    const auto default_for = [](const QRect& screen) { return _default_newsticker_geometry(screen); };
    // An existing window is only placed again, restored when minimised and shown, so its
    // connections and state are kept.
    if (ui::NewstickerWindow* window = newsticker_window()) {
        window->place_on(ctx_.settings.newsticker_geometry, default_for, screens, primary);
        if (window->isMinimized()) {
            window->showNormal();
        }
        window->show_overlay();
        return;
    }
    auto* window = new ui::NewstickerWindow();
    newsticker_window_.object = window;
    window->set_feed_lookup([this](const Headline& headline) { return _newsticker_feed_flags(headline); });
    window->set_search_text(newsticker_search_var_);
    connect(window, &ui::NewstickerWindow::open_headline_requested, this,
            [this](const Headline& headline) { open_headline(headline); });
    connect(window, &ui::NewstickerWindow::feed_speech_requested, this,
            [this](const Headline& headline, bool on) { _set_newsticker_feed_speech(headline, on); });
    connect(window, &ui::NewstickerWindow::feed_active_requested, this,
            [this](const Headline& headline, bool on) { _set_newsticker_feed_active(headline, on); });
    // Closing the window is the same as switching the Newsticker off, which also saves the setting
    // and deletes the window; when it is already off nothing happens.
    connect(window, &ui::NewstickerWindow::close_requested, this, [this] {
        if (ctx_.settings.newsticker_enabled) {
            toggle_newsticker();
        }
    });
    connect(window, &ui::NewstickerWindow::hover_paused_changed, this,
            [this](bool paused) { _set_newsticker_hover_paused(paused); });
    // The typed query is stored first because `_populate_newsticker_window` filters with it.
    connect(window, &ui::NewstickerWindow::search_text_changed, this, [this](const QString& query) {
        newsticker_search_var_ = query;
        _populate_newsticker_window();
    });
    connect(window, &ui::OverlayWindow::geometry_changed, this, [this] { _remember_newsticker_geometry(); });
    window->place_on(ctx_.settings.newsticker_geometry, default_for, screens, primary);
    _populate_newsticker_window();
    window->show_overlay();
}

void NewstickerArea::_hide_newsticker_window() {
    if (ui::NewstickerWindow* window = newsticker_window()) {
        // What was typed outlives the window; a placeholder does not.
        newsticker_search_var_ = window->search_query();
        // The close control's own click handler may be running: the window goes once it has returned.
        window->disconnect(this);
        window->hide();
        window->deleteLater();
    }
    // Hover and pending flags are reset so a window created later does not start paused or with a
    // stale refresh.
    newsticker_window_.object = nullptr;
    newsticker_hover_paused_ = false;
    newsticker_refresh_pending_ = false;
}

void NewstickerArea::_populate_newsticker_window() {
    ui::NewstickerWindow* window = newsticker_window();
    if (window == nullptr) {
        return;
    }
    // The query is taken from the window before filtering so the list matches what is in the
    // search field; the empty flag reflects the unfiltered display list, not the search result.
    newsticker_search_var_ = window->search_query();
    window->set_headlines(_filtered_newsticker_headlines(), newsticker_new_keys_,
                          newsticker_headlines_.isEmpty());
}

void NewstickerArea::_remember_newsticker_geometry() {
    if (ui::NewstickerWindow* window = newsticker_window()) {
        ctx_.settings.newsticker_geometry = window->geometry_string();
        // Every geometry change of the window is saved to the settings at once.
        ctx_.save_settings();
    }
}

QList<Headline> NewstickerArea::_filtered_newsticker_headlines() const {
    return _filter_newsticker_headlines(newsticker_headlines_, newsticker_cache_.headlines,
                                        newsticker_search_var_);
}

int NewstickerArea::_feed_index_for_headline(const Headline& headline) const {
    // The feed address is matched exactly against each configured feed after trimming only the
    // headline's side; the first match wins. Without an address match the trimmed source name is
    // compared with the feed names, again first match.
    const QString url = headline.feed_url.trimmed();
    if (!url.isEmpty()) {
        for (qsizetype i = 0; i < ctx_.settings.feeds.size(); ++i) {
            if (ctx_.settings.feeds[i].url == url) {
                return static_cast<int>(i);
            }
        }
    }
    const QString source = headline.source.trimmed();
    for (qsizetype i = 0; i < ctx_.settings.feeds.size(); ++i) {
        if (ctx_.settings.feeds[i].name == source) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

NewstickerFeedFlags NewstickerArea::_newsticker_feed_flags(const Headline& headline) const {
    const int index = _feed_index_for_headline(headline);
    // Headlines of feeds no longer in the list get default flags, and the speech and active
    // toggles below do nothing for them.
    if (index < 0) {
        return {};
    }
    const FeedConfig& feed = ctx_.settings.feeds[index];
    return {true, feed.enabled, feed.speech_enabled};
}

void NewstickerArea::_set_newsticker_feed_speech(const Headline& headline, bool speech_enabled) {
    const int index = _feed_index_for_headline(headline);
    if (index < 0) {
        return;
    }
    FeedConfig& feed = ctx_.settings.feeds[index];
    feed.speech_enabled = speech_enabled;
    get_logger().info(QStringLiteral("Newsticker-Quelle Vorlesen geändert | name=%1 | vorlesen=%2")
                          .arg(feed.name, bool_text(speech_enabled)));
    // The feeds area is told of the change with the feed's address; the window is redrawn so the
    // row shows the new flag.
    areas_.feeds->_after_feed_list_changed(feed.url);
    _populate_newsticker_window();
}

void NewstickerArea::_set_newsticker_feed_active(const Headline& headline, bool enabled) {
    const int index = _feed_index_for_headline(headline);
    if (index < 0) {
        return;
    }
    FeedConfig& feed = ctx_.settings.feeds[index];
    feed.enabled = enabled;
    get_logger().info(QStringLiteral("Newsticker-Feed Aktivstatus geändert | name=%1 | aktiv=%2")
                          .arg(feed.name, bool_text(enabled)));
    areas_.feeds->_after_feed_list_changed(feed.url);
    _populate_newsticker_window();
}

void NewstickerArea::open_headline(const Headline& headline) {
    // An empty or blank link opens nothing; the popup is hidden either way.
    if (!headline.link.trimmed().isEmpty() && !_is_json_reference(headline.link)) {
        areas_.tray->_open_url_async(headline.link);
    }
    areas_.tray->_hide_popup(true, false);
}

NewstickerArea::NewstickerArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {
    // The message name must match the one the worker posts in `_queue_newsticker_check`; the
    // payload type is the one `_newsticker_pass_payload` builds.
    ctx_.on_ui_message<NewstickerFinishedPayload>(
        QStringLiteral("newsticker_finished"),
        [this](const NewstickerFinishedPayload& payload) { _handle_newsticker_finished(payload); });
}

NewstickerArea::~NewstickerArea() = default;

void NewstickerArea::stop_for_quit() {
    // Timers first, so no new pass can start while the running one is being cancelled.
    _cancel_newsticker_timer();
    _cancel_newsticker_pass();
    _hide_newsticker_window();
}

} // namespace merevane
