#pragma once

// The main window's application side: the window and its bridge, the headlines tab and the window state.

#include "merevane_tray/app_context.h"

#include <QObject>
#include <QRect>
#include <QTimer>
#include <functional>

class QWidget;
namespace merevane::ui {
class MainWindow;
class TooltipWindow;
} // namespace merevane::ui
namespace merevane {
class MainWindowHost;
} // namespace merevane

namespace merevane {

struct AppAreas;

class MainWindowArea : public QObject {
public:
    MainWindowArea(AppContext& ctx, const AppAreas& areas);
    ~MainWindowArea() override;
    // Quitting: the window state goes into the settings record now.
    void stop_for_quit();

    void _refresh_main_window_content_after_check();
    // A short note of a finished or running action in the main window's status line.
    void _show_status_note(const QString& text);
    // Main window.
    // Creates the window on first use, else brings it to the front (and finishes an interrupted load).
    void show_main_window();
    void hide_main_window();
    // Rebuilds the headlines tab from the recent headlines.
    void _populate_main_window();
    void _set_main_tab_titles();
    // A save of the window state 650 ms after the last request.
    void _schedule_window_state_save();
    void _save_window_state();
    void apply_max_spoken(const QString& text);
    ui::MainWindow* main_window() const;
    ui::TooltipWindow& tooltips();
    bool window_state_save_pending() const { return window_state_save_timer_.isActive(); }
    // Where the main window may stand; tests stand in monitors.
    void set_main_window_screens(std::function<QList<QRect>()> screens) {
        main_window_screens_ = std::move(screens);
    }
    // Takes the status line, the switches and the numbers into an open main window.
    void _sync_main_window();

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    QString _selected_main_tab_key() const;
    // Copies the window's state into the settings record.
    void _remember_window_settings();
    void _copy_to_clipboard(const QString& text);

    std::unique_ptr<MainWindowHost> main_window_host_;
    std::unique_ptr<ui::TooltipWindow> tooltip_window_;
    OwnedWindow main_window_;
    QTimer window_state_save_timer_;
    std::function<QList<QRect>()> main_window_screens_;
};

} // namespace merevane
