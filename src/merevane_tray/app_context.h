#pragma once

// What every area of the tray program shares, and nothing more: the settings record and its file, the
// archive, the UI event queue with the handlers the areas registered, the worker threads, the durations,
// the quitting flag, and the few services every area needs (saving the settings, guarded steps, modal
// dialogs of the tray, the text windows). The application object owns the one context; each area keeps a
// reference to it.

#include "merevane_tray/gui_latency.h"
#include "merevane_tray/host_slots.h"
#include "merevane_tray/ui_queue.h"
#include "merevane_tray/worker_threads.h"
#include "settings_store/app_settings.h"
#include "settings_store/archive_store.h"
#include "settings_store/settings_file.h"
#include "tts_service/speech_service.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <any>
#include <functional>
#include <memory>
#include <optional>

namespace merevane::ui {
class TextWindowRegistry;
class LogWindow;
} // namespace merevane::ui

namespace merevane {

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

// A window that is deleted with its owner if nothing closed it before.
struct OwnedWindow {
    QPointer<QObject> object;
    ~OwnedWindow() { delete object.data(); }
};

class AppContext : public QObject {
public:
    using UiHandler = std::function<void(const std::any& payload)>;

    // Loads the settings record and creates the archive store. `data_dir` empty: the per-user data folder.
    AppContext(const QString& data_dir, CheckTimings timings);
    ~AppContext() override;
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    JsonSettingsStore store;
    AppSettings settings;
    std::shared_ptr<LocalArchiveStore> archive;
    UiQueuePtr ui_queue = std::make_shared<UiQueue>();
    WorkerThreads workers;
    const CheckTimings timings;
    // The folder of error reports, and the file the GUI watchdog writes hang reports to.
    QString report_dir;
    QString hang_report_path;
    std::unique_ptr<GuiLatencyMonitor> latency;
    // Shared by the check, the Newsticker and the import's first check, so together they ask one host
    // only a few things at once, and leave alone a host that asked for a pause.
    std::shared_ptr<HostSlots> host_slots = std::make_shared<HostSlots>();
    std::shared_ptr<HostRetryTimes> host_retry_times = std::make_shared<HostRetryTimes>();
    // The text windows (help, information, speech lists) and the log window, created on first use.
    std::unique_ptr<ui::TextWindowRegistry> text_windows;
    std::unique_ptr<ui::LogWindow> log_window;

    // Ends the program (the tray's "Beenden", a mandatory update); set by the application object.
    std::function<void()> quit_app;
    // Quitting has begun: no area starts anything new.
    bool quitting = false;
    // The UI event queue is being drained.
    bool draining = false;
    // Settings saves so far (tests check that a batch of changes saves once).
    int settings_saves = 0;
    QString last_settings_save_error;

    // Writes the settings file; false (and the reason in `last_settings_save_error`) when it failed.
    bool save_settings();
    // The warning text of a settings file that could not be read at start; empty when it was read.
    QString settings_warning() const;
    // Posts ("ui_callback", operation) on the UI event queue; safe from any thread.
    void call_ui(std::function<void()> operation);
    // The area that owns a kind of message registers its handler once, at construction.
    void register_ui_handler(const QString& kind, UiHandler handler);
    template <typename Payload, typename Handler> void on_ui_message(const QString& kind, Handler handler) {
        register_ui_handler(kind, [handler = std::move(handler)](const std::any& payload) {
            if (const auto* value = std::any_cast<Payload>(&payload)) {
                handler(*value);
            }
        });
    }
    // Runs the registered handler; a kind nobody registered is taken and ignored.
    void dispatch(const UiMessage& message) const;
    // Runs one step; a failure is logged and the caller goes on.
    static void guarded(const char* step, const std::function<void()>& action);
    // Runs a modal dialog of the tray. Inside a drain it opens from a zero-delay timer once the drain is
    // over; while one such dialog is open or waiting to open, another request is dropped.
    void open_modal_dialog(const std::function<void()>& dialog);
    bool modal_dialog_busy() const { return modal_dialog_busy_; }
    ui::TextWindowRegistry& text_window_registry();

private:
    void run_modal_dialog(const std::function<void()>& dialog);
    QHash<QString, UiHandler> ui_handlers_;
    bool modal_dialog_busy_ = false;
};

} // namespace merevane
