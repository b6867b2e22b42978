/*
 * Drives the Newsticker overlay window through real Qt events and its test accessors. Headlines go
 * in through set_headlines, the window lays them out as virtual rows, and the tests check what it
 * paints, which rows it paints, and which signals it emits. Those signals cover searching, hover
 * pausing, opening a headline, changing a feed and closing. The fixture shows one window per test,
 * with a feed lookup that gives three special feed addresses muted, inactive and empty flags. Rows
 * are found through virtual_rows() and turned into canvas points with the current scroll offset,
 * so clicks and moves land in known rows.
 */
#include "rss_service/dates.h"
#include "ui/overlays/newsticker_colors.h"
#include "ui/overlays/newsticker_window.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

// Feed addresses that the lookup below answers with muted, inactive or empty flags; every other
// address counts as fully enabled.
const QString MUTED_FEED = QStringLiteral("https://muted.example/rss");
const QString INACTIVE_FEED = QStringLiteral("https://inactive.example/rss");
const QString GONE_FEED = QStringLiteral("https://gone.example/rss");

// Each index gets its own uid and link. It also gets a publication time index minutes before 20:00
// local time on the given day, so higher indexes are older. The source is the feed's host name.
Headline make_headline(int index, const QString& title, const QString& feed_url = "https://a.example/rss",
                       int day = 22) {
    Headline h;
    h.uid = QStringLiteral("uid-%1").arg(index);
    h.title = title;
    h.summary = QStringLiteral("Zusammenfassung %1").arg(index);
    h.source = QUrl(feed_url).host();
    h.feed_url = feed_url;
    h.link = QStringLiteral("https://%1/artikel/%2").arg(QUrl(feed_url).host()).arg(index);
    h.published_iso =
        to_utc_iso(QDateTime(QDate(2026, 5, day), QTime(20, 0).addSecs(-60 * index), Qt::LocalTime));
    return h;
}

// The day steps back every 400 headlines, 22 - i / 400, so 1200 headlines spread over the 22nd,
// 21st and 20th, each with its own day row.
QList<Headline> many_headlines(int count) {
    QList<Headline> list;
    for (int i = 0; i < count; ++i) {
        list.append(
            make_headline(i, QStringLiteral("Meldung %1 über Politik, Wetter und die Lage im Land").arg(i),
                          "https://a.example/rss", 22 - i / 400));
    }
    return list;
}

// Gives the window the flags behind its tints, tooltips and menu entries; the unconfigured feed
// gets default-constructed flags.
NewstickerFeedFlags lookup(const Headline& headline) {
    if (headline.feed_url == MUTED_FEED) {
        return {true, true, false};
    }
    if (headline.feed_url == INACTIVE_FEED) {
        return {true, false, true};
    }
    if (headline.feed_url == GONE_FEED) {
        return {};
    }
    return {true, true, true};
}

class NewstickerWindowTest : public ::testing::Test {
protected:
    // The lookup is installed before the window is shown and before any headline arrives.
    // processEvents lets showing and layout finish before a test reads sizes. The window starts
    // 320 by 420 wide and high, as the first edge-handle case shows.
    void SetUp() override {
        window = std::make_unique<NewstickerWindow>();
        window->set_feed_lookup(lookup);
        window->set_overlay_geometry({320, 420, 40, 40});
        window->show_overlay();
        QCoreApplication::processEvents();
    }

    // An empty list is passed as an empty display list, so it shows the loading message rather
    // than "Keine Treffer.".
    void show(const QList<Headline>& headlines, const QSet<QString>& new_keys = {}) {
        window->set_headlines(headlines, new_keys, headlines.isEmpty());
    }

    // The first row of the given type whose headline satisfies `match` (any row when no match is given).
    int row_of(NewstickerRowType type, const std::function<bool(const Headline&)>& match = {}) const {
        const NewstickerRows& rows = window->virtual_rows();
        for (int i = 0; i < rows.rows.size(); ++i) {
            if (rows.rows[i].type != type) {
                continue;
            }
            if (!match || match(window->shown_headlines().at(rows.rows[i].headline_index))) {
                return i;
            }
        }
        return -1;
    }

    // Canvas coordinates of a point inside a row, as currently scrolled.
    QPoint point_in_row(int row, int x = 60) const {
        // Rows live on a virtual canvas. Subtracting the scroll offset turns a row's top into a
        // point in the widget, here 3 px inside the row.
        return {x, window->virtual_rows().tops[row] + 3 - window->scroll_offset()};
    }

    QImage paint_canvas() const {
        // Rendering runs the canvas's painting, which is also what fills last_painted_rows.
        QImage image(window->canvas()->size(), QImage::Format_RGB32);
        window->canvas()->render(&image);
        return image;
    }

    QStringList shown_titles() const {
        QStringList titles;
        for (const Headline& h : window->shown_headlines()) {
            titles.append(h.title);
        }
        return titles;
    }

    std::unique_ptr<NewstickerWindow> window;
};

TEST_F(NewstickerWindowTest, IsAToolWindowShownWithoutTakingTheFocus) {
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(window->minimumWidth(), 260);
    EXPECT_EQ(window->minimumHeight(), 90);
    EXPECT_EQ(window->search_field()->placeholderText(), "Suchtext eingeben");
    EXPECT_TRUE(window->placeholder_active());
    EXPECT_FALSE(window->search_field()->hasFocus());
    EXPECT_EQ(window->close_control()->text(), "X");
}

TEST_F(NewstickerWindowTest, ShowsWhichMessageFitsAnEmptyList) {
    ASSERT_EQ(window->virtual_rows().rows.size(), 1);
    EXPECT_EQ(window->virtual_rows().rows[0].text, "Newsticker lädt...");

    // A query that matches nothing in a non-empty display list.
    window->set_search_text("  Erdbeben ");
    EXPECT_EQ(window->search_query(), "Erdbeben");
    EXPECT_FALSE(window->placeholder_active());
    // The query is still set from set_search_text, so an empty result with a non-empty display
    // list reads as no matches.
    window->set_headlines({}, {}, false);
    ASSERT_EQ(window->virtual_rows().rows.size(), 1);
    EXPECT_EQ(window->virtual_rows().rows[0].text, "Keine Treffer.");

    // Nothing at all yet: still loading, whatever the query.
    window->set_headlines({}, {}, true);
    EXPECT_EQ(window->virtual_rows().rows[0].text, "Newsticker lädt...");
}

TEST_F(NewstickerWindowTest, SearchFiltersOnlyAfterTheTypingDelay) {
    const QList<Headline> all = {make_headline(1, "Vulkan auf Island bricht aus"),
                                 make_headline(2, "Bundestag berät Haushalt"),
                                 make_headline(3, "Neuer VULKAN-Ausbruch erwartet")};
    // What the application does with a new query: filter and hand the rows back.
    QObject::connect(window.get(), &NewstickerWindow::search_text_changed, window.get(),
                     [&](const QString& query) {
                         QList<Headline> matches;
                         for (const Headline& h : all) {
                             if (query.isEmpty() || h.title.contains(query, Qt::CaseInsensitive)) {
                                 matches.append(h);
                             }
                         }
                         window->set_headlines(matches, {}, false);
                     });
    QSignalSpy searched(window.get(), &NewstickerWindow::search_text_changed);
    show(all);

    // Typing arms a 450 ms delay. Until it fires, neither the signal nor the list changes.
    QTest::keyClicks(window->search_field(), "vulkan");
    EXPECT_EQ(window->search_field()->text(), "vulkan");
    EXPECT_TRUE(window->search_timer().isActive());
    EXPECT_EQ(window->search_timer().interval(), 450);
    EXPECT_EQ(searched.count(), 0);
    EXPECT_EQ(shown_titles().size(), 3);

    // QSignalSpy::wait runs the event loop until the delayed signal arrives, at most 5 s. The
    // case-insensitive handler then keeps both Vulkan titles.
    ASSERT_TRUE(searched.wait(5000));
    EXPECT_EQ(searched.takeFirst().at(0).toString(), "vulkan");
    EXPECT_EQ(shown_titles(),
              QStringList({"Vulkan auf Island bricht aus", "Neuer VULKAN-Ausbruch erwartet"}));

    // Return filters at once.
    QTest::keyClicks(window->search_field(), " auf");
    // Return sends the pending search at once: the timer stops, and the whole field text goes out
    // in one signal.
    QTest::keyClick(window->search_field(), Qt::Key_Return);
    EXPECT_FALSE(window->search_timer().isActive());
    ASSERT_EQ(searched.count(), 1);
    EXPECT_EQ(searched.takeFirst().at(0).toString(), "vulkan auf");
    EXPECT_EQ(shown_titles(), QStringList({"Vulkan auf Island bricht aus"}));

    // Escape empties the field and shows the full list again at once.
    QTest::keyClick(window->search_field(), Qt::Key_Escape);
    EXPECT_EQ(window->search_field()->text(), "");
    ASSERT_EQ(searched.count(), 1);
    EXPECT_EQ(searched.takeFirst().at(0).toString(), "");
    EXPECT_EQ(shown_titles().size(), 3);
    EXPECT_FALSE(window->search_timer().isActive());
}

TEST_F(NewstickerWindowTest, HoverPauseEndsOnlyWhenThePointerStaysOutside) {
    QSignalSpy paused(window.get(), &NewstickerWindow::hover_paused_changed);
    // Entering the canvas pauses at once and reports it through hover_paused_changed with true.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(window->canvas(), &enter);
    ASSERT_EQ(paused.count(), 1);
    EXPECT_TRUE(paused.takeFirst().at(0).toBool());
    EXPECT_TRUE(window->hover_paused());

    // Moving between parts of the window: a leave followed by an enter keeps the pause.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window->canvas(), &leave);
    // Leaving only arms a 120 ms resume timer. Crossing from the canvas into the search field
    // therefore delivers an enter that cancels the timer without any signal.
    EXPECT_TRUE(window->hover_resume_timer().isActive());
    EXPECT_EQ(window->hover_resume_timer().interval(), 120);
    QApplication::sendEvent(window->search_field(), &enter);
    EXPECT_FALSE(window->hover_resume_timer().isActive());
    EXPECT_EQ(paused.count(), 0);

    QApplication::sendEvent(window->search_field(), &leave);
    QCursor::setPos(window->frameGeometry().center());
    if (QCursor::pos() != window->frameGeometry().center()) {
        GTEST_SKIP() << "this platform cannot place the pointer";
    }
    // resume_after_hover is called directly instead of waiting for the timer. With the pointer
    // placed inside the frame, the pause stays and nothing is emitted.
    window->resume_after_hover();
    EXPECT_TRUE(window->hover_paused());
    EXPECT_EQ(paused.count(), 0);

    QCursor::setPos(window->frameGeometry().bottomRight() + QPoint(40, 40));
    window->resume_after_hover();
    EXPECT_FALSE(window->hover_paused());
    ASSERT_EQ(paused.count(), 1);
    EXPECT_FALSE(paused.takeFirst().at(0).toBool());
}

TEST_F(NewstickerWindowTest, TitlesAndTooltipsStayPlainText) {
    // Markup, an entity and a file link must reach the rows and the tooltip as literal characters.
    Headline markup = make_headline(1, "<b>Fett</b> &amp; <a href='file:///etc'>Link</a>");
    markup.summary = "<img src=x onerror=alert(1)>";
    show({markup});
    const int row = row_of(NewstickerRowType::headline);
    ASSERT_GE(row, 0);
    EXPECT_EQ(window->virtual_rows().rows[row].lines.join(' '),
              "<b>Fett</b> &amp; <a href='file:///etc'>Link</a>");

    const QPoint inside = point_in_row(row);
    // A move with no buttons held is what shows the row tooltip. The event carries the canvas
    // point and its global position.
    QMouseEvent move(QEvent::MouseMove, QPointF(inside), QPointF(window->canvas()->mapToGlobal(inside)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window->canvas(), &move);
    QLabel* tooltip = window->row_tooltip();
    EXPECT_TRUE(tooltip->isVisible());
    EXPECT_EQ(tooltip->textFormat(), Qt::PlainText);
    // The tooltip text starts with the raw title and then the raw summary, left unescaped because
    // the label shows plain text. Its width stays within 360 px.
    EXPECT_TRUE(tooltip->text().startsWith("<b>Fett</b> &amp; <a href='file:///etc'>Link</a>\n"
                                           "<img src=x onerror=alert(1)>\n"));
    EXPECT_LE(tooltip->width(), 360);

    // Over a day row, and when the pointer leaves the canvas, the tooltip goes away.
    const QPoint over_day = point_in_row(row_of(NewstickerRowType::day));
    QMouseEvent to_day(QEvent::MouseMove, QPointF(over_day), QPointF(window->canvas()->mapToGlobal(over_day)),
                       Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window->canvas(), &to_day);
    EXPECT_FALSE(tooltip->isVisible());
    QApplication::sendEvent(window->canvas(), &move);
    EXPECT_TRUE(tooltip->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window->canvas(), &leave);
    EXPECT_FALSE(tooltip->isVisible());

    // The search field and the close control use the same tooltip label, each with a fixed text.
    const std::pair<QWidget*, QString> controls[] = {{window->search_field(), "Ticker durchsuchen"},
                                                     {window->close_control(), "Newsticker schließen"}};
    for (const auto& [control, text] : controls) {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(control, &enter);
        EXPECT_TRUE(tooltip->isVisible());
        EXPECT_EQ(tooltip->text(), text);
        QApplication::sendEvent(control, &leave);
        EXPECT_FALSE(tooltip->isVisible());
    }
}

TEST_F(NewstickerWindowTest, PaintsDayBandsStateTintsAndSourceStripes) {
    const Headline plain = make_headline(1, "Normal", "https://a.example/rss", 22);
    const Headline muted = make_headline(2, "Stumm", MUTED_FEED, 22);
    const Headline inactive = make_headline(3, "Inaktiv", INACTIVE_FEED, 21);
    // plain and muted are marked new. inactive falls on the 21st, which gives the second day row
    // and follows the separator.
    show({plain, muted, inactive}, {newsticker_row_key(plain), newsticker_row_key(muted)});
    const QImage image = paint_canvas();

    const NewstickerRows& rows = window->virtual_rows();
    QStringList days;
    for (const NewstickerRow& row : rows.rows) {
        if (row.type == NewstickerRowType::day) {
            days.append(row.text);
        }
    }
    EXPECT_EQ(days, QStringList({"Freitag, 22.05.2026", "Donnerstag, 21.05.2026"}));

    // QColor::name() returns lower-case #rrggbb, so the expected colours are lower case and the
    // source colour is lowered to match.
    const auto pixel = [&](int row, int x, int dy) {
        return image.pixelColor(x, rows.tops[row] + dy).name();
    };
    const int day = row_of(NewstickerRowType::day);
    EXPECT_EQ(pixel(day, 1, 3), "#1e293b");
    const struct {
        const Headline& headline;
        const char* background;
    } cases[] = {{plain, "#ffffff"}, {muted, "#dcfce7"}, {inactive, "#fca5a5"}};
    for (const auto& c : cases) {
        const int row =
            row_of(NewstickerRowType::headline, [&](const Headline& h) { return h == c.headline; });
        ASSERT_GE(row, 0);
        // x 6, 3 px above the row's bottom, samples the state background; x 1 at mid-height
        // samples the source stripe.
        EXPECT_EQ(pixel(row, 6, rows.rows[row].height - 3), c.background) << c.headline.title.toStdString();
        EXPECT_EQ(pixel(row, 1, rows.rows[row].height / 2),
                  _newsticker_source_color(c.headline.source, c.headline.feed_url).toLower());
    }
    // The run of the two new headlines ends in a separator line.
    const int separator = row_of(NewstickerRowType::separator);
    ASSERT_GE(separator, 0);
    // The separator sits right after muted, the later and older of the two new headlines, before
    // the next day's rows.
    EXPECT_EQ(window->shown_headlines().at(rows.rows[separator - 1].headline_index), muted);
    EXPECT_EQ(pixel(separator, 100, 0), "#475569");
}

TEST_F(NewstickerWindowTest, PaintsOnlyTheVisibleRowsAndAMargin) {
    // 1200 headlines over three days give 1203 rows: one day row per day plus a row per headline.
    show(many_headlines(1200));
    const NewstickerRows& rows = window->virtual_rows();
    ASSERT_GT(rows.rows.size(), 1200);
    const int visible = window->canvas()->height();
    ASSERT_GT(visible, 100);

    // Every painted row must reach into the visible band widened by 80 px on each side. Out of
    // more than 1200 rows, fewer than 40 may be painted.
    const auto check_painted = [&] {
        paint_canvas();
        const int top = window->scroll_offset();
        const QList<int>& painted = window->last_painted_rows();
        EXPECT_FALSE(painted.isEmpty());
        EXPECT_LT(painted.size(), 40);
        for (int index : painted) {
            EXPECT_GE(rows.tops[index] + rows.rows[index].height, top - 80) << index;
            EXPECT_LE(rows.tops[index], top + visible + 80) << index;
        }
        // Every row in view is among them.
        const int first_visible = _newsticker_row_at_canvas_y(rows, top);
        const int last_visible = _newsticker_row_at_canvas_y(rows, top + visible - 1);
        EXPECT_TRUE(painted.contains(first_visible));
        EXPECT_TRUE(painted.contains(last_visible));
    };
    check_painted();

    // One wheel step down moves by three tenths of the visible height; up moves back.
    const QPoint at(50, 50);
    // An angleDelta of -120 is one notch down. Each notch scrolls 3 x (visible / 10) with the
    // division first: at a visible height of 375 that is 3 x 37 = 111 px, so 40 notches give 4440.
    QWheelEvent down(QPointF(at), QPointF(window->canvas()->mapToGlobal(at)), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    for (int i = 0; i < 40; ++i) {
        QApplication::sendEvent(window->canvas(), &down);
    }
    EXPECT_EQ(window->scroll_offset(), 40 * 3 * (visible / 10));
    check_painted();
    QWheelEvent up(QPointF(at), QPointF(window->canvas()->mapToGlobal(at)), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window->canvas(), &up);
    EXPECT_EQ(window->scroll_offset(), 39 * 3 * (visible / 10));

    // The scroll bar reaches the end of the list.
    window->scroll_bar()->setValue(window->scroll_bar()->maximum());
    // At the scroll bar's maximum, the canvas's last pixel is the list's last: offset = total
    // height - visible height.
    EXPECT_EQ(window->scroll_offset(), rows.total_height - visible);
    check_painted();
}

TEST_F(NewstickerWindowTest, NewDataKeepsTheScrollOffsetAsFarAsPossible) {
    // New rows keep the offset while the new list is still tall enough. When it is not, the offset
    // drops to the new maximum.
    show(many_headlines(300));
    window->scroll_bar()->setValue(2000);
    show(many_headlines(400));
    EXPECT_EQ(window->scroll_offset(), 2000);
    show(many_headlines(5));
    EXPECT_EQ(window->scroll_offset(), window->scroll_bar()->maximum());
    EXPECT_LT(window->scroll_offset(), 2000);
}

TEST_F(NewstickerWindowTest, NarrowerWindowRewrapsTitles) {
    const QString title = "Forschende beobachten über mehrere Wochen ungewöhnlich starke Polarlichter über "
                          "Norddeutschland und rätseln über die Ursachen";
    show({make_headline(1, title)});
    const int row = row_of(NewstickerRowType::headline);
    // Resizing goes through events, so processEvents lets the window rewrap before the rows are
    // read. 260 is the window's minimum width.
    window->resize(700, 420);
    QCoreApplication::processEvents();
    const int wide_height = window->virtual_rows().rows[row].height;
    const qsizetype wide_lines = window->virtual_rows().rows[row].lines.size();
    window->resize(260, 420);
    QCoreApplication::processEvents();
    EXPECT_GT(window->virtual_rows().rows[row].lines.size(), wide_lines);
    EXPECT_GT(window->virtual_rows().rows[row].height, wide_height);
    EXPECT_LE(window->virtual_rows().rows[row].lines.size(), 5);
}

TEST_F(NewstickerWindowTest, EdgeHandlesResizeAndRewrap) {
    const QString title = "Forschende beobachten über mehrere Wochen ungewöhnlich starke Polarlichter über "
                          "Norddeutschland und rätseln über die Ursachen";
    show({make_headline(1, title)});
    struct Case {
        const char* handle;
        QPoint at; // inside the handle, relative to the window's bottom-right corner
        QPoint pull;
        QSize expected;
    };
    // The cases run one after another on the same window: 320x420 grows to 320x460, then narrows
    // to 270x460. Finally the corner grip is pulled past the minimum and stops at 260x90. Each
    // strip ignores the part of the pull across its own direction.
    const Case cases[] = {
        {"bottom strip", {-60, -2}, {-150, 40}, {320, 460}},
        {"right strip", {-2, -200}, {-50, 90}, {270, 460}},
        {"corner grip", {-3, -3}, {-400, -400}, {260, 90}},
    };
    for (const Case& c : cases) {
        const QSize before = window->size();
        const int lines_before = static_cast<int>(window->virtual_rows().rows[1].lines.size());
        const QPoint local = QPoint(window->width(), window->height()) + c.at;
        // childAt returns whichever handle widget lies at that point of the window.
        QWidget* handle = window->childAt(local);
        ASSERT_NE(handle, nullptr) << c.handle;
        // geometry_changed must fire exactly once for the whole press, move and release.
        QSignalSpy remembered(window.get(), &OverlayWindow::geometry_changed);
        const QPoint from = window->mapToGlobal(local);
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFromGlobal(from));
        QMouseEvent move(QEvent::MouseMove, QPointF(handle->mapFromGlobal(from + c.pull)),
                         QPointF(from + c.pull), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(from + c.pull));
        QCoreApplication::processEvents();
        EXPECT_EQ(window->size(), c.expected) << c.handle;
        EXPECT_EQ(remembered.count(), 1) << c.handle;
        // Narrowing can only keep or add title lines. rows[1] is the headline row under the day
        // row.
        if (window->width() < before.width()) {
            EXPECT_GE(window->virtual_rows().rows[1].lines.size(), lines_before) << c.handle;
        }
    }
    // At the minimum width the long title needs more lines than at the start.
    EXPECT_GT(window->virtual_rows().rows[1].lines.size(), 2);
}

// Every headline row asks to be opened, by a left click and by "Artikel öffnen": opening acknowledges the
// headline, and the application hands only web links to the browser.
TEST_F(NewstickerWindowTest, EveryHeadlineRowAsksToBeOpenedWhateverItsLink) {
    const char* links[] = {"https://a.example/artikel", "javascript:alert(1)", "file:///etc/passwd", ""};
    // Whatever the link, even an empty one, the window emits the headline unchanged and enables
    // its open entry.
    for (const char* link : links) {
        Headline h = make_headline(1, "Titel");
        h.link = link;
        show({h});
        QSignalSpy opened(window.get(), &NewstickerWindow::open_headline_requested);
        const int row = row_of(NewstickerRowType::headline);
        QTest::mouseClick(window->canvas(), Qt::LeftButton, {}, point_in_row(row));
        ASSERT_EQ(opened.count(), 1) << link;
        EXPECT_EQ(opened.at(0).at(0).value<Headline>().link, QString::fromLatin1(link));
        // The menu is handed to the caller, which owns and deletes it.
        std::unique_ptr<QMenu> menu(window->context_menu_for_row(row));
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->actions().at(0)->text(), "Artikel öffnen");
        EXPECT_TRUE(menu->actions().at(0)->isEnabled()) << link;
        menu->actions().at(0)->trigger();
        EXPECT_EQ(opened.count(), 2) << link;
    }
    // Clicking a day row opens nothing.
    QSignalSpy opened(window.get(), &NewstickerWindow::open_headline_requested);
    QTest::mouseClick(window->canvas(), Qt::LeftButton, {}, point_in_row(row_of(NewstickerRowType::day)));
    EXPECT_EQ(opened.count(), 0);
    // A day row offers no menu at all.
    EXPECT_EQ(window->context_menu_for_row(row_of(NewstickerRowType::day)), nullptr);
}

TEST_F(NewstickerWindowTest, ContextMenuChangesTheRowsFeed) {
    struct Case {
        QString feed_url;
        QStringList entries;
        QList<bool> enabled;
        // What the second and third entry ask for.
        bool speech_value;
        bool active_value;
    };
    // Each toggle asks for the opposite of the feed's current flag: the muted feed asks to be read
    // aloud again, and the inactive one to be activated. The unconfigured feed has its two feed
    // entries disabled, so its case stops before anything is triggered.
    const QList<Case> cases = {
        {"https://a.example/rss",
         {"Artikel öffnen", "Quelle stummschalten", "Feed deaktivieren"},
         {true, true, true},
         false,
         false},
        {MUTED_FEED,
         {"Artikel öffnen", "Quelle wieder vorlesen", "Feed deaktivieren"},
         {true, true, true},
         true,
         false},
        {INACTIVE_FEED,
         {"Artikel öffnen", "Quelle stummschalten", "Feed aktivieren"},
         {true, true, true},
         false,
         true},
        {GONE_FEED,
         {"Artikel öffnen", "Quelle stummschalten", "Feed deaktivieren"},
         {true, false, false},
         false,
         false},
    };
    for (const Case& c : cases) {
        const Headline h = make_headline(7, "Titel", c.feed_url);
        show({make_headline(1, "Andere Meldung"), h});
        const int row = row_of(NewstickerRowType::headline, [&](const Headline& x) { return x == h; });
        std::unique_ptr<QMenu> menu(window->context_menu_for_row(row));
        ASSERT_TRUE(menu);
        EXPECT_FALSE(menu->isTearOffEnabled());
        QStringList entries;
        QList<bool> enabled;
        for (QAction* action : menu->actions()) {
            entries.append(action->text());
            enabled.append(action->isEnabled());
        }
        EXPECT_EQ(entries, c.entries) << c.feed_url.toStdString();
        EXPECT_EQ(enabled, c.enabled) << c.feed_url.toStdString();
        if (!c.enabled[1]) {
            continue;
        }
        QSignalSpy speech(window.get(), &NewstickerWindow::feed_speech_requested);
        QSignalSpy active(window.get(), &NewstickerWindow::feed_active_requested);
        // Each signal carries the row's headline and the requested flag value.
        menu->actions().at(1)->trigger();
        menu->actions().at(2)->trigger();
        ASSERT_EQ(speech.count(), 1);
        ASSERT_EQ(active.count(), 1);
        EXPECT_EQ(speech.at(0).at(0).value<Headline>().feed_url, c.feed_url);
        EXPECT_EQ(speech.at(0).at(1).toBool(), c.speech_value);
        EXPECT_EQ(active.at(0).at(0).value<Headline>().feed_url, c.feed_url);
        EXPECT_EQ(active.at(0).at(1).toBool(), c.active_value);
    }
}

TEST_F(NewstickerWindowTest, CloseControlMayDestroyTheWindow) {
    // The window leaves the unique_ptr because the handler deletes it, and the QPointer then shows
    // whether it still exists.
    NewstickerWindow* raw = window.release();
    QPointer<NewstickerWindow> guard(raw);
    int requests = 0;
    // What the application does: switching the Newsticker off destroys its window.
    QObject::connect(raw, &NewstickerWindow::close_requested, raw, [&requests, raw] {
        ++requests;
        delete raw;
    });
    // Two clicks yield a single close request, and only once processEvents runs. The handler's
    // delete therefore never runs inside the click handling, and the window is still alive right
    // after the clicks.
    QTest::mouseClick(raw->close_control(), Qt::LeftButton);
    QTest::mouseClick(raw->close_control(), Qt::LeftButton);
    EXPECT_TRUE(guard);
    EXPECT_EQ(requests, 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(guard);
    EXPECT_EQ(requests, 1);
}

} // namespace
} // namespace merevane::ui
