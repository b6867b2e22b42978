#pragma once

// The autostart diagnosis of the command line, and the platform the tray program runs on in a Wayland
// session.

#include <QProcessEnvironment>
#include <QString>

namespace merevane {

// Prints the autostart diagnosis for the stored setting; 0 when autostart is off or in order, else 1.
int run_autostart_diagnostics();

// "xcb" when the session is a Wayland session, the user chose no platform (QT_QPA_PLATFORM) and an X
// server (XWayland) is there; "" otherwise. The overlays place themselves and stay on top, which a
// Wayland client cannot do.
QString session_platform_override(const QProcessEnvironment& environment);

} // namespace merevane
