#include "merevane_tray/feed_server.h"
#include "merevane_tray/program_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::CannedResponse;
using test::FeedServer;
using test::run_program;

QByteArray rss_with_items(const QStringList& titles, const QString& day) {
    QByteArray body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel><title>T</title>";
    for (qsizetype index = 0; index < titles.size(); ++index) {
        const QByteArray hour = QByteArray::number(10 + index);
        body += "<item><title>" + titles[index].toUtf8() + "</title><link>https://example.org/" + hour +
                "</link><pubDate>" + day.toUtf8() + " " + hour + ":00:00 GMT</pubDate></item>";
    }
    return body + "</channel></rss>";
}

QByteArray feed_json(const QString& name, const QString& url, const QString& category, bool enabled = true) {
    return QStringLiteral(R"({"name": "%1", "url": "%2", "category": "%3", "language": "de", "enabled": %4, )"
                          R"("speech_enabled": true})")
        .arg(name, url, category, enabled ? QStringLiteral("true") : QStringLiteral("false"))
        .toUtf8();
}

// Runs `--check-once` against a data folder whose settings hold `feeds` (JSON objects).
class CheckOnce : public ::testing::Test {
protected:
    test::ProgramRun check(const QList<QByteArray>& feeds, const QStringList& extra = {}) {
        const QString folder = data_root_.filePath(QStringLiteral("merevane-tray"));
        QDir().mkpath(folder);
        QFile settings(QDir(folder).filePath(QStringLiteral("settings.json")));
        EXPECT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("{\n  \"feeds\": [" + feeds.join(", ") + "]\n}");
        settings.close();
        const QByteArray before = settings_bytes();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("APPDATA"), data_root_.path());
        const auto run =
            run_program(QStringList{QStringLiteral("--check-once")} + extra, 120000, environment);
        EXPECT_EQ(settings_bytes(), before) << "the one-off check only reads the settings";
        return run;
    }

    QByteArray settings_bytes() const {
        QFile file(data_root_.filePath(QStringLiteral("merevane-tray/settings.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir data_root_;
    FeedServer server_;
};

TEST_F(CheckOnce, ReportsEachFeedAndTheNewestHeadlines) {
    server_.serve(QStringLiteral("/a.xml"),
                  {200, rss_with_items({QStringLiteral("Älteste"), QStringLiteral("Mittlere")},
                                       QStringLiteral("Sat, 16 May 2026"))});
    server_.serve(QStringLiteral("/b.xml"),
                  {200, rss_with_items({QStringLiteral("Neueste")}, QStringLiteral("Sun, 17 May 2026"))});
    server_.serve(QStringLiteral("/kaputt.xml"), {500, "kaputt"});
    const auto run = check(
        {feed_json(QStringLiteral("Feed A"), server_.url(QStringLiteral("/a.xml")),
                   QStringLiteral("Politik")),
         feed_json(QStringLiteral("Aus"), server_.url(QStringLiteral("/b.xml")), QStringLiteral("Sport"),
                   false),
         feed_json(QStringLiteral("Feed B"), server_.url(QStringLiteral("/b.xml")), QStringLiteral("Sport")),
         feed_json(QStringLiteral("Feed C"), server_.url(QStringLiteral("/kaputt.xml")),
                   QStringLiteral("Medien"))},
        {QStringLiteral("--limit"), QStringLiteral("2")});
    EXPECT_EQ(run.exit_code, 0) << run.out.toStdString() << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n');
    ASSERT_GE(lines.size(), 7) << run.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("OK   Feed A: 2 Schlagzeilen"));
    EXPECT_EQ(lines[1], QStringLiteral("OK   Feed B: 1 Schlagzeilen"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("FEHLER Feed C: "))) << lines[2].toStdString();
    EXPECT_EQ(lines[3], QString());
    EXPECT_EQ(lines[4], QStringLiteral("Neueste 2 Schlagzeilen:"));
    EXPECT_EQ(lines[5], QStringLiteral("- [Sport] Feed B: Neueste"));
    EXPECT_EQ(lines[6], QStringLiteral("- [Politik] Feed A: Mittlere"));
}

TEST_F(CheckOnce, AllFeedsFailingGivesStatusOne) {
    const auto run = check({feed_json(QStringLiteral("Leer"), QString(), QStringLiteral("Politik")),
                            feed_json(QStringLiteral("Fehlt"), server_.url(QStringLiteral("/fehlt.xml")),
                                      QStringLiteral("Politik"))});
    EXPECT_EQ(run.exit_code, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("FEHLER Leer: "))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("\nFEHLER Fehlt: "))) << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("\n\nNeueste 0 Schlagzeilen:\n"))) << run.out.toStdString();
}

TEST_F(CheckOnce, LimitBelowOnePrintsOneHeadline) {
    server_.serve(QStringLiteral("/a.xml"),
                  {200, rss_with_items({QStringLiteral("Eins"), QStringLiteral("Zwei")},
                                       QStringLiteral("Sat, 16 May 2026"))});
    for (const char* limit : {"0", "-5"}) {
        const auto run = check({feed_json(QStringLiteral("Feed A"), server_.url(QStringLiteral("/a.xml")),
                                          QStringLiteral("Politik"))},
                               {QStringLiteral("--limit"), QString::fromLatin1(limit)});
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.endsWith(QStringLiteral("Neueste 1 Schlagzeilen:\n- [Politik] Feed A: Zwei\n")))
            << limit << run.out.toStdString();
    }
}

} // namespace
} // namespace merevane
