/*
 * Exercises run_feed_fetch_pass against a local FeedServer that serves canned answers for each
 * path. Each test builds FeedConfig entries pointing at that server, runs one pass with chosen
 * timeouts, and checks how the delivered FeedFetchPassResult sorts feeds into results, timed_out,
 * skipped and not_started. Shared state passed through the options (in_flight, cancelled,
 * host_slots, retry_times) is created by the test so it can be inspected or changed before and
 * after the pass. Several tests also count server hits to prove which feeds were actually
 * requested.
 */
#include "merevane_tray/feed_server.h"
#include "merevane_tray/fetch_pass.h"
#include "merevane_tray/newsticker_data.h"

#include <QElapsedTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::CannedResponse;
using test::FeedServer;
using test::rss_document;

// Only name and url vary between tests; the other four FeedConfig fields get the same fixed
// values, so two entries with equal name and url compare equal, which the QList comparisons below
// depend on.
FeedConfig feed(const QString& name, const QString& url) {
    return FeedConfig{name, url, QStringLiteral("Technik"), QStringLiteral("de"), true, true};
}

// Builds pass options with the given per-fetch and whole-pass limits in seconds; the prefix and
// the 1000 ms margin are the same for every test.
FeedFetchPassOptions options(int fetch_timeout, int global_timeout) {
    FeedFetchPassOptions o;
    o.thread_prefix = QStringLiteral("MerevaneNewsticker-");
    o.fetch_timeout_seconds = fetch_timeout;
    o.global_timeout_seconds = global_timeout;
    o.hard_deadline_margin_ms = 1000;
    return o;
}

class FetchPass : public ::testing::Test {
protected:
    // Returns whatever the callback stored, so it relies on run_feed_fetch_pass delivering its
    // result before it returns; if the callback had not run yet, this would hand back a
    // default-constructed result.
    FeedFetchPassResult run(const QList<FeedConfig>& feeds, const FeedFetchPassOptions& o) {
        FeedFetchPassResult delivered;
        run_feed_fetch_pass(feeds, o, [&](FeedFetchPassResult r) { delivered = std::move(r); });
        return delivered;
    }

    // gtest builds a new fixture for each test, so every test starts with a fresh server whose hit
    // counts begin at zero.
    FeedServer server_;
};

TEST_F(FetchPass, CollectsHeadlinesAndPrefixedErrors) {
    server_.serve(QStringLiteral("/a.xml"),
                  {200, rss_document({{QStringLiteral("1"), QStringLiteral("Erste")}})});
    server_.serve(QStringLiteral("/kaputt.xml"), {404, "weg"});
    const FeedFetchPassResult result =
        run({feed(QStringLiteral("Alpha"), server_.url(QStringLiteral("/a.xml"))),
             feed(QStringLiteral("Kaputt"), server_.url(QStringLiteral("/kaputt.xml")))},
            options(2, 10));
    // A 404 still counts as a finished fetch, so both feeds land in results and neither in
    // timed_out nor skipped.
    ASSERT_EQ(result.results.size(), 2);
    EXPECT_TRUE(result.timed_out.isEmpty());
    EXPECT_TRUE(result.skipped.isEmpty());
    for (const FeedFetchOutcome& outcome : result.results) {
        if (outcome.configured.name == QLatin1String("Alpha")) {
            EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
            ASSERT_EQ(outcome.headlines.size(), 1);
        } else {
            // The error text begins with the configured feed name and ": ", which is how the
            // failing feed is told apart here.
            EXPECT_TRUE(outcome.error.startsWith(QStringLiteral("Kaputt: "))) << outcome.error.toStdString();
            EXPECT_TRUE(outcome.headlines.isEmpty());
        }
    }
}

TEST_F(FetchPass, TwoEntriesWithOneAddressAreFetchedOnceAndReportedOnce) {
    server_.serve(QStringLiteral("/doppelt.xml"),
                  {200, rss_document({{QStringLiteral("1"), QStringLiteral("Einmal")}})});
    // The third CannedResponse field marks the path that the tests treat as silent: it never
    // answers in time.
    server_.serve(QStringLiteral("/still.xml"), {200, {}, true});
    const FeedConfig first = feed(QStringLiteral("Erster"), server_.url(QStringLiteral("/doppelt.xml")));
    const FeedConfig second = feed(QStringLiteral("Zweiter"), server_.url(QStringLiteral("/doppelt.xml")));
    const FeedConfig silent = feed(QStringLiteral("Stumm"), server_.url(QStringLiteral("/still.xml")));
    // The silent feed's own timeout lies beyond the pass's deadline, so only the deadline ends it,
    // however late a loaded machine wakes the waiting pass.
    const FeedFetchPassResult result = run({first, second, silent, silent}, options(5, 1));
    ASSERT_EQ(result.results.size(), 1);
    EXPECT_EQ(result.results[0].configured.name, QStringLiteral("Erster"));
    // One hit proves the shared address was requested once, not once per entry.
    EXPECT_EQ(server_.hits(QStringLiteral("/doppelt.xml")), 1);
    EXPECT_EQ(result.timed_out, QList<FeedConfig>{silent});
}

TEST_F(FetchPass, AHangingFeedIsCutOffAtTheDeadlineAndItsThreadEnds) {
    server_.serve(QStringLiteral("/a.xml"),
                  {200, rss_document({{QStringLiteral("1"), QStringLiteral("Erste")}})});
    server_.serve(QStringLiteral("/still.xml"), {200, {}, true});
    QElapsedTimer clock;
    clock.start();
    qint64 delivered_after_ms = -1;
    FeedFetchPassResult result;
    // A fetch timeout far beyond the pass's deadline: only the deadline ends the silent request.
    run_feed_fetch_pass({feed(QStringLiteral("Alpha"), server_.url(QStringLiteral("/a.xml"))),
                         feed(QStringLiteral("Stumm"), server_.url(QStringLiteral("/still.xml")))},
                        options(60, 1), [&](FeedFetchPassResult r) {
                            // Records when delivery happened, so the check below can show the pass
                            // waited for its 1 s deadline and did not return early.
                            delivered_after_ms = clock.elapsed();
                            result = std::move(r);
                        });
    ASSERT_EQ(result.results.size(), 1);
    EXPECT_EQ(result.results.front().configured.name, QStringLiteral("Alpha"));
    ASSERT_EQ(result.timed_out.size(), 1);
    EXPECT_EQ(result.timed_out.front().name, QStringLiteral("Stumm"));
    EXPECT_FALSE(result.cancelled);
    // 900 rather than 1000 leaves slack for timer granularity while still proving the pass waited
    // out most of the 1 s deadline.
    EXPECT_GE(delivered_after_ms, 900);
    // The aborted request let its thread end long before its own 60 s timeout.
    EXPECT_LT(clock.elapsed(), 30000);

    // The timed-out feed becomes an error line naming the feed and the 1 s limit, while Alpha's
    // single headline is kept.
    const NewstickerFinishedPayload payload = _newsticker_pass_payload(1, result, 1);
    EXPECT_EQ(payload.errors, QStringList{QStringLiteral("Stumm: Zeitlimit nach 1 Sekunden")});
    EXPECT_EQ(payload.headlines.size(), 1);
}

TEST_F(FetchPass, AFeedStillFetchedByAnEarlierPassIsSkippedAndReleasedAfterwards) {
    server_.serve(QStringLiteral("/a.xml"),
                  {200, rss_document({{QStringLiteral("1"), QStringLiteral("Erste")}})});
    server_.serve(QStringLiteral("/b.xml"),
                  {200, rss_document({{QStringLiteral("2"), QStringLiteral("Zweite")}})});
    const FeedConfig busy = feed(QStringLiteral("Beschäftigt"), server_.url(QStringLiteral("/a.xml")));
    const FeedConfig free = feed(QStringLiteral("Frei"), server_.url(QStringLiteral("/b.xml")));
    FeedFetchPassOptions o = options(5, 10);
    o.in_flight = std::make_shared<FetchesInFlight>();
    // On an empty FetchesInFlight the claim succeeds; holding it makes busy look as if another
    // pass is still fetching it.
    ASSERT_TRUE(o.in_flight->try_claim(busy.url)); // an earlier pass still fetches it

    const FeedFetchPassResult result = run({busy, free}, o);
    EXPECT_EQ(result.skipped, QList<FeedConfig>{busy});
    EXPECT_TRUE(result.timed_out.isEmpty());
    ASSERT_EQ(result.results.size(), 1);
    EXPECT_EQ(result.results.front().configured, free);
    // Zero hits shows a skipped feed is never requested, not merely left out of the results.
    EXPECT_EQ(server_.hits(QStringLiteral("/a.xml")), 0);
    // The pass gave back what it claimed; the earlier claim is untouched.
    EXPECT_FALSE(o.in_flight->contains(free.url));
    EXPECT_TRUE(o.in_flight->contains(busy.url));
}

TEST_F(FetchPass, CancellingEndsThePassEarlyAndLateResultsDoNotCount) {
    server_.serve(QStringLiteral("/still.xml"), {200, {}, true});
    // With 60 s limits on both the fetch and the pass, only the cancel flag can end this pass
    // within the 30 s bound checked below.
    FeedFetchPassOptions o = options(60, 60);
    o.cancelled = std::make_shared<std::atomic<bool>>(false);
    o.in_flight = std::make_shared<FetchesInFlight>();
    const FeedConfig silent = feed(QStringLiteral("Stumm"), server_.url(QStringLiteral("/still.xml")));
    QElapsedTimer clock;
    clock.start();
    // Sets the shared flag after 300 ms from another thread, while the pass is still waiting on
    // the silent request.
    std::thread canceller([flag = o.cancelled] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        flag->store(true);
    });
    const FeedFetchPassResult result = run({silent}, o);
    // Joined after run returns, so the flag has surely been set by the time the result is checked.
    canceller.join();
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.results.isEmpty());
    // The feed did not run out of time; the owner gave the pass up.
    EXPECT_TRUE(result.timed_out.isEmpty());
    // Even a cancelled pass gives back the url it claimed.
    EXPECT_FALSE(o.in_flight->contains(silent.url));
}

TEST_F(FetchPass, ManyFeedsOfOneHostAreAskedAFewAtATimeAndAllAnswer) {
    QList<FeedConfig> feeds;
    // 300 feeds on one host, each answering after 20 ms; asked one by one that is about 6 s, well
    // within the 90 s pass limit.
    for (int i = 0; i < 300; ++i) {
        const QString path = QStringLiteral("/f%1.xml").arg(i);
        CannedResponse slow{200, rss_document({{QString::number(i), QStringLiteral("Meldung %1").arg(i)}})};
        slow.delay_ms = 20;
        server_.serve(path, slow);
        feeds.append(feed(QStringLiteral("Feed %1").arg(i), server_.url(path)));
    }
    FeedFetchPassOptions o = options(12, 90);
    o.host_slots = std::make_shared<HostSlots>();
    QElapsedTimer clock;
    clock.start();
    const FeedFetchPassResult result = run(feeds, o);
    ASSERT_EQ(result.results.size(), 300);
    for (const FeedFetchOutcome& outcome : result.results) {
        EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    }
    EXPECT_TRUE(result.timed_out.isEmpty());
    EXPECT_TRUE(result.not_started.isEmpty());
    // The server's count of open requests never goes above the per-host cap, and the HostSlots
    // peak equals the cap, so the limit is both reached and held.
    EXPECT_LE(server_.peak_open_requests(), MAX_REQUESTS_PER_HOST);
    EXPECT_EQ(o.host_slots->peak(), MAX_REQUESTS_PER_HOST);
    EXPECT_LT(clock.elapsed(), 90000);
}

TEST_F(FetchPass, FeedsStillWaitingForTheirHostAtTheCutOffWereNeverAsked) {
    QList<FeedConfig> feeds;
    for (const QString& path : {QStringLiteral("/a.xml"), QStringLiteral("/b.xml"), QStringLiteral("/c.xml")}) {
        server_.serve(path, {200, {}, true});
        feeds.append(feed(path.mid(1, 1), server_.url(path)));
    }
    FeedFetchPassOptions o = options(60, 1);
    // A single slot for the host, so only one of the three silent feeds can be started before the
    // 1 s cut-off.
    o.host_slots = std::make_shared<HostSlots>(1);
    const FeedFetchPassResult result = run(feeds, o);
    EXPECT_TRUE(result.results.isEmpty());
    // One feed held the host's only slot until the cut-off; the other two were never asked.
    ASSERT_EQ(result.timed_out.size(), 1);
    EXPECT_EQ(result.not_started.size(), 2);
    // The started feed is reported only as timed out, never also as not started.
    EXPECT_FALSE(result.not_started.contains(result.timed_out.front()));
    const QString asked = QUrl(result.timed_out.front().url).path();
    EXPECT_EQ(server_.hits(asked), 1);
    // One hit across all three paths confirms the two waiting feeds never reached the server.
    EXPECT_EQ(server_.hits(QStringLiteral("/a.xml")) + server_.hits(QStringLiteral("/b.xml")) +
                  server_.hits(QStringLiteral("/c.xml")),
              1);
}

TEST_F(FetchPass, AHostThatAsksForAPauseIsLeftAloneUntilItEnds) {
    CannedResponse busy{429, "zu viele"};
    // Asks for a 120 s pause; the check below allows 5 s either way for the time the request
    // takes.
    busy.extra_headers = "Retry-After: 120\r\n";
    server_.serve(QStringLiteral("/busy.xml"), busy);
    server_.serve(QStringLiteral("/a.xml"), {200, rss_document({{QStringLiteral("1"), QStringLiteral("A")}})});
    const FeedConfig asked = feed(QStringLiteral("Ausgelastet"), server_.url(QStringLiteral("/busy.xml")));
    const FeedConfig other = feed(QStringLiteral("Andere"), server_.url(QStringLiteral("/a.xml")));
    FeedFetchPassOptions o = options(5, 10);
    // The same HostRetryTimes is kept for both passes, so the pause recorded by the first pass is
    // seen by the second.
    o.retry_times = std::make_shared<HostRetryTimes>();

    const QDateTime before = QDateTime::currentDateTimeUtc();
    const FeedFetchPassResult first = run({asked}, o);
    ASSERT_EQ(first.results.size(), 1);
    const FeedFetchOutcome& refused = first.results.front();
    EXPECT_TRUE(refused.error.startsWith(QStringLiteral("Ausgelastet: Server ausgelastet (HTTP-Status 429)")))
        << refused.error.toStdString();
    ASSERT_TRUE(refused.retry_after_utc.isValid());
    EXPECT_NEAR(static_cast<double>(before.secsTo(refused.retry_after_utc)), 120.0, 5.0);
    // Not tried again under https: the server answered.
    EXPECT_EQ(server_.hits(QStringLiteral("/busy.xml")), 1);

    // The pause holds for the whole host: nothing of it is asked until it ends.
    const FeedFetchPassResult second = run({asked, other}, o);
    ASSERT_EQ(second.results.size(), 2);
    for (const FeedFetchOutcome& outcome : second.results) {
        EXPECT_TRUE(outcome.retry_after_utc.isValid());
        EXPECT_TRUE(outcome.error.contains(QStringLiteral("Server bat um eine Pause bis"))) << outcome.error.toStdString();
    }
    EXPECT_EQ(server_.hits(QStringLiteral("/busy.xml")), 1);
    // Neither path is requested again while the pause lasts; the hit counts stay at one and zero.
    EXPECT_EQ(server_.hits(QStringLiteral("/a.xml")), 0);
}

} // namespace
} // namespace merevane
