/*
 * Supplies the overlay base class with its screen queries, the web-link test and the mouse
 * handling that moves and resizes a frameless window. bind_drag and bind_resize install this
 * window as event filter on the given widgets. eventFilter passes presses, moves and releases to
 * the resize handling first and to the drag handling otherwise, and always lets the widget see the
 * event too. A press stores the pointer and window start in drag_ or resize_, each move applies
 * the pointer's travel to that start, and a release clears the state and emits geometry_changed.
 */
#include "ui/overlays/overlay_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace merevane::ui {

namespace {

QPoint global_point(const QMouseEvent* event) {
    return event->globalPosition().toPoint();
}

bool is_left_press(const QEvent* event) {
    return event->type() == QEvent::MouseButtonPress &&
           static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
}

// A move event reports held buttons through buttons(), while its button() is no button, so this
// checks the held set.
bool is_left_move(const QEvent* event) {
    return event->type() == QEvent::MouseMove &&
           (static_cast<const QMouseEvent*>(event)->buttons() & Qt::LeftButton);
}

bool is_left_release(const QEvent* event) {
    return event->type() == QEvent::MouseButtonRelease &&
           static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
}

} // namespace

// Primary first, so screen_holding's tie-break prefers it; without a primary screen the list holds
// every screen Qt reports.
QList<QRect> overlay_screens() {
    QList<QRect> areas;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr) {
        areas.append(primary->availableGeometry());
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) {
            areas.append(screen->availableGeometry());
        }
    }
    return areas;
}

QRect primary_overlay_screen() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        return QRect(0, 0, MIN_EFFECTIVE_SCREEN_WIDTH, MIN_EFFECTIVE_SCREEN_HEIGHT);
    }
    return primary->availableGeometry();
}

bool is_openable_link(const QString& link) {
    // StrictMode rejects loosely formed addresses, the scheme is compared case-insensitively, and
    // the host check rules out forms such as "http:foo".
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

OverlayWindow::OverlayWindow(int minimum_width, int minimum_height, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      minimum_width_(minimum_width), minimum_height_(minimum_height) {
    // An overlay appears while the user works elsewhere: it must not take the keyboard focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt also keeps later setGeometry calls on this widget at least this large.
    setMinimumSize(minimum_width, minimum_height);
}

void OverlayWindow::place(const QString& stored, const OverlayDefault& default_for) {
    place_on(stored, default_for, overlay_screens(), primary_overlay_screen());
}

void OverlayWindow::place_on(const QString& stored, const OverlayDefault& default_for,
                             const QList<QRect>& screens, const QRect& primary) {
    set_overlay_geometry(
        place_overlay(stored, default_for, minimum_width_, minimum_height_, screens, primary));
}

void OverlayWindow::set_overlay_geometry(const OverlayGeometry& geometry) {
    setGeometry(geometry.x, geometry.y, std::max(1, geometry.width), std::max(1, geometry.height));
}

OverlayGeometry OverlayWindow::overlay_geometry() const {
    const QRect frame = geometry();
    return {frame.width(), frame.height(), frame.x(), frame.y()};
}

QString OverlayWindow::geometry_string() const {
    return _format_overlay_geometry(overlay_geometry());
}

void OverlayWindow::bind_drag(const QList<QWidget*>& widgets) {
    for (QWidget* widget : widgets) {
        // Null and already bound widgets are skipped, so each widget is listed and filtered once.
        if (widget != nullptr && !drag_widgets_.contains(widget)) {
            drag_widgets_.append(widget);
            widget->installEventFilter(this);
        }
    }
}

void OverlayWindow::bind_resize(QWidget* handle, bool resize_width, bool resize_height) {
    if (handle == nullptr) {
        return;
    }
    resize_handles_.append({handle, resize_width, resize_height});
    handle->installEventFilter(this);
}

void OverlayWindow::show_overlay() {
    show();
    raise();
}

bool OverlayWindow::eventFilter(QObject* watched, QEvent* event) {
    const bool is_mouse = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
                          event->type() == QEvent::MouseButtonRelease;
    if (is_mouse) {
        // Resize handles are checked first, so a widget bound both ways only resizes; in either
        // case the event goes on to the widget.
        if (handle_resize_event(watched, event)) {
            return false;
        }
        if (drag_widgets_.contains(static_cast<QWidget*>(watched))) {
            handle_drag_event(event);
        }
    }
    // The bound widgets keep their own handling (a click on the title still counts as a click).
    return QWidget::eventFilter(watched, event);
}

bool OverlayWindow::handle_drag_event(QEvent* event) {
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    if (is_left_press(event)) {
        // A press alone starts a drag, so a plain click followed by a release still emits
        // geometry_changed.
        drag_ = DragState{global_point(mouse), pos()};
        return true;
    }
    if (is_left_move(event) && drag_) {
        // The window follows the pointer's travel from the press with its size unchanged: pressed
        // at (100,100) with the window at (500,50), a pointer at (130,90) puts the window at
        // (530,40).
        const QPoint travel = global_point(mouse) - drag_->pointer_start;
        setGeometry(drag_->window_start.x() + travel.x(), drag_->window_start.y() + travel.y(),
                    std::max(1, width()), std::max(1, height()));
        return true;
    }
    // A release without a recorded press (the button went down elsewhere) changes nothing and
    // emits nothing.
    if (is_left_release(event) && drag_) {
        drag_.reset();
        emit geometry_changed(geometry_string());
        return true;
    }
    return false;
}

bool OverlayWindow::handle_resize_event(QObject* watched, QEvent* event) {
    const auto binding = std::find_if(resize_handles_.cbegin(), resize_handles_.cend(),
                                      [watched](const ResizeBinding& b) { return b.handle == watched; });
    if (binding == resize_handles_.cend()) {
        return false;
    }
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    if (is_left_press(event)) {
        resize_ =
            ResizeState{global_point(mouse), QSize(std::max(1, width()), std::max(1, height())), *binding};
    } else if (is_left_move(event) && resize_) {
        const QPoint travel = global_point(mouse) - resize_->pointer_start;
        // The top-left corner stays put and only the bound dimensions follow the travel. From 400
        // x 300, a travel of (+50, -400) on a two-way handle gives 450 wide and the minimum
        // height.
        const int new_width = resize_->binding.width
                                  ? std::max(minimum_width_, resize_->size_start.width() + travel.x())
                                  : resize_->size_start.width();
        const int new_height = resize_->binding.height
                                   ? std::max(minimum_height_, resize_->size_start.height() + travel.y())
                                   : resize_->size_start.height();
        setGeometry(x(), y(), new_width, new_height);
    } else if (is_left_release(event) && resize_) {
        resize_.reset();
        emit geometry_changed(geometry_string());
        // Queued with a zero delay, so listeners rebuild after the event loop has handled what the
        // new size set off.
        QTimer::singleShot(0, this, [this] { emit resize_finished(); });
    }
    // Every mouse event on a bound handle is claimed, so eventFilter never also treats a handle as
    // a drag area.
    return true;
}

} // namespace merevane::ui
