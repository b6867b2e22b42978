/*
 * Drives a SuggestionsView through its slots, its table, its header and synthetic mouse events,
 * and checks what it shows and which signals it emits. The fixture builds one shown view per test
 * and records the names or URLs carried by add_requested, test_requested, open_requested and
 * notice into lists. rows_of turns plain names into suggestion rows through suggestion_row.
 * Several tests call set_content again in the middle of a user action. This checks that the action
 * still reaches the suggestion the user picked, not whatever row now holds its old index.
 */
#include "ui/main_window/suggestions_table_model.h"
#include "ui/main_window/suggestions_view.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

// Builds a FeedConfig whose URL is the example.org base plus the name, so each distinct name gives
// a distinct URL that later assertions compare against; the other fields are the same for every
// name.
FeedConfig feed(const QString& name) {
    return FeedConfig{name, QStringLiteral("https://example.org/") + name, QStringLiteral("Politik"),
                      QStringLiteral("de"), true, true};
}

// Rows for the names, with the headline counts given (the catalog's "headline_count").
std::vector<SuggestionRow> rows_of(const QStringList& names, const QList<int>& counts = {}) {
    std::vector<SuggestionRow> rows;
    for (qsizetype i = 0; i < names.size(); ++i) {
        SuggestionCatalogEntry entry;
        entry.url = feed(names.at(i)).url;
        // Names past the end of counts get no headline_count, so rows_of(names) with the default
        // empty list leaves every count cell empty, which the tooltip test relies on.
        if (i < counts.size()) {
            entry.headline_count = QString::number(counts.at(i));
        }
        // entry is local to this pass of the loop, so only what suggestion_row takes from it
        // during the call carries into the row.
        rows.push_back(suggestion_row(feed(names.at(i)), &entry));
    }
    return rows;
}

class SuggestionsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts sorted by the "name" key; the header test expects this to read "Name ↑" before
        // any click.
        view_ = std::make_unique<SuggestionsView>(QStringLiteral("name"), false);
        // A fixed size gives the table room, so the visualRect and header positions used by the
        // click helpers fall inside the viewport.
        view_->resize(900, 360);
        QObject::connect(view_.get(), &SuggestionsView::add_requested,
                         [this](const FeedConfig& f) { added_.append(f.name); });
        QObject::connect(view_.get(), &SuggestionsView::test_requested,
                         [this](const FeedConfig& f) { tested_.append(f.name); });
        QObject::connect(view_.get(), &SuggestionsView::open_requested,
                         [this](const FeedConfig& f) { opened_.append(f.url); });
        QObject::connect(view_.get(), &SuggestionsView::notice, [this](const QString& t) { notices_.append(t); });
        // Shown so that isVisible on the label, table and button can be true; under a hidden
        // parent Qt reports all of them as not visible.
        view_->show();
    }

    // Centre of the row's first cell in viewport coordinates, which is what the QTest mouse calls
    // on the viewport expect.
    QPoint row_centre(int row) const {
        return view_->table()->visualRect(view_->model()->index(row, 0)).center();
    }

    QString shown_name(int row) const { return view_->model()->cell_text(row, SUG_NAME); }

    // Replays a double click as press, release, the between_clicks_ hook, then a
    // MouseButtonDblClick event. The hook lets a test refill the table after the first click has
    // selected a row by position but before the double click arrives.
    void double_click(const QPoint& pos) {
        QWidget* viewport = view_->table()->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, pos);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, pos);
        between_clicks_();
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(pos), viewport->mapToGlobal(QPointF(pos)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers synchronously, so any signal the double click causes is already
        // recorded when double_click returns.
        QCoreApplication::sendEvent(viewport, &dbl);
    }

    std::unique_ptr<SuggestionsView> view_;
    // A no-op by default; each test gets a new fixture, so a hook left set ends with its test.
    std::function<void()> between_clicks_ = [] {};
    QStringList added_;
    QStringList tested_;
    QStringList opened_;
    QStringList notices_;
};

TEST_F(SuggestionsViewTest, EmptyTableSaysWhyInOneLine) {
    struct Case {
        int available;
        QString text;
        bool bold;
    };
    // Two reasons for an empty table: 40 suggestions exist but none match the filters, shown bold
    // with the total, or there are none at all, shown plain.
    const QList<Case> cases{
        {40,
         QStringLiteral("Mit diesen Auswahlbedingungen können keine Vorschläge angezeigt werden. Es gibt aber "
                        "insgesamt 40 Vorschläge."),
         true},
        {0, QStringLiteral("Keine weiteren Vorschläge."), false},
    };
    for (const Case& c : cases) {
        view_->set_content(c.available, {});
        EXPECT_TRUE(view_->message_label()->isVisible());
        EXPECT_EQ(view_->message_label()->text(), c.text);
        EXPECT_EQ(view_->message_label()->font().bold(), c.bold);
        // Plain text, so the message is never parsed as rich text.
        EXPECT_EQ(view_->message_label()->textFormat(), Qt::PlainText);
        EXPECT_FALSE(view_->table()->isVisible());
        EXPECT_FALSE(view_->add_button()->isVisible());
        // The table is kept for the next refill, only hidden.
        view_->set_content(3, rows_of({"a", "b", "c"}));
        EXPECT_TRUE(view_->table()->isVisible());
        EXPECT_FALSE(view_->message_label()->isVisible());
        // After the refill the count line replaces the message; looping over both cases also
        // checks that a fill after each kind of empty state brings the table back.
        EXPECT_EQ(view_->count_label()->text(),
                  QStringLiteral("3 passende Vorschläge. Alle Treffer sind in der Tabelle, die Liste ist scrollbar."));
    }
}

TEST_F(SuggestionsViewTest, HeadingClicksSortAndFlipWithTheMarker) {
    const QStringList names{"a", "b", "c"};
    const QList<int> counts{5, 9, 1};
    // The view only reports sort_changed; this handler plays the owner and refills with the same
    // unsorted rows, so any order seen must come from the view's own sort.
    QObject::connect(view_.get(), &SuggestionsView::sort_changed,
                     [&] { view_->set_content(3, rows_of(names, counts)); });
    view_->set_content(3, rows_of(names, counts));
    QHeaderView* header = view_->table()->horizontalHeader();
    const auto heading = [&](int column) {
        return view_->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    };
    EXPECT_EQ(heading(SUG_NAME), QStringLiteral("Name ↑"));
    // A point 10 px into the count section, at half the header's height, lands on that section's
    // heading.
    const QPoint count_heading(header->sectionViewportPosition(SUG_COUNT) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, count_heading);
    EXPECT_EQ(heading(SUG_COUNT), QStringLiteral("Meldungen ↑"));
    EXPECT_EQ(heading(SUG_NAME), QStringLiteral("Name"));
    // Ascending by count: c has 1, a 5 and b 9, so c comes first; the second click reverses the
    // order and b with 9 leads.
    EXPECT_EQ(shown_name(0), QStringLiteral("c"));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, count_heading);
    EXPECT_EQ(heading(SUG_COUNT), QStringLiteral("Meldungen ↓"));
    EXPECT_EQ(shown_name(0), QStringLiteral("b"));
    // sort_column reports the key "count", not the heading text, and sort_reverse records the
    // second click.
    EXPECT_EQ(view_->sort_column(), QStringLiteral("count"));
    EXPECT_TRUE(view_->sort_reverse());
    // Columns keep their widths and the minimum.
    EXPECT_EQ(header->sectionSize(SUG_NAME), 280);
    EXPECT_EQ(header->minimumSectionSize(), 50);
}

// With nothing selected, a table of one row takes that row as the choice. With two rows, add and
// open each send the same notice and emit nothing, hence the two equal entries at the end.
TEST_F(SuggestionsViewTest, TheOnlyRowIsUsedWithoutASelection) {
    view_->set_content(1, rows_of({"einzig"}));
    view_->table()->selectionModel()->clear();
    view_->test_selected_suggestion();
    EXPECT_EQ(tested_, QStringList{"einzig"});
    view_->set_content(2, rows_of({"a", "b"}));
    view_->table()->selectionModel()->clear();
    view_->add_selected_suggestion();
    view_->open_selected_suggestion_url();
    EXPECT_TRUE(added_.isEmpty());
    EXPECT_EQ(notices_, QStringList(2, QStringLiteral("Bitte zuerst einen Vorschlag auswählen.")));
}

// A background refill between the user's choice and the action reorders the rows: every way of adding
// still adds what the user chose.
TEST_F(SuggestionsViewTest, ARefillBeforeTheActionKeepsTheChosenSuggestion) {
    const QStringList before{"a", "b", "c", "d"};
    // The refill puts "0" in front, so the chosen "c" moves from row 2 to row 3; an action that
    // went by row number would add "b".
    const QStringList after{"0", "a", "b", "c", "d"};
    struct Case {
        const char* way;
        std::function<void()> act;
    };
    const QList<Case> cases{
        {"button",
         [&] {
             // Row 2 holds "c" before the refill; select it, refill, then press the button.
             view_->table()->selectionModel()->select(view_->model()->index(2, 0),
                                                      QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
             view_->set_content(5, rows_of(after));
             QTest::mouseClick(view_->add_button(), Qt::LeftButton);
         }},
        {"double click",
         [&] {
             // The refill lands after the press has selected row 2 by position and before the
             // double-click event arrives.
             between_clicks_ = [&] { view_->set_content(5, rows_of(after)); };
             double_click(row_centre(2));
             between_clicks_ = [] {};
         }},
        {"context menu",
         [&] {
             // The test owns the returned menu through unique_ptr, which deletes it at the end of
             // this case.
             std::unique_ptr<QMenu> menu(view_->_build_context_menu(row_centre(2)));
             ASSERT_TRUE(menu);
             QStringList entries;
             for (QAction* action : menu->actions()) {
                 entries.append(action->text());
             }
             EXPECT_EQ(entries, (QStringList{"RSS-URL im Browser öffnen", "Vorschlag prüfen", "Vorschlag übernehmen"}));
             view_->set_content(5, rows_of(after));
             // The third entry is "Vorschlag übernehmen", triggered only after the refill has
             // shifted the rows.
             menu->actions().at(2)->trigger();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        added_.clear();
        // Each case starts again from the four-row table, so selection and row positions are the
        // same for all three ways.
        view_->set_content(4, rows_of(before));
        ASSERT_EQ(shown_name(2), QStringLiteral("c"));
        c.act();
        EXPECT_EQ(added_, QStringList{"c"});
        // The chosen suggestion stays selected across the refill.
        EXPECT_EQ(view_->chosen_url(), feed(QStringLiteral("c")).url);
    }
}

// Row 1 holds "b" at the first click; the refill removes b and puts "c" in row 1, so a double
// click that went by position would add c instead of nothing.
TEST_F(SuggestionsViewTest, ADoubleClickOnASuggestionThatWentAwayAddsNothing) {
    view_->set_content(3, rows_of({"a", "b", "c"}));
    between_clicks_ = [&] { view_->set_content(2, rows_of({"a", "c"})); };
    double_click(row_centre(1));
    EXPECT_TRUE(added_.isEmpty());
}

// A first fill with no choice selects row 0. When the chosen b at row 1 is removed, both the
// selection and the current index fall back to row 0, not to row 1 where c now sits.
TEST_F(SuggestionsViewTest, ARefillSelectsTheFirstRowWhenTheChosenOneIsGone) {
    view_->set_content(3, rows_of({"a", "b", "c"}));
    // value(0) on an empty selection gives an invalid index with row -1, so a missing selection
    // fails the check instead of crashing.
    EXPECT_EQ(view_->table()->selectionModel()->selectedRows().value(0).row(), 0);
    view_->table()->selectionModel()->select(view_->model()->index(1, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_->set_content(2, rows_of({"a", "c"}));
    EXPECT_EQ(view_->table()->selectionModel()->selectedRows().value(0).row(), 0);
    EXPECT_EQ(view_->table()->currentIndex().row(), 0);
}

// A name made of markup must come back HTML-escaped inside the tooltip, so the tooltip shows those
// characters instead of an image element.
TEST_F(SuggestionsViewTest, CellTooltipsArePlainText) {
    view_->set_content(1, rows_of({"<img src=x>"}));
    const QString tip = view_->model()->data(view_->model()->index(0, SUG_NAME), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("Vollständiger Zellinhalt: &lt;img src=x&gt;"))) << tip.toStdString();
    // An empty cell has none.
    EXPECT_FALSE(view_->model()->data(view_->model()->index(0, SUG_COUNT), Qt::ToolTipRole).isValid());
    // Header tooltips explain the columns; only the age column's text is checked here.
    EXPECT_TRUE(view_->model()
                    ->headerData(SUG_AGE, Qt::Horizontal, Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("Alter der neuesten Meldung in Stunden.")));
}

} // namespace
} // namespace merevane::ui
