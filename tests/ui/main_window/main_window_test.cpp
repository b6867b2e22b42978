/*
 * Drives MainWindow through a FakeHost that records each host call as a short string and counts
 * saves, so a test can check which requests the window makes and in what order. Each test fills
 * the host's settings, opens the window with open_window, which shows it and starts the load
 * chain, and usually waits with wait_loaded until the tabs are built. The feeds page comes from
 * the host as a FakeFeedsPage, whose counters show how often the window fills and refreshes it.
 * The checks cover loading texts, card building, switches, keyboard and accessibility paths, and
 * the state collected into AppSettings.
 */
#include "ui/main_window/main_window.h"

#include "settings_store/app_settings.h"
#include "ui/main_window/archive_tab.h"
#include "ui/main_window/headlines_tab.h"
#include "ui/main_window/main_window_host.h"
#include "ui/main_window/main_window_page.h"
#include "ui/main_window/tooltips.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace merevane::ui {
namespace {

// Stands in for the feeds page: it counts fill and refresh calls, reports seven titles, which the
// tab label shows as "(7)", and writes "name" as the feed sort column so the collected state
// proves the window asks its pages for their share.
class FakeFeedsPage final : public QWidget, public MainWindowPage {
public:
    explicit FakeFeedsPage(QWidget* parent) : QWidget(parent) {}
    QWidget* widget() override { return this; }
    void fill() override { ++fills; }
    void refresh() override { ++refreshes; }
    int title_count() const override { return 7; }
    void collect_ui_state(AppSettings& settings) const override { settings.feed_sort_column = QStringLiteral("name"); }
    int fills = 0;
    int refreshes = 0;
};

// Most overrides only append a text to actions, so a test compares the whole list to learn which
// calls happened and in what order; toggle_active also flips settings_.active so sync_from_host
// has a changed value to follow.
class FakeHost final : public MainWindowHost {
public:
    const AppSettings& settings() const override { return settings_; }
    QString status_text() const override { return status; }
    QString last_check_text() const override { return QStringLiteral("Noch keine Prüfung"); }
    // Without an archive count the archive tab keeps its "(...)" placeholder even after loading.
    std::optional<int> archive_headline_count() const override { return std::nullopt; }
    // Keeps the last page and counts calls, so a test can prove the page is built once; the page
    // gets the given parent, so Qt deletes it with that widget.
    MainWindowPage* create_feeds_page(QWidget* parent) override {
        page = new FakeFeedsPage(parent);
        ++pages_created;
        return page;
    }
    void trigger_check() override { actions.append(QStringLiteral("check")); }
    void toggle_active() override {
        settings_.active = !settings_.active;
        actions.append(QStringLiteral("active"));
    }
    void toggle_sound() override { actions.append(QStringLiteral("sound")); }
    void toggle_newsticker() override { actions.append(QStringLiteral("newsticker")); }
    void toggle_autostart(bool wanted) override {
        actions.append(wanted ? QStringLiteral("autostart an") : QStringLiteral("autostart aus"));
    }
    void apply_interval(const QString& text) override { actions.append(QStringLiteral("interval ") + text); }
    void apply_max_spoken(const QString& text) override { actions.append(QStringLiteral("max ") + text); }
    void open_headline(const Headline& headline) override { actions.append(QStringLiteral("open ") + headline.uid); }
    void speak_headline(const Headline& headline) override { actions.append(QStringLiteral("speak ") + headline.uid); }
    void close_requested() override { actions.append(QStringLiteral("close")); }
    void geometry_changed() override { ++geometry_changes; }
    void save_window_state_now() override { ++saves; }

    AppSettings settings_;
    QString status = QStringLiteral("Aktiv");
    QStringList actions;
    FakeFeedsPage* page = nullptr;
    int pages_created = 0;
    int geometry_changes = 0;
    int saves = 0;
};

// The uid is "u" plus the number, and the publish time lies that many minutes before now, so a
// higher number is older; headline(3, ...) gets "u3" and a time three minutes ago, while a
// negative number lies in the future.
Headline headline(int number, const QString& title, const QString& summary = {}) {
    Headline h;
    h.uid = QStringLiteral("u%1").arg(number);
    h.title = title;
    h.summary = summary;
    h.source = QStringLiteral("Quelle");
    h.category = QStringLiteral("Politik");
    h.link = QStringLiteral("https://example.org/%1").arg(number);
    h.published_iso = QDateTime::currentDateTimeUtc().addSecs(-60 * number).toString(Qt::ISODate);
    return h;
}

// Compares whole label texts of all descendants, so a label that only contains text does not
// count.
bool has_label(const QWidget& parent, const QString& text) {
    const QList<QLabel*> labels = parent.findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) { return label->text() == text; });
}

class MainWindowTest : public ::testing::Test {
protected:
    // 120 headlines over the last two hours, more than the 100 cards the headlines tab is expected
    // to build, plus one default feed.
    void SetUp() override {
        for (int number = 0; number < 120; ++number) {
            host_.settings_.recent_headlines.append(headline(number, QStringLiteral("Meldung %1").arg(number)));
        }
        host_.settings_.feeds.append(FeedConfig{});
    }

    // The window is shown before the load chain starts, so the loading texts are visible first and
    // the tabs fill afterwards.
    std::unique_ptr<MainWindow> open_window() {
        auto window = std::make_unique<MainWindow>(host_, tooltips_);
        window->show();
        window->start_load_chain();
        return window;
    }

    // loaded() alone is not enough, since the headline cards may still be building; both
    // conditions must hold within ten seconds.
    static bool wait_loaded(const MainWindow& window) {
        return QTest::qWaitFor([&] { return window.loaded() && !window.headlines_tab()->building(); }, 10000);
    }

    FakeHost host_;
    TooltipWindow tooltips_;
};

TEST_F(MainWindowTest, OpensWithLoadingTextsAndFillsItsTabsInTheBackground) {
    auto window = open_window();
    EXPECT_EQ(window->tabs()->currentIndex(), 1); // no tab stored: the feeds tab
    // Before loading, the shown count is -1, which sets it apart from an empty list's 0.
    EXPECT_EQ(window->headlines_tab()->shown_count(), -1);
    EXPECT_TRUE(has_label(*window, QStringLiteral("Schlagzeilen werden geladen...")));
    EXPECT_EQ(window->tabs()->tabText(2), QStringLiteral("Lokales Archiv (...)"));

    ASSERT_TRUE(wait_loaded(*window));
    EXPECT_EQ(window->headlines_tab()->cards().size(), 100);
    EXPECT_EQ(window->tabs()->tabText(0), QStringLiteral("Schlagzeilen (100)"));
    EXPECT_EQ(window->tabs()->tabText(1), QStringLiteral("RSS-Feeds (7)"));
    EXPECT_EQ(window->tabs()->tabText(2), QStringLiteral("Lokales Archiv (...)"));
    ASSERT_NE(host_.page, nullptr);
    EXPECT_EQ(host_.page->fills, 1);
    // After loading the window asks the host once to save its state; the wait allows that save to
    // arrive after the load.
    EXPECT_TRUE(QTest::qWaitFor([&] { return host_.saves == 1; }, 5000));
}

TEST_F(MainWindowTest, ASecondRequestWhileLoadingDoesNotBuildTheTabsTwice) {
    auto window = open_window();
    // Two more requests, one with the argument 0, arrive while the first load runs; the host must
    // still see one page created and one fill.
    window->start_load_chain();
    window->start_load_chain(0);
    ASSERT_TRUE(wait_loaded(*window));
    EXPECT_EQ(host_.pages_created, 1);
    EXPECT_EQ(host_.page->fills, 1);
}

TEST_F(MainWindowTest, ClosingOnlyAsksTheApplicationToHideIt) {
    auto window = open_window();
    ASSERT_TRUE(wait_loaded(*window));
    // close() returns false because the window refuses the close; the host only receives "close"
    // and the window stays visible.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(host_.actions, QStringList{QStringLiteral("close")});
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, FeedTextIsShownLiterallyAndNothingIsReadFromAPathInIt) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // A FIFO with no writer blocks any reader that opens it, so a label that treated the title as
    // rich text and loaded the image would hang the test.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString title = QStringLiteral("<img src=\"%1\">").arg(fifo);
    const QString summary = QString(500, u'x');
    host_.settings_.recent_headlines = {headline(1, title, summary), headline(2, QStringLiteral("Tom & Jerry"))};
    auto window = open_window();
    ASSERT_TRUE(wait_loaded(*window));
    const QList<HeadlineCard*> cards = window->headlines_tab()->cards();
    ASSERT_EQ(cards.size(), 2);
    QStringList texts;
    for (QLabel* label : cards.first()->findChildren<QLabel*>()) {
        // Plain text makes the tag and "&" show as typed; the 500-character summary must appear as
        // exactly 260 characters, and the second label is the card's title.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        texts.append(label->text());
    }
    EXPECT_TRUE(texts.contains(title));
    EXPECT_TRUE(texts.contains(QString(260, u'x')));
    // The tooltip of the title label shows the same text; showing it must not touch the FIFO.
    const QString tooltip = TooltipWindow::widget_tooltip_text(cards.first()->findChildren<QLabel*>().at(1));
    EXPECT_EQ(tooltip, QStringLiteral("Information: ") + title);
    // The tooltip window must also show plain text; processing events lets it render before it is
    // hidden.
    tooltips_.show_at(QPoint(10, 10), tooltip);
    ASSERT_NE(tooltips_.label(), nullptr);
    EXPECT_EQ(tooltips_.label()->textFormat(), Qt::PlainText);
    QApplication::processEvents();
    tooltips_.hide();
}

TEST_F(MainWindowTest, CardsOpenOnClickAndTheirMenuCarriesTheHeadline) {
    host_.settings_.recent_headlines = {headline(1, QStringLiteral("Eins")), headline(2, QStringLiteral("Zwei"))};
    auto window = open_window();
    ASSERT_TRUE(wait_loaded(*window));
    QTest::mouseClick(window->headlines_tab()->cards().at(1), Qt::LeftButton);
    EXPECT_EQ(host_.actions, QStringList{QStringLiteral("open u2")});

    QMenu* menu = window->headlines_tab()->open_card_menu(window->headlines_tab()->cards().at(0)->headline(),
                                                          QPoint(20, 20));
    // The first action reads the headline aloud again and the second opens it, as the later
    // triggers record "speak u1" then "open u1".
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("Schlagzeile erneut vorlesen"));
    // The cards are rebuilt while the menu is open; its actions still know their headline.
    host_.settings_.recent_headlines.prepend(headline(0, QStringLiteral("Neu")));
    // A prepended headline makes the refresh rebuild the cards, yet the open menu's actions must
    // still act on u1.
    window->refresh_content();
    QApplication::processEvents();
    menu->actions().at(0)->trigger();
    menu->actions().at(1)->trigger();
    EXPECT_EQ(host_.actions, (QStringList{QStringLiteral("open u2"), QStringLiteral("speak u1"),
                                          QStringLiteral("open u1")}));
    menu->close();
}

TEST_F(MainWindowTest, ARefreshKeepsTheCardsAndTheScrollPositionWhenNothingChanged) {
    auto window = open_window();
    ASSERT_TRUE(wait_loaded(*window));
    window->tabs()->setCurrentIndex(0);
    QApplication::processEvents();
    QScrollBar* bar = window->headlines_tab()->scroll_area()->verticalScrollBar();
    // The assertion guards that 100 cards make the area tall enough for a scroll value of 200 to
    // stick.
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(200);
    const HeadlineCard* first = window->headlines_tab()->cards().first();
    window->refresh_content();
    // With unchanged headlines the same card object stays first, so nothing was rebuilt and the
    // value stays 200; the feeds page still gets one refresh.
    EXPECT_EQ(window->headlines_tab()->cards().first(), first);
    EXPECT_EQ(bar->value(), 200);
    EXPECT_EQ(host_.page->refreshes, 1);

    // A new headline rebuilds the cards at the same scroll position.
    host_.settings_.recent_headlines.prepend(headline(-1, QStringLiteral("Neu")));
    window->refresh_content();
    // After a rebuild the position may be restored later, so the test waits for 200 instead of
    // checking at once.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->headlines_tab()->scroll_area()->verticalScrollBar()->value() == 200; }, 5000));
}

TEST_F(MainWindowTest, SwitchesReportUserClicksOnlyAndFollowTheSettings) {
    auto window = open_window();
    QCheckBox* active = nullptr;
    // The lookup relies on the object name "switch Aktiv"; default settings leave the window
    // active, so the box starts checked.
    active = window->findChild<QCheckBox*>(QStringLiteral("switch Aktiv"));
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(active->isChecked());
    active->click();
    EXPECT_EQ(host_.actions, QStringList{QStringLiteral("active")});
    // The click already told the host, which flipped its setting; sync_from_host then moves the
    // box to unchecked.
    window->sync_from_host();
    EXPECT_FALSE(active->isChecked());
    // Switched from the tray: the box follows without calling back.
    host_.settings_.active = true;
    window->sync_from_host();
    EXPECT_TRUE(active->isChecked());
    // Only the click reached the host; both syncs set the box without a callback.
    EXPECT_EQ(host_.actions.size(), 1);
}

TEST_F(MainWindowTest, ASwitchToggledThroughTheAccessibilityInterfaceActs) {
    auto window = open_window();
    QCheckBox* active = window->findChild<QCheckBox*>(QStringLiteral("switch Aktiv"));
    ASSERT_NE(active, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(active);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    // What a screen reader or voice control does: the toggle action, no click.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The toggle action must act as a click does: the box changes, the host gets one "active" and
    // the setting is now false.
    EXPECT_FALSE(active->isChecked());
    EXPECT_EQ(host_.actions, QStringList{QStringLiteral("active")});
    EXPECT_FALSE(host_.settings_.active);
    // The same state set again changes nothing.
    window->sync_from_host();
    EXPECT_EQ(host_.actions.size(), 1);
}

TEST_F(MainWindowTest, TheStatusLineIsAnnouncedWithItsCurrentText) {
    auto window = open_window();
    QLabel* status = window->findChild<QLabel*>(QStringLiteral("statusLine"));
    ASSERT_NE(status, nullptr);
    host_.status = QStringLiteral("Prüfe 12 Feeds...");
    // After the sync the label's accessible name must carry the new status, so a screen reader
    // announces the current text.
    window->sync_from_host();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(status);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Prüfe 12 Feeds..."));
}

TEST_F(MainWindowTest, CtrlTabAndCtrlPageKeysSwitchTabsEvenFromATable) {
    auto window = open_window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_EQ(window->tabs()->currentIndex(), 1);
    // A table takes Tab and the page keys for itself; the window's keys still reach the tabs.
    auto* table = new QTableView(window->tabs()->widget(1));
    table->show();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_PageDown, Qt::ControlModifier);
    // Switching wraps around the three tabs: Ctrl+PageDown goes 1 to 2, Ctrl+Tab from 2 wraps to
    // 0, Ctrl+PageUp from 0 wraps to 2, and Ctrl+Shift+Backtab returns to 1.
    EXPECT_EQ(window->tabs()->currentIndex(), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(window->tabs()->currentIndex(), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->tabs()->currentIndex(), 1);
}

TEST_F(MainWindowTest, CardsTakeTheFocusOpenWithEnterAndShowTheirMenuFromTheKeyboard) {
    host_.settings_.recent_headlines = {headline(1, QStringLiteral("Eins")), headline(2, QStringLiteral("Zwei"))};
    // The stored key "headlines" makes that tab current, so its cards can take focus.
    host_.settings_.main_window_selected_tab = QStringLiteral("headlines");
    auto window = open_window();
    ASSERT_TRUE(wait_loaded(*window));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const QList<HeadlineCard*> cards = window->headlines_tab()->cards();
    ASSERT_EQ(cards.size(), 2);
    // Cards take focus from Tab, Down moves focus to the next card, and Return opens it.
    EXPECT_TRUE(cards.at(0)->focusPolicy() & Qt::TabFocus);
    cards.at(0)->setFocus();
    QTest::keyClick(cards.at(0), Qt::Key_Down);
    EXPECT_TRUE(cards.at(1)->hasFocus());
    QTest::keyClick(cards.at(1), Qt::Key_Return);
    EXPECT_EQ(host_.actions, QStringList{QStringLiteral("open u2")});

    // Both the Menu key and Shift+F10 must open the card's menu; each pass triggers the open
    // action, adding "open u2" twice after the Return.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
        QTest::keyClick(cards.at(1), key, modifiers);
        QMenu* menu = nullptr;
        // The menu is a separate top-level widget, so the test scans all top-level widgets for a
        // visible QMenu.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* candidate = qobject_cast<QMenu*>(widget); candidate != nullptr && candidate->isVisible()) {
                    menu = candidate;
                }
            }
            return menu != nullptr;
        }, 5000));
        ASSERT_EQ(menu->actions().size(), 2);
        menu->actions().at(1)->trigger();
        // Closing and processing events hides this menu, so the next pass cannot find it again.
        menu->close();
        QApplication::processEvents();
    }
    EXPECT_EQ(host_.actions, (QStringList{QStringLiteral("open u2"), QStringLiteral("open u2"), QStringLiteral("open u2")}));
}

TEST_F(MainWindowTest, AMaximisedWindowComesBackMaximisedFromMinimised) {
    auto window = open_window();
    window->showMaximized();
    QApplication::processEvents();
    ASSERT_TRUE(window->isMaximized());
    // Some window managers report a minimised window without its maximised flag.
    window->setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    // restores_maximised stays true while minimised, so bring_to_front returns the window
    // maximised, and the collected state is "zoomed".
    EXPECT_TRUE(window->restores_maximised());
    window->bring_to_front();
    QApplication::processEvents();
    EXPECT_TRUE(window->isMaximized());
    EXPECT_FALSE(window->isMinimized());
    AppSettings state;
    window->collect_ui_state(state);
    EXPECT_EQ(state.main_window_state, QStringLiteral("zoomed"));

    // A normal window comes back normal.
    window->showNormal();
    QApplication::processEvents();
    window->setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    window->bring_to_front();
    QApplication::processEvents();
    EXPECT_FALSE(window->isMaximized());
    // After showNormal the flag is cleared, so a minimised normal window comes back normal.
    EXPECT_FALSE(window->restores_maximised());
}

TEST_F(MainWindowTest, EveryControlHasAnAccessibleName) {
    auto window = open_window();
    ASSERT_TRUE(wait_loaded(*window));
    QStringList names;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        // Buttons owned by the tab bar or named with the "qt_" prefix belong to Qt and are
        // skipped.
        if (button->parent() == static_cast<QObject*>(window->tabs()->tabBar()) || button->objectName().startsWith(QLatin1String("qt_"))) {
            continue; // the tab bar's scroll arrows
        }
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->text().toStdString();
        names.append(button->accessibleName());
    }
    for (QAbstractSpinBox* box : window->findChildren<QAbstractSpinBox*>()) {
        EXPECT_FALSE(box->accessibleName().isEmpty());
        names.append(box->accessibleName());
    }
    // Beyond being non-empty, these seven names must all appear among the buttons and spin boxes.
    for (const char* expected : {"Jetzt prüfen", "Aktiv", "Vorlesen", "Newsticker", "Autostart", "Intervall (Min.)",
                                 "Popup max."}) {
        EXPECT_TRUE(names.contains(QString::fromUtf8(expected))) << expected;
    }
}

TEST_F(MainWindowTest, CollectsPlacementTabAndThePagesShare) {
    host_.settings_.main_window_selected_tab = QStringLiteral("archive");
    host_.settings_.main_window_geometry = QStringLiteral("700x600+40+50");
    auto window = std::make_unique<MainWindow>(host_, tooltips_);
    // The geometry uses the WIDTHxHEIGHT+X+Y form; 700x600 at 40,50 fits inside the 1280x800
    // screen, and the collected state returns it unchanged.
    window->apply_placement(safe_main_window_geometry(host_.settings_.main_window_geometry, {QRect(0, 0, 1280, 800)},
                                                      QRect(0, 0, 1280, 800)));
    window->show();
    window->start_load_chain(0);
    ASSERT_TRUE(wait_loaded(*window));
    EXPECT_EQ(window->selected_tab_key(), QStringLiteral("archive"));
    AppSettings collected;
    window->collect_ui_state(collected);
    EXPECT_EQ(collected.main_window_state, QStringLiteral("normal"));
    EXPECT_EQ(collected.main_window_geometry, QStringLiteral("700x600+40+50"));
    EXPECT_EQ(collected.main_window_selected_tab, QStringLiteral("archive"));
    // This value comes from FakeFeedsPage, so the window passed the settings to its page.
    EXPECT_EQ(collected.feed_sort_column, QStringLiteral("name"));

    // Maximised: "zoomed", the last normal geometry stays.
    window->showMaximized();
    QApplication::processEvents();
    AppSettings zoomed;
    zoomed.main_window_geometry = QStringLiteral("700x600+40+50");
    // Collecting from a maximised window only sets the state and leaves the pre-filled geometry as
    // it was.
    window->collect_ui_state(zoomed);
    EXPECT_EQ(zoomed.main_window_state, QStringLiteral("zoomed"));
    EXPECT_EQ(zoomed.main_window_geometry, QStringLiteral("700x600+40+50"));

    // Minimised: neither field changes.
    window->setWindowState(Qt::WindowMinimized);
    AppSettings minimised;
    minimised.main_window_state = QStringLiteral("normal");
    minimised.main_window_geometry = QStringLiteral("1x1+0+0");
    window->collect_ui_state(minimised);
    EXPECT_EQ(minimised.main_window_state, QStringLiteral("normal"));
    EXPECT_EQ(minimised.main_window_geometry, QStringLiteral("1x1+0+0"));

    // A tab change by the user saves at once.
    const int saves = host_.saves;
    window->tabs()->setCurrentIndex(0);
    EXPECT_EQ(host_.saves, saves + 1);
}

TEST_F(MainWindowTest, WithoutRecentHeadlinesTheTabSaysSo) {
    Headline old = headline(1, QStringLiteral("Alt"));
    // A headline eight days old is not counted, so the tab reads zero and the empty-list text
    // appears.
    old.published_iso = QDateTime::currentDateTimeUtc().addDays(-8).toString(Qt::ISODate);
    host_.settings_.recent_headlines = {old};
    auto window = open_window();
    ASSERT_TRUE(wait_loaded(*window));
    EXPECT_EQ(window->tabs()->tabText(0), QStringLiteral("Schlagzeilen (0)"));
    EXPECT_TRUE(has_label(*window->headlines_tab(), QLatin1String(HEADLINES_EMPTY_TEXT)));
}

} // namespace
} // namespace merevane::ui
