// Autostart at login and the update check of the application object.

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/merevane_tray_app.h"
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

QString true_false(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString now_iso() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral("+00:00");
}

} // namespace

MerevaneTrayApp::SystemDialogs MerevaneTrayApp::_dialogs() const {
    SystemDialogs dialogs = system_dialogs_;
    const QString title = QLatin1String(APP_NAME);
    if (!dialogs.information) {
        dialogs.information = [title](const QString& text) {
            ui::plain_message_box(QMessageBox::Information, title, text);
        };
    }
    if (!dialogs.question) {
        dialogs.question = [title](const QString& text) {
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
            if (QGuiApplication::clipboard() != nullptr) {
                QGuiApplication::clipboard()->setText(text);
            }
        };
    }
    return dialogs;
}

void MerevaneTrayApp::_open_modal_dialog_when_free(const std::function<void()>& dialog) {
    if (quitting_) {
        return;
    }
    if (modal_dialog_busy_) {
        // Another box of the tray is open; this one follows when it is closed.
        QTimer::singleShot(300, this, [this, dialog] { _open_modal_dialog_when_free(dialog); });
        return;
    }
    _open_modal_dialog(dialog);
}

// Autostart.

AutostartStatus MerevaneTrayApp::_sync_autostart_if_needed() {
    const bool development_run = timings_.development_run.value_or(is_development_run());
    const bool smoke = qEnvironmentVariable("MEREVANE_RELEASE_SMOKE") == QLatin1String("1");
    AutostartSyncResult result = sync_autostart_at_start(settings_.autostart_enabled, development_run, smoke);
    if (!result.log_line.isEmpty()) {
        if (result.warning) {
            get_logger().warning(result.log_line);
        } else {
            get_logger().info(result.log_line);
        }
    }
    autostart_startup_status_ = result.status;
    return result.status;
}

void MerevaneTrayApp::toggle_autostart(std::optional<bool> wanted) {
    const bool previous = settings_.autostart_enabled;
    const bool enabled = wanted.value_or(!previous);
    settings_.autostart_enabled = enabled;
    try {
        apply_autostart(enabled);
    } catch (const AutostartError& error) {
        settings_.autostart_enabled = previous;
        get_logger().warning(
            QStringLiteral("Autostart konnte nicht geändert werden | fehler=%1").arg(error.message()));
        const QString text = QStringLiteral("Autostart konnte nicht geändert werden:\n") + error.message();
        _open_modal_dialog_when_free([this, text] { _dialogs().error(text); });
    }
    autostart_startup_status_ = autostart_status(settings_.autostart_enabled);
    save_settings();
    _refresh_tray();
    get_logger().info(
        QStringLiteral("Autostart geändert | aktiv=%1").arg(true_false(settings_.autostart_enabled)));
    emit autostart_setting_changed(settings_.autostart_enabled);
}

QString MerevaneTrayApp::_autostart_diagnostics_text() const {
    QString text = autostart_status_text(autostart_status(settings_.autostart_enabled));
    if (autostart_startup_status_ && autostart_startup_status_->repaired) {
        text += QStringLiteral("\n\nStatus direkt nach App-Start:\n") +
                autostart_status_text(*autostart_startup_status_);
    }
    return text + u'\n';
}

// Update check.

void MerevaneTrayApp::_queue_startup_update_check() {
    if (update_base_url_.isEmpty()) {
        // Without an update address no check can ever meet a duty, so there is none: a record from a
        // build that had one, or from a loaded backup, would otherwise end the program at every start.
        const QString version = settings_.update_deadline_version;
        if (clear_update_record(settings_)) {
            save_settings();
            get_logger().warning(
                QStringLiteral("Update-Frist ohne Update-Adresse verworfen | version=%1").arg(version));
        }
        return;
    }
    bool changed = false;
    const std::optional<QString> expired =
        startup_update_expired(settings_, QDateTime::currentDateTimeUtc(), &changed);
    if (changed) {
        save_settings();
    }
    if (expired) {
        _show_mandatory_update_exit(*expired, std::nullopt);
        return;
    }
    queue_update_check(false);
}

void MerevaneTrayApp::queue_update_check(bool force) {
    if (update_base_url_.isEmpty()) {
        if (force) {
            get_logger().info(QStringLiteral("Update-Prüfung nicht möglich: keine Update-Adresse eingerichtet"));
        }
        return;
    }
    if (update_running_ || quitting_) {
        return;
    }
    if (!force && !update_check_due(settings_.last_update_check_iso, QDateTime::currentDateTimeUtc())) {
        return;
    }
    update_running_ = true;
    update_cancel_ = std::make_shared<std::atomic<bool>>(false);
    workers_.start(QStringLiteral("MerevaneUpdateCheck"),
                   [queue = ui_queue_, base = update_base_url_, cancel = update_cancel_] {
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

void MerevaneTrayApp::_handle_update_finished(const std::optional<UpdateInfo>& info) {
    update_running_ = false;
    settings_.last_update_check_iso = now_iso();
    const UpdateDecision decision = evaluate_update(settings_, info, QDateTime::currentDateTimeUtc());
    save_settings();
    const auto done = qScopeGuard([this] { emit update_check_done(); });
    if (!decision.update_available || !decision.info) {
        return;
    }
    const QString version = decision.info->latest_version;
    if (decision.expired) {
        _show_mandatory_update_exit(version, decision);
        return;
    }
    if (settings_.last_update_notice_version != version) {
        settings_.last_update_notice_version = version;
        save_settings();
        get_logger().info(QStringLiteral("Neue Version angekündigt | version=%1 | frist=%2")
                              .arg(version, decision.deadline_iso));
        const QString text = update_notice_text(decision);
        _open_modal_dialog_when_free([this, text] { _dialogs().information(text); });
    }
}

void MerevaneTrayApp::_handle_update_failed(const QString& error) {
    update_running_ = false;
    settings_.last_update_check_iso = now_iso();
    save_settings();
    get_logger().warning(QStringLiteral("Update-Prüfung fehlgeschlagen | fehler=%1").arg(error));
    emit update_check_done();
}

void MerevaneTrayApp::_show_mandatory_update_exit(const QString& version,
                                                  const std::optional<UpdateDecision>& decision) {
    if (mandatory_exit_shown_ || quitting_) {
        return;
    }
    mandatory_exit_shown_ = true;
    QString text;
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
        if (quitting_) {
            return;
        }
        const SystemDialogs dialogs = _dialogs();
        if (dialogs.question(text) && !update_base_url_.isEmpty()) {
            dialogs.open_url(QUrl(update_base_url_));
        }
        quit_app();
    };
    // Not dropped while another box is open: it follows that one, and the program ends in any case.
    _open_modal_dialog_when_free(ask_and_quit);
}

} // namespace merevane
