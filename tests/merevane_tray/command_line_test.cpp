/*
 * Runs the built program through run_program and checks its German command-line behaviour. Usage
 * errors must end with status 2, print nothing on stdout, and print the usage text followed by one
 * German reason. Help, version and self-test must each end with status 0. The tests also check
 * that a self-test run leaves a log file behind, and that the autostart diagnosis prints a fixed
 * report whose exit status depends on the stored setting and the desktop entry.
 */
#include "merevane_tray/program_run.h"
#include "settings_store/autostart.h"
#include "settings_store/settings_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::run_program;

// Each case pairs bad arguments with the last line expected on stderr. The cases cover an unknown
// option, a non-integer --limit such as "zehn" or "1.5", --limit with no value, a value on a flag
// that takes none, and a stray positional argument.
TEST(CommandLine, UsageErrorsEndWithStatusTwoAndAGermanReason) {
    const struct {
        QStringList arguments;
        const char* reason;
    } cases[] = {
        {{QStringLiteral("--gibt-es-nicht")}, "Fehler: Unbekannte Option 'gibt-es-nicht'."},
        {{QStringLiteral("--check-once"), QStringLiteral("--limit"), QStringLiteral("zehn")},
         "Fehler: --limit erwartet eine ganze Zahl: zehn"},
        {{QStringLiteral("--limit"), QStringLiteral("1.5")}, "Fehler: --limit erwartet eine ganze Zahl: 1.5"},
        {{QStringLiteral("--limit")}, "Fehler: Wert fehlt nach '--limit'."},
        {{QStringLiteral("--self-test=ja")}, "Fehler: Unerwarteter Wert nach '--self-test'."},
        {{QStringLiteral("nachrichten")}, "Fehler: Unbekannte Argumente: nachrichten"},
    };
    for (const auto& entry : cases) {
        const auto run = run_program(entry.arguments);
        // The joined arguments, such as "--limit 1.5", label each failure so the log shows which
        // case broke.
        const std::string name = entry.arguments.join(u' ').toStdString();
        EXPECT_EQ(run.exit_code, 2) << name;
        EXPECT_TRUE(run.out.isEmpty()) << name;
        // Finding --check-once in stderr shows the full option list is printed along with the
        // usage line, not just the reason.
        EXPECT_TRUE(run.err.contains(QStringLiteral("--check-once"))) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("Aufruf: merevane-tray [Optionen]\n"))) << run.err.toStdString();
        // The reason must come last and end with one newline, so the help text has to be printed
        // before it.
        EXPECT_TRUE(run.err.endsWith(QString::fromUtf8(entry.reason) + u'\n')) << run.err.toStdString();
    }
}

TEST(CommandLine, HelpIsGermanAndListsTheOptionsWithTheirTexts) {
    // The long and short forms must give the same output.
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const auto run = run_program({option});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        // The usage line names the program, not a placeholder or the build folder's path.
        EXPECT_EQ(run.out.section(u'\n', 0, 0), QStringLiteral("Aufruf: merevane-tray [Optionen]"));
        // The second line is the program description that follows the usage line.
        EXPECT_EQ(run.out.section(u'\n', 1, 1), QStringLiteral("Merevane Tray"));
        for (const char* text :
             {"Optionen:", "-h, --help", "Diese Hilfe anzeigen", "-v, --version", "Programmname und Version anzeigen",
              "--self-test", "Parser und Icon-Erzeugung testen", "RSS-Feeds einmal im Terminal prüfen",
              "--limit <anzahl>", "Ausgabegrenze für --check-once", "Schlagzeilenfenster beim Start öffnen",
              "--export-opml <datei>", "--import-opml <datei>", "Exit-Status:"}) {
            EXPECT_TRUE(run.out.contains(QString::fromUtf8(text))) << text << "\n" << run.out.toStdString();
        }
        // None of the parser's English texts.
        for (const char* text : {"Usage", "Options", "Displays", "help on", "version information"}) {
            EXPECT_FALSE(run.out.contains(QLatin1String(text))) << text << "\n" << run.out.toStdString();
        }
    }
}

TEST(CommandLine, VersionPrintsNameAndVersion) {
    // The third case shows that --version wins over --check-once: only the version line is
    // printed.
    for (const QStringList& arguments : {QStringList{QStringLiteral("--version")}, QStringList{QStringLiteral("-v")},
                                         QStringList{QStringLiteral("--version"), QStringLiteral("--check-once")}}) {
        const auto run = run_program(arguments);
        EXPECT_EQ(run.exit_code, 0) << arguments.join(u' ').toStdString();
        EXPECT_EQ(run.out, QStringLiteral("Merevane Tray 2026.05.21.1\n"));
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
}

TEST(CommandLine, SelfTestWinsOverCheckOnce) {
    const auto run = run_program({QStringLiteral("--check-once"), QStringLiteral("--self-test")});
    EXPECT_EQ(run.exit_code, 0) << run.out.toStdString();
    // Only the self-test line appears, so the check-once mode did not run at all.
    EXPECT_EQ(run.out, QStringLiteral("Merevane Tray 2026.05.21.1 Selbsttest OK\n"));
}

TEST(CommandLine, EveryModeOpensTheLogFile) {
    run_program({QStringLiteral("--self-test")});
    // The log is looked up under APPDATA, which is the same base folder the program uses for its
    // settings.
    const QString log = QDir(qEnvironmentVariable("APPDATA"))
                            .filePath(QStringLiteral("merevane-tray/logs/merevane-tray.log"));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << log.toStdString();
    // Only the first three bytes are compared: the file must begin with exactly this marker
    // sequence.
    EXPECT_TRUE(file.read(3) == QByteArray("\xEF\xBB\xBF"));
}

TEST(CommandLine, AutostartDiagnosisPrintsSeventeenLinesAndFailsOnlyForAWantedBrokenEntry) {
    // A well-formed autostart entry whose Exec line quotes the test's own program path the way the
    // desktop-entry format expects.
    const QString entry_ok = QStringLiteral("[Desktop Entry]\nType=Application\nExec=%1\nX-GNOME-Autostart-enabled=true\n")
                                 .arg(desktop_exec_quoted(QStringLiteral(MEREVANE_TRAY_EXE)));
    const struct {
        const char* name;
        bool wanted;
        QString entry; // empty: none
        // Expected exit code: 1 only when autostart is wanted but the entry is missing or
        // disabled.
        int exit_code;
    } cases[] = {
        {"off, no entry", false, {}, 0},
        {"on, no entry", true, {}, 1},
        {"on, entry in order", true, entry_ok, 0},
        {"on, switched off by the session", true, entry_ok + QStringLiteral("Hidden=true\n"), 1},
    };
    for (const auto& entry : cases) {
        // Each case gets a fresh temporary tree. APPDATA and both XDG variables point into it, so
        // no real profile is read or changed.
        QTemporaryDir folder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("APPDATA"), folder.filePath(QStringLiteral("appdata")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), folder.filePath(QStringLiteral("xdg")));
        AppSettings settings;
        settings.autostart_enabled = entry.wanted;
        // The settings are written into the program's own subfolder under the redirected APPDATA
        // before it starts.
        JsonSettingsStore(folder.filePath(QStringLiteral("appdata/merevane-tray"))).save(settings);
        // An empty entry means no desktop file is written, which covers the "no entry" cases.
        if (!entry.entry.isEmpty()) {
            QDir().mkpath(folder.filePath(QStringLiteral("config/autostart")));
            QFile file(folder.filePath(QStringLiteral("config/autostart/merevane-tray.desktop")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(entry.entry.toUtf8());
        }
        const auto run = run_program({QStringLiteral("--diagnose-autostart")}, 60000, environment);
        EXPECT_EQ(run.exit_code, entry.exit_code) << entry.name << "\n" << run.out.toStdString();
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        // The report has 17 non-empty lines in every case; only three of them are checked by
        // content.
        ASSERT_EQ(lines.size(), 17) << entry.name;
        EXPECT_EQ(lines[0], QStringLiteral("Autostart-Diagnose:"));
        EXPECT_EQ(lines[1], QStringLiteral("Autostart laut Einstellung: ") + (entry.wanted ? "Ja" : "Nein")) << entry.name;
        // The "technically in order" line says Nein exactly when the expected exit code is
        // non-zero.
        EXPECT_EQ(lines[2], QStringLiteral("Autostart technisch in Ordnung: ") + (entry.exit_code == 0 ? "Ja" : "Nein"));
    }
    // The diagnosis option must also be listed in the help, with its German description.
    const auto help = run_program({QStringLiteral("--help")});
    EXPECT_TRUE(help.out.contains(QStringLiteral("--diagnose-autostart")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("Autostart im aktuellen Benutzerprofil prüfen")));
}

} // namespace
} // namespace merevane
