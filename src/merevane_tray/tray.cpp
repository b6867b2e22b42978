#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "feed_health/feed_health.h"
#include "icon_art/icon_art.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/tray_texts.h"
#include "rss_service/dates.h"
#include "settings_store/seen_bookkeeping.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTextDocument>

namespace merevane {

namespace {

// Tooltips may render rich text; the hover text carries feed-derived error texts and is shown as written.
QString plain_tooltip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style='white-space:pre'>") +
           text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) + QStringLiteral("</p>");
}

QIcon icon_for_state(const QString& state) {
    return QIcon(QPixmap::fromImage(create_tray_icon(tray_state_color(state), 64)));
}

} // namespace

void MerevaneTrayApp::_start_tray_icon() {
    icon_ = new QSystemTrayIcon();
    icon_->setObjectName(QStringLiteral("merevane-tray"));
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            _call_ui([this] { show_main_window(); });
        }
        // Qt opens the context menu itself.
    });
    _refresh_tray();
    icon_->show();
    if (!_tray_available()) {
        get_logger().warning(QStringLiteral("Kein System-Tray verfügbar; neuer Versuch bis zu %1 Sekunden")
                                 .arg(tray_waiting_.wait_ms / 1000));
        tray_wait_clock_.start();
        tray_retry_timer_.setSingleShot(true);
        connect(&tray_retry_timer_, &QTimer::timeout, this, &MerevaneTrayApp::_retry_tray_icon,
                Qt::UniqueConnection);
        tray_retry_timer_.start(tray_waiting_.retry_ms);
    }
}

bool MerevaneTrayApp::_tray_available() const {
    return tray_waiting_.available ? tray_waiting_.available() : QSystemTrayIcon::isSystemTrayAvailable();
}

void MerevaneTrayApp::_retry_tray_icon() {
    if (quitting_ || icon_ == nullptr) {
        return;
    }
    if (_tray_available()) {
        // The icon docks when it is shown while a tray is there.
        icon_->hide();
        icon_->show();
        get_logger().info(QStringLiteral("System-Tray verfügbar; Symbol angezeigt | wartezeit=%1")
                              .arg(tray_wait_clock_.elapsed() / 1000));
        return;
    }
    if (tray_wait_clock_.elapsed() >= tray_waiting_.wait_ms) {
        _report_missing_tray();
        return;
    }
    tray_retry_timer_.start(tray_waiting_.retry_ms);
}

QString MerevaneTrayApp::_missing_tray_text() const {
    const QString log = get_logger().file_path();
#ifdef Q_OS_WIN
    const QString quit = QStringLiteral("Beenden lässt es sich im Task-Manager (Prozess merevane-tray.exe).");
#else
    const QString quit = QStringLiteral("Beenden lässt es sich im Terminal mit „kill %1“ "
                                        "oder „pkill -x merevane-tray“.")
                             .arg(QCoreApplication::applicationPid());
#endif
    return QStringLiteral("Merevane Tray läuft, kann aber kein Symbol anzeigen: Die Arbeitsumgebung bietet "
                          "keinen System-Tray (Infobereich) an.\n\n"
                          "Die Feeds werden weiter geprüft, neue Schlagzeilen erscheinen im kleinen Fenster "
                          "oben rechts. ") +
           quit + QStringLiteral("\n\nProtokoll: ") +
           (log.isEmpty() ? QStringLiteral("keine Protokolldatei") : QDir::toNativeSeparators(log));
}

void MerevaneTrayApp::_report_missing_tray() {
    if (tray_notice_given_) {
        return;
    }
    tray_notice_given_ = true;
    get_logger().warning(QStringLiteral("Kein System-Tray erschienen; das Programm läuft ohne Symbol | "
                                        "wartezeit=%1 | protokoll=%2")
                             .arg(QString::number(tray_wait_clock_.elapsed() / 1000), get_logger().file_path()));
    const QString text = _missing_tray_text();
    if (tray_waiting_.notice) {
        tray_waiting_.notice(text);
        return;
    }
    if (!qEnvironmentVariableIsEmpty("MEREVANE_NO_DIALOGS")) {
        return;
    }
    // Not modal: the checks, the popup and the speech go on while the box is open.
    auto* box = new QMessageBox(QMessageBox::Information, QLatin1String(APP_NAME), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tray_notice_box_.object = box;
    box->show();
}

void MerevaneTrayApp::_refresh_tray() {
    _sync_main_window();
    if (icon_ == nullptr) {
        return;
    }
    try {
        icon_->setIcon(icon_for_state(state_));
        icon_->setToolTip(plain_tooltip(_hover_text()));
        _build_menu();
        icon_->setContextMenu(menu_.get());
    } catch (...) {
        get_logger().exception(QStringLiteral("Tray-Anzeige konnte nicht aktualisiert werden"));
    }
}

void MerevaneTrayApp::_build_menu() {
    auto menu = std::make_unique<QMenu>();
    auto add = [&](const QString& text, std::function<void()> operation, bool checkable = false,
                   bool checked = false) {
        QAction* action = menu->addAction(text);
        if (checkable) {
            action->setCheckable(true);
            action->setChecked(checked);
        }
        connect(action, &QAction::triggered, this, [this, operation] { _call_ui(operation); });
        return action;
    };
    QAction* show_window = add(QStringLiteral("Schlagzeilen anzeigen"), [this] { show_main_window(); });
    QFont bold = show_window->font();
    bold.setBold(true);
    show_window->setFont(bold);
    menu->setDefaultAction(show_window);
    add(QStringLiteral("Alles gelesen"), [this] { mark_all_read(); });
    add(
        QStringLiteral("Newsticker"), [this] { toggle_newsticker(); }, true, settings_.newsticker_enabled);
    add(_newsticker_limit_menu_text(), [this] { configure_newsticker_source_limit(); });
    add(QStringLiteral("Jetzt prüfen"), [this] { trigger_check(); });
    add(
        QStringLiteral("Aktiv"), [this] { toggle_active(); }, true, settings_.active);
    add(
        QStringLiteral("Vorlesen"), [this] { toggle_sound(); }, true, settings_.sound_enabled);
    add(
        QStringLiteral("Vorlesen verschieben"), [this] { toggle_deferred_speech(); }, true,
        settings_.speech_deferred);
    add(QStringLiteral("Vorlesen abbrechen"), [this] { abort_speech_now(); });
    add(QStringLiteral("Vorlese-Zeitlimit: %1 s")
            .arg(sanitize_speech_batch_seconds(static_cast<double>(settings_.speech_batch_seconds))),
        [this] { configure_speech_time_limit(); });
    add(
        QStringLiteral("Autostart"), [this] { toggle_autostart(); }, true, settings_.autostart_enabled);
    // Without an update address there is nothing to check.
    if (!update_base_url_.isEmpty()) {
        add(QStringLiteral("Update prüfen"), [this] { queue_update_check(true); });
    }
    // Like every link: on a worker, and a browser that cannot be started is logged.
    add(QStringLiteral("Webseite öffnen"), [this] {
        if (update_base_url_.isEmpty()) {
            get_logger().info(QStringLiteral("Webseite nicht geöffnet: keine Produktadresse eingerichtet"));
            return;
        }
        _open_url_async(update_base_url_);
    });
    add(QStringLiteral("Protokoll anzeigen"), [this] { show_log_window(); });
    add(QStringLiteral("Fehler melden"), [this] { report_issue(); });
    add(QStringLiteral("Vorlese-Warteschlange"), [this] { show_speech_queue(); });
    add(QStringLiteral("Vorlese-Diagnose"), [this] { show_speech_diagnostics(); });
    add(QStringLiteral("Feed-Gesundheit"), [this] { show_feed_health(); });
    menu->addSeparator();
    add(QStringLiteral("Hilfe zur Bedienung"), [this] { show_help_dialog(); });
    add(QStringLiteral("Release-Hinweise"), [this] { show_release_notes_dialog(); });
    add(QStringLiteral("Info"), [this] { show_info_dialog(); });
    menu->addSeparator();
    add(QStringLiteral("Beenden"), [this] { quit_app(); });
    // The old menu may be open right now; it goes once control returns to the event loop.
    if (menu_) {
        menu_.release()->deleteLater();
    }
    menu_ = std::move(menu);
}

void MerevaneTrayApp::_set_state(const QString& state, const QString& error) {
    // Switched off, the icon says so whatever happens meanwhile (a warning clearing itself, the popup
    // closed with clear-new): nothing is fetched, so no other state would be true.
    const bool inactive = !settings_.active;
    state_ = inactive ? QStringLiteral("inactive") : state;
    last_error_ = inactive ? QString() : error;
    _update_status_line();
    last_check_var_ = _last_check_text(settings_.last_check_iso);
    if (state_ == QLatin1String("warning")) {
        warning_clear_timer_.stop();
        warning_clear_timer_.start(WARNING_AUTO_CLEAR_SECONDS * 1000);
    } else {
        warning_clear_timer_.stop();
    }
    _refresh_tray();
}

void MerevaneTrayApp::_update_status_line() {
    const QString text = _status_text(state_);
    status_var_ = last_error_.isEmpty() ? text : QStringLiteral("%1 - %2").arg(text, last_error_);
}

void MerevaneTrayApp::_handle_warning_auto_clear() {
    if (state_ != QLatin1String("warning")) {
        return;
    }
    // With every active feed still in quarantine, blue would claim checks that fetch nothing.
    const std::optional<QDateTime> quarantined =
        _all_active_feeds_quarantined_until(settings_.feeds, settings_.feed_statuses);
    if (quarantined && settings_.active) {
        _set_state(QStringLiteral("warning"), _all_feeds_quarantined_text(*quarantined));
        return;
    }
    get_logger().info(QStringLiteral("Warnzustand nach %1 Sekunden automatisch zurückgesetzt")
                          .arg(WARNING_AUTO_CLEAR_SECONDS));
    _set_state(QStringLiteral("active"));
}

QString MerevaneTrayApp::_hover_text() const {
    return merevane::_hover_text(state_, last_error_, settings_.last_check_iso);
}

void MerevaneTrayApp::_clear_new_state() {
    if (state_ == QLatin1String("new")) {
        _set_state(QStringLiteral("active"));
    }
}

void MerevaneTrayApp::mark_all_read() {
    const QList<Headline> known = settings_.recent_headlines + newsticker_cache_.headlines +
                                  _pending_speech_headlines() + settings_.deferred_speech_headlines;
    if (!known.isEmpty()) {
        mark_seen(settings_, known);
    }
    settings_.deferred_speech_headlines.clear();
    _drop_pending_speech();
    _hide_popup(true);
    _refresh_speech_queue_window();
    _refresh_speech_diagnostics_window();
    _refresh_main_window_content_after_check();
    save_settings();
    status_var_ = QStringLiteral("Alles gelesen; Vorlesen gestoppt.");
    _sync_main_window();
    get_logger().info(QStringLiteral("Alles gelesen markiert | bekannte_meldungen=%1").arg(known.size()));
}

void MerevaneTrayApp::toggle_active() {
    settings_.active = !settings_.active;
    if (!settings_.active) {
        _cancel_running_check(QStringLiteral("inaktiv"));
    }
    save_settings();
    _set_state(settings_.active ? QStringLiteral("active") : QStringLiteral("inactive"));
    _schedule_next_check(settings_.active);
    get_logger().info(QStringLiteral("Aktivstatus geändert | aktiv=%1")
                          .arg(settings_.active ? QStringLiteral("True") : QStringLiteral("False")));
}

} // namespace merevane
