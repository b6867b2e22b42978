#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/merevane_tray_app.h"
#include "ui/main_window/main_window_host.h"
#include "ui/main_window/tooltips.h"
#include "rss_service/dates.h"
#include "settings_store/seen_bookkeeping.h"
#include "ui/system/log_window.h"
#include "ui/system/text_window.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QMenu>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QWidget>
#include <exception>

namespace merevane {

namespace {

QString bool_text(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

MerevaneTrayApp::MerevaneTrayApp(const QString& data_dir, CheckTimings timings)
    : store_(data_dir), timings_(timings) {
    settings_ = store_.load();
    _clear_stale_single_check_markers();
    _guarded("autostart", [this] { _sync_autostart_if_needed(); });
    if (settings_.feeds.isEmpty()) {
        settings_.feeds = load_feeds(resource_path(QStringLiteral("feeds.json")), false);
        save_settings();
    }
    archive_ = std::make_shared<LocalArchiveStore>(store_.base_dir());
    feed_validators_path_ = QDir(store_.base_dir()).filePath(QLatin1String(FEED_VALIDATORS_FILENAME));
    feed_validators_ = load_feed_validators(feed_validators_path_);

    report_dir_ = QDir(store_.base_dir()).filePath(QLatin1String(REPORT_DIRNAME));
    if (!QDir().mkpath(report_dir_)) {
        report_dir_ =
            QDir(resource_dir()).filePath(QStringLiteral("user-data/%1").arg(QLatin1String(REPORT_DIRNAME)));
        QDir().mkpath(report_dir_);
    }
    hang_report_path_ = QDir(store_.base_dir()).filePath(QStringLiteral("gui-haengerberichte.txt"));
    latency_ = std::make_unique<GuiLatencyMonitor>(hang_report_path_);
    latency_->set_activity_probe([this] { return GuiActivity{check_running_, 0}; });
    latency_->start_watchdog();
    _init_speech();

    state_ = settings_.active ? QStringLiteral("active") : QStringLiteral("inactive");
    status_var_ = tray_state_text(state_);
    _init_newsticker();

    for (QTimer* timer : {&drain_timer_, &next_check_timer_, &check_watchdog_timer_, &warning_clear_timer_,
                          &heartbeat_timer_}) {
        timer->setSingleShot(true);
    }
    connect(&drain_timer_, &QTimer::timeout, this, [this] { _drain_ui_queue(); });
    connect(&next_check_timer_, &QTimer::timeout, this,
            [this] { _guarded("trigger_check", [this] { trigger_check(); }); });
    connect(&check_watchdog_timer_, &QTimer::timeout, this,
            [this] { _guarded("watchdog", [this] { _handle_check_watchdog(watched_generation_); }); });
    connect(&warning_clear_timer_, &QTimer::timeout, this,
            [this] { _guarded("warning_clear", [this] { _handle_warning_auto_clear(); }); });
    connect(&heartbeat_timer_, &QTimer::timeout, this, [this] { _check_gui_latency(); });
    // While the settings file could not be read, a check that ends without anything to report shows
    // that warning again instead of the plain blue state.
    connect(this, &MerevaneTrayApp::check_evaluated, this, [this] {
        if (state_ == QLatin1String("active") && !quitting_ && store_.read_failed()) {
            _set_state(QStringLiteral("warning"), settings_warning());
        }
    });

    // A message wakes the UI thread at once instead of a poll every 200 ms.
    ui_queue_->set_waker([this] {
        QMetaObject::invokeMethod(
            this, [this] { _drain_ui_queue(); }, Qt::QueuedConnection);
    });

    get_logger().info(QStringLiteral("App initialisiert | version=%1 | feeds=%2 | datenordner=%3")
                          .arg(QLatin1String(APP_VERSION))
                          .arg(settings_.feeds.size())
                          .arg(store_.base_dir()));
}

MerevaneTrayApp::~MerevaneTrayApp() {
    latency_->stop_watchdog();
    ui_queue_->set_waker({});
    if (check_cancel_) {
        check_cancel_->store(true);
    }
    _cancel_newsticker_pass();
    _cancel_opml_import_checks();
    if (update_cancel_) {
        update_cancel_->store(true);
    }
    if (suggestion_catalog_cancel_) {
        suggestion_catalog_cancel_->store(true);
    }
    // Give running jobs a moment to end; those still running own what they use and are left behind.
    workers_.wait_all(std::chrono::milliseconds(QUIT_ARCHIVE_WAIT_MS));
    delete icon_;
}

QString MerevaneTrayApp::settings_warning() const {
    return store_.read_failed() ? QString::fromUtf8(SETTINGS_UNREADABLE_WARNING) : QString();
}

bool MerevaneTrayApp::save_settings() {
    ++settings_saves_;
    try {
        store_.save(settings_);
    } catch (const std::exception& error) {
        last_settings_save_error_ = QString::fromUtf8(error.what());
        get_logger().error(QStringLiteral("Einstellungen konnten nicht gespeichert werden | fehler=%1")
                               .arg(last_settings_save_error_));
        return false;
    }
    last_settings_save_error_.clear();
    return true;
}

void MerevaneTrayApp::start(bool show_window) {
    if (started_) {
        return;
    }
    started_ = true;
    get_logger().info(QStringLiteral("App gestartet | fenster=%1").arg(bool_text(show_window)));
    _start_tray_icon();
    if (show_window) {
        // Also without a tray: the window is the one way in that does not need the icon.
        show_window_timer_.setSingleShot(true);
        connect(&show_window_timer_, &QTimer::timeout, this,
                [this] { _guarded("show_window", [this] { show_main_window(); }); });
        show_window_timer_.start(SHOW_WINDOW_DELAY_MS);
    }
    if (const QString warning = settings_warning(); !warning.isEmpty()) {
        _set_state(QStringLiteral("warning"), warning);
    }
    _arm_drain(UI_QUEUE_DRAIN_MS);
    startup_update_timer_.setSingleShot(true);
    connect(&startup_update_timer_, &QTimer::timeout, this,
            [this] { _guarded("update_check", [this] { _queue_startup_update_check(); }); });
    startup_update_timer_.start(STARTUP_UPDATE_CHECK_DELAY_MS);
    heartbeat_timer_.start(GUI_LATENCY_INTERVAL_MS);
    deferred_speech_start_timer_.start(DEFERRED_SPEECH_START_DELAY_MS);
    _arm_newsticker_startup();
    _arm_suggestion_catalog_refresh();
    _schedule_next_check(true);
}

int MerevaneTrayApp::run(bool show_window) {
    start(show_window);
    if (!quitting_) {
        running_event_loop_ = true;
        QApplication::exec();
        running_event_loop_ = false;
    }
    return 0;
}

void MerevaneTrayApp::_call_ui(std::function<void()> operation) {
    ui_queue_->post(QStringLiteral("ui_callback"), std::move(operation));
}

void MerevaneTrayApp::_arm_drain(int delay_ms) {
    if (quitting_) {
        return;
    }
    drain_timer_.stop();
    drain_timer_.start(delay_ms);
}

void MerevaneTrayApp::_drain_ui_queue() {
    // After quitting nothing more is handled. A handler that runs an event loop of its own must not
    // start a second drain inside this one: what arrives meanwhile is taken by this drain afterwards.
    if (quitting_ || draining_) {
        return;
    }
    draining_ = true;
    const auto reset = qScopeGuard([this] { draining_ = false; });
    ui_queue_->rearm_wake();
    while (auto message = ui_queue_->take()) {
        QElapsedTimer timer;
        timer.start();
        _dispatch(*message);
        _guarded("latency", [&] {
            latency_->_record_slow_ui_action(QStringLiteral("UI-Queue: %1").arg(message->kind),
                                             static_cast<double>(timer.nsecsElapsed()) / 1e9);
        });
        if (quitting_) {
            return;
        }
    }
    workers_.reap();
}

void MerevaneTrayApp::_dispatch(const UiMessage& message) {
    const QString& kind = message.kind;
    try {
        if (kind == QLatin1String("ui_callback")) {
            if (const auto* operation = std::any_cast<std::function<void()>>(&message.payload)) {
                try {
                    (*operation)();
                } catch (...) {
                    get_logger().exception(QStringLiteral("Tray-Aktion konnte nicht ausgefuehrt werden"));
                }
            }
        } else if (kind == QLatin1String("check_finished")) {
            if (const auto* payload = std::any_cast<CheckFinishedPayload>(&message.payload)) {
                _handle_check_finished(*payload);
            }
        } else if (kind == QLatin1String("check_failed")) {
            if (const auto* payload = std::any_cast<CheckFailedPayload>(&message.payload)) {
                _handle_check_failed(*payload);
            }
        } else if (kind == QLatin1String("speech_result")) {
            if (const auto* payload = std::any_cast<SpeechResult>(&message.payload)) {
                _handle_speech_result(*payload);
            }
        } else if (kind == QLatin1String("speech_status")) {
            if (const auto* payload = std::any_cast<QString>(&message.payload)) {
                _handle_speech_status(*payload);
            }
        } else if (kind == QLatin1String("newsticker_finished")) {
            if (const auto* payload = std::any_cast<NewstickerFinishedPayload>(&message.payload)) {
                _handle_newsticker_finished(*payload);
            }
        } else if (kind == QLatin1String("opml_import_check_finished")) {
            if (const auto* payload = std::any_cast<OpmlImportCheckPayload>(&message.payload)) {
                _handle_opml_import_check_finished(*payload);
            }
        } else if (kind == QLatin1String("archive_update_finished")) {
            if (const auto* payload = std::any_cast<ArchiveUpdatePayload>(&message.payload)) {
                _handle_archive_update_finished(*payload);
            }
        } else if (kind == QLatin1String("archive_html_ready")) {
            if (const auto* payload = std::any_cast<ArchiveHtmlPayload>(&message.payload)) {
                _handle_archive_html_ready(*payload);
            }
        } else if (kind == QLatin1String("archive_loaded")) {
            if (const auto* payload = std::any_cast<ArchiveLoadedPayload>(&message.payload)) {
                _handle_archive_loaded(*payload);
            }
        } else if (kind == QLatin1String("archive_rows_ready")) {
            if (const auto* payload = std::any_cast<ArchiveRowsPayload>(&message.payload)) {
                _handle_archive_rows_ready(*payload);
            }
        } else if (kind == QLatin1String("archive_rebuilt")) {
            if (const auto* payload = std::any_cast<ArchiveRebuiltPayload>(&message.payload)) {
                _handle_archive_rebuilt(*payload);
            }
        } else if (kind == QLatin1String("update_finished")) {
            if (const auto* payload = std::any_cast<std::optional<UpdateInfo>>(&message.payload)) {
                _handle_update_finished(*payload);
            }
        } else if (kind == QLatin1String("update_failed")) {
            if (const auto* payload = std::any_cast<QString>(&message.payload)) {
                _handle_update_failed(*payload);
            }
        } else if (kind == QLatin1String("suggestion_catalog_refreshed")) {
            if (const auto* payload = std::any_cast<SuggestionCatalogPayload>(&message.payload)) {
                _handle_suggestion_catalog_refreshed(*payload);
            }
        } else if (kind == QLatin1String("suggestion_catalog_failed")) {
            if (const auto* failure = std::any_cast<SuggestionCatalogFailure>(&message.payload)) {
                _handle_suggestion_catalog_failed(failure->error, failure->unreachable);
            } else if (const auto* payload = std::any_cast<QString>(&message.payload)) {
                _handle_suggestion_catalog_failed(*payload);
            }
        } else if (kind == QLatin1String("error_report_finished")) {
            if (const auto* payload = std::any_cast<ErrorReportResult>(&message.payload)) {
                _handle_error_report_built(*payload);
            }
        } else if (_dispatch_voice_message(message)) {
            // The voice lists of the voice selector and the speech diagnostics.
        }
        // Kinds of windows and services that are not part of this build are taken and ignored.
    } catch (...) {
        get_logger().exception(
            QStringLiteral("UI-Nachricht konnte nicht verarbeitet werden | art=%1").arg(kind));
    }
}

void MerevaneTrayApp::_open_modal_dialog(const std::function<void()>& dialog) {
    if (modal_dialog_busy_) {
        return;
    }
    modal_dialog_busy_ = true;
    if (!draining_) {
        _run_modal_dialog(dialog);
        return;
    }
    // The user's think time is no stall of the UI thread, and the queue goes on being drained while the
    // dialog waits: open it once this drain is over.
    QTimer::singleShot(0, this, [this, dialog] {
        if (quitting_) {
            modal_dialog_busy_ = false;
            return;
        }
        _run_modal_dialog(dialog);
    });
}

void MerevaneTrayApp::_run_modal_dialog(const std::function<void()>& dialog) {
    const auto reset = qScopeGuard([this] { modal_dialog_busy_ = false; });
    _guarded("dialog", dialog);
}

void MerevaneTrayApp::_guarded(const char* step, const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        get_logger().exception(
            QStringLiteral("Schritt fehlgeschlagen | schritt=%1").arg(QLatin1String(step)));
    }
}

void MerevaneTrayApp::_check_gui_latency() {
    _guarded("heartbeat", [this] { latency_->_check_gui_latency(); });
    if (!quitting_) {
        heartbeat_timer_.start(GUI_LATENCY_INTERVAL_MS);
    }
}

void MerevaneTrayApp::quit_app() {
    if (quitting_) {
        return;
    }
    quitting_ = true;
    _cancel_running_check(QStringLiteral("beenden"));
    _cancel_opml_import_checks();
    single_check_cancel_->store(true);
    drain_timer_.stop();
    startup_update_timer_.stop();
    if (update_cancel_) {
        update_cancel_->store(true);
    }
    heartbeat_timer_.stop();
    latency_->stop_watchdog();
    _hide_popup();
    _cancel_newsticker_timer();
    _cancel_newsticker_pass();
    _hide_newsticker_window();
    warning_clear_timer_.stop();
    next_check_timer_.stop();
    // The archive tab's loads and row computations are given up; a write in progress is finished so the
    // archive is not lost.
    archive_current_load_->store(-1);
    archive_current_rows_->store(-1);
    _archive_pending_for_quit();
    if (!workers_.wait_for(QStringLiteral("MerevaneArchive"),
                           std::chrono::milliseconds(QUIT_ARCHIVE_WAIT_MS))) {
        get_logger().warning(QStringLiteral("Archivschreiben beim Beenden nicht abgeschlossen"));
    }
    _cancel_suggestion_catalog_refresh();
    deferred_speech_start_timer_.stop();
    _stop_speech_for_quit();
    window_state_save_timer_.stop();
    _remember_window_settings();
    // The checks were cancelled: no status may go on saying it is being checked.
    _clear_stale_single_check_markers();
    save_settings();
    if (icon_ != nullptr) {
        icon_->hide();
    }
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
    if (text_windows_) {
        text_windows_->hide_all();
    }
    if (log_window_) {
        log_window_->hide();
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
