#include "merevane_tray/opml_exchange.h"
#include "merevane_tray/program_run.h"
#include "settings_store/settings_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

FeedConfig configured(const QString& name, const QString& url) {
    return FeedConfig{name, url, QStringLiteral("Politik"), QStringLiteral("de"), false, true};
}

OpmlFeed listed(const QString& name, const QString& url) {
    return OpmlFeed{name, url, QStringLiteral("Technik"), QStringLiteral("en")};
}

TEST(OpmlImportPlan, NewFeedsAreAppendedSwitchedOnAndMuted) {
    const QList<FeedConfig> feeds{
        configured(QStringLiteral("Alt"), QStringLiteral("https://alt.example/rss")),
        configured(QStringLiteral("Plain"), QStringLiteral("http://plain.example/rss"))};
    struct Case {
        const char* what;
        OpmlReadResult read;
        QStringList added_urls;
        int skipped;
        int unreadable;
        QString error;
    };
    const std::vector<Case> cases{
        {"new and configured entries",
         {{listed(QStringLiteral("Neu"), QStringLiteral("https://neu.example/rss")),
           listed(QStringLiteral("Alt wieder"), QStringLiteral("https://alt.example/rss"))},
          2,
          {}},
         {QStringLiteral("https://neu.example/rss")},
         1,
         2,
         {}},
        {"the other scheme of a configured address is the same feed",
         {{listed(QStringLiteral("A"), QStringLiteral("http://alt.example/rss")),
           listed(QStringLiteral("B"), QStringLiteral("HTTPS://plain.example/rss"))},
          0,
          {}},
         {},
         2,
         0,
         {}},
        {"an address twice in the file is added once",
         {{listed(QStringLiteral("X"), QStringLiteral("https://x.example/rss")),
           listed(QStringLiteral("X2"), QStringLiteral("http://x.example/rss"))},
          0,
          {}},
         {QStringLiteral("https://x.example/rss")},
         1,
         0,
         {}},
        {"a file that cannot be used adds nothing",
         {{}, 0, QStringLiteral("Die Datei ist keine OPML-Datei.")},
         {},
         0,
         0,
         QStringLiteral("Die Datei ist keine OPML-Datei.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OpmlImportPlan plan = plan_opml_import(c.read, feeds);
        QStringList urls;
        for (const FeedConfig& feed : plan.added) {
            urls.append(feed.url);
            EXPECT_TRUE(feed.enabled);
            EXPECT_FALSE(feed.speech_enabled);
            EXPECT_EQ(feed.category, QStringLiteral("Technik"));
            EXPECT_EQ(feed.language, QStringLiteral("en"));
        }
        EXPECT_EQ(urls, c.added_urls);
        EXPECT_EQ(plan.skipped, c.skipped);
        EXPECT_EQ(plan.unreadable, c.unreadable);
        EXPECT_EQ(plan.error, c.error);
    }
}

TEST(OpmlImportPlan, SummaryTexts) {
    OpmlImportPlan plan;
    plan.added = {configured(QStringLiteral("N"), QStringLiteral("https://n.example/"))};
    plan.skipped = 3;
    plan.unreadable = 1;
    EXPECT_EQ(
        opml_import_summary_text(plan),
        QStringLiteral("OPML-Import abgeschlossen.\n\nHinzugefügt: 1\nÜbersprungen (schon vorhanden): 3\n"
                       "Nicht lesbar: 1\n\nDie neuen Feeds sind aktiv, werden nicht vorgelesen und jetzt "
                       "einmal geprüft."));
    plan.added.clear();
    EXPECT_EQ(
        opml_import_summary_text(plan),
        QStringLiteral("OPML-Import abgeschlossen.\n\nHinzugefügt: 0\nÜbersprungen (schon vorhanden): 3\n"
                       "Nicht lesbar: 1"));
    plan.error = QStringLiteral("Die Datei ist keine OPML-Datei.");
    EXPECT_EQ(
        opml_import_summary_text(plan),
        QStringLiteral("OPML-Import nicht möglich.\n\nDie Datei ist keine OPML-Datei.\n\nEs wurde nichts "
                       "geändert."));
}

TEST(ExportOpml, ConsoleModeWritesTheConfiguredFeeds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("daten"));
    const QString defaults = dir.filePath(QStringLiteral("feeds.json"));
    QFile default_list(defaults);
    ASSERT_TRUE(default_list.open(QIODevice::WriteOnly));
    default_list.write(R"([{"name": "Standard", "url": "https://standard.example/rss", "category": "Sport",
                            "enabled": false}])");
    default_list.close();
    QStringList out;
    QStringList err;
    ExportOpmlOptions options{data, defaults, [&](const QString& line) { out.append(line); },
                              [&](const QString& line) { err.append(line); }};
    const QString target = dir.filePath(QStringLiteral("feeds.opml"));

    // Before the first start the feeds are the delivered ones, as the tray program would take them.
    ASSERT_EQ(run_export_opml(target, options), 0);
    EXPECT_EQ(read_opml_file(target).feeds.value(0).url, QStringLiteral("https://standard.example/rss"));

    {
        JsonSettingsStore store(data);
        AppSettings settings;
        settings.feeds = {
            configured(QStringLiteral("Eigen & Co"), QStringLiteral("https://eigen.example/rss"))};
        store.save(settings);
    }
    out.clear();
    ASSERT_EQ(run_export_opml(target, options), 0);
    const OpmlReadResult read = read_opml_file(target);
    ASSERT_EQ(read.feeds.size(), 1);
    EXPECT_EQ(read.feeds.first(),
              (OpmlFeed{QStringLiteral("Eigen & Co"), QStringLiteral("https://eigen.example/rss"),
                        QStringLiteral("Politik"), QStringLiteral("de")}));
    EXPECT_EQ(out, QStringList{opml_export_summary_text(target, 1)});
    EXPECT_TRUE(err.isEmpty());

    EXPECT_EQ(run_export_opml(dir.filePath(QStringLiteral("fehlt/feeds.opml")), options), 1);
    ASSERT_EQ(err.size(), 1);
    EXPECT_TRUE(
        err.first().startsWith(QStringLiteral("FEHLER Die OPML-Datei konnte nicht geschrieben werden: ")));
}

TEST(ExportOpml, CommandLineOption) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("export.opml"));
    const auto run = test::run_program({QStringLiteral("--export-opml"), target});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("OPML-Datei gespeichert: "))) << run.out.toStdString();
    const OpmlReadResult read = read_opml_file(target);
    EXPECT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_FALSE(read.feeds.isEmpty());

    const auto help = test::run_program({QStringLiteral("--help")});
    EXPECT_TRUE(help.out.contains(QStringLiteral("RSS-Feeds als OPML-Datei exportieren")));
    EXPECT_EQ(test::run_program({QStringLiteral("--export-opml")}).exit_code, 2);
}

} // namespace
} // namespace merevane
