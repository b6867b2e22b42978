/*
 * Exercises how the tray application turns new headlines into speech: which ones a check queues as
 * a batch, how deferral stores and later releases them, how speech results, aborts and quitting
 * confirm or record them, and the texts, status lines and settings dialogs around this.
 * SpeechPlanning::make_app saves a settings file, then builds the app with two scripted engines
 * sharing one FakeClock and with dialog hooks that record their text and return the fixture's
 * canned answers. Batch ids carry their origin as a prefix ("auto|", "verschoben|", "manuell|").
 * only_batch_id and wait_until let a test read the queue right after an action or after the speech
 * worker has reported back.
 */
#include "app_logging/app_logging.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/feed_server.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/dates.h"
#include "support/test_files.h"
#include "tts_service/scripted_speech_engine.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::EngineScript;
using test::FakeClock;
using test::read_log;

// The sixth field is the per-feed speech switch. Passing false makes a feed's headlines count as
// muted in the speech plan.
FeedConfig feed(const QString& name, const QString& url, bool speech = true) {
    return FeedConfig{name, url, QStringLiteral("Raumfahrt"), QStringLiteral("de"), true, speech};
}

// minute sets the published time, so a higher minute means a newer headline. That is how the tests
// check newest-first order.
Headline headline(const QString& uid, const QString& title,
                  const QString& feed_url = QStringLiteral("https://a.example/rss"), int minute = 0) {
    Headline h;
    h.uid = uid;
    h.title = title;
    h.source = QStringLiteral("Feed A");
    h.feed_url = feed_url;
    h.category = QStringLiteral("Raumfahrt");
    h.language = QStringLiteral("de");
    h.published_iso = QStringLiteral("2026-05-17T10:%1:00+00:00").arg(minute, 2, 10, QLatin1Char('0'));
    h.fetched_iso = QStringLiteral("2026-05-17T11:00:00+00:00");
    return h;
}

// Lets the event loop run until `done` holds; false when it never did within the timeout (a guard only).
bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    // The elapsed time is measured from the first call, and the timeout only applies after done()
    // has been checked at least once.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) {
            return false;
        }
        // Each pass runs a nested event loop for 5 ms, so queued signals from the speech and job
        // threads are delivered between checks of done().
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The uids of headlines, speech-history entries or unconfirmed items, in list order.
template <typename Item> QStringList uids_of(const QList<Item>& items) {
    // Works for any item type with a uid field, keeping the list order so order can be compared.
    QStringList uids;
    for (const Item& item : items) {
        uids.append(item.uid);
    }
    return uids;
}

// An application on a fresh data folder whose speech engines follow a script instead of speaking.
class SpeechPlanning : public ::testing::Test {
protected:
    std::unique_ptr<MerevaneTrayApp> make_app(const QList<FeedConfig>& feeds = {},
                                              const std::function<void(AppSettings&)>& adjust = {}) {
        {
            // The store is confined to this block, so its file is written and the store is gone
            // before the app reads it.
            JsonSettingsStore store(data_.path());
            AppSettings settings;
            // With no feeds given, the app gets a single speech-enabled "Feed A". Its URL matches
            // the default feed_url of headline().
            settings.feeds = feeds.isEmpty()
                                 ? QList<FeedConfig>{feed(QStringLiteral("Feed A"),
                                                          QStringLiteral("https://a.example/rss"))}
                                 : feeds;
            if (adjust) {
                adjust(settings);
            }
            store.save(settings);
        }
        // Fetch timeout 2 s and overall timeout 3 s, as in quiet_timings.
        CheckTimings timings{2, 3};
        // Both engine slots come from scripts, so any test can choose what the primary and
        // fallback engines do.
        timings.speech.primary_engine = primary_.factory();
        timings.speech.fallback_engine = fallback_.factory();
        timings.speech.primary_backend = primary_.identifier();
        timings.speech.fallback_backend = fallback_.identifier();
        timings.speech.clock = clock_.function();
        // A 50 ms wait before an abort's remaining batches are finalised keeps the abort tests
        // short.
        timings.speech.abort_finalize_ms = 50;
        auto app = std::make_unique<MerevaneTrayApp>(data_.path(), timings);
        SpeechArea::SpeechDialogs dialogs;
        dialogs.information = [this](const QString& text) { informations_.append(text); };
        // Every question is recorded and answered with answer_yes_, so no dialog ever blocks a
        // test.
        dialogs.question = [this](const QString& text) {
            questions_.append(text);
            return answer_yes_;
        };
        // The prompt and its numbers are recorded as strings. An empty optional answer acts as a
        // cancelled dialog.
        dialogs.ask_integer = [this](const QString& prompt, int value, int minimum, int maximum) {
            asked_ = {prompt, QString::number(value), QString::number(minimum), QString::number(maximum)};
            return integer_answer_;
        };
        // Pages the app would open locally are only recorded as paths.
        dialogs.open_local_page = [this](const QString& path) { opened_pages_.append(path); };
        app->speech_area().set_speech_dialogs(dialogs);
        return app;
    }

    // A fresh data folder for the next case of a table.
    void clear_data() {
        // Deleting and recreating the folder lets a table start each case without the previous
        // case's settings and speech lists.
        QDir(data_.path()).removeRecursively();
        QDir().mkpath(data_.path());
    }

    // Evaluates a finished check of these headlines on the UI side, as the check worker would report it.
    static void finish_check(MerevaneTrayApp& app, const QList<Headline>& headlines) {
        CheckFinishedPayload payload;
        // The payload carries the current check generation, as a result from the check now running
        // would.
        payload.generation = app.check_area().check_generation();
        payload.headlines = headlines;
        app.check_area()._handle_check_finished(payload);
    }

    static QString only_batch_id(const MerevaneTrayApp& app) {
        const QStringList ids = app.speech_area().pending_speech_batches().keys();
        // Returns an empty string unless exactly one batch is pending. A following startsWith
        // check therefore also fails for zero or several batches.
        return ids.size() == 1 ? ids.first() : QString();
    }

    QTemporaryDir data_;
    FakeClock clock_;
    // Both engines share clock_, so the time they report follows the script and not the wall
    // clock.
    EngineScript primary_{QStringLiteral("fake-primary"), &clock_};
    EngineScript fallback_{QStringLiteral("fake-fallback"), &clock_};
    QStringList informations_;
    QStringList questions_;
    QStringList asked_;
    QStringList opened_pages_;
    bool answer_yes_ = true;
    // Empty by default, so the time-limit dialog acts as cancelled until a test sets a number.
    std::optional<int> integer_answer_;
};

// Only headlines from speech-enabled feeds go into the one "auto|" batch. Muted headlines still
// count as new, with 3 new, 2 queued and 1 muted here.
TEST_F(SpeechPlanning, NewHeadlinesOfSpeechFeedsFromACheckAreQueuedAsOneAutoBatch) {
    test::FeedServer server;
    server.serve(QStringLiteral("/laut.xml"),
                 {200, test::rss_document({{QStringLiteral("l1"), QStringLiteral("Start der Rakete")},
                                           {QStringLiteral("l2"), QStringLiteral("Landung geglückt")}})});
    server.serve(QStringLiteral("/stumm.xml"),
                 {200, test::rss_document({{QStringLiteral("s1"), QStringLiteral("Leise Meldung")}})});
    auto app = make_app({feed(QStringLiteral("Laut"), server.url(QStringLiteral("/laut.xml"))),
                         feed(QStringLiteral("Stumm"), server.url(QStringLiteral("/stumm.xml")), false)});
    bool evaluated = false;
    // The flag is set when check_evaluated fires, which is what wait_until polls for.
    QObject::connect(app.get(), &MerevaneTrayApp::check_evaluated, [&] { evaluated = true; });
    app->check_area().trigger_check();
    ASSERT_TRUE(wait_until([&] { return evaluated; }));

    ASSERT_EQ(app->speech_area().pending_speech_batches().size(), 1);
    const QString batch_id = only_batch_id(*app);
    EXPECT_TRUE(batch_id.startsWith(QStringLiteral("auto|"))) << batch_id.toStdString();
    EXPECT_EQ(app->speech_area().pending_speech_batches().find(batch_id)->size(), 2);
    ASSERT_TRUE(app->speech_area().last_speech_plan().has_value());
    EXPECT_EQ(app->speech_area().last_speech_plan()->new_count, 3);
    EXPECT_EQ(app->speech_area().last_speech_plan()->queued_count, 2);
    EXPECT_EQ(app->speech_area().last_speech_plan()->muted_count, 1);
    // "wartet" is the status right after planning, before the engine has taken the batch.
    EXPECT_EQ(app->speech_area().last_speech_runtime()->status, QStringLiteral("wartet"));

    // The delivered list is written by a background job, so all jobs have to finish before the
    // file is read.
    ASSERT_TRUE(app->wait_for_workers(10000)) << "the delivered list is written by a job";
    const QList<DeliveredSpeechItem> delivered =
        app->speech_area().speech_histories()._load_delivered_speech_items();
    // Both queued headlines are already on the delivered list at hand-over, before any result
    // comes back.
    ASSERT_EQ(delivered.size(), 2) << "recorded at hand-over";
    EXPECT_EQ(delivered[0].reason, QStringLiteral("automatisch übergeben"));
    EXPECT_EQ(delivered[0].batch_id, batch_id);

    // The batch leaves pending_speech_batches when its result arrives. Only then are the runtime
    // status and the speech history final.
    ASSERT_TRUE(wait_until([&] { return app->speech_area().pending_speech_batches().isEmpty(); }));
    EXPECT_EQ(app->speech_area().last_speech_runtime()->status, QStringLiteral("completed"));
    EXPECT_EQ(app->speech_area().last_speech_runtime()->backend, QStringLiteral("fake-primary"));
    EXPECT_EQ(app->settings().speech_history.size(), 2);
    const QStringList spoken = primary_.log(0).texts;
    ASSERT_EQ(spoken.size(), 2);
    // The spoken text names the feed, here "Laut", and no line of the muted feed reaches the
    // engine.
    EXPECT_TRUE(spoken.join(QLatin1Char('\n'))
                    .contains(QStringLiteral("Neue Schlagzeile von Laut: Landung geglückt")));
    EXPECT_FALSE(spoken.join(QLatin1Char('\n')).contains(QStringLiteral("Leise")));
    // The log line repeats the plan's counts: 3 new, 2 handed over, 0 deferred and 1 muted.
    EXPECT_TRUE(
        read_log().contains(QStringLiteral("Vorlesen geplant | global=True | verschoben=False | neu=3 | "
                                           "uebergeben=2 | aufgeschoben=0 | stumm=1")));
    EXPECT_TRUE(app->latency_monitor().gui_latency_events().isEmpty())
        << "speech never held up the UI thread";
}

// The switches set where new headlines go. With sound on, they are queued, or stored when
// deferred. With sound off, they go nowhere, even when deferred.
TEST_F(SpeechPlanning, TheSwitchesDecideBetweenQueueingDeferringAndNothing) {
    struct Case {
        const char* name;
        bool sound;
        bool deferred;
        int queued;
        int deferred_count;
    };
    const Case cases[] = {
        {"speech on", true, false, 2, 0},
        {"deferred", true, true, 0, 2},
        {"speech off", false, false, 0, 0},
        {"speech off and deferred", false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_data();
        // Engines cannot be created, so no speech runs and the queue is read as the planner left
        // it.
        primary_.factory_throws = true;
        fallback_.factory_throws = true;
        auto app = make_app({}, [&](AppSettings& s) {
            s.sound_enabled = c.sound;
            s.speech_deferred = c.deferred;
        });
        // Headline "c" has an empty title, so it counts as new but textless and is never queued or
        // deferred. That leaves at most 2 of 3.
        finish_check(*app, {headline(QStringLiteral("a"), QStringLiteral("Eins"),
                                     QStringLiteral("https://a.example/rss"), 1),
                            headline(QStringLiteral("b"), QStringLiteral("Zwei"),
                                     QStringLiteral("https://a.example/rss"), 2),
                            headline(QStringLiteral("c"), QString())});
        EXPECT_EQ(app->speech_area()._pending_speech_headlines().size(), c.queued);
        EXPECT_EQ(app->settings().deferred_speech_headlines.size(), c.deferred_count);
        EXPECT_EQ(app->speech_area().last_speech_plan()->textless_count, 1);
        EXPECT_EQ(app->speech_area().last_speech_plan()->new_count, 3);
        // The tray shows "new" and the next check is scheduled in every case, whatever the
        // switches decide about speech.
        EXPECT_EQ(app->tray_area().state(), QStringLiteral("new"));
        EXPECT_TRUE(app->check_area().next_check_pending());
        if (c.deferred_count > 0) {
            // b has minute 2 and a has minute 1, so newest-first order is b, a.
            EXPECT_EQ(uids_of(app->settings().deferred_speech_headlines), QStringList({"b", "a"}))
                << "newest first";
        }
    }
}

// Stored deferred headlines are released as one "verschoben|" batch only when sound is on and
// deferral is off. Otherwise all three stay stored.
TEST_F(SpeechPlanning, DeferredHeadlinesAreReleasedAsOneBatchOnlyWhenAllowed) {
    struct Case {
        const char* name;
        bool sound;
        bool deferred;
        bool released;
    };
    const Case cases[] = {
        {"allowed", true, false, true},
        {"still deferred", true, true, false},
        {"speech off", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_data();
        primary_.factory_throws = true;
        fallback_.factory_throws = true;
        auto app = make_app({}, [&](AppSettings& s) {
            s.sound_enabled = c.sound;
            s.speech_deferred = c.deferred;
            // The titles are deliberately out of order by minute, and " - " has no speakable text.
            s.deferred_speech_headlines = {headline(QStringLiteral("alt"), QStringLiteral("Älter"), {}, 1),
                                           headline(QStringLiteral("neu"), QStringLiteral("Neuer"), {}, 5),
                                           headline(QStringLiteral("leer"), QStringLiteral(" - "), {}, 3)};
        });
        app->speech_area()._flush_deferred_speech_if_possible();
        if (c.released) {
            const QString id = only_batch_id(*app);
            EXPECT_TRUE(id.startsWith(QStringLiteral("verschoben|")));
            // The batch is sorted newest first ("neu" at minute 5 before "alt" at minute 1), and
            // the textless " - " entry is dropped.
            EXPECT_EQ(uids_of(app->speech_area()._pending_speech_headlines()), QStringList({"neu", "alt"}))
                << "textless dropped";
            EXPECT_TRUE(app->settings().deferred_speech_headlines.isEmpty());
            ASSERT_TRUE(app->wait_for_workers(10000));
            // The delivered list is written by a job, so the reason can only be read after the
            // workers finish.
            EXPECT_EQ(app->speech_area().speech_histories()._load_delivered_speech_items().first().reason,
                      QStringLiteral("nach Aufheben von Vorlesen verschieben"));
        } else {
            EXPECT_TRUE(app->speech_area().pending_speech_batches().isEmpty());
            // The textless entry is still stored, since only a release drops it.
            EXPECT_EQ(app->settings().deferred_speech_headlines.size(), 3);
        }
    }
}

// Storing deferred headlines replaces an entry with the same uid and ignores entries without a
// uid. Switching deferral off then releases the stored queue.
TEST_F(SpeechPlanning, SwitchingDeferringOffReleasesTheQueueAndRememberingMergesByUid) {
    primary_.factory_throws = true;
    fallback_.factory_throws = true;
    auto app = make_app({}, [](AppSettings& s) { s.speech_deferred = true; });
    Headline older = headline(QStringLiteral("x"), QStringLiteral("Erste Fassung"), {}, 1);
    Headline newer = headline(QStringLiteral("x"), QStringLiteral("Zweite Fassung"), {}, 2);
    app->speech_area()._remember_deferred_speech_headlines({older});
    app->speech_area()._remember_deferred_speech_headlines(
        {newer, headline(QString(), QStringLiteral("ohne uid"))});
    // "x" is stored only once, with the second version's title, and the uid-less headline was
    // never added.
    ASSERT_EQ(app->settings().deferred_speech_headlines.size(), 1);
    EXPECT_EQ(app->settings().deferred_speech_headlines[0].title, QStringLiteral("Zweite Fassung"));
    // The settings file on disk also holds one entry, so each remember call saved the settings.
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().deferred_speech_headlines.size(), 1) << "saved";

    app->speech_area().toggle_deferred_speech();
    EXPECT_FALSE(app->settings().speech_deferred);
    EXPECT_TRUE(app->settings().deferred_speech_headlines.isEmpty());
    // Releasing the queue makes a "verschoben|" batch and empties the stored list.
    EXPECT_TRUE(only_batch_id(*app).startsWith(QStringLiteral("verschoben|")));
}

// Speaking the deferred queue now releases it even with sound off, switches deferral off and
// leaves the global sound switch as it was.
TEST_F(SpeechPlanning, ReadingDeferredHeadlinesNowSpeaksThemEvenWhileSpeechIsOff) {
    primary_.factory_throws = true;
    fallback_.factory_throws = true;
    auto app = make_app({}, [](AppSettings& s) {
        s.sound_enabled = false;
        s.speech_deferred = true;
        s.deferred_speech_headlines = {headline(QStringLiteral("a"), QStringLiteral("Erste"), {}, 1),
                                       headline(QStringLiteral("b"), QStringLiteral("Zweite"), {}, 2)};
    });
    app->speech_area().speak_deferred_speech_now();
    EXPECT_TRUE(only_batch_id(*app).startsWith(QStringLiteral("verschoben|")));
    // Sorted newest first, so b (minute 2) comes before a (minute 1).
    EXPECT_EQ(uids_of(app->speech_area()._pending_speech_headlines()), QStringList({"b", "a"}));
    EXPECT_TRUE(app->settings().deferred_speech_headlines.isEmpty());
    EXPECT_FALSE(app->settings().speech_deferred);
    EXPECT_FALSE(app->settings().sound_enabled) << "the global switch is left as it is";
    // No information dialog was shown, because the queue was not empty.
    EXPECT_TRUE(informations_.isEmpty());
}

// Headlines deferred in the previous session are spoken soon after start. The feed here is empty,
// so they are the only speech.
TEST_F(SpeechPlanning, DeferredSpeechIsReleasedShortlyAfterStart) {
    test::FeedServer server;
    // An RSS document with no items, so the startup check adds nothing to speak.
    server.serve(QStringLiteral("/leer.xml"), {200, test::rss_document({})});
    auto app =
        make_app({feed(QStringLiteral("Leer"), server.url(QStringLiteral("/leer.xml")))}, [](AppSettings& s) {
            s.deferred_speech_headlines = {
                headline(QStringLiteral("d1"), QStringLiteral("Aus der letzten Sitzung"))};
        });
    app->start(false);
    // The speech history gains d1 once the released batch has been spoken and confirmed.
    ASSERT_TRUE(wait_until([&] { return app->settings().speech_history.size() == 1; }));
    EXPECT_TRUE(app->settings().deferred_speech_headlines.isEmpty());
    EXPECT_EQ(app->settings().speech_history[0].uid, QStringLiteral("d1"));

    QStringList texts;
    for (QAction* action : app->tray_area().tray_menu()->actions()) {
        texts.append(action->text());
    }
    // Everything after this point is located relative to the "Aktiv" entry, so the test does not
    // depend on the position of entries above it.
    const qsizetype active = texts.indexOf(QStringLiteral("Aktiv"));
    ASSERT_GE(active, 0);
    // The four speech entries directly follow "Aktiv". The time-limit entry shows the default of
    // 90 s.
    EXPECT_EQ(texts.mid(active + 1, 4), QStringList({"Vorlesen", "Vorlesen verschieben", "Vorlesen abbrechen",
                                                     "Vorlese-Zeitlimit: 90 s"}));
    EXPECT_LT(texts.indexOf(QStringLiteral("Vorlese-Warteschlange")),
              texts.indexOf(QStringLiteral("Feed-Gesundheit")));
    EXPECT_EQ(texts.indexOf(QStringLiteral("Vorlese-Diagnose")),
              texts.indexOf(QStringLiteral("Vorlese-Warteschlange")) + 1);
    // "Vorlesen" is checked because sound is on, and "Vorlesen verschieben" is unchecked because
    // deferral is off.
    EXPECT_TRUE(app->tray_area().tray_menu()->actions()[active + 1]->isChecked());
    EXPECT_FALSE(app->tray_area().tray_menu()->actions()[active + 2]->isChecked());
    app->quit_app();
}

// A result confirms the headlines at its spoken positions, or the first spoken_count headlines
// when it gives no positions. Every other headline of the batch is recorded as unconfirmed.
TEST_F(SpeechPlanning, ResultsConfirmTheSpokenPositionsAndRecordTheRest) {
    struct Case {
        const char* name;
        QString status;
        int spoken_count;
        QList<int> positions;
        QStringList spoken;
        QStringList unconfirmed;
    };
    // Positions refer to the batch order h1, h2, h3. Without positions, spoken_count 1 confirms
    // only h1. Positions outside 0..2 confirm nothing even though spoken_count is 1, and a failed
    // result confirms nothing.
    const Case cases[] = {
        {"positions 0 and 2", QStringLiteral("completed"), 2, {0, 2}, {"h1", "h3"}, {"h2"}},
        {"all without positions", QStringLiteral("completed"), 3, {}, {"h1", "h2", "h3"}, {}},
        {"cut by the time limit", QStringLiteral("completed"), 1, {}, {"h1"}, {"h2", "h3"}},
        // Confirmed headlines count whatever ended the batch (closing the popup aborts speech).
        {"aborted after one", QStringLiteral("aborted"), 1, {0}, {"h1"}, {"h2", "h3"}},
        {"aborted, the second confirmed", QStringLiteral("aborted"), 1, {1}, {"h2"}, {"h1", "h3"}},
        {"failed", QStringLiteral("failed"), 0, {}, {}, {"h1", "h2", "h3"}},
        {"positions outside", QStringLiteral("completed"), 1, {7, -1}, {}, {"h1", "h2", "h3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Engines cannot be created, so the only result that counts is the one built by hand
        // below. The service's own failed result follows later.
        primary_.factory_throws = true;
        fallback_.factory_throws = true;
        clear_data();
        auto app = make_app();
        // Marked unconfirmed earlier: a confirmed headline leaves the list.
        app->speech_area().speech_histories()._record_unconfirmed_speech_headlines(
            {headline(QStringLiteral("h1"), QStringLiteral("alt"))}, QStringLiteral("aborted"), {}, {});
        // Three headlines are queued in one manual batch. The result below refers to them by that
        // batch's id.
        app->speech_area().speak_headlines_manually(
            {headline(QStringLiteral("h1"), QStringLiteral("Eins"), {}, 3),
             headline(QStringLiteral("h2"), QStringLiteral("Zwei"), {}, 2),
             headline(QStringLiteral("h3"), QStringLiteral("Drei"), {}, 1)});
        SpeechResult result;
        result.batch_id = only_batch_id(*app);
        ASSERT_TRUE(result.batch_id.startsWith(QStringLiteral("manuell|")));
        result.requested_count = 3;
        result.spoken_count = c.spoken_count;
        result.status = c.status;
        result.backend = QStringLiteral("fake-primary");
        result.elapsed_seconds = 2.34567;
        result.spoken_indexes = c.positions;
        app->speech_area()._handle_speech_result(result);

        EXPECT_TRUE(app->speech_area().pending_speech_batches().isEmpty());
        EXPECT_EQ(uids_of(app->settings().speech_history), c.spoken);
        QStringList unconfirmed =
            uids_of(app->speech_area().speech_histories()._load_unconfirmed_speech_items());
        // A confirmed h1 must leave the unconfirmed list even though it was recorded there before
        // the batch.
        if (c.spoken.contains(QStringLiteral("h1"))) {
            EXPECT_FALSE(unconfirmed.contains(QStringLiteral("h1")));
        }
        // h1 is then removed from both sides, because an unconfirmed h1 may appear through the
        // earlier record or through this result.
        unconfirmed.removeAll(QStringLiteral("h1"));
        QStringList expected = c.unconfirmed;
        expected.removeAll(QStringLiteral("h1"));
        EXPECT_EQ(unconfirmed, expected);
        EXPECT_EQ(app->speech_area().last_speech_runtime()->status, c.status);
        // The elapsed time 2.34567 is stored rounded to three decimals, as 2.346.
        EXPECT_DOUBLE_EQ(app->speech_area().last_speech_runtime()->elapsed_seconds, 2.346);

        // The service's own (failed) result for the batch comes later and finds nothing.
        const int history = static_cast<int>(app->settings().speech_history.size());
        // The service's own failure for the same batch arrives later with backend "unbekannt". The
        // batch is gone by then, so the history keeps its size.
        ASSERT_TRUE(wait_until([&] {
            return app->speech_area().last_speech_runtime()->status == QStringLiteral("failed") &&
                   app->speech_area().last_speech_runtime()->backend == QStringLiteral("unbekannt");
        }));
        EXPECT_EQ(app->settings().speech_history.size(), history);
    }
}

// An abort records the running batch and the waiting batches as unconfirmed. A headline asked for
// right after the abort is spoken and confirmed.
TEST_F(SpeechPlanning, AbortRecordsTheWaitingBatchesButNotAHeadlineAskedForRightAfter) {
    // "Dauer" speaks until it is cut off; the headline asked for again is still being spoken when the
    // abort's batches are finalised; everything else takes one second.
    primary_.duration_ms = [](int, const QString& text) {
        if (text.contains(QStringLiteral("Dauer"))) {
            return -1LL;
        }
        return text.contains(QStringLiteral("Noch einmal")) ? 8000LL : 1000LL;
    };
    // Each scripted wait really lasts 2 ms, which keeps an endless utterance from spinning.
    primary_.real_wait = std::chrono::milliseconds(2);
    auto app = make_app();
    app->speech_area().speak_headlines_manually(
        {headline(QStringLiteral("run"), QStringLiteral("Dauerläufer"))});
    // Waits until the first engine has started speaking, so "run" is the running batch and the
    // next two only wait.
    ASSERT_TRUE(
        wait_until([&] { return primary_.engines_created() == 1 && !primary_.log(0).texts.isEmpty(); }));
    app->speech_area().speak_headlines_manually(
        {headline(QStringLiteral("w1"), QStringLiteral("Wartet eins"))});
    app->speech_area().speak_headlines_manually(
        {headline(QStringLiteral("w2"), QStringLiteral("Wartet zwei"))});
    // One batch is running and two are waiting, so three are pending.
    ASSERT_EQ(app->speech_area().pending_speech_batches().size(), 3);

    app->speech_area().abort_speech_now();
    // This request comes after the abort call but before the abort's batches are finalised, so it
    // must not be finalised with them.
    app->speech_area().speak_headlines_manually(
        {headline(QStringLiteral("again"), QStringLiteral("Noch einmal bitte"))},
        QStringLiteral("manuell aus Schlagzeilenliste"));
    ASSERT_TRUE(wait_until([&] { return app->speech_area().pending_speech_batches().isEmpty(); }));

    EXPECT_EQ(uids_of(app->settings().speech_history), QStringList({"again"}));
    const QList<UnconfirmedSpeechItem> unconfirmed =
        app->speech_area().speech_histories()._load_unconfirmed_speech_items();
    QHash<QString, UnconfirmedSpeechItem> by_uid;
    for (const UnconfirmedSpeechItem& item : unconfirmed) {
        by_uid.insert(item.uid, item);
    }
    // "again" is the only uid in the speech history and is not on the unconfirmed list.
    EXPECT_FALSE(by_uid.contains(QStringLiteral("again")));
    ASSERT_TRUE(by_uid.contains(QStringLiteral("run")));
    EXPECT_EQ(by_uid[QStringLiteral("run")].reason, QStringLiteral("aborted"));
    // Its own "aborted" result usually comes first; the finalisation would record it just the same.
    EXPECT_TRUE(
        QStringList({"fake-primary", "manueller Abbruch"}).contains(by_uid[QStringLiteral("run")].backend));
    // Both waiting batches never reached the engine, so they are recorded under the abort with its
    // fixed error text.
    for (const char* uid : {"w1", "w2"}) {
        ASSERT_TRUE(by_uid.contains(QLatin1String(uid))) << uid;
        EXPECT_EQ(by_uid[QLatin1String(uid)].reason, QStringLiteral("aborted"));
        EXPECT_EQ(by_uid[QLatin1String(uid)].backend, QStringLiteral("manueller Abbruch"));
        EXPECT_EQ(
            by_uid[QLatin1String(uid)].error,
            QStringLiteral(
                "Die Sprachausgabe wurde manuell abgebrochen, bevor eine Rückmeldung geliefert wurde."));
    }
    // The abort time is set, and the log names a manual abort as the reason.
    EXPECT_FALSE(app->speech_area().last_speech_abort_iso().isEmpty());
    EXPECT_TRUE(read_log().contains(QStringLiteral("Vorlesen abgebrochen | grund=manueller Abbruch")));
}

// At quit, the running batch and the waiting one are both recorded as unconfirmed, in queue order,
// before quit_app returns.
TEST_F(SpeechPlanning, PendingBatchesAtQuitAreRecordedAsUnconfirmed) {
    // Every utterance runs until it is cut off, so q1 is still speaking and q2 still waiting at
    // quit.
    primary_.duration_ms = [](int, const QString&) { return -1LL; };
    primary_.real_wait = std::chrono::milliseconds(2);
    auto app = make_app();
    app->speech_area().speak_headlines_manually(
        {headline(QStringLiteral("q1"), QStringLiteral("Läuft beim Beenden"))});
    app->speech_area().speak_headlines_manually(
        {headline(QStringLiteral("q2"), QStringLiteral("Wartet beim Beenden"))});
    app->quit_app();
    // The pending list is already empty when quit_app returns, without waiting for the speech
    // thread.
    EXPECT_TRUE(app->speech_area().pending_speech_batches().isEmpty());
    const QList<UnconfirmedSpeechItem> items =
        app->speech_area().speech_histories()._load_unconfirmed_speech_items();
    EXPECT_EQ(uids_of(items), QStringList({"q1", "q2"}));
    EXPECT_EQ(items[0].backend, QStringLiteral("Beenden des Programms"));
    EXPECT_EQ(items[0].reason, QStringLiteral("aborted"));
    // The speech thread itself must stop within 10 s after quit.
    EXPECT_TRUE(app->speech_area().speech()->wait_stopped(std::chrono::milliseconds(10000)));
}

// When both speech lists cannot be written, the check cycle and speech still go on. An abort still
// empties the queue, and each failure is logged with its list name.
TEST_F(SpeechPlanning, UnwritableSpeechListsNeitherStopTheCheckNorLeaveBatchesPending) {
    auto app = make_app();
    // A folder where each list file should be, and one that cannot be replaced where an unreadable list
    // would be moved aside: every write of the lists fails.
    for (const char* name : {DELIVERED_SPEECH_FILENAME, UNCONFIRMED_SPEECH_FILENAME,
                             DELIVERED_SPEECH_DEFECT_FILENAME, UNCONFIRMED_SPEECH_DEFECT_FILENAME}) {
        // A folder with an entry inside stands where each file should be, which makes every write
        // of that file fail.
        QDir(data_.path()).mkpath(QLatin1String(name) + QStringLiteral("/belegt"));
    }

    finish_check(*app, {headline(QStringLiteral("a"), QStringLiteral("Trotzdem gesprochen"))});
    EXPECT_TRUE(app->check_area().next_check_pending()) << "the check cycle went on";
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("new"));
    ASSERT_TRUE(wait_until([&] { return app->speech_area().pending_speech_batches().isEmpty(); }));
    // "a" was spoken and confirmed even though the delivered list could not be written.
    EXPECT_EQ(uids_of(app->settings().speech_history), QStringList({"a"}));

    // Utterances from here on run until they are cut off, so the abort below meets a running batch
    // "b" and a waiting batch "c".
    primary_.duration_ms = [](int, const QString&) { return -1LL; };
    primary_.real_wait = std::chrono::milliseconds(2);
    app->speech_area().speak_headlines_manually(
        {headline(QStringLiteral("b"), QStringLiteral("Abgebrochen"))});
    app->speech_area().speak_headlines_manually({headline(QStringLiteral("c"), QStringLiteral("Wartend"))});
    app->speech_area().abort_speech_now();
    ASSERT_TRUE(wait_until([&] { return app->speech_area().pending_speech_batches().isEmpty(); }));
    ASSERT_TRUE(app->wait_for_workers(10000));
    // "uebergeben" is the delivered list and "nicht_bestaetigt" the unconfirmed list. Both writes
    // failed and were logged.
    EXPECT_TRUE(read_log().contains(
        QStringLiteral("Vorleseliste konnte nicht geschrieben werden | liste=uebergeben")));
    EXPECT_TRUE(read_log().contains(
        QStringLiteral("Vorleseliste konnte nicht geschrieben werden | liste=nicht_bestaetigt")));
}

// Marking everything read drops the running batch and the stored deferred headlines, marks both
// uids seen and aborts speech.
TEST_F(SpeechPlanning, MarkAllReadDropsPendingAndDeferredSpeechAndMarksThemSeen) {
    primary_.duration_ms = [](int, const QString&) { return -1LL; };
    primary_.real_wait = std::chrono::milliseconds(2);
    auto app = make_app({}, [](AppSettings& s) {
        s.deferred_speech_headlines = {headline(QStringLiteral("d"), QStringLiteral("Aufgeschoben"))};
    });
    app->speech_area().speak_headlines_manually(
        {headline(QStringLiteral("p"), QStringLiteral("Wird gerade gelesen"))});
    // Waits until the engine is speaking "p", so the running batch is what mark_all_read has to
    // drop.
    ASSERT_TRUE(
        wait_until([&] { return primary_.engines_created() == 1 && !primary_.log(0).texts.isEmpty(); }));
    app->tray_area().mark_all_read();
    EXPECT_TRUE(app->speech_area().pending_speech_batches().isEmpty());
    EXPECT_TRUE(app->settings().deferred_speech_headlines.isEmpty());
    EXPECT_TRUE(app->settings().seen_uids.contains(QStringLiteral("p")));
    EXPECT_TRUE(app->settings().seen_uids.contains(QStringLiteral("d")));
    EXPECT_FALSE(app->speech_area().last_speech_abort_iso().isEmpty());
    EXPECT_EQ(app->tray_area().status_text(), QStringLiteral("Alles gelesen; Vorlesen gestoppt."));
    // The aborted run reports back, finds no batch and records nothing.
    ASSERT_TRUE(wait_until(
        [&] { return app->speech_area().last_speech_runtime()->status == QStringLiteral("aborted"); }));
    EXPECT_TRUE(app->speech_area().speech_histories()._load_unconfirmed_speech_items().isEmpty());
}

// Headlines on the delivered list of an earlier session are marked seen at start, and a later
// check does not speak them again.
TEST_F(SpeechPlanning, DeliveredHeadlinesCountAsSeenAfterARestart) {
    {
        // The histories are written directly and closed at the end of the block, before the app
        // loads them.
        SpeechHistories histories(data_.path());
        histories._record_delivered_speech_headlines(
            {headline(QStringLiteral("frueher"), QStringLiteral("Schon übergeben")),
             headline(QString(), QString())},
            QStringLiteral("automatisch übergeben"), QStringLiteral("auto|x|1"));
    }
    auto app = make_app();
    EXPECT_TRUE(app->settings().seen_uids.contains(QStringLiteral("frueher")));
    // The entry without a uid is skipped, so only "frueher" becomes seen.
    EXPECT_EQ(app->settings().seen_uids.size(), 1);
    EXPECT_TRUE(JsonSettingsStore(data_.path()).load().seen_uids.contains(QStringLiteral("frueher")))
        << "saved";
    EXPECT_TRUE(
        read_log().contains(QStringLiteral("Gelesen-Status aus Vorlesehistorie aufgefrischt | anzahl=1")));

    primary_.factory_throws = true;
    fallback_.factory_throws = true;
    finish_check(*app, {headline(QStringLiteral("frueher"), QStringLiteral("Schon übergeben"))});
    EXPECT_TRUE(app->speech_area().pending_speech_batches().isEmpty()) << "not read again";
    // The plan counts the headline as already seen instead of queueing it.
    EXPECT_EQ(app->speech_area().last_speech_plan()->already_seen_count, 1);
}

// Builds the spoken text and the plan-log line of single headlines. It needs no engine, so engine
// creation is made to fail.
TEST_F(SpeechPlanning, SpeechTextAndPlanLines) {
    primary_.factory_throws = true;
    fallback_.factory_throws = true;
    auto app = make_app();
    struct Case {
        QString title;
        QString summary;
        QString spoken;
    };
    // The summary is appended after ". " unless it repeats the title in another case. Words ending
    // in .json are removed, which leaves the URL title empty and falls back to the summary. A
    // trailing " - " is cut off, and text with no letters at all gives an empty string. Markup is
    // passed on as it is.
    const Case cases[] = {
        {QStringLiteral("Titel eins"), QStringLiteral("Zusatztext"),
         QStringLiteral("Neue Schlagzeile von Feed A: Titel eins. Zusatztext")},
        {QStringLiteral("Titel eins"), QStringLiteral("TITEL EINS"),
         QStringLiteral("Neue Schlagzeile von Feed A: Titel eins")},
        {QStringLiteral("https://x.example/data/feed.json"), QStringLiteral("Mehr Text report.json"),
         QStringLiteral("Neue Schlagzeile von Feed A: Mehr Text")},
        {QStringLiteral("Titel - "), QString(), QStringLiteral("Neue Schlagzeile von Feed A: Titel")},
        {QString(), QStringLiteral("Nur Zusammenfassung"),
         QStringLiteral("Neue Schlagzeile von Feed A: Nur Zusammenfassung")},
        {QStringLiteral(" - : "), QStringLiteral("..."), QString()},
        {QStringLiteral("<speak><prosody rate='x-fast'>Hallo</prosody></speak>"), QString(),
         QStringLiteral(
             "Neue Schlagzeile von Feed A: <speak><prosody rate='x-fast'>Hallo</prosody></speak>")},
    };
    for (const Case& c : cases) {
        Headline h = headline(QStringLiteral("u"), c.title);
        h.summary = c.summary;
        EXPECT_EQ(app->speech_area()._speech_text(h), c.spoken) << c.title.toStdString();
    }

    // A 200-character title is cut to 177 characters plus "...", which makes 180 characters.
    Headline long_title = headline(QStringLiteral("u"), QString(200, QLatin1Char('x')));
    const QString line = app->speech_area()._speech_plan_line(long_title);
    EXPECT_TRUE(line.endsWith(QStringLiteral(" | Feed A | Raumfahrt | ") + QString(177, QLatin1Char('x')) +
                              QStringLiteral("...")));
    // With no published time and an unreadable fetched time, the line shows "ohne Datum". The
    // title is trimmed.
    Headline undated = headline(QStringLiteral("u"), QStringLiteral("  Titel  "));
    undated.published_iso.clear();
    undated.fetched_iso = QStringLiteral("kaputt");
    EXPECT_EQ(app->speech_area()._speech_plan_line(undated),
              QStringLiteral("- ohne Datum | Feed A | Raumfahrt | Titel"));
}

// Status messages update the shown status, and one reporting an abort sets the abort time. The
// queue text, its export and the clear and speak-now actions behave as shown, including on an
// empty queue.
TEST_F(SpeechPlanning, StatusMessagesAndTheQueueWindow) {
    primary_.factory_throws = true;
    fallback_.factory_throws = true;
    auto app = make_app({}, [](AppSettings& s) {
        s.speech_deferred = true;
        s.deferred_speech_headlines = {headline(QStringLiteral("d"), QStringLiteral("<b>Aufgeschoben</b>"))};
    });
    app->speech_area()._handle_speech_status(QStringLiteral("Spricht: 3 Meldungen"));
    EXPECT_EQ(app->speech_area().speech_status_text(), QStringLiteral("Spricht: 3 Meldungen"));
    EXPECT_TRUE(app->speech_area().last_speech_abort_iso().isEmpty());
    // Only this abort message sets the abort time, while the first status message left it empty.
    app->speech_area()._handle_speech_status(QStringLiteral("Vorlesen abgebrochen"));
    EXPECT_FALSE(app->speech_area().last_speech_abort_iso().isEmpty());

    const QStringList text = app->speech_area()._speech_queue_text().split(QLatin1Char('\n'));
    // The first six lines show the deferral switch, one deferred headline, no unconfirmed
    // hand-overs and the latest status.
    EXPECT_EQ(text.mid(0, 6),
              QStringList({"Vorlese-Warteschlange", "", "Vorlesen verschieben: Ein", "Aufgeschoben: 1",
                           "An Sprachausgabe übergeben, noch ohne Rückmeldung: 0",
                           "Aktueller Status: Vorlesen abgebrochen"}));
    EXPECT_TRUE(text.contains(QStringLiteral("Noch ohne Rückmeldung")));
    // The list of headlines without feedback is empty, so the text ends with "- Keine.".
    EXPECT_EQ(text.last(), QStringLiteral("- Keine."));

    // The queue window is opened and then receives a status change while it is shown.
    app->speech_area().show_speech_queue();
    app->speech_area()._handle_speech_status(QStringLiteral("Vorlesen bereit"));
    app->speech_area().open_speech_queue_export();
    // The export writes a file and hands its path to open_local_page.
    ASSERT_EQ(opened_pages_.size(), 1);
    EXPECT_TRUE(QFile(opened_pages_[0]).exists());

    // The deferred queue is cleared only after the question, which answer_yes_ confirms, and the
    // question names the count of 1.
    app->speech_area().clear_deferred_speech_queue();
    EXPECT_EQ(questions_, QStringList({"1 aufgeschobene Vorlesungen löschen?"}));
    EXPECT_TRUE(app->settings().deferred_speech_headlines.isEmpty());
    // A second clear and a speak-now on the empty queue each show their own information text
    // instead of a question.
    app->speech_area().clear_deferred_speech_queue();
    app->speech_area().speak_deferred_speech_now();
    EXPECT_EQ(informations_, QStringList({"Die Vorlese-Warteschlange ist bereits leer.",
                                          "Die Vorlese-Warteschlange ist leer."}));
    // A manual request for a headline without text shows an information message instead of
    // queueing.
    app->speech_area().speak_headlines_manually({headline(QStringLiteral("x"), QString())});
    EXPECT_EQ(informations_.last(),
              QStringLiteral("Keine gespeicherte Schlagzeile mit sprechbarem Text gefunden."));
}

// The time-limit dialog offers 10 to 600 s starting from the current 90. Cancelling keeps the
// value, and a number is applied to the settings, the speech service and the file.
TEST_F(SpeechPlanning, TimeLimitAndRateSettings) {
    auto app = make_app();
    integer_answer_ = std::nullopt;
    app->speech_area().configure_speech_time_limit();
    EXPECT_EQ(asked_,
              QStringList({"Vorlese-Zeitlimit je Feed in Sekunden.\n\nErlaubt sind 10 bis 600 Sekunden.",
                           "90", "10", "600"}));
    EXPECT_EQ(app->settings().speech_batch_seconds, 90) << "cancelled";
    integer_answer_ = 45;
    app->speech_area().configure_speech_time_limit();
    EXPECT_EQ(app->settings().speech_batch_seconds, 45);
    EXPECT_EQ(app->speech_area().speech()->batch_seconds(), 45);
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().speech_batch_seconds, 45);

    // The rate is clamped to 50..200, and text that is not a number gives 100. So 20 becomes 50
    // and 999 becomes 200.
    const std::pair<const char*, int> rates[] = {{"abc", 100}, {"150", 150}, {"20", 50}, {"999", 200}};
    for (const auto& [text, expected] : rates) {
        app->speech_area().apply_speech_rate(QString::fromUtf8(text));
        EXPECT_EQ(app->settings().speech_rate_percent, expected) << text;
        EXPECT_EQ(app->speech_area().speech()->rate_percent(), expected) << text;
    }
}

// Only recent headlines with exactly this feed_url count, newest first by published time and
// limited to the given number.
TEST_F(SpeechPlanning, LatestHeadlinesOfAFeedComeFromTheRecentList) {
    auto app = make_app();
    app->settings().recent_headlines = {
        headline(QStringLiteral("a1"), QStringLiteral("A1"), QStringLiteral("https://a.example/rss"), 1),
        headline(QStringLiteral("b1"), QStringLiteral("B1"), QStringLiteral("https://b.example/rss"), 9),
        headline(QStringLiteral("a3"), QStringLiteral("A3"), QStringLiteral("https://a.example/rss"), 3),
        headline(QStringLiteral("a2"), QStringLiteral("A2"), QStringLiteral("https://a.example/rss"), 2)};
    // From a1, a3 and a2 (minutes 1, 3, 2), limit 2 gives a3 then a2. b1 is newer but belongs to
    // another feed.
    EXPECT_EQ(
        uids_of(app->speech_area()._latest_headlines_for_feed(QStringLiteral("https://a.example/rss"), 2)),
        QStringList({"a3", "a2"}));
    // A trailing slash makes a different feed URL, so nothing matches.
    EXPECT_TRUE(
        app->speech_area()._latest_headlines_for_feed(QStringLiteral("https://a.example/rss/")).isEmpty());
}

} // namespace
} // namespace merevane
