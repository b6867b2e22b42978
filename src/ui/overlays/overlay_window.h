#pragma once

// The frameless, always-on-top window both overlays (the new-headline popup and the Newsticker) are
// built on: moved by dragging a header area, resized by dragging handle widgets, placed on a visible
// screen from a stored geometry string, and shown without taking the keyboard focus from the user.

#include "ui/overlays/overlay_geometry.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace merevane::ui {

// The default geometry of an overlay on a given screen (available area).
using OverlayDefault = std::function<OverlayGeometry(const QRect& screen)>;

// Available areas of the screens the overlays may stand on, primary first; empty when Qt has none.
QList<QRect> overlay_screens();
// The primary screen's available area (800 x 600 at 0,0 when Qt reports no screen).
QRect primary_overlay_screen();
// True for a headline link the overlays hand to the browser: a valid http(s) address with a host.
// Feed content decides the link, and a file:, smb: or javascript: link could start anything.
bool is_openable_link(const QString& link);

class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    OverlayWindow(int minimum_width, int minimum_height, QWidget* parent = nullptr);

    int minimum_overlay_width() const { return minimum_width_; }
    int minimum_overlay_height() const { return minimum_height_; }

    // Places the window at `stored` clamped onto the screen that holds most of it, or at `default_for`
    // the primary screen when the string cannot be read or its screen is gone.
    void place(const QString& stored, const OverlayDefault& default_for);
    // The same on given screens (tests, several monitors).
    void place_on(const QString& stored, const OverlayDefault& default_for, const QList<QRect>& screens,
                  const QRect& primary);
    // Exactly this geometry, unclamped (the popup's reset).
    void set_overlay_geometry(const OverlayGeometry& geometry);
    OverlayGeometry overlay_geometry() const;
    // "{width}x{height}+{x}+{y}"; a window dragged past the left or top edge gives "+-50".
    QString geometry_string() const;

    // Pressing the left button on any of `widgets` and moving drags the window; the widgets keep their
    // own click handling. Releasing after a drag emits geometry_changed once.
    void bind_drag(const QList<QWidget*>& widgets);
    // Dragging `handle` with the left button resizes the window from its top-left corner, never below
    // the minimum size. Releasing emits geometry_changed once, then resize_finished when idle.
    void bind_resize(QWidget* handle, bool resize_width = true, bool resize_height = true);

    bool dragging() const { return drag_.has_value(); }
    bool resizing() const { return resize_.has_value(); }

    // Shows and raises the window without activating it.
    void show_overlay();

signals:
    // After a finished drag or resize, with geometry_string().
    void geometry_changed(const QString& geometry);
    // After a finished resize, once the event loop is idle (rebuild what depends on the size).
    void resize_finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct DragState {
        QPoint pointer_start;
        QPoint window_start;
    };
    struct ResizeBinding {
        QWidget* handle = nullptr;
        bool width = true;
        bool height = true;
    };
    struct ResizeState {
        QPoint pointer_start;
        QSize size_start;
        ResizeBinding binding;
    };

    bool handle_drag_event(QEvent* event);
    bool handle_resize_event(QObject* watched, QEvent* event);

    int minimum_width_;
    int minimum_height_;
    QList<QWidget*> drag_widgets_;
    QList<ResizeBinding> resize_handles_;
    std::optional<DragState> drag_;
    std::optional<ResizeState> resize_;
};

} // namespace merevane::ui
