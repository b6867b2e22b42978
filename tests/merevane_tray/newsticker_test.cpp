/*
 * Integration tests that run the whole tray application against a local feed server and a
 * temporary data directory. The fixture saves the prepared settings to the JSON store, builds the
 * app with short fetch and pass timeouts, and replaces the limit dialog with a recorder that
 * returns a preset answer. `run_pass` queues a pass and runs an event loop until
 * `newsticker_pass_finished` arrives or a timeout ends it. The tests cover which feeds a pass
 * fetches, new marks, persistence across a restart, the limit dialog and menu, switching on and
 * off, hanging feeds, the link from regular checks and the window (hover, search, context menu,
 * close, geometry).
 */
#include "app_logging/app_logging.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/feed_server.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/newsticker_area.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/tray_area.h"
#include "support/test_files.h"
#include "ui/overlays/newsticker_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::FeedServer;
using test::read_log;
using test::rss_document;

FeedConfig feed(const QString& name, const QString& url, bool enabled = true) {
    return FeedConfig{name, url, QStringLiteral("Raumfahrt"), QStringLiteral("de"), enabled, true};
}

QStringList titles(const QList<Headline>& headlines) {
    QStringList out;
    for (const Headline& h : headlines) {
        out.append(h.title);
    }
    return out;
}

class Newsticker : public ::testing::Test {
protected:
    // Both flags start true, so the first-switch-on dialog stays out of the way unless a test
    // clears them.
    void SetUp() override {
        settings_.newsticker_enabled = true;
        settings_.newsticker_limit_prompted = true;
    }

    // The application on the prepared settings (or, with `keep_file`, on what the last one saved);
    // fetches time out after `fetch` s, a pass after `pass` s.
    std::unique_ptr<MerevaneTrayApp> make_app(int fetch = 2, int pass = 5, bool keep_file = false) {
        // With `keep_file`, the store is not overwritten, so a restarted app loads what the
        // previous instance saved.
        if (!keep_file) {
            JsonSettingsStore(data_.path()).save(settings_);
        }
        auto app = std::make_unique<MerevaneTrayApp>(data_.path(), test::quiet_timings(fetch, pass));
        // Each call records the limit the dialog was opened with and returns `answer_`. An empty
        // optional plays the part of a cancelled dialog.
        app->newsticker_area().set_newsticker_limit_prompt(
            [this](QWidget*, int current) -> std::optional<int> {
                prompts_.append(current);
                return answer_;
            });
        return app;
    }

    // Starts a pass at once and waits until it has been merged.
    static bool run_pass(MerevaneTrayApp& app, int timeout_ms = 20000) {
        QEventLoop loop;
        bool finished = false;
        const auto connection =
            QObject::connect(&app, &MerevaneTrayApp::newsticker_pass_finished, &loop, [&] {
                finished = true;
                loop.quit();
            });
        // The single-shot guard ends the loop if the signal never arrives; `finished` then stays
        // false, and the caller's assert fails instead of hanging.
        QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
        app.newsticker_area()._queue_newsticker_check();
        // The loop runs only while a pass is still going. If the pass finished during the queue
        // call, or never started, it returns at once instead of waiting out the timeout.
        if (!finished && app.newsticker_area().newsticker_check_running()) {
            loop.exec();
        }
        // The connection is dropped before the locals captured by reference go out of scope.
        QObject::disconnect(connection);
        return finished;
    }

    static void process_events_for(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Each call replaces the response for `path`, so a test can serve new items to a second pass.
    void serve(const QString& path, const QList<std::pair<QString, QString>>& items) {
        server_.serve(path, {200, rss_document(items)});
    }

    QTemporaryDir data_;
    FeedServer server_;
    AppSettings settings_;
    QList<int> prompts_;
    std::optional<int> answer_;
};

// Four feeds: one active, one disabled, one quarantined and one without an address. The newsticker
// fetches every feed that has an address, whatever its status, yet the pass must leave statuses,
// feeds, seen uids and the tray state untouched.
TEST_F(Newsticker, APassFetchesEveryConfiguredFeedAndNeverTouchesStatuses) {
    serve(QStringLiteral("/aktiv.xml"), {{QStringLiteral("a"), QStringLiteral("Start der Sonde")}});
    serve(QStringLiteral("/inaktiv.xml"), {{QStringLiteral("i"), QStringLiteral("Mondfinsternis")}});
    serve(QStringLiteral("/quarantaene.xml"), {{QStringLiteral("q"), QStringLiteral("Sonnensturm")}});
    const QString quarantined = server_.url(QStringLiteral("/quarantaene.xml"));
    settings_.feeds = {feed(QStringLiteral("Aktiv"), server_.url(QStringLiteral("/aktiv.xml"))),
                       feed(QStringLiteral("Inaktiv"), server_.url(QStringLiteral("/inaktiv.xml")), false),
                       feed(QStringLiteral("Gesperrt"), quarantined),
                       feed(QStringLiteral("Ohne Adresse"), QString())};
    FeedStatus status;
    status.consecutive_error_count = 3;
    status.quarantined_until_iso = QStringLiteral("2099-01-01T00:00:00+00:00");
    status.quarantine_reason = QStringLiteral("3 Fehler in Folge");
    settings_.feed_statuses.insert(quarantined, status);
    auto app = make_app();
    const AppSettings before = app->settings();
    // The regular check considers only the first feed: the disabled, quarantined and address-less
    // ones are excluded there.
    ASSERT_EQ(app->check_area()._active_feeds().size(), 1);
    EXPECT_EQ(app->newsticker_area()._newsticker_feeds().size(), 3);

    ASSERT_TRUE(run_pass(*app));
    for (const char* path : {"/aktiv.xml", "/inaktiv.xml", "/quarantaene.xml"}) {
        EXPECT_EQ(server_.hits(QString::fromLatin1(path)), 1) << path;
    }
    EXPECT_EQ(app->newsticker_area().newsticker_all_headlines().size(), 3);
    EXPECT_EQ(app->settings().feed_statuses, before.feed_statuses);
    EXPECT_EQ(app->settings().feeds, before.feeds);
    EXPECT_TRUE(app->settings().seen_uids.isEmpty());
    EXPECT_EQ(app->tray_area().state(),
              before.active ? QStringLiteral("active") : QStringLiteral("inactive"));
    EXPECT_FALSE(app->newsticker_area().newsticker_check_running());
    EXPECT_TRUE(app->newsticker_area().newsticker_timer().isActive());
    // After a pass, the timer is re-armed with the full check interval, converted from minutes to
    // milliseconds.
    EXPECT_EQ(app->newsticker_area().newsticker_timer().interval(),
              app->settings().check_interval_minutes * 60000);
    EXPECT_TRUE(
        read_log().contains(QStringLiteral("Newsticker-Abruf beendet | feeds=3 | meldungen=3 | fehler=0")));
    // The pass brought the window up with the rows.
    ASSERT_NE(app->newsticker_area().newsticker_window(), nullptr);
    EXPECT_EQ(app->newsticker_area().newsticker_window()->shown_headlines().size(), 3);
}

TEST_F(Newsticker, NewRowsAreMarkedUntilTheNextPassAndTheCacheSurvivesARestart) {
    serve(QStringLiteral("/n.xml"), {{QStringLiteral("1"), QStringLiteral("Erste Meldung")}});
    settings_.feeds = {feed(QStringLiteral("Quelle"), server_.url(QStringLiteral("/n.xml")))};
    auto app = make_app();
    ASSERT_TRUE(run_pass(*app));
    EXPECT_TRUE(app->newsticker_area().newsticker_new_keys().isEmpty()); // a first fill marks nothing

    // A second item is added, so the next pass marks exactly that one.
    serve(QStringLiteral("/n.xml"), {{QStringLiteral("1"), QStringLiteral("Erste Meldung")},
                                     {QStringLiteral("2"), QStringLiteral("Zweite Meldung")}});
    ASSERT_TRUE(run_pass(*app));
    ASSERT_EQ(app->newsticker_area().newsticker_new_keys().size(), 1);
    // The newest headline sits at the front of the cache, which is the item just added.
    const Headline fresh = app->newsticker_area().newsticker_all_headlines().front();
    EXPECT_EQ(fresh.title, QStringLiteral("Zweite Meldung"));
    EXPECT_TRUE(app->newsticker_area().newsticker_new_keys().contains(_newsticker_headline_key(fresh)));

    // A pass that brings nothing unseen clears the marks from the previous one.
    ASSERT_TRUE(run_pass(*app));
    EXPECT_TRUE(app->newsticker_area().newsticker_new_keys().isEmpty());

    const QList<Headline> cached = app->newsticker_area().newsticker_all_headlines();
    app.reset();
    // The restarted app must load the same cache and display list from the file, but marks are not
    // restored.
    auto restarted = make_app(2, 5, true);
    EXPECT_EQ(restarted->newsticker_area().newsticker_all_headlines(), cached);
    EXPECT_EQ(restarted->newsticker_area().newsticker_headlines(), cached);
    EXPECT_TRUE(restarted->newsticker_area().newsticker_new_keys().isEmpty());
}

// With no saved newsticker cache, the recent headlines from the regular checks seed it.
TEST_F(Newsticker, WithoutACacheTheRecentHeadlinesFillIt) {
    Headline recent{QStringLiteral("r1"), QStringLiteral("Aus der Liste")};
    recent.source = QStringLiteral("Quelle");
    recent.published_iso = QStringLiteral("2026-05-17T10:00:00+00:00");
    settings_.recent_headlines = {recent};
    auto app = make_app();
    EXPECT_EQ(app->newsticker_area().newsticker_all_headlines(), QList<Headline>{recent});
}

TEST_F(Newsticker, ThePerSourceLimitAppliesToTheDisplayListAndTheMenu) {
    // Four headlines per feed, with A and B sharing each minute. The sources are left empty, so
    // the two feeds are told apart by their addresses.
    for (int i = 0; i < 4; ++i) {
        Headline h{QStringLiteral("a%1").arg(i), QStringLiteral("A %1").arg(i)};
        h.feed_url = QStringLiteral("https://a.example/feed");
        h.published_iso = QStringLiteral("2026-05-17T10:0%1:00+00:00").arg(i);
        settings_.newsticker_headlines.append(h);
        h.uid = QStringLiteral("b%1").arg(i);
        h.title = QStringLiteral("B %1").arg(i);
        h.feed_url = QStringLiteral("https://b.example/feed");
        settings_.newsticker_headlines.append(h);
    }
    // The newsticker stays switched off, so no pass or window starts, while the limit dialog and
    // the display list still work.
    settings_.newsticker_enabled = false;
    auto app = make_app();
    EXPECT_EQ(app->newsticker_area().newsticker_headlines().size(), 8);
    EXPECT_EQ(app->newsticker_area()._newsticker_limit_menu_text(),
              QStringLiteral("Ticker-Begrenzung: keine"));

    answer_ = 2;
    app->newsticker_area().configure_newsticker_source_limit();
    // The dialog is opened with the current limit, 0, exactly once.
    EXPECT_EQ(prompts_, QList<int>{0});
    EXPECT_EQ(titles(app->newsticker_area().newsticker_headlines()),
              (QStringList{QStringLiteral("B 3"), QStringLiteral("A 3"), QStringLiteral("B 2"),
                           QStringLiteral("A 2")}));
    EXPECT_EQ(app->newsticker_area().newsticker_all_headlines().size(), 8);
    EXPECT_EQ(app->newsticker_area()._newsticker_limit_menu_text(),
              QStringLiteral("Ticker-Begrenzung: 2 je Quelle"));
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().newsticker_source_limit, 2);
    EXPECT_TRUE(read_log().contains(QStringLiteral("Newsticker-Begrenzung geändert | pro_quelle=2")));
    // The tray menu shows the switch and the new label right after "Alles gelesen".
    app->start(false);
    ASSERT_NE(app->tray_area().tray_menu(), nullptr);
    QStringList items;
    for (QAction* action : app->tray_area().tray_menu()->actions()) {
        items.append(action->text());
    }
    const qsizetype read_all = items.indexOf(QStringLiteral("Alles gelesen"));
    ASSERT_GE(read_all, 0);
    EXPECT_EQ(items.mid(read_all + 1, 2),
              (QStringList{QStringLiteral("Newsticker"), QStringLiteral("Ticker-Begrenzung: 2 je Quelle")}));
    EXPECT_FALSE(app->tray_area().tray_menu()->actions().at(read_all + 1)->isChecked());

    // Cancelling keeps the limit; the dialog still counts as offered.
    answer_.reset();
    app->newsticker_area().configure_newsticker_source_limit();
    EXPECT_EQ(app->settings().newsticker_source_limit, 2);
    EXPECT_TRUE(app->settings().newsticker_limit_prompted);
}

TEST_F(Newsticker, TheFirstSwitchOnOffersTheLimitOnceAndSwitchingOffDropsARunningPass) {
    // The third field keeps the response from completing. With 30-second timeouts, the pass below
    // keeps running until it is dropped.
    server_.serve(QStringLiteral("/still.xml"), {200, {}, true});
    settings_.feeds = {feed(QStringLiteral("Stumm"), server_.url(QStringLiteral("/still.xml")))};
    settings_.newsticker_enabled = false;
    settings_.newsticker_limit_prompted = false;
    auto app = make_app(30, 30);

    app->newsticker_area().toggle_newsticker();
    EXPECT_TRUE(app->settings().newsticker_enabled);
    EXPECT_EQ(prompts_.size(), 1);
    EXPECT_TRUE(app->settings().newsticker_limit_prompted); // also when the dialog was cancelled
    ASSERT_NE(app->newsticker_area().newsticker_window(), nullptr);
    EXPECT_TRUE(app->newsticker_area().newsticker_timer().isActive());
    // Switching on arms the first pass one second later instead of after the full interval.
    EXPECT_EQ(app->newsticker_area().newsticker_timer().interval(), 1000);
    EXPECT_TRUE(read_log().contains(QStringLiteral("Newsticker geändert | aktiv=True")));

    app->newsticker_area()._queue_newsticker_check();
    ASSERT_TRUE(app->newsticker_area().newsticker_check_running());
    // The generation identifies the running pass. A second queue call while a pass is running must
    // not start another one.
    const int generation = app->newsticker_area().newsticker_generation();
    // A timer firing while the pass runs only reschedules.
    app->newsticker_area()._queue_newsticker_check();
    EXPECT_EQ(app->newsticker_area().newsticker_generation(), generation);

    // Switching off drops the running pass by raising the generation, stops the timer, closes the
    // window and saves the flag.
    app->newsticker_area().toggle_newsticker();
    EXPECT_FALSE(app->settings().newsticker_enabled);
    EXPECT_FALSE(app->newsticker_area().newsticker_check_running());
    EXPECT_GT(app->newsticker_area().newsticker_generation(), generation);
    EXPECT_FALSE(app->newsticker_area().newsticker_timer().isActive());
    EXPECT_EQ(app->newsticker_area().newsticker_window(), nullptr);
    EXPECT_FALSE(JsonSettingsStore(data_.path()).load().newsticker_enabled);

    app->newsticker_area().toggle_newsticker();
    // A second switch-on does not open the dialog again, because `newsticker_limit_prompted` is
    // already set.
    EXPECT_EQ(prompts_.size(), 1);
    EXPECT_TRUE(app->newsticker_area().newsticker_timer().isActive());
    // The old pass ends (its request is aborted) and its late result changes nothing.
    bool merged = false;
    QObject::connect(app.get(), &MerevaneTrayApp::newsticker_pass_finished, [&] { merged = true; });
    // Waiting for the workers, then processing events and draining the UI queue, delivers any late
    // result of the old pass. Its old generation keeps it from being merged or signalled.
    ASSERT_TRUE(app->wait_for_workers(10000));
    QCoreApplication::processEvents();
    app->_drain_ui_queue();
    EXPECT_FALSE(merged);
    EXPECT_FALSE(app->newsticker_area().newsticker_check_running());
}

TEST_F(Newsticker, AHangingFeedIsCutOffWhileTheOthersAreMerged) {
    serve(QStringLiteral("/ok.xml"), {{QStringLiteral("x"), QStringLiteral("Meldung")}});
    server_.serve(QStringLiteral("/still.xml"), {200, {}, true});
    settings_.feeds = {feed(QStringLiteral("Gut"), server_.url(QStringLiteral("/ok.xml"))),
                       feed(QStringLiteral("Stumm"), server_.url(QStringLiteral("/still.xml")))};
    // The request's own timeout lies far beyond the pass's deadline.
    auto app = make_app(30, 1);
    ASSERT_TRUE(run_pass(*app));
    EXPECT_EQ(titles(app->newsticker_area().newsticker_all_headlines()),
              QStringList{QStringLiteral("Meldung")});
    EXPECT_TRUE(
        read_log().contains(QStringLiteral("Newsticker-Abruf beendet | feeds=2 | meldungen=1 | fehler=1")));
    // The silent request was aborted, so its thread does not outlive the pass for long.
    EXPECT_TRUE(app->wait_for_workers(10000));
}

TEST_F(Newsticker, WithoutFeedsAPassKeepsTheCacheAndFetchesNothing) {
    Headline old{QStringLiteral("o"), QStringLiteral("Alt")};
    old.source = QStringLiteral("Bleibt");
    settings_.newsticker_headlines = {old};
    auto app = make_app();
    // Feeds are cleared through the live settings after construction. The queued check then starts
    // nothing, and the cache stays in memory and on disk.
    app->settings().feeds.clear();
    ASSERT_EQ(app->newsticker_area().newsticker_all_headlines().size(), 1);
    app->newsticker_area()._queue_newsticker_check();
    EXPECT_FALSE(app->newsticker_area().newsticker_check_running());
    EXPECT_EQ(titles(app->newsticker_area().newsticker_all_headlines()), QStringList{QStringLiteral("Alt")});
    EXPECT_EQ(titles(app->newsticker_area().newsticker_headlines()), QStringList{QStringLiteral("Alt")});
    EXPECT_EQ(titles(JsonSettingsStore(data_.path()).load().newsticker_headlines),
              QStringList{QStringLiteral("Alt")});
    EXPECT_TRUE(app->newsticker_area().newsticker_timer().isActive());
    // With nothing to fetch, the timer is re-armed with the full interval rather than the
    // one-second start.
    EXPECT_GT(app->newsticker_area().newsticker_timer().interval(),
              1000); // the next try after the full interval
}

// A finished regular check passes its headlines to the newsticker cache and arms a pass one second
// later.
TEST_F(Newsticker, AFinishedCheckFeedsTheNewstickerAndArmsAPass) {
    serve(QStringLiteral("/c.xml"), {{QStringLiteral("c1"), QStringLiteral("Aus der Prüfung")}});
    settings_.feeds = {feed(QStringLiteral("Prüfung"), server_.url(QStringLiteral("/c.xml")))};
    auto app = make_app();
    QEventLoop loop;
    QObject::connect(app.get(), &MerevaneTrayApp::check_evaluated, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    app->check_area().trigger_check();
    loop.exec();
    EXPECT_EQ(titles(app->newsticker_area().newsticker_all_headlines()),
              QStringList{QStringLiteral("Aus der Prüfung")});
    EXPECT_TRUE(app->newsticker_area().newsticker_timer().isActive());
    EXPECT_EQ(app->newsticker_area().newsticker_timer().interval(), 1000);

    // "Alles gelesen" counts the Newsticker cache among the known headlines.
    Headline ticker_only{QStringLiteral("t1"), QStringLiteral("Nur im Ticker")};
    ticker_only.source = QStringLiteral("Ticker");
    // This headline exists only in the ticker cache, and marking all as read must still add its
    // uid to `seen_uids`.
    app->newsticker_area()._merge_newsticker_headlines({ticker_only});
    app->tray_area().mark_all_read();
    EXPECT_TRUE(app->settings().seen_uids.contains(QStringLiteral("t1")));
}

TEST_F(Newsticker, StartUpShowsTheNewstickerAfter900MsAndQuittingClosesIt) {
    auto app = make_app();
    // Start arms a 900 ms single timer for the window. The loop polls every 20 ms until the window
    // exists, for at most 10 seconds.
    app->start(false);
    EXPECT_TRUE(app->newsticker_area().newsticker_startup_timer().isActive());
    EXPECT_EQ(app->newsticker_area().newsticker_startup_timer().interval(), 900);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (app->newsticker_area().newsticker_window() != nullptr) {
            loop.quit();
        }
    });
    poll.start(20);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_NE(app->newsticker_area().newsticker_window(), nullptr);
    EXPECT_TRUE(app->newsticker_area().newsticker_timer().isActive());

    // Changing the check interval to "7" also changes the newsticker timer to 7 × 60000 ms.
    app->check_area().apply_interval(QStringLiteral("7"));
    EXPECT_EQ(app->newsticker_area().newsticker_timer().interval(), 7 * 60000);

    // Quitting stops the timer and closes the window.
    app->quit_app();
    EXPECT_FALSE(app->newsticker_area().newsticker_timer().isActive());
    EXPECT_EQ(app->newsticker_area().newsticker_window(), nullptr);
}

class NewstickerWindowBridge : public Newsticker {
protected:
    // Three Mars headlines are cached at minutes 0 to 2, and a Mars feed is configured at the same
    // address, so the window's feed actions can find it.
    void SetUp() override {
        Newsticker::SetUp();
        for (int i = 0; i < 3; ++i) {
            Headline h{QStringLiteral("m%1").arg(i), QStringLiteral("Mars Meldung %1").arg(i)};
            h.source = QStringLiteral("Mars");
            h.feed_url = QStringLiteral("https://mars.example/feed");
            h.link = QStringLiteral("https://mars.example/%1").arg(i);
            h.published_iso = QStringLiteral("2026-05-17T10:0%1:00+00:00").arg(i);
            settings_.newsticker_headlines.append(h);
        }
        settings_.feeds = {feed(QStringLiteral("Mars"), QStringLiteral("https://mars.example/feed"))};
    }

    // Venus headlines are an hour later than the Mars ones and belong to a feed that is not
    // configured.
    static Headline venus(int i) {
        Headline h{QStringLiteral("v%1").arg(i), QStringLiteral("Venus Meldung %1").arg(i)};
        h.source = QStringLiteral("Venus");
        h.feed_url = QStringLiteral("https://venus.example/feed");
        h.published_iso = QStringLiteral("2026-05-17T11:0%1:00+00:00").arg(i);
        return h;
    }
};

// While the pointer is over the window, merges update the cache but not the shown rows. The
// pending refresh is applied when hovering ends.
TEST_F(NewstickerWindowBridge, HoverKeepsRowsStillAndLeavingAppliesThePendingRefresh) {
    auto app = make_app();
    app->newsticker_area()._show_newsticker_window();
    ui::NewstickerWindow* window = app->newsticker_area().newsticker_window();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->shown_headlines().size(), 3);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(window, &enter);
    ASSERT_TRUE(app->newsticker_area().newsticker_hover_paused());

    app->newsticker_area()._merge_newsticker_headlines({venus(1), venus(2)});
    EXPECT_EQ(app->newsticker_area().newsticker_all_headlines().size(), 5);
    EXPECT_EQ(window->shown_headlines().size(), 3); // rows stay still under the pointer
    EXPECT_TRUE(app->newsticker_area().newsticker_refresh_pending());

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(window, &leave);
    window->resume_after_hover();
    EXPECT_FALSE(app->newsticker_area().newsticker_hover_paused());
    EXPECT_FALSE(app->newsticker_area().newsticker_refresh_pending());
    EXPECT_EQ(window->shown_headlines().size(), 5);
}

TEST_F(NewstickerWindowBridge, TheSearchFiltersTheWholeCacheAndOutlivesTheWindow) {
    // One headline per source leaves a single Mars row in the window before any search.
    settings_.newsticker_source_limit = 1;
    auto app = make_app();
    app->newsticker_area()._show_newsticker_window();
    ui::NewstickerWindow* window = app->newsticker_area().newsticker_window();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->shown_headlines().size(), 1);

    window->set_search_text(QStringLiteral("mars meldung"));
    window->apply_search();
    // The search runs over the whole cache, so all three Mars headlines match despite the limit.
    EXPECT_EQ(window->shown_headlines().size(), 3); // the per-source limit does not hide matches
    EXPECT_EQ(app->newsticker_area().newsticker_search_text(), QStringLiteral("mars meldung"));

    // The search text lives in the area, not the window. It survives switching off, and the new
    // window opens with it applied.
    app->newsticker_area().toggle_newsticker();
    EXPECT_EQ(app->newsticker_area().newsticker_window(), nullptr);
    EXPECT_EQ(app->newsticker_area().newsticker_search_text(), QStringLiteral("mars meldung"));
    app->newsticker_area().toggle_newsticker();
    window = app->newsticker_area().newsticker_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->search_query(), QStringLiteral("mars meldung"));
    EXPECT_EQ(window->shown_headlines().size(), 3);
}

TEST_F(NewstickerWindowBridge, MutingAFeedFromTheContextMenuSavesAndRedraws) {
    auto app = make_app();
    app->newsticker_area()._show_newsticker_window();
    ui::NewstickerWindow* window = app->newsticker_area().newsticker_window();
    ASSERT_NE(window, nullptr);
    const Headline& shown = window->shown_headlines().front();
    // All three flags start true. Muting clears only the third, and a headline of an unconfigured
    // feed gets the default flags.
    EXPECT_EQ(app->newsticker_area()._newsticker_feed_flags(shown), (NewstickerFeedFlags{true, true, true}));

    int row = -1;
    // Virtual rows can be of other types too, so the first headline row is found before asking for
    // its menu.
    for (int i = 0; i < window->virtual_rows().rows.size(); ++i) {
        if (window->virtual_rows().rows[i].type == NewstickerRowType::headline) {
            row = i;
            break;
        }
    }
    ASSERT_GE(row, 0);
    // The caller owns the returned menu, so it is deleted when the test ends.
    std::unique_ptr<QMenu> menu(window->context_menu_for_row(row));
    ASSERT_NE(menu, nullptr);
    QAction* mute = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Quelle stummschalten")) {
            mute = action;
        }
    }
    ASSERT_NE(mute, nullptr);
    mute->trigger();
    EXPECT_FALSE(app->settings().feeds.front().speech_enabled);
    EXPECT_TRUE(app->settings().feeds.front().enabled);
    EXPECT_FALSE(JsonSettingsStore(data_.path()).load().feeds.front().speech_enabled);
    EXPECT_EQ(app->newsticker_area()._newsticker_feed_flags(shown), (NewstickerFeedFlags{true, true, false}));
    EXPECT_TRUE(read_log().contains(
        QStringLiteral("Newsticker-Quelle Vorlesen geändert | name=Mars | vorlesen=False")));

    // Deactivating the feed and muting it change separate fields. Both are looked up through the
    // headline's feed address.
    app->newsticker_area()._set_newsticker_feed_active(shown, false);
    EXPECT_FALSE(app->settings().feeds.front().enabled);
    EXPECT_TRUE(read_log().contains(
        QStringLiteral("Newsticker-Feed Aktivstatus geändert | name=Mars | aktiv=False")));
    // A headline of a feed that is not configured changes nothing.
    app->newsticker_area()._set_newsticker_feed_speech(venus(1), false);
    EXPECT_EQ(app->settings().feeds.size(), 1);
    EXPECT_EQ(app->newsticker_area()._newsticker_feed_flags(venus(1)), NewstickerFeedFlags{});
}

// The close control and a close from outside (the window manager, Alt+F4) take the same road.
TEST_F(NewstickerWindowBridge, TheCloseControlAndACloseFromOutsideSwitchTheNewstickerOff) {
    // Both paths must switch the newsticker off, save that to the file, log it and delete the
    // window later.
    const std::pair<const char*, std::function<void(ui::NewstickerWindow&)>> cases[] = {
        {"close control", [](ui::NewstickerWindow& w) { emit w.close_requested(); }},
        {"window manager", [](ui::NewstickerWindow& w) { w.close(); }},
    };
    for (const auto& [name, close] : cases) {
        auto app = make_app();
        app->newsticker_area()._show_newsticker_window();
        ui::NewstickerWindow* window = app->newsticker_area().newsticker_window();
        ASSERT_NE(window, nullptr) << name;
        // The guarded pointer becomes null once the window is deleted, which proves the deletion
        // below really happened.
        QPointer<ui::NewstickerWindow> guard(window);
        // Only log lines written after this point are searched, so the first case's line cannot
        // satisfy the second.
        const qsizetype log_before = read_log().size();
        close(*window);
        // The request is delivered from the event loop; the window is deleted later, not in its handler.
        QCoreApplication::processEvents();
        EXPECT_FALSE(app->settings().newsticker_enabled) << name;
        EXPECT_EQ(app->newsticker_area().newsticker_window(), nullptr) << name;
        EXPECT_FALSE(JsonSettingsStore(data_.path()).load().newsticker_enabled) << name;
        EXPECT_TRUE(read_log().mid(log_before).contains(QStringLiteral("Newsticker geändert | aktiv=False")))
            << name;
        // Delivering the deferred deletes destroys the window, so the guard must now be null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull()) << name;
    }
}

TEST_F(NewstickerWindowBridge, ADraggedWindowRemembersItsGeometry) {
    auto app = make_app();
    app->newsticker_area()._show_newsticker_window();
    ui::NewstickerWindow* window = app->newsticker_area().newsticker_window();
    ASSERT_NE(window, nullptr);
    // Emitting the signal by hand stands in for a drag. The string must reach both the live
    // settings and the saved file.
    emit window->geometry_changed(window->geometry_string());
    EXPECT_EQ(app->settings().newsticker_geometry, window->geometry_string());
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().newsticker_geometry, window->geometry_string());
}

} // namespace
} // namespace merevane
