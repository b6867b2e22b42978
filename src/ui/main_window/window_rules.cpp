/*
 * Holds the main window's widget-free rules: the opening placement computed from a stored geometry
 * string and the screen rectangles, the mapping between tab keys and tab positions, and the choice
 * of recent headlines to display. Every function takes plain values (strings, rectangles, margins,
 * times) and returns a new value.
 */
#include "ui/main_window/window_rules.h"

#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "ui/overlays/overlay_geometry.h"

#include <algorithm>

namespace merevane::ui {

namespace {

constexpr int LEFT_OVERHANG = MAIN_WINDOW_LEFT_OVERHANG;

} // namespace

// The positioned form reuses the overlay geometry format, so the string can be parsed again by the
// same parser safe_main_window_geometry uses.
QString MainWindowPlacement::text() const {
    if (!position) {
        return QStringLiteral("%1x%2").arg(width).arg(height);
    }
    return _format_overlay_geometry({width, height, position->x(), position->y()});
}

MainWindowPlacement safe_main_window_geometry(const QString& stored, const QList<QRect>& screens,
                                              const QRect& primary, const QMargins& frame) {
    const int frame_width = frame.left() + frame.right();
    const int frame_height = frame.top() + frame.bottom();
    const QString trimmed = stored.trimmed();
    const std::optional<OverlayGeometry> parsed = _parse_overlay_geometry(trimmed);
    if (trimmed.isEmpty() || !parsed) {
        // The default size where it fits; the system places the window.
        MainWindowPlacement placement;
        // An invalid primary rectangle leaves the 1080x820 default untouched.
        if (primary.isValid()) {
            placement.width = std::max(MAIN_WINDOW_MIN_WIDTH, std::min(placement.width, primary.width() - frame_width));
            placement.height =
                std::max(MAIN_WINDOW_MIN_HEIGHT, std::min(placement.height, primary.height() - frame_height));
        }
        return placement;
    }
    // When screen_holding finds no screen for the geometry, the primary area is used.
    const QRect screen = screen_holding(trimmed, screens).value_or(primary);
    MainWindowPlacement placement;
    // Size first, position from that size. Example: stored 1200x900 on a 1920x1080 area with a
    // frame of 16 px width and 39 px height gives width min(1200, 1904) = 1200, height min(900,
    // 1041) = 900, and a right limit of 1920 - 1216 = 704.
    placement.width = std::max(MAIN_WINDOW_MIN_WIDTH, std::min(parsed->width, screen.width() - frame_width));
    placement.height = std::max(MAIN_WINDOW_MIN_HEIGHT, std::min(parsed->height, screen.height() - frame_height));
    const int right_limit = screen.left() + screen.width() - (placement.width + frame_width);
    const int bottom_limit = screen.top() + screen.height() - (placement.height + frame_height);
    // The max is applied last, so when the minimum width makes the window wider than the area, the
    // left bound (area left less LEFT_OVERHANG) wins over right_limit; y works the same with no
    // overhang.
    const int x = std::max(screen.left() - LEFT_OVERHANG, std::min(parsed->x, right_limit));
    const int y = std::max(screen.top(), std::min(parsed->y, bottom_limit));
    placement.position = QPoint(x, y);
    return placement;
}

int main_window_tab_index(const QString& key) {
    const auto index = MAIN_WINDOW_TABS.indexOf(key);
    // indexOf gives -1 for an unknown key, which maps to the feeds tab.
    return index < 0 ? FEEDS_TAB_INDEX : static_cast<int>(index);
}

QString main_window_tab_key(int index) {
    if (index < 0 || index >= MAIN_WINDOW_TABS.size()) {
        return MAIN_WINDOW_TABS.at(FEEDS_TAB_INDEX);
    }
    return MAIN_WINDOW_TABS.at(index);
}

QList<Headline> display_headlines(const QList<Headline>& recent, const QDateTime& now) {
    // The cutoff is computed in UTC seven days before now.
    const QDateTime cutoff = now.toUTC().addDays(-HEADLINE_DISPLAY_DAYS);
    QList<Headline> shown;
    // The walk follows the order sort_headlines returns and ends at the hundredth headline or at
    // the first one with a valid time before the cutoff.
    for (const Headline& headline : sort_headlines(recent)) {
        if (shown.size() >= HEADLINE_DISPLAY_LIMIT) {
            break;
        }
        // The published time is preferred; the fetched time is used only when there is none, and
        // an unparseable result neither ends the walk nor removes the headline.
        const QString iso = headline.published_iso.isEmpty() ? headline.fetched_iso : headline.published_iso;
        const QDateTime time = parse_iso_datetime(iso);
        if (time.isValid() && time < cutoff) {
            break;
        }
        shown.append(headline);
    }
    return shown;
}

} // namespace merevane::ui
