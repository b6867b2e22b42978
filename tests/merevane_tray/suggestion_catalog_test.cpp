/*
 * Tests the tray app's background refresh of its suggestion catalog against a local FeedServer.
 * Each test writes settings with one own feed and a last-refresh time into a temporary data
 * directory, then builds the app. The refresh is pointed at one suggested feed and one directory
 * page that links to a further feed. Tests then drive the refresh directly, through start() or
 * through feed checks, and judge it by its signals, server hit counts, the written catalog, the
 * stored refresh time and log lines. They cover the daily limit, a clock that ran ahead, offline
 * and other failures, a retry after a successful check, and quitting during a refresh.
 */
#include "app_logging/app_logging.h"
#include "feed_catalog/feed_catalog.h"
#include "json_io/atomic_file.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/feed_server.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/suggestion_area.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/dates.h"
#include "support/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::FeedServer;
using test::process_until;
using test::read_log;
using test::rss_document;

class SuggestionCatalogRefresh : public ::testing::Test {
protected:
    // The store is written and closed in its own scope before the app is built, so the app loads
    // these settings. An empty last_refresh_iso makes the refresh due. The options replace the
    // suggestion and discovery sources with the test server's URLs.
    std::unique_ptr<MerevaneTrayApp> make_app(const QString& last_refresh_iso, double timeout_seconds = 1.0) {
        {
            JsonSettingsStore store(data_.path());
            AppSettings settings;
            settings.feeds = {FeedConfig{QStringLiteral("Mein Feed"), server_.url(QStringLiteral("/mine.xml")),
                                         QStringLiteral("Sport"), QStringLiteral("de"), true, true}};
            settings.last_suggestion_catalog_refresh_iso = last_refresh_iso;
            store.save(settings);
        }
        auto app = std::make_unique<MerevaneTrayApp>(data_.path(), test::quiet_timings(2, 3));
        feed_catalog::RefreshOptions options;
        options.timeout_seconds = timeout_seconds;
        options.local_hosts_allowed = {QStringLiteral("127.0.0.1")};
        options.suggestions = QList<FeedConfig>{FeedConfig{QStringLiteral("Vorschlag"),
                                                           server_.url(QStringLiteral("/suggested.xml")),
                                                           QStringLiteral("Politik"), QStringLiteral("de")}};
        options.pages = QList<feed_suggestions::DiscoveryPage>{
            {QStringLiteral("Verzeichnis"), server_.url(QStringLiteral("/page.html")), QStringLiteral("Technik"),
             QStringLiteral("de")}};
        app->suggestion_area().set_suggestion_catalog_options(options);
        return app;
    }

    // Both feed URLs serve the same one-item feed. The page's only link points to /found.xml with
    // the text "Gefunden", which the catalog later shows as the discovered feed's name.
    void serve_feeds() {
        const QByteArray feed = rss_document({{QStringLiteral("a"), QStringLiteral("Eins")}});
        server_.serve(QStringLiteral("/suggested.xml"), {200, feed});
        server_.serve(QStringLiteral("/found.xml"), {200, feed});
        server_.serve(QStringLiteral("/page.html"), {200, "<a href=\"/found.xml\">Gefunden</a>"});
    }

    // Reads a fresh store from disk, so it sees only what the app has actually saved.
    QString stored_refresh_time() const {
        return JsonSettingsStore(data_.path()).load().last_suggestion_catalog_refresh_iso;
    }

    QTemporaryDir data_;
    FeedServer server_;
};

// The refresh time is saved when the refresh starts, not when it ends. Each feed URL being hit
// exactly once shows that the second queue call, even with its true argument, started nothing.
TEST_F(SuggestionCatalogRefresh, RecordsTheAttemptAtOnceWritesAndMergesAndReports) {
    serve_feeds();
    auto app = make_app({});
    bool refreshed = false;
    bool done = false;
    QObject::connect(app.get(), &MerevaneTrayApp::suggestion_catalog_refreshed, [&] { refreshed = true; });
    QObject::connect(app.get(), &MerevaneTrayApp::suggestion_catalog_refresh_done, [&] { done = true; });
    app->suggestion_area().queue_suggestion_catalog_refresh();
    ASSERT_TRUE(app->suggestion_area().suggestion_catalog_refresh_running());
    // Quitting or a crash from here on does not make the next start repeat the whole refresh.
    EXPECT_FALSE(feed_catalog::catalog_refresh_due(stored_refresh_time(), QDateTime::currentDateTimeUtc()));
    // A second call while it runs starts nothing.
    app->suggestion_area().queue_suggestion_catalog_refresh(true);

    ASSERT_TRUE(process_until([&] { return done; }));
    EXPECT_TRUE(refreshed);
    EXPECT_FALSE(app->suggestion_area().suggestion_catalog_refresh_running());
    EXPECT_EQ(server_.hits(QStringLiteral("/suggested.xml")), 1);
    EXPECT_EQ(server_.hits(QStringLiteral("/found.xml")), 1);
    std::optional<json::Document> catalog =
        feed_catalog::read_catalog_document(app->suggestion_area().suggestion_catalog_path());
    ASSERT_TRUE(catalog.has_value());
    const auto items = (*catalog)["feeds"].GetArray();
    // Expected order is the suggestion, then the feed found on the page, then the user's own feed,
    // which local_user_feed_count counts as 1.
    ASSERT_EQ(items.Size(), 3u);
    EXPECT_EQ(json::to_text(items[0]["name"]), QStringLiteral("Vorschlag"));
    EXPECT_EQ(json::to_text(items[1]["name"]), QStringLiteral("Gefunden"));
    EXPECT_EQ(json::to_text(items[2]["name"]), QStringLiteral("Mein Feed"));
    EXPECT_EQ((*catalog)["local_user_feed_count"].GetInt(), 1);
    EXPECT_TRUE(read_log().contains(QStringLiteral("RSS-Vorschlagskatalog im Hintergrund aktualisiert | anzahl=3")));
}

// /mine.xml is served so the checks that start() runs succeed. A five-second timeout keeps the
// refresh running long enough for GUI latency to be measured during it.
TEST_F(SuggestionCatalogRefresh, StartArmsTheRefreshAfterTwoAndAHalfSecondsAndTheUiThreadNeverWaits) {
    serve_feeds();
    server_.serve(QStringLiteral("/mine.xml"), {200, rss_document({{QStringLiteral("m"), QStringLiteral("Mein")}})});
    // A directory page that never answers keeps the refresh busy for its whole deadline, while the UI
    // thread's heartbeat goes on.
    server_.serve(QStringLiteral("/page.html"), {200, {}, true});
    auto app = make_app({}, 5.0);
    bool done = false;
    QObject::connect(app.get(), &MerevaneTrayApp::suggestion_catalog_refresh_done, [&] { done = true; });
    QElapsedTimer clock;
    clock.start();
    app->start(false);
    // Right after start() the refresh is only armed, not running.
    EXPECT_FALSE(app->suggestion_area().suggestion_catalog_refresh_running());
    ASSERT_TRUE(
        process_until([&] { return app->suggestion_area().suggestion_catalog_refresh_running() || done; }));
    // The bound allows 200 ms below the delay constant.
    EXPECT_GE(clock.elapsed(), SUGGESTION_CATALOG_REFRESH_DELAY_MS - 200);
    ASSERT_TRUE(process_until([&] { return done; }));
    EXPECT_EQ(server_.hits(QStringLiteral("/suggested.xml")), 1);
    // Any GUI latency event recorded during the run counts as a failure.
    for (const GuiLatencyEvent& event : app->latency_monitor().gui_latency_events()) {
        ADD_FAILURE() << event.action.toStdString() << " " << event.elapsed_seconds;
    }
    app->quit_app();
}

TEST_F(SuggestionCatalogRefresh, WithinADayNothingRunsButAClockThatRanAheadDoesNotBlock) {
    serve_feeds();
    {
        // A refresh stored an hour ago is not due, so queueing starts nothing. The block destroys
        // this app before the next one reuses the data directory.
        auto app = make_app(to_utc_iso(QDateTime::currentDateTimeUtc().addSecs(-3600)));
        app->suggestion_area().queue_suggestion_catalog_refresh();
        EXPECT_FALSE(app->suggestion_area().suggestion_catalog_refresh_running());
    }
    // A stored time in the future must not block the refresh, or a clock that had run ahead would
    // stop refreshes until that date.
    auto app = make_app(QStringLiteral("2099-01-01T00:00:00+00:00"));
    bool done = false;
    QObject::connect(app.get(), &MerevaneTrayApp::suggestion_catalog_refresh_done, [&] { done = true; });
    app->suggestion_area().queue_suggestion_catalog_refresh();
    EXPECT_TRUE(app->suggestion_area().suggestion_catalog_refresh_running());
    ASSERT_TRUE(process_until([&] { return done; }));
    EXPECT_EQ(server_.hits(QStringLiteral("/suggested.xml")), 1);
}

TEST_F(SuggestionCatalogRefresh, OfflineRefreshFailsAndKeepsTheCatalog) {
    auto app = make_app({});
    // The old catalog's exact bytes are compared afterwards to show that a failed refresh writes
    // nothing.
    const QByteArray old_catalog = "{\"feeds\": [{\"url\": \"https://x.example/rss\", \"status\": \"OK\"}]}";
    ASSERT_TRUE(atomic_write_file(app->suggestion_area().suggestion_catalog_path(), old_catalog));
    feed_catalog::RefreshOptions options;
    options.timeout_seconds = 1.0;
    options.suggestions = QList<FeedConfig>{
        FeedConfig{QStringLiteral("Weg"), QStringLiteral("http://127.0.0.1:1/feed.xml"), QStringLiteral("Politik")}};
    options.pages = QList<feed_suggestions::DiscoveryPage>{};
    app->suggestion_area().set_suggestion_catalog_options(options);
    bool refreshed = false;
    bool done = false;
    QObject::connect(app.get(), &MerevaneTrayApp::suggestion_catalog_refreshed, [&] { refreshed = true; });
    QObject::connect(app.get(), &MerevaneTrayApp::suggestion_catalog_refresh_done, [&] { done = true; });
    app->suggestion_area().queue_suggestion_catalog_refresh();
    ASSERT_TRUE(process_until([&] { return done; }));
    EXPECT_FALSE(refreshed);
    EXPECT_EQ(read_whole_file(app->suggestion_area().suggestion_catalog_path()).data, old_catalog);
    // Even a failed attempt is stored as the day's attempt.
    EXPECT_FALSE(feed_catalog::catalog_refresh_due(stored_refresh_time(), QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(read_log().contains(QStringLiteral("RSS-Vorschlagskatalog konnte nicht aktualisiert werden | fehler=")));
}

// No network at login: the refresh at start reaches nothing and still counts as the day's attempt. Once a
// check gets through, it is repeated, but not sooner than its retry interval, and not again after it worked.
TEST_F(SuggestionCatalogRefresh, ARefreshThatReachedNothingIsRepeatedAfterACheckThatGotThrough) {
    // The own feed answers so that checks get through and the tray does not stay offline.
    server_.serve(QStringLiteral("/mine.xml"), {200, rss_document({{QStringLiteral("m"), QStringLiteral("Mein")}})});
    auto app = make_app({});
    feed_catalog::RefreshOptions offline;
    offline.timeout_seconds = 1.0;
    offline.suggestions = QList<FeedConfig>{
        FeedConfig{QStringLiteral("Weg"), QStringLiteral("http://127.0.0.1:1/feed.xml"), QStringLiteral("Politik")}};
    offline.pages = QList<feed_suggestions::DiscoveryPage>{};
    app->suggestion_area().set_suggestion_catalog_options(offline);
    int refreshes_done = 0;
    bool refreshed = false;
    QObject::connect(app.get(), &MerevaneTrayApp::suggestion_catalog_refresh_done, [&] { ++refreshes_done; });
    QObject::connect(app.get(), &MerevaneTrayApp::suggestion_catalog_refreshed, [&] { refreshed = true; });
    // The connection is removed after each use because the lambda refers to the local evaluated,
    // which would dangle on later checks.
    const auto check_once = [&] {
        bool evaluated = false;
        const auto connection =
            QObject::connect(app.get(), &MerevaneTrayApp::check_evaluated, [&] { evaluated = true; });
        app->check_area().trigger_check();
        const bool ok = process_until([&] { return evaluated; });
        QObject::disconnect(connection);
        return ok;
    };

    app->start(false);
    // The first refresh, armed by start(), reaches nothing.
    ASSERT_TRUE(process_until([&] { return refreshes_done == 1; }));
    EXPECT_FALSE(refreshed);
    EXPECT_FALSE(feed_catalog::catalog_refresh_due(stored_refresh_time(), QDateTime::currentDateTimeUtc()));

    // The network is back, but the failed attempt is too recent.
    serve_feeds();
    // Copies the offline timeout and empty pages and replaces only the suggestions.
    feed_catalog::RefreshOptions online = offline;
    online.suggestions = QList<FeedConfig>{FeedConfig{
        QStringLiteral("Vorschlag"), server_.url(QStringLiteral("/suggested.xml")), QStringLiteral("Politik")}};
    app->suggestion_area().set_suggestion_catalog_options(online);
    ASSERT_TRUE(check_once());
    EXPECT_NE(app->tray_area().state(), QStringLiteral("offline"));
    // A check that got through still does not repeat the refresh inside the retry interval.
    EXPECT_FALSE(app->suggestion_area().suggestion_catalog_refresh_running());

    // The retry interval has passed: the next check that gets through repeats the refresh.
    app->suggestion_area().set_suggestion_catalog_retry_seconds(0);
    ASSERT_TRUE(check_once());
    // Started by this check; against the local server it may already have ended.
    EXPECT_TRUE(app->suggestion_area().suggestion_catalog_refresh_running() || refreshes_done == 2);
    ASSERT_TRUE(process_until([&] { return refreshes_done == 2; }));
    EXPECT_TRUE(refreshed);
    // One hit means this check started exactly one refresh.
    EXPECT_EQ(server_.hits(QStringLiteral("/suggested.xml")), 1);
    EXPECT_TRUE(
        feed_catalog::read_catalog_document(app->suggestion_area().suggestion_catalog_path()).has_value());
    EXPECT_FALSE(feed_catalog::catalog_refresh_due(stored_refresh_time(), QDateTime::currentDateTimeUtc()));

    // Done for the day now.
    ASSERT_TRUE(check_once());
    EXPECT_FALSE(app->suggestion_area().suggestion_catalog_refresh_running());
    EXPECT_EQ(server_.hits(QStringLiteral("/suggested.xml")), 1);
    app->quit_app();
}

// A refresh that failed for another reason (here: the catalog file cannot be written) waits for the next day.
TEST_F(SuggestionCatalogRefresh, AnyOtherFailureWaitsForTheNextDay) {
    serve_feeds();
    server_.serve(QStringLiteral("/mine.xml"), {200, rss_document({{QStringLiteral("m"), QStringLiteral("Mein")}})});
    auto app = make_app({});
    // A folder where the catalog file should be.
    ASSERT_TRUE(QDir().mkpath(app->suggestion_area().suggestion_catalog_path()));
    // With a zero retry interval, only the rule that such failures wait for the next day can stop
    // the check below from repeating the refresh.
    app->suggestion_area().set_suggestion_catalog_retry_seconds(0);
    int refreshes_done = 0;
    QObject::connect(app.get(), &MerevaneTrayApp::suggestion_catalog_refresh_done, [&] { ++refreshes_done; });
    app->start(false);
    ASSERT_TRUE(process_until([&] { return refreshes_done == 1; }));
    EXPECT_EQ(server_.hits(QStringLiteral("/suggested.xml")), 1);
    bool evaluated = false;
    QObject::connect(app.get(), &MerevaneTrayApp::check_evaluated, [&] { evaluated = true; });
    app->check_area().trigger_check();
    ASSERT_TRUE(process_until([&] { return evaluated; }));
    EXPECT_FALSE(app->suggestion_area().suggestion_catalog_refresh_running());
    EXPECT_EQ(server_.hits(QStringLiteral("/suggested.xml")), 1);
    app->quit_app();
}

TEST_F(SuggestionCatalogRefresh, QuittingEndsARunningRefreshWithinItsBound) {
    // This URL never answers, and the 60 s timeout keeps the request open far longer than quitting
    // may take.
    server_.serve(QStringLiteral("/suggested.xml"), {200, {}, true});
    auto app = make_app({});
    feed_catalog::RefreshOptions options;
    options.timeout_seconds = 60.0;
    options.suggestions = QList<FeedConfig>{FeedConfig{QStringLiteral("Stumm"),
                                                       server_.url(QStringLiteral("/suggested.xml")),
                                                       QStringLiteral("Politik")}};
    options.pages = QList<feed_suggestions::DiscoveryPage>{};
    app->suggestion_area().set_suggestion_catalog_options(options);
    app->suggestion_area().queue_suggestion_catalog_refresh();
    // Waiting for the first hit makes sure the request is in flight when quitting starts.
    ASSERT_TRUE(process_until([&] { return server_.hits(QStringLiteral("/suggested.xml")) > 0; }));
    QElapsedTimer timer;
    timer.start();
    app->quit_app();
    // One second of slack is allowed over the quit wait constant.
    EXPECT_LT(timer.elapsed(), QUIT_SUGGESTION_CATALOG_WAIT_MS + 1000);
    EXPECT_FALSE(QFile::exists(app->suggestion_area().suggestion_catalog_path()));
    // The absence of this log line shows that the refresh counted as ended within the bound, even
    // though it wrote no catalog.
    EXPECT_FALSE(read_log().contains(QStringLiteral("RSS-Vorschlagskatalog beim Beenden nicht abgeschlossen")));
}

} // namespace
} // namespace merevane
