#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/command_line.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quit_signals.h"
#include "merevane_tray/system_modes.h"
#include "merevane_tray/worker_threads.h"
#include "ui/system/plain_text.h"
#include "ui/system/qt_translations.h"

#include <QApplication>
#include <QMessageBox>

namespace {

int run_tray_program(int& argc, char** argv, bool show_window) {
    // The overlays position themselves and stay on top; in a Wayland session they need XWayland.
    if (const QString platform = merevane::session_platform_override(QProcessEnvironment::systemEnvironment());
        !platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platform.toUtf8());
        merevane::get_logger().info(
            QStringLiteral("Wayland-Sitzung erkannt; Merevane Tray läuft über XWayland | plattform=%1").arg(platform));
    }
#ifdef MEREVANE_DESKTOP_FILE_ID
    // Wayland desktops match the program's windows to its launcher (name, icon) by this id; X11 desktops
    // by the window class that the launcher names in StartupWMClass.
    QGuiApplication::setDesktopFileName(QStringLiteral(MEREVANE_DESKTOP_FILE_ID));
#endif
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Before the first box: "Abbrechen", not "Cancel", on every system.
    const merevane::ui::GermanQtTranslations qt_translations;
    // Taken before anything is written: a second tray program on the same data would overwrite it.
    if (!merevane::acquire_single_instance_mutex()) {
        merevane::get_logger().info(QStringLiteral("Zweiter Start abgelehnt; Merevane Tray läuft bereits"));
        const QString text = QStringLiteral("Merevane Tray läuft bereits.");
        std::fputs((text + u'\n').toUtf8().constData(), stdout);
        if (qEnvironmentVariableIsEmpty("MEREVANE_NO_DIALOGS")) {
            merevane::ui::plain_message_box(QMessageBox::Information, QLatin1String(merevane::APP_NAME), text);
        }
        return 0;
    }
    merevane::MerevaneTrayApp tray;
    const merevane::QuitSignals quit_signals([&tray] { tray._call_ui([&tray] { tray.quit_app(); }); });
    return tray.run(show_window);
}

} // namespace

int main(int argc, char* argv[]) {
    merevane::limit_allocator_arenas();
    QCoreApplication::setApplicationName(QLatin1String(merevane::APP_NAME));
    QCoreApplication::setApplicationVersion(QLatin1String(merevane::APP_VERSION));
    QCoreApplication::setOrganizationName(QLatin1String(merevane::APP_ORGANISATION));
    merevane::set_current_thread_name(QStringLiteral("MainThread"));
    merevane::get_logger();
    return merevane::run_main(argc, argv, run_tray_program);
}
