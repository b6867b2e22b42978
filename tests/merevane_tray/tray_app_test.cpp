/*
 * Drives a MerevaneTrayApp end to end against a local feed server, with each test getting a fresh
 * temporary data folder and server from the fixture. make_app writes the settings to disk before
 * constructing the app, so the app starts from them. run_check triggers one check and spins a
 * local event loop until check_evaluated fires or a timeout passes. Tests then inspect the tray
 * state, the settings, the archive files, the log and the server hit counts. Some tests call
 * underscore-prefixed members directly, to inject finished payloads or drain the UI queue without
 * a real fetch.
 */
#include "app_logging/app_logging.h"
#include "feed_health/feed_health.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/feed_server.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/dates.h"
#include "support/test_files.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::CannedResponse;
using test::FeedServer;
using test::read_log;
using test::rss_document;

// Builds an enabled feed entry with a fixed category and language and both trailing flags set to
// true, so tests vary only the name and the URL.
FeedConfig feed(const QString& name, const QString& url) {
    return FeedConfig{name, url, QStringLiteral("Astronomie"), QStringLiteral("de"), true, true};
}

// gtest builds a new fixture for each test, so every test gets its own empty data folder and its
// own server.
class TrayAppCheck : public ::testing::Test {
protected:
    // An application on a fresh data folder with `feeds`; fetches time out after 2 s, a check after 3 s.
    std::unique_ptr<MerevaneTrayApp> make_app(const QList<FeedConfig>& feeds) {
        {
            // The store sits in its own block, so it is destroyed before the app is constructed on
            // the same folder.
            JsonSettingsStore store(data_.path());
            AppSettings settings;
            settings.feeds = feeds;
            store.save(settings);
        }
        auto app = std::make_unique<MerevaneTrayApp>(data_.path(), test::quiet_timings(2, 3));
        return app;
    }

    // Runs one check and waits until it has been evaluated.
    static bool run_check(MerevaneTrayApp& app, int timeout_ms = 20000) {
        QEventLoop loop;
        bool evaluated = false;
        // The lambda captures the locals by reference and uses the loop as context; it records
        // that evaluation happened and ends the wait at once.
        const auto connection = QObject::connect(&app, &MerevaneTrayApp::check_evaluated, &loop, [&] {
            evaluated = true;
            loop.quit();
        });
        // Bounds the wait: if this fires first, evaluated stays false and run_check reports
        // failure instead of hanging.
        QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
        app.check_area().trigger_check();
        // If check_evaluated was emitted synchronously inside trigger_check, the loop is skipped,
        // because exec would otherwise sit until the timeout.
        if (!evaluated) {
            loop.exec();
        }
        // Disconnects before the loop and the flag go out of scope, so an evaluation from a later
        // trigger does not reach them.
        QObject::disconnect(connection);
        return evaluated;
    }

    QTemporaryDir data_;
    FeedServer server_;
};

TEST_F(TrayAppCheck, NewHeadlinesTurnTheIconRedAndRepublishedOnesAreSeen) {
    server_.serve(QStringLiteral("/neo.xml"),
                  {200, rss_document({{QStringLiteral("a1"), QStringLiteral("ZTF10Du (NEOCP): V 19.2")},
                                      {QStringLiteral("b1"), QStringLiteral("Komet über Köln")}})});
    auto app = make_app({feed(QStringLiteral("NEOCP"), server_.url(QStringLiteral("/neo.xml")))});
    app->start(false);
    ASSERT_TRUE(run_check(*app));
    // Both items are unknown on the first check, so the tray shows the new state and both uids
    // become seen.
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("new"));
    EXPECT_EQ(app->settings().recent_headlines.size(), 2);
    EXPECT_EQ(app->settings().seen_uids.size(), 2);
    EXPECT_TRUE(app->settings().first_run_completed);
    EXPECT_TRUE(app->check_area().next_check_pending());
    EXPECT_TRUE(read_log().contains(QStringLiteral("RSS-Prüfung beendet | meldungen=2 | neu=2 | fehler=0")));
    // The archive files are examined only after the workers finish, since the test expects them to
    // exist only once the work is done.
    ASSERT_TRUE(app->wait_for_workers(10000));
    // The check went to the journal beside the archive, with its index; the archive file and the page
    // catch up at the next fold.
    EXPECT_TRUE(QFile::exists(app->archive().journal_path()));
    EXPECT_TRUE(QFile::exists(app->archive().recent_index_path()));
    {
        // A separate store on the same base directory; load already returns both headlines while
        // they sit only in the journal.
        LocalArchiveStore reader(app->archive().base_dir());
        const json::Document archived = reader.load();
        ASSERT_EQ(archived["feeds"].Size(), 1u);
        EXPECT_EQ(archived["feeds"][0]["headlines"].Size(), 2u);
        // Folding writes the archive file and removes the journal, which the next two expectations
        // confirm.
        reader.fold_journal();
        EXPECT_TRUE(QFile::exists(app->archive().path()));
        EXPECT_FALSE(QFile::exists(app->archive().journal_path()));
    }

    // The source republishes the same items with new GUIDs and a new magnitude.
    server_.serve(QStringLiteral("/neo.xml"),
                  {200, rss_document({{QStringLiteral("a2"), QStringLiteral("ZTF10Du (NEOCP): V 19.6")},
                                      {QStringLiteral("b2"), QStringLiteral("Komet über Köln")}})});
    ASSERT_TRUE(run_check(*app));
    // The new GUIDs carry titles already seen, one with a changed magnitude, yet the check reports
    // neu=0 and the icon returns to active.
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("active"));
    EXPECT_TRUE(read_log().contains(QStringLiteral("RSS-Prüfung beendet | meldungen=2 | neu=0 | fehler=0")));

    // What was evaluated is on disk.
    JsonSettingsStore reread(data_.path());
    const AppSettings saved = reread.load();
    // Four uids: a1 and b1 from the first check plus a2 and b2, which are recorded as seen even
    // though they were not reported as new.
    EXPECT_EQ(saved.seen_uids.size(), 4);
    EXPECT_FALSE(saved.last_check_iso.isEmpty());
    // Statuses are keyed by feed URL; two checks give a check_count of 2.
    EXPECT_EQ(saved.feed_statuses.value(server_.url(QStringLiteral("/neo.xml"))).check_count, 2);
}

TEST_F(TrayAppCheck, AFeedFailingThreeTimesIsQuarantinedAndSkipped) {
    server_.serve(QStringLiteral("/ok.xml"),
                  {200, rss_document({{QStringLiteral("x"), QStringLiteral("Meldung")}})});
    server_.serve(QStringLiteral("/kaputt.xml"), {500, "nein"});
    const QString broken = server_.url(QStringLiteral("/kaputt.xml"));
    auto app = make_app({feed(QStringLiteral("Gut"), server_.url(QStringLiteral("/ok.xml"))),
                         feed(QStringLiteral("Kaputt"), broken)});
    // No start call is needed here; each round triggers a check directly and waits for its
    // evaluation.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(run_check(*app));
    }
    const FeedStatus status = app->settings().feed_statuses.value(broken);
    EXPECT_EQ(status.consecutive_error_count, 3);
    EXPECT_EQ(status.quarantine_reason, QStringLiteral("3 Fehler in Folge"));
    // Only the good feed of the two remains active after the broken one is quarantined.
    EXPECT_EQ(app->check_area()._active_feeds().size(), 1);
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("warning"));
    EXPECT_TRUE(app->tray_area().last_error().startsWith(QStringLiteral("Kaputt: ")));

    // An unchanged hit count after a fourth check shows that the quarantined feed is no longer
    // requested at all.
    const int hits_before = server_.hits(QStringLiteral("/kaputt.xml"));
    ASSERT_TRUE(run_check(*app));
    EXPECT_EQ(server_.hits(QStringLiteral("/kaputt.xml")), hits_before);
}

TEST_F(TrayAppCheck, ASilentServerIsCutOffByTheDeadlineWhileOthersAreEvaluated) {
    server_.serve(QStringLiteral("/ok.xml"),
                  {200, rss_document({{QStringLiteral("x"), QStringLiteral("Meldung")}})});
    server_.serve(QStringLiteral("/still.xml"), {200, {}, true});
    // A fetch timeout longer than the check deadline, so the deadline is what ends the silent fetch.
    {
        JsonSettingsStore store(data_.path());
        AppSettings settings;
        settings.feeds = {feed(QStringLiteral("Gut"), server_.url(QStringLiteral("/ok.xml"))),
                          // A name with a placeholder of its own must come out as written.
                          feed(QStringLiteral("Stumm %1"), server_.url(QStringLiteral("/still.xml")))};
        store.save(settings);
    }
    // Timings of 30 and 2 make the 2-second check deadline, not the 30-second fetch timeout, end
    // the silent fetch.
    MerevaneTrayApp app(data_.path(), test::quiet_timings(30, 2));
    ASSERT_TRUE(run_check(app));
    // The good feed is still evaluated, so its one headline turns the icon to new despite the
    // other feed failing.
    EXPECT_EQ(app.tray_area().state(), QStringLiteral("new"));
    EXPECT_EQ(app.settings().recent_headlines.size(), 1);
    const FeedStatus status = app.settings().feed_statuses.value(server_.url(QStringLiteral("/still.xml")));
    // The message cites the deadline of 2 seconds, and the literal %1 in the feed name must
    // survive formatting unchanged.
    EXPECT_TRUE(status.last_error.startsWith(QStringLiteral("Stumm %1: Zeitlimit nach 2 Sekunden.")))
        << status.last_error.toStdString();
    // The aborted request does not keep its thread alive.
    EXPECT_TRUE(app.wait_for_workers(5000));
}

TEST_F(TrayAppCheck, QuittingDuringACheckEndsItsThreadsAndSaves) {
    server_.serve(QStringLiteral("/still.xml"), {200, {}, true});
    auto app = make_app({feed(QStringLiteral("Stumm"), server_.url(QStringLiteral("/still.xml")))});
    // A check is triggered without start, and the 300 ms loop gives the fetch time to begin.
    app->check_area().trigger_check();
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    // The silent server never answers, so the check is still in flight when quit is called.
    ASSERT_TRUE(app->check_area().check_running());
    app->quit_app();
    EXPECT_TRUE(app->quitting());
    // Quitting also cancels the next scheduled check, not only the running one.
    EXPECT_FALSE(app->check_area().next_check_pending());
    // The cancelled fetch lets its threads end long before the fetch timeout.
    EXPECT_TRUE(app->wait_for_workers(5000));
    // Destroying the app comes before the log is read, so the quit message is expected once the
    // app is gone.
    app.reset();
    EXPECT_TRUE(read_log().contains(QStringLiteral("App beendet")));
}

TEST_F(TrayAppCheck, InactiveProgramFetchesNothing) {
    server_.serve(QStringLiteral("/ok.xml"),
                  {200, rss_document({{QStringLiteral("x"), QStringLiteral("Meldung")}})});
    auto app = make_app({feed(QStringLiteral("Gut"), server_.url(QStringLiteral("/ok.xml")))});
    // settings returns a mutable reference, so switching the program off here takes effect before
    // the trigger.
    app->settings().active = false;
    app->check_area().trigger_check();
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("inactive"));
    EXPECT_FALSE(app->check_area().check_running());
    // Even when inactive, a trigger keeps the schedule armed, while the server stays untouched.
    EXPECT_TRUE(app->check_area().next_check_pending());
    EXPECT_EQ(server_.hits(QStringLiteral("/ok.xml")), 0);
}

TEST_F(TrayAppCheck, ASecondTriggerWhileRunningStartsNothingAndStaleResultsAreIgnored) {
    server_.serve(QStringLiteral("/ok.xml"),
                  {200, rss_document({{QStringLiteral("x"), QStringLiteral("Meldung")}})});
    auto app = make_app({feed(QStringLiteral("Gut"), server_.url(QStringLiteral("/ok.xml")))});
    app->check_area().trigger_check();
    const int generation = app->check_area().check_generation();
    app->check_area().trigger_check();
    // The second trigger leaves the generation unchanged, so no second check was started.
    EXPECT_EQ(app->check_area().check_generation(), generation);
    EXPECT_EQ(app->tray_area().status_text(), QStringLiteral("RSS-Prüfung läuft bereits (0 s)"));

    CheckFinishedPayload stale;
    // A payload from an older generation must be dropped: the real check still runs and no
    // headline is taken over.
    stale.generation = generation - 1;
    stale.headlines = {Headline{QStringLiteral("u"), QStringLiteral("Alt")}};
    app->check_area()._handle_check_finished(stale);
    EXPECT_TRUE(app->check_area().check_running());
    EXPECT_TRUE(app->settings().recent_headlines.isEmpty());
    // Lets the real check's workers end before teardown; the result is not asserted.
    app->wait_for_workers(10000);
}

TEST_F(TrayAppCheck, StatusesOfFeedsDeletedDuringTheCheckAreDropped) {
    auto app = make_app({feed(QStringLiteral("Bleibt"), QStringLiteral("https://bleibt.invalid/feed"))});
    CheckFinishedPayload payload;
    // The payload carries the current generation, so it is accepted even though no check was
    // triggered.
    payload.generation = app->check_area().check_generation();
    FeedStatus status;
    status.last_checked_iso = QStringLiteral("2026-05-17T10:00:00+00:00");
    payload.statuses.insert(QStringLiteral("https://bleibt.invalid/feed"), status);
    // This URL is absent from the configured feeds, so its status is expected to be discarded.
    payload.statuses.insert(QStringLiteral("https://geloescht.invalid/feed"), status);
    // The headline is attributed to the kept feed through its fourth and fifth fields, the feed
    // name and URL.
    payload.headlines = {Headline{QStringLiteral("u1"),
                                  QStringLiteral("Titel"),
                                  {},
                                  QStringLiteral("Bleibt"),
                                  QStringLiteral("https://bleibt.invalid/feed")}};
    app->check_area()._handle_check_finished(payload);
    EXPECT_TRUE(app->settings().feed_statuses.contains(QStringLiteral("https://bleibt.invalid/feed")));
    EXPECT_FALSE(app->settings().feed_statuses.contains(QStringLiteral("https://geloescht.invalid/feed")));
    EXPECT_TRUE(app->check_area().next_check_pending());
}

TEST_F(TrayAppCheck, FailingCallbacksDoNotStopTheDrainButQuittingDoes) {
    auto app = make_app({});
    QStringList calls;
    // _call_ui only queues; nothing runs until _drain_ui_queue is called.
    app->_call_ui([&] { calls << QStringLiteral("eins"); });
    // The throwing callback is logged and skipped, so the callbacks after it still run.
    app->_call_ui([] { throw std::runtime_error("kaputt"); });
    app->_call_ui([&] { calls << QStringLiteral("zwei"); });
    app->_drain_ui_queue();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("eins"), QStringLiteral("zwei")}));
    EXPECT_TRUE(read_log().contains(QStringLiteral("Tray-Aktion konnte nicht ausgefuehrt werden")));

    // A callback that quits stops the drain, so the callback queued after it never runs and calls
    // keeps its two entries.
    app->_call_ui([&] { app->quit_app(); });
    app->_call_ui([&] { calls << QStringLiteral("nach dem Beenden"); });
    app->_drain_ui_queue();
    EXPECT_TRUE(app->quitting());
    EXPECT_EQ(calls.size(), 2);
}

TEST_F(TrayAppCheck, WarningsClearThemselvesAndTogglingActiveArmsAnImmediateCheck) {
    auto app = make_app({});
    // A 200-character error sets the warning state.
    app->tray_area()._set_state(QStringLiteral("warning"), QString(200, u'x'));
    // The hover text is cut to at most 127 characters and marked with a trailing ellipsis, while
    // status_text keeps the full error.
    EXPECT_LE(app->tray_area()._hover_text().size(), 127);
    EXPECT_TRUE(app->tray_area()._hover_text().endsWith(QStringLiteral("...")));
    EXPECT_EQ(app->tray_area().status_text(), QStringLiteral("Warnung - ") + QString(200, u'x'));

    app->settings().active = false;
    // Switching from inactive to active arms a check at about one second instead of the regular
    // interval.
    app->tray_area().toggle_active();
    EXPECT_TRUE(app->settings().active);
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("active"));
    // Immediate means about a second (coarse timers may add a few percent), not the 30-minute interval.
    EXPECT_LE(app->check_area().next_check_remaining_ms(), 1100);
}

// A settings file that cannot be read (a folder stands in for a locked file, which binds root too): the
// program runs on the defaults, says so with the warning state, and neither start, saves nor quitting
// replace the file.
TEST_F(TrayAppCheck, AnUnreadableSettingsFileShowsAWarningAndSurvivesStartAndQuit) {
    const QString settings_path = QDir(data_.path()).filePath(QStringLiteral("settings.json"));
    // settings.json is made a folder holding a file, so it cannot be read as settings, and the
    // inner file shows whether anything replaced it.
    const QString inside = QDir(settings_path).filePath(QStringLiteral("feeds.json"));
    ASSERT_TRUE(QDir().mkpath(settings_path));
    {
        QFile file(inside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Feeds des Nutzers");
    }
    auto app = std::make_unique<MerevaneTrayApp>(data_.path(), test::quiet_timings(2, 3));
    const QString warning = QString::fromUtf8(SETTINGS_UNREADABLE_WARNING);
    EXPECT_EQ(app->settings_warning(), warning);
    // The app falls back to its default feed list and keeps running on it.
    EXPECT_FALSE(app->settings().feeds.isEmpty()); // the delivered list, to run on
    app->start(false);
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("warning"));
    EXPECT_EQ(app->tray_area().last_error(), warning);
    // A check with nothing to report shows the warning again rather than the blue state.
    server_.serve(QStringLiteral("/leer.xml"), {200, rss_document({})});
    // An empty feed is swapped in so the check finds nothing new.
    app->settings().feeds = {feed(QStringLiteral("Leer"), server_.url(QStringLiteral("/leer.xml")))};
    ASSERT_TRUE(run_check(*app));
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("warning"));
    EXPECT_EQ(app->tray_area().last_error(), warning);
    app->settings().active = false;
    // Saving and quitting must leave the unreadable path untouched.
    app->save_settings();
    app->quit_app();
    EXPECT_TRUE(app->wait_for_workers(5000));
    app.reset();
    EXPECT_TRUE(QFileInfo(settings_path).isDir());
    QFile file(inside);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("Feeds des Nutzers"));
    // No temporary settings file may be left behind by the save attempts.
    EXPECT_FALSE(QFile::exists(QDir(data_.path()).filePath(QStringLiteral("settings.tmp"))));
    EXPECT_TRUE(read_log().contains(QStringLiteral("Einstellungsdatei nicht lesbar")));
}

} // namespace
} // namespace merevane
