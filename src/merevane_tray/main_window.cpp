/*
 * Connects the main window to the application's areas. MainWindowBridge implements MainWindowHost
 * by passing each call to the area that handles it, so the window sees only that interface.
 * MainWindowArea creates the window on first show and hides it without destroying it. It forwards
 * refreshes only while a window exists. It writes the window state to the settings store through a
 * single-shot timer that restarts on each request, so a burst of geometry changes leads to a
 * single save. At quit the timer is stopped and the state is copied into the settings.
 */
#include "ui/main_window/main_window.h"

#include "app_logging/app_logging.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/newsticker_area.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/system_area.h"
#include "merevane_tray/tray_area.h"
#include "merevane_tray/voice_area.h"
#include "ui/main_window/main_window_host.h"
#include "ui/main_window/tooltips.h"
#include "ui/overlays/overlay_window.h"
#include "ui/system/window_fit.h"

#include <QClipboard>
#include <QGuiApplication>

namespace merevane {

namespace {

constexpr int WINDOW_STATE_SAVE_DELAY_MS = 650;

// The window's narrow view of the application.
class MainWindowBridge final : public MainWindowHost {
public:
    // Holds only references. MainWindowArea owns the bridge and holds the same context and areas,
    // so both must outlive it.
    MainWindowBridge(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {}

    const AppSettings& settings() const override { return ctx_.settings; }
    QString status_text() const override { return areas_.tray->status_text(); }
    QString last_check_text() const override { return areas_.tray->last_check_text(); }
    std::optional<int> archive_headline_count() const override {
        return areas_.archive->_archive_headline_count();
    }
    void populate_archive_tab() override { areas_.archive->_populate_archive_tab(); }
    MainWindowPage* create_feeds_page(QWidget* parent) override {
        return areas_.feeds->_create_feeds_page(parent);
    }

    void trigger_check() override { areas_.check->trigger_check(); }
    void toggle_active() override { areas_.tray->toggle_active(); }
    void toggle_sound() override { areas_.speech->toggle_sound(); }
    void toggle_newsticker() override { areas_.newsticker->toggle_newsticker(); }
    void toggle_autostart(bool wanted) override { areas_.system->toggle_autostart(wanted); }
    void apply_interval(const QString& text) override { areas_.check->apply_interval(text); }
    void apply_max_spoken(const QString& text) override { areas_.window->apply_max_spoken(text); }
    void open_headline(const Headline& headline) override { areas_.newsticker->open_headline(headline); }
    void speak_headline(const Headline& headline) override {
        areas_.speech->speak_headlines_manually({headline}, QStringLiteral("manuell aus Schlagzeilenliste"));
    }

    void close_requested() override { areas_.window->hide_main_window(); }
    void geometry_changed() override { areas_.window->_schedule_window_state_save(); }
    void save_window_state_now() override { areas_.window->_save_window_state(); }

private:
    AppContext& ctx_;
    const AppAreas& areas_;
};

} // namespace

ui::MainWindow* MainWindowArea::main_window() const {
    // Null when no window exists or the stored object is not a ui::MainWindow. The methods below
    // then do nothing.
    return qobject_cast<ui::MainWindow*>(main_window_.object.data());
}

ui::TooltipWindow& MainWindowArea::tooltips() {
    // Created once and kept, so every window built later shares the same tooltip window.
    if (!tooltip_window_) {
        tooltip_window_ = std::make_unique<ui::TooltipWindow>();
    }
    return *tooltip_window_;
}

void MainWindowArea::show_main_window() {
    // No window is shown or created while the application quits.
    if (ctx_.quitting) {
        return;
    }
    if (ui::MainWindow* window = main_window()) {
        window->bring_to_front();
        if (!window->loaded()) {
            // Only when no step of the chain is pending: a second click must not build the tabs twice.
            window->start_load_chain();
        }
        return;
    }
    // The bridge is made once and kept for every window built later.
    if (!main_window_host_) {
        main_window_host_ = std::make_unique<MainWindowBridge>(ctx_, areas_);
    }
    auto* window = new ui::MainWindow(*main_window_host_, tooltips());
    main_window_.object = window;
    if (main_window_screens_) {
        window->set_screen_areas(main_window_screens_);
    }
    // A screen list set by tests replaces the real overlay screens. With no screens at all, the
    // primary overlay screen is used.
    const QList<QRect> screens = main_window_screens_ ? main_window_screens_() : ui::overlay_screens();
    const QRect primary = screens.isEmpty() ? ui::primary_overlay_screen() : screens.first();
    // The frame is not known before the window manager has framed the window: a typical one is allowed
    // for, and the window checks the real one once it is shown.
    window->apply_placement(ui::safe_main_window_geometry(ctx_.settings.main_window_geometry, screens,
                                                          primary, ui::TYPICAL_FRAME_MARGINS));
    // The voice row: its voice list is loaded in the background shortly after.
    areas_.voice->_setup_voice_selector(window->voice_row());
    window->show();
    if (ctx_.settings.main_window_state == QLatin1String("zoomed")) {
        // Maximised on a later event loop turn, after the plain show() has been processed.
        QTimer::singleShot(0, window, [window] { window->showMaximized(); });
    }
    window->start_load_chain();
    // Raised again once the events queued by show() have run.
    QTimer::singleShot(0, window, [window] { window->bring_to_front(); });
    get_logger().info(QStringLiteral("Hauptfenster geöffnet | tab=%1").arg(window->selected_tab_key()));
}

void MainWindowArea::hide_main_window() {
    ui::MainWindow* window = main_window();
    if (window == nullptr) {
        return;
    }
    // The state is copied while the window is still shown, before hide().
    _remember_window_settings();
    window->hide();
    tooltips().hide();
    _schedule_window_state_save();
}

void MainWindowArea::_populate_main_window() {
    if (ui::MainWindow* window = main_window()) {
        window->populate_headlines();
    }
}

void MainWindowArea::_set_main_tab_titles() {
    if (ui::MainWindow* window = main_window()) {
        window->set_tab_titles();
    }
}

QString MainWindowArea::_selected_main_tab_key() const {
    if (const ui::MainWindow* window = main_window()) {
        return window->selected_tab_key();
    }
    // With no window, the tab stored in the settings is used, or "feeds" when none is stored.
    return ctx_.settings.main_window_selected_tab.isEmpty() ? QStringLiteral("feeds")
                                                            : ctx_.settings.main_window_selected_tab;
}

void MainWindowArea::_refresh_main_window_content_after_check() {
    if (ui::MainWindow* window = main_window()) {
        window->refresh_content();
        window->sync_from_host();
    }
    // The configured feeds may have changed: the archive tab's choices and rows, never a rebuild of it.
    if (areas_.archive->_archive_tab() != nullptr) {
        areas_.archive->_refresh_archive_filter_choices();
        areas_.archive->_refresh_archive_rows();
    }
}

void MainWindowArea::_show_status_note(const QString& text) {
    areas_.tray->set_status_text(text);
    _sync_main_window();
}

void MainWindowArea::_sync_main_window() {
    if (ui::MainWindow* window = main_window()) {
        window->sync_from_host();
    }
}

void MainWindowArea::_remember_window_settings() {
    if (const ui::MainWindow* window = main_window()) {
        window->collect_ui_state(ctx_.settings);
    }
}

void MainWindowArea::_schedule_window_state_save() {
    if (ctx_.quitting) {
        return;
    }
    // Stopping and restarting moves the save to 650 ms after the latest request. For example,
    // requests at 0 and 400 ms give a single save at 1050 ms.
    window_state_save_timer_.stop();
    window_state_save_timer_.setSingleShot(true);
    // UniqueConnection keeps repeated calls from adding the slot again, which would otherwise run
    // the save once per connection.
    connect(&window_state_save_timer_, &QTimer::timeout, this, &MainWindowArea::_save_window_state,
            Qt::UniqueConnection);
    window_state_save_timer_.start(WINDOW_STATE_SAVE_DELAY_MS);
}

void MainWindowArea::_save_window_state() {
    // Stopped so a pending timed save does not repeat this direct one.
    window_state_save_timer_.stop();
    _remember_window_settings();
    try {
        ctx_.store.save(ctx_.settings);
    } catch (const std::exception& error) {
        get_logger().error(QStringLiteral("Fensterzustand konnte nicht gespeichert werden | fehler=%1")
                               .arg(QString::fromUtf8(error.what())));
    }
}

void MainWindowArea::apply_max_spoken(const QString& text) {
    // The limit is stored first, then shown in an open window, then saved.
    ctx_.settings.max_spoken_new_headlines = sanitize_spoken_headline_limit(text);
    _sync_main_window();
    ctx_.save_settings();
    get_logger().info(QStringLiteral("Popupgrenze geändert | neue_meldungen=%1")
                          .arg(ctx_.settings.max_spoken_new_headlines));
}

void MainWindowArea::_copy_to_clipboard(const QString& text) {
    // When clipboard() returns null, nothing is copied.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
}

MainWindowArea::MainWindowArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {}

MainWindowArea::~MainWindowArea() = default;

void MainWindowArea::stop_for_quit() {
    // The pending timed save is dropped. The state is only copied into the settings record here,
    // not written to the store.
    window_state_save_timer_.stop();
    _remember_window_settings();
}

} // namespace merevane
