#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/backup_area.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/newsticker_area.h"
#include "merevane_tray/opml_area.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/suggestion_area.h"
#include "merevane_tray/system_area.h"
#include "merevane_tray/tray_area.h"
#include "merevane_tray/voice_area.h"
#include "rss_service/dates.h"
#include "ui/system/log_window.h"
#include "ui/system/text_window.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QScopeGuard>
#include <QWidget>

namespace merevane {

namespace {

QString bool_text(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

MerevaneTrayApp::MerevaneTrayApp(const QString& data_dir, CheckTimings timings)
    : ctx_(data_dir, std::move(timings)) {
    ctx_.quit_app = [this] { quit_app(); };
    _create_areas();
    feeds_->_clear_stale_single_check_markers();
    ctx_.guarded("autostart", [this] { system_->_sync_autostart_if_needed(); });
    if (ctx_.settings.feeds.isEmpty()) {
        ctx_.settings.feeds = load_feeds(resource_path(QStringLiteral("feeds.json")), false);
        ctx_.save_settings();
    }
    ctx_.archive = std::make_shared<LocalArchiveStore>(ctx_.store.base_dir());
    check_->_load_feed_validators();

    ctx_.report_dir = QDir(ctx_.store.base_dir()).filePath(QLatin1String(REPORT_DIRNAME));
    if (!QDir().mkpath(ctx_.report_dir)) {
        ctx_.report_dir =
            QDir(resource_dir()).filePath(QStringLiteral("user-data/%1").arg(QLatin1String(REPORT_DIRNAME)));
        QDir().mkpath(ctx_.report_dir);
    }
    ctx_.hang_report_path = QDir(ctx_.store.base_dir()).filePath(QStringLiteral("gui-haengerberichte.txt"));
    ctx_.latency = std::make_unique<GuiLatencyMonitor>(ctx_.hang_report_path);
    ctx_.latency->set_activity_probe([this] { return GuiActivity{check_->check_running(), 0}; });
    ctx_.latency->start_watchdog();
    speech_->_init_speech();
    tray_->_init_state();
    newsticker_->_init_newsticker();

    for (QTimer* timer : {&drain_timer_, &heartbeat_timer_}) {
        timer->setSingleShot(true);
    }
    connect(&drain_timer_, &QTimer::timeout, this, [this] { _drain_ui_queue(); });
    connect(&heartbeat_timer_, &QTimer::timeout, this, [this] { _check_gui_latency(); });
    // While the settings file could not be read, a check that ends without anything to report shows
    // that warning again instead of the plain blue state.
    connect(check_.get(), &CheckArea::check_evaluated, this, [this] {
        if (tray_->state() == QLatin1String("active") && !ctx_.quitting && ctx_.store.read_failed()) {
            tray_->_set_state(QStringLiteral("warning"), ctx_.settings_warning());
        }
    });
    _forward_area_signals();

    // A message wakes the UI thread at once instead of a poll every 200 ms.
    ctx_.ui_queue->set_waker([this] {
        QMetaObject::invokeMethod(
            this, [this] { _drain_ui_queue(); }, Qt::QueuedConnection);
    });

    get_logger().info(QStringLiteral("App initialisiert | version=%1 | feeds=%2 | datenordner=%3")
                          .arg(QLatin1String(APP_VERSION))
                          .arg(ctx_.settings.feeds.size())
                          .arg(ctx_.store.base_dir()));
}

MerevaneTrayApp::~MerevaneTrayApp() {
    ctx_.latency->stop_watchdog();
    ctx_.ui_queue->set_waker({});
    check_->cancel_background_work();
    newsticker_->_cancel_newsticker_pass();
    opml_->_cancel_opml_import_checks();
    system_->cancel_background_work();
    suggestions_->cancel_background_work();
    // Give running jobs a moment to end; those still running own what they use and are left behind.
    ctx_.workers.wait_all(std::chrono::milliseconds(QUIT_ARCHIVE_WAIT_MS));
}

void MerevaneTrayApp::_create_areas() {
    check_ = std::make_unique<CheckArea>(ctx_, areas_);
    areas_.check = check_.get();
    tray_ = std::make_unique<TrayArea>(ctx_, areas_);
    areas_.tray = tray_.get();
    newsticker_ = std::make_unique<NewstickerArea>(ctx_, areas_);
    areas_.newsticker = newsticker_.get();
    speech_ = std::make_unique<SpeechArea>(ctx_, areas_);
    areas_.speech = speech_.get();
    voice_ = std::make_unique<VoiceArea>(ctx_, areas_);
    areas_.voice = voice_.get();
    opml_ = std::make_unique<OpmlArea>(ctx_, areas_);
    areas_.opml = opml_.get();
    feeds_ = std::make_unique<FeedsArea>(ctx_, areas_);
    areas_.feeds = feeds_.get();
    window_ = std::make_unique<MainWindowArea>(ctx_, areas_);
    areas_.window = window_.get();
    system_ = std::make_unique<SystemArea>(ctx_, areas_);
    areas_.system = system_.get();
    backups_ = std::make_unique<BackupArea>(ctx_, areas_);
    areas_.backups = backups_.get();
    suggestions_ = std::make_unique<SuggestionArea>(ctx_, areas_);
    areas_.suggestions = suggestions_.get();
    archive_ = std::make_unique<ArchiveArea>(ctx_, areas_);
    areas_.archive = archive_.get();
}

void MerevaneTrayApp::_forward_area_signals() {
    connect(check_.get(), &CheckArea::check_evaluated, this, &MerevaneTrayApp::check_evaluated);
    connect(newsticker_.get(), &NewstickerArea::newsticker_pass_finished, this,
            &MerevaneTrayApp::newsticker_pass_finished);
    connect(system_.get(), &SystemArea::autostart_setting_changed, this,
            &MerevaneTrayApp::autostart_setting_changed);
    connect(system_.get(), &SystemArea::update_check_done, this, &MerevaneTrayApp::update_check_done);
    connect(system_.get(), &SystemArea::error_report_done, this, &MerevaneTrayApp::error_report_done);
    connect(suggestions_.get(), &SuggestionArea::suggestion_catalog_refreshed, this,
            &MerevaneTrayApp::suggestion_catalog_refreshed);
    connect(suggestions_.get(), &SuggestionArea::suggestion_catalog_refresh_done, this,
            &MerevaneTrayApp::suggestion_catalog_refresh_done);
    connect(opml_.get(), &OpmlArea::opml_import_check_finished, this,
            &MerevaneTrayApp::opml_import_check_finished);
}

void MerevaneTrayApp::start(bool show_window) {
    if (started_) {
        return;
    }
    started_ = true;
    get_logger().info(QStringLiteral("App gestartet | fenster=%1").arg(bool_text(show_window)));
    tray_->_start_tray_icon();
    if (show_window) {
        // Also without a tray: the window is the one way in that does not need the icon.
        show_window_timer_.setSingleShot(true);
        connect(&show_window_timer_, &QTimer::timeout, this,
                [this] { ctx_.guarded("show_window", [this] { window_->show_main_window(); }); });
        show_window_timer_.start(SHOW_WINDOW_DELAY_MS);
    }
    if (const QString warning = ctx_.settings_warning(); !warning.isEmpty()) {
        tray_->_set_state(QStringLiteral("warning"), warning);
    }
    _arm_drain(UI_QUEUE_DRAIN_MS);
    system_->arm_startup_update_check();
    heartbeat_timer_.start(GUI_LATENCY_INTERVAL_MS);
    speech_->arm_deferred_speech_release();
    newsticker_->_arm_newsticker_startup();
    suggestions_->_arm_suggestion_catalog_refresh();
    check_->_schedule_next_check(true);
}

int MerevaneTrayApp::run(bool show_window) {
    start(show_window);
    if (!ctx_.quitting) {
        running_event_loop_ = true;
        QApplication::exec();
        running_event_loop_ = false;
    }
    return 0;
}

void MerevaneTrayApp::_call_ui(std::function<void()> operation) {
    ctx_.call_ui(std::move(operation));
}

void MerevaneTrayApp::_arm_drain(int delay_ms) {
    if (ctx_.quitting) {
        return;
    }
    drain_timer_.stop();
    drain_timer_.start(delay_ms);
}

void MerevaneTrayApp::_drain_ui_queue() {
    // After quitting nothing more is handled. A handler that runs an event loop of its own must not
    // start a second drain inside this one: what arrives meanwhile is taken by this drain afterwards.
    if (ctx_.quitting || ctx_.draining) {
        return;
    }
    ctx_.draining = true;
    const auto reset = qScopeGuard([this] { ctx_.draining = false; });
    ctx_.ui_queue->rearm_wake();
    while (auto message = ctx_.ui_queue->take()) {
        QElapsedTimer timer;
        timer.start();
        ctx_.dispatch(*message);
        ctx_.guarded("latency", [&] {
            ctx_.latency->_record_slow_ui_action(QStringLiteral("UI-Queue: %1").arg(message->kind),
                                                 static_cast<double>(timer.nsecsElapsed()) / 1e9);
        });
        if (ctx_.quitting) {
            return;
        }
    }
    ctx_.workers.reap();
}

void MerevaneTrayApp::_check_gui_latency() {
    ctx_.guarded("heartbeat", [this] { ctx_.latency->_check_gui_latency(); });
    if (!ctx_.quitting) {
        heartbeat_timer_.start(GUI_LATENCY_INTERVAL_MS);
    }
}

void MerevaneTrayApp::quit_app() {
    if (ctx_.quitting) {
        return;
    }
    ctx_.quitting = true;
    check_->stop_for_quit();
    opml_->_cancel_opml_import_checks();
    feeds_->stop_for_quit();
    drain_timer_.stop();
    system_->stop_for_quit();
    heartbeat_timer_.stop();
    ctx_.latency->stop_watchdog();
    tray_->stop_for_quit();
    newsticker_->stop_for_quit();
    // The archive tab's loads and row computations are given up; a write in progress is finished so the
    // archive is not lost.
    archive_->stop_for_quit();
    if (!ctx_.workers.wait_for(QStringLiteral("MerevaneArchive"),
                               std::chrono::milliseconds(QUIT_ARCHIVE_WAIT_MS))) {
        get_logger().warning(QStringLiteral("Archivschreiben beim Beenden nicht abgeschlossen"));
    }
    suggestions_->_cancel_suggestion_catalog_refresh();
    speech_->stop_for_quit();
    window_->stop_for_quit();
    // The checks were cancelled: no status may go on saying it is being checked.
    feeds_->_clear_stale_single_check_markers();
    ctx_.save_settings();
    tray_->hide_icon();
    _hide_all_windows();
    get_logger().info(QStringLiteral("App beendet"));
    emit quit_requested();
    if (running_event_loop_) {
        // quit() would first ask every window to close, and a window that refuses (the text and log
        // windows only hide) cancels it; exit() ends the loop whatever is open.
        QCoreApplication::exit(0);
    } else if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::quit();
    }
}

void MerevaneTrayApp::_hide_all_windows() {
    if (ctx_.text_windows) {
        ctx_.text_windows->hide_all();
    }
    if (ctx_.log_window) {
        ctx_.log_window->hide();
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            window->hide();
        }
    }
}

bool acquire_single_instance_mutex(const QString& data_dir) {
    const QString folder = data_dir.isEmpty() ? app_data_dir() : data_dir;
    QDir().mkpath(folder);
    // Held until the process ends; a lock left by a crashed process is taken over (its process is gone).
    static QLockFile* lock = nullptr;
    if (lock != nullptr) {
        return true;
    }
    auto* candidate = new QLockFile(QDir(folder).filePath(QStringLiteral("merevane-tray.lock")));
    candidate->setStaleLockTime(0);
    if (candidate->tryLock(0)) {
        lock = candidate;
        return true;
    }
    const bool held_elsewhere = candidate->error() == QLockFile::LockFailedError;
    delete candidate;
    // Without a usable lock file the program runs without the guard, as it would without a mutex.
    return !held_elsewhere;
}

} // namespace merevane
