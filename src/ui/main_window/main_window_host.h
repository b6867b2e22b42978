#pragma once

// What the main window needs from the application: the settings and texts it shows, the feeds page it
// hosts, and the user's actions. The application keeps every piece of state; the window only shows it.

#include "rss_service/records.h"

#include <QString>
#include <optional>

class QWidget;

namespace merevane {

struct AppSettings;
class MainWindowPage;

class MainWindowHost {
public:
    virtual ~MainWindowHost() = default;

    virtual const AppSettings& settings() const = 0;
    // The tray state line and the time of the last check.
    virtual QString status_text() const = 0;
    virtual QString last_check_text() const = 0;
    // The headlines of the archive tab's title; nothing while the archive is not loaded.
    virtual std::optional<int> archive_headline_count() const = 0;
    // Creates the feeds tab's page in `parent`.
    virtual MainWindowPage* create_feeds_page(QWidget* parent) = 0;

    virtual void trigger_check() = 0;
    virtual void toggle_active() = 0;
    virtual void toggle_sound() = 0;
    virtual void toggle_newsticker() = 0;
    // The user clicked the "Autostart" box; `wanted` is its new state.
    virtual void toggle_autostart(bool wanted) = 0;
    virtual void apply_interval(const QString& text) = 0;
    virtual void apply_max_spoken(const QString& text) = 0;
    virtual void open_headline(const Headline& headline) = 0;
    virtual void speak_headline(const Headline& headline) = 0;

    // The window's close button.
    virtual void close_requested() = 0;
    // The window moved or changed size: a debounced save of the window state.
    virtual void geometry_changed() = 0;
    // Another tab was selected, or the load chain ended: the window state is saved now.
    virtual void save_window_state_now() = 0;

    // ---- archive tab ----
    // The load chain reached the archive tab: the application builds it and starts its load.
    virtual void populate_archive_tab() {}
    // ---- end archive tab ----
};

} // namespace merevane
