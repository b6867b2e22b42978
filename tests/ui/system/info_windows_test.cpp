/*
 * Checks the texts behind the help, release-notes and info windows, and the helpers that put them
 * on screen. help_text, release_notes_text and info_text only build strings, so their output is
 * compared line by line. _load_versions_text picks a versions file out of a folder. The
 * show_*_dialog functions place these texts in windows held by a TextWindowRegistry, which hands
 * back the same window for the same kind. The screenshot test saves pictures only when an
 * environment variable names a folder.
 */
#include "app_metadata/app_metadata.h"
#include "support/test_files.h"
#include "ui/system/info_windows.h"
#include "ui/system/log_window.h"
#include "ui/system/text_window.h"

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

using test::write_file;

// The seconds are sanitised before they are shown. In these cases 120 and 90 pass unchanged, 5 is
// raised to 10 and 4000 is lowered to 600.
TEST(HelpText, TimeLimitLineNamesTheSanitisedSeconds) {
    const std::pair<int, const char*> cases[] = {{120, "120"}, {90, "90"}, {5, "10"}, {4000, "600"}};
    for (const auto& [seconds, shown] : cases) {
        const QStringList lines = help_text(seconds).split(u'\n');
        // The help has exactly 50 lines, and the checks below look at fixed positions. Adding or
        // removing a line above one of them moves it, and these tests must then change with it.
        ASSERT_EQ(lines.size(), 50);
        EXPECT_EQ(
            lines[14],
            QStringLiteral("- Das Zeitlimit von %1 Sekunden gilt je Feed; danach versucht die App weitere "
                           "Feeds derselben Runde weiter vorzulesen.")
                .arg(QLatin1String(shown)));
    }
    // The closing line is the same whatever the limit is.
    const QString text = help_text(90);
    EXPECT_TRUE(text.endsWith(QStringLiteral("- Der frühere Wortfilter ist derzeit ausgesetzt.")));
}

// The help names the platform the program runs on: its tray, its voices and its autostart.
TEST(HelpText, SpeaksOfThePlatformItRunsOn) {
    const QStringList lines = help_text(90).split(u'\n');
    ASSERT_EQ(lines.size(), 50);
#ifdef Q_OS_WIN
    EXPECT_EQ(lines[2], QStringLiteral("Merevane Tray läuft im Windows-System-Tray und prüft die eingerichteten "
                                       "RSS-Feeds."));
    EXPECT_EQ(lines[24], QStringLiteral("- Die App sieht lokal installierte Windows-/SAPI-Stimmen."));
#else
    EXPECT_EQ(lines[2], QStringLiteral("Merevane Tray läuft im System-Tray (Infobereich) der Arbeitsumgebung und "
                                       "prüft die eingerichteten RSS-Feeds."));
    EXPECT_EQ(lines[24],
              QStringLiteral("- Die App sieht die lokal installierten Stimmen von Speech Dispatcher und eSpeak NG."));
    EXPECT_TRUE(lines[36].contains(QStringLiteral("~/.config/autostart"))) << lines[36].toStdString();
    // On builds other than Windows, no help line may mention Windows or SAPI, so any new line must
    // stay neutral there.
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(QStringLiteral("Windows")) || line.contains(QStringLiteral("SAPI")))
            << line.toStdString();
    }
#endif
    // The lines that do not depend on the platform stay where they are.
    EXPECT_EQ(lines[23], QStringLiteral("Stimmen:"));
    EXPECT_EQ(lines[35], QStringLiteral("- Vorlese-Zeitlimit stellt die maximale Vorlesedauer je Feed in Sekunden ein."));
    EXPECT_EQ(lines[37], QStringLiteral("- Update prüfen sucht sofort nach einer neueren Version."));
}

// release_notes_text puts a fixed head with the current version and the website before either the
// trimmed notes or a notice that none are there locally.
TEST(ReleaseNotesText, VersionsListOrNotice) {
    // The version in the head is written out here, so this test must change with each release.
    const QString head = QStringLiteral("Release-Hinweise\n\nAktuelle Version: 2026.05.21.1\nWebsite: ") +
                         QLatin1String(APP_WEBSITE) + QStringLiteral("\n\n");
    EXPECT_EQ(release_notes_text({}), head + QStringLiteral("Lokal sind keine Release-Hinweise verfügbar."));
    // Text made only of whitespace counts as empty and gives the notice.
    EXPECT_EQ(release_notes_text(QStringLiteral(" \n\t")),
              head + QStringLiteral("Lokal sind keine Release-Hinweise verfügbar."));
    // Blank lines at the start and end are dropped, and the order of the lines between them is
    // kept.
    EXPECT_EQ(release_notes_text(QStringLiteral("\n2026.05.21.1 | Neu\n2026.05.01.1 | Alt\n\n")),
              head + QStringLiteral("2026.05.21.1 | Neu\n2026.05.01.1 | Alt"));
}

// _load_versions_text prefers versions.txt in the given folder and falls back to
// website/versions.txt. It returns an empty string when neither can be used.
TEST(LoadVersionsText, FirstReadableFile) {
    struct Case {
        const char* what;
        std::optional<QByteArray> main;
        std::optional<QByteArray> website;
        QString expected;
    };
    // A UTF-8 byte-order mark is stripped. A main file that is not valid UTF-8 is passed over in
    // favour of the website file, even though it exists.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt, QString()},
        {"main with byte-order mark",
         QByteArray("\xEF\xBB\xBF"
                    "2026.05.21.1 | Größer\n"),
         std::nullopt, QStringLiteral("2026.05.21.1 | Größer\n")},
        {"website only", std::nullopt, QByteArray("2026.05.01.1 | Web\n"),
         QStringLiteral("2026.05.01.1 | Web\n")},
        {"main wins", QByteArray("1 | Haupt"), QByteArray("2 | Web"), QStringLiteral("1 | Haupt")},
        {"main not UTF-8", QByteArray("1 | \xFF\xFE kaputt"), QByteArray("2 | Web"),
         QStringLiteral("2 | Web")},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh temporary folder, so files from one case never reach the next.
        QTemporaryDir dir;
        if (c.main) {
            write_file(QDir(dir.path()).filePath(QStringLiteral("versions.txt")), *c.main);
        }
        if (c.website) {
            write_file(QDir(dir.path()).filePath(QStringLiteral("website/versions.txt")), *c.website);
        }
        EXPECT_EQ(_load_versions_text(dir.path()), c.expected) << c.what;
    }
}

// The shipped resource folder must list APP_VERSION first, so a release needs a new top line in
// its versions list.
TEST(LoadVersionsText, ShippedListNamesThisVersionFirst) {
    const QString text = _load_versions_text(resource_dir());
    ASSERT_FALSE(text.isEmpty());
    // section(u'|', 0, 0) takes the text before the first bar, for example "2026.05.21.1 " from
    // "2026.05.21.1 | Neu", which is then trimmed for the comparison.
    EXPECT_EQ(text.section(u'|', 0, 0).trimmed(), QLatin1String(APP_VERSION));
}

// info_text ends in a newline. With that newline chopped off, the text splits into exactly 20
// lines.
TEST(InfoText, ProductFactsColoursAndFolders) {
    const QString text = info_text(QStringLiteral("/home/nutzer/.merevane-tray"),
                                   QStringLiteral("/home/nutzer/.merevane-tray/logs/merevane-tray.log"));
    ASSERT_TRUE(text.endsWith(u'\n'));
    const QStringList lines = text.chopped(1).split(u'\n');
    ASSERT_EQ(lines.size(), 20);
    EXPECT_EQ(lines[0], QStringLiteral("Info"));
    EXPECT_EQ(lines[2], QStringLiteral("Name: Merevane Tray"));
    EXPECT_EQ(lines[3], QStringLiteral("Version: 2026.05.21.1"));
    EXPECT_EQ(lines[4], QStringLiteral("Autor: ") + QLatin1String(APP_AUTHOR));
    EXPECT_EQ(lines[5], QStringLiteral("Kontakt: ") + QLatin1String(SUPPORT_EMAIL));
    EXPECT_EQ(lines[6], QStringLiteral("Webseite: ") + QLatin1String(APP_WEBSITE));
    // The listed indices are empty separator lines between the product facts, the colour list and
    // the folders.
    for (int i : {7, 8, 9, 10, 17}) {
        EXPECT_EQ(lines[i], QString()) << i;
    }
    EXPECT_EQ(lines[11], QStringLiteral("Tray-Symbolfarben:"));
    EXPECT_EQ(lines[12], QStringLiteral("- Blau: App ist aktiv, keine neuen Schlagzeilen."));
    EXPECT_EQ(lines[16],
              QStringLiteral("- Gelb: Warnung, zum Beispiel einzelne Feed-Fehler; nach etwa 10 Minuten ohne "
                             "neuen Warnzustand wird wieder der normale Status angezeigt."));
    // The data folder and log file that were passed in appear word for word on the last two lines.
    EXPECT_EQ(lines[18], QStringLiteral("Datenordner: /home/nutzer/.merevane-tray"));
    EXPECT_EQ(lines[19],
              QStringLiteral("Protokolldatei: /home/nutzer/.merevane-tray/logs/merevane-tray.log"));
}

// Asking for the info window twice returns the same window and leaves one registry entry. The help
// and release-notes windows each add one more, which makes three.
TEST(InfoWindows, InfoTwiceShowsOneWindow) {
    TextWindowRegistry registry;
    TextWindow* first =
        show_info_dialog(registry, QStringLiteral("/daten"), QStringLiteral("/daten/logs/x.log"));
    TextWindow* second =
        show_info_dialog(registry, QStringLiteral("/daten"), QStringLiteral("/daten/logs/x.log"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(registry.size(), 1);
    EXPECT_EQ(first->text(), info_text(QStringLiteral("/daten"), QStringLiteral("/daten/logs/x.log")));

    TextWindow* help = show_help_dialog(registry, 90);
    EXPECT_EQ(help->windowTitle(), QStringLiteral("Merevane Tray - Hilfe zur Bedienung"));
    // Showing help again with 120 updates the text of the existing window instead of opening a
    // second one.
    show_help_dialog(registry, 120);
    EXPECT_TRUE(help->text().contains(QStringLiteral("Zeitlimit von 120 Sekunden")));

    QTemporaryDir empty;
    // An empty folder holds no versions file, so the notes window shows the notice.
    TextWindow* notes = show_release_notes_dialog(registry, empty.path());
    EXPECT_TRUE(notes->text().endsWith(QStringLiteral("Lokal sind keine Release-Hinweise verfügbar.")));
    EXPECT_EQ(registry.size(), 3);
}

// Saves pictures of the info and log windows when MEREVANE_SCREENSHOT_DIR names a folder.
TEST(InfoWindows, Screenshots) {
    // When the variable is unset, the folder is empty and the test checks the pictures without
    // saving them.
    const QString folder = qEnvironmentVariable("MEREVANE_SCREENSHOT_DIR");
    TextWindowRegistry registry;
    TextWindow* info = show_info_dialog(registry, QStringLiteral("/home/nutzer/.merevane-tray"),
                                        QStringLiteral("/home/nutzer/.merevane-tray/logs/merevane-tray.log"));
    QTemporaryDir dir;
    const QString log_path = QDir(dir.path()).filePath(QStringLiteral("merevane-tray.log"));
    write_file(log_path,
               "2026-05-17 06:48:00 | INFO | MainThread | RSS-Prüfung beendet | meldungen=42 | neu=3 | "
               "fehler=0\n2026-05-17 06:48:01 | WARNING | MainThread | GUI-Latenz erkannt | "
               "aktion=GUI-Herzschlag | dauer=2.731s\n");
    // The pointer starts empty, and show_log_window fills it with the window it opens.
    std::unique_ptr<LogWindow> log;
    show_log_window(log, log_path);
    const QPixmap info_picture = info->grab();
    const QPixmap log_picture = log->grab();
    // grab returns device pixels, so the logical 720x500 size of the info window is scaled by the
    // picture's pixel ratio.
    EXPECT_EQ(info_picture.size(), QSize(720, 500) * info_picture.devicePixelRatio());
    EXPECT_FALSE(log_picture.isNull());
    if (!folder.isEmpty()) {
        info_picture.save(QDir(folder).filePath(QStringLiteral("info-window.png")));
        log_picture.save(QDir(folder).filePath(QStringLiteral("log-window.png")));
        TextWindow* help = show_help_dialog(registry, 120);
        help->grab().save(QDir(folder).filePath(QStringLiteral("help-window.png")));
        // Each button has a text, a colour and an empty action. They only appear in the picture.
        QList<TextWindowButton> buttons{
            {QStringLiteral("Vorlesen abbrechen"), QStringLiteral("#B91C1C"), {}},
            {QStringLiteral("Stimme jetzt testen"), QStringLiteral("#334155"), {}}};
        // show_known with the diagnostics key opens that kind of window with the given text and
        // buttons.
        TextWindow* diagnostics = registry.show_known(QStringLiteral("speech_diagnostics"),
                                                      QStringLiteral("Vorlese-Diagnose"), buttons);
        diagnostics->grab().save(QDir(folder).filePath(QStringLiteral("diagnostics-window.png")));
    }
}

} // namespace
} // namespace merevane::ui
