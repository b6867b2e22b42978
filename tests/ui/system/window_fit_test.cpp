/*
 * Tests fit_rect_into, which moves a rectangle into an area and shrinks it only where it is larger
 * than that area, never below a given minimum. It also tests show_inside_screen, which does the
 * same for a real window, frame included, on the primary screen.
 */
#include "ui/system/window_fit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

TEST(WindowFit, RectanglesAreMovedInsideAndShrunkOnlyWhenLarger) {
    const QRect area(0, 0, 1024, 740);
    struct Case {
        const char* what;
        QRect outer;
        QSize minimum;
        QRect expected;
    };
    // Worked numbers: 300 + 600 = 900 passes the bottom edge of 740 by 160, so the top moves up to
    // 140. A height of 856 is cut to 740. A minimum of 1100x800 wins over the area, even though it
    // does not fit.
    const Case cases[] = {
        {"fits: unchanged", QRect(100, 50, 800, 600), {}, QRect(100, 50, 800, 600)},
        {"below the bottom: moved up", QRect(100, 300, 800, 600), {}, QRect(100, 140, 800, 600)},
        {"too high: shrunk to the area", QRect(0, 0, 1084, 856), {}, QRect(0, 0, 1024, 740)},
        {"left of the area: moved right", QRect(-300, 10, 500, 400), {}, QRect(0, 10, 500, 400)},
        {"never below the minimum", QRect(0, 0, 1200, 900), QSize(1100, 800), QRect(0, 0, 1100, 800)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_rect_into(c.outer, area, c.minimum), c.expected) << c.what;
    }
    // A panel on the left: the area starts beside it.
    EXPECT_EQ(fit_rect_into(QRect(0, 0, 500, 400), QRect(48, 0, 976, 768)), QRect(48, 0, 500, 400));
}

TEST(WindowFit, AWindowLargerThanTheScreenOpensInsideIt) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    QWidget window;
    window.resize(available.width() + 400, available.height() + 300);
    // Placing the oversized window at the screen's centre makes it reach past the right and bottom
    // edges.
    window.move(available.x() + available.width() / 2, available.y() + available.height() / 2);
    show_inside_screen(&window);
    QApplication::processEvents();
    // The check uses the outer rectangle, frame margins included, because that is what must fit on
    // the screen.
    const QRect outer = window.geometry().marginsAdded(frame_margins_of(&window));
    EXPECT_TRUE(available.contains(outer)) << outer.x() << "," << outer.y() << " " << outer.width() << "x"
                                           << outer.height();

    // A window that fits keeps its size and place.
    QWidget small;
    small.resize(300, 200);
    small.move(available.x() + 60, available.y() + 80);
    // A window that already fits must be left untouched, so its size and place stay as set.
    show_inside_screen(&small);
    QApplication::processEvents();
    EXPECT_EQ(small.size(), QSize(300, 200));
    EXPECT_EQ(small.pos(), QPoint(available.x() + 60, available.y() + 80));
}

} // namespace
} // namespace merevane::ui
