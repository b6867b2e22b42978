#pragma once

// Qt's own texts in dialogs ("Cancel", "Yes", "No" of message boxes and input dialogs) in German.
// The program speaks German whatever the system's locale, so Qt's German catalog is loaded always.

#include <QString>
#include <QStringList>
#include <QTranslator>
#include <memory>

namespace merevane::ui {

// Where Qt's catalogs are looked for: "translations" beside the executable (a deployed program),
// then Qt's own translations folder.
QStringList qt_translation_dirs();

// Loads "qtbase_de" from the first of `dirs` that has it and installs it into the application.
// Uninstalled when destroyed. Without a catalog Qt's English texts stay (logged once).
class GermanQtTranslations {
public:
    explicit GermanQtTranslations(const QStringList& dirs = qt_translation_dirs());
    ~GermanQtTranslations();
    GermanQtTranslations(const GermanQtTranslations&) = delete;
    GermanQtTranslations& operator=(const GermanQtTranslations&) = delete;

    bool loaded() const { return loaded_; }
    // The catalog file that was loaded; empty when none.
    QString file() const { return translator_->filePath(); }

private:
    std::unique_ptr<QTranslator> translator_ = std::make_unique<QTranslator>();
    bool loaded_ = false;
};

} // namespace merevane::ui
