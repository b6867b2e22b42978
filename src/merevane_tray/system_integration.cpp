// Autostart at login and the update check of the application object.

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/system_area.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/dates.h"
#include "ui/system/plain_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>

namespace merevane {

namespace {

// Log lines spell flags as True/False; the aktiv= field of the autostart log uses this helper.
QString true_false(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// The pattern prints no zone, so the literal +00:00 is appended to the UTC time, which has no
// milliseconds; handlers store the result as last_update_check_iso.
QString now_iso() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral("+00:00");
}

} // namespace

// Returns a copy of system_dialogs_ in which every empty callback gets a default, and callbacks
// already set are kept; the defaults are rebuilt on each call, so callers take the copy and use it
// at once.
SystemArea::SystemDialogs SystemArea::_dialogs() const {
    SystemDialogs dialogs = system_dialogs_;
    const QString title = QLatin1String(APP_NAME);
    if (!dialogs.information) {
        dialogs.information = [title](const QString& text) {
            ui::plain_message_box(QMessageBox::Information, title, text);
        };
    }
    if (!dialogs.question) {
        dialogs.question = [title](const QString& text) {
            // Only a click on Yes counts as yes; any other answer, including closing the box,
            // gives false.
            return ui::plain_message_box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) ==
                   QMessageBox::Yes;
        };
    }
    if (!dialogs.error) {
        dialogs.error = [title](const QString& text) { ui::plain_message_box(QMessageBox::Critical, title, text); };
    }
    if (!dialogs.open_url) {
        dialogs.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    if (!dialogs.start_program) {
        dialogs.start_program = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
    if (!dialogs.set_clipboard) {
        dialogs.set_clipboard = [](const QString& text) {
            // When no clipboard object is returned, the text is dropped without a message.
            if (QGuiApplication::clipboard() != nullptr) {
                QGuiApplication::clipboard()->setText(text);
            }
        };
    }
    return dialogs;
}

// Polls every 300 ms until no other modal box is busy; the lambda holds its own copy of `dialog`,
// so the caller's function may go away meanwhile.
void SystemArea::_open_modal_dialog_when_free(const std::function<void()>& dialog) {
    // The check runs again on every retry, so a box still waiting when quitting begins is never
    // shown.
    if (ctx_.quitting) {
        return;
    }
    if (ctx_.modal_dialog_busy()) {
        // Another box of the tray is open; this one follows when it is closed.
        QTimer::singleShot(300, this, [this, dialog] { _open_modal_dialog_when_free(dialog); });
        return;
    }
    ctx_.open_modal_dialog(dialog);
}

// Autostart.

AutostartStatus SystemArea::_sync_autostart_if_needed() {
    // A development-run value in the timings wins; is_development_run() is the fallback.
    const bool development_run = ctx_.timings.development_run.value_or(is_development_run());
    // Smoke mode is on only when the variable is exactly "1".
    const bool smoke = qEnvironmentVariable("MEREVANE_RELEASE_SMOKE") == QLatin1String("1");
    AutostartSyncResult result =
        sync_autostart_at_start(ctx_.settings.autostart_enabled, development_run, smoke);
    // An empty log line means the sync has nothing to report.
    if (!result.log_line.isEmpty()) {
        if (result.warning) {
            get_logger().warning(result.log_line);
        } else {
            get_logger().info(result.log_line);
        }
    }
    // The status right after start is kept so the diagnostics can show it next to the current one.
    autostart_startup_status_ = result.status;
    return result.status;
}

void SystemArea::toggle_autostart(std::optional<bool> wanted) {
    const bool previous = ctx_.settings.autostart_enabled;
    // With no argument the setting flips; for example, previous true gives false.
    const bool enabled = wanted.value_or(!previous);
    // The setting is written before apply_autostart, so a throw leaves it changed until the catch
    // restores `previous`.
    ctx_.settings.autostart_enabled = enabled;
    try {
        apply_autostart(enabled);
    } catch (const AutostartError& error) {
        ctx_.settings.autostart_enabled = previous;
        get_logger().warning(
            QStringLiteral("Autostart konnte nicht geändert werden | fehler=%1").arg(error.message()));
        const QString text = QStringLiteral("Autostart konnte nicht geändert werden:\n") + error.message();
        // The error box waits for any other open box and is not shown at once.
        _open_modal_dialog_when_free([this, text] { _dialogs().error(text); });
    }
    // Recomputed after both success and failure; saving, the tray refresh and the signal below
    // also run in both cases.
    autostart_startup_status_ = autostart_status(ctx_.settings.autostart_enabled);
    ctx_.save_settings();
    // The menu is rebuilt, so the Autostart check mark shows the value that actually holds.
    areas_.tray->_refresh_tray();
    get_logger().info(
        QStringLiteral("Autostart geändert | aktiv=%1").arg(true_false(ctx_.settings.autostart_enabled)));
    // After a failure this carries the restored previous value, not the wanted one.
    emit autostart_setting_changed(ctx_.settings.autostart_enabled);
}

QString SystemArea::_autostart_diagnostics_text() const {
    // The current status comes first; the startup status is added only when that start repaired
    // something.
    QString text = autostart_status_text(autostart_status(ctx_.settings.autostart_enabled));
    if (autostart_startup_status_ && autostart_startup_status_->repaired) {
        text += QStringLiteral("\n\nStatus direkt nach App-Start:\n") +
                autostart_status_text(*autostart_startup_status_);
    }
    return text + u'\n';
}

// Update check.

void SystemArea::_queue_startup_update_check() {
    if (update_base_url_.isEmpty()) {
        // Without an update address no check can ever meet a duty, so there is none: a record from a
        // build that had one, or from a loaded backup, would otherwise end the program at every start.
        const QString version = ctx_.settings.update_deadline_version;
        // The version is read before clearing so the log can name it; saving and logging happen
        // only when clear_update_record reports that it removed something.
        if (clear_update_record(ctx_.settings)) {
            ctx_.save_settings();
            get_logger().warning(
                QStringLiteral("Update-Frist ohne Update-Adresse verworfen | version=%1").arg(version));
        }
        return;
    }
    bool changed = false;
    const std::optional<QString> expired =
        startup_update_expired(ctx_.settings, QDateTime::currentDateTimeUtc(), &changed);
    if (changed) {
        ctx_.save_settings();
    }
    if (expired) {
        // An overdue update ends the program from here, and no network check is queued.
        _show_mandatory_update_exit(*expired, std::nullopt);
        return;
    }
    // Not forced, so update_check_due decides whether enough time has passed.
    queue_update_check(false);
}

void SystemArea::queue_update_check(bool force) {
    if (update_base_url_.isEmpty()) {
        if (force) {
            get_logger().info(QStringLiteral("Update-Prüfung nicht möglich: keine Update-Adresse eingerichtet"));
        }
        return;
    }
    // One check at a time: update_running_ is cleared only by the finished and failed handlers.
    if (update_running_ || ctx_.quitting) {
        return;
    }
    // A forced check from the menu skips the interval test.
    if (!force && !update_check_due(ctx_.settings.last_update_check_iso, QDateTime::currentDateTimeUtc())) {
        return;
    }
    update_running_ = true;
    // Each check gets its own flag; the worker keeps a shared pointer to it, so
    // cancel_background_work can reach a running check.
    update_cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The worker gets copies of the queue, address and flag; every path posts exactly one of the
    // two messages the constructor registered, so update_running_ is always cleared again.
    ctx_.workers.start(QStringLiteral("MerevaneUpdateCheck"), [queue = ctx_.ui_queue, base = update_base_url_,
                                                               cancel = update_cancel_] {
        try {
            queue->post(QStringLiteral("update_finished"),
                        fetch_update_info(base, UPDATE_CHECK_TIMEOUT_SECONDS, cancel.get()));
        } catch (const std::exception& error) {
            queue->post(QStringLiteral("update_failed"), QString::fromUtf8(error.what()));
        } catch (...) {
            queue->post(QStringLiteral("update_failed"), QStringLiteral("Unbekannter Fehler"));
        }
    });
}

void SystemArea::_handle_update_finished(const std::optional<UpdateInfo>& info) {
    // Both handlers stamp the check time, so a failing server is only retried when
    // update_check_due allows it again.
    update_running_ = false;
    ctx_.settings.last_update_check_iso = now_iso();
    const UpdateDecision decision = evaluate_update(ctx_.settings, info, QDateTime::currentDateTimeUtc());
    // Saving before any early return writes the new check time even when there is no update.
    ctx_.save_settings();
    // The guard emits update_check_done on every path out of this method, including the early
    // returns.
    const auto done = qScopeGuard([this] { emit update_check_done(); });
    if (!decision.update_available || !decision.info) {
        return;
    }
    const QString version = decision.info->latest_version;
    // Past the deadline the exit flow takes over and the ordinary notice is skipped.
    if (decision.expired) {
        _show_mandatory_update_exit(version, decision);
        return;
    }
    // Each version is announced only once; later checks that find the same version stay silent.
    if (ctx_.settings.last_update_notice_version != version) {
        ctx_.settings.last_update_notice_version = version;
        ctx_.save_settings();
        get_logger().info(QStringLiteral("Neue Version angekündigt | version=%1 | frist=%2")
                              .arg(version, decision.deadline_iso));
        const QString text = update_notice_text(decision);
        _open_modal_dialog_when_free([this, text] { _dialogs().information(text); });
    }
}

void SystemArea::_handle_update_failed(const QString& error) {
    update_running_ = false;
    ctx_.settings.last_update_check_iso = now_iso();
    ctx_.save_settings();
    get_logger().warning(QStringLiteral("Update-Prüfung fehlgeschlagen | fehler=%1").arg(error));
    emit update_check_done();
}

void SystemArea::_show_mandatory_update_exit(const QString& version,
                                             const std::optional<UpdateDecision>& decision) {
    // mandatory_exit_shown_ lets only one exit box appear, even when both the startup path and a
    // check find the deadline passed.
    if (mandatory_exit_shown_ || ctx_.quitting) {
        return;
    }
    mandatory_exit_shown_ = true;
    QString text;
    // After a check the full notice text is used; on the startup path there is no decision, so a
    // fixed text names the version.
    if (decision) {
        text = update_notice_text(*decision) + QStringLiteral("\n\nBitte installieren Sie die neue Version.");
    } else {
        text = QStringLiteral(
                   "Für Merevane Tray ist die Version %1 verfügbar.\n\n"
                   "Die 30-Tage-Frist für verpflichtende Updates ist abgelaufen. Die App beendet sich "
                   "jetzt, damit die neue Version installiert werden kann.")
                   .arg(version);
    }
    get_logger().warning(
        QStringLiteral("Verpflichtendes Update überfällig; App wird beendet | version=%1").arg(version));
    text += QStringLiteral("\n\nUpdate-Seite öffnen?");
    const auto ask_and_quit = [this, text] {
        // The box may open much later, so quitting is checked again here.
        if (ctx_.quitting) {
            return;
        }
        const SystemDialogs dialogs = _dialogs();
        // The page opens only on Yes and with an address; the program quits whatever the answer.
        if (dialogs.question(text) && !update_base_url_.isEmpty()) {
            dialogs.open_url(QUrl(update_base_url_));
        }
        ctx_.quit_app();
    };
    // Not dropped while another box is open: it follows that one, and the program ends in any case.
    _open_modal_dialog_when_free(ask_and_quit);
}

SystemArea::SystemArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {
    // The single-shot timer is started by arm_startup_update_check, and its timeout runs the
    // startup check inside ctx_.guarded.
    startup_update_timer_.setSingleShot(true);
    connect(&startup_update_timer_, &QTimer::timeout, this,
            [this] { ctx_.guarded("update_check", [this] { _queue_startup_update_check(); }); });
    // These names match the ones the worker posts; they are registered here, before any check can
    // start.
    ctx_.on_ui_message<std::optional<UpdateInfo>>(
        QStringLiteral("update_finished"),
        [this](const std::optional<UpdateInfo>& payload) { _handle_update_finished(payload); });
    ctx_.on_ui_message<QString>(QStringLiteral("update_failed"),
                                [this](const QString& payload) { _handle_update_failed(payload); });
    ctx_.on_ui_message<ErrorReportResult>(
        QStringLiteral("error_report_finished"),
        [this](const ErrorReportResult& payload) { _handle_error_report_built(payload); });
}

SystemArea::~SystemArea() = default;

void SystemArea::arm_startup_update_check() {
    // Starting the timer again restarts the delay.
    startup_update_timer_.start(STARTUP_UPDATE_CHECK_DELAY_MS);
}

void SystemArea::cancel_background_work() {
    // Before the first check there is no flag, so nothing is set.
    if (update_cancel_) {
        update_cancel_->store(true);
    }
}

void SystemArea::stop_for_quit() {
    // The timer is stopped first, so no new check can start after the running one is cancelled.
    startup_update_timer_.stop();
    cancel_background_work();
}

} // namespace merevane
