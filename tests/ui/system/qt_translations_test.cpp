/*
 * Checks GermanQtTranslations. While such an object lives, Qt's standard button texts read German,
 * and after it is destroyed they return to Qt's English. With folders that hold no catalog, it
 * loads nothing and reports an empty file name.
 */
#include "ui/system/qt_translations.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

// A new button box is built on each call, so the texts reflect whatever translators are installed
// at that moment. The & mnemonic markers are removed before comparing.
QStringList button_texts() {
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No);
    QStringList texts;
    for (const auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Yes,
                             QDialogButtonBox::No}) {
        texts.append(box.button(which)->text().remove(u'&'));
    }
    return texts;
}

// The program's dialogs are German on every system, also where the locale is English or C.
TEST(QtTranslations, StandardButtonsReadGermanWhateverTheLocale) {
    const QStringList english = button_texts();
    // This baseline is taken before any German catalog is installed, so it is Qt's own English.
    EXPECT_EQ(english, QStringList({"OK", "Cancel", "Yes", "No"}));
    {
        // The object lives only inside this block. Leaving the block destroys it, which must
        // uninstall the German texts again.
        const GermanQtTranslations translations;
        ASSERT_TRUE(translations.loaded()) << "Qt's German catalog (qt6-translations-l10n) is not installed";
        EXPECT_TRUE(translations.file().endsWith(QStringLiteral("qtbase_de.qm"))) << translations.file().toStdString();
        EXPECT_EQ(button_texts(), QStringList({"OK", "Abbrechen", "Ja", "Nein"}));
    }
    EXPECT_EQ(button_texts(), english) << "uninstalled with the object";
}

TEST(QtTranslations, WithoutACatalogQtsOwnTextsStay) {
    QTemporaryDir empty;
    // The constructor is given the folders to search, here one empty folder and one that does not
    // exist.
    const GermanQtTranslations translations({empty.path(), empty.filePath(QStringLiteral("fehlt"))});
    EXPECT_FALSE(translations.loaded());
    EXPECT_TRUE(translations.file().isEmpty());
    EXPECT_EQ(button_texts().at(1), QStringLiteral("Cancel"));
}

} // namespace
} // namespace merevane::ui
