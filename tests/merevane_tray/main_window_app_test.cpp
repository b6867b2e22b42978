// The main window as the application opens, refreshes, hides and remembers it.

#include "merevane_tray/feed_server.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/tray_area.h"
#include "ui/main_window/headlines_tab.h"
#include "ui/main_window/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QEventLoop>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::FeedServer;
using test::fresh_feed;

// The only screen offered to window placement, so placement does not depend on the real display.
const QRect SCREEN(0, 0, 1280, 800);

class MainWindowApp : public ::testing::Test {
protected:
    // The store is closed in its own scope before the app reads the same folder.
    std::unique_ptr<MerevaneTrayApp> make_app(AppSettings settings) {
        {
            JsonSettingsStore store(data_.path());
            store.save(settings);
        }
        auto app = std::make_unique<MerevaneTrayApp>(data_.path(), test::quiet_timings(2, 3));
        app->main_window_area().set_main_window_screens([] { return QList<QRect>{SCREEN}; });
        return app;
    }

    // A fresh store reads what is on disk right now.
    AppSettings stored() const {
        JsonSettingsStore store(data_.path());
        return store.load();
    }

    // Loaded means the window exists, has finished loading and the headlines tab is not
    // rebuilding; up to 10 s.
    static bool wait_loaded(MerevaneTrayApp& app) {
        return QTest::qWaitFor(
            [&] {
                return app.main_window_area().main_window() != nullptr &&
                       app.main_window_area().main_window()->loaded() &&
                       !app.main_window_area().main_window()->headlines_tab()->building();
            },
            10000);
    }

    QTemporaryDir data_;
    FeedServer server_;
};

TEST_F(MainWindowApp, OpensOnceAndClosingOnlyHidesIt) {
    AppSettings settings;
    settings.main_window_selected_tab = QStringLiteral("headlines");
    auto app = make_app(settings);
    app->main_window_area().show_main_window();
    ui::MainWindow* window = app->main_window_area().main_window();
    ASSERT_NE(window, nullptr);
    // A second show reuses the one window instead of making another.
    app->main_window_area().show_main_window(); // a double click on the icon
    EXPECT_EQ(app->main_window_area().main_window(), window);
    ASSERT_TRUE(wait_loaded(*app));
    EXPECT_EQ(window->tabs()->currentIndex(), 0);

    // Closing hides the window and schedules a save of its state.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(app->main_window_area().window_state_save_pending());
    app->main_window_area().show_main_window();
    EXPECT_EQ(app->main_window_area().main_window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->loaded());
    EXPECT_EQ(window->headlines_tab()->shown_count(), 0);
}

TEST_F(MainWindowApp, PlacementAndTabAreSavedDebouncedAndAtQuit) {
    AppSettings settings;
    // The geometry string is WxH+X+Y and keeps a negative x, as in +-20.
    settings.main_window_geometry = QStringLiteral("800x600+-20+40");
    settings.main_window_selected_tab = QStringLiteral("archive");
    auto app = make_app(settings);
    app->main_window_area().show_main_window();
    ASSERT_TRUE(wait_loaded(*app));
    ui::MainWindow* window = app->main_window_area().main_window();
    EXPECT_EQ(window->geometry_string(), QStringLiteral("800x600+-20+40"));
    // The save once loading has ended keeps what was stored.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored().main_window_geometry == QStringLiteral("800x600+-20+40"); }, 5000));

    // A burst of moves: one save, 650 ms after the last.
    for (int x = 10; x <= 50; x += 10) {
        window->move(x, 40);
    }
    EXPECT_TRUE(app->main_window_area().window_state_save_pending());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app->main_window_area().window_state_save_pending(); }, 5000));
    EXPECT_EQ(stored().main_window_geometry, QStringLiteral("800x600+50+40"));

    window->move(-8, 12);
    window->tabs()->setCurrentIndex(1);
    // Quitting saves the pending placement and tab at once, so stored() right after sees them:
    // index 1 is stored as "feeds".
    app->quit_app();
    const AppSettings after = stored();
    EXPECT_EQ(after.main_window_geometry, QStringLiteral("800x600+-8+12"));
    EXPECT_EQ(after.main_window_selected_tab, QStringLiteral("feeds"));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowApp, TheActiveSwitchFollowsTheTrayAndACheckAddsItsHeadlinesAsCards) {
    server_.serve(QStringLiteral("/a.xml"),
                  {200, fresh_feed({QStringLiteral("Erste Meldung"), QStringLiteral("Zweite Meldung")})});
    AppSettings settings;
    // One enabled feed with two items, so a check yields two cards.
    settings.feeds = {FeedConfig{QStringLiteral("Quelle"), server_.url(QStringLiteral("/a.xml")),
                                 QStringLiteral("Politik"), QStringLiteral("de"), true, true}};
    auto app = make_app(settings);
    // Starting with true opens the main window, as the wait for it shows.
    app->start(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->main_window_area().main_window() != nullptr; }, 10000));
    ASSERT_TRUE(wait_loaded(*app));

    QCheckBox* active = nullptr;
    // The window's switch, not the feed form's box of the same name.
    active = app->main_window_area().main_window()->findChild<QCheckBox*>(QStringLiteral("switch Aktiv"));
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(active->isChecked());
    // The tray menu and the window's switch share one setting, each change showing in the other.
    app->tray_area().toggle_active(); // from the tray menu
    EXPECT_FALSE(active->isChecked());
    EXPECT_FALSE(app->settings().active);
    active->click(); // from the window
    EXPECT_TRUE(app->settings().active);
    EXPECT_TRUE(active->isChecked());

    // The check runs on workers, so the cards may take up to 20 s; the tab title then carries the
    // count.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->main_window_area().main_window()->headlines_tab()->cards().size() == 2; }, 20000));
    EXPECT_EQ(app->main_window_area().main_window()->tabs()->tabText(0), QStringLiteral("Schlagzeilen (2)"));
    app->quit_app();
    // Workers still running are waited for before the app is destroyed.
    ASSERT_TRUE(app->wait_for_workers(10000));
}

TEST_F(MainWindowApp, TheTrayMenuOpensTheWindowAndHoldsAutostart) {
    auto app = make_app(AppSettings{});
    app->start(false);
    QMenu* menu = app->tray_area().tray_menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->actions().isEmpty());
    QAction* first = menu->actions().first();
    // The first entry opens the headlines and is the default action.
    EXPECT_EQ(first->text(), QStringLiteral("Schlagzeilen anzeigen"));
    EXPECT_EQ(menu->defaultAction(), first);
    QAction* autostart = nullptr;
    // Scans every entry; if two were named Autostart the last would be kept.
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Autostart")) {
            autostart = action;
        }
    }
    ASSERT_NE(autostart, nullptr);
    EXPECT_TRUE(autostart->isCheckable());
    first->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->main_window_area().main_window() != nullptr; }, 5000));
    app->quit_app();
}

} // namespace
} // namespace merevane
