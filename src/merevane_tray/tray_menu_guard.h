#pragma once

// Keeps the button release that opened the tray menu from choosing an item in it.
//
// Where the tray opens its menu on the button press (X11 trays), the menu appears with its first item
// under the pointer, and the release of that same click lands on the item. A quick tap, as touchpads
// give, then runs "Alles gelesen" by itself. The guard swallows a release on the menu that no press on
// the menu preceded, as long as the pointer is still where the menu was opened; a press and release on
// an item, a drag from the opening point to another item, and the keyboard choose as always.

#include <QObject>
#include <QPoint>

class QMenu;

namespace merevane {

class TrayMenuGuard : public QObject {
    Q_OBJECT
public:
    // Watches `menu`; the guard is a child of the menu and goes with it.
    static TrayMenuGuard* install(QMenu* menu);

    // Releases swallowed so far (tests and the log).
    int swallowed_releases() const { return swallowed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TrayMenuGuard(QMenu* menu);

    QPoint opened_at_;
    bool pressed_since_shown_ = false;
    int swallowed_ = 0;
};

} // namespace merevane
