/*
 * Tests the one-off check mode, both as a separate program run with --check-once and in-process
 * through run_check_once. The program tests write settings into a temporary data root that the
 * APPDATA variable points at. They serve feeds from a local FeedServer and read the report from
 * standard output: one OK or FEHLER line per enabled feed, a blank line, then the newest headlines
 * up to --limit. The in-process tests pass a CheckOnceOptions with the data folder, the default
 * list path, a fetch deadline and print hooks that collect each output line. They cover slow
 * servers, placeholders in names, missing or broken default lists and unusable settings files.
 */
#include "merevane_tray/check_once.h"
#include "merevane_tray/feed_server.h"
#include "merevane_tray/program_run.h"
#include "rss_service/http_test_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::CannedResponse;
using test::FeedServer;
using test::run_program;

// Item i gets hour 10 + i on the given day and a link ending in that hour, so later titles are
// newer. Titles {A, B} give A at 10:00 and B at 11:00 GMT.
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

// The multi-argument arg fills all markers in one pass, so a name such as "Top %1 %2" goes in
// literally instead of having its markers filled by later arguments. Values are not JSON-escaped,
// so they must not contain quotes.
QByteArray feed_json(const QString& name, const QString& url, const QString& category, bool enabled = true) {
    return QStringLiteral(R"({"name": "%1", "url": "%2", "category": "%3", "language": "de", "enabled": %4, )"
                          R"("speech_enabled": true})")
        .arg(name, url, category, enabled ? QStringLiteral("true") : QStringLiteral("false"))
        .toUtf8();
}

// Runs `--check-once` against a data folder whose settings hold `feeds` (JSON objects).
class CheckOnce : public ::testing::Test {
protected:
    // Writes the settings under the merevane-tray folder of the data root and runs the program
    // with APPDATA pointing at that root. It then checks that the settings file is byte-for-byte
    // unchanged.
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
        // A missing or unreadable file gives an empty array.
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
    // This feed answers with status 500, so it has to be reported as an error.
    server_.serve(QStringLiteral("/kaputt.xml"), {500, "kaputt"});
    // "Aus" is disabled and shares Feed B's URL; it must not appear in the report.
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
    // Report lines follow the order of the settings and skip disabled feeds.
    EXPECT_EQ(lines[0], QStringLiteral("OK   Feed A: 2 Schlagzeilen"));
    EXPECT_EQ(lines[1], QStringLiteral("OK   Feed B: 1 Schlagzeilen"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("FEHLER Feed C: "))) << lines[2].toStdString();
    EXPECT_EQ(lines[3], QString());
    // With limit 2: Feed B's item is a day newer than both of A's, and Mittlere (11:00) is newer
    // than Älteste (10:00).
    EXPECT_EQ(lines[4], QStringLiteral("Neueste 2 Schlagzeilen:"));
    EXPECT_EQ(lines[5], QStringLiteral("- [Sport] Feed B: Neueste"));
    EXPECT_EQ(lines[6], QStringLiteral("- [Politik] Feed A: Mittlere"));
}

TEST_F(CheckOnce, AllFeedsFailingGivesStatusOne) {
    // One feed has an empty URL and one asks for a path the server was not given, so every fetch
    // fails.
    const auto run = check({feed_json(QStringLiteral("Leer"), QString(), QStringLiteral("Politik")),
                            feed_json(QStringLiteral("Fehlt"), server_.url(QStringLiteral("/fehlt.xml")),
                                      QStringLiteral("Politik"))});
    EXPECT_EQ(run.exit_code, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("FEHLER Leer: "))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("\nFEHLER Fehlt: "))) << run.out.toStdString();
    // Even with no feed succeeding, the report ends with a blank line and a header with zero
    // headlines.
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("\n\nNeueste 0 Schlagzeilen:\n"))) << run.out.toStdString();
}

TEST_F(CheckOnce, LimitBelowOnePrintsOneHeadline) {
    server_.serve(QStringLiteral("/a.xml"),
                  {200, rss_with_items({QStringLiteral("Eins"), QStringLiteral("Zwei")},
                                       QStringLiteral("Sat, 16 May 2026"))});
    // Zero and a negative limit are both raised to one headline, the newer item Zwei.
    for (const char* limit : {"0", "-5"}) {
        const auto run = check({feed_json(QStringLiteral("Feed A"), server_.url(QStringLiteral("/a.xml")),
                                          QStringLiteral("Politik"))},
                               {QStringLiteral("--limit"), QString::fromLatin1(limit)});
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.endsWith(QStringLiteral("Neueste 1 Schlagzeilen:\n- [Politik] Feed A: Zwei\n")))
            << limit << run.out.toStdString();
    }
}

// The one-off check run in this process, with its output collected and its times shortened.
class CheckOnceInProcess : public ::testing::Test {
protected:
    // Writes the settings file itself and returns the status run_check_once reports. The deadline
    // is in seconds per fetch.
    int check(const QByteArray& settings_text, int deadline_seconds = 30) {
        QFile settings(data_.filePath(QStringLiteral("settings.json")));
        EXPECT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(settings_text);
        settings.close();
        CheckOnceOptions options;
        options.data_dir = data_.path();
        options.default_feeds_path = data_.filePath(QStringLiteral("feeds.json"));
        options.fetch_deadline_seconds = deadline_seconds;
        options.print = [this](const QString& line) { out_.append(line); };
        options.print_error = [this](const QString& line) { err_.append(line); };
        return run_check_once(10, options);
    }

    void write_default_list(const QByteArray& text) {
        QFile file(data_.filePath(QStringLiteral("feeds.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir data_;
    QStringList out_;
    QStringList err_;
};

TEST_F(CheckOnceInProcess, ATricklingServerIsCutOffByTheDeadlinePerFetch) {
    using test::HttpResponse;
    // /langsam.xml trickles its body; every other path gets a one-item feed at once.
    test::HttpTestServer server([](const test::HttpRequest& request) {
        return request.target == "/langsam.xml"
                   ? HttpResponse::trickle()
                   : HttpResponse::ok(rss_with_items({QStringLiteral("Schnell")}, QStringLiteral("Sun, 17 May 2026")));
    });
    // Each byte restarts the per-request timeout, so only the whole-fetch deadline can end it.
    const int status = check("{\"feeds\": [" +
                                 feed_json(QStringLiteral("Langsam"), server.url(QStringLiteral("/langsam.xml")),
                                           QStringLiteral("Politik")) +
                                 ", " +
                                 feed_json(QStringLiteral("Zügig"), server.url(QStringLiteral("/schnell.xml")),
                                           QStringLiteral("Politik")) +
                                 "]}",
                             2);
    // One feed succeeding is enough for status 0.
    EXPECT_EQ(status, 0);
    ASSERT_GE(out_.size(), 2) << out_.join(u'\n').toStdString();
    // The slow feed fails with a time-limit message after the deadline of 2 seconds.
    EXPECT_TRUE(out_[0].startsWith(QStringLiteral("FEHLER Langsam: Zeitlimit"))) << out_[0].toStdString();
    EXPECT_EQ(out_[1], QStringLiteral("OK   Zügig: 1 Schlagzeilen"));
    // The deadline ends the plain request; the HTTPS retry is not started after it.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(CheckOnceInProcess, FeedNamesWithPlaceholdersArePrintedAsTheyAre) {
    FeedServer server;
    server.serve(QStringLiteral("/a.xml"),
                 {200, rss_with_items({QStringLiteral("Eins %1"), QStringLiteral("Zwei")},
                                      QStringLiteral("Sat, 16 May 2026"))});
    const int status = check("{\"feeds\": [" +
                             feed_json(QStringLiteral("Top %1 %2"), server.url(QStringLiteral("/a.xml")),
                                       QStringLiteral("Politik %1")) +
                             "]}");
    EXPECT_EQ(status, 0);
    // Placeholders in name, category and title appear unchanged, and Zwei (11:00) comes before
    // Eins %1 (10:00).
    EXPECT_EQ(out_, (QStringList{QStringLiteral("OK   Top %1 %2: 2 Schlagzeilen"), QString(),
                                 QStringLiteral("Neueste 2 Schlagzeilen:"),
                                 QStringLiteral("- [Politik %1] Top %1 %2: Zwei"),
                                 QStringLiteral("- [Politik %1] Top %1 %2: Eins %1")}));
}

TEST_F(CheckOnceInProcess, NoFeedsAndNoUsableDefaultListIsAnError) {
    struct Case {
        const char* name;
        std::optional<QByteArray> list; // nullopt: no file
        int status;
    };
    // A default list that is missing, not JSON or not a list gives status 1. An empty list or one
    // with only disabled feeds gives 0 with an empty report.
    const Case cases[] = {
        {"missing", std::nullopt, 1},
        {"not JSON", "[{\"name\": ", 1},
        {"an object, not a list", R"({"feeds": []})", 1},
        {"an empty list", "[]", 0},
        {"only disabled feeds",
         "[" + feed_json(QStringLiteral("Aus"), QStringLiteral("http://127.0.0.1:9/x"), QStringLiteral("Politik"),
                         false) +
             "]",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a default list; a file is written only when the case has one.
        QFile::remove(data_.filePath(QStringLiteral("feeds.json")));
        if (c.list) {
            write_default_list(*c.list);
        }
        out_.clear();
        err_.clear();
        // The settings hold no feeds, so the run turns to the default list.
        EXPECT_EQ(check("{\"feeds\": []}"), c.status);
        if (c.status == 1) {
            // The failure prints nothing to standard output and one FEHLER line on standard error
            // that names feeds.json.
            EXPECT_TRUE(out_.isEmpty()) << out_.join(u'\n').toStdString();
            ASSERT_EQ(err_.size(), 1);
            EXPECT_TRUE(err_[0].startsWith(QStringLiteral("FEHLER "))) << err_[0].toStdString();
            EXPECT_TRUE(err_[0].contains(QStringLiteral("feeds.json"))) << err_[0].toStdString();
        } else {
            EXPECT_EQ(out_, (QStringList{QString(), QStringLiteral("Neueste 0 Schlagzeilen:")}));
            EXPECT_TRUE(err_.isEmpty());
        }
    }
}

// A settings file that cannot be used leaves the user's feeds unchecked: the run says so on standard error
// and checks the delivered list, without touching the file.
TEST_F(CheckOnceInProcess, AnUnusableSettingsFileIsReportedOnStandardError) {
    // The default list holds only a disabled feed, so a run that falls back to it reports zero
    // headlines without fetching.
    write_default_list("[" +
                       feed_json(QStringLiteral("Aus"), QStringLiteral("http://127.0.0.1:9/x"),
                                 QStringLiteral("Politik"), false) +
                       "]");
    struct Case {
        const char* name;
        QByteArray text;
        bool unreadable;
    };
    const Case cases[] = {
        {"not JSON", "{\"feeds\": [", false},
        {"a list, not an object", "[]", false},
        {"no permission to read", "{\"feeds\": []}", true},
    };
    const QString settings_path = data_.filePath(QStringLiteral("settings.json"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out_.clear();
        err_.clear();
        // Each case starts without a settings file.
        QFile::remove(settings_path);
        if (c.unreadable) {
            QFile settings(settings_path);
            ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
            settings.write(c.text);
            settings.close();
            // Owner write only: opening the file for reading should now fail.
            QFile::setPermissions(settings_path, QFileDevice::WriteOwner);
            // If it can still be read, this case cannot be set up and is skipped.
            if (QFile(settings_path).open(QIODevice::ReadOnly)) {
                continue; // running with rights that read anything
            }
            CheckOnceOptions options;
            options.data_dir = data_.path();
            options.default_feeds_path = data_.filePath(QStringLiteral("feeds.json"));
            options.print = [this](const QString& line) { out_.append(line); };
            options.print_error = [this](const QString& line) { err_.append(line); };
            EXPECT_EQ(run_check_once(10, options), 0);
            // Restores owner read and write after the run.
            QFile::setPermissions(settings_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        } else {
            EXPECT_EQ(check(c.text), 0);
        }
        // Exactly one line goes to standard error, whatever made the file unusable.
        ASSERT_EQ(err_.size(), 1) << out_.join(u'\n').toStdString();
        // The warning names the settings path and is followed by a reason after the colon.
        EXPECT_TRUE(err_[0].startsWith(
            QStringLiteral("WARNUNG Einstellungsdatei nicht lesbar, die Standard-Feedliste wird geprüft: ") +
            settings_path + QStringLiteral(": ")))
            << err_[0].toStdString();
        EXPECT_EQ(out_, (QStringList{QString(), QStringLiteral("Neueste 0 Schlagzeilen:")}));
    }
}

} // namespace
} // namespace merevane
