#pragma once

// The main window's rules that need no widgets: where it opens, which tab a stored key selects, and
// which recent headlines the headlines tab shows.

#include "rss_service/records.h"

#include <QDateTime>
#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

namespace merevane::ui {

// Tab keys in tab order.
inline const QStringList MAIN_WINDOW_TABS = {QStringLiteral("headlines"), QStringLiteral("feeds"),
                                             QStringLiteral("archive")};
inline constexpr const char* MAIN_WINDOW_DEFAULT_GEOMETRY = "1080x820";
inline constexpr int MAIN_WINDOW_DEFAULT_WIDTH = 1080;
inline constexpr int MAIN_WINDOW_DEFAULT_HEIGHT = 820;
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 560;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 560;
inline constexpr int HEADLINE_DISPLAY_LIMIT = 100;
inline constexpr int HEADLINE_DISPLAY_DAYS = 7;
inline constexpr int FEEDS_TAB_INDEX = 1;
// A window snapped to the left edge may report a position this far left of it (an invisible border).
inline constexpr int MAIN_WINDOW_LEFT_OVERHANG = 20;

// Where the window opens: a size, and a position unless the system is to place it.
struct MainWindowPlacement {
    int width = MAIN_WINDOW_DEFAULT_WIDTH;
    int height = MAIN_WINDOW_DEFAULT_HEIGHT;
    std::optional<QPoint> position;

    // "{w}x{h}+{x}+{y}" (a negative offset after the plus sign), or "{w}x{h}" without a position.
    QString text() const;
    bool operator==(const MainWindowPlacement&) const = default;
};

// The stored geometry clamped onto the screen (available area) that holds most of it, or onto `primary`
// when it lies on none, so that the window with its `frame` fits inside that area: its size at most the
// area less the frame (never below the minimum size), x from 20 px left of the area (a frame's invisible
// border) to where the frame touches the right edge, y from the top to where the frame touches the bottom.
// A geometry that fits is kept. An empty or unreadable string gives the default size, made to fit the
// primary area, without a position.
MainWindowPlacement safe_main_window_geometry(const QString& stored, const QList<QRect>& screens,
                                              const QRect& primary, const QMargins& frame = {});

// The tab a stored key selects; an unknown key selects the feeds tab.
int main_window_tab_index(const QString& key);
// The key of a tab position; a position outside the three gives "feeds".
QString main_window_tab_key(int index);

// The recent headlines newest first, at most 100, up to the first one older than seven days before
// `now`; headlines without a readable time are shown and do not end the walk.
QList<Headline> display_headlines(const QList<Headline>& recent, const QDateTime& now);

} // namespace merevane::ui
