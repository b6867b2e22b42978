// The archive tab's controls by keyboard and through the accessibility interface, without the
// application: what the tab reports for each way a value can change.

#include "ui/main_window/archive_tab.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

// Builds one shown ArchiveTab with region and category choices and logs each signal it emits, in
// order, as a short word in reports_. Tests can then check both which reports came and that none
// came.
class ArchiveTabKeys : public ::testing::Test {
protected:
    void SetUp() override {
        tab_.resize(900, 600);
        tab_.build(QString(), false, false);
        tab_.set_filter_choices({QStringLiteral("Nord"), QStringLiteral("Süd")}, {QStringLiteral("Politik")},
                                QStringLiteral("Alle"), QStringLiteral("Alle"));
        QObject::connect(&tab_, &ArchiveTab::searchEdited, [this] { reports_.append(QStringLiteral("search")); });
        QObject::connect(&tab_, &ArchiveTab::filterChanged, [this] { reports_.append(QStringLiteral("filter")); });
        QObject::connect(&tab_, &ArchiveTab::fullSearchToggled, [this] { reports_.append(QStringLiteral("full")); });
        QObject::connect(&tab_, &ArchiveTab::rowOpened,
                         [this](const QString& link) { reports_.append(QStringLiteral("open ") + link); });
        // The tab is shown so that accessibility interfaces and key focus act on real widgets.
        tab_.show();
    }

    // The two rows differ in link scheme, one https and one javascript:, which decides whether a
    // link may be copied.
    void set_two_rows() {
        std::vector<ArchiveRow> rows(2);
        rows[0] = {QStringLiteral("Nord"), QStringLiteral("Politik"), QStringLiteral("01.05.2026 10:00"),
                   QStringLiteral("Erste"), QStringLiteral("https://example.org/1"), 2};
        rows[1] = {QStringLiteral("Süd"), QStringLiteral("Politik"), QStringLiteral("01.05.2026 09:00"),
                   QStringLiteral("Zweite"), QStringLiteral("javascript:alert(1)"), 1};
        tab_.set_rows(std::move(rows));
    }

    ArchiveTab tab_;
    QStringList reports_;
};

TEST_F(ArchiveTabKeys, ValuesSetThroughTheAccessibilityInterfaceActLikeTheUsersOwn) {
    // A screen reader ticks "Vollarchiv suchen" by its toggle action and writes into the search field.
    QAccessibleInterface* full = QAccessible::queryAccessibleInterface(tab_.full_box());
    ASSERT_NE(full, nullptr);
    ASSERT_NE(full->actionInterface(), nullptr);
    // The toggle action flips the check box as a click would, so full_search() turns true and a
    // "full" report is logged.
    full->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(tab_.full_search());
    QAccessibleInterface* search = QAccessible::queryAccessibleInterface(tab_.search_edit());
    ASSERT_NE(search, nullptr);
    search->setText(QAccessible::Value, QStringLiteral("Tiefsee"));
    EXPECT_EQ(tab_.search_text(), QStringLiteral("Tiefsee"));
    // Ticking the today box and picking another feed entry each count as one filter change, giving
    // two "filter" reports after "full" and "search".
    tab_.today_box()->setChecked(true);
    tab_.feed_box()->setCurrentIndex(2);
    EXPECT_EQ(reports_, (QStringList{QStringLiteral("full"), QStringLiteral("search"), QStringLiteral("filter"),
                                     QStringLiteral("filter")}));

    // The program's own settings of the controls report nothing.
    reports_.clear();
    // set_checks, set_search_text and set_filter_choices change the controls without emitting any
    // of the four logged signals.
    tab_.set_checks(false, false);
    tab_.set_search_text(QStringLiteral("anders"));
    tab_.set_filter_choices({QStringLiteral("Nord")}, {}, QStringLiteral("Nord"), QStringLiteral("Alle"));
    EXPECT_TRUE(reports_.isEmpty()) << reports_.join(u',').toStdString();
}

TEST_F(ArchiveTabKeys, TheInformationLineIsAnnouncedWithItsText) {
    const QString text = QStringLiteral("Anzeige: 3 von 3 Treffern aus den letzten 2 Tagen (maximal 300 Zeilen).");
    // The information text is also the label's accessible name, so a screen reader reads the
    // sentence itself, and the path label works the same way.
    tab_.set_info(text);
    QAccessibleInterface* info = QAccessible::queryAccessibleInterface(tab_.info_label());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->text(QAccessible::Name), text);
    tab_.set_path(QStringLiteral("/home/nutzer/archiv.html"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(tab_.path_label())->text(QAccessible::Name),
              QStringLiteral("/home/nutzer/archiv.html"));
}

TEST_F(ArchiveTabKeys, RowsOpenWithEnterAndTabLeavesTheTable) {
    set_two_rows();
    tab_.activateWindow();
    // Key clicks reach the table only once the window is active; the test stops here if activation
    // fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tab_));
    QTableView* table = tab_.table();
    table->setFocus();
    table->setCurrentIndex(table->model()->index(0, 0));
    // Return on the current row reports rowOpened with that row's link.
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_EQ(reports_, QStringList{QStringLiteral("open https://example.org/1")});
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 1);
    // Tab must move focus out of the table and its children rather than on to the next cell.
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), table);
    EXPECT_FALSE(QApplication::focusWidget() != nullptr && table->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(ArchiveTabKeys, TheRowMenuOpensAndCopiesOnlyWebLinks) {
    set_two_rows();
    // open_row_menu returns the row's menu, with the open action first and the copy action second.
    QMenu* menu = tab_.open_row_menu(0, QPoint(10, 10));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("Originalartikel öffnen"));
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("Link kopieren"));
    EXPECT_TRUE(menu->actions().at(1)->isEnabled());
    // Copy puts the row's https link on the clipboard, and open reports it as opened.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.org/1"));
    menu->actions().at(0)->trigger();
    EXPECT_EQ(reports_, QStringList{QStringLiteral("open https://example.org/1")});
    menu->close();

    // A link of another scheme is no link here: nothing to copy; opening it is the application's refusal.
    QMenu* other = tab_.open_row_menu(1, QPoint(10, 10));
    ASSERT_NE(other, nullptr);
    // For the javascript: row the copy action is disabled.
    EXPECT_FALSE(other->actions().at(1)->isEnabled());
    other->close();

    // The menu key opens the menu of the current row.
    tab_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tab_));
    tab_.table()->setFocus();
    tab_.table()->setCurrentIndex(tab_.table()->model()->index(0, 0));
    QTest::keyClick(tab_.table(), Qt::Key_Menu);
    QMenu* shown = nullptr;
    // The menu key does not hand back the menu, so the test polls the top-level widgets for up to
    // 5000 ms for a visible QMenu and keeps the last visible one found.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<QMenu*>(widget); candidate != nullptr && candidate->isVisible()) {
                shown = candidate;
            }
        }
        return shown != nullptr;
    }, 5000));
    EXPECT_EQ(shown->actions().at(0)->text(), QStringLiteral("Originalartikel öffnen"));
    shown->close();
}

} // namespace
} // namespace merevane::ui
