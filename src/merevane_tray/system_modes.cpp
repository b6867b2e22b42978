/*
 * Two command-line helpers with no state of their own. One loads the stored settings, prints the
 * autostart status and turns it into an exit code. The other reads environment variables and picks
 * a Qt platform for the session.
 */
#include "merevane_tray/system_modes.h"

#include "merevane_tray/console_output.h"
#include "settings_store/autostart.h"
#include "settings_store/settings_file.h"

namespace merevane {

int run_autostart_diagnostics() {
    JsonSettingsStore store;
    const AppSettings settings = store.load();
    const AutostartStatus status = autostart_status(settings.autostart_enabled);
    print_line(autostart_status_text(status));
    // Autostart switched off gives 0 even if the entry is broken; switched on, it gives 0 only
    // when enabled_ok() holds.
    return !settings.autostart_enabled || status.enabled_ok() ? 0 : 1;
}

QString session_platform_override(const QProcessEnvironment& environment) {
    // A platform the user chose explicitly is never overridden.
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty()) {
        return {};
    }
    const bool wayland = environment.value(QStringLiteral("XDG_SESSION_TYPE"))
                                 .compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
                         !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    // xcb needs an X server, so DISPLAY must be set as well as the Wayland markers.
    if (!wayland || environment.value(QStringLiteral("DISPLAY")).isEmpty()) {
        return {};
    }
    return QStringLiteral("xcb");
}

} // namespace merevane
