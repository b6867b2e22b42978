#pragma once

// Keeps decorated windows inside the available area of their screen (the screen less panels and docks):
// a window opens at a size that fits, and one that reaches below or beside the screen is moved in.

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <functional>

class QWidget;

namespace merevane::ui {

// What a window manager usually adds around a window (title bar and borders), assumed until the real
// frame of a shown window is known.
inline constexpr QMargins TYPICAL_FRAME_MARGINS{2, 32, 2, 2};

// The outer rectangle (frame included) moved, and shrunk where it is larger, so that it lies inside
// `available`; never smaller than `minimum`. A rectangle that fits is returned unchanged.
QRect fit_rect_into(const QRect& outer, const QRect& available, const QSize& minimum = {});

// The frame a shown window has, or the typical one before the window manager has framed it.
QMargins frame_margins_of(const QWidget* window);
// Whether the window is shown and the window manager has told its frame.
bool has_known_frame(const QWidget* window);

// The available area of the screen that holds most of the window; of the primary screen when none does.
QRect available_area_of(const QWidget* window);

// Resizes and moves a top-level window so that it lies inside the available area of its screen; a
// window that fits keeps its size and place, a maximised, full-screen or minimised one is left alone.
void fit_window_into_screen(QWidget* window);
// The same inside the given area, and of the `areas` the one that holds most of the window (the first
// when it lies on none).
void fit_window_into_area(QWidget* window, const QRect& available);
void fit_window_into_areas(QWidget* window, const QList<QRect>& areas);

// Shows the window fitted into the screen (with a typical frame), and fits it again once the window
// manager has framed it.
void show_inside_screen(QWidget* window);
// Runs `fit` now and once more shortly after, each time only when the window manager has framed the
// window by then: the fit before showing allowed for a typical frame, the real one may be larger.
void refit_once_framed(QWidget* window, const std::function<void()>& fit);

} // namespace merevane::ui
