#pragma once

// The tray program's one application object. It owns the settings record and the stores, the tray icon
// and every window and timer, and runs on the UI thread. Blocking work runs on named worker threads that
// get copies of what they need and report back only through the UI event queue.

#include "merevane_tray/gui_latency.h"
#include "merevane_tray/ui_queue.h"
#include "merevane_tray/worker_threads.h"
#include "settings_store/app_settings.h"
#include "settings_store/archive_store.h"
#include "settings_store/settings_file.h"
#include "ui/overlays/overlay_geometry.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace merevane::ui {
class TextWindowRegistry;
class LogWindow;
} // namespace merevane::ui
namespace merevane::ui {
class HeadlinePopup;
} // namespace merevane::ui

namespace merevane {

inline constexpr int FEED_FETCH_TIMEOUT_SECONDS = 12;
inline constexpr int FEED_CHECK_GLOBAL_TIMEOUT_SECONDS = 90;
inline constexpr int CHECK_STALE_SECONDS = FEED_CHECK_GLOBAL_TIMEOUT_SECONDS + 30;
inline constexpr int CHECK_WATCHDOG_SECONDS = CHECK_STALE_SECONDS + 2;
inline constexpr int IMMEDIATE_CHECK_DELAY_MS = 1000;
inline constexpr int UI_QUEUE_DRAIN_MS = 200;
inline constexpr int WARNING_AUTO_CLEAR_SECONDS = 600;
// How long quitting waits for an archive write in progress.
inline constexpr int QUIT_ARCHIVE_WAIT_MS = 2000;

// What the check worker reports when it is done.
struct CheckFinishedPayload {
    int generation = 0;
    QList<Headline> headlines;
    QStringList errors;
    OrderedMap<FeedStatus> statuses;
    QHash<QString, QList<Headline>> headlines_by_url;
    OrderedMap<FeedConfig> url_upgrades;
};

struct CheckFailedPayload {
    int generation = 0;
    QString error;
};

struct ArchiveUpdatePayload {
    QString reason;
    std::shared_ptr<json::Document> recent_index;
    QString html_path;
    QString error;
};

struct ArchiveHtmlPayload {
    QString html_path;
    QString error;
};

// Durations of the check cycle; tests shorten them.
struct CheckTimings {
    int fetch_timeout_seconds = FEED_FETCH_TIMEOUT_SECONDS;
    int global_timeout_seconds = FEED_CHECK_GLOBAL_TIMEOUT_SECONDS;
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
    void save_settings();

signals:
    void check_evaluated();
    void quit_requested();

private:
    void _dispatch(const UiMessage& message);
    void _arm_drain(int delay_ms);
    void _check_gui_latency();

    void _start_check_worker(int generation, const QList<FeedConfig>& feeds,
                             const OrderedMap<FeedStatus>& status_copy);
    void _schedule_check_watchdog(int generation);
    void _cancel_check_watchdog();
    // Marks no check as running and cancels its watchdog.
    void _end_check();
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
    QString state_;
    QString last_error_;
    QString status_var_;
    QString last_check_var_;

    bool check_running_ = false;
    int check_generation_ = 0;
    QElapsedTimer check_clock_;
    std::shared_ptr<std::atomic<bool>> check_cancel_;

    QTimer drain_timer_;
    QTimer next_check_timer_;
    QTimer check_watchdog_timer_;
    QTimer warning_clear_timer_;
    QTimer heartbeat_timer_;
    int watched_generation_ = 0;

    bool archive_html_running_ = false;
    bool archive_html_pending_ = false;

    std::unique_ptr<GuiLatencyMonitor> latency_;
    QSystemTrayIcon* icon_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<ui::TextWindowRegistry> text_windows_;
    std::unique_ptr<ui::LogWindow> log_window_;

    // Popup.
public:
    int _popup_headline_limit() const;
    OverlayGeometry _popup_geometry(int headline_count) const;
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
};

// The single-instance guard: true when this process may run the tray program. The lock is held until
// the process ends.
bool acquire_single_instance_mutex(const QString& data_dir = {});

} // namespace merevane
