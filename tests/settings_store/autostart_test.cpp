/*
 * Tests how autostart is kept as a desktop entry: the Exec quoting, writing and removing the
 * entry, repairing it at start, skipping the repair in development and smoke runs, reporting write
 * errors, and the diagnosis text. The fixture points XDG_CONFIG_HOME and XDG_CONFIG_DIRS into a
 * temporary folder and puts the old values back afterwards, so the functions under test only ever
 * see test files. desktop_session_argument acts as a reference reader for Exec values, so each
 * quoting case is also checked by turning it back into the original path.
 */
#include "settings_store/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

// Every test gets its own user and system configuration folders.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // The saved values are written back in TearDown, so the redirection does not carry over
        // into other tests in the same process.
        saved_home_ = qgetenv("XDG_CONFIG_HOME");
        saved_dirs_ = qgetenv("XDG_CONFIG_DIRS");
        // The user folder is "config", and the system list names two folders joined by a colon;
        // the diagnosis test places its system-wide entry in the second one.
        qputenv("XDG_CONFIG_HOME", folder_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_CONFIG_DIRS",
                (folder_.filePath(QStringLiteral("xdg-a")) + u':' + folder_.filePath(QStringLiteral("xdg-b")))
                    .toUtf8());
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", saved_home_);
        qputenv("XDG_CONFIG_DIRS", saved_dirs_);
    }
    // The parent folders are created first, so an entry can be placed at any depth. An ASSERT
    // failure here only leaves this helper, not the test.
    static void write_entry(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A missing file gives an empty array, so comparing it with a written entry fails cleanly
    // instead of erroring.
    static QByteArray read_entry() {
        QFile file(user_autostart_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The Exec line holds the expected command, and there is no switch line, so each case adds its
    // own X-GNOME-Autostart-enabled or Hidden lines.
    static QByteArray entry_with(const QByteArray& extra_lines) {
        return "[Desktop Entry]\nType=Application\nName=Merevane Tray\nExec=" + autostart_command().toUtf8() +
               "\n" + extra_lines;
    }
    QTemporaryDir folder_;
    QByteArray saved_home_;
    QByteArray saved_dirs_;
};

// What a desktop session makes of an Exec value: the string rule of the file (\\ -> \, \n and \r -> line
// breaks, %% -> %), then the quoting rule of Exec (inside double quotes, a backslash escapes the next
// character).
QString desktop_session_argument(QString value) {
    // Trace: the Exec value "/opt/a b\\$/x" (with quotes) becomes "/opt/a b\$/x" after this pass,
    // and the quote pass below then gives /opt/a b$/x.
    QString unescaped;
    for (qsizetype at = 0; at < value.size(); ++at) {
        // Every escape needs a next character, so a lone backslash or percent sign at the end is
        // copied as it is.
        if (value[at] == u'\\' && at + 1 < value.size() && value[at + 1] == u'\\') {
            unescaped += u'\\';
            ++at;
        } else if (value[at] == u'\\' && at + 1 < value.size() && value[at + 1] == u'n') {
            unescaped += u'\n';
            ++at;
        } else if (value[at] == u'\\' && at + 1 < value.size() && value[at + 1] == u'r') {
            unescaped += u'\r';
            ++at;
        } else if (value[at] == u'%' && at + 1 < value.size() && value[at + 1] == u'%') {
            unescaped += u'%';
            ++at;
        } else {
            unescaped += value[at];
        }
    }
    // The returned marker can never equal a path, so the round-trip check in the test fails with a
    // readable value.
    if (!unescaped.startsWith(u'"') || !unescaped.endsWith(u'"')) {
        return QStringLiteral("<not quoted>");
    }
    QString argument;
    // The loop stops before the last character, so the opening and closing quotes are left out.
    // After a backslash, the character that follows is taken literally.
    for (qsizetype at = 1; at + 1 < unescaped.size(); ++at) {
        if (unescaped[at] == u'\\') {
            ++at;
        } else if (unescaped[at] == u'"') {
            return QStringLiteral("<unescaped quote>");
        }
        argument += unescaped[at];
    }
    return argument;
}

TEST_F(AutostartTest, ExecValueQuotesEveryPathSoTheSessionStartsExactlyIt) {
    // Raw strings keep the backslashes literal. The percent sign is doubled for the file rule.
    // Quote, backtick and dollar get a backslash for Exec, and that backslash is itself doubled
    // for the file, which is why the expected text shows two.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/merevane-tray", R"("/usr/bin/merevane-tray")"},
        {"/opt/a b$/x", R"("/opt/a b\\$/x")"},
        {"/opt/100%/merevane-tray", R"("/opt/100%%/merevane-tray")"},
        {"/opt/q\"t/x", R"("/opt/q\\"t/x")"},
        {"/opt/back`tick/x", R"("/opt/back\\`tick/x")"},
        {"/opt/a\\b/x", R"("/opt/a\\\\b/x")"},
        {"/home/jürgen/Programme/merevane-tray", R"("/home/jürgen/Programme/merevane-tray")"},
        // A line break would end the Exec line and leave the rest as a line of its own.
        {"/opt/zeile\nzwei/x", R"("/opt/zeile\nzwei/x")"},
        {"/opt/a\r\n\\n/x", R"("/opt/a\r\n\\\\n/x")"},
    };
    for (const auto& entry : cases) {
        const QString path = QString::fromUtf8(entry.path);
        const QString exec = desktop_exec_quoted(path);
        EXPECT_EQ(exec, QString::fromUtf8(entry.exec)) << entry.path;
        // No raw line break may survive, because it would split the Exec line.
        EXPECT_FALSE(exec.contains(u'\n') || exec.contains(u'\r')) << entry.path;
        EXPECT_EQ(desktop_session_argument(exec), path) << entry.path;
    }
}

TEST_F(AutostartTest, SwitchingOnWritesAnEntryTheSessionStartsAndOffRemovesIt) {
    apply_autostart(true);
    const QByteArray entry = read_entry();
    const QList<QByteArray> lines = entry.split('\n');
    EXPECT_EQ(lines.value(0), QByteArray("[Desktop Entry]"));
    for (const QByteArray& expected : {QByteArray("Type=Application"), QByteArray("Name=Merevane Tray"),
                                       "Exec=" + autostart_command().toUtf8(), QByteArray("Terminal=false"),
                                       QByteArray("X-GNOME-Autostart-enabled=true")}) {
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n" << entry.toStdString();
    }
    EXPECT_FALSE(entry.contains("Hidden"));
    // Written through a temporary file that is gone afterwards.
    EXPECT_EQ(QDir(user_autostart_dir()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("merevane-tray.desktop")});

    const AutostartStatus on = autostart_status(true);
    EXPECT_TRUE(on.enabled_ok());
    // When the entry is on, the command it holds is exactly the expected command.
    EXPECT_EQ(on.run_value, on.expected_command);

    apply_autostart(false);
    EXPECT_FALSE(QFileInfo::exists(user_autostart_path()));
    EXPECT_FALSE(autostart_status(true).run_present);
    // Switching off a second time, with no file present, must not throw.
    apply_autostart(false); // already gone: fine
}

TEST_F(AutostartTest, EntriesTheDesktopDisabledOrThatDoNotMatchAreRepairedAtStart) {
    // Only Hidden and an explicit GNOME switch set to false count as disabled by the session. The
    // other three entries fail because the switch is missing, the path is not quoted, or the Exec
    // line sits outside the [Desktop Entry] group.
    const struct {
        const char* name;
        QByteArray content;
        bool disabled_by_session;
    } cases[] = {
        {"Hidden", entry_with("X-GNOME-Autostart-enabled=true\nHidden=true\n"), true},
        {"GNOME switch off", entry_with("X-GNOME-Autostart-enabled=false\n"), true},
        {"no switch", entry_with(""), false},
        {"unquoted path",
         "[Desktop Entry]\nType=Application\nExec=" + autostart_executable_path().toUtf8() +
             "\nX-GNOME-Autostart-enabled=true\n",
         false},
        {"other group only", "[Other]\nExec=" + autostart_command().toUtf8() + "\n", false},
    };
    for (const auto& entry : cases) {
        // Every case overwrites the same user file, so the repair left by the previous case is
        // replaced each time.
        write_entry(user_autostart_path(), entry.content);
        const AutostartStatus before = autostart_status(true);
        EXPECT_FALSE(before.enabled_ok()) << entry.name;
        EXPECT_EQ(before.startup_approved_disabled, entry.disabled_by_session) << entry.name;

        // The arguments are: autostart wanted, development run, smoke run. This is the normal
        // case, where a broken entry is rewritten and reported as a warning.
        const AutostartSyncResult result = sync_autostart_at_start(true, false, false);
        EXPECT_TRUE(result.status.repaired) << entry.name;
        EXPECT_TRUE(result.status.enabled_ok()) << entry.name;
        EXPECT_TRUE(result.warning);
        EXPECT_EQ(result.log_line,
                  QStringLiteral("Autostart beim App-Start repariert | ") + autostart_command());
        EXPECT_TRUE(autostart_status(true).enabled_ok()) << entry.name;
    }
}

TEST_F(AutostartTest, DevelopmentAndSmokeRunsOnlyReportAndUnwantedEntriesStay) {
    const QByteArray hidden = entry_with("X-GNOME-Autostart-enabled=true\nHidden=true\n");
    write_entry(user_autostart_path(), hidden);
    // Development and smoke runs only log the state, and status_ok stays False because the Hidden
    // entry is still there.
    const AutostartSyncResult development = sync_autostart_at_start(true, true, false);
    EXPECT_EQ(development.log_line,
              QStringLiteral("Autostart-Selbstreparatur im Quelllauf übersprungen | status_ok=False"));
    const AutostartSyncResult smoke = sync_autostart_at_start(true, false, true);
    EXPECT_EQ(smoke.log_line,
              QStringLiteral("Autostart-Selbstreparatur im Release-Smoke übersprungen | status_ok=False"));
    // When autostart is not wanted, nothing is logged or repaired, and the entry stays byte for
    // byte. The test expects the status text to still report the technical state as Ja.
    const AutostartSyncResult unwanted = sync_autostart_at_start(false, false, false);
    EXPECT_TRUE(unwanted.log_line.isEmpty());
    EXPECT_FALSE(unwanted.status.repaired);
    EXPECT_EQ(read_entry(), hidden);
    EXPECT_TRUE(autostart_status_text(unwanted.status)
                    .contains(QStringLiteral("Autostart technisch in Ordnung: Ja")));
}

TEST_F(AutostartTest, ARepairThatCannotWriteReportsItsError) {
    // A file where the folder should be.
    write_entry(folder_.filePath(QStringLiteral("config/autostart")), "kein Ordner");
    EXPECT_THROW(apply_autostart(true), AutostartError);
    // The same failure inside sync_autostart_at_start is expected to come back in status.error and
    // in the log line, not as an exception.
    const AutostartSyncResult result = sync_autostart_at_start(true, false, false);
    EXPECT_FALSE(result.status.enabled_ok());
    EXPECT_FALSE(result.status.repaired);
    EXPECT_FALSE(result.status.error.isEmpty());
    EXPECT_EQ(result.log_line, QStringLiteral("Autostart ist unvollständig | ") + result.status.error);
    EXPECT_TRUE(
        autostart_status_text(result.status).endsWith(QStringLiteral("Fehler: ") + result.status.error));
}

TEST_F(AutostartTest, DiagnosisHasSeventeenLinesWithTheLinuxLabels) {
    // This entry lives in xdg-b, the second folder of XDG_CONFIG_DIRS.
    const QString system_entry = folder_.filePath(QStringLiteral("xdg-b/autostart/merevane-tray.desktop"));
    write_entry(system_entry, entry_with(""));
    const AutostartStatus status = autostart_status(true);
    const QStringList lines = autostart_status_text(status).split(u'\n');
    // The size is asserted first, so the indexed reads below cannot go past the end.
    ASSERT_EQ(lines.size(), 17) << autostart_status_text(status).toStdString();
    const QStringList expected{
        QStringLiteral("Autostart-Diagnose:"),
        QStringLiteral("Autostart laut Einstellung: Ja"),
        QStringLiteral("Autostart technisch in Ordnung: Nein"),
        QStringLiteral("Erwarteter Befehl: ") + autostart_command(),
        QStringLiteral("Autostart-Datei vorhanden: Nein"),
        QStringLiteral("Autostart-Befehl passt: Nein"),
        QStringLiteral("Autostart-Befehl: (fehlt)"),
        QStringLiteral("Autostart-Schalter vorhanden: Nein"),
        QStringLiteral("Autostart-Schalter aktiv: Nein"),
        QStringLiteral("Autostart durch die Sitzung deaktiviert: Nein"),
        QStringLiteral("Autostart-Datei: ") + user_autostart_path(),
        QStringLiteral("Systemweiter Autostart-Eintrag vorhanden: Ja"),
        QStringLiteral("Systemweiter Autostart-Eintrag: ") + system_entry,
    };
    for (int index = 0; index < expected.size(); ++index) {
        // The message gives the line number counted from 1.
        EXPECT_EQ(lines.at(index), expected.at(index)) << index + 1;
    }
    // The user ID and profile depend on the machine, so only their labels are checked.
    EXPECT_TRUE(lines.at(13).startsWith(QStringLiteral("Aktuelle Benutzer-ID: ")));
    EXPECT_TRUE(lines.at(14).startsWith(QStringLiteral("Aktuelles Benutzerprofil: ")));
    EXPECT_EQ(lines.at(15), QStringLiteral("Beim Start repariert: Nein"));
    EXPECT_EQ(lines.at(16), QStringLiteral("Fehler: (keiner)"));
    // The system-wide entry is only reported.
    apply_autostart(false);
    // Switching off removes only the user entry, and the system-wide entry in xdg-b stays in
    // place.
    EXPECT_TRUE(QFileInfo::exists(system_entry));
}

} // namespace
} // namespace merevane
