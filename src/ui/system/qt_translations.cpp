/*
 * Finds Qt's German catalog and installs it into the application while a GermanQtTranslations
 * object lives. qt_translation_dirs gives the search order, and the constructor tries each folder
 * in turn.
 */
#include "ui/system/qt_translations.h"

#include "app_logging/app_logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>

namespace merevane::ui {

QStringList qt_translation_dirs() {
    QStringList dirs;
    // applicationDirPath needs an application instance; without one only Qt's own folder is
    // searched.
    if (QCoreApplication::instance() != nullptr) {
        dirs.append(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")));
    }
    dirs.append(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return dirs;
}

GermanQtTranslations::GermanQtTranslations(const QStringList& dirs) {
    for (const QString& dir : dirs) {
        if (translator_->load(QStringLiteral("qtbase_de"), dir)) {
            // The search stops at the first folder that has the catalog; loaded_ is true only if
            // installing it succeeded.
            loaded_ = QCoreApplication::installTranslator(translator_.get());
            break;
        }
    }
    if (!loaded_) {
        get_logger().warning(QStringLiteral("Deutsche Qt-Übersetzungen nicht gefunden; Standardknöpfe bleiben "
                                            "englisch | ordner=%1")
                                 .arg(dirs.join(QStringLiteral(", "))));
    }
}

GermanQtTranslations::~GermanQtTranslations() {
    // Removes the translator only if it was installed.
    if (loaded_) {
        QCoreApplication::removeTranslator(translator_.get());
    }
}

} // namespace merevane::ui
