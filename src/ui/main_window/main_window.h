#pragma once

// The program's one ordinary window: a dark title band with the status and "Jetzt prüfen", the global
// switches, the voice row, and the tabs "Schlagzeilen", "RSS-Feeds" and "Lokales Archiv". It is built
// at once with loading texts and filled in three steps; closing it only hides it.

#include "rss_service/records.h"
#include "ui/main_window/window_rules.h"

#include <QMainWindow>
#include <QTimer>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace merevane {
struct AppSettings;
class MainWindowHost;
class MainWindowPage;
} // namespace merevane

namespace merevane::ui {

class ArchiveTab;
class HeadlinesTab;
class TooltipWindow;

// Delays of the load chain: the first tab this long after showing, each further tab after the one before.
inline constexpr int MAIN_WINDOW_LOAD_DELAY_MS = 80;
inline constexpr int MAIN_WINDOW_LOAD_STEP_MS = 20;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The tooltip window is shared with the rest of the application and must outlive the window.
    MainWindow(MainWindowHost& host, TooltipWindow& tooltips, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Size and position before the first show.
    void apply_placement(const MainWindowPlacement& placement);
    // The available screen areas the shown window is kept inside (the real screens when not set).
    void set_screen_areas(std::function<QList<QRect>()> areas) { screen_areas_ = std::move(areas); }
    // Starts the load chain unless a step of it is pending; `delay_ms` before the first step.
    void start_load_chain(int delay_ms = MAIN_WINDOW_LOAD_DELAY_MS);
    bool loaded() const { return loaded_; }
    bool load_pending() const { return load_timer_.isActive(); }

    // Refills the headlines tab from the application's recent headlines.
    void populate_headlines();
    // After a check or a change of the feeds: the headlines, the feeds page, the titles.
    void refresh_content();
    void set_tab_titles();
    // Takes switches, spin boxes, status and last-check text from the application.
    void sync_from_host();
    // Shows the window, restores a minimised one to the state it had (maximised or not), raises and
    // activates it.
    void bring_to_front();
    // Whether a minimised window comes back maximised.
    bool restores_maximised() const;

    // Writes the window's share of the window state (placement, tab, popup limit, feeds page).
    void collect_ui_state(AppSettings& settings) const;
    QString selected_tab_key() const;
    // "{w}x{h}+{x}+{y}" of the window as it stands.
    QString geometry_string() const;

    QTabWidget* tabs() const { return tabs_; }
    HeadlinesTab* headlines_tab() const { return headlines_tab_; }
    ArchiveTab* archive_tab() const { return archive_tab_; }
    MainWindowPage* feeds_page() const { return feeds_page_; }
    QWidget* voice_row() const { return voice_row_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void add_tab_shortcuts();
    QWidget* build_title_band();
    QWidget* build_controls();
    void build_tabs();
    QWidget* feeds_container_loading();
    void ensure_feeds_page();
    void save_state_if_idle();
    void run_load_step();
    int headline_title_count() const;

    MainWindowHost& host_;
    TooltipWindow& tooltips_;
    QLabel* status_label_ = nullptr;
    QLabel* last_check_label_ = nullptr;
    QPushButton* check_button_ = nullptr;
    QCheckBox* active_box_ = nullptr;
    QCheckBox* sound_box_ = nullptr;
    QCheckBox* newsticker_box_ = nullptr;
    QCheckBox* autostart_box_ = nullptr;
    QSpinBox* interval_box_ = nullptr;
    QSpinBox* max_spoken_box_ = nullptr;
    QWidget* voice_row_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    HeadlinesTab* headlines_tab_ = nullptr;
    QWidget* feeds_tab_ = nullptr;
    QWidget* feeds_loading_ = nullptr;
    ArchiveTab* archive_tab_ = nullptr;
    MainWindowPage* feeds_page_ = nullptr;
    bool feeds_filled_ = false;

    QTimer load_timer_;
    int load_step_ = 0;
    bool loaded_ = false;
    bool save_when_idle_ = false;
    bool maximised_before_minimising_ = false;
    std::function<QList<QRect>()> screen_areas_;
};

} // namespace merevane::ui
