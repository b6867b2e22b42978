/*
 * Tests the tray application's core behaviour: quitting with windows open, cancelling a running
 * check, the inactive state, counting feed errors and quarantining feeds, reporting worker
 * failures, and how the UI queue is drained. Each test saves settings through JsonSettingsStore
 * into a temporary directory and then builds a MerevaneTrayApp on that directory, so the app
 * starts from those settings. A local FeedServer answers the feed URLs. Checks are started with
 * trigger_check and awaited through the check_evaluated signal or process_until. Callbacks posted
 * with _call_ui run from _drain_ui_queue or from the event loop, and the tests assert on the order
 * and timing of those runs.
 */
#include "app_logging/app_logging.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/feed_server.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/quit_signals.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/dates.h"
#include "support/test_files.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::FeedServer;
using test::process_until;
using test::read_log;
using test::rss_document;

// Builds an enabled-style feed config with category "Astronomie" and language "de"; the two
// trailing flags are both passed as true, positionally.
FeedConfig feed(const QString& name, const QString& url) {
    return FeedConfig{name, url, QStringLiteral("Astronomie"), QStringLiteral("de"), true, true};
}

// Collects only the top-level widgets that are currently visible, so a test can count the open
// windows before quitting and check that none remain afterwards.
QList<QWidget*> visible_windows() {
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            windows.append(widget);
        }
    }
    return windows;
}

class AppCore : public ::testing::Test {
protected:
    // Persists the feeds and any preset statuses, then builds the app on the same directory; fetch
    // and global timeouts default to 2 and 3 seconds and go to quiet_timings.
    std::unique_ptr<MerevaneTrayApp> make_app(const QList<FeedConfig>& feeds, int fetch_timeout_seconds = 2,
                                              int global_timeout_seconds = 3,
                                              const OrderedMap<FeedStatus>& statuses = {}) {
        {
            // The inner block ends the store's lifetime before the app is constructed on the same
            // path.
            JsonSettingsStore store(data_.path());
            AppSettings settings;
            settings.feeds = feeds;
            settings.feed_statuses = statuses;
            store.save(settings);
        }
        return std::make_unique<MerevaneTrayApp>(
            data_.path(), test::quiet_timings(fetch_timeout_seconds, global_timeout_seconds));
    }

    // Returns true only if check_evaluated fired before process_until gave up, so callers can
    // ASSERT on it.
    static bool run_check(MerevaneTrayApp& app) {
        bool evaluated = false;
        const auto connection =
            QObject::connect(&app, &MerevaneTrayApp::check_evaluated, [&] { evaluated = true; });
        app.check_area().trigger_check();
        process_until([&] { return evaluated; });
        // The lambda holds a reference to a local; leaving it connected would let a later check
        // write into a dead stack variable.
        QObject::disconnect(connection);
        return evaluated;
    }

    // A check of a feed whose server never answers, running for a moment.
    std::unique_ptr<MerevaneTrayApp> app_with_running_check(const QString& feed_name) {
        // The same /still.xml response configuration is reused by several tests as the
        // never-answering feed.
        server_.serve(QStringLiteral("/still.xml"), {200, {}, true});
        // Timeouts of 30 and 30 seconds keep the check running for the whole test unless something
        // cancels it.
        auto app = make_app({feed(feed_name, server_.url(QStringLiteral("/still.xml")))}, 30, 30);
        app->check_area().trigger_check();
        // Waiting for a server hit means the request is really in flight, not merely scheduled,
        // when the caller inspects the check.
        process_until([&] { return server_.hits(QStringLiteral("/still.xml")) > 0; });
        return app;
    }

    // Each fixture instance gets its own directory, so settings, archive and statuses never leak
    // between tests.
    QTemporaryDir data_;
    FeedServer server_;
};

// The information windows and the log window refuse to close (they only hide); with two or more open,
// a quit request that asks the windows first is cancelled, and the program would stay without icon.
TEST_F(AppCore, QuittingEndsTheRunningLoopWithTextAndLogWindowsOpen) {
    struct Case {
        const char* how;
        std::function<void(MerevaneTrayApp&)> quit;
    };
    // Both quit paths must end the loop: the tray menu action and a SIGTERM routed through
    // QuitSignals.
    const Case cases[] = {
        {"Beenden im Tray-Menü",
         [](MerevaneTrayApp& app) {
             // Triggers every menu action whose text is "Beenden"; if none matches, nothing quits
             // and the rescue timer ends the run.
             for (QAction* action : app.tray_area().tray_menu()->actions()) {
                 if (action->text() == QLatin1String("Beenden")) {
                     action->trigger();
                 }
             }
         }},
        {"SIGTERM", [](MerevaneTrayApp&) { std::raise(SIGTERM); }},
    };
    server_.serve(QStringLiteral("/ok.xml"),
                  {200, rss_document({{QStringLiteral("x"), QStringLiteral("Eins")}})});
    for (const Case& c : cases) {
        auto app = make_app({feed(QStringLiteral("Gut"), server_.url(QStringLiteral("/ok.xml")))});
        // While this object lives, a SIGTERM posts quit_app through _call_ui rather than calling
        // it directly; it is rebuilt for each case.
        const QuitSignals quit_signals([&app] { app->_call_ui([&app] { app->quit_app(); }); });
        app->tray_area().show_feed_health();
        app->tray_area().show_help_dialog();
        app->tray_area().show_log_window();
        // Feed health, help and log window make at least three open windows, the situation in
        // which a window-asking quit would be cancelled.
        ASSERT_GE(visible_windows().size(), 3) << c.how;

        // run() blocks in the event loop, so the quit must be scheduled beforehand; 300 ms lets
        // the loop start first.
        QTimer::singleShot(300, app.get(), [&] { c.quit(*app); });
        // Should quitting fail, this ends the loop from outside so the test reports instead of hanging.
        bool rescued = false;
        QTimer rescue;
        rescue.setSingleShot(true);
        QObject::connect(&rescue, &QTimer::timeout, [&] {
            rescued = true;
            QCoreApplication::exit(1);
        });
        rescue.start(30000);

        // A normal quit returns 0, while the rescue exits with 1, so a hang shows up as a failed
        // expectation instead of a stuck test.
        EXPECT_EQ(app->run(false), 0) << c.how;
        EXPECT_FALSE(rescued) << c.how;
        EXPECT_TRUE(app->quitting()) << c.how;
        EXPECT_TRUE(visible_windows().isEmpty()) << c.how;
        // Workers are awaited before the next case builds a new app on the same data directory.
        app->wait_for_workers(10000);
    }
}

TEST_F(AppCore, AfterQuittingNothingIsDrainedAndTheCancelledCheckLeavesNoTimeouts) {
    auto app = app_with_running_check(QStringLiteral("Abgebrochen beim Beenden"));
    ASSERT_TRUE(app->check_area().check_running());
    // Cancelling raises the generation; results tagged with the old value are then recognised as
    // stale.
    const int generation = app->check_area().check_generation();
    app->quit_app();
    EXPECT_FALSE(app->check_area().check_running());
    EXPECT_GT(app->check_area().check_generation(), generation);
    ASSERT_TRUE(app->wait_for_workers(10000));

    // Whatever a worker or the tray posted meanwhile stays unhandled.
    bool handled = false;
    // After quitting, posted callbacks are not run even by an explicit drain.
    app->_call_ui([&] { handled = true; });
    app->_drain_ui_queue();
    EXPECT_FALSE(handled);

    // A result of the cancelled check, had it been posted, is stale.
    CheckFinishedPayload late;
    late.generation = generation;
    late.errors = {QStringLiteral("Abgebrochen beim Beenden: Zeitlimit nach 30 Sekunden.")};
    app->check_area()._handle_check_finished(late);

    const QString url = server_.url(QStringLiteral("/still.xml"));
    // Neither the in-memory settings, the saved file nor the log may record the stale timeout.
    EXPECT_FALSE(app->settings().feed_statuses.contains(url));
    EXPECT_FALSE(JsonSettingsStore(data_.path()).load().feed_statuses.contains(url));
    EXPECT_FALSE(read_log().contains(QStringLiteral("RSS-Feed Zeitlimit | feed=Abgebrochen beim Beenden")));
}

TEST_F(AppCore, SwitchingOffCancelsTheRunningCheck) {
    auto app = app_with_running_check(QStringLiteral("Abgebrochen durch Aus"));
    ASSERT_TRUE(app->check_area().check_running());
    const int generation = app->check_area().check_generation();
    // Switching off must end the running check at once, not just stop future ones.
    app->tray_area().toggle_active();
    EXPECT_FALSE(app->settings().active);
    EXPECT_FALSE(app->check_area().check_running());
    EXPECT_GT(app->check_area().check_generation(), generation);
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("inactive"));
    // The aborted request ends long before its 30 s timeout, and nothing of the check is evaluated.
    ASSERT_TRUE(app->wait_for_workers(10000));
    // An always-false predicate just spins the event loop for 300 ms, so anything arriving late
    // gets a chance to change state.
    process_until([] { return false; }, 300);
    EXPECT_FALSE(app->settings().feed_statuses.contains(server_.url(QStringLiteral("/still.xml"))));
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("inactive"));
    EXPECT_FALSE(read_log().contains(QStringLiteral("RSS-Feed Zeitlimit | feed=Abgebrochen durch Aus")));
}

TEST_F(AppCore, EveryStateChangeWhileInactiveEndsInInactive) {
    auto app = make_app({});
    // Forcing active first guarantees that the toggle below switches off, whatever the loaded
    // default was.
    app->settings().active = true;
    app->tray_area().toggle_active();
    ASSERT_FALSE(app->settings().active);
    // Each pair is a state and its error text; none may leave the inactive state while switched
    // off.
    const std::pair<const char*, const char*> changes[] = {
        {"active", ""}, {"new", ""}, {"warning", "Beispiel: Zeitlimit"}, {"offline", "Beispiel: Fehler"}};
    for (const auto& [state, error] : changes) {
        app->tray_area()._set_state(QString::fromLatin1(state), QString::fromUtf8(error));
        EXPECT_EQ(app->tray_area().state(), QStringLiteral("inactive")) << state;
        EXPECT_EQ(app->tray_area().status_text(), QStringLiteral("Inaktiv")) << state;
    }
    // Clearing the new marker and marking all read must not revive an active or new state either.
    app->tray_area()._clear_new_state();
    app->tray_area().mark_all_read();
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("inactive"));
    // The hover text shows "Inaktiv" on its own line.
    EXPECT_TRUE(app->tray_area()._hover_text().contains(QStringLiteral("\nInaktiv\n")));

    // Switching on again restores "active".
    app->tray_area().toggle_active();
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("active"));
}

TEST_F(AppCore, AnOutageCountsErrorsButQuarantinesNothingUntilAFeedAnswers) {
    // One feed fails with HTTP 500 and one never answers; with a 2 s timeout, every round fails
    // both.
    server_.serve(QStringLiteral("/kaputt.xml"), {500, "nein"});
    server_.serve(QStringLiteral("/still.xml"), {200, {}, true});
    const QString broken = server_.url(QStringLiteral("/kaputt.xml"));
    const QString silent = server_.url(QStringLiteral("/still.xml"));
    auto app =
        make_app({feed(QStringLiteral("Kaputt"), broken), feed(QStringLiteral("Stumm"), silent)}, 2, 2);
    // Three rounds where every feed fails: the state is offline, and each feed's consecutive and
    // total error counts both reach 3.
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(run_check(*app)) << round;
        EXPECT_EQ(app->tray_area().state(), QStringLiteral("offline")) << round;
    }
    for (const QString& url : {broken, silent}) {
        const FeedStatus status = app->settings().feed_statuses.value(url);
        EXPECT_EQ(status.consecutive_error_count, 3) << url.toStdString();
        EXPECT_EQ(status.error_count, 3) << url.toStdString();
        // While all feeds fail together, none is quarantined, so both stay among the active feeds.
        EXPECT_TRUE(status.quarantined_until_iso.isEmpty()) << url.toStdString();
    }
    EXPECT_EQ(app->check_area()._active_feeds().size(), 2);

    // One feed answers again: the connection is back, and the one still failing is a fault of its own.
    server_.serve(QStringLiteral("/kaputt.xml"),
                  {200, rss_document({{QStringLiteral("w"), QStringLiteral("Wieder da")}})});
    // In round four the broken feed succeeds, so the other feed's fourth consecutive failure
    // counts as its own fault: it is quarantined with reason "4 Fehler in Folge" and leaves the
    // active set, 2 → 1.
    ASSERT_TRUE(run_check(*app));
    EXPECT_TRUE(app->settings().feed_statuses.value(broken).quarantined_until_iso.isEmpty());
    EXPECT_EQ(app->settings().feed_statuses.value(silent).quarantine_reason,
              QStringLiteral("4 Fehler in Folge"));
    EXPECT_EQ(app->check_area()._active_feeds().size(), 1);
}

TEST_F(AppCore, AllActiveFeedsInQuarantineShowAWarningInsteadOfAnEmptySuccess) {
    server_.serve(QStringLiteral("/a.xml"),
                  {200, rss_document({{QStringLiteral("a"), QStringLiteral("A")}})});
    server_.serve(QStringLiteral("/b.xml"),
                  {200, rss_document({{QStringLiteral("b"), QStringLiteral("B")}})});
    // soon is now plus 20 minutes; /b.xml is quarantined until soon and /a.xml until soon plus 10
    // minutes, so b ends first.
    const QDateTime soon = QDateTime::currentDateTimeUtc().addSecs(20 * 60);
    OrderedMap<FeedStatus> statuses;
    FeedStatus quarantined;
    quarantined.consecutive_error_count = 3;
    quarantined.quarantine_reason = QStringLiteral("3 Fehler in Folge");
    quarantined.quarantined_until_iso = to_utc_iso(soon.addSecs(600));
    statuses.insert(server_.url(QStringLiteral("/a.xml")), quarantined);
    quarantined.quarantined_until_iso = to_utc_iso(soon);
    statuses.insert(server_.url(QStringLiteral("/b.xml")), quarantined);
    // A disabled feed does not count among the active feeds, so all active feeds are quarantined.
    FeedConfig switched_off = feed(QStringLiteral("Aus"), server_.url(QStringLiteral("/aus.xml")));
    switched_off.enabled = false;
    auto app = make_app({feed(QStringLiteral("A"), server_.url(QStringLiteral("/a.xml"))),
                         feed(QStringLiteral("B"), server_.url(QStringLiteral("/b.xml"))), switched_off},
                        2, 3, statuses);

    // The check returns without starting, and the state can be asserted right away; the warning
    // names the earliest end, b's soon, in local time as dd.MM.yyyy HH:mm.
    app->check_area().trigger_check();
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("warning"));
    EXPECT_EQ(app->tray_area().last_error(),
              QStringLiteral("Alle aktiven Feeds sind in Quarantäne. Nächster Abruf ab %1.")
                  .arg(soon.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"))));
    EXPECT_FALSE(app->check_area().check_running());
    EXPECT_TRUE(app->check_area().next_check_pending());
    // A next check is scheduled more than a minute ahead, and no check time is recorded because
    // nothing was fetched.
    EXPECT_GT(app->check_area().next_check_remaining_ms(), 60000);
    EXPECT_TRUE(app->settings().last_check_iso.isEmpty());
    process_until([] { return false; }, 300);
    // No request reached either feed during 300 ms of event processing.
    EXPECT_EQ(server_.hits(QStringLiteral("/a.xml")) + server_.hits(QStringLiteral("/b.xml")), 0);

    // Once a quarantine has ended, the check runs for that feed.
    app->settings().feed_statuses.insert(server_.url(QStringLiteral("/b.xml")), FeedStatus{});
    ASSERT_TRUE(run_check(*app));
    EXPECT_EQ(server_.hits(QStringLiteral("/b.xml")), 1);
    EXPECT_EQ(server_.hits(QStringLiteral("/a.xml")), 0);
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("new"));
}

TEST_F(AppCore, ACheckWorkerFailureOfAnyKindIsReported) {
    struct Case {
        const char* what;
        std::function<void()> job;
        std::optional<QString> failure;
    };
    // _run_reporting_failure returns nullopt when the job ends normally, the what() text for a
    // std::exception, and "Unbekannter Fehler" for anything else thrown, such as an int or a C
    // string.
    const Case cases[] = {
        {"ends normally", [] {}, std::nullopt},
        {"std::exception", [] { throw std::runtime_error("Speicher voll"); },
         QStringLiteral("Speicher voll")},
        {"a number", [] { throw 42; }, QStringLiteral("Unbekannter Fehler")},
        {"a text", [] { throw "kaputt"; }, QStringLiteral("Unbekannter Fehler")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_run_reporting_failure(c.job, QStringLiteral("RSS-Prüfung intern fehlgeschlagen")),
                  c.failure)
            << c.what;
    }

    auto app = make_app({});
    // Using the current generation keeps the failure from being treated as stale, so it reaches
    // the tray as a warning with the "RSS-Prüfung fehlgeschlagen: " prefix.
    app->check_area()._handle_check_failed(
        CheckFailedPayload{app->check_area().check_generation(), QStringLiteral("Unbekannter Fehler")});
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("warning"));
    EXPECT_EQ(app->tray_area().last_error(),
              QStringLiteral("RSS-Prüfung fehlgeschlagen: Unbekannter Fehler"));
}

// A dialog asked for from the tray menu waits for its answer outside the drain: the user's think time
// is not a stalled UI thread, and messages that arrive meanwhile are still handled.
TEST_F(AppCore, TrayDialogsOpenAfterTheDrainAndDoNotStallIt) {
    auto app = make_app({});
    int asked = 0;
    bool message_handled_while_open = false;
    SpeechArea::SpeechDialogs dialogs;
    // Stub dialog: counts openings, posts a callback, spins the loop for 1700 ms as user think
    // time, records whether the posted callback ran meanwhile, and answers 45.
    dialogs.ask_integer = [&](const QString&, int, int, int) -> std::optional<int> {
        ++asked;
        bool handled = false;
        app->_call_ui([&] { handled = true; });
        // The user thinks it over while the dialog's own event loop runs.
        process_until([&] { return false; }, 1700);
        message_handled_while_open = handled;
        return 45;
    };
    app->speech_area().set_speech_dialogs(dialogs);

    // Two clicks are queued before any drain; both must result in a single dialog.
    app->_call_ui([&] { app->speech_area().configure_speech_time_limit(); });
    app->_call_ui([&] { app->speech_area().configure_speech_time_limit(); });
    // The drain itself must not open the dialog; it is opened afterwards, outside the drain.
    app->_drain_ui_queue();
    EXPECT_EQ(asked, 0);
    // Waits until the dialog was answered and 45 was stored as speech_batch_seconds.
    ASSERT_TRUE(process_until([&] { return asked > 0 && app->settings().speech_batch_seconds == 45; }));
    // Gives a possible second dialog 200 ms to appear before counting.
    process_until([] { return false; }, 200);
    // Both clicks came before the dialog opened: one dialog.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(message_handled_while_open);
    // The dialog's 1.7 s must not be booked as UI queue latency.
    for (const GuiLatencyEvent& event : app->latency_monitor().gui_latency_events()) {
        EXPECT_NE(event.action, QStringLiteral("UI-Queue: ui_callback"));
    }
}

TEST_F(AppCore, AHandlerRunningItsOwnEventLoopGetsNoSecondDrainInside) {
    auto app = make_app({});
    QStringList order;
    // The first callback posts a second one and then runs its own 200 ms event loop; the second
    // must wait until the first returns, so no drain runs nested inside a handler.
    app->_call_ui([&] {
        order << QStringLiteral("erste beginnt");
        app->_call_ui([&] { order << QStringLiteral("zweite"); });
        process_until([] { return false; }, 200);
        order << QStringLiteral("erste endet");
    });
    app->_drain_ui_queue();
    EXPECT_EQ(order, (QStringList{QStringLiteral("erste beginnt"), QStringLiteral("erste endet"),
                                  QStringLiteral("zweite")}));
    // The queue still wakes the UI thread afterwards.
    bool later = false;
    // After that, a newly posted callback is still picked up by the event loop without an explicit
    // drain.
    app->_call_ui([&] { later = true; });
    EXPECT_TRUE(process_until([&] { return later; }));
}

} // namespace
} // namespace merevane
