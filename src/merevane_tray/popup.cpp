// The new-headline popup of the application: showing it after a check, closing it in its several ways,
// remembering where the user put it, and opening a headline in the browser.

#include "app_logging/app_logging.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/newsticker_area.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/parse.h"
#include "ui/overlays/headline_popup.h"

#include <QDesktopServices>
#include <QUrl>

namespace merevane {

// Null when no popup is held, including after `_hide_popup` has cleared the pointer.
ui::HeadlinePopup* TrayArea::popup() const {
    return static_cast<ui::HeadlinePopup*>(popup_.object.data());
}

int TrayArea::_popup_headline_limit() const {
    return sanitize_spoken_headline_limit(static_cast<double>(ctx_.settings.max_spoken_new_headlines));
}

// An empty list leaves any open popup untouched. Otherwise this replaces the popup, connects its
// signals, shows the newsticker when enabled, and restarts the auto-hide countdown.
void TrayArea::_show_popup(const QList<Headline>& headlines, int total) {
    if (headlines.isEmpty()) {
        return;
    }
    // Passing false, false closes the old popup but keeps the new state and any running speech.
    _hide_popup(false, false);
    const int shown = static_cast<int>(headlines.size());
    popup_visible_count_ = shown;
    // The count shown is never below the number of rows: 3 headlines with a total of 10 shows 10,
    // and with a total of 0 shows 3.
    auto* popup = new ui::HeadlinePopup(headlines, std::max(shown, total));
    const QList<QRect> screens = _overlay_screen_areas();
    // The saved geometry is tried first. The default geometry depends on the row count, and the
    // first screen is used, or the primary one when the list is empty.
    popup->place_on(
        ctx_.settings.headline_popup_geometry,
        [shown](const QRect& screen) { return _default_popup_geometry(screen, shown); }, screens,
        screens.value(0, ui::primary_overlay_screen()));
    popup_.object = popup;
    connect(popup, &ui::OverlayWindow::geometry_changed, this, [this] { _remember_popup_geometry(); });
    connect(popup, &ui::HeadlinePopup::headline_clicked, this,
            [this](const Headline& headline) { _open_headline_from_popup(headline); });
    connect(popup, &ui::HeadlinePopup::close_clicked, this, [this] { _hide_popup(true, true); });
    connect(popup, &ui::HeadlinePopup::reset_clicked, this, [this] { _reset_popup_geometry(); });
    connect(popup, &ui::HeadlinePopup::read_all_clicked, this, [this] { mark_all_read(); });
    popup->show_overlay();

    if (ctx_.settings.newsticker_enabled) {
        areas_.newsticker->_show_newsticker_window();
    }

    popup_after_timer_.setSingleShot(true);
    // UniqueConnection keeps repeated shows from connecting the timeout twice, which would run the
    // hide twice per timeout.
    connect(&popup_after_timer_, &QTimer::timeout, this, &TrayArea::_handle_popup_timeout,
            Qt::UniqueConnection);
    // Stopping first makes each show restart the full countdown.
    popup_after_timer_.stop();
    popup_after_timer_.start(ui::POPUP_AUTO_HIDE_SECONDS * 1000);
}

QList<QRect> TrayArea::_overlay_screen_areas() const {
    return overlay_screens_ ? overlay_screens_() : ui::overlay_screens();
}

// Auto-hide clears the new state but lets speech go on.
void TrayArea::_handle_popup_timeout() {
    _hide_popup(true, false);
}

// Blank links and JSON references are not opened, but the popup still closes, clearing the new
// state and stopping speech.
void TrayArea::_open_headline_from_popup(const Headline& headline) {
    if (!headline.link.trimmed().isEmpty() && !_is_json_reference(headline.link)) {
        _open_url_async(headline.link);
    }
    _hide_popup(true, true);
}

void TrayArea::_hide_popup(bool clear_new, bool abort_speech) {
    popup_after_timer_.stop();
    if (ui::HeadlinePopup* open = popup()) {
        // The popup may be closing from inside its own click handler: it goes once that has returned.
        open->disconnect(this);
        open->hide();
        open->deleteLater();
    }
    // Cleared even when no popup was open, so `popup()` is null afterwards.
    popup_.object = nullptr;
    if (abort_speech) {
        areas_.speech->abort_speech_now(QStringLiteral("Schließen des Schlagzeilenfensters"));
    }
    if (clear_new) {
        _clear_new_state();
    }
}

// Runs on every geometry change and saves the settings each time.
void TrayArea::_remember_popup_geometry() {
    const ui::HeadlinePopup* open = popup();
    if (open == nullptr) {
        return;
    }
    ctx_.settings.headline_popup_geometry = open->geometry_string();
    ctx_.save_settings();
}

// The cleared setting makes later popups use the default placement; an open popup moves there now,
// sized for its current row count.
void TrayArea::_reset_popup_geometry() {
    ctx_.settings.headline_popup_geometry.clear();
    if (ui::HeadlinePopup* open = popup()) {
        const QRect primary = _overlay_screen_areas().value(0, ui::primary_overlay_screen());
        open->set_overlay_geometry(_default_popup_geometry(primary, popup_visible_count_));
    }
    ctx_.save_settings();
}

// Only the first 200 characters of a refused or failing link go to the log.
void TrayArea::_open_url_async(const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    if (!ui::is_openable_link(trimmed)) {
        get_logger().warning(QStringLiteral("Link nicht geöffnet, nur http und https erlaubt | url=%1")
                                 .arg(trimmed.left(200)));
        return;
    }
    // On the UI thread: Qt does not promise that openUrl may be called from another one, and it only
    // starts the desktop's opener (or asks the portal) and returns.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!QDesktopServices::openUrl(url)) {
        get_logger().warning(
            QStringLiteral("Link konnte nicht geöffnet werden | url=%1").arg(url.toString().left(200)));
    }
}

} // namespace merevane
