/*
 * Checks the pure rules behind the main window. safe_main_window_geometry turns a stored geometry
 * text into a placement that fits the given screens; it takes the list of screen rectangles, the
 * primary screen and optionally the window frame margins. Its text() is compared as WxH+X+Y, or
 * WxH alone when no position is kept. Tab keys are mapped to indexes and back. display_headlines
 * chooses which headlines are shown, by age and count.
 */
#include "ui/main_window/window_rules.h"

#include "ui/overlays/overlay_geometry.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

const QRect FULL_HD(0, 0, 1920, 1080);

TEST(MainWindowGeometry, StoredTextsAreClampedOntoTheScreen) {
    struct Case {
        const char* stored;
        const char* expected;
    };
    // Empty, blank or unreadable text, and a size without a position, all give the default
    // 1080x820 with no position. 5000x4000 is cut to the screen at 0,0. 400x300 is raised to
    // 560x560. An x of -100 becomes -20, while -20 and -8 stay, so a window may reach at most 20
    // px past the left edge. A negative y of -40 becomes 0, and surrounding spaces are ignored.
    const Case cases[] = {
        {"", "1080x820"},
        {"   ", "1080x820"},
        {"garbage", "1080x820"},
        {"1000x700", "1080x820"},
        {"5000x4000+3000+2000", "1920x1080+0+0"},
        {"400x300-100+5", "560x560+-20+5"},
        {"1000x700+-20+0", "1000x700+-20+0"},
        {"1000x700+-8+12", "1000x700+-8+12"},
        {" 900x600+100+50 ", "900x600+100+50"},
        {"900x600+100+-40", "900x600+100+0"},
    };
    // Only the primary screen is offered here, so every placement must fit FULL_HD.
    for (const Case& c : cases) {
        EXPECT_EQ(safe_main_window_geometry(QString::fromLatin1(c.stored), {FULL_HD}, FULL_HD).text(),
                  QString::fromLatin1(c.expected))
            << c.stored;
    }
}

TEST(MainWindowGeometry, WhatTheWindowWritesReadsBackUnchanged) {
    // The strings a window in range writes, negative offsets included, survive the next start.
    for (const OverlayGeometry geometry : {OverlayGeometry{1080, 820, 0, 0}, OverlayGeometry{1000, 700, -20, 0},
                                           OverlayGeometry{700, 600, -5, 33}, OverlayGeometry{1000, 700, 920, 380}}) {
        // _format_overlay_geometry is the writer; reading its output back must give the same text,
        // including the -5 and -20 x offsets.
        const QString written = _format_overlay_geometry(geometry);
        EXPECT_EQ(safe_main_window_geometry(written, {FULL_HD}, FULL_HD).text(), written);
    }
}

TEST(MainWindowGeometry, AWindowOnTheSecondMonitorStaysThere) {
    const QRect right(1920, 0, 1280, 1024);
    // With both monitors, 2000,100 lies on the right one and is kept. Without it, x is pulled back
    // to 920, which is 1920 minus the width of 1000, so the window's right edge meets the
    // screen's.
    EXPECT_EQ(safe_main_window_geometry(QStringLiteral("1000x700+2000+100"), {FULL_HD, right}, FULL_HD).text(),
              QStringLiteral("1000x700+2000+100"));
    // Its monitor gone: clamped onto the primary one.
    EXPECT_EQ(safe_main_window_geometry(QStringLiteral("1000x700+2000+100"), {FULL_HD}, FULL_HD).text(),
              QStringLiteral("1000x700+920+100"));
}

TEST(MainWindowGeometry, TheWindowWithItsFrameFitsASmallScreen) {
    // 1024 x 768 with a 28 px panel, and a title bar of 30 px with 2 px borders around the window.
    const QRect small(0, 28, 1024, 740);
    const QMargins frame(2, 30, 2, 2);
    struct Case {
        const char* stored;
        const char* expected;
    };
    // The frame adds 4 px of width and 32 px of height, so the largest inner size is 1024−4 = 1020
    // by 740−32 = 708, placed at the work area's top left, 0,28. 900x600 at y 400 would end below
    // 768, so y becomes 768−600−32 = 136; at y 40 it fits and stays.
    const Case cases[] = {
        {"", "1020x708"},
        {"1080x820+0+0", "1020x708+0+28"},
        {"1080x820+200+300", "1020x708+0+28"},
        {"900x600+50+40", "900x600+50+40"},
        {"900x600+50+400", "900x600+50+136"},
        {"2560x1440+0+0", "1020x708+0+28"},
    };
    for (const Case& c : cases) {
        const MainWindowPlacement placement = safe_main_window_geometry(QString::fromLatin1(c.stored), {small}, small, frame);
        EXPECT_EQ(placement.text(), QString::fromLatin1(c.expected)) << c.stored;
        // Only placements that keep a position are checked against the screen; the empty text
        // yields a size alone.
        if (placement.position) {
            // The position is the frame's top left, so the outer rectangle adds the 4 px of side
            // borders and the 32 px of title bar and bottom border to the inner size.
            const QRect outer(placement.position->x(), placement.position->y(), placement.width + 4, placement.height + 32);
            EXPECT_TRUE(small.contains(outer)) << c.stored;
        }
    }
}

// The keys headlines, feeds and archive map to 0, 1 and 2. Matching is case-sensitive, so
// "Archive" and an empty key fall back to 1, feeds, and so do indexes outside 0 to 2.
TEST(MainWindowTabs, KeysAndPositions) {
    EXPECT_EQ(main_window_tab_index(QStringLiteral("headlines")), 0);
    EXPECT_EQ(main_window_tab_index(QStringLiteral("feeds")), 1);
    EXPECT_EQ(main_window_tab_index(QStringLiteral("archive")), 2);
    EXPECT_EQ(main_window_tab_index(QStringLiteral("Archive")), 1);
    EXPECT_EQ(main_window_tab_index(QString()), 1);
    EXPECT_EQ(main_window_tab_key(0), QStringLiteral("headlines"));
    EXPECT_EQ(main_window_tab_key(2), QStringLiteral("archive"));
    EXPECT_EQ(main_window_tab_key(-1), QStringLiteral("feeds"));
    EXPECT_EQ(main_window_tab_key(3), QStringLiteral("feeds"));
}

Headline headline_at(int number, const QDateTime& time) {
    Headline headline;
    headline.uid = QStringLiteral("u%1").arg(number);
    headline.title = QStringLiteral("Meldung %1").arg(number);
    headline.source = QStringLiteral("Quelle");
    // An invalid time gets a published_iso that is not a date, for the case of a headline without
    // a readable time.
    headline.published_iso = time.isValid() ? time.toString(Qt::ISODate) : QStringLiteral("kein Datum");
    return headline;
}

TEST(DisplayedHeadlines, NewestFirstAtMostOneHundredOfTheLastSevenDays) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<Headline> today;
    for (int number = 0; number < 120; ++number) {
        // Headline n is n minutes old, so the input is already newest first and the hundred shown
        // are u0 to u99 of the 120.
        today.append(headline_at(number, now.addSecs(-60 * number)));
    }
    const QList<Headline> shown = display_headlines(today, now);
    ASSERT_EQ(shown.size(), 100);
    EXPECT_EQ(shown.first().uid, QStringLiteral("u0"));
    EXPECT_EQ(shown.last().uid, QStringLiteral("u99"));

    // Both are older than seven days, so nothing is shown.
    const QList<Headline> old = {headline_at(1, now.addDays(-8)), headline_at(2, now.addDays(-9))};
    EXPECT_TRUE(display_headlines(old, now).isEmpty());

    // The walk ends at the first old headline; one without a readable time is shown.
    const QList<Headline> mixed = {headline_at(1, now.addDays(-1)), headline_at(2, QDateTime()),
                                   headline_at(3, now.addDays(-8)), headline_at(4, now.addDays(-2))};
    QStringList uids;
    for (const Headline& headline : display_headlines(mixed, now)) {
        uids.append(headline.uid);
    }
    EXPECT_TRUE(uids.contains(QStringLiteral("u1")));
    // u4 is two days old and follows u3 in the input, yet it is shown, so the walk does not follow
    // the input order.
    EXPECT_TRUE(uids.contains(QStringLiteral("u4")));
    EXPECT_TRUE(uids.contains(QStringLiteral("u2")));
    EXPECT_FALSE(uids.contains(QStringLiteral("u3")));
}

} // namespace
} // namespace merevane::ui
