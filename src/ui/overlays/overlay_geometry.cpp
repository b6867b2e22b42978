/*
 * Reads and writes the "{width}x{height}+{x}+{y}" strings, computes the default corner places, and
 * clamps an overlay into a screen's available area. place_overlay joins the parts: screen_holding
 * parses the stored string and picks the screen it overlaps most, then _safe_overlay_geometry
 * clamps the stored geometry into that screen. When no screen holds it, the default for the
 * primary screen is clamped there instead. The size computations go through effective_screen, so a
 * screen below 800 x 600 is computed as that size while its origin is kept.
 */
#include "ui/overlays/overlay_geometry.h"

#include <algorithm>

namespace merevane {

namespace {

constexpr int SCREEN_MARGIN = 8;
constexpr int CORNER_OFFSET = 18;
constexpr int NEWSTICKER_GAP = 8;
// Header plus one row per headline give the popup's wanted height; three rows want 58 + 3 * 88 =
// 322 pixels.
constexpr int POPUP_HEADER_HEIGHT = 58;
constexpr int POPUP_ROW_HEIGHT = 88;

// Reads digits at `pos`; false when there are none or the number does not fit.
bool read_number(const QString& text, qsizetype& pos, int& value) {
    // The cap keeps the value inside int: the loop fails as soon as the number passes 1000000, so
    // "1000001" rejects the whole geometry. No digits at all also fails.
    const qsizetype start = pos;
    qint64 number = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        number = number * 10 + (text[pos].unicode() - u'0');
        if (number > 1000000) {
            return false;
        }
        ++pos;
    }
    value = static_cast<int>(number);
    return pos > start;
}

// A sign followed by digits; "+-" counts as a minus sign.
bool read_offset(const QString& text, qsizetype& pos, int& value) {
    if (pos >= text.size() || (text[pos] != u'+' && text[pos] != u'-')) {
        return false;
    }
    // Only "+-" is merged into a minus; "-+50" and "--50" fail because digits must follow at once.
    bool negative = text[pos] == u'-';
    ++pos;
    if (!negative && pos < text.size() && text[pos] == u'-') {
        negative = true;
        ++pos;
    }
    if (!read_number(text, pos, value)) {
        return false;
    }
    value = negative ? -value : value;
    return true;
}

} // namespace

std::optional<OverlayGeometry> _parse_overlay_geometry(const QString& text) {
    const QString trimmed = text.trimmed();
    OverlayGeometry geometry;
    qsizetype pos = 0;
    // The separator must be a lowercase "x", and every character must be used: "500x300+100" (no
    // y) gives nothing, while "500x300+-50+200" gives x = -50.
    if (!read_number(trimmed, pos, geometry.width) || pos >= trimmed.size() || trimmed[pos] != u'x') {
        return std::nullopt;
    }
    ++pos;
    if (!read_number(trimmed, pos, geometry.height) || !read_offset(trimmed, pos, geometry.x) ||
        !read_offset(trimmed, pos, geometry.y) || pos != trimmed.size()) {
        return std::nullopt;
    }
    return geometry;
}

QString _format_overlay_geometry(const OverlayGeometry& geometry) {
    // A negative offset keeps its "+" and takes the minus from the number, so x = -50 writes
    // "+-50", which the parser reads back.
    return QStringLiteral("%1x%2+%3+%4")
        .arg(geometry.width)
        .arg(geometry.height)
        .arg(geometry.x)
        .arg(geometry.y);
}

QRect effective_screen(const QRect& available) {
    return QRect(available.x(), available.y(), std::max(MIN_EFFECTIVE_SCREEN_WIDTH, available.width()),
                 std::max(MIN_EFFECTIVE_SCREEN_HEIGHT, available.height()));
}

OverlayGeometry _default_popup_geometry(const QRect& screen, int headline_count) {
    const QRect area = effective_screen(screen);
    // On a 1920 x 1080 area: 1920 * 0.42 = 806, cut to 620, and 620 * 0.7 = 434 wide. A narrow
    // area gives 460 * 0.7 = 322, raised to the 360 minimum.
    const int base_width = std::min(620, std::max(460, static_cast<int>(area.width() * 0.42)));
    const int width = std::max(POPUP_MIN_WIDTH, static_cast<int>(base_width * 0.7));
    const int maximum_height =
        std::min(std::max(260, static_cast<int>(area.height() * 0.8)), std::max(260, area.height() - 36));
    const int wanted_height = POPUP_HEADER_HEIGHT + std::max(1, headline_count) * POPUP_ROW_HEIGHT;
    const int height = std::min(maximum_height, std::max(180, wanted_height));
    return {width, height, area.x() + std::max(0, area.width() - width - CORNER_OFFSET),
            area.y() + CORNER_OFFSET};
}

OverlayGeometry _default_newsticker_geometry(const QRect& screen) {
    const QRect area = effective_screen(screen);
    const OverlayGeometry popup = _default_popup_geometry(screen, 3);
    const int width = popup.width;
    // x is worked out relative to the area and kept at 0 or more, so the Newsticker never starts
    // left of it; on 1920 x 1080 at 0,0 it is 1468 - 434 - 8 = 1026.
    const int x = std::max(0, popup.x - area.x() - width - NEWSTICKER_GAP);
    return {width, std::max(NEWSTICKER_MIN_HEIGHT, popup.height / 2), area.x() + x, popup.y};
}

OverlayGeometry _safe_overlay_geometry(const QString& stored, const OverlayGeometry& fallback,
                                       int minimum_width, int minimum_height, const QRect& screen) {
    const QRect area = effective_screen(screen);
    const OverlayGeometry wanted = _parse_overlay_geometry(stored).value_or(fallback);
    OverlayGeometry safe;
    safe.width = std::max(minimum_width, std::min(wanted.width, area.width() - 2 * SCREEN_MARGIN));
    safe.height = std::max(minimum_height, std::min(wanted.height, area.height() - 2 * SCREEN_MARGIN));
    const int x = wanted.x - area.x();
    const int y = wanted.y - area.y();
    // Size is clamped first and the position uses the clamped size. x ends up between 8 and width
    // - safe.width - 8, and the inner max keeps that upper bound at 8 or more; a stored x of -50
    // becomes area.x() + 8.
    safe.x =
        area.x() + std::max(SCREEN_MARGIN,
                            std::min(x, std::max(SCREEN_MARGIN, area.width() - safe.width - SCREEN_MARGIN)));
    safe.y = area.y() +
             std::max(SCREEN_MARGIN,
                      std::min(y, std::max(SCREEN_MARGIN, area.height() - safe.height - SCREEN_MARGIN)));
    return safe;
}

std::optional<QRect> screen_holding(const QString& stored, const QList<QRect>& screens) {
    const std::optional<OverlayGeometry> geometry = _parse_overlay_geometry(stored);
    if (!geometry) {
        return std::nullopt;
    }
    const QRect window(geometry->x, geometry->y, std::max(1, geometry->width), std::max(1, geometry->height));
    std::optional<QRect> best;
    qint64 best_area = 0;
    for (const QRect& screen : screens) {
        const QRect overlap = screen.intersected(window);
        const qint64 area = overlap.isEmpty() ? 0 : static_cast<qint64>(overlap.width()) * overlap.height();
        // Strictly greater, so a tie keeps the earlier screen (overlay_screens lists the primary
        // first), and a window on no screen leaves the result empty.
        if (area > best_area) {
            best_area = area;
            best = screen;
        }
    }
    return best;
}

OverlayGeometry place_overlay(const QString& stored,
                              const std::function<OverlayGeometry(const QRect&)>& default_for,
                              int minimum_width, int minimum_height, const QList<QRect>& screens,
                              const QRect& primary) {
    // Here the stored string parses, so the default only fills the fallback argument; the empty
    // string below makes the primary screen's default the geometry that is clamped.
    if (const std::optional<QRect> screen = screen_holding(stored, screens)) {
        return _safe_overlay_geometry(stored, default_for(*screen), minimum_width, minimum_height, *screen);
    }
    return _safe_overlay_geometry(QString(), default_for(primary), minimum_width, minimum_height, primary);
}

} // namespace merevane
