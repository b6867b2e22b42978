/*
 * Keeps the tray icon in line with one state string, such as active, inactive, warning or new.
 * _set_state stores the state and error, then calls _refresh_tray, which redraws the icon colour,
 * the tooltip and a freshly built menu. When no tray host exists at start, a single-shot timer
 * retries the icon until wait_ms has passed, and then a notice is given once. Menu actions run
 * through ctx_.call_ui, and the warning state resets itself through a timer.
 */
#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "feed_health/feed_health.h"
#include "icon_art/icon_art.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/newsticker_area.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/system_area.h"
#include "merevane_tray/tray_area.h"
#include "merevane_tray/tray_texts.h"
#include "merevane_tray/voice_area.h"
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
    // Plain text passes unchanged; otherwise it is escaped, and line breaks become <br> inside a
    // pre-whitespace paragraph, so "a<b>\nc" shows literally on two lines.
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style='white-space:pre'>") +
           text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) + QStringLiteral("</p>");
}

QIcon icon_for_state(const QString& state) {
    // The state picks the colour of a 64-pixel generated icon.
    return QIcon(QPixmap::fromImage(create_tray_icon(tray_state_color(state), 64)));
}

} // namespace

void TrayArea::_start_tray_icon() {
    // Created without a parent; the destructor deletes it.
    icon_ = new QSystemTrayIcon();
    icon_->setObjectName(QStringLiteral("merevane-tray"));
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A single or double click opens the main window; other reasons are ignored here.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            ctx_.call_ui([this] { areas_.window->show_main_window(); });
        }
        // Qt opens the context menu itself.
    });
    // Refreshing before show means the icon appears with its image, tooltip and menu already set.
    _refresh_tray();
    icon_->show();
    // Without a tray the clock starts and a single-shot retry is armed; UniqueConnection keeps a
    // second start from connecting the retry twice.
    if (!_tray_available()) {
        get_logger().warning(QStringLiteral("Kein System-Tray verfügbar; neuer Versuch bis zu %1 Sekunden")
                                 .arg(tray_waiting_.wait_ms / 1000));
        tray_wait_clock_.start();
        tray_retry_timer_.setSingleShot(true);
        connect(&tray_retry_timer_, &QTimer::timeout, this, &TrayArea::_retry_tray_icon,
                Qt::UniqueConnection);
        tray_retry_timer_.start(tray_waiting_.retry_ms);
    }
}

bool TrayArea::_tray_available() const {
    // An injected probe takes the place of Qt's answer.
    return tray_waiting_.available ? tray_waiting_.available() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayArea::_retry_tray_icon() {
    // icon_ is null until _start_tray_icon has run.
    if (ctx_.quitting || icon_ == nullptr) {
        return;
    }
    if (_tray_available()) {
        // The icon docks when it is shown while a tray is there.
        icon_->hide();
        icon_->show();
        get_logger().info(QStringLiteral("System-Tray verfügbar; Symbol angezeigt | wartezeit=%1")
                              .arg(tray_wait_clock_.elapsed() / 1000));
        // Returning without restarting the timer ends the retries.
        return;
    }
    // The time is measured from the first failure; for example, with wait_ms 10000 and retry_ms
    // 2000 about five retries happen before the notice.
    if (tray_wait_clock_.elapsed() >= tray_waiting_.wait_ms) {
        _report_missing_tray();
        return;
    }
    tray_retry_timer_.start(tray_waiting_.retry_ms);
}

QString TrayArea::_missing_tray_text() const {
    // An empty log path is reported as "keine Protokolldatei" in the text below.
    const QString log = get_logger().file_path();
#ifdef Q_OS_WIN
    const QString quit = QStringLiteral("Beenden lässt es sich im Task-Manager (Prozess merevane-tray.exe).");
#else
    // The text names the current process id, so the kill command can be copied as it stands.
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

void TrayArea::_report_missing_tray() {
    // The notice is given at most once per run.
    if (tray_notice_given_) {
        return;
    }
    tray_notice_given_ = true;
    get_logger().warning(QStringLiteral("Kein System-Tray erschienen; das Programm läuft ohne Symbol | "
                                        "wartezeit=%1 | protokoll=%2")
                             .arg(QString::number(tray_wait_clock_.elapsed() / 1000), get_logger().file_path()));
    const QString text = _missing_tray_text();
    // An injected notice always takes the place of the box, and MEREVANE_NO_DIALOGS only
    // suppresses the default box.
    if (tray_waiting_.notice) {
        tray_waiting_.notice(text);
        return;
    }
    // Any non-empty value suppresses the box.
    if (!qEnvironmentVariableIsEmpty("MEREVANE_NO_DIALOGS")) {
        return;
    }
    // Not modal: the checks, the popup and the speech go on while the box is open.
    auto* box = new QMessageBox(QMessageBox::Information, QLatin1String(APP_NAME), text, QMessageBox::Ok);
    // The box deletes itself when closed; the pointer is kept in tray_notice_box_.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tray_notice_box_.object = box;
    box->show();
}

void TrayArea::_refresh_tray() {
    // The main window is synced even when no icon exists.
    areas_.window->_sync_main_window();
    if (icon_ == nullptr) {
        return;
    }
    // Drawing errors are logged and not passed on, so a state change never aborts its caller.
    try {
        icon_->setIcon(icon_for_state(state_));
        icon_->setToolTip(plain_tooltip(_hover_text()));
        _build_menu();
        icon_->setContextMenu(menu_.get());
    } catch (...) {
        get_logger().exception(QStringLiteral("Tray-Anzeige konnte nicht aktualisiert werden"));
    }
}

void TrayArea::_build_menu() {
    // The menu is rebuilt from scratch on each refresh, so check marks and texts follow the
    // current settings.
    auto menu = std::make_unique<QMenu>();
    auto add = [&](const QString& text, std::function<void()> operation, bool checkable = false,
                   bool checked = false) {
        QAction* action = menu->addAction(text);
        if (checkable) {
            action->setCheckable(true);
            action->setChecked(checked);
        }
        // Each `operation` is copied into the lambda and runs through ctx_.call_ui when the item
        // is triggered.
        connect(action, &QAction::triggered, this, [this, operation] { ctx_.call_ui(operation); });
        return action;
    };
    QAction* show_window =
        add(QStringLiteral("Schlagzeilen anzeigen"), [this] { areas_.window->show_main_window(); });
    // The default item is shown in bold.
    QFont bold = show_window->font();
    bold.setBold(true);
    show_window->setFont(bold);
    menu->setDefaultAction(show_window);
    add(QStringLiteral("Alles gelesen"), [this] { mark_all_read(); });
    add(
        QStringLiteral("Newsticker"), [this] { areas_.newsticker->toggle_newsticker(); }, true,
        ctx_.settings.newsticker_enabled);
    add(areas_.newsticker->_newsticker_limit_menu_text(),
        [this] { areas_.newsticker->configure_newsticker_source_limit(); });
    add(QStringLiteral("Jetzt prüfen"), [this] { areas_.check->trigger_check(); });
    add(
        QStringLiteral("Aktiv"), [this] { toggle_active(); }, true, ctx_.settings.active);
    add(
        QStringLiteral("Vorlesen"), [this] { areas_.speech->toggle_sound(); }, true,
        ctx_.settings.sound_enabled);
    add(
        QStringLiteral("Vorlesen verschieben"), [this] { areas_.speech->toggle_deferred_speech(); }, true,
        ctx_.settings.speech_deferred);
    add(QStringLiteral("Vorlesen abbrechen"), [this] { areas_.speech->abort_speech_now(); });
    // The label shows the sanitized limit, not the raw setting.
    add(QStringLiteral("Vorlese-Zeitlimit: %1 s")
            .arg(sanitize_speech_batch_seconds(static_cast<double>(ctx_.settings.speech_batch_seconds))),
        [this] { areas_.speech->configure_speech_time_limit(); });
    add(
        QStringLiteral("Autostart"), [this] { areas_.system->toggle_autostart(); }, true,
        ctx_.settings.autostart_enabled);
    // Without an update address there is nothing to check.
    if (!areas_.system->product_base_url().isEmpty()) {
        add(QStringLiteral("Update prüfen"), [this] { areas_.system->queue_update_check(true); });
    }
    // Like every link: on a worker, and a browser that cannot be started is logged.
    add(QStringLiteral("Webseite öffnen"), [this] {
        // The address is checked again at click time, because it is read when the item is chosen,
        // not when the menu was built.
        if (areas_.system->product_base_url().isEmpty()) {
            get_logger().info(QStringLiteral("Webseite nicht geöffnet: keine Produktadresse eingerichtet"));
            return;
        }
        _open_url_async(areas_.system->product_base_url());
    });
    add(QStringLiteral("Protokoll anzeigen"), [this] { show_log_window(); });
    add(QStringLiteral("Fehler melden"), [this] { areas_.system->report_issue(); });
    add(QStringLiteral("Vorlese-Warteschlange"), [this] { areas_.speech->show_speech_queue(); });
    add(QStringLiteral("Vorlese-Diagnose"), [this] { areas_.voice->show_speech_diagnostics(); });
    add(QStringLiteral("Feed-Gesundheit"), [this] { show_feed_health(); });
    menu->addSeparator();
    add(QStringLiteral("Hilfe zur Bedienung"), [this] { show_help_dialog(); });
    add(QStringLiteral("Release-Hinweise"), [this] { show_release_notes_dialog(); });
    add(QStringLiteral("Info"), [this] { show_info_dialog(); });
    menu->addSeparator();
    add(QStringLiteral("Beenden"), [this] { ctx_.quit_app(); });
    // The old menu may be open right now; it goes once control returns to the event loop.
    if (menu_) {
        // Ownership leaves the unique_ptr, and deleteLater frees the menu only after the event
        // loop takes control again.
        menu_.release()->deleteLater();
    }
    menu_ = std::move(menu);
}

void TrayArea::_set_state(const QString& state, const QString& error) {
    // Switched off, the icon says so whatever happens meanwhile (a warning clearing itself, the popup
    // closed with clear-new): nothing is fetched, so no other state would be true.
    const bool inactive = !ctx_.settings.active;
    // While inactive, any requested state becomes inactive and the error is dropped.
    state_ = inactive ? QStringLiteral("inactive") : state;
    last_error_ = inactive ? QString() : error;
    _update_status_line();
    // The last-check text is refreshed on every state change.
    last_check_var_ = _last_check_text(ctx_.settings.last_check_iso);
    if (state_ == QLatin1String("warning")) {
        // Each new warning restarts the timer, so the reset counts from the latest warning.
        warning_clear_timer_.stop();
        warning_clear_timer_.start(WARNING_AUTO_CLEAR_SECONDS * 1000);
    } else {
        warning_clear_timer_.stop();
    }
    _refresh_tray();
}

void TrayArea::_update_status_line() {
    const QString text = _status_text(state_);
    // With an error the line reads "status - error"; without one, the status alone.
    status_var_ = last_error_.isEmpty() ? text : QStringLiteral("%1 - %2").arg(text, last_error_);
}

void TrayArea::_handle_warning_auto_clear() {
    // The timer may fire after the state has already moved on; then nothing changes.
    if (state_ != QLatin1String("warning")) {
        return;
    }
    // With every active feed still in quarantine, blue would claim checks that fetch nothing.
    const std::optional<QDateTime> quarantined =
        _all_active_feeds_quarantined_until(ctx_.settings.feeds, ctx_.settings.feed_statuses);
    // Setting the warning again restarts the timer, so the quarantine is checked once more every
    // WARNING_AUTO_CLEAR_SECONDS.
    if (quarantined && ctx_.settings.active) {
        _set_state(QStringLiteral("warning"), _all_feeds_quarantined_text(*quarantined));
        return;
    }
    get_logger().info(QStringLiteral("Warnzustand nach %1 Sekunden automatisch zurückgesetzt")
                          .arg(WARNING_AUTO_CLEAR_SECONDS));
    _set_state(QStringLiteral("active"));
}

QString TrayArea::_hover_text() const {
    // Delegates to the free function of the same name with the current state, error and last check
    // time.
    return merevane::_hover_text(state_, last_error_, ctx_.settings.last_check_iso);
}

void TrayArea::_clear_new_state() {
    // Only "new" goes back to active; warning and inactive stay.
    if (state_ == QLatin1String("new")) {
        _set_state(QStringLiteral("active"));
    }
}

void TrayArea::mark_all_read() {
    // The lists are joined as they are, so the logged count counts a headline found in two lists
    // twice.
    const QList<Headline> known =
        ctx_.settings.recent_headlines + areas_.newsticker->newsticker_all_headlines() +
        areas_.speech->_pending_speech_headlines() + ctx_.settings.deferred_speech_headlines;
    if (!known.isEmpty()) {
        mark_seen(ctx_.settings, known);
    }
    ctx_.settings.deferred_speech_headlines.clear();
    areas_.speech->_drop_pending_speech();
    // Hiding with clear_new set also resets the new state after the speech queues have been
    // emptied.
    _hide_popup(true);
    areas_.speech->_refresh_speech_queue_window();
    areas_.voice->_refresh_speech_diagnostics_window();
    areas_.window->_refresh_main_window_content_after_check();
    // Everything is saved once, after all lists have changed.
    ctx_.save_settings();
    // This text replaces the status line that the popup call may have set.
    status_var_ = QStringLiteral("Alles gelesen; Vorlesen gestoppt.");
    areas_.window->_sync_main_window();
    get_logger().info(QStringLiteral("Alles gelesen markiert | bekannte_meldungen=%1").arg(known.size()));
}

void TrayArea::toggle_active() {
    ctx_.settings.active = !ctx_.settings.active;
    if (!ctx_.settings.active) {
        // Switching off cancels a running check before the setting is saved.
        areas_.check->_cancel_running_check(QStringLiteral("inaktiv"));
    }
    ctx_.save_settings();
    _set_state(ctx_.settings.active ? QStringLiteral("active") : QStringLiteral("inactive"));
    // The next check is scheduled, or not, according to the new flag.
    areas_.check->_schedule_next_check(ctx_.settings.active);
    get_logger().info(QStringLiteral("Aktivstatus geändert | aktiv=%1")
                          .arg(ctx_.settings.active ? QStringLiteral("True") : QStringLiteral("False")));
}

TrayArea::TrayArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {
    warning_clear_timer_.setSingleShot(true);
    // The timeout runs inside ctx_.guarded, the same way as the startup update timer.
    connect(&warning_clear_timer_, &QTimer::timeout, this,
            [this] { ctx_.guarded("warning_clear", [this] { _handle_warning_auto_clear(); }); });
}

TrayArea::~TrayArea() {
    // The icon has no parent, so it is deleted here; the menu goes with its unique_ptr.
    delete icon_;
}

void TrayArea::_init_state() {
    // Set directly, not through _set_state, so nothing is refreshed yet.
    state_ = ctx_.settings.active ? QStringLiteral("active") : QStringLiteral("inactive");
    status_var_ = tray_state_text(state_);
}

void TrayArea::stop_for_quit() {
    // The popup is hidden with the defaults, so the new state is not cleared.
    _hide_popup();
    warning_clear_timer_.stop();
}

void TrayArea::hide_icon() {
    if (icon_ != nullptr) {
        icon_->hide();
    }
}

} // namespace merevane
