/*
 * Guards a tray menu against the button release of the click that opened it. install creates a
 * guard that is a child of the menu and filters the menu's events. On aboutToShow the guard
 * records the pointer position and resets its press flag. A press marks that the user clicked in
 * the menu; a release with no earlier press, close to the opening point, is swallowed and counted.
 */
#include "merevane_tray/tray_menu_guard.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>

namespace merevane {

TrayMenuGuard* TrayMenuGuard::install(QMenu* menu) {
    return new TrayMenuGuard(menu);
}

TrayMenuGuard::TrayMenuGuard(QMenu* menu) : QObject(menu) {
    // The guard filters its own parent's events, so it stops filtering when the menu is destroyed.
    menu->installEventFilter(this);
    connect(menu, &QMenu::aboutToShow, this, [this] {
        // The menu opens where the click was; the pointer is still there.
        opened_at_ = QCursor::pos();
        pressed_since_shown_ = false;
    });
}

bool TrayMenuGuard::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        pressed_since_shown_ = true;
        break;
    case QEvent::MouseButtonRelease: {
        // After any press since the menu was shown, every release goes through until the menu is
        // shown again.
        if (pressed_since_shown_) {
            break;
        }
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // The distance is Manhattan; with a drag distance of 10, a release 3 right and 4 down (7)
        // is swallowed, while 6 and 5 (11) chooses the item.
        if ((at - opened_at_).manhattanLength() <= QApplication::startDragDistance()) {
            ++swallowed_;
            // Returning true keeps the menu from seeing the release.
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace merevane
