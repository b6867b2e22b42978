// Writes the program's icon, drawn by its own icon code, as PNG files in the hicolor theme layout:
// icon_export FOLDER SIZE... gives FOLDER/hicolor/{SIZE}x{SIZE}/apps/merevane-tray.png.

#include "icon_art/icon_art.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    const QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fputs("usage: icon_export FOLDER SIZE...\n", stderr);
        return 2;
    }
    for (const QString& text : arguments.mid(2)) {
        bool ok = false;
        const int size = text.toInt(&ok);
        if (!ok || size < 8 || size > 1024) {
            std::fprintf(stderr, "bad size: %s\n", qPrintable(text));
            return 2;
        }
        const QString folder = QDir(arguments.at(1)).filePath(QStringLiteral("hicolor/%1x%1/apps").arg(size));
        // The blue of the "active" state, the colour the program shows most of the time.
        if (!QDir().mkpath(folder) ||
            !merevane::create_tray_icon(QStringLiteral("#006BFF"), size)
                 .save(QDir(folder).filePath(QStringLiteral("merevane-tray.png")))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
