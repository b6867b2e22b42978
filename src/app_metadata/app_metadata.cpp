/*
 * Fixed program data and small helpers: the feed categories, the table of tray states with lookups
 * of colour and text, discovery of the resource folder, the update base URL from the build
 * configuration, and number and count formatting. The two tray lookups both search by name but
 * fall back differently: an unknown state gets the first state's colour, while its text comes back
 * unchanged.
 */
#include "app_metadata/app_metadata.h"

#include <QLocale>

namespace merevane {

QStringList feed_categories() {
    return {QStringLiteral("Politik"),        QStringLiteral("International"), QStringLiteral("Wissenschaft"),
            QStringLiteral("Klima & Umwelt"), QStringLiteral("Raumfahrt"),     QStringLiteral("Astronomie"),
            QStringLiteral("Vulkane"),        QStringLiteral("Erdbeben"),      QStringLiteral("Technik"),
            QStringLiteral("Gesellschaft"),   QStringLiteral("Wirtschaft"),    QStringLiteral("Sport"),
            QStringLiteral("Kultur"),         QStringLiteral("Gesundheit"),    QStringLiteral("Bildung"),
            QStringLiteral("Medien")};
}

const std::array<TrayStateInfo, 5>& tray_states() {
    static constexpr std::array<TrayStateInfo, 5> states{{
        {"active", "#006BFF", "Aktiv: keine neuen Schlagzeilen"},
        {"new", "#FF1A1A", "Neue Schlagzeilen"},
        {"inactive", "#9098A3", "Inaktiv"},
        {"offline", "#111111", "Keine Internetverbindung"},
        {"warning", "#FFCA10", "Warnung"},
    }};
    return states;
}

QString tray_state_color(const QString& state) {
    for (const auto& info : tray_states()) {
        if (state == QLatin1String(info.name)) {
            return QString::fromLatin1(info.color);
        }
    }
    // An unknown or empty state gets the colour of the first entry, "active".
    return QString::fromLatin1(tray_states()[0].color);
}

QString tray_state_text(const QString& state) {
    for (const auto& info : tray_states()) {
        if (state == QLatin1String(info.name)) {
            return QString::fromUtf8(info.text);
        }
    }
    return state;
}

} // namespace merevane

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace merevane {

QString executable_dir() {
    // Before a QCoreApplication exists, the working directory takes the executable folder's place.
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
    return QDir::currentPath();
}

// A candidate is accepted only if it holds feeds.json, tried in this order: beside the executable,
// then the shared folder. After that comes the compile-time source folder when one is defined;
// otherwise "resources" beside the executable is returned even without the file.
QString resource_dir() {
    const QString installed = QDir(executable_dir()).filePath(QStringLiteral("resources"));
    if (QFileInfo(QDir(installed).filePath(QStringLiteral("feeds.json"))).isFile()) {
        return installed;
    }
    // Installed on Linux: {prefix}/bin/merevane-tray with {prefix}/share/merevane-tray.
    const QString shared = QDir::cleanPath(QDir(executable_dir()).filePath(QStringLiteral("../share/merevane-tray")));
    if (QFileInfo(QDir(shared).filePath(QStringLiteral("feeds.json"))).isFile()) {
        return shared;
    }
#ifdef MEREVANE_SOURCE_RESOURCES_DIR
    return QStringLiteral(MEREVANE_SOURCE_RESOURCES_DIR);
#else
    return installed;
#endif
}

QString resource_path(const QString& file_name) {
    return QDir(resource_dir()).filePath(file_name);
}

QString update_base_url() {
#ifdef MEREVANE_UPDATE_BASE_URL
    return QStringLiteral(MEREVANE_UPDATE_BASE_URL);
#else
    return {};
#endif
}

// Fixed 'f' notation with the given number of decimals, e.g. 1234.5 with 2 decimals gives
// "1234,50".
QString format_decimal(double value, int decimals) {
    QLocale german(QLocale::German, QLocale::Germany);
    german.setNumberOptions(QLocale::OmitGroupSeparator);
    return german.toString(value, 'f', decimals);
}

// Only exactly 1 takes `one`: 0 gives "0 Meldungen", and negative counts also take `many`.
QString count_text(qint64 count, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

} // namespace merevane
