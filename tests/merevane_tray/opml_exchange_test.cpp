/*
 * Tests the OPML exchange: plan_opml_import compares the entries read from a file with the
 * configured feeds and yields the feeds to add, with skip and unreadable counts.
 * opml_import_summary_text turns that plan into the text shown to the user. run_import_opml and
 * run_export_opml wrap both for console use over a data folder and a delivered default list. The
 * fixtures write OPML, list and settings files into temporary folders and call these functions
 * with callbacks that collect output and error lines, then compare those lines and the stored
 * settings. The last tests start the program with --import-opml and --export-opml and check exit
 * codes: 0 on success, 1 on refusal and 2 when the option has no path.
 */
#include "merevane_tray/opml_exchange.h"
#include "merevane_tray/program_run.h"
#include "settings_store/settings_file.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

// Gives a stored feed in Politik/de that is switched off but spoken (the fifth field is enabled,
// the sixth speech_enabled, as the later expectations show). These are the opposite of what an
// import sets, so an added feed that copied a configured one would show up.
FeedConfig configured(const QString& name, const QString& url) {
    return FeedConfig{name, url, QStringLiteral("Politik"), QStringLiteral("de"), false, true};
}

// A file entry in Technik/en that leaves the switches at the OpmlFeed defaults; the first test
// shows these come out enabled and not spoken.
OpmlFeed listed(const QString& name, const QString& url) {
    return OpmlFeed{name, url, QStringLiteral("Technik"), QStringLiteral("en")};
}

TEST(OpmlImportPlan, NewFeedsAreAppendedSwitchedOnAndMuted) {
    const QList<FeedConfig> feeds{
        configured(QStringLiteral("Alt"), QStringLiteral("https://alt.example/rss")),
        configured(QStringLiteral("Plain"), QStringLiteral("http://plain.example/rss"))};
    // One row per case: the read result is built as {feeds, unreadable count, error}, and the
    // remaining fields are the expected added URLs, skip count, unreadable count and error.
    struct Case {
        const char* what;
        OpmlReadResult read;
        QStringList added_urls;
        int skipped;
        int unreadable;
        QString error;
    };
    // The first case: "Neu" is new and "Alt wieder" repeats Alt's URL, so the result is 1 added
    // and 1 skipped, and the reader's unreadable count of 2 passes through. The second case: a
    // change of scheme, or an upper-case scheme, still matches a configured feed. The third case:
    // the first spelling in the file wins and the second counts as skipped. The fourth case: an
    // error passes through unchanged and nothing is added.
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
    // SCOPED_TRACE puts the case's description on every failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OpmlImportPlan plan = plan_opml_import(c.read, feeds);
        QStringList urls;
        // Category and language come from the file entry. Every added feed is enabled and not
        // spoken, whatever the configured feeds hold.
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

// With additions the text ends with a sentence about the new feeds. With none it stops after the
// unreadable line. Once error is set, the error replaces the counts even though skipped and
// unreadable are still non-zero.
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

// Switches set on a file entry are kept, while an entry without them gets the defaults. The
// closing sentence then says the switches were taken from the file.
TEST(OpmlImportPlan, SwitchesFromTheFileAreKept) {
    OpmlReadResult read;
    OpmlFeed off = listed(QStringLiteral("Aus"), QStringLiteral("https://aus.example/rss"));
    off.enabled = false;
    off.speech_enabled = true;
    read.feeds = {off, listed(QStringLiteral("Ohne"), QStringLiteral("https://ohne.example/rss"))};
    const OpmlImportPlan plan = plan_opml_import(read, {});
    ASSERT_EQ(plan.added.size(), 2);
    EXPECT_FALSE(plan.added[0].enabled);
    EXPECT_TRUE(plan.added[0].speech_enabled);
    EXPECT_TRUE(plan.added[1].enabled);
    EXPECT_FALSE(plan.added[1].speech_enabled);
    EXPECT_TRUE(opml_import_summary_text(plan).endsWith(
        QStringLiteral("Die neuen Feeds übernehmen „Aktiv“ und „Vorlesen“ aus der Datei und werden jetzt "
                       "einmal geprüft.")));

    // An export read back gives the same switches.
    const QList<FeedConfig> feeds{FeedConfig{QStringLiteral("A"), QStringLiteral("https://a.example/"),
                                             QStringLiteral("Sport"), QStringLiteral("de"), false, false},
                                  FeedConfig{QStringLiteral("B"), QStringLiteral("https://b.example/"),
                                             QStringLiteral("Hobby"), QStringLiteral("en"), true, true}};
    // Round trip: opml_document writes the feeds with a timestamp, and read_opml parses them back.
    // Planned against an empty list, this gives equal FeedConfig values in the same order,
    // switches included.
    const OpmlImportPlan back =
        plan_opml_import(read_opml(opml_document(feeds, QDateTime::currentDateTimeUtc())), {});
    EXPECT_EQ(back.added, feeds);
}

// Seven configured URLs all appear again in the file, and an eighth entry repeats s1. That makes
// eight skips, but only MAX_OPML_LISTED_NAMES names are kept. The summary names five and counts
// the other three as "3 weitere".
TEST(OpmlImportPlan, SummaryNamesTheFirstSkippedAndUnreadableEntries) {
    QList<FeedConfig> configured_feeds;
    OpmlReadResult read;
    for (int i = 1; i <= 7; ++i) {
        const QString url = QStringLiteral("https://s%1.example/rss").arg(i);
        configured_feeds.append(configured(QStringLiteral("Alt %1").arg(i), url));
        read.feeds.append(listed(QStringLiteral("Doppelt %1").arg(i), url));
    }
    // An 80-character name on a repeated URL is still counted as skipped.
    read.feeds.append(listed(QString(80, u'L'), QStringLiteral("https://s1.example/rss")));
    read.unreadable = 2;
    // A name that looks like a place holder stays as it is.
    read.unreadable_names = {QStringLiteral("Kaputt"), QStringLiteral("Leer %4")};
    const OpmlImportPlan plan = plan_opml_import(read, configured_feeds);
    EXPECT_EQ(plan.skipped, 8);
    EXPECT_EQ(plan.skipped_names.size(), MAX_OPML_LISTED_NAMES);
    EXPECT_EQ(
        opml_import_summary_text(plan),
        QStringLiteral("OPML-Import abgeschlossen.\n\nHinzugefügt: 0\nÜbersprungen (schon vorhanden): 8 – "
                       "„Doppelt 1“, „Doppelt 2“, „Doppelt 3“, „Doppelt 4“, „Doppelt 5“ und 3 weitere\n"
                       "Nicht lesbar: 2 – „Kaputt“, „Leer %4“"));
    // Long names are shortened in the summary.
    OpmlImportPlan long_name;
    long_name.skipped = 1;
    long_name.skipped_names = {QString(80, u'L')};
    // The 80-character name is cut to 59 characters plus an ellipsis inside the closing quote.
    EXPECT_TRUE(opml_import_summary_text(long_name).contains(QString(59, u'L') + QStringLiteral("…“")));
}

// A data folder of its own, with the delivered list beside it, for the console import.
class ImportOpml : public ::testing::Test {
protected:
    // Only the delivered list is written, with one feed in Sport. The data folder "daten" is not
    // created, so a run starts with no saved settings.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QFile list(defaults_);
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(R"([{"name": "Standard", "url": "https://standard.example/rss", "category": "Sport"}])");
    }

    // Wraps the outlines in a minimal OPML 2.0 document. It always uses the same file name, so
    // each call overwrites the last file.
    QString write_opml(const QByteArray& outlines) const {
        const QString path = dir_.filePath(QStringLiteral("import.opml"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><head/><body>" + outlines +
                   "</body></opml>");
        return path;
    }

    // Clears both collectors so each run's lines are seen alone. The callbacks capture the fixture
    // by reference and append to out_ and err_.
    int run(const QString& path) {
        out_.clear();
        err_.clear();
        return run_import_opml(path,
                               ExportOpmlOptions{data_, defaults_, [&](const QString& l) { out_.append(l); },
                                                 [&](const QString& l) { err_.append(l); }});
    }

    // Reads the feeds back through JsonSettingsStore, the same way the stored settings are loaded
    // elsewhere.
    QList<FeedConfig> stored_feeds() const {
        JsonSettingsStore store(data_);
        return store.load().feeds;
    }

    // Raw bytes, so a test can prove a run left the file untouched. The result is empty when the
    // file does not exist.
    QByteArray settings_bytes() const {
        QFile file(QDir(data_).filePath(QLatin1String(SETTINGS_FILE_NAME)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    // These initializers call dir_, so dir_ must stay declared above them: members are initialized
    // in declaration order.
    QString data_ = dir_.filePath(QStringLiteral("daten"));
    QString defaults_ = dir_.filePath(QStringLiteral("feeds.json"));
    QStringList out_;
    QStringList err_;
};

// The file has one new feed nested under a parent outline, one entry that repeats the delivered
// feed under http, and one entry whose address is not a feed URL. The expected result is 1 added,
// 1 skipped and 1 unreadable, each listed with its name.
TEST_F(ImportOpml, AddsTheNewFeedsAndPrintsTheSummary) {
    const QString path =
        write_opml("<outline text=\"Tech\"><outline text=\"Neu\" xmlUrl=\"https://neu.example/rss\"/>"
                   "<outline text=\"Standard wieder\" xmlUrl=\"http://standard.example/rss\"/></outline>"
                   "<outline text=\"Kaputt\" xmlUrl=\"javascript:alert(1)\"/>");
    // Before the tray program's first start the delivered list is what the import adds to.
    ASSERT_EQ(run(path), 0) << err_.join(u'\n').toStdString();
    EXPECT_TRUE(err_.isEmpty());
    EXPECT_EQ(out_, QStringList{QStringLiteral(
                        "OPML-Import abgeschlossen.\n\nHinzugefügt: 1\nÜbersprungen (schon vorhanden): 1 – "
                        "„Standard wieder“\nNicht lesbar: 1 – „Kaputt“\n\nDie neuen Feeds sind aktiv, werden "
                        "nicht vorgelesen und bei der nächsten Prüfung von Merevane Tray abgerufen.")});
    // The delivered feed comes first and the imported one is appended after it, enabled and not
    // spoken.
    const QList<FeedConfig> feeds = stored_feeds();
    ASSERT_EQ(feeds.size(), 2);
    EXPECT_EQ(feeds[0].url, QStringLiteral("https://standard.example/rss"));
    EXPECT_EQ(feeds[1], (FeedConfig{QStringLiteral("Neu"), QStringLiteral("https://neu.example/rss"),
                                    QStringLiteral("Technik"), QStringLiteral("de"), true, false}));

    // A second run finds everything there already and writes nothing.
    const QByteArray before = settings_bytes();
    ASSERT_EQ(run(path), 0);
    EXPECT_TRUE(out_.value(0).contains(QStringLiteral("Hinzugefügt: 0\n")));
    EXPECT_EQ(settings_bytes(), before);
}

// The steps run in order against one saved settings file: a missing OPML file, then a held
// instance lock, then damaged settings, and finally the mended file.
TEST_F(ImportOpml, RefusesBadFilesDamagedSettingsAndARunningTrayProgram) {
    const QString good = write_opml("<outline text=\"Neu\" xmlUrl=\"https://neu.example/rss\"/>");
    {
        JsonSettingsStore store(data_);
        AppSettings settings;
        settings.feeds = {configured(QStringLiteral("Mein"), QStringLiteral("https://mein.example/rss"))};
        store.save(settings);
    }
    const QByteArray stored = settings_bytes();

    // Errors go only to the error callback, with the "FEHLER" prefix, and end by saying nothing
    // was changed.
    EXPECT_EQ(run(dir_.filePath(QStringLiteral("fehlt.opml"))), 1);
    ASSERT_FALSE(err_.isEmpty());
    EXPECT_TRUE(
        err_.first().startsWith(QStringLiteral("FEHLER OPML-Import nicht möglich.\n\nDie Datei konnte nicht "
                                               "gelesen werden: ")));
    EXPECT_TRUE(err_.first().endsWith(QStringLiteral("Es wurde nichts geändert.")));
    EXPECT_TRUE(out_.isEmpty());

    {
        // The tray program holds this lock while it runs.
        QLockFile running(QDir(data_).filePath(QLatin1String(SINGLE_INSTANCE_LOCK_FILE_NAME)));
        // tryLock(0) takes the lock without waiting. While it is held the import is refused and
        // the settings bytes stay as stored; the lock is released when the block ends.
        ASSERT_TRUE(running.tryLock(0));
        EXPECT_EQ(run(good), 1);
        ASSERT_EQ(err_.size(), 1);
        EXPECT_TRUE(err_.first().startsWith(QStringLiteral("FEHLER Merevane Tray läuft gerade")));
        EXPECT_EQ(settings_bytes(), stored);
    }

    QFile damaged(QDir(data_).filePath(QLatin1String(SETTINGS_FILE_NAME)));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{\"feeds\": [ kaputt");
    damaged.close();
    // Two error lines come back. The first names the file the defect is reported under, and the
    // damaged file itself is left byte for byte as it was.
    EXPECT_EQ(run(good), 1);
    ASSERT_EQ(err_.size(), 2);
    EXPECT_TRUE(err_.first().startsWith(QStringLiteral("FEHLER Einstellungen nicht lesbar: ")))
        << err_.first().toStdString();
    EXPECT_TRUE(err_.first().contains(QLatin1String(SETTINGS_DEFECT_FILE_NAME)));
    EXPECT_EQ(settings_bytes(), QByteArray("{\"feeds\": [ kaputt"));

    // With the tray program gone and the file mended, the import goes through.
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Putting back the saved bytes makes the import go through, adding "Neu" beside "Mein".
    damaged.write(stored);
    damaged.close();
    EXPECT_EQ(run(good), 0) << err_.join(u'\n').toStdString();
    EXPECT_EQ(stored_feeds().size(), 2);
}

// The export reads the same sources as the import. Before any settings exist it exports the
// delivered list; after a save it exports the saved feeds.
TEST(ExportOpml, ConsoleModeWritesTheConfiguredFeeds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("daten"));
    const QString defaults = dir.filePath(QStringLiteral("feeds.json"));
    QFile default_list(defaults);
    ASSERT_TRUE(default_list.open(QIODevice::WriteOnly));
    // The delivered entry sets enabled to false.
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
    // The & in the name, the category, the language and both switches survive the write and the
    // read.
    EXPECT_EQ(read.feeds.first(),
              (OpmlFeed{QStringLiteral("Eigen & Co"), QStringLiteral("https://eigen.example/rss"),
                        QStringLiteral("Politik"), QStringLiteral("de"), false, true}));
    EXPECT_EQ(out, QStringList{opml_export_summary_text(target, 1)});
    EXPECT_TRUE(err.isEmpty());

    // The folder "fehlt" is never created, so the write fails with exit code 1 and one error line.
    EXPECT_EQ(run_export_opml(dir.filePath(QStringLiteral("fehlt/feeds.opml")), options), 1);
    ASSERT_EQ(err.size(), 1);
    EXPECT_TRUE(
        err.first().startsWith(QStringLiteral("FEHLER Die OPML-Datei konnte nicht geschrieben werden: ")));
}

// Runs the built program. The export must produce a readable, non-empty OPML file, help must list
// the option, and the option alone must give exit code 2.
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

// The settings file breaks off in the middle of a JSON object. The export must refuse rather than
// fall back to a default list. It passes an empty defaults path, prints two error lines and
// creates no target file.
TEST(ExportOpml, DamagedSettingsAreReportedInsteadOfExportingTheDeliveredList) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("daten"));
    ASSERT_TRUE(QDir().mkpath(data));
    QFile damaged(QDir(data).filePath(QLatin1String(SETTINGS_FILE_NAME)));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"feeds\": [{\"name\": \"Mein\", \"url\": \"https://mein.example/rss\"");
    damaged.close();
    QStringList out;
    QStringList err;
    const QString target = dir.filePath(QStringLiteral("rettung.opml"));
    EXPECT_EQ(run_export_opml(target, ExportOpmlOptions{data,
                                                        {},
                                                        [&](const QString& l) { out.append(l); },
                                                        [&](const QString& l) { err.append(l); }}),
              1);
    EXPECT_TRUE(out.isEmpty());
    ASSERT_EQ(err.size(), 2);
    EXPECT_TRUE(err[0].startsWith(QStringLiteral("FEHLER Einstellungen nicht lesbar: ")))
        << err[0].toStdString();
    EXPECT_EQ(err[1], QStringLiteral("Es wurde keine OPML-Datei geschrieben."));
    EXPECT_FALSE(QFile::exists(target));
}

// The program's environment with a data folder of its own.
QProcessEnvironment environment_with_data(const QString& root) {
    // Starts from the system environment so everything except APPDATA stays as it is. The tests
    // then expect the data folder to be root/merevane-tray.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("APPDATA"), root);
    return environment;
}

// One data folder goes through four steps: a successful import, a path with no file, a held lock
// and damaged settings. The last step is tested through --export-opml.
TEST(ImportOpmlCommandLine, ImportsRefusesAndReportsDamage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QProcessEnvironment environment = environment_with_data(dir.path());
    const QString data = QDir(dir.path()).filePath(QStringLiteral("merevane-tray"));
    const QString opml = dir.filePath(QStringLiteral("abos.opml"));
    QFile file(opml);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<opml version=\"1.0\"><body><outline text=\"Space\"><outline text=\"Sterne\" "
               "xmlUrl=\"https://sterne.example/rss\"/></outline></body></opml>");
    file.close();

    const auto imported = test::run_program({QStringLiteral("--import-opml"), opml}, 60000, environment);
    EXPECT_EQ(imported.exit_code, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.out.startsWith(QStringLiteral("OPML-Import abgeschlossen.\n\nHinzugefügt: 1\n")))
        << imported.out.toStdString();
    JsonSettingsStore store(data);
    const QList<FeedConfig> feeds = store.load().feeds;
    // The imported feed comes last, after whatever the folder already held.
    ASSERT_FALSE(feeds.isEmpty());
    EXPECT_EQ(feeds.last().url, QStringLiteral("https://sterne.example/rss"));
    EXPECT_EQ(feeds.last().category, QStringLiteral("Raumfahrt"));

    const auto broken = test::run_program(
        {QStringLiteral("--import-opml"), dir.filePath(QStringLiteral("x.txt"))}, 60000, environment);
    // x.txt is never written, so the import fails with exit code 1 and the "nicht möglich"
    // message.
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_TRUE(broken.err.startsWith(QStringLiteral("FEHLER OPML-Import nicht möglich.")))
        << broken.err.toStdString();

    {
        QLockFile running(QDir(data).filePath(QLatin1String(SINGLE_INSTANCE_LOCK_FILE_NAME)));
        ASSERT_TRUE(running.tryLock(0));
        const auto refused = test::run_program({QStringLiteral("--import-opml"), opml}, 60000, environment);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("Merevane Tray läuft gerade")))
            << refused.err.toStdString();
    }

    QFile settings(QDir(data).filePath(QLatin1String(SETTINGS_FILE_NAME)));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write("{ kaputt");
    settings.close();
    const QString target = dir.filePath(QStringLiteral("rettung.opml"));
    const auto exported = test::run_program({QStringLiteral("--export-opml"), target}, 60000, environment);
    EXPECT_EQ(exported.exit_code, 1);
    EXPECT_TRUE(exported.err.startsWith(QStringLiteral("FEHLER Einstellungen nicht lesbar: ")))
        << exported.err.toStdString();
    // With unreadable settings the export writes no file at all.
    EXPECT_FALSE(QFile::exists(target));

    const auto help = test::run_program({QStringLiteral("--help")});
    EXPECT_TRUE(help.out.contains(QStringLiteral("RSS-Feeds aus einer OPML-Datei importieren")));
    EXPECT_EQ(test::run_program({QStringLiteral("--import-opml")}).exit_code, 2);
}

} // namespace
} // namespace merevane
