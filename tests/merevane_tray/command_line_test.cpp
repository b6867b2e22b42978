#include "merevane_tray/program_run.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::run_program;

TEST(CommandLine, UsageErrorsEndWithStatusTwo) {
    const QList<QStringList> cases{
        {QStringLiteral("--gibt-es-nicht")},
        {QStringLiteral("--check-once"), QStringLiteral("--limit"), QStringLiteral("zehn")},
        {QStringLiteral("--limit"), QStringLiteral("1.5")},
        {QStringLiteral("--limit")},
    };
    for (const QStringList& arguments : cases) {
        const auto run = run_program(arguments);
        EXPECT_EQ(run.exit_code, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("--check-once"))) << run.err.toStdString();
        EXPECT_TRUE(run.err.section(u'\n', 0, 0).contains(QStringLiteral(" merevane-tray ")))
            << run.err.toStdString();
    }
}

TEST(CommandLine, HelpListsTheOptionsWithTheirTexts) {
    const auto run = run_program({QStringLiteral("--help")});
    EXPECT_EQ(run.exit_code, 0);
    // The usage line names the program, not a placeholder or the build folder's path.
    const QString usage = run.out.section(u'\n', 0, 0);
    EXPECT_TRUE(usage.endsWith(QStringLiteral(": merevane-tray [options]"))) << usage.toStdString();
    for (const char* text : {"Parser und Icon-Erzeugung testen", "RSS-Feeds einmal im Terminal prüfen",
                             "Ausgabegrenze für --check-once", "Schlagzeilenfenster beim Start öffnen"}) {
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(text))) << text;
    }
}

TEST(CommandLine, SelfTestWinsOverCheckOnce) {
    const auto run = run_program({QStringLiteral("--check-once"), QStringLiteral("--self-test")});
    EXPECT_EQ(run.exit_code, 0) << run.out.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("Merevane Tray 2026.05.21.1 Selbsttest OK\n"));
}

TEST(CommandLine, EveryModeOpensTheLogFile) {
    run_program({QStringLiteral("--self-test")});
    const QString log = QDir(qEnvironmentVariable("APPDATA"))
                            .filePath(QStringLiteral("merevane-tray/logs/merevane-tray.log"));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << log.toStdString();
    EXPECT_TRUE(file.read(3) == QByteArray("\xEF\xBB\xBF"));
}

} // namespace
} // namespace merevane
