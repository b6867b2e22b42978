#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/command_line.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(merevane::APP_NAME));
    QCoreApplication::setApplicationVersion(QLatin1String(merevane::APP_VERSION));
    merevane::set_current_thread_name(QStringLiteral("MainThread"));
    merevane::get_logger();
    return merevane::run_main(QCoreApplication::arguments());
}
