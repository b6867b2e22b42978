/*
 * Drives OPML import and export through a full MerevaneTrayApp that fetches from a local HTTP test
 * server. The fixture saves settings with one feed on that server, starts the app with short
 * timings, and counts the calls to the store's clock. import_opml_file returns a summary, and the
 * tests check several effects. The settings are saved once. New feeds are marked "Wird geprüft..."
 * and get a first check of their own, which ends with opml_import_check_finished. After that check
 * their headlines are known, with no popup. Other tests cover unusable files, quitting during the
 * check, and an export read back into empty settings.
 */
#include "merevane_tray/check_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/opml_area.h"
#include "merevane_tray/opml_exchange.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/http_test_server.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpTestServer;

// A one-item RSS feed whose guid and title both carry the request path, so every feed yields its
// own headline that can be traced to its URL.
QByteArray feed_body(const QByteArray& path) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title><item><guid>" + path +
           "</guid><title>Meldung aus " + path + "</title></item></channel></rss>";
}

class OpmlImport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        JsonSettingsStore store(data_.path());
        AppSettings settings;
        settings.feeds = {FeedConfig{QStringLiteral("Schon da"), server_.url(QStringLiteral("/da.xml")),
                                     QStringLiteral("Sport"), QStringLiteral("de"), true, true}};
        store.save(settings);
        app_ = std::make_unique<MerevaneTrayApp>(data_.path(), test::quiet_timings(10, 30));
        // Each call of the store's clock increments saves_, and the tests read this as the number
        // of settings saves.
        app_->store().set_clock([this] {
            ++saves_;
            return QDateTime::currentDateTimeUtc();
        });
    }

    QString write_opml(const QByteArray& outlines) {
        const QString path = data_.filePath(QStringLiteral("import.opml"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?><opml version=\"2.0\"><head/><body>" + outlines +
                   "</body></opml>");
        return path;
    }

    // An rss outline pointing at the test server. The name is pasted into the attribute unescaped.
    QByteArray outline(const QString& name, const QString& path) {
        return "<outline type=\"rss\" text=\"" + name.toUtf8() + "\" xmlUrl=\"" + server_.url(path).toUtf8() +
               "\"/>";
    }

    // The slot is connected before exec, so the signal ends the loop. The single-shot timer stops
    // the wait after 60000 ms, and in that case the function returns false.
    bool wait_for_import_check() {
        QEventLoop loop;
        bool finished = false;
        QObject::connect(app_.get(), &MerevaneTrayApp::opml_import_check_finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        if (!finished) {
            loop.exec();
        }
        return finished;
    }

    // /kaputt.xml always answers 500. Every other path gets a feed and an ETag of the quoted path,
    // so stored validators can be matched to their URL.
    HttpTestServer server_{[](const HttpRequest& request) {
        if (request.target == "/kaputt.xml") {
            return HttpResponse::error(500, "Kaputt");
        }
        HttpResponse response = HttpResponse::ok(feed_body(request.target));
        response.headers.append({"ETag", "\"" + request.target + "\""});
        return response;
    }};
    QTemporaryDir data_;
    // Declared after server_ and data_, so the app is destroyed before the server and the folder
    // it uses.
    std::unique_ptr<MerevaneTrayApp> app_;
    int saves_ = 0;
};

// Neu A and Neu B are nested under "Technik". "Doppelt" repeats the URL already saved, and the
// last entry has no address. The expected result is 2 added, 1 skipped, 1 unreadable and one save.
TEST_F(OpmlImport, NewFeedsAreSavedOnceCheckedOnceAndSeenWithoutPopup) {
    const QString path =
        write_opml("<outline text=\"Technik\">" + outline(QStringLiteral("Neu A"), QStringLiteral("/a.xml")) +
                   outline(QStringLiteral("Neu B"), QStringLiteral("/kaputt.xml")) + "</outline>" +
                   outline(QStringLiteral("Doppelt"), QStringLiteral("/da.xml")) +
                   "<outline text=\"Ohne Adresse\" type=\"rss\"/>");
    const OpmlArea::OpmlImportSummary summary = app_->opml_area().import_opml_file(path);
    EXPECT_EQ(summary.added, 2);
    EXPECT_EQ(summary.skipped, 1);
    EXPECT_EQ(summary.unreadable, 1);
    EXPECT_EQ(summary.error, QString());
    EXPECT_TRUE(summary.text.startsWith(QStringLiteral("OPML-Import abgeschlossen.")));
    EXPECT_EQ(saves_, 1);

    const QList<FeedConfig>& feeds = app_->settings().feeds;
    ASSERT_EQ(feeds.size(), 3);
    EXPECT_EQ(feeds.at(1), (FeedConfig{QStringLiteral("Neu A"), server_.url(QStringLiteral("/a.xml")),
                                       QStringLiteral("Technik"), QStringLiteral("de"), true, false}));
    // Their first check runs; the periodic check leaves them to it meanwhile.
    EXPECT_EQ(app_->check_area()._active_feeds().size(), 1);
    // The marker is set before the first check of the new feeds starts.
    EXPECT_EQ(app_->settings().feed_statuses.value(feeds.at(1).url).last_error,
              QStringLiteral("Wird geprüft..."));
    {
        JsonSettingsStore reread(data_.path());
        EXPECT_EQ(reread.load().feeds.size(), 3);
    }

    // Once the import check finishes, the periodic check covers all three feeds again.
    ASSERT_TRUE(wait_for_import_check());
    EXPECT_EQ(app_->check_area()._active_feeds().size(), 3);
    const FeedStatus ok = app_->settings().feed_statuses.value(feeds.at(1).url);
    EXPECT_EQ(ok.last_error, QString());
    EXPECT_EQ(ok.headline_count, 1);
    EXPECT_EQ(ok.check_count, 1);
    // The 500 answer is recorded with the feed's name in front, and no quarantine date is set.
    const FeedStatus failed = app_->settings().feed_statuses.value(feeds.at(2).url);
    EXPECT_TRUE(failed.last_error.startsWith(QStringLiteral("Neu B: "))) << failed.last_error.toStdString();
    EXPECT_EQ(failed.quarantined_until_iso, QString());
    // Known now: not new for the next check, no popup, no speech, the tray as it was.
    ASSERT_EQ(app_->settings().recent_headlines.size(), 1);
    EXPECT_EQ(app_->settings().recent_headlines.first().title, QStringLiteral("Meldung aus /a.xml"));
    EXPECT_EQ(app_->settings().seen_uids.size(), 1);
    EXPECT_EQ(app_->tray_area().popup(), nullptr);
    EXPECT_EQ(app_->tray_area().state(), QStringLiteral("active"));
    // The answer's validators are kept for the periodic check.
    EXPECT_EQ(load_feed_validators(QDir(data_.path()).filePath(QLatin1String(FEED_VALIDATORS_FILENAME)))
                  .value(feeds.at(1).url)
                  .etag,
              QStringLiteral("\"/a.xml\""));
    // Lets the fetch workers end before the fixture tears down the app and the server.
    ASSERT_TRUE(app_->wait_for_workers(20000));
}

// The marker is already on disk after the import. Quitting before the check finishes must clear it
// from the saved settings.
TEST_F(OpmlImport, QuittingDuringTheFirstCheckLeavesNoBeingCheckedMarker) {
    const OpmlArea::OpmlImportSummary summary = app_->opml_area().import_opml_file(
        write_opml(outline(QStringLiteral("Neu A"), QStringLiteral("/a.xml"))));
    ASSERT_EQ(summary.added, 1);
    const QString url = server_.url(QStringLiteral("/a.xml"));
    ASSERT_EQ(JsonSettingsStore(data_.path()).load().feed_statuses.value(url).last_error,
              QStringLiteral("Wird geprüft..."));
    app_->quit_app();
    ASSERT_TRUE(app_->wait_for_workers(20000));
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().feed_statuses.value(url).last_error, QString());
}

TEST_F(OpmlImport, AFileThatCannotBeUsedChangesNothing) {
    // One entity of 60 KB in 12,000 entries: under 1 MB that would give 700 MB of names.
    QByteArray amplifying = "<?xml version=\"1.0\"?>\n<!DOCTYPE opml [<!ENTITY big \"" +
                            QByteArray(60 * 1024, 'x') + "\">]>\n<opml version=\"2.0\"><body>";
    for (int i = 0; i < 12000; ++i) {
        amplifying += "<outline text=\"&big;\" xmlUrl=\"https://f" + QByteArray::number(i) + ".example/\"/>";
    }
    amplifying += "</body></opml>";
    // These three files are refused: an RSS file rather than OPML, an outline that is never
    // closed, and the entity file above.
    const QList<QByteArray> files{
        "<rss version=\"2.0\"><channel/></rss>",
        "<opml version=\"2.0\"><body><outline text=\"A\" xmlUrl=\"https://a.example/\">",
        amplifying,
    };
    const QString path = data_.filePath(QStringLiteral("kaputt.opml"));
    for (const QByteArray& text : files) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        const OpmlArea::OpmlImportSummary summary = app_->opml_area().import_opml_file(path);
        EXPECT_FALSE(summary.error.isEmpty());
        EXPECT_TRUE(summary.text.startsWith(QStringLiteral("OPML-Import nicht möglich.")));
        EXPECT_EQ(summary.added, 0);
    }
    // None of the files may add a feed, save the settings or queue a first check.
    EXPECT_EQ(app_->settings().feeds.size(), 1);
    EXPECT_EQ(saves_, 0);
    EXPECT_TRUE(app_->opml_area().opml_check_urls().isEmpty());
}

// Three feeds with mixed switches, & in names and categories, and an http address are exported and
// then planned against an empty list.
TEST_F(OpmlImport, ExportThenImportIntoEmptySettingsGivesTheSameFeeds) {
    AppSettings& settings = app_->settings();
    settings.feeds = {
        FeedConfig{QStringLiteral("Eins & Zwei"), QStringLiteral("https://eins.example/rss"),
                   QStringLiteral("Politik"), QStringLiteral("en"), false, true},
        FeedConfig{QStringLiteral("Drei"), QStringLiteral("https://drei.example/rss"),
                   QStringLiteral("Eigenes"), QStringLiteral("de"), true, true},
        FeedConfig{QStringLiteral("Vier"), QStringLiteral("http://vier.example/rss"),
                   QStringLiteral("Klima & Umwelt"), QStringLiteral("fr"), true, false},
    };
    const QString target = data_.filePath(QStringLiteral("export.opml"));
    const OpmlArea::OpmlExportResult exported = app_->opml_area().export_opml_file(target);
    ASSERT_TRUE(exported.ok) << exported.text.toStdString();
    EXPECT_EQ(exported.feeds, 3);
    EXPECT_EQ(exported.text, opml_export_summary_text(target, 3));

    const OpmlImportPlan plan = plan_opml_import(read_opml_file(target), {});
    ASSERT_EQ(plan.added.size(), 3);
    // Each feed is matched by URL, so the test does not depend on order, and every field must come
    // back equal.
    for (const FeedConfig& original : settings.feeds) {
        const auto it = std::find_if(plan.added.cbegin(), plan.added.cend(),
                                     [&](const FeedConfig& feed) { return feed.url == original.url; });
        ASSERT_NE(it, plan.added.cend()) << original.url.toStdString();
        EXPECT_EQ(it->name, original.name);
        EXPECT_EQ(it->category, original.category);
        EXPECT_EQ(it->language, original.language);
        EXPECT_EQ(it->enabled, original.enabled);
        EXPECT_EQ(it->speech_enabled, original.speech_enabled);
    }
    // The target folder does not exist, so the export reports failure.
    EXPECT_FALSE(app_->opml_area().export_opml_file(data_.filePath(QStringLiteral("fehlt/x.opml"))).ok);
}

} // namespace
} // namespace merevane
