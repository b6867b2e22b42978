/*
 * Checks the geometry helpers behind the overlay windows: default places per screen, parsing of
 * the stored WxH+X+Y text, clamping into one screen, and place_overlay's choice of screen. Every
 * expectation is compared as formatted text. Taken together, the cases fix an 18 pixel gap from
 * the top and right edges, an 8 pixel margin when clamping, a popup minimum of 360x160 and a
 * newsticker minimum of 260x90.
 */
#include "ui/overlays/overlay_geometry.h"

#include <gtest/gtest.h>

namespace merevane {
namespace {

// Compares geometries through their formatted text, so each mismatch prints all four numbers at
// once.
QString text(const OverlayGeometry& geometry) {
    return _format_overlay_geometry(geometry);
}

TEST(OverlayGeometry, DefaultsFollowTheScreenAndTheNumberOfRows) {
    struct Case {
        QRect screen;
        int rows;
        const char* popup;
    };
    // The right edge always sits 18 pixels inside the screen: 1468 + 434 = 1902 = 1920 - 18, and
    // 947 + 401 = 1348 = 1366 - 18. The 800 and 640 screens both get the 360 width that the
    // clamping cases show as the popup minimum, while the height grows with the rows.
    const Case cases[] = {
        {QRect(0, 0, 1920, 1080), 1, "434x180+1468+18"},
        {QRect(0, 0, 1920, 1080), 3, "434x322+1468+18"},
        {QRect(0, 0, 1920, 1080), 5, "434x498+1468+18"},
        {QRect(0, 0, 1920, 1080), 10, "434x864+1468+18"},
        {QRect(0, 0, 1366, 768), 1, "401x180+947+18"},
        {QRect(0, 0, 1366, 768), 10, "401x614+947+18"},
        {QRect(0, 0, 800, 600), 5, "360x480+422+18"},
        {QRect(0, 0, 640, 480), 3, "360x322+422+18"},
        // A panel on the left or a second screen moves the corner with it.
        {QRect(1920, 30, 1920, 1050), 3, "434x322+3388+48"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(_default_popup_geometry(c.screen, c.rows)), QString::fromLatin1(c.popup)) << c.popup;
    }
    // The newsticker sits left of the popup with an 8 pixel gap: 1026 + 434 = 1460 against the
    // popup's 1468, and 54 + 360 = 414 against 422.
    EXPECT_EQ(text(_default_newsticker_geometry(QRect(0, 0, 1920, 1080))), QStringLiteral("434x161+1026+18"));
    EXPECT_EQ(text(_default_newsticker_geometry(QRect(0, 0, 1366, 768))), QStringLiteral("401x161+538+18"));
    EXPECT_EQ(text(_default_newsticker_geometry(QRect(0, 0, 800, 600))), QStringLiteral("360x161+54+18"));
}

TEST(OverlayGeometry, ParsesOnlyTheStoredForm) {
    struct Case {
        const char* input;
        std::optional<OverlayGeometry> expected;
    };
    // Outer spaces are trimmed and a single sign before an offset is accepted, but inner spaces,
    // trailing text, a doubled minus, missing offsets and a width too large to hold all give
    // nullopt.
    const Case cases[] = {
        {" 500x300+100+200 ", OverlayGeometry{500, 300, 100, 200}},
        {"500x300-50+20", OverlayGeometry{500, 300, -50, 20}},
        // What the window reports after a drag past the left or top edge.
        {"500x300+-8+20", OverlayGeometry{500, 300, -8, 20}},
        {"500x300+8+-20", OverlayGeometry{500, 300, 8, -20}},
        {"500x300", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"500 x300+1+2", std::nullopt},
        {"500x300+1+2x", std::nullopt},
        {"500x300--1+2", std::nullopt},
        {"99999999999x300+1+2", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_parse_overlay_geometry(QString::fromLatin1(c.input)), c.expected) << c.input;
    }
}

TEST(OverlayGeometry, ClampsIntoTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    // Text that cannot be parsed falls back to this three-row default, which is why the first two
    // cases expect it.
    const OverlayGeometry popup_default = _default_popup_geometry(screen, 3);
    struct Case {
        const char* stored;
        int minimum_width;
        int minimum_height;
        const char* expected;
    };
    // Clamping keeps 8 pixels from each edge: x -50 becomes 8, width 5000 shrinks to 1920 - 16 =
    // 1904, and offsets of 99999 become 1920 - 8 - 400 = 1512 and 1080 - 8 - 300 = 772. Sizes
    // below the passed minimum are raised to it, so the same 100x50 becomes 360x160 as a popup but
    // 260x90 as a newsticker.
    const Case cases[] = {
        {"", POPUP_MIN_WIDTH, POPUP_MIN_HEIGHT, "434x322+1468+18"},
        {"garbage", POPUP_MIN_WIDTH, POPUP_MIN_HEIGHT, "434x322+1468+18"},
        {"500x300-50+20", POPUP_MIN_WIDTH, POPUP_MIN_HEIGHT, "500x300+8+20"},
        {"5000x300+500+20", POPUP_MIN_WIDTH, POPUP_MIN_HEIGHT, "1904x300+8+20"},
        {"100x50+500+20", POPUP_MIN_WIDTH, POPUP_MIN_HEIGHT, "360x160+500+20"},
        {"100x50+500+20", NEWSTICKER_MIN_WIDTH, NEWSTICKER_MIN_HEIGHT, "260x90+500+20"},
        {"400x300+99999+99999", POPUP_MIN_WIDTH, POPUP_MIN_HEIGHT, "400x300+1512+772"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(_safe_overlay_geometry(QString::fromLatin1(c.stored), popup_default, c.minimum_width,
                                              c.minimum_height, screen)),
                  QString::fromLatin1(c.expected))
            << c.stored;
    }
}

TEST(OverlayGeometry, AGeometryOnAScreenThatIsGoneGoesToTheDefaultOnThePrimaryScreen) {
    const QRect primary(0, 0, 1920, 1080);
    const QRect second(1920, 0, 1280, 1024);
    // A factory rather than a geometry, because the default has to be computed for whichever
    // screen is chosen.
    const auto popup_default = [](const QRect& screen) { return _default_popup_geometry(screen, 3); };
    // Still there: kept on the second screen, clamped into it.
    EXPECT_EQ(text(place_overlay(QStringLiteral("434x322+2500+100"), popup_default, POPUP_MIN_WIDTH,
                                 POPUP_MIN_HEIGHT, {primary, second}, primary)),
              QStringLiteral("434x322+2500+100"));
    // The second screen was unplugged: the default place on the primary screen.
    EXPECT_EQ(text(place_overlay(QStringLiteral("434x322+2500+100"), popup_default, POPUP_MIN_WIDTH,
                                 POPUP_MIN_HEIGHT, {primary}, primary)),
              QStringLiteral("434x322+1468+18"));
    // Huge or negative values land on a visible screen too.
    for (const char* stored : {"9000x9000+-9000+-9000", "-5x10+1+1", "1x1+-1+-1"}) {
        const OverlayGeometry placed = place_overlay(QString::fromLatin1(stored), popup_default,
                                                     POPUP_MIN_WIDTH, POPUP_MIN_HEIGHT, {primary}, primary);
        // Only containment is checked, so each of these inputs passes whether it ends up clamped
        // or replaced by the default.
        EXPECT_TRUE(primary.contains(QRect(placed.x, placed.y, placed.width, placed.height))) << stored;
    }
}

} // namespace
} // namespace merevane
