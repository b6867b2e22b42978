/*
 * Keeps top-level windows inside a screen's available area by clamping the outer (framed)
 * rectangle. fit_rect_into does the arithmetic on plain rectangles. fit_window_into_area builds a
 * widget's outer rectangle from its client geometry plus frame_margins_of, fits it, then resizes
 * and moves the widget. available_area_of and fit_window_into_areas pick the target area by
 * largest overlap. Before the window manager frames a window its margins are guessed, so
 * show_inside_screen fits, shows, and lets refit_once_framed repeat the fit from timers once the
 * real frame is reported.
 */
#include "ui/system/window_fit.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace merevane::ui {

namespace {

// The window manager frames a new window a moment after it is shown; the fit is checked again then.
constexpr int FRAMED_CHECK_DELAYS_MS[] = {0, 250};

// Clamps one axis by pulling the start back so start plus length ends at the area's far edge, then
// pushing it to at least the area start; e.g. start 1800, length 400, area 0..1920 gives min(1800,
// 1520) = 1520. A length larger than the area ends at area_start and overflows only past the far
// edge.
int fit_axis(int start, int length, int area_start, int area_length) {
    return std::max(area_start, std::min(start, area_start + area_length - length));
}

} // namespace

QRect fit_rect_into(const QRect& outer, const QRect& available, const QSize& minimum) {
    // With no usable area, such as the empty QRect available_area_of returns without screens, the
    // rectangle is left as it is.
    if (!available.isValid()) {
        return outer;
    }
    // The size shrinks to the area, but the minimum wins, so a minimum larger than the area still
    // overflows and fit_axis pins it to the area's start.
    const int width = std::max(minimum.width(), std::min(outer.width(), available.width()));
    const int height = std::max(minimum.height(), std::min(outer.height(), available.height()));
    return {fit_axis(outer.x(), width, available.x(), available.width()),
            fit_axis(outer.y(), height, available.y(), available.height()), width, height};
}

QMargins frame_margins_of(const QWidget* window) {
    if (window->isVisible()) {
        const QRect frame = window->frameGeometry();
        const QRect inner = window->geometry();
        const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                               frame.right() - inner.right(), frame.bottom() - inner.bottom());
        // Zero margins on a shown window mean frame and client geometry are still equal, i.e. it
        // is not framed yet, so the guess below is used instead.
        if (margins != QMargins()) {
            return margins;
        }
    }
    if (window->windowFlags() & Qt::FramelessWindowHint) {
        return {};
    }
    return TYPICAL_FRAME_MARGINS;
}

bool has_known_frame(const QWidget* window) {
    return window->isVisible() && window->frameGeometry() != window->geometry();
}

QRect available_area_of(const QWidget* window) {
    const QRect outer = window->frameGeometry();
    QRect best;
    qint64 best_area = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->availableGeometry().intersected(outer);
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        // Strict comparison, so on equal overlap the first listed screen wins; a window on no
        // screen leaves best empty for the fallback below.
        if (area > best_area) {
            best_area = area;
            best = screen->availableGeometry();
        }
    }
    if (best.isValid()) {
        return best;
    }
    const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

void fit_window_into_screen(QWidget* window) {
    if (window != nullptr) {
        fit_window_into_area(window, available_area_of(window));
    }
}

void fit_window_into_areas(QWidget* window, const QList<QRect>& areas) {
    const QRect outer = window->frameGeometry();
    // value(0) yields an empty QRect for an empty list, which fit_window_into_area then ignores.
    QRect best = areas.value(0);
    qint64 best_area = 0;
    for (const QRect& area : areas) {
        const QRect overlap = area.intersected(outer);
        const qint64 size = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (size > best_area) {
            best_area = size;
            best = area;
        }
    }
    fit_window_into_area(window, best);
}

void fit_window_into_area(QWidget* window, const QRect& available) {
    if (window == nullptr || !window->isWindow() || !available.isValid() ||
        (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))) {
        return;
    }
    const QMargins frame = frame_margins_of(window);
    const QRect inner = window->geometry();
    // Rebuilt from the client geometry rather than frameGeometry, so a window that is not framed
    // yet is still measured with the typical frame.
    const QRect outer = inner.marginsAdded(frame);
    const QSize frame_size(frame.left() + frame.right(), frame.top() + frame.bottom());
    // The minimum is the widget's minimum client size plus the frame, so the resize below never
    // goes under minimumSize().
    const QRect fitted = fit_rect_into(outer, available, window->minimumSize() + frame_size);
    if (fitted == outer) {
        return;
    }
    const QSize size = fitted.size() - frame_size;
    if (size != inner.size()) {
        window->resize(size);
    }
    // move() takes the frame's top-left corner. A window the system is to place is only moved once shown.
    const bool placed = window->isVisible() || window->testAttribute(Qt::WA_Moved);
    if (placed && fitted.topLeft() != outer.topLeft()) {
        window->move(fitted.topLeft());
    }
}

void refit_once_framed(QWidget* window, const std::function<void()>& fit) {
    // QPointer turns null if the window is destroyed, and the window as timer context drops
    // pending calls; each delay, even 0, fires only after control returns to the event loop.
    const QPointer<QWidget> guarded = window;
    for (const int delay : FRAMED_CHECK_DELAYS_MS) {
        QTimer::singleShot(delay, window, [guarded, fit] {
            if (guarded && has_known_frame(guarded)) {
                fit();
            }
        });
    }
}

void show_inside_screen(QWidget* window) {
    fit_window_into_screen(window);
    window->show();
    // The first fit allowed for TYPICAL_FRAME_MARGINS; this one uses the real frame once the
    // window manager reports it.
    refit_once_framed(window, [window] { fit_window_into_screen(window); });
}

} // namespace merevane::ui
