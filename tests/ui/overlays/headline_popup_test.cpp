/*
 * Checks HeadlinePopup, the window that lists new headlines as clickable cards, and the free
 * functions that build its title, note and source line. The text tests compare the strings made
 * for given shown and total counts, and fit the title into a width by font metrics. The widget
 * tests set the overlay geometry, show the popup and wait for it to be exposed. They then inspect
 * labels, layout and the scroll bar, or send synthetic mouse and wheel events and count the
 * signals with QSignalSpy.
 */
#include "ui/overlays/headline_popup.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

// An empty title picks the numbered default, so headline(n) gives a distinct uid, title and link
// for each n, with the same source and category.
Headline headline(int number, const QString& title = {}) {
    Headline item;
    item.uid = QStringLiteral("uid-%1").arg(number);
    item.title =
        title.isEmpty() ? QStringLiteral("Schlagzeile Nummer %1 über den Bodensee").arg(number) : title;
    item.link = QStringLiteral("https://example.org/artikel/%1").arg(number);
    item.source = QStringLiteral("Tagesblatt");
    item.category = QStringLiteral("Politik");
    return item;
}

QList<Headline> headlines(int count) {
    QList<Headline> items;
    for (int number = 1; number <= count; ++number) {
        items.append(headline(number));
    }
    return items;
}

// Press and release at the widget's centre, in its own coordinates, with no double click in
// between.
void click(QWidget* widget) {
    const QPoint local = widget->rect().center();
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, local);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, local);
}

void wheel(QWidget* widget, int delta) {
    const QPointF local = widget->rect().center();
    // Only the vertical angle delta carries the given amount; the pixel delta stays empty and
    // false marks the event as not inverted.
    QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

TEST(HeadlinePopupTexts, TitleAndNoteFollowShownAndTotal) {
    struct Case {
        int shown;
        int total;
        const char* title;
        const char* note;
    };
    // A note appears only when the total exceeds the shown count: 12−5 gives "Weitere 7". Equal,
    // zero or smaller totals give the bare title and an empty note.
    const Case cases[] = {
        {5, 12, "Neue Schlagzeilen (5 von 12)", "Weitere 7 neue Meldungen im Hauptfenster."},
        {3, 3, "Neue Schlagzeilen", ""},
        {3, 0, "Neue Schlagzeilen", ""},
        {4, 2, "Neue Schlagzeilen", ""},
        {50, 51, "Neue Schlagzeilen (50 von 51)", "Weitere 1 neue Meldungen im Hauptfenster."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(popup_title_text(c.shown, c.total), QString::fromUtf8(c.title))
            << c.shown << "/" << c.total;
        EXPECT_EQ(popup_note_text(c.shown, c.total), QString::fromUtf8(c.note)) << c.shown << "/" << c.total;
    }
    // Source and category are joined by " · ".
    EXPECT_EQ(popup_card_source_line(headline(1)), QStringLiteral("Tagesblatt · Politik"));
}

TEST(HeadlinePopup, ShowsOneCardPerHeadlineWithTheTotalAndTheNote) {
    HeadlinePopup popup(headlines(5), 12);
    EXPECT_EQ(popup.cards().size(), 5);
    EXPECT_EQ(popup.shown_count(), 5);
    EXPECT_EQ(popup.total_count(), 12);
    EXPECT_EQ(popup.title_label()->text(), QStringLiteral("Neue Schlagzeilen (5 von 12)"));
    ASSERT_NE(popup.note_label(), nullptr);
    EXPECT_EQ(popup.note_label()->text(), QStringLiteral("Weitere 7 neue Meldungen im Hauptfenster."));
    EXPECT_EQ(popup.card_title_label(0)->text(), headline(1).title);

    // A total below the number of headlines is raised to it, 3 here, so the title carries no count
    // and there is no note label at all.
    HeadlinePopup smaller_total(headlines(3), 1);
    EXPECT_EQ(smaller_total.total_count(), 3);
    EXPECT_EQ(smaller_total.title_label()->text(), QStringLiteral("Neue Schlagzeilen"));
    EXPECT_EQ(smaller_total.note_label(), nullptr);
}

TEST(HeadlinePopupTexts, AShortTitleKeepsTheCountAndGivesUpTheWordsFirst) {
    // The same 12 pt bold font that the header test expects on the popup's title label.
    QFont font = QApplication::font();
    font.setPointSize(12);
    font.setBold(true);
    const QFontMetrics metrics(font);
    const QString full = QStringLiteral("Neue Schlagzeilen (5 von 12)");
    const int full_width = metrics.horizontalAdvance(full);
    const int count_width = metrics.horizontalAdvance(QStringLiteral("(5 von 12)"));
    struct Case {
        int width;
        QString expected_start; // empty: only the count is left
    };
    // At the full width the title is whole, and one pixel less already cuts the words while the
    // start still reads "Neue". Just over the count plus " Ne…" leaves a start with N. At the
    // count's width or below only "(5 von 12)" remains, even where it is wider than the space.
    const Case cases[] = {
        {full_width, full},
        {full_width - 1, QStringLiteral("Neue")},
        {count_width + metrics.horizontalAdvance(QStringLiteral(" Ne…")) + 2, QStringLiteral("N")},
        {count_width, QString()},
        {count_width / 2, QString()},
    };
    for (const Case& c : cases) {
        const QString fitted = popup_title_fitting(5, 12, metrics, c.width);
        EXPECT_TRUE(fitted.endsWith(QStringLiteral("(5 von 12)"))) << fitted.toStdString() << " at " << c.width;
        if (c.expected_start.isEmpty()) {
            EXPECT_EQ(fitted, QStringLiteral("(5 von 12)")) << c.width;
        } else {
            EXPECT_TRUE(fitted.startsWith(c.expected_start)) << fitted.toStdString() << " at " << c.width;
            EXPECT_LE(metrics.horizontalAdvance(fitted), c.width) << fitted.toStdString();
        }
    }
    // Without a count the plain title is elided like any text.
    EXPECT_EQ(popup_title_fitting(3, 3, metrics, 1000), QStringLiteral("Neue Schlagzeilen"));
    EXPECT_LE(metrics.horizontalAdvance(popup_title_fitting(3, 3, metrics, 60)), 60);
}

// The popup at its minimum width, its default width and wide: the count stays whole in the window's
// own font, the controls stay in the header, and the whole title is in the tooltip when it was cut.
TEST(HeadlinePopup, TheTitleKeepsItsCountAtEveryWidth) {
    HeadlinePopup popup(headlines(5), 12);
    popup.set_overlay_geometry({434, 322, 100, 100});
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    const QString full = QStringLiteral("Neue Schlagzeilen (5 von 12)");
    // The minimum width, the default 434 and 900; processEvents lets the resize and relayout
    // finish before the label is read.
    for (const int width : {POPUP_MIN_WIDTH, 434, 900}) {
        popup.set_overlay_geometry({width, 322, 100, 100});
        QApplication::processEvents();
        QLabel* title = popup.title_label();
        const QString shown = title->text();
        EXPECT_TRUE(shown.endsWith(QStringLiteral("(5 von 12)"))) << shown.toStdString() << " at " << width;
        EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->contentsRect().width()) << width;
        // The tooltip holds the full title only when the shown text was shortened, while the
        // accessible name always carries it whole.
        EXPECT_EQ(title->toolTip(), shown == full ? QString() : full) << width;
        EXPECT_EQ(title->accessibleName(), full);
        const QRect title_box(title->mapTo(&popup, QPoint(0, 0)), title->size());
        const QRect read_all(popup.read_all_control()->mapTo(&popup, QPoint(0, 0)), popup.read_all_control()->size());
        const QRect close(popup.close_control()->mapTo(&popup, QPoint(0, 0)), popup.close_control()->size());
        // When the controls drop below the title they must start under it, otherwise to its right;
        // in both layouts the close control ends inside the window.
        if (popup.controls_below_title()) {
            EXPECT_LE(title_box.bottom(), read_all.top()) << width;
        } else {
            EXPECT_LE(title_box.right(), read_all.left()) << width;
        }
        EXPECT_LE(close.right(), popup.width()) << width;
    }
    EXPECT_EQ(popup.title_label()->text(), full) << "900 px leave room for the whole title";
    EXPECT_FALSE(popup.controls_below_title());
}

TEST(HeadlinePopup, TheControlsGiveWaySoTheWholeTitleShowsAtTheSmallestWidth) {
    // A three-digit total makes the title wider, so at the minimum width the controls move to
    // their own row and the title stays whole, with no tooltip.
    HeadlinePopup popup(headlines(5), 332);
    popup.set_overlay_geometry({POPUP_MIN_WIDTH, 322, 100, 100});
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QApplication::processEvents();
    EXPECT_EQ(popup.title_label()->text(), QStringLiteral("Neue Schlagzeilen (5 von 332)"));
    EXPECT_TRUE(popup.controls_below_title());
    EXPECT_TRUE(popup.title_label()->toolTip().isEmpty());
    // The controls stay whole and inside the window on their own row.
    const QRect close(popup.close_control()->mapTo(&popup, QPoint(0, 0)), popup.close_control()->size());
    EXPECT_LE(close.right(), popup.width());
    EXPECT_GT(popup.read_all_control()->width(), 0);
    // Wide again: one row.
    popup.set_overlay_geometry({900, 322, 100, 100});
    QApplication::processEvents();
    EXPECT_FALSE(popup.controls_below_title());
    EXPECT_EQ(popup.title_label()->text(), QStringLiteral("Neue Schlagzeilen (5 von 332)"));
}

TEST(HeadlinePopup, HeaderControlsHaveTheirTextsAndLook) {
    HeadlinePopup popup(headlines(1));
    EXPECT_EQ(popup.close_control()->text(), QStringLiteral("X"));
    EXPECT_EQ(popup.reset_control()->text(), QStringLiteral("↗"));
    EXPECT_EQ(popup.reset_control()->toolTip(),
              QStringLiteral("Standardposition: setzt Position und Größe des Schlagzeilenfensters zurück"));
    EXPECT_EQ(popup.read_all_control()->text(), QStringLiteral("Alles gelesen"));
    EXPECT_EQ(popup.grip()->text(), QStringLiteral("◢"));
    // Screen readers get words, not symbols.
    EXPECT_EQ(popup.close_control()->accessibleName(), QStringLiteral("Schließen"));
    EXPECT_EQ(popup.reset_control()->accessibleName(), QStringLiteral("Standardposition"));
    EXPECT_EQ(popup.read_all_control()->accessibleName(), QStringLiteral("Alles gelesen"));
    EXPECT_EQ(popup.grip()->accessibleName(), QStringLiteral("Größe ändern"));
    EXPECT_EQ(popup.cards().first()->accessibleName(), headline(1).title);
    // The title is the drag area and shows a move cursor; cards are clickable and show a pointing
    // hand.
    EXPECT_EQ(popup.title_label()->cursor().shape(), Qt::SizeAllCursor);
    EXPECT_EQ(popup.cards().first()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(popup.title_label()->font().bold());
    EXPECT_EQ(popup.title_label()->font().pointSize(), 12);
    EXPECT_EQ(popup.card_title_label(0)->font().pointSize(), 10);
    EXPECT_EQ(popup.scroll_area()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(popup.minimumSize(), QSize(POPUP_MIN_WIDTH, POPUP_MIN_HEIGHT));
}

TEST(HeadlinePopup, FeedTextsStayPlainText) {
    // Title, source and category carry markup, a file link and an entity, and must all appear
    // exactly as given.
    Headline hostile =
        headline(1, QStringLiteral("<b>Fett</b> <a href=\"file:///etc/passwd\">Link</a> &amp;"));
    hostile.source = QStringLiteral("<i>Quelle</i>");
    hostile.category = QStringLiteral("<img src=x>");
    HeadlinePopup popup({hostile});
    QLabel* title = popup.card_title_label(0);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), hostile.title);
    EXPECT_FALSE(title->openExternalLinks());
    // Every label in the popup uses plain text, not only the card titles.
    for (QLabel* label : popup.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    const QList<QLabel*> labels = popup.cards().first()->findChildren<QLabel*>();
    // A card holds two labels; the first one found is the source line, which shows the tags as
    // written.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.first()->text(), QStringLiteral("<i>Quelle</i> · <img src=x>"));
}

TEST(HeadlinePopup, ClicksReportTheirAction) {
    HeadlinePopup popup(headlines(3));
    popup.set_overlay_geometry({434, 322, 100, 100});
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QSignalSpy opened(&popup, &HeadlinePopup::headline_clicked);
    QSignalSpy closed(&popup, &HeadlinePopup::close_clicked);
    QSignalSpy reset(&popup, &HeadlinePopup::reset_clicked);
    QSignalSpy read_all(&popup, &HeadlinePopup::read_all_clicked);

    // Clicks on the card, its title label and its source line each count as a click on that card
    // and carry that card's headline.
    click(popup.cards()[1]);
    click(popup.card_title_label(2));
    const QList<QLabel*> second_lines = popup.cards()[0]->findChildren<QLabel*>();
    click(second_lines.first()); // the source line counts as the card
    ASSERT_EQ(opened.count(), 3);
    EXPECT_EQ(opened.at(0).at(0).value<Headline>().uid, QStringLiteral("uid-2"));
    EXPECT_EQ(opened.at(1).at(0).value<Headline>().uid, QStringLiteral("uid-3"));
    EXPECT_EQ(opened.at(2).at(0).value<Headline>().uid, QStringLiteral("uid-1"));

    click(popup.close_control());
    click(popup.reset_control());
    click(popup.read_all_control());
    click(popup.title_label()); // a drag area, not a control
    // Each header control emitted its own signal once, and the click on the title added no
    // headline.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(read_all.count(), 1);
    EXPECT_EQ(opened.count(), 3);

    // A press that ends outside the card is no click.
    QWidget* card = popup.cards()[0];
    QTest::mousePress(card, Qt::LeftButton, Qt::NoModifier, card->rect().center());
    QTest::mouseRelease(card, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
    EXPECT_EQ(opened.count(), 3);
}

TEST(HeadlinePopup, CardsFillTheWidthAndWrapLongTitlesByTheFontMetrics) {
    const QString long_title = QStringLiteral(
        "Bundesregierung beschließt nach langer Debatte ein umfassendes Paket für Klimaschutz, Verkehr, "
        "Wohnungsbau und die Förderung erneuerbarer Energien in allen Ländern");
    HeadlinePopup popup({headline(1, long_title), headline(2, QStringLiteral("Kurz"))});
    popup.set_overlay_geometry({434, 500, 100, 100});
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QApplication::processEvents();

    const int viewport_width = popup.scroll_area()->viewport()->width();
    for (QWidget* card : popup.cards()) {
        // Every card is as wide as the scroll area's viewport and starts at or after its left
        // edge.
        EXPECT_EQ(card->width(), viewport_width);
        EXPECT_GE(card->geometry().left(), 0);
    }
    QLabel* wrapped = popup.card_title_label(0);
    QLabel* single = popup.card_title_label(1);
    const QFontMetrics metrics(wrapped->font());
    EXPECT_GT(metrics.horizontalAdvance(long_title), wrapped->contentsRect().width());
    // The long title takes several lines of the real font, the short one exactly one.
    EXPECT_GE(wrapped->height(), single->height() + metrics.lineSpacing());
    EXPECT_GE(single->height(), metrics.height());
    // The wrapped title makes its card taller than the card with the short title.
    EXPECT_GT(popup.cards()[0]->height(), popup.cards()[1]->height());
}

TEST(HeadlinePopup, TheWheelScrollsThreeTenthsOfTheVisibleHeight) {
    HeadlinePopup popup(headlines(20), 20);
    popup.set_overlay_geometry({400, 300, 100, 100});
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QApplication::processEvents();
    QScrollBar* bar = popup.scroll_area()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The step is 30 percent of the viewport height in integer arithmetic; a 250 px viewport, for
    // example, gives 75.
    const int step = popup.scroll_area()->viewport()->height() * 3 / 10;

    wheel(popup.card_title_label(0), -1); // the size of the delta does not matter
    EXPECT_EQ(bar->value(), step);
    wheel(popup.scroll_area()->viewport(), -720);
    EXPECT_EQ(bar->value(), 2 * step);
    // A positive delta scrolls back up by one step, whatever widget under the cursor receives the
    // wheel.
    wheel(popup.cards()[0], 120);
    EXPECT_EQ(bar->value(), step);
}

TEST(HeadlinePopup, TheGripResizesAndTheHeaderDrags) {
    HeadlinePopup popup(headlines(2));
    // The geometry reads width, height, x, y: 434 by 322 at 500,40.
    popup.set_overlay_geometry({434, 322, 500, 40});
    QSignalSpy changed(&popup, &OverlayWindow::geometry_changed);
    // The popup is never shown here, so press, move and release are sent directly, each with its
    // local position mapped from the global point.
    const auto drag = [](QWidget* widget, QPoint from, QPoint to) {
        for (const auto& [type, at] :
             {std::pair{QEvent::MouseButtonPress, from}, std::pair{QEvent::MouseMove, to},
              std::pair{QEvent::MouseButtonRelease, to}}) {
            QMouseEvent event(type, QPointF(widget->mapFromGlobal(at)), QPointF(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(widget, &event);
        }
    };
    drag(popup.grip(), {900, 350}, {700, 200});
    // The grip moves 200 px left and 150 px up. The height follows, 322−150 = 172, while the width
    // stops at 360 instead of 234. The position stays at 500,40.
    EXPECT_EQ(popup.geometry_string(), QStringLiteral("360x172+500+40"));
    drag(popup.title_label(), {600, 50}, {560, 70});
    // The header moves 40 px left and 20 px down, giving 460,60 with the size unchanged, and each
    // drag reports geometry_changed once.
    EXPECT_EQ(popup.geometry_string(), QStringLiteral("360x172+460+60"));
    EXPECT_EQ(changed.count(), 2);
}

} // namespace
} // namespace merevane::ui
