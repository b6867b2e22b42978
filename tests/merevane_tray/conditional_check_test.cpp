/*
 * Checks that feed checks send conditional requests built from saved ETags and how the program
 * treats the answers. Each test starts an in-process HTTP server whose handler can honour
 * If-None-Match, ignore it or misbehave on purpose. A fixture seeds the settings with numbered
 * feeds that point at that server, then builds the app on a temporary data folder. Each check is
 * triggered and waited for through the check_evaluated signal. The tests then compare the bytes
 * sent, the log line, the tray state, the per-feed statuses and the saved validators file.
 */
#include "app_logging/app_logging.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/http_test_server.h"
#include "support/test_files.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpTestServer;
using test::read_log;

// With 20 items per feed, a full answer from every feed yields 50 × 20 = 1000 headlines.
constexpr int FEED_COUNT = 50;

// The body depends only on the path, so repeated full answers for the same feed are byte-identical
// and carry the same guids ("/f3.xml-0" to "/f3.xml-19"), which means they produce no new
// headlines.
QByteArray feed_body(const QByteArray& path) {
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + path + "</title>";
    for (int i = 0; i < 20; ++i) {
        const QByteArray n = QByteArray::number(i);
        body += "<item><guid>" + path + "-" + n + "</guid><title>Meldung " + n + " aus " + path +
                " über Wetter, Verkehr und Politik</title><link>https://example.org" + path + "/" + n +
                "</link><description>Ein Absatz Text, wie ihn Nachrichtenfeeds zu jeder Meldung mitschicken, "
                "damit die Vorschau etwas zu zeigen hat.</description><pubDate>Sun, 17 May 2026 12:" +
                QByteArray::number(10 + i) + ":00 GMT</pubDate></item>";
    }
    return body + "</channel></rss>";
}

HttpResponse with_etag(HttpResponse response, const QByteArray& etag) {
    response.headers.append({"ETag", etag});
    return response;
}

// Honours If-None-Match with one ETag per path.
HttpResponse honouring(const HttpRequest& request) {
    const QByteArray etag = "\"" + request.target + "\"";
    if (request.header_values("If-None-Match") == QList<QByteArray>{etag}) {
        HttpResponse response;
        response.status = 304;
        response.reason = "Not Modified";
        return with_etag(response, etag);
    }
    return with_etag(HttpResponse::ok(feed_body(request.target)), etag);
}

// Sends validators but answers every request in full.
HttpResponse ignoring(const HttpRequest& request) {
    return with_etag(HttpResponse::ok(feed_body(request.target)), "\"" + request.target + "\"");
}

QStringList uids(const QList<Headline>& headlines) {
    QStringList out;
    for (const Headline& headline : headlines) {
        out.append(headline.uid);
    }
    return out;
}

class ConditionalCheck : public ::testing::Test {
protected:
    // Feeds are seeded only when the stored list is empty, so a second app on the same data folder
    // keeps the saved list and can alter it itself.
    std::unique_ptr<MerevaneTrayApp> make_app(const HttpTestServer& server, int feeds) {
        JsonSettingsStore store(data_.path());
        AppSettings settings = store.load();
        if (settings.feeds.isEmpty()) {
            for (int i = 0; i < feeds; ++i) {
                settings.feeds.append(FeedConfig{
                    QStringLiteral("Feed %1").arg(i), server.url(QStringLiteral("/f%1.xml").arg(i)),
                    QStringLiteral("Politik"), QStringLiteral("de"), true, false});
            }
            store.save(settings);
        }
        return std::make_unique<MerevaneTrayApp>(data_.path(), test::quiet_timings(10, 60));
    }

    static bool run_check(MerevaneTrayApp& app) {
        QEventLoop loop;
        bool evaluated = false;
        // The connection is made before the check starts, so an evaluation signalled during
        // trigger_check is still caught and the event loop is skipped.
        const auto connection = QObject::connect(&app, &MerevaneTrayApp::check_evaluated, &loop, [&] {
            evaluated = true;
            loop.quit();
        });
        // This bounds the wait at 60 seconds; a timeout leaves evaluated false and fails the
        // caller's assertion.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        app.check_area().trigger_check();
        if (!evaluated) {
            loop.exec();
        }
        QObject::disconnect(connection);
        return evaluated;
    }

    QString validators_path() const {
        return QDir(data_.path()).filePath(QLatin1String(FEED_VALIDATORS_FILENAME));
    }

    QTemporaryDir data_;
};

TEST_F(ConditionalCheck, UnchangedFeedsCostAlmostNothingTheSecondTime) {
    struct Case {
        const char* what;
        test::HttpHandler server;
        // Bytes of the second check at most this share of the first.
        double max_share;
        // Headline count expected in the log line of the second check: 0 when every feed answers
        // 304, or 1000 when every feed is parsed again.
        int second_headlines;
    };
    const std::vector<Case> cases{
        {"a server that honours validators", honouring, 0.05, 0},
        {"a server that ignores them behaves as today", ignoring, 1.0, FEED_COUNT * 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty data folder, so no settings or validators from the
        // previous case are carried over.
        data_.remove();
        data_ = QTemporaryDir();
        HttpTestServer server(c.server);
        auto app = make_app(server, FEED_COUNT);
        app->start(false);
        ASSERT_TRUE(run_check(*app));
        const qint64 first_bytes = server.complete_bytes_sent();
        const AppSettings first = app->settings();
        // The first check brings in more headlines than the kept list can hold, so the list must
        // be full.
        EXPECT_EQ(first.recent_headlines.size(), MAX_RECENT_HEADLINES);
        EXPECT_TRUE(QFile::exists(validators_path()));
        // Background work has to finish before the second check so the byte counts of the two
        // checks stay apart.
        ASSERT_TRUE(app->wait_for_workers(20000));

        ASSERT_TRUE(run_check(*app));
        const qint64 second_bytes = server.complete_bytes_sent() - first_bytes;
        std::printf("%s: first check %lld bytes, second %lld bytes\n", c.what,
                    static_cast<long long>(first_bytes), static_cast<long long>(second_bytes));
        // For example, a first check of 1,000,000 bytes allows at most 50,000 bytes in the second
        // when the server honours validators. A server that ignores them is allowed up to the same
        // total.
        EXPECT_LE(static_cast<double>(second_bytes), c.max_share * static_cast<double>(first_bytes));
        // The counts "neu=0" and "fehler=0" hold in both cases: a 304 adds nothing, and an
        // identical full body repeats known guids.
        EXPECT_TRUE(read_log().contains(
            QStringLiteral("RSS-Prüfung beendet | meldungen=%1 | neu=0 | fehler=0").arg(c.second_headlines)));
        EXPECT_EQ(app->tray_area().state(), QStringLiteral("active"));
        // Health counts the check, the item counts of each feed stay, and nothing already kept is lost.
        for (const FeedConfig& feed : app->settings().feeds) {
            const FeedStatus status = app->settings().feed_statuses.value(feed.url);
            const FeedStatus before = first.feed_statuses.value(feed.url);
            // Two checks ran, so a 304 answer still counts as a successful check with no error.
            EXPECT_EQ(status.check_count, 2);
            EXPECT_EQ(status.last_error, QString());
            EXPECT_EQ(status.consecutive_error_count, 0);
            // The headline count of 20 per feed is kept from the first check even when the second
            // answer had no body.
            EXPECT_EQ(status.headline_count, 20);
            EXPECT_EQ(status.latest_title, before.latest_title);
            EXPECT_EQ(status.latest_item_iso, before.latest_item_iso);
            EXPECT_GT(status.average_duration_seconds, 0.0);
            EXPECT_NE(status.last_success_iso, QString());
        }
        // The kept headlines and their order must be unchanged by the second check.
        EXPECT_EQ(uids(app->settings().recent_headlines), uids(first.recent_headlines));
        ASSERT_TRUE(app->wait_for_workers(20000));
    }
}

TEST_F(ConditionalCheck, ValidatorsOutliveTheProgramAndFollowTheFeedList) {
    HttpTestServer server(honouring);
    {
        auto app = make_app(server, 3);
        ASSERT_TRUE(run_check(*app));
        ASSERT_TRUE(app->wait_for_workers(20000));
    }
    // Requests of the first app's run, so only the second app's requests are inspected below.
    const qsizetype first_requests = server.requests().size();
    {
        auto app = make_app(server, 3);
        // The last feed is dropped from the loaded list before checking, so only "/f0.xml" and
        // "/f1.xml" are fetched.
        app->settings().feeds.removeLast();
        ASSERT_TRUE(run_check(*app));
        ASSERT_TRUE(app->wait_for_workers(20000));
    }
    const QList<HttpRequest> requests = server.requests().mid(first_requests);
    ASSERT_EQ(requests.size(), 2);
    for (const HttpRequest& request : requests) {
        // Every request from the new app carries the ETag saved by the previous app, so the
        // validators were loaded back from the file.
        EXPECT_EQ(request.header_values("If-None-Match"), QList<QByteArray>{"\"" + request.target + "\""});
    }
    // The removed feed's validators are gone from the file.
    const FeedValidatorMap kept = load_feed_validators(validators_path());
    EXPECT_EQ(kept.size(), 2);
    EXPECT_FALSE(kept.contains(server.url(QStringLiteral("/f2.xml"))));
}

TEST_F(ConditionalCheck, WrongAnswersLoseNoHeadlines) {
    // 304 without a validator asked for, then a changed body under the ETag, then no ETag at all.
    std::atomic<int> round{0};
    HttpTestServer server([&round](const HttpRequest& request) {
        if (round.load() == 0) {
            HttpResponse response;
            response.status = 304;
            response.reason = "Not Modified";
            return with_etag(response, "\"immer\"");
        }
        QByteArray body = feed_body(request.target);
        if (round.load() == 2) {
            body.replace("Meldung 0 ", "Eilmeldung 0 ");
        }
        return round.load() < 3 ? with_etag(HttpResponse::ok(body), "\"immer\"") : HttpResponse::ok(body);
    });
    auto app = make_app(server, 1);
    const QString url = server.url(QStringLiteral("/f0.xml"));
    ASSERT_TRUE(run_check(*app));
    // A 304 to a request that sent no validator is treated as a failure, and nothing is saved for
    // the feed.
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("offline"));
    EXPECT_FALSE(load_feed_validators(validators_path()).contains(url));

    round = 1;
    ASSERT_TRUE(run_check(*app));
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("new"));
    // A full 200 with an ETag stores that ETag for the next request.
    EXPECT_EQ(load_feed_validators(validators_path()).value(url).etag, QStringLiteral("\"immer\""));
    ASSERT_TRUE(app->wait_for_workers(20000));

    // The server changed the body and kept its ETag: its 200 still counts in full.
    round = 2;
    // The request now sends "\"immer\"" but gets a changed 200 body, whose renamed first item must
    // show up as new.
    ASSERT_TRUE(run_check(*app));
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("new"));
    ASSERT_TRUE(app->wait_for_workers(20000));

    round = 3;
    ASSERT_TRUE(run_check(*app));
    // A 200 without an ETag removes the feed's saved validator.
    EXPECT_FALSE(load_feed_validators(validators_path()).contains(url));
    round = 4;
    ASSERT_TRUE(run_check(*app));
    // After the removal, the next request is sent without If-None-Match.
    EXPECT_TRUE(server.requests().constLast().header_values("If-None-Match").isEmpty());
    ASSERT_TRUE(app->wait_for_workers(20000));
}

TEST_F(ConditionalCheck, AnUnchangedFeedBesideAFailingOneIsNoOutage) {
    std::atomic<bool> failing{false};
    HttpTestServer server([&failing](const HttpRequest& request) {
        if (failing.load() && request.target == "/f1.xml") {
            return HttpResponse::error(500, "Kaputt");
        }
        return honouring(request);
    });
    auto app = make_app(server, 2);
    // The first check stores an ETag for both feeds, so on the second check "/f0.xml" answers 304
    // while "/f1.xml" fails with 500.
    ASSERT_TRUE(run_check(*app));
    ASSERT_TRUE(app->wait_for_workers(20000));
    failing = true;
    ASSERT_TRUE(run_check(*app));
    // One feed failing next to one unchanged feed gives a warning, not the offline state, and the
    // error names the failing feed.
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("warning"));
    EXPECT_TRUE(app->tray_area().last_error().startsWith(QStringLiteral("Feed 1: ")));
    ASSERT_TRUE(app->wait_for_workers(20000));
}

} // namespace
} // namespace merevane
