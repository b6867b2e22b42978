#pragma once

// The tray program's application object: the coordinator. It owns the shared context (the settings
// record, the stores, the UI event queue, the worker threads) and the areas, wires the areas to each
// other, and runs start-up and quitting. Each area owns the state of its part of the program and lives
// in its own header:
//   check_area.h       the check cycle: timer, trigger, fetch pass, evaluation, watchdog, validators
//   tray_area.h        the tray icon, its state and menu, the tray host wait, the popup, info windows
//   newsticker_area.h  the Newsticker: fetch passes, cache, per-source limit, window
//   speech_area.h      speech planning, the deferred queue, the speech lists
//   voice_area.h       the voice row, the voice loaders, the speech diagnostics
//   archive_area.h     archive jobs and the archive tab
//   main_window_area.h the main window, its headlines tab and window state
//   feeds_area.h       the feeds tab, single checks of chosen feeds, the feed test
//   suggestion_area.h  suggested feeds and the suggestion catalog with its refresh
//   backup_area.h      settings backups and the backup manager
//   opml_area.h        OPML import and export
//   system_area.h      autostart, the update check, the error report
// Blocking work runs on named worker threads that get copies of what they need and report back only
// through the UI event queue, whose handlers each area registers for itself.

#include "merevane_tray/app_areas.h"
#include "merevane_tray/app_context.h"

#include <QObject>
#include <QTimer>
#include <memory>

namespace merevane {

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

    // The areas.
    CheckArea& check_area() { return *check_; }
    const CheckArea& check_area() const { return *check_; }
    TrayArea& tray_area() { return *tray_; }
    const TrayArea& tray_area() const { return *tray_; }
    NewstickerArea& newsticker_area() { return *newsticker_; }
    const NewstickerArea& newsticker_area() const { return *newsticker_; }
    SpeechArea& speech_area() { return *speech_; }
    const SpeechArea& speech_area() const { return *speech_; }
    VoiceArea& voice_area() { return *voice_; }
    const VoiceArea& voice_area() const { return *voice_; }
    ArchiveArea& archive_area() { return *archive_; }
    const ArchiveArea& archive_area() const { return *archive_; }
    MainWindowArea& main_window_area() { return *window_; }
    const MainWindowArea& main_window_area() const { return *window_; }
    FeedsArea& feeds_area() { return *feeds_; }
    const FeedsArea& feeds_area() const { return *feeds_; }
    SuggestionArea& suggestion_area() { return *suggestions_; }
    const SuggestionArea& suggestion_area() const { return *suggestions_; }
    BackupArea& backup_area() { return *backups_; }
    const BackupArea& backup_area() const { return *backups_; }
    OpmlArea& opml_area() { return *opml_; }
    const OpmlArea& opml_area() const { return *opml_; }
    SystemArea& system_area() { return *system_; }
    const SystemArea& system_area() const { return *system_; }

    // The shared state.
    const AppSettings& settings() const { return ctx_.settings; }
    AppSettings& settings() { return ctx_.settings; }
    JsonSettingsStore& store() { return ctx_.store; }
    const LocalArchiveStore& archive() const { return *ctx_.archive; }
    const GuiLatencyMonitor& latency_monitor() const { return *ctx_.latency; }
    // The warning text of a settings file that could not be read at start; empty when it was read.
    QString settings_warning() const { return ctx_.settings_warning(); }
    bool quitting() const { return ctx_.quitting; }
    // Waits up to `timeout_ms` for the running background jobs (tests, and quitting).
    bool wait_for_workers(int timeout_ms) {
        return ctx_.workers.wait_all(std::chrono::milliseconds(timeout_ms));
    }
    // Writes the settings file; false (and the reason in last_settings_save_error()) when it failed.
    bool save_settings() { return ctx_.save_settings(); }
    const QString& last_settings_save_error() const { return ctx_.last_settings_save_error; }
    // Settings saves so far (tests check that a batch of changes saves once).
    int settings_saves() const { return ctx_.settings_saves; }

signals:
    // The areas' own signals, passed on so one connection to the application sees them.
    void check_evaluated();
    void quit_requested();
    void newsticker_pass_finished();
    void autostart_setting_changed(bool enabled);
    void update_check_done();
    void error_report_done(const QString& zip_path, const QString& error);
    void suggestion_catalog_refreshed();
    void suggestion_catalog_refresh_done();
    void opml_import_check_finished();

private:
    void _create_areas();
    void _forward_area_signals();
    void _arm_drain(int delay_ms);
    void _check_gui_latency();
    // Quitting: hides every window, so none is left on screen while the event loop ends.
    void _hide_all_windows();

    AppContext ctx_;
    AppAreas areas_;
    // Created in this order and destroyed in the reverse one.
    std::unique_ptr<CheckArea> check_;
    std::unique_ptr<TrayArea> tray_;
    std::unique_ptr<NewstickerArea> newsticker_;
    std::unique_ptr<SpeechArea> speech_;
    std::unique_ptr<VoiceArea> voice_;
    std::unique_ptr<OpmlArea> opml_;
    std::unique_ptr<FeedsArea> feeds_;
    std::unique_ptr<MainWindowArea> window_;
    std::unique_ptr<SystemArea> system_;
    std::unique_ptr<BackupArea> backups_;
    std::unique_ptr<SuggestionArea> suggestions_;
    std::unique_ptr<ArchiveArea> archive_;

    bool started_ = false;
    // `run` is inside the application's event loop.
    bool running_event_loop_ = false;
    QTimer drain_timer_;
    QTimer heartbeat_timer_;
    QTimer show_window_timer_;
};

// The single-instance guard: true when this process may run the tray program. The lock is held until
// the process ends.
bool acquire_single_instance_mutex(const QString& data_dir = {});

} // namespace merevane
