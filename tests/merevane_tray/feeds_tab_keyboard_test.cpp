// The feeds tab worked with the keyboard alone, through the application: Tab leaves the table and runs
// from the form's fields to its save button, Return in the form saves, Delete deletes the selection
// after the question, and the row menu offers deleting too.

#include "merevane_tray/feed_server.h"
#include "merevane_tray/feeds_tab_fixture.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "ui/main_window/feed_form.h"
#include "ui/main_window/feeds_tab.h"
#include "ui/main_window/feeds_table_model.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::feed;
using test::FeedServer;
using test::rss_document;

class FeedsTabKeyboard : public test::FeedsTabThroughApp {
protected:
    // The application with the feeds tab shown and active, so keys reach it.
    void start(const QList<FeedConfig>& feeds) {
        FeedsTabThroughApp::start(feeds);
        tab_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(tab_));
    }

    // Presses Tab (or Shift+Tab) on the focused widget until `target` has the focus; the number of
    // presses, or -1 after `limit`.
    static int tabs_until(QWidget* target, int limit, bool backwards = false) {
        for (int presses = 1; presses <= limit; ++presses) {
            QWidget* focused = QApplication::focusWidget();
            if (focused == nullptr) {
                return -1;
            }
            QTest::keyClick(focused, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                            backwards ? Qt::ShiftModifier : Qt::NoModifier);
            if (QApplication::focusWidget() == target) {
                return presses;
            }
        }
        return -1;
    }

    void select_position(int position) {
        const int row = tab_->model()->row_of_position(position);
        tab_->table()->setCurrentIndex(tab_->model()->index(row, ui::COL_NAME));
        tab_->table()->selectRow(row);
    }
};

TEST_F(FeedsTabKeyboard, TabLeavesTheTableAndReachesSaveFromNameInAFewPresses) {
    start({feed(QStringLiteral("Eins"), server_.url(QStringLiteral("/1"))),
           feed(QStringLiteral("Zwei"), server_.url(QStringLiteral("/2")))});
    QTableView* table = tab_->table();
    table->setFocus();
    select_position(0);
    // Tab moves on to the form, not from cell to cell.
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tab_->form()->name_edit());
    // And Shift+Tab back from the form's first field into the table, then out again on the other side.
    QTest::keyClick(tab_->form()->name_edit(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), table);
    QTest::keyClick(table, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_NE(QApplication::focusWidget(), table);

    tab_->form()->name_edit()->setFocus();
    QPushButton* save = tab_->action_button(QStringLiteral("Hinzufügen / speichern"));
    ASSERT_NE(save, nullptr);
    // Name, RSS-URL, Kategorie, Sprache, Andere..., Aktiv, Vorlesen, then the save button.
    EXPECT_EQ(tabs_until(save, 20), 7);
    // The other actions follow the save button before the filter buttons.
    QTest::keyClick(save, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tab_->action_button(QStringLiteral("Auswahl löschen")));
    EXPECT_EQ(tabs_until(tab_->form()->speech_box(), 3, true), 2);
}

TEST_F(FeedsTabKeyboard, ReturnInAnyFieldOfTheFormSaves) {
    start({feed(QStringLiteral("Alt"), server_.url(QStringLiteral("/alt")))});
    ui::FeedForm* form = tab_->form();
    const QList<QWidget*> fields{form->name_edit(), form->url_edit(), form->category_box(), form->language_box(),
                                 form->enabled_box(), form->speech_box()};
    int number = 0;
    for (QWidget* field : fields) {
        ++number;
        const QString path = QStringLiteral("/neu%1").arg(number);
        server_.serve(path, {200, rss_document({{QStringLiteral("g%1").arg(number), QStringLiteral("Meldung")}})});
        form->clear();
        tab_->table()->clearSelection();
        form->set_name(QStringLiteral("Neu %1").arg(number));
        form->set_url(server_.url(path));
        field->setFocus();
        QTest::keyClick(field, number % 2 == 0 ? Qt::Key_Enter : Qt::Key_Return);
        ASSERT_EQ(app_->settings().feeds.size(), 1 + number) << field->accessibleName().toStdString();
        EXPECT_EQ(app_->settings().feeds.last().name, QStringLiteral("Neu %1").arg(number));
    }
    EXPECT_TRUE(infos_.isEmpty()) << infos_.join(u'|').toStdString();
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join(u'|').toStdString();
}

TEST_F(FeedsTabKeyboard, DeleteKeyAndRowMenuDeleteTheSelectionAfterTheQuestion) {
    start({feed(QStringLiteral("Eins"), server_.url(QStringLiteral("/1"))),
           feed(QStringLiteral("Zwei"), server_.url(QStringLiteral("/2"))),
           feed(QStringLiteral("Drei"), server_.url(QStringLiteral("/3")))});
    tab_->table()->setFocus();
    select_position(1);
    QTest::keyClick(tab_->table(), Qt::Key_Delete);
    EXPECT_EQ(questions_.size(), 1);
    ASSERT_EQ(app_->settings().feeds.size(), 2);
    EXPECT_EQ(app_->settings().feeds.at(1).name, QStringLiteral("Drei"));

    select_position(0);
    std::unique_ptr<QMenu> menu(tab_->_build_row_menu());
    QAction* remove = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Löschen")) {
            remove = action;
        }
    }
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    EXPECT_EQ(questions_.size(), 2);
    ASSERT_EQ(app_->settings().feeds.size(), 1);
    EXPECT_EQ(app_->settings().feeds.at(0).name, QStringLiteral("Drei"));

    // Without a selection the key explains what is missing and deletes nothing.
    tab_->table()->clearSelection();
    QTest::keyClick(tab_->table(), Qt::Key_Delete);
    EXPECT_EQ(questions_.size(), 2);
    EXPECT_EQ(infos_.size(), 1);
    EXPECT_EQ(app_->settings().feeds.size(), 1);
}

TEST_F(FeedsTabKeyboard, ALowTabScrollsItsLowerPaneAndKeepsATableOfUsefulHeight) {
    QList<FeedConfig> feeds;
    for (int i = 0; i < 30; ++i) {
        feeds.append(feed(QStringLiteral("Feed %1").arg(i), server_.url(QStringLiteral("/%1").arg(i))));
    }
    start(feeds);
    // A maximised window on a 1280 x 720 screen leaves the tab about 520 pixels.
    tab_->resize(1240, 520);
    QApplication::processEvents();
    tab_->_place_feed_paned_sash();
    QApplication::processEvents();
    EXPECT_GE(tab_->table()->height(), 520 / 3 - 20);
    auto* lower = tab_->findChild<QScrollArea*>(QStringLiteral("feedsLowerPane"));
    ASSERT_NE(lower, nullptr);
    EXPECT_TRUE(lower->verticalScrollBar()->isVisible());
    // The save button is reached by scrolling, and Tab scrolls it into view.
    QPushButton* save = tab_->action_button(QStringLiteral("Hinzufügen / speichern"));
    tab_->form()->speech_box()->setFocus();
    QTest::keyClick(tab_->form()->speech_box(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), save);
    const QRect shown = lower->viewport()->rect();
    const QRect button(save->mapTo(lower->viewport(), QPoint(0, 0)), save->size());
    EXPECT_TRUE(shown.contains(button));
}

} // namespace
} // namespace merevane
