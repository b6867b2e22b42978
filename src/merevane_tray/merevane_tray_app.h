#pragma once

// The tray program's one application object. It owns the settings record and the stores, the tray icon
// and every window and timer, and runs on the UI thread. Blocking work runs on named worker threads that
// get copies of what they need and report back only through the UI event queue.

#include "feed_catalog/feed_catalog.h"
#include "merevane_tray/check_evaluation.h"
#include "merevane_tray/fetch_pass.h"
#include "merevane_tray/gui_latency.h"
#include "merevane_tray/newsticker_data.h"
#include "merevane_tray/ui_queue.h"
#include "merevane_tray/worker_threads.h"
#include "merevane_tray/support_report.h"
#include "settings_store/app_settings.h"
#include "settings_store/archive_store.h"
#include "settings_store/autostart.h"
#include "settings_store/feed_validators.h"
#include "settings_store/settings_file.h"
#include "tts_service/speech_service.h"
#include "ui/main_window/feeds_tab_host.h"
#include "ui/main_window/main_window_page.h"
#include "ui/main_window/suggestion_rows.h"
#include "update_service/update_service.h"
#include "ui/overlays/newsticker_rows.h"
#include "ui/overlays/overlay_geometry.h"
#include "ui/speech/speech_histories.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace merevane::ui {
class TextWindowRegistry;
class LogWindow;
} // namespace merevane::ui
namespace merevane::ui {
class HeadlinePopup;
} // namespace merevane::ui
namespace merevane::ui {
class NewstickerWindow;
} // namespace merevane::ui
namespace merevane::ui {
class FeedsTab;
class MainWindow;
class TooltipWindow;
class ArchiveTab;
} // namespace merevane::ui
namespace merevane::ui {
class BackupManagerWindow;
class VoiceSelector;
} // namespace merevane::ui

namespace merevane {

class MainWindowHost;
class MainWindowPage;

inline constexpr int FEED_FETCH_TIMEOUT_SECONDS = 12;
inline constexpr int FEED_CHECK_GLOBAL_TIMEOUT_SECONDS = 90;
inline constexpr int CHECK_STALE_SECONDS = FEED_CHECK_GLOBAL_TIMEOUT_SECONDS + 30;
inline constexpr int CHECK_WATCHDOG_SECONDS = CHECK_STALE_SECONDS + 2;
inline constexpr int IMMEDIATE_CHECK_DELAY_MS = 1000;
inline constexpr int UI_QUEUE_DRAIN_MS = 200;
inline constexpr int WARNING_AUTO_CLEAR_SECONDS = 600;
// Without a tray host at start the icon is retried every 2 s for two minutes.
inline constexpr int TRAY_WAIT_SECONDS = 120;
inline constexpr int TRAY_RETRY_MS = 2000;
// The headlines window opens this long after start when it was asked for.
inline constexpr int SHOW_WINDOW_DELAY_MS = 800;
// The offline test of an overdue mandatory update and the first update check run this long after start.
inline constexpr int STARTUP_UPDATE_CHECK_DELAY_MS = 500;
// How long quitting waits for an archive write in progress.
inline constexpr int QUIT_ARCHIVE_WAIT_MS = 2000;
// Speech: the delay of the automatic hand-over after a check, of the release of deferred speech after
// start, and of recording the batches an abort left without result.
inline constexpr int AUTO_SPEECH_DELAY_MS = 250;
inline constexpr int DEFERRED_SPEECH_START_DELAY_MS = 3200;
inline constexpr int SPEECH_ABORT_FINALIZE_MS = 2500;
// The warning shown after start when the settings file exists but could not be read.
inline constexpr const char* SETTINGS_UNREADABLE_WARNING =
    "Einstellungen nicht lesbar: Standardwerte aktiv, Änderungen werden nicht gespeichert.";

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

// What the check worker reports when it is done.
struct CheckFinishedPayload {
    int generation = 0;
    QList<Headline> headlines;
    QStringList errors;
    OrderedMap<FeedStatus> statuses;
    QHash<QString, QList<Headline>> headlines_by_url;
    OrderedMap<FeedConfig> url_upgrades;
    // Feeds that answered 304 to their validators: checked, nothing new.
    QSet<QString> unchanged_urls;
    // The validators to keep per effective address of each feed that answered; empty ones are dropped.
    FeedValidatorMap validators;
    // Worked out from `headlines` by the check worker; none: the UI thread works it out.
    std::shared_ptr<const CheckPreparation> prepared;
};

// What the one check of the feeds an OPML import added brings back.
struct OpmlImportCheckPayload {
    FeedFetchPassResult pass;
    // The addresses the check was started for.
    QStringList urls;
};

struct CheckFailedPayload {
    int generation = 0;
    QString error;
};

struct ArchiveUpdatePayload {
    QString reason;
    std::shared_ptr<json::Document> recent_index;
    // The same index as the archive tab shows it, built on the worker.
    ArchiveViewPayloadPtr recent_view;
    QString html_path;
    QString error;
};

struct ArchiveHtmlPayload {
    QString html_path;
    QString error;
};

// ---- archive tab: what its workers report ----
struct ArchiveLoadedPayload {
    int generation = 0;
    ArchiveViewMode mode = ArchiveViewMode::Recent;
    ArchiveViewPayloadPtr payload;
    // The load was given up for a newer one before it finished.
    bool abandoned = false;
};

struct ArchiveRowsPayload {
    int generation = 0;
    ArchiveViewMode mode = ArchiveViewMode::Recent;
    ArchiveRowsResult result;
    // What the information line needs of the request.
    bool today_only = false;
    // No search text and no feed, category or day filter.
    bool unfiltered = false;
    // How many headlines the recent index counted before it was cut to 300 rows.
    int recent_total = 0;
};

// The archive tab's information line: shown rows, the true number of hits and where they were sought.
// Without any filter the recent index's own count of the last two days is the number of hits, also when
// the index holds only 300 of them.
QString archive_info_text(const ArchiveRowsPayload& payload);

struct ArchiveRebuiltPayload {
    ArchiveViewPayloadPtr index;
    QString html_path;
    QString error;
};
// ---- end archive tab ----

// What a single check of one feed reports when it is done.
struct SingleFeedCheckPayload {
    FeedConfig feed;
    // The record that worked; its address differs when the feed was only readable over HTTPS.
    FeedConfig effective;
    QList<Headline> headlines;
    // Empty on success.
    QString error;
    double seconds = 0.0;
    QString check_iso;
};

// The speech engines and speech delays of the application; tests put in engines that do not speak.
struct SpeechWiring {
    // Empty: the platform's engines.
    SpeechEngineFactory primary_engine;
    SpeechEngineFactory fallback_engine;
    QString primary_backend;
    QString fallback_backend;
    // Empty: the steady clock.
    MonotonicClock clock;
    int abort_finalize_ms = SPEECH_ABORT_FINALIZE_MS;
};

// Durations of the check cycle; tests shorten them.
struct CheckTimings {
    int fetch_timeout_seconds = FEED_FETCH_TIMEOUT_SECONDS;
    int global_timeout_seconds = FEED_CHECK_GLOBAL_TIMEOUT_SECONDS;
    SpeechWiring speech;
    // Whether this is a development run, which reports the autostart entry at start but does not
    // repair it; empty: a program run from its build tree is one.
    std::optional<bool> development_run;
};

class MerevaneTrayApp : public QObject {
    Q_OBJECT

public:
    // Loads the settings, fills an empty feed list from the delivered list and creates the stores.
    // `data_dir` empty: the per-user data folder.
    explicit MerevaneTrayApp(const QString& data_dir = {}, CheckTimings timings = {});
    ~MerevaneTrayApp() override;

    // Shows the tray icon, arms the start-up timers and runs the event loop until quit_app.
    int run(bool show_window);

    // Start-up without the event loop (tests drive the loop themselves).
    void start(bool show_window);

    // Posts ("ui_callback", operation) on the UI event queue; safe from any thread.
    void _call_ui(std::function<void()> operation);
    void _drain_ui_queue();
    void quit_app();

    // Check cycle.
    QList<FeedConfig> _active_feeds() const;
    bool _feed_speech_enabled(const QString& feed_url) const;
    void _schedule_next_check(bool immediate);
    void trigger_check();
    void _handle_check_finished(const CheckFinishedPayload& payload);
    void _handle_check_failed(const CheckFailedPayload& payload);
    void apply_interval(const QString& text);

    // Tray.
    void _set_state(const QString& state, const QString& error = {});
    void _refresh_tray();
    QString _hover_text() const;
    void _clear_new_state();
    void mark_all_read();
    void toggle_active();

    // Archive jobs.
    void _queue_archive_update(const QList<FeedConfig>& feeds,
                               const QHash<QString, QList<Headline>>& headlines, const QString& reason);
    void _refresh_archive_html_async();
    void _start_archive_update(const QList<FeedConfig>& feeds, const QHash<QString, QList<Headline>>& headlines,
                               const QString& reason);
    void _archive_pending_for_quit();

    // Information windows.
    void show_feed_health();
    void show_help_dialog();
    void show_release_notes_dialog();
    void show_info_dialog();
    void show_log_window();

    // State visible to tests and windows.
    const AppSettings& settings() const { return settings_; }
    AppSettings& settings() { return settings_; }
    const QString& state() const { return state_; }
    const QString& last_error() const { return last_error_; }
    const QString& status_text() const { return status_var_; }
    const QString& last_check_text() const { return last_check_var_; }
    // The warning text of a settings file that could not be read at start; empty when it was read.
    QString settings_warning() const;
    bool check_running() const { return check_running_; }
    int check_generation() const { return check_generation_; }
    bool quitting() const { return quitting_; }
    QSystemTrayIcon* tray_icon() const { return icon_; }
    QMenu* tray_menu() const { return menu_.get(); }
    const GuiLatencyMonitor& latency_monitor() const { return *latency_; }
    JsonSettingsStore& store() { return store_; }
    const LocalArchiveStore& archive() const { return *archive_; }
    bool next_check_pending() const { return next_check_timer_.isActive(); }
    int next_check_remaining_ms() const { return next_check_timer_.remainingTime(); }
    // Waits up to `timeout_ms` for the running background jobs (tests, and quitting).
    bool wait_for_workers(int timeout_ms) { return workers_.wait_all(std::chrono::milliseconds(timeout_ms)); }
    // Writes the settings file; false (and the reason in last_settings_save_error()) when it failed.
    bool save_settings();
    const QString& last_settings_save_error() const { return last_settings_save_error_; }

signals:
    void check_evaluated();
    void quit_requested();

private:
    void _dispatch(const UiMessage& message);
    void _arm_drain(int delay_ms);
    void _check_gui_latency();
    // Quitting: hides every window, so none is left on screen while the event loop ends.
    void _hide_all_windows();
    // Runs a modal dialog of the tray. Inside a drain it opens from a zero-delay timer once the drain is
    // over; while one such dialog is open or waiting to open, another request is dropped.
    void _open_modal_dialog(const std::function<void()>& dialog);
    void _run_modal_dialog(const std::function<void()>& dialog);

    void _start_check_worker(int generation, const QList<FeedConfig>& feeds,
                             const OrderedMap<FeedStatus>& status_copy);
    // The known validators of the feeds' addresses (and of their https twins), for a conditional check.
    std::shared_ptr<const FeedValidatorMap> _validators_for_check(const QList<FeedConfig>& feeds) const;
    // Takes the validators a check brought back, keeps those of configured feeds and writes the file
    // when anything changed.
    void _remember_feed_validators(const FeedValidatorMap& answered);
    void _schedule_check_watchdog(int generation);
    void _cancel_check_watchdog();
    // Marks no check as running and cancels its watchdog.
    void _end_check();
    // Ends a running check for good (switched off, quitting): its requests are aborted and its result,
    // should one still come, belongs to an old generation.
    void _cancel_running_check(const QString& reason);
    // Trigger step for a feed list whose active feeds are all in quarantine: warns and arms the next
    // check instead of reporting an empty check as a success. True when it did.
    bool _warn_if_all_feeds_quarantined();
    void _handle_check_watchdog(int generation);
    void _refresh_main_window_content_after_check();
    double _check_age_seconds() const;

    void _start_tray_icon();
    void _build_menu();
    void _update_status_line();
    void _handle_warning_auto_clear();

    void _handle_archive_update_finished(const ArchiveUpdatePayload& payload);
    void _handle_archive_html_ready(const ArchiveHtmlPayload& payload);

    // Runs one step of an evaluation; a failure is logged and the evaluation goes on.
    void _guarded(const char* step, const std::function<void()>& action);

    JsonSettingsStore store_;
    AppSettings settings_;
    std::shared_ptr<LocalArchiveStore> archive_;
    UiQueuePtr ui_queue_ = std::make_shared<UiQueue>();
    WorkerThreads workers_;
    CheckTimings timings_;
    QString report_dir_;
    QString hang_report_path_;

    bool quitting_ = false;
    bool started_ = false;
    // `run` is inside the application's event loop.
    bool running_event_loop_ = false;
    bool draining_ = false;
    // A tray dialog is open or about to open.
    bool modal_dialog_busy_ = false;
    QString state_;
    QString last_error_;
    QString status_var_;
    QString last_check_var_;

    bool check_running_ = false;
    int check_generation_ = 0;
    QElapsedTimer check_clock_;
    std::shared_ptr<std::atomic<bool>> check_cancel_;
    // Shared by the check, the Newsticker and the import's first check, so together they ask one host
    // only a few things at once, and leave alone a host that asked for a pause.
    std::shared_ptr<HostSlots> host_slots_ = std::make_shared<HostSlots>();
    std::shared_ptr<HostRetryTimes> host_retry_times_ = std::make_shared<HostRetryTimes>();

    QTimer drain_timer_;
    QTimer next_check_timer_;
    QTimer check_watchdog_timer_;
    QTimer warning_clear_timer_;
    QTimer heartbeat_timer_;
    int watched_generation_ = 0;

    // Validators of the configured feeds, and their file in the data folder.
    FeedValidatorMap feed_validators_;
    QString feed_validators_path_;

    bool archive_html_running_ = false;
    bool archive_html_pending_ = false;
    // Single checks archive through one job at a time; what arrives meanwhile waits here, merged.
    bool single_archive_running_ = false;
    QHash<QString, QList<Headline>> single_archive_pending_;

    std::unique_ptr<GuiLatencyMonitor> latency_;
    QSystemTrayIcon* icon_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<ui::TextWindowRegistry> text_windows_;
    std::unique_ptr<ui::LogWindow> log_window_;

    // Popup.
public:
    int _popup_headline_limit() const;
    // Replaces an open popup; `headlines` sorted and cut to the limit, `total` all new ones.
    void _show_popup(const QList<Headline>& headlines, int total = 0);
    void _open_headline_from_popup(const Headline& headline);
    void _hide_popup(bool clear_new = false, bool abort_speech = false);
    void _remember_popup_geometry();
    void _reset_popup_geometry();
    // Hands a web address to the default browser on a worker; other schemes are refused.
    void _open_url_async(const QString& url);
    // Available areas of the screens the overlays stand on, primary first; tests stand in monitors.
    QList<QRect> _overlay_screen_areas() const;
    void set_overlay_screens(std::function<QList<QRect>()> screens) { overlay_screens_ = std::move(screens); }
    ui::HeadlinePopup* popup() const;
    int popup_visible_count() const { return popup_visible_count_; }
    QTimer& popup_auto_hide_timer() { return popup_after_timer_; }

private:
    // A window that is deleted with the application if nothing closed it before.
    struct OwnedWindow {
        QPointer<QObject> object;
        ~OwnedWindow() { delete object.data(); }
    };
    void _handle_popup_timeout();
    OwnedWindow popup_;
    QTimer popup_after_timer_;
    int popup_visible_count_ = 3;
    std::function<QList<QRect>()> overlay_screens_;

    // Newsticker.
public:
    void toggle_newsticker();
    void _start_newsticker();
    void configure_newsticker_source_limit();
    QString _newsticker_limit_menu_text() const;
    // Every configured feed with an address, active or not, quarantined or not.
    QList<FeedConfig> _newsticker_feeds() const;
    void _schedule_newsticker_check(bool immediate = false);
    void _cancel_newsticker_timer();
    void _queue_newsticker_check();
    void _handle_newsticker_finished(const NewstickerFinishedPayload& payload);
    // `keys`, when given, are the Newsticker keys of `headlines`.
    void _merge_newsticker_headlines(const QList<Headline>& headlines, bool redraw = true,
                                     const QStringList& keys = {});
    void _save_newsticker_cache();
    void _refresh_newsticker_window_after_data_change();
    void _show_newsticker_window();
    void _hide_newsticker_window();
    void _populate_newsticker_window();
    void _remember_newsticker_geometry();
    QList<Headline> _filtered_newsticker_headlines() const;
    // Position in the feed list of the headline's feed (by address, else by source name), or -1.
    int _feed_index_for_headline(const Headline& headline) const;
    NewstickerFeedFlags _newsticker_feed_flags(const Headline& headline) const;
    void _set_newsticker_feed_speech(const Headline& headline, bool speech_enabled);
    void _set_newsticker_feed_active(const Headline& headline, bool enabled);
    // The pointer entered (true) or left (false) the Newsticker window; leaving runs a waiting refresh.
    void _set_newsticker_hover_paused(bool paused);
    // The link in the browser unless it is a JSON reference; the popup closes with clear-new.
    void open_headline(const Headline& headline);
    // Saves the feed list and refreshes what shows it.
    void _after_feed_list_changed(const QString& select_url = {});
    // A short note of a finished or running action in the main window's status line.
    void _show_status_note(const QString& text);
    // An edit moved a feed from `old_url` to `new_url`: the old address is not offered as a suggestion.
    void _note_replaced_feed_url(const QString& old_url, const QString& new_url);

    // The per-source limit dialog: the answer, or nothing when cancelled. Tests stand in their own.
    using NewstickerLimitPrompt = std::function<std::optional<int>(QWidget* owner, int current)>;
    void set_newsticker_limit_prompt(NewstickerLimitPrompt prompt) {
        newsticker_limit_prompt_ = std::move(prompt);
    }
    const QList<Headline>& newsticker_all_headlines() const { return newsticker_cache_.headlines; }
    const QList<Headline>& newsticker_headlines() const { return newsticker_headlines_; }
    const QSet<QString>& newsticker_new_keys() const { return newsticker_new_keys_; }
    int newsticker_generation() const { return newsticker_generation_; }
    bool newsticker_check_running() const { return newsticker_check_running_; }
    bool newsticker_hover_paused() const { return newsticker_hover_paused_; }
    bool newsticker_refresh_pending() const { return newsticker_refresh_pending_; }
    const QString& newsticker_search_text() const { return newsticker_search_var_; }
    QTimer& newsticker_timer() { return newsticker_timer_; }
    QTimer& newsticker_startup_timer() { return newsticker_startup_timer_; }
    ui::NewstickerWindow* newsticker_window() const;

signals:
    // A Newsticker pass of the current generation has been merged.
    void newsticker_pass_finished();

private:
    // Builds the cache from the settings and wires the Newsticker's timers (construction).
    void _init_newsticker();
    // Arms the start at launch when the Newsticker is on.
    void _arm_newsticker_startup();
    // Ends a running pass: its requests are aborted and its result will be dropped.
    void _cancel_newsticker_pass();
    void _ask_newsticker_source_limit();
    NewstickerCache newsticker_cache_;
    QList<Headline> newsticker_headlines_;
    QSet<QString> newsticker_new_keys_;
    int newsticker_generation_ = 0;
    bool newsticker_check_running_ = false;
    bool newsticker_hover_paused_ = false;
    bool newsticker_refresh_pending_ = false;
    QString newsticker_search_var_;
    QTimer newsticker_timer_;
    QTimer newsticker_startup_timer_;
    OwnedWindow newsticker_window_;
    std::shared_ptr<std::atomic<bool>> newsticker_cancel_;
    std::shared_ptr<FetchesInFlight> newsticker_in_flight_ = std::make_shared<FetchesInFlight>();
    NewstickerLimitPrompt newsticker_limit_prompt_;

    // Speech planning.
public:
    // One headline to speak with its speech text.
    using SpeechPayload = QList<std::pair<Headline, QString>>;

    // The last batch handed over, and its result once it came.
    struct SpeechRunRecord {
        QString batch_id;
        QString queued_iso;
        QString finished_iso;
        int requested_count = 0;
        int spoken_count = 0;
        QString status;
        QString backend;
        double elapsed_seconds = 0.0;
        QString error;
    };

    // The last speech decision of a check: counts and the plan lines of the first headlines of each group.
    struct SpeechPlanRecord {
        QString planned_iso;
        bool global_sound_enabled = false;
        bool speech_deferred = false;
        int new_count = 0;
        int queued_count = 0;
        int muted_count = 0;
        int textless_count = 0;
        int already_seen_count = 0;
        int deferred_count = 0;
        QStringList queued;
        QStringList muted;
        QStringList textless;
        QStringList already_seen;
        QStringList deferred;
    };

    // Message boxes, the time-limit dialog and opening a local page; tests replace them.
    struct SpeechDialogs {
        std::function<void(const QString& text)> information;
        std::function<bool(const QString& text)> question;
        // The value, or nothing when cancelled.
        std::function<std::optional<int>(const QString& prompt, int value, int minimum, int maximum)>
            ask_integer;
        std::function<void(const QString& path)> open_local_page;
    };

    QString _speech_text(const Headline& headline) const;
    void _queue_speech_payload(const SpeechPayload& payload, const QString& prefix, const QString& reason,
                               int delay_ms = 0);
    void _handle_speech_result(const SpeechResult& result);
    void _handle_speech_status(const QString& text);
    void _remember_deferred_speech_headlines(const QList<Headline>& headlines);
    void _flush_deferred_speech_if_possible();
    // Hands the deferred headlines over as one batch, whatever the switches say.
    void _release_deferred_speech();
    void _remember_speech_plan(const QList<Headline>& fresh, const QList<Headline>& queued,
                               const QList<Headline>& muted, const QList<Headline>& textless,
                               const QList<Headline>& already_seen = {},
                               const QList<Headline>& deferred = {});
    QString _speech_plan_line(const Headline& headline) const;
    void abort_speech_now(const QString& reason = QStringLiteral("manueller Abbruch"));
    // `batch_ids`: the batches pending when the abort came; without it every pending batch.
    void _finalize_cancelled_speech_batches_without_result(const QString& reason,
                                                           const std::optional<QStringList>& batch_ids = {});
    void speak_headlines_manually(const QList<Headline>& headlines,
                                  const QString& reason = QStringLiteral("manuell erneut vorgelesen"),
                                  const QString& empty_message = QStringLiteral(
                                      "Keine gespeicherte Schlagzeile mit sprechbarem Text gefunden."));
    QList<Headline> _latest_headlines_for_feed(const QString& feed_url, int limit = 3) const;
    void toggle_sound();
    void toggle_deferred_speech();
    void apply_speech_rate(const QString& text);
    void apply_speech_rate_from_slider(int value);
    void configure_speech_time_limit();
    void show_speech_queue();
    void _refresh_speech_queue_window();
    QString _speech_queue_text() const;
    void speak_deferred_speech_now();
    void clear_deferred_speech_queue();
    void _seed_seen_from_delivered_speech_history();
    void _record_delivered_speech_headlines(const QList<Headline>& headlines, const QString& reason,
                                            const QString& batch_id);
    void _record_unconfirmed_speech_headlines(const QList<Headline>& headlines, const SpeechResult& result);
    void _clear_confirmed_unconfirmed_speech(const QList<Headline>& headlines);
    void _record_spoken_headlines(const QList<Headline>& headlines);
    QString _write_speech_queue_html();
    void open_speech_queue_export();
    void open_unconfirmed_speech_list();
    void open_delivered_speech_list();
    QString _unconfirmed_speech_report_text() const;
    QString _delivered_speech_report_text() const;

    const QString& speech_status_text() const { return speech_status_var_; }
    const QString& last_speech_abort_iso() const { return last_speech_abort_iso_; }
    const std::optional<SpeechRunRecord>& last_speech_runtime() const { return last_speech_runtime_; }
    const std::optional<SpeechPlanRecord>& last_speech_plan() const { return last_speech_plan_; }
    const OrderedMap<QList<Headline>>& pending_speech_batches() const { return pending_speech_batches_; }
    QList<Headline> _pending_speech_headlines() const;
    SpeechHistories& speech_histories() { return *speech_histories_; }
    SpeechService* speech() const { return speech_.get(); }
    void set_speech_dialogs(SpeechDialogs dialogs) { speech_dialogs_ = std::move(dialogs); }

private:
    // Construction steps 6 and 8: seeds the seen maps from the delivered list and starts the speech service.
    void _init_speech();
    void _ask_speech_time_limit();
    // Check-cycle step 11 (speech part) and the plan of step 12.
    void _plan_speech_after_check(const CheckSplit& split);
    // "Alles gelesen": drops the pending batches without recording them and stops the current speech.
    void _drop_pending_speech();
    // Quitting: stops the service and records the batches still without result as unconfirmed.
    void _stop_speech_for_quit();
    void _hand_over_speech_batch(const QString& batch_id, const QList<QStringList>& items);
    QString _new_speech_batch_id(const QString& prefix) const;
    // Runs one write of a speech list; a failure is logged and the caller goes on.
    bool _guard_speech_list(const char* what, const std::function<void()>& write);
    // Waits up to `timeout_ms` for the jobs writing the delivered-speech list (quitting, tests).
    void _wait_for_speech_list_jobs(int timeout_ms);
    void _open_local_page(const QString& path);

    // Shared with the jobs that write the delivered list, which hold `delivered_list_lock_` while they do.
    std::shared_ptr<SpeechHistories> speech_histories_;
    std::shared_ptr<std::mutex> delivered_list_lock_ = std::make_shared<std::mutex>();
    std::unique_ptr<SpeechService> speech_;
    SpeechDialogs speech_dialogs_;
    OrderedMap<QList<Headline>> pending_speech_batches_;
    // Batches whose delayed hand-over has not reached the service yet.
    QSet<QString> speech_handover_waiting_;
    std::optional<SpeechRunRecord> last_speech_runtime_;
    std::optional<SpeechPlanRecord> last_speech_plan_;
    QString last_speech_abort_iso_;
    QString speech_status_var_ = QStringLiteral("Vorlesen bereit");
    QTimer deferred_speech_start_timer_;

    // The voice selector of the main window, the speech diagnostics window and the speech wait window.
public:
    // Lists the installed voices on a loader thread; throws when no engine could list them. Tests replace it.
    using VoiceLister = std::function<QList<VoiceInfo>()>;
    void set_voice_lister(VoiceLister lister) { voice_lister_ = std::move(lister); }
    // Asks for the code of an "Andere" language; nothing when cancelled. Tests replace it.
    void set_language_code_prompt(std::function<std::optional<QString>()> prompt) {
        language_code_prompt_ = std::move(prompt);
    }

    // Builds the voice row into `row` (the main window's voice row).
    void _setup_voice_selector(QWidget* row);
    void select_voice_language(const QString& label);
    void _refresh_voice_label_for_language();
    void _load_voices_async();
    // The voice field: the voices of the selector's language first.
    void _fill_voice_field();
    void _store_voice_choices(const QList<VoiceInfo>& voices);
    void _handle_voices_loaded(const QList<VoiceInfo>& voices);
    void _handle_voices_failed(const QString& error);
    // `user_chose_voice`: the user picked the shown voice in the voice field (not "Probe" or a language).
    void apply_voice(bool user_chose_voice = false);
    void speak_voice_sample(const QString& voice_id);

    void show_speech_diagnostics();
    void _refresh_speech_diagnostics_window();
    QString _speech_plan_text() const;
    void _load_speech_diagnostics_voices_async();
    void _handle_speech_diagnostics_voices_loaded(const QList<VoiceInfo>& voices);
    void _handle_speech_diagnostics_voices_failed(const QString& error);
    void test_speech_diagnostics_voice();
    void _show_speech_wait_window(const QString& text);
    void _hide_speech_wait_window();

    ui::VoiceSelector* voice_selector() const;
    QWidget* speech_wait_window() const;
    const QString& voice_language() const { return voice_language_var_; }
    const QString& voice_label() const { return voice_label_var_; }
    const QList<VoiceInfo>& voice_choices() const { return voice_choices_; }
    const OrderedMap<QString>& voice_label_to_id() const { return voice_label_to_id_; }
    bool voice_load_running() const { return voice_load_running_; }
    bool speech_diagnostics_voice_load_running() const { return speech_diagnostics_voice_load_running_; }
    const QString& speech_diagnostics_voice_error() const { return speech_diagnostics_voice_error_; }

private:
    // The messages of the voice loaders; false for any other kind.
    bool _dispatch_voice_message(const UiMessage& message);
    void _start_voice_loader(const QString& thread_name, const QString& loaded_kind, const QString& failed_kind,
                             const QString& failure_log);
    // The row shows the status line, the rate and the selector's language and voice.
    void _sync_voice_selector();
    VoiceLister voice_lister_;
    // Voice lists being read on workers right now; the speech thread lets an utterance wait for them.
    std::shared_ptr<std::atomic<int>> voice_lists_running_ = std::make_shared<std::atomic<int>>(0);
    std::function<std::optional<QString>()> language_code_prompt_;
    QPointer<ui::VoiceSelector> voice_selector_;
    QString voice_language_var_ = QStringLiteral("de");
    QString voice_label_var_;
    QList<VoiceInfo> voice_choices_;
    OrderedMap<QString> voice_label_to_id_;
    bool voice_load_running_ = false;
    bool speech_diagnostics_voice_load_running_ = false;
    QString speech_diagnostics_voice_error_;
    OwnedWindow speech_wait_window_;

    // The tray host. A desktop may offer its tray only after the program started (autostart at login):
    // the icon is retried for a while, and if no tray comes the user is told once how to quit.
public:
    struct TrayWaiting {
        // Empty: Qt's answer whether a tray is there.
        std::function<bool()> available;
        // Shows the notice without blocking; empty: a non-modal message box.
        std::function<void(const QString& text)> notice;
        int wait_ms = TRAY_WAIT_SECONDS * 1000;
        int retry_ms = TRAY_RETRY_MS;
    };
    void set_tray_waiting(TrayWaiting waiting) { tray_waiting_ = std::move(waiting); }
    bool waiting_for_tray() const { return tray_retry_timer_.isActive(); }
    // What the notice says: how to quit and where the log is.
    QString _missing_tray_text() const;

private:
    bool _tray_available() const;
    void _retry_tray_icon();
    void _report_missing_tray();
    TrayWaiting tray_waiting_;
    QTimer tray_retry_timer_;
    QElapsedTimer tray_wait_clock_;
    QTimer show_window_timer_;
    bool tray_notice_given_ = false;
    OwnedWindow tray_notice_box_;

    // OPML import and export.
public:
    struct OpmlImportSummary {
        int added = 0;
        int skipped = 0;
        int unreadable = 0;
        // Why nothing was imported (German); empty when the file could be read.
        QString error;
        // The text of the summary box (German, plain text).
        QString text;
    };
    // Reads the file, skips addresses that are configured already, appends the new feeds (switched on,
    // speech off), saves once and checks the new feeds once in the background: their headlines are
    // marked seen and archived without popup or speech. A file that cannot be used changes nothing.
    OpmlImportSummary import_opml_file(const QString& path);

    struct OpmlExportResult {
        bool ok = false;
        int feeds = 0;
        // The text of the box: where the file went, or why it could not be written (German).
        QString text;
    };
    // Writes the feed list as OPML 2.0 through a temporary file beside the target.
    OpmlExportResult export_opml_file(const QString& path);

    // Feeds whose first check after an import runs; the periodic check leaves them to it.
    const QSet<QString>& opml_check_urls() const { return opml_check_urls_; }

signals:
    // The check of imported feeds has been applied.
    void opml_import_check_finished();

private:
    void _start_opml_import_check(const QList<FeedConfig>& feeds);
    void _handle_opml_import_check_finished(const OpmlImportCheckPayload& payload);
    QSet<QString> opml_check_urls_;
    // Quitting: aborts the requests of every import check still running.
    void _cancel_opml_import_checks();
    QList<std::shared_ptr<std::atomic<bool>>> opml_check_cancels_;

    // Feeds tab: the page the main window shows, the single checks of chosen feeds and the feed test.
public:
    // Creates the feeds tab (the window owns the widget through `parent`).
    MainWindowPage* _create_feeds_page(QWidget* parent);
    ui::FeedsTab* feeds_page() const;
    // Marks the feeds as being checked with one save and one refill, then checks each in the background,
    // a few at a time. A feed without address, or one whose check is under way, is skipped.
    void _queue_single_feed_checks(const QList<FeedConfig>& feeds);
    void _queue_single_feed_check(const FeedConfig& feed) { _queue_single_feed_checks({feed}); }
    void _handle_single_feed_check_finished(const SingleFeedCheckPayload& payload);
    void _test_feed(const FeedConfig& feed, std::function<void(const ui::FeedTestResult&)> done);
    void speak_selected_feeds(const QList<int>& positions);
    const QSet<QString>& feed_check_running_urls() const { return feed_check_running_urls_; }
    int single_checks_in_flight() const { return single_checks_in_flight_; }
    int single_checks_peak() const { return single_checks_peak_; }
    // Hard limit of one single check or feed test, retry over HTTPS included (tests shorten it).
    void set_feed_check_deadline_ms(int ms) { feed_check_deadline_ms_ = ms; }
    // Settings saves so far (tests check that a batch of changes saves once).
    int settings_saves() const { return settings_saves_; }

private:
    void _start_waiting_single_checks();
    void _flush_single_check_results();
    // A check cannot outlive a restart, so a stored "being checked" marker is stale.
    // Clears every "Wird geprüft..." status marker; true when one was there.
    bool _clear_stale_single_check_markers();
    // Addresses the user edited away from in this run (never suggested back).
    QSet<QString> replaced_feed_urls_;
    QString last_settings_save_error_;
    std::shared_ptr<ui::FeedsTabHost> feeds_host_;
    QPointer<QWidget> feeds_page_widget_;
    ui::FeedsTab* feeds_page_ = nullptr;
    QSet<QString> feed_check_running_urls_;
    QList<FeedConfig> single_checks_waiting_;
    int single_checks_in_flight_ = 0;
    int single_checks_peak_ = 0;
    bool single_check_flush_pending_ = false;
    QHash<QString, QList<Headline>> single_check_archive_batch_;
    std::shared_ptr<std::atomic<bool>> single_check_cancel_ = std::make_shared<std::atomic<bool>>(false);
    int feed_check_deadline_ms_ = 0;
    int settings_saves_ = 0;

    // Main window.
public:
    // Creates the window on first use, else brings it to the front (and finishes an interrupted load).
    void show_main_window();
    void hide_main_window();
    // Rebuilds the headlines tab from the recent headlines.
    void _populate_main_window();
    void _set_main_tab_titles();
    QString _selected_main_tab_key() const;
    // Copies the window's state into the settings record.
    void _remember_window_settings();
    // A save of the window state 650 ms after the last request.
    void _schedule_window_state_save();
    void _save_window_state();
    void apply_max_spoken(const QString& text);
    void _copy_to_clipboard(const QString& text);
    ui::MainWindow* main_window() const;
    ui::TooltipWindow& tooltips();
    bool window_state_save_pending() const { return window_state_save_timer_.isActive(); }
    // Where the main window may stand; tests stand in monitors.
    void set_main_window_screens(std::function<QList<QRect>()> screens) { main_window_screens_ = std::move(screens); }

private:
    // Takes the status line, the switches and the numbers into an open main window.
    void _sync_main_window();
    std::unique_ptr<MainWindowHost> main_window_host_;
    std::unique_ptr<ui::TooltipWindow> tooltip_window_;
    OwnedWindow main_window_;
    QTimer window_state_save_timer_;
    std::function<QList<QRect>()> main_window_screens_;

    // Autostart, the update check and the error report.
public:
    // Message boxes, opening links and files, and the clipboard; tests replace them.
    struct SystemDialogs {
        std::function<void(const QString& text)> information;
        std::function<bool(const QString& text)> question;
        std::function<void(const QString& text)> error;
        std::function<bool(const QUrl& url)> open_url;
        std::function<bool(const QString& program, const QStringList& arguments)> start_program;
        std::function<void(const QString& text)> set_clipboard;
    };
    void set_system_dialogs(SystemDialogs dialogs) { system_dialogs_ = std::move(dialogs); }
    // The base URL of the update files; the product setting by default, tests serve their own.
    void set_update_base_url(const QString& url) { update_base_url_ = url; }

    AutostartStatus _sync_autostart_if_needed();
    // The "Autostart" action. `wanted`: the state of a check box the user just clicked; empty (tray menu):
    // the opposite of the setting.
    void toggle_autostart(std::optional<bool> wanted = {});
    QString _autostart_diagnostics_text() const;
    const std::optional<AutostartStatus>& autostart_startup_status() const { return autostart_startup_status_; }

    void _queue_startup_update_check();
    void queue_update_check(bool force = false);
    void _handle_update_finished(const std::optional<UpdateInfo>& info);
    void _handle_update_failed(const QString& error);
    void _show_mandatory_update_exit(const QString& version, const std::optional<UpdateDecision>& decision);
    bool update_running() const { return update_running_; }

    // "Fehler melden": asks, then builds the ZIP and the draft on a worker and opens the draft.
    void report_issue();
    QString _support_system_text() const;
    // The speech diagnostics member of the report.
    QString _speech_diagnostics_text() const;
    bool _open_email_draft(const QString& draft_path);
    bool _open_support_mail_fallback(const QString& zip_path);
    void _open_path_in_explorer(const QString& path);
    bool error_report_running() const { return error_report_running_; }

signals:
    // The setting `autostart_enabled` changed (or was switched back after a failed write): a check box
    // showing it takes the new state.
    void autostart_setting_changed(bool enabled);
    // An update check ended (finished or failed) and its result was applied.
    void update_check_done();
    // The error report flow ended; `zip_path` empty when nothing was created.
    void error_report_done(const QString& zip_path, const QString& error);

private:
    SystemDialogs _dialogs() const;
    // A tray box that must not be dropped: it opens once the box that is open now has been closed.
    void _open_modal_dialog_when_free(const std::function<void()>& dialog);
    void _handle_error_report_built(const ErrorReportResult& result);
    QList<ReportSource> _error_report_sources();
    SystemDialogs system_dialogs_;
    std::optional<AutostartStatus> autostart_startup_status_;
    QString update_base_url_ = update_base_url();
    bool update_running_ = false;
    std::shared_ptr<std::atomic<bool>> update_cancel_;
    // The mail program's compose command found by the report worker.
    std::optional<ComposeCommand> mail_compose_;
    bool mandatory_exit_shown_ = false;
    bool error_report_running_ = false;
    QTimer startup_update_timer_;

    // Settings backups and the backup manager.
public:
    // The boxes and file dialogs of the backups; tests put in their own.
    struct BackupDialogs {
        std::function<void(const QString& text)> information;
        std::function<void(const QString& text)> error;
        std::function<bool(const QString& text)> question;
        // The chosen file, or nothing when cancelled.
        std::function<std::optional<QString>(const QString& title, const QString& proposed_path)> save_file;
        std::function<std::optional<QString>(const QString& title)> open_file;
    };
    void set_backup_dialogs(BackupDialogs dialogs) { backup_dialogs_ = std::move(dialogs); }
    void save_settings_backup_as();
    void load_settings_backup_from_file();
    // Asks, imports the file over settings.json and takes it as the settings record. True when loaded; a
    // refused or failed load leaves the record and the file as they were.
    bool load_settings_backup_path(const QString& path);
    QStringList _settings_backup_files() const;
    QString backup_folder() const;
    void show_backup_manager();
    void _refresh_backup_manager_rows();
    void _load_selected_backup_from_manager();
    void open_backup_folder();
    ui::BackupManagerWindow* backup_manager() const;

private:
    BackupDialogs _backup_dialogs() const;
    // Takes a freshly loaded record into every part of the program that shows or uses it.
    void _apply_loaded_settings_backup();
    // The archive tab after a backup load: drop its loaded data and take search and filters from the record.
    void _reset_archive_tab_after_backup_load();
    // The suggestion catalog's cached map, dropped after a backup load.
    void _forget_suggestion_catalog_cache();
    BackupDialogs backup_dialogs_;
    OwnedWindow backup_manager_;

    // Suggestion catalog: the lock of the catalog file in the data folder, shared by the background
    // refresh and every merge of the configured feeds, and the daily refresh on "MerevaneFeedCatalog".
public:
    feed_catalog::CatalogFileLock& catalog_file_lock() { return *catalog_lock_; }
    // "rss-feed-vorschlaege.json" in the data folder.
    QString suggestion_catalog_path() const;
    // Starts the refresh when due (or when forced) and none is running.
    void queue_suggestion_catalog_refresh(bool force = false);
    void _handle_suggestion_catalog_refreshed(const SuggestionCatalogPayload& payload);
    // `unreachable`: no feed could be fetched; the refresh may then be repeated before the day is over.
    void _handle_suggestion_catalog_failed(const QString& error, bool unreachable = false);
    bool suggestion_catalog_refresh_running() const { return suggestion_catalog_running_; }
    // The shortest time between a refresh that reached nothing and its repetition; tests shorten it.
    void set_suggestion_catalog_retry_seconds(int seconds) { suggestion_catalog_retry_seconds_ = seconds; }
    // Tests point the refresh at their own pages and feeds; the cancel flag is always the application's.
    void set_suggestion_catalog_options(feed_catalog::RefreshOptions options) {
        suggestion_catalog_options_ = std::move(options);
    }

signals:
    // The refresh wrote a new catalog: a cached copy of it is stale, and the configured feeds are merged
    // into it again (they may have changed while it ran).
    void suggestion_catalog_refreshed();
    // A refresh ended, written or failed, and its time was recorded.
    void suggestion_catalog_refresh_done();

private:
    // Arms the first refresh after start and the later ones after checks that were not offline.
    void _arm_suggestion_catalog_refresh();
    // After a check that was not offline: the daily refresh when due, or the repetition of one that
    // reached nothing.
    void _refresh_suggestion_catalog_after_check();
    // Quitting: ends a running refresh and waits a bounded time for its thread.
    void _cancel_suggestion_catalog_refresh();
    // Shared with the refresh thread, which may still hold it briefly while the application goes away.
    std::shared_ptr<feed_catalog::CatalogFileLock> catalog_lock_ = std::make_shared<feed_catalog::CatalogFileLock>();
    feed_catalog::RefreshOptions suggestion_catalog_options_{SUGGESTION_CATALOG_TIMEOUT_SECONDS};
    std::shared_ptr<std::atomic_bool> suggestion_catalog_cancel_;
    bool suggestion_catalog_running_ = false;
    QTimer suggestion_catalog_timer_;
    // When the last refresh ended without reaching any feed; empty after any other outcome.
    std::optional<QDateTime> suggestion_catalog_unreachable_at_;
    int suggestion_catalog_retry_seconds_ = SUGGESTION_CATALOG_RETRY_SECONDS;

    // ---- archive tab (archive_tab.cpp) ----
public:
    // Builds the archive tab of the open window and starts a load.
    void _populate_archive_tab();
    // Loads the payload of the current mode on a worker (`force`: also when one is present or loading).
    void _load_archive_async(bool force = false);
    // Computes the rows for the current search, filters and sort on a worker.
    void _refresh_archive_rows();
    void _refresh_archive_filter_choices();
    void clear_archive_filters();
    void clear_archive_search();
    void sort_archive_table(const QString& column);
    void open_archive_browser();
    void rebuild_archive_index();
    // The archive tab's title count; none until a payload is loaded.
    std::optional<int> _archive_headline_count() const;
    // State visible to tests.
    const ArchiveViewPayloadPtr& archive_payload() const { return archive_payload_; }
    bool archive_load_running() const { return archive_load_running_; }
    bool archive_rebuild_running() const { return archive_rebuild_running_; }
    int archive_load_jobs_started() const { return archive_load_jobs_started_; }
    int archive_rows_jobs_started() const { return archive_rows_jobs_started_; }
    bool archive_jobs_idle() const { return !archive_load_job_busy_ && !archive_rows_job_busy_; }
    // Runs first in each of the archive tab's workers with the worker's name; tests hold workers back
    // there to line up races, or throw to make a job fail.
    void set_archive_job_gate(std::function<void(const QString& job)> gate) { archive_job_gate_ = std::move(gate); }

private:
    struct ArchiveRowsRequest {
        int generation = 0;
        ArchiveViewMode mode = ArchiveViewMode::Recent;
        ArchiveRowQuery query;
        ArchiveViewPayloadPtr payload;
    };
    ui::ArchiveTab* _archive_tab() const;
    ArchiveViewMode _archive_mode() const;
    void _archive_search_edited();
    void _archive_filter_changed();
    void _archive_full_search_changed();
    void _open_archive_row(const QString& link);
    void _set_archive_info(const QString& text);
    void _start_archive_load_job();
    void _start_archive_rows_job(ArchiveRowsRequest request);
    // A payload from an update or a rebuild: newer than any load still under way.
    void _install_archive_payload(ArchiveViewPayloadPtr payload);
    void _archive_after_update(const ArchiveUpdatePayload& payload);
    void _open_archive_page(const QString& path);
    void _handle_archive_loaded(const ArchiveLoadedPayload& payload);
    void _handle_archive_rows_ready(const ArchiveRowsPayload& payload);
    void _handle_archive_rebuilt(const ArchiveRebuiltPayload& payload);

    ArchiveViewPayloadPtr archive_payload_;
    bool archive_load_running_ = false;
    int archive_load_generation_ = 0;
    // The newest load generation, read by the load worker to notice that it was given up.
    std::shared_ptr<std::atomic<int>> archive_current_load_ = std::make_shared<std::atomic<int>>(0);
    bool archive_load_job_busy_ = false;
    int archive_rows_generation_ = 0;
    std::shared_ptr<std::atomic<int>> archive_current_rows_ = std::make_shared<std::atomic<int>>(0);
    bool archive_rows_job_busy_ = false;
    // The newest request that waits for the running rows job; a newer one replaces it.
    std::optional<ArchiveRowsRequest> archive_rows_pending_;
    bool archive_rebuild_running_ = false;
    // The page was asked for before it existed: open it once the refresh wrote it.
    bool archive_open_when_ready_ = false;
    int archive_load_jobs_started_ = 0;
    int archive_rows_jobs_started_ = 0;
    std::function<void(const QString&)> archive_job_gate_;
    // ---- end archive tab ----

    // Suggested feeds: the catalog map the suggestions table reads (kept until a merge, a catalog refresh
    // or a loaded backup drops it), adding a suggestion, and the merge of the configured feeds into the
    // local catalog file.
public:
    const ui::SuggestionCatalog& _suggestion_catalog();
    void _drop_suggestion_catalog() { suggestion_catalog_.reset(); }
    QList<FeedConfig> _available_feed_suggestions(const QSet<QString>& configured_urls);
    QList<FeedConfig> _filtered_suggestions(const QList<FeedConfig>& suggestions, const QSet<QString>& categories,
                                            const QSet<QString>& languages);
    // The table's content for the feeds tab's filters.
    ui::SuggestionsContent _feed_suggestions_content(const QSet<QString>& categories, const QSet<QString>& languages);
    // Rebuilds the suggestions table when the feeds tab shows it.
    void _populate_feed_suggestions_if_ready();
    // Appends the suggestion, makes it visible under the filters, selects it and checks it once; false,
    // with nothing done, when a configured feed has its address.
    bool add_suggested_feed(const FeedConfig& suggestion);
    void _merge_current_feeds_into_local_suggestion_catalog();
    // The working copy in the data folder, and the files the map is read from in their order.
    QString _local_suggestion_catalog_path() const;
    QStringList _suggestion_catalog_paths() const;

private:
    std::optional<ui::SuggestionCatalog> suggestion_catalog_;
};

// The single-instance guard: true when this process may run the tray program. The lock is held until
// the process ends.
bool acquire_single_instance_mutex(const QString& data_dir = {});

} // namespace merevane
