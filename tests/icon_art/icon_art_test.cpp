#include "icon_art/icon_art.h"

#include <gtest/gtest.h>

namespace merevane {
namespace {

TEST(CreateTrayIcon, DrawsTheLayersOfTheSize64Layout) {
    const QImage icon = create_tray_icon(QStringLiteral("#006BFF"), 64);
    ASSERT_EQ(icon.size(), QSize(64, 64));
    // Body (6, 10)-(58, 58) in the state colour, opaque.
    EXPECT_EQ(icon.pixelColor(8, 30), QColor(0x00, 0x6B, 0xFF));
    // Page (13, 17)-(51, 51) white, outside the picture and the lines.
    EXPECT_EQ(icon.pixelColor(48, 19), QColor(Qt::white));
    // Picture (19, 23)-(31, 35) in the colour at alpha 235 over white.
    const QColor picture = icon.pixelColor(25, 28);
    EXPECT_LT(picture.red(), 40);
    EXPECT_GT(picture.blue(), 240);
    // A long text line at y 39 from x 19 to 45: dark ink over the page.
    EXPECT_LT(icon.pixelColor(40, 39).red(), 60);
    // Outside everything the corner stays transparent.
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    // The soft shadow reaches below the body.
    EXPECT_GT(qAlpha(icon.pixel(32, 60)), 0);
}

TEST(CreateTrayIcon, UsesTheGivenColourAndAnySize) {
    const QImage red = create_tray_icon(QStringLiteral("#FF1A1A"), 64);
    EXPECT_EQ(red.pixelColor(8, 30), QColor(0xFF, 0x1A, 0x1A));
    for (const int size : {16, 32, 128}) {
        EXPECT_EQ(create_tray_icon(QStringLiteral("#9098A3"), size).size(), QSize(size, size));
    }
}

} // namespace
} // namespace merevane
