#pragma once

// Where the undecorated overlays (popup and Newsticker) stand: the stored geometry strings
// "{width}x{height}+{x}+{y}", the default places in the top-right corner, and the clamp that keeps an
// overlay on a visible screen whatever was stored.

#include <QList>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

namespace merevane {

inline constexpr int POPUP_MIN_WIDTH = 360;
inline constexpr int POPUP_MIN_HEIGHT = 160;
inline constexpr int NEWSTICKER_MIN_WIDTH = 260;
inline constexpr int NEWSTICKER_MIN_HEIGHT = 90;
// Screens smaller than this are computed as this size.
inline constexpr int MIN_EFFECTIVE_SCREEN_WIDTH = 800;
inline constexpr int MIN_EFFECTIVE_SCREEN_HEIGHT = 600;

struct OverlayGeometry {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;

    bool operator==(const OverlayGeometry&) const = default;
};

// "500x300+100+200" with surrounding white space; each offset is a sign and digits, and "+-50" (what a
// window dragged past the left or top edge reports) reads as -50. Anything else gives nothing.
std::optional<OverlayGeometry> _parse_overlay_geometry(const QString& text);
QString _format_overlay_geometry(const OverlayGeometry& geometry);

// The screen area overlays are computed in: its position kept, its size raised to at least 800 x 600.
QRect effective_screen(const QRect& available);

// 18 pixels from the top-right corner, growing with the number of headline rows.
OverlayGeometry _default_popup_geometry(const QRect& screen, int headline_count = 3);
// Directly left of the default three-row popup, 8 pixels apart, half as high.
OverlayGeometry _default_newsticker_geometry(const QRect& screen);

// The stored geometry (or `fallback` when it cannot be read) clamped into `screen`: at least the
// minimum size, at most the screen less 8 pixels on each side, and at least 8 pixels inside its edges.
OverlayGeometry _safe_overlay_geometry(const QString& stored, const OverlayGeometry& fallback,
                                       int minimum_width, int minimum_height, const QRect& screen);

// The screen (available area) that holds most of a stored geometry; nothing when it cannot be read or
// lies on none of `screens` (a monitor that is gone since it was stored).
std::optional<QRect> screen_holding(const QString& stored, const QList<QRect>& screens);

// Where an overlay goes: its stored geometry clamped into the screen that holds it, or, when the string
// cannot be read or its screen is gone, the default (`default_for` the primary screen) on the primary one.
OverlayGeometry place_overlay(const QString& stored,
                              const std::function<OverlayGeometry(const QRect&)>& default_for,
                              int minimum_width, int minimum_height, const QList<QRect>& screens,
                              const QRect& primary);

} // namespace merevane
