#pragma once

// The tray: the icon with its state, menu and hover text, the wait for a tray host, the new-headline popup
// and the information windows of the menu.

#include "merevane_tray/app_context.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <functional>

class QMenu;
class QSystemTrayIcon;
class QWidget;
namespace merevane::ui {
class HeadlinePopup;
} // namespace merevane::ui

namespace merevane {

struct AppAreas;

class TrayArea : public QObject {
public:
    TrayArea(AppContext& ctx, const AppAreas& areas);
    ~TrayArea() override;
    // Construction: the state the settings record starts in.
    void _init_state();
    // Quitting: the popup closes and no warning is cleared any more.
    void stop_for_quit();
    void hide_icon();

    // The tray host. A desktop may offer its tray only after the program started (autostart at login):
    // the icon is retried for a while, and if no tray comes the user is told once how to quit.
    struct TrayWaiting {
        // Empty: Qt's answer whether a tray is there.
        std::function<bool()> available;
        // Shows the notice without blocking; empty: a non-modal message box.
        std::function<void(const QString& text)> notice;
        int wait_ms = TRAY_WAIT_SECONDS * 1000;
        int retry_ms = TRAY_RETRY_MS;
    };
    // Tray.
    void _set_state(const QString& state, const QString& error = {});
    void _refresh_tray();
    QString _hover_text() const;
    void _clear_new_state();
    void mark_all_read();
    void toggle_active();
    // Information windows.
    void show_feed_health();
    void show_help_dialog();
    void show_release_notes_dialog();
    void show_info_dialog();
    void show_log_window();
    const QString& state() const { return state_; }
    const QString& last_error() const { return last_error_; }
    const QString& status_text() const { return status_var_; }
    void set_status_text(const QString& text) { status_var_ = text; }
    const QString& last_check_text() const { return last_check_var_; }
    QSystemTrayIcon* tray_icon() const { return icon_; }
    QMenu* tray_menu() const { return menu_.get(); }
    void _start_tray_icon();
    // Popup.
    int _popup_headline_limit() const;
    // Replaces an open popup; `headlines` sorted and cut to the limit, `total` all new ones.
    void _show_popup(const QList<Headline>& headlines, int total = 0);
    void _hide_popup(bool clear_new = false, bool abort_speech = false);
    // Hands a web address to the default browser on a worker; other schemes are refused.
    void _open_url_async(const QString& url);
    // Available areas of the screens the overlays stand on, primary first; tests stand in monitors.
    QList<QRect> _overlay_screen_areas() const;
    void set_overlay_screens(std::function<QList<QRect>()> screens) { overlay_screens_ = std::move(screens); }
    ui::HeadlinePopup* popup() const;
    int popup_visible_count() const { return popup_visible_count_; }
    QTimer& popup_auto_hide_timer() { return popup_after_timer_; }
    void set_tray_waiting(TrayWaiting waiting) { tray_waiting_ = std::move(waiting); }
    bool waiting_for_tray() const { return tray_retry_timer_.isActive(); }

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    void _handle_warning_auto_clear();
    void _open_headline_from_popup(const Headline& headline);
    void _remember_popup_geometry();
    void _reset_popup_geometry();
    // What the notice says: how to quit and where the log is.
    QString _missing_tray_text() const;

    void _build_menu();
    void _update_status_line();
    QString state_;
    QString last_error_;
    QString status_var_;
    QString last_check_var_;
    QTimer warning_clear_timer_;
    QSystemTrayIcon* icon_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    void _handle_popup_timeout();
    OwnedWindow popup_;
    QTimer popup_after_timer_;
    int popup_visible_count_ = 3;
    std::function<QList<QRect>()> overlay_screens_;
    bool _tray_available() const;
    void _retry_tray_icon();
    void _report_missing_tray();
    TrayWaiting tray_waiting_;
    QTimer tray_retry_timer_;
    QElapsedTimer tray_wait_clock_;
    bool tray_notice_given_ = false;
    OwnedWindow tray_notice_box_;
};

} // namespace merevane
