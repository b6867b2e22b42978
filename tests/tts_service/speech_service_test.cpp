/*
 * Tests the speech service, which queues batches of text, language and feed items, groups them by
 * feed, speaks them through a primary engine with a fallback, and reports status lines, beeps and
 * one result per batch. Each test drives scripted engines on a fake clock whose time moves as the
 * scripts say, so durations come out as exact numbers. A recorder collects what the callbacks
 * deliver, and tests wait on it because speaking runs on another thread. Gates hold the speech
 * thread inside engine hooks so a test can queue, cancel or sample at a chosen moment. Free
 * helpers for grouping, item parsing, clamping and timing thresholds are checked directly against
 * tables of cases.
 */
#include "tts_service/scripted_speech_engine.h"
#include "tts_service/speech_service.h"

#include "app_logging/app_logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QEvent>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace merevane {
namespace {

using test::EngineScript;
using test::FakeClock;
using test::SpeechRecorder;

// Holds the speech thread at a point of the script until the test has set the scene.
class Gate {
public:
    // Sets the flag under the mutex and notifies only after releasing it; a thread that checks the
    // flag under the same mutex cannot miss the change. Once opened the gate stays open, so any
    // later pass returns at once.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Returns when the gate is open, or after 20 s at most. On timeout it returns anyway, so a
    // stuck scene makes the test fail on its later expectations instead of hanging. The predicate
    // also covers spurious wakeups.
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Never reset, so each Gate serves one scene only.
    bool open_ = false;
};

// Builds one three-field tuple (text, language, feed) per pair, all with the same language, in the
// shape that speak_many_by_language accepts.
QList<QStringList> items(std::initializer_list<std::pair<const char*, const char*>> text_and_feed,
                         const QString& language = QStringLiteral("de")) {
    QList<QStringList> tuples;
    for (const auto& [text, feed] : text_and_feed) {
        tuples.append(QStringList{QString::fromUtf8(text), language, QString::fromUtf8(feed)});
    }
    return tuples;
}

// Two scripted engines share one clock, and a recorder collects what the service reports. start()
// builds the service from them, and tests that need other options build it by hand into the same
// member.
class SpeechServiceTest : public ::testing::Test {
protected:
    FakeClock clock;
    EngineScript primary{QStringLiteral("primary"), &clock};
    EngineScript fallback{QStringLiteral("fallback"), &clock};
    SpeechRecorder recorder;
    // Voice lists other threads are reading (passed to the service).
    std::shared_ptr<std::atomic<int>> voice_lists = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<SpeechService> service; // last member: ends before the scripts it uses

    // Wires every callback to the recorder and both engines' factories and identifiers, so
    // result.backend reads primary or fallback. The defaults are a 90 s group limit, no fallback
    // voice and an empty language map.
    void start(int batch_seconds = 90, const QString& voice_id = {}, const LanguageVoiceMap& voices = {}) {
        SpeechServiceOptions options;
        options.voice_id = voice_id;
        options.language_voice_ids = voices;
        options.batch_seconds = batch_seconds;
        options.status_callback = recorder.status_callback();
        options.result_callback = recorder.result_callback();
        options.beep = recorder.beep_callback();
        options.primary_engine = primary.factory();
        options.fallback_engine = fallback.factory();
        options.primary_backend = primary.identifier();
        options.fallback_backend = fallback.identifier();
        options.clock = clock.function();
        options.voice_lists_running = voice_lists;
        service = std::make_unique<SpeechService>(options);
    }

    // Waits for one result and then checks that there is exactly one. value(0) yields a default
    // SpeechResult when none arrived, so the test fails on its fields instead of crashing on an
    // empty list.
    SpeechResult only_result() {
        EXPECT_TRUE(recorder.wait_for_results(1));
        const QList<SpeechResult> results = recorder.results();
        EXPECT_EQ(results.size(), 1);
        return results.value(0);
    }
};

// Items 0 and 2 share feed A, which appears first, so they are spoken before item 1 of feed B.
// That gives the engine order a1, a2, b1 and spoken indexes 0, 2, 1. With the default script each
// item takes 1 s of the clock, 3.0 s in all.
TEST_F(SpeechServiceTest, SpeaksFeedGroupsInOrderOfFirstAppearance) {
    start();
    ASSERT_EQ(service->speak_many_by_language(items({{"a1", "A"}, {"b1", "B"}, {"a2", "A"}}),
                                              QStringLiteral("auto-1")),
              3);
    const SpeechResult result = only_result();
    EXPECT_EQ(result.batch_id, QStringLiteral("auto-1"));
    EXPECT_EQ(result.status, QStringLiteral("completed"));
    EXPECT_EQ(result.backend, QStringLiteral("primary"));
    EXPECT_EQ(result.requested_count, 3);
    EXPECT_EQ(result.spoken_count, 3);
    EXPECT_EQ(result.spoken_indexes, (QList<int>{0, 2, 1}));
    EXPECT_DOUBLE_EQ(result.elapsed_seconds, 3.0);
    EXPECT_EQ(primary.log(0).texts, (QStringList{"a1", "a2", "b1"}));
    // The statuses are expected in this order: queued, started, one progress line per item handed
    // to the engine, then ready.
    EXPECT_EQ(recorder.statuses(), (QStringList{"Wartet: 3 Meldungen", "Spricht: 3 Meldungen", "Spricht: 1/3",
                                                "Spricht: 2/3", "Spricht: 3/3", "Vorlesen bereit"}));
}

// Keys are trimmed, so "A " joins "A" and " B " joins "B". An empty key counts as Allgemein, so
// items 3 and 5 form one group. Groups keep the order of their first item, and an empty batch
// gives no groups.
TEST(SpeechGrouping, GroupsByTrimmedFeedKeyWithEmptyAsDefault) {
    const QList<SpeechItem> batch{{"0", "de", "A"}, {"1", "de", " B "}, {"2", "de", "A "},
                                  {"3", "de", ""},  {"4", "de", "B"},   {"5", "de", "Allgemein"}};
    EXPECT_EQ(_group_batch_by_feed(batch), (QList<QList<int>>{{0, 2}, {1, 4}, {3, 5}}));
    EXPECT_TRUE(_group_batch_by_feed({}).isEmpty());
}

TEST_F(SpeechServiceTest, TimeLimitCutsTheGroupAndTheNextGroupStartsWithAFullLimit) {
    // Each item takes 4 s against a 10 s limit. a0 ends at 4 s and a1 at 8 s; a2 starts at 8 s and
    // is cut at 10 s; a3 and a4 are never handed over. Group B starts its own 10 s, so b0 ends at
    // 14 s.
    primary.duration_ms = [](int, const QString&) { return 4000LL; };
    start(10);
    service->speak_many_by_language(
        items({{"a0", "A"}, {"a1", "A"}, {"a2", "A"}, {"a3", "A"}, {"a4", "A"}, {"b0", "B"}}));
    const SpeechResult result = only_result();
    EXPECT_EQ(result.status, QStringLiteral("completed"));
    EXPECT_EQ(result.requested_count, 6);
    // a2 was cut off at 10 s and is not counted; b0 got its own 10 s.
    EXPECT_EQ(result.spoken_indexes, (QList<int>{0, 1, 5}));
    EXPECT_EQ(result.spoken_count, 3);
    EXPECT_EQ(primary.log(0).texts, (QStringList{"a0", "a1", "a2", "b0"}));
    EXPECT_DOUBLE_EQ(result.elapsed_seconds, 14.0);
}

TEST_F(SpeechServiceTest, EngineThatNeverReportsBackIsCutOffByTheTimeLimit) {
    // A negative duration means the script never confirms an item, so each group runs its full 10
    // s. Two groups make 20 s with nothing counted, though one item of each group reached the
    // engine.
    primary.duration_ms = [](int, const QString&) { return -1LL; };
    start(10);
    service->speak_many_by_language(items({{"a", "A"}, {"b", "B"}}));
    const SpeechResult result = only_result();
    EXPECT_EQ(result.status, QStringLiteral("completed"));
    EXPECT_EQ(result.spoken_count, 0);
    EXPECT_TRUE(result.spoken_indexes.isEmpty());
    EXPECT_DOUBLE_EQ(result.elapsed_seconds, 20.0);
    EXPECT_EQ(primary.log(0).texts, (QStringList{"a", "b"}));
}

TEST_F(SpeechServiceTest, AbortMidBatchEndsWithinOneSliceAndDropsWaitingBatches) {
    Gate gate;
    std::atomic<int> waits_at_abort{-1};
    // The gate holds the first engine's creation until both further batches are queued, so they
    // are waiting when the abort comes.
    primary.on_create = [&](int engine) {
        if (engine == 0) {
            gate.pass();
        }
    };
    // Cancels from inside the fourth wait on the second utterance and records the total number of
    // waits so far. The test expects at most one more wait after that and at least one purge of
    // the engine.
    primary.on_wait = [&](int engine, int wait, int utterance) {
        if (engine == 0 && utterance == 1 && wait == 3) {
            waits_at_abort = primary.total_waits();
            service->cancel_current();
        }
    };
    start();
    service->speak_many_by_language(items({{"a0", "A"}, {"a1", "A"}, {"a2", "A"}}), QStringLiteral("erste"));
    service->speak_many_by_language(items({{"w", "A"}}), QStringLiteral("wartet-1"));
    service->speak_many_by_language(items({{"w", "A"}}), QStringLiteral("wartet-2"));
    gate.open();

    const SpeechResult result = only_result();
    EXPECT_EQ(result.batch_id, QStringLiteral("erste"));
    EXPECT_EQ(result.status, QStringLiteral("aborted"));
    EXPECT_EQ(result.spoken_indexes, QList<int>{0});
    EXPECT_EQ(result.spoken_count, 1);
    EXPECT_LE(primary.total_waits() - waits_at_abort, 1);
    EXPECT_GE(primary.log(0).purges, 1);
    // Only the running batch gets a result; the two waiting batches leave none. The aborted status
    // line is expected twice.
    EXPECT_EQ(recorder.statuses().count(QStringLiteral("Vorlesen abgebrochen")), 2);

    // The waiting batches are gone; a batch queued after the abort is spoken as usual.
    service->speak_many_by_language(items({{"danach", "A"}}), QStringLiteral("danach"));
    ASSERT_TRUE(recorder.wait_for_results(2));
    const QList<SpeechResult> results = recorder.results();
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[1].batch_id, QStringLiteral("danach"));
    EXPECT_EQ(results[1].status, QStringLiteral("completed"));
    // The aborted engine is not reused: the batch queued after the abort is spoken by a second
    // engine.
    EXPECT_EQ(primary.engines_created(), 2);
}

TEST_F(SpeechServiceTest, AbortBetweenTakingAndStartingABatchIsNotLost) {
    // This hook runs once the worker has taken the batch and is creating its engine, before
    // anything is spoken. Cancelling here must still end that batch as aborted with nothing sent
    // to the engine, and the request made right after must still be spoken.
    primary.on_create = [&](int engine) {
        if (engine == 0) {
            // The worker has taken the batch; the user aborts and at once asks for another headline.
            service->cancel_current();
            service->speak_many_by_language(items({{"nochmal", "A"}}), QStringLiteral("nochmal"));
        }
    };
    start();
    service->speak_many_by_language(items({{"x", "A"}, {"y", "A"}}), QStringLiteral("alt"));
    ASSERT_TRUE(recorder.wait_for_results(2));
    const QList<SpeechResult> results = recorder.results();
    EXPECT_EQ(results[0].batch_id, QStringLiteral("alt"));
    EXPECT_EQ(results[0].status, QStringLiteral("aborted"));
    EXPECT_EQ(results[0].spoken_count, 0);
    EXPECT_TRUE(primary.log(0).texts.isEmpty());
    EXPECT_EQ(results[1].batch_id, QStringLiteral("nochmal"));
    EXPECT_EQ(results[1].status, QStringLiteral("completed"));
    EXPECT_EQ(results[1].spoken_indexes, QList<int>{0});
}

// A cancel made while nothing runs must not be kept and applied to the next batch.
TEST_F(SpeechServiceTest, CancelWhileIdleDoesNotTouchLaterBatches) {
    start();
    service->cancel_current();
    service->speak_many_by_language(items({{"x", "A"}}));
    const SpeechResult result = only_result();
    EXPECT_EQ(result.status, QStringLiteral("completed"));
    EXPECT_EQ(result.spoken_count, 1);
}

// Each case breaks the primary in a different way. The fallback must speak only what the primary
// has not confirmed, and the result lists every item as spoken under backend fallback.
TEST_F(SpeechServiceTest, PrimaryFailureHandsTheRestOfTheBatchToTheFallback) {
    struct Case {
        const char* name;
        std::function<void(EngineScript&)> break_primary;
        QStringList fallback_texts; // what is left after the primary's confirmed items
    };
    // With fail_start_at 1, a gets through, so the fallback starts at b. A failing utterance state
    // confirms nothing, so all three items move. When c never begins, only c is left for the
    // fallback.
    const QList<Case> cases{
        {"engine cannot be created", [](EngineScript& s) { s.factory_throws = true; }, {"a", "b", "c"}},
        {"second utterance cannot start", [](EngineScript& s) { s.fail_start_at = 1; }, {"b", "c"}},
        {"utterance fails", [](EngineScript& s) { s.fail_state = true; }, {"a", "b", "c"}},
        {"third utterance never begins",
         [](EngineScript& s) { s.never_starts = [](int, const QString& text) { return text == "c"; }; },
         {"c"}},
    };
    // Each case builds its own clock, scripts, recorder and service, so the cases share no state.
    // The service is reset before the scripts of its round go out of scope.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock case_clock;
        EngineScript broken(QStringLiteral("primary"), &case_clock);
        EngineScript spare(QStringLiteral("fallback"), &case_clock);
        c.break_primary(broken);
        SpeechRecorder case_recorder;
        SpeechServiceOptions options;
        options.primary_engine = broken.factory();
        options.fallback_engine = spare.factory();
        options.result_callback = case_recorder.result_callback();
        options.clock = case_clock.function();
        auto case_service = std::make_unique<SpeechService>(options);
        case_service->speak_many_by_language(items({{"a", "A"}, {"b", "A"}, {"c", "B"}}));
        ASSERT_TRUE(case_recorder.wait_for_results(1));
        const SpeechResult result = case_recorder.results().value(0);
        EXPECT_EQ(result.status, QStringLiteral("completed"));
        EXPECT_EQ(result.backend, QStringLiteral("fallback"));
        EXPECT_EQ(result.spoken_indexes, (QList<int>{0, 1, 2}));
        EXPECT_EQ(spare.log(0).texts, c.fallback_texts);
        case_service.reset();
    }
}

TEST_F(SpeechServiceTest, KeptPrimaryEngineServesLaterBatchesAndIsRenewedWhenItFails) {
    // Each engine fails from its second utterance on: the kept engine speaks the first batch, fails on the
    // second, and a fresh primary engine takes that batch over before any fallback is needed.
    primary.fail_start_at = 1;
    SpeechServiceOptions options;
    options.result_callback = recorder.result_callback();
    options.primary_engine = primary.factory();
    options.fallback_engine = fallback.factory();
    options.clock = clock.function();
    // With this flag set, the engine that spoke the first batch is used again for the second. When
    // it fails there, a new primary engine takes over, as the two engines created and the unused
    // fallback show.
    options.keep_primary_engine = true;
    service = std::make_unique<SpeechService>(options);

    service->speak_many_by_language(items({{"eins", "A"}}), QStringLiteral("erste"));
    ASSERT_TRUE(recorder.wait_for_results(1));
    service->speak_many_by_language(items({{"zwei", "A"}}), QStringLiteral("zweite"));
    ASSERT_TRUE(recorder.wait_for_results(2));

    const QList<SpeechResult> results = recorder.results();
    for (const SpeechResult& result : results) {
        SCOPED_TRACE(result.batch_id.toStdString());
        EXPECT_EQ(result.status, QStringLiteral("completed"));
        EXPECT_EQ(result.backend, QStringLiteral("primary"));
        EXPECT_EQ(result.spoken_count, 1);
    }
    EXPECT_EQ(primary.engines_created(), 2);
    EXPECT_EQ(primary.log(0).texts, (QStringList{"eins"}));
    EXPECT_EQ(primary.log(1).texts, (QStringList{"zwei"}));
    EXPECT_EQ(fallback.engines_created(), 0);
}

TEST_F(SpeechServiceTest, BothEnginesFailingGivesFailedAndTheWorkerGoesOn) {
    primary.factory_throws = true;
    fallback.factory_throws = true;
    start();
    service->speak_many_by_language(items({{"a", "A"}, {"b", "A"}}), QStringLiteral("kaputt"));
    const SpeechResult result = only_result();
    // The fields in order are batch id, requested count, spoken count, status, backend, elapsed
    // seconds, error and spoken indexes. When no engine can be made, the backend reads unbekannt
    // and the error reads fallback unavailable.
    EXPECT_EQ(result, (SpeechResult{"kaputt", 2, 0, "failed", "unbekannt", 0.0, "fallback unavailable", {}}));
    EXPECT_EQ(recorder.statuses().last(), QStringLiteral("Vorlesen fehlgeschlagen"));
    EXPECT_TRUE(recorder.wait_for_beeps(1));

    // The worker keeps running after the failure. Once the fallback can be created again, the next
    // batch completes, and no second beep follows.
    fallback.factory_throws = false;
    service->speak_many_by_language(items({{"c", "A"}}), QStringLiteral("heil"));
    ASSERT_TRUE(recorder.wait_for_results(2));
    const SpeechResult next = recorder.results()[1];
    EXPECT_EQ(next.status, QStringLiteral("completed"));
    EXPECT_EQ(next.backend, QStringLiteral("fallback"));
    EXPECT_EQ(recorder.beeps(), 1);
}

TEST_F(SpeechServiceTest, UnusuallyShortRunIsRetriedWithTheSystemDefault) {
    // The first engine confirms each item after 0.1 s, the retry's engine after 1 s.
    primary.duration_ms = [](int engine, const QString&) { return engine == 0 ? 100LL : 1000LL; };
    // The retry picks auto-de, the voice that lists de-DE, for the de items; stimme-de lists no
    // language at all.
    primary.voices = {EngineVoice{"auto-de", "Automatisch", {"de-DE"}},
                      EngineVoice{"stimme-de", "Gewählt", {}}};
    // Three items at 0.1 s each make 0.3 s, below the 1.05 s threshold for three items, so the
    // batch is retried. The retry's engine takes 1 s per item, giving 3.3 s in total, and its
    // backend gets the +Systemstandard suffix.
    start(90, QStringLiteral("stimme-fallback"), LanguageVoiceMap{{"de", "stimme-de"}});
    service->speak_many_by_language(items({{"a", "A"}, {"b", "A"}, {"c", "A"}}));
    const SpeechResult result = only_result();
    EXPECT_EQ(result.status, QStringLiteral("completed"));
    EXPECT_EQ(result.backend, QStringLiteral("primary+Systemstandard"));
    EXPECT_EQ(result.spoken_indexes, (QList<int>{0, 1, 2}));
    EXPECT_NEAR(result.elapsed_seconds, 3.3, 1e-9);
    ASSERT_EQ(primary.engines_created(), 2);
    EXPECT_EQ(primary.log(0).voices_set, QStringList{"stimme-de"});
    // The retry knows neither the configured language voices nor the fallback voice.
    EXPECT_EQ(primary.log(1).voices_set, QStringList{"auto-de"});
    EXPECT_TRUE(recorder.statuses().contains(QStringLiteral("Wiederhole mit Systemstandard")));
}

TEST_F(SpeechServiceTest, RetryThatIsUnusuallyShortAgainFails) {
    // At 50 ms per item, the first run and the retry take 0.15 s each, 0.3 s together. The retry
    // is too short as well, so the batch fails with SILENT_ENGINE_ERROR and a beep.
    primary.duration_ms = [](int, const QString&) { return 50LL; };
    start();
    service->speak_many_by_language(items({{"a", "A"}, {"b", "A"}, {"c", "A"}}), QStringLiteral("stumm"));
    const SpeechResult result = only_result();
    EXPECT_EQ(result.status, QStringLiteral("failed"));
    EXPECT_EQ(result.backend, QStringLiteral("unbekannt"));
    EXPECT_EQ(result.error, QString::fromUtf8(SILENT_ENGINE_ERROR));
    EXPECT_EQ(result.spoken_count, 0);
    EXPECT_NEAR(result.elapsed_seconds, 0.3, 1e-9);
    EXPECT_EQ(recorder.statuses().last(), QStringLiteral("Vorlesen fehlgeschlagen"));
    EXPECT_TRUE(recorder.wait_for_beeps(1));
}

TEST_F(SpeechServiceTest, NormalDurationIsNotRetried) {
    // At 400 ms each, three items take 1.2 s, which is not below 1.05 s, so one engine is enough
    // and nothing is retried.
    primary.duration_ms = [](int, const QString&) { return 400LL; };
    start();
    service->speak_many_by_language(items({{"a", "A"}, {"b", "A"}, {"c", "A"}}));
    const SpeechResult result = only_result();
    EXPECT_EQ(result.backend, QStringLiteral("primary"));
    EXPECT_NEAR(result.elapsed_seconds, 1.2, 1e-9);
    EXPECT_EQ(primary.engines_created(), 1);
}

TEST(SpeechTiming, UnusuallyShortThresholds) {
    struct Case {
        double elapsed;
        int count;
        bool expected;
    };
    // The table gives these thresholds: a count of zero or less is never short, one item is short
    // below 0.8 s, three below 1.05 s, and nine or fifty below 3.0 s.
    const Case cases[] = {{0.5, 0, false},  {0.5, -1, false}, {0.79, 1, true}, {0.8, 1, false},
                          {1.04, 3, true},  {1.05, 3, false}, {2.99, 9, true}, {3.0, 9, false},
                          {2.99, 50, true}, {3.0, 50, false}, {0.5, 3, true},  {1.2, 3, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(_looks_unusually_short(c.elapsed, c.count), c.expected) << c.elapsed << " s, " << c.count;
    }
}

TEST_F(SpeechServiceTest, SampleEndsWaitingBatchesAsAbortedAndFollowsTheRunningOne) {
    Gate taken;
    Gate gate;
    // The taken gate opens once the worker creates the engine for the running batch, so the calls
    // that follow find that batch running. The other gate then holds that engine until the waiting
    // work is settled.
    primary.on_create = [&](int engine) {
        if (engine == 0) {
            taken.open();
            gate.pass();
        }
    };
    start(90, QStringLiteral("stimme-alt"));
    service->speak_many_by_language(items({{"läuft", "A"}}), QStringLiteral("läuft"));
    taken.pass();
    service->speak_many_by_language(items({{"wartet", "A"}, {"auch", "B"}}), QStringLiteral("wartet"));
    service->speak_sample(QStringLiteral("erste Probe"), QStringLiteral("de"));
    // This second sample replaces the first. Its text is trimmed, its language is given as DE_de,
    // and its own voice takes the place of the service's voice.
    service->speak_sample(QStringLiteral("  Probe  "), QStringLiteral("DE_de"),
                          QStringLiteral("stimme-probe"));
    // The waiting news batch ends at once, with nothing spoken, so its headlines can be accounted for; the
    // replaced sample (no batch id) gets no result.
    ASSERT_TRUE(recorder.wait_for_results(1));
    EXPECT_EQ(recorder.results()[0], (SpeechResult{"wartet", 2, 0, "aborted", "", 0.0,
                                                   QString::fromUtf8(SAMPLE_DROPPED_ERROR), {}}));
    // Releasing the engine lets the running batch finish; the sample then speaks on a second
    // engine.
    gate.open();

    ASSERT_TRUE(recorder.wait_for_results(3));
    const QList<SpeechResult> results = recorder.results();
    EXPECT_EQ(results[1].batch_id, QStringLiteral("läuft"));
    EXPECT_EQ(results[1].status, QStringLiteral("completed"));
    EXPECT_EQ(results[2].batch_id, QString());
    EXPECT_EQ(results[2].status, QStringLiteral("completed"));
    EXPECT_EQ(primary.log(1).texts, QStringList{"Probe"});
    EXPECT_EQ(primary.log(1).voices_set, QStringList{"stimme-probe"});
    EXPECT_TRUE(recorder.statuses().contains(QStringLiteral("Probe wartet")));
    EXPECT_EQ(primary.engines_created(), 2);
    // A zero timeout checks at once that no fourth result, for the replaced sample, has appeared.
    EXPECT_FALSE(recorder.wait_for_results(4, std::chrono::seconds(0)));
}

TEST_F(SpeechServiceTest, BlankSampleAndBlankBatchesQueueNothing) {
    start();
    // speak_many trims each text, drops blank ones and returns how many items were queued. A tuple
    // that holds only a text queues nothing, and a blank sample emits no status at all.
    EXPECT_EQ(service->speak_many({}), 0);
    EXPECT_EQ(service->speak_many({QStringLiteral("  "), QString()}), 0);
    EXPECT_EQ(service->speak_many_by_language(QList<QStringList>{QStringList{QStringLiteral("nur Text")}}),
              0);
    service->speak_sample(QStringLiteral(" \t"), QStringLiteral("de"));
    EXPECT_TRUE(recorder.statuses().isEmpty());
    ASSERT_EQ(service->speak_many({QStringLiteral(" eins "), QStringLiteral(""), QStringLiteral("zwei")}), 2);
    const SpeechResult result = only_result();
    EXPECT_EQ(result.requested_count, 2);
    EXPECT_EQ(primary.log(0).texts, (QStringList{"eins", "zwei"}));
    EXPECT_EQ(recorder.statuses().first(), QStringLiteral("Wartet: 2 Meldungen"));
}

TEST(SpeechItems, TuplesBecomeItemsByTheirRules) {
    // A tuple needs at least a text and a language, and a blank text drops it. The language is
    // trimmed, lowercased and cut at the first - or _. A missing or blank feed becomes Allgemein,
    // and fields after the third are ignored.
    const QList<QStringList> tuples{
        {QStringLiteral("nur Text")},
        {QStringLiteral("   "), QStringLiteral("de")},
        {QStringLiteral(" Hallo "), QStringLiteral(" DE_de ")},
        {QStringLiteral("Hi"), QString(), QStringLiteral("  ")},
        {QStringLiteral("Yo"), QStringLiteral("en-GB"), QStringLiteral(" https://feed.example/a ")},
        {QStringLiteral("Ohne"), QString()},
        {QStringLiteral("Extra"), QStringLiteral("fr"), QStringLiteral("F"), QStringLiteral("ignoriert")},
    };
    const QList<SpeechItem> expected{
        {"Hallo", "de", "de"},     {"Hi", "", "Allgemein"}, {"Yo", "en", "https://feed.example/a"},
        {"Ohne", "", "Allgemein"}, {"Extra", "fr", "F"},
    };
    EXPECT_EQ(_speech_items_from_tuples(tuples), expected);
}

TEST(SpeechClamping, RateAndBatchSecondsFromAnyValue) {
    struct Case {
        QString text;
        int rate;
        int seconds;
    };
    // The rate is clamped to 50 to 200 percent and the batch seconds to 10 to 600. Text that is
    // not a finite decimal number (abc, inf, nan, 0x20) gives the defaults 100 and 90. Fractions
    // are truncated before clamping: 12.9 gives 12 seconds but a rate of 50, and 199.99 gives 199
    // for both.
    const QList<Case> cases{
        {"abc", 100, 90},   {"", 100, 90},        {"250", 200, 250}, {"12.9", 50, 12},    {"5", 50, 10},
        {"9999", 200, 600}, {" 150 ", 150, 150},  {"1e2", 100, 100}, {"-7", 50, 10},      {"inf", 100, 90},
        {"nan", 100, 90},   {"199.99", 199, 199}, {"0x20", 100, 90}, {"600.5", 200, 600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_clamp_rate_percent(c.text), c.rate) << c.text.toStdString();
        EXPECT_EQ(_clamp_speech_batch_seconds(c.text), c.seconds) << c.text.toStdString();
    }
    // The numeric overloads follow the same rules.
    EXPECT_EQ(_clamp_rate_percent(12.9), 50);
    EXPECT_EQ(_clamp_rate_percent(250), 200);
    EXPECT_EQ(_clamp_rate_percent(std::numeric_limits<double>::quiet_NaN()), 100);
    EXPECT_EQ(_clamp_speech_batch_seconds(std::numeric_limits<double>::infinity()), 90);
    EXPECT_EQ(_clamp_speech_batch_seconds(5), 10);
}

TEST(SpeechClamping, ServiceClampsWhatItIsGiven) {
    SpeechServiceOptions options;
    options.rate_percent = 20;
    options.batch_seconds = 9999;
    options.primary_engine = [] { return std::unique_ptr<SpeechEngine>(); };
    // The constructor clamps the options (20 becomes 50, 9999 becomes 600), and the setters clamp
    // too. The factory here returns an empty pointer, since the test only reads settings.
    SpeechService service(options);
    EXPECT_EQ(service.rate_percent(), 50);
    EXPECT_EQ(service.batch_seconds(), 600);
    service.set_rate_percent(201);
    service.set_batch_seconds(3);
    EXPECT_EQ(service.rate_percent(), 200);
    EXPECT_EQ(service.batch_seconds(), 10);
}

TEST(SpeechRates, QtRateTable) {
    // Percentages from 50 to 200 map linearly onto -0.5 to 1.0, as (percent - 100) / 100. Values
    // out of range are clamped first, so 0 gives -0.5 and 250 gives 1.0.
    const std::pair<int, double> cases[] = {{50, -0.5}, {75, -0.25}, {100, 0.0}, {150, 0.5},
                                            {200, 1.0}, {0, -0.5},   {250, 1.0}};
    for (const auto& [percent, rate] : cases) {
        EXPECT_DOUBLE_EQ(qt_speech_rate(percent), rate) << percent;
    }
}

TEST_F(SpeechServiceTest, QueuedBatchKeepsTheSettingsOfItsQueueTime) {
    Gate gate;
    // The gate holds the first engine until both batches are queued. Each batch must then use the
    // voice and rate that were set before it was queued.
    primary.on_create = [&](int engine) {
        if (engine == 0) {
            gate.pass();
        }
    };
    start();
    // DE-at is stored under the key de, since the de item of the first batch gets the voice alt.
    service->set_language_voice(QStringLiteral("DE-at"), QStringLiteral("alt"));
    service->set_rate_percent(150);
    service->speak_many_by_language(items({{"eins", "A"}}));
    // Replaces that same de entry, for later batches only.
    service->set_language_voice(QStringLiteral("de"), QStringLiteral("neu"));
    service->set_rate_percent(80);
    service->speak_many_by_language(items({{"zwei", "A"}}));
    gate.open();
    ASSERT_TRUE(recorder.wait_for_results(2));
    EXPECT_EQ(primary.log(0).voices_set, QStringList{"alt"});
    EXPECT_EQ(primary.log(0).rate_percent, 150);
    EXPECT_EQ(primary.log(1).voices_set, QStringList{"neu"});
    EXPECT_EQ(primary.log(1).rate_percent, 80);
}

TEST_F(SpeechServiceTest, VoicePerItemComesFromTheMapThenTheAutomaticChoiceThenTheFallback) {
    struct Case {
        const char* name;
        bool voices_throw;
        QStringList expected;
    };
    // de_DE finds map-de through the language map. en finds auto-en, the first listed voice whose
    // language matches, with en_US counting as en. fr finds no voice with an id, so it falls back
    // to fallback-v. The fourth item, fr again, adds no entry. When voices cannot be listed, en
    // falls back too, which leaves a single fallback-v entry after map-de.
    const QList<Case> cases{
        {"voices listed", false, {"map-de", "auto-en", "fallback-v"}},
        {"voices not listable", true, {"map-de", "fallback-v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock case_clock;
        EngineScript engine(QStringLiteral("primary"), &case_clock);
        engine.voices = {EngineVoice{"", "Ohne Id", {"fr"}}, EngineVoice{"auto-en", "English", {"en_US"}},
                         EngineVoice{"auto-en-2", "English 2", {"en"}}, EngineVoice{"map-de", "Karte", {}},
                         EngineVoice{"fallback-v", "Ersatz", {}}};
        engine.voices_throw = c.voices_throw;
        SpeechRecorder case_recorder;
        SpeechServiceOptions options;
        options.voice_id = QStringLiteral("fallback-v");
        options.language_voice_ids = {{"de", "map-de"}};
        options.primary_engine = engine.factory();
        options.result_callback = case_recorder.result_callback();
        options.clock = case_clock.function();
        auto case_service = std::make_unique<SpeechService>(options);
        case_service->speak_many_by_language(
            {{"de", "de_DE", "A"}, {"en", "en", "A"}, {"fr", "fr", "A"}, {"fr2", "fr", "A"}});
        ASSERT_TRUE(case_recorder.wait_for_results(1));
        EXPECT_EQ(case_recorder.results()[0].spoken_count, 4);
        EXPECT_EQ(engine.log(0).voices_set, c.expected);
        case_service.reset();
    }
}

TEST_F(SpeechServiceTest, MarkupAndControlTextReachTheEngineAsPlainData) {
    start();
    // Markup, control characters and shell syntax reach the engine as text that only trimming
    // changes, and all three items count as spoken.
    const QStringList hostile{QStringLiteral("<speak><break time=\"10s\"/>x</speak>"),
                              QStringLiteral("\x1b[2J Titel \x07"),
                              QStringLiteral("$(rm -rf ~) `id` && \"%1\"")};
    QList<QStringList> tuples;
    for (const QString& text : hostile) {
        tuples.append({text, QStringLiteral("de"), QStringLiteral("A")});
    }
    service->speak_many_by_language(tuples);
    EXPECT_EQ(only_result().spoken_count, 3);
    EXPECT_EQ(primary.log(0).texts, (QStringList{hostile[0], hostile[1].trimmed(), hostile[2]}));
}

TEST_F(SpeechServiceTest, FailingCallbacksAreLoggedAndTheServiceGoesOn) {
    SpeechServiceOptions options;
    // Throws on every status; the batch still completes and delivers its result.
    options.status_callback = [](const QString&) { throw std::runtime_error("status kaputt"); };
    options.result_callback = recorder.result_callback();
    options.primary_engine = primary.factory();
    options.clock = clock.function();
    service = std::make_unique<SpeechService>(options);
    service->speak_many_by_language(items({{"a", "A"}}));
    EXPECT_EQ(only_result().status, QStringLiteral("completed"));
}

TEST_F(SpeechServiceTest, KeptEngineStartsEveryBatchAtTheSystemDefaultAndSeesNewVoices) {
    primary.voices = {EngineVoice{"stimme-en", "Englisch", {"en"}}};
    SpeechServiceOptions options;
    options.result_callback = recorder.result_callback();
    options.primary_engine = primary.factory();
    options.clock = clock.function();
    options.keep_primary_engine = true;
    options.language_voice_ids = {{"en", "stimme-en"}};
    // One kept engine serves three batches. An item with no mapped or matching voice is spoken
    // with an empty voice, which is the system default. Voices installed between batches are seen
    // by the next batch.
    service = std::make_unique<SpeechService>(options);

    service->speak_many_by_language({{"english", "en", "A"}});
    ASSERT_TRUE(recorder.wait_for_results(1));
    // An item without a voice of its own: the system default, not the previous batch's voice.
    service->speak_many_by_language({{"français", "fr", "A"}});
    ASSERT_TRUE(recorder.wait_for_results(2));
    // A voice installed while the program runs is chosen by the next batch.
    primary.install_voices({EngineVoice{"stimme-en", "Englisch", {"en"}}, EngineVoice{"neu-fr", "Neu", {"fr"}}});
    service->speak_many_by_language({{"encore", "fr", "A"}});
    ASSERT_TRUE(recorder.wait_for_results(3));

    ASSERT_EQ(primary.engines_created(), 1);
    const test::EngineLog log = primary.log(0);
    EXPECT_EQ(log.batches_begun, 3);
    EXPECT_EQ(log.utterance_voices, (QStringList{"stimme-en", "", "neu-fr"}));
}

TEST_F(SpeechServiceTest, StoredVoiceIdsAreMatchedByOneRuleForEveryEngine) {
    struct Case {
        const char* name;
        const char* stored;
        QStringList expected_set;
    };
    // Stored ids match case-insensitively: exactly, when either id contains the other, or by a
    // voice name. When nothing matches, no voice is set.
    const QList<Case> cases{
        {"exact, case-folded", "STIMME-DE", {"stimme-de"}},
        {"stored id contains the engine id", "Tokens/stimme-de", {"stimme-de"}},
        {"engine id contains the stored id", "mbrola", {"voices/mbrola-de1"}},
        {"engine name as another engine shows it", "German", {"gmw/de"}},
        {"no installed voice: left unchanged", "unbekannt", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs twice, once with the scripted engine as the primary and once as the
        // fallback with no primary factory given.
        for (EngineScript* script : {&primary, &fallback}) {
            FakeClock case_clock;
            EngineScript engine(script->identifier(), &case_clock);
            engine.voices = {EngineVoice{"gmw/de", "German", {"de"}}, EngineVoice{"stimme-de", "Anna", {"de"}},
                             EngineVoice{"voices/mbrola-de1", "Mbrola", {"de"}}};
            SpeechRecorder case_recorder;
            SpeechServiceOptions options;
            options.language_voice_ids = {{"xx", QString::fromUtf8(c.stored)}};
            // The same rule whichever engine speaks: once as the primary, once as the fallback.
            if (script == &primary) {
                options.primary_engine = engine.factory();
            } else {
                options.fallback_engine = engine.factory();
            }
            options.result_callback = case_recorder.result_callback();
            options.clock = case_clock.function();
            auto case_service = std::make_unique<SpeechService>(options);
            case_service->speak_many_by_language({{"Text", "xx", "A"}});
            ASSERT_TRUE(case_recorder.wait_for_results(1));
            EXPECT_EQ(engine.log(0).voices_set, c.expected_set);
            case_service.reset();
        }
    }
}

TEST_F(SpeechServiceTest, UtteranceThatNeverBeginsCountsAsEngineFailureAfterTheStartTimeout) {
    // b never begins on the primary. After the start timeout the primary counts as failed, and the
    // fallback speaks b and c.
    primary.never_starts = [](int, const QString& text) { return text == "b"; };
    start(90);
    service->speak_many_by_language(items({{"a", "A"}, {"b", "A"}, {"c", "B"}}));
    const SpeechResult result = only_result();
    EXPECT_EQ(result.status, QStringLiteral("completed"));
    EXPECT_EQ(result.backend, QStringLiteral("fallback"));
    EXPECT_EQ(result.spoken_indexes, (QList<int>{0, 1, 2}));
    EXPECT_EQ(primary.log(0).texts, (QStringList{"a", "b"}));
    EXPECT_EQ(fallback.log(0).texts, (QStringList{"b", "c"}));
    // 1 s for "a", the 10 s start timeout, then 1 s each for "b" and "c": far below the 90 s group limit.
    EXPECT_NEAR(result.elapsed_seconds, 13.0, 0.2);
}

// Another thread of the program reads the engine's voice list (the main window or the diagnostics opened
// during a batch); the engine's server answers that first, and "b" waits behind it for 30 s of the clock.
TEST_F(SpeechServiceTest, AnUtteranceWaitingBehindAVoiceListIsNotOverdueButTheTimeoutCountsAgainAfterIt) {
    // In the true round b begins once the list has ended; in the false round b never begins.
    for (const bool begins : {true, false}) {
        SCOPED_TRACE(begins ? "begins after the list" : "never begins");
        EngineScript engine{QStringLiteral("primary"), &clock};
        EngineScript spare{QStringLiteral("fallback"), &clock};
        const auto lists = voice_lists;
        // Marks a voice list as running from the first wait on utterance 1 and clears it at wait
        // 300; those waits span the 30 s named above. The lambdas hold their own copy of the
        // shared pointer, and holds_start keeps b from beginning while a list runs.
        engine.on_wait = [lists](int, int wait, int utterance) {
            if (utterance == 1 && wait == 0) {
                *lists = 1;
            } else if (utterance == 1 && wait == 300) {
                *lists = 0;
            }
        };
        engine.holds_start = [lists] { return lists->load() > 0; };
        if (!begins) {
            engine.never_starts = [](int, const QString& text) { return text == "b"; };
        }
        SpeechRecorder case_recorder;
        SpeechServiceOptions options;
        options.result_callback = case_recorder.result_callback();
        options.primary_engine = engine.factory();
        options.fallback_engine = spare.factory();
        options.primary_backend = engine.identifier();
        options.fallback_backend = spare.identifier();
        options.clock = clock.function();
        options.voice_lists_running = voice_lists;
        auto case_service = std::make_unique<SpeechService>(options);
        // Both rounds share the fixture clock, so time is measured as the difference from this
        // reading.
        const double before = clock.seconds();
        case_service->speak_many_by_language(items({{"a", "A"}, {"b", "A"}, {"c", "B"}}));
        ASSERT_TRUE(case_recorder.wait_for_results(1));
        const SpeechResult result = case_recorder.results().value(0);
        EXPECT_EQ(result.status, QStringLiteral("completed"));
        EXPECT_EQ(result.spoken_indexes, (QList<int>{0, 1, 2}));
        if (begins) {
            // 1 s for "a", 30 s behind the list, 1 s each for "b" and "c".
            EXPECT_EQ(result.backend, QStringLiteral("primary"));
            EXPECT_NEAR(clock.seconds() - before, 33.0, 0.3);
        } else {
            // The start timeout counts from the end of the list: 1 + 30 + 10, then "b" and "c" elsewhere.
            EXPECT_EQ(result.backend, QStringLiteral("fallback"));
            EXPECT_EQ(spare.log(0).texts, (QStringList{"b", "c"}));
            EXPECT_NEAR(clock.seconds() - before, 43.0, 0.3);
        }
        case_service.reset();
        *voice_lists = 0;
    }
}

TEST_F(SpeechServiceTest, FailureAfterATimeLimitCutDoesNotSpeakTheCutItemsAgain) {
    // Group A is cut at 10 s after a0 and a1; b1 fails on the primary; the fallback goes on with b1 only.
    primary.duration_ms = [](int, const QString&) { return 4000LL; };
    fallback.duration_ms = [](int, const QString&) { return 4000LL; };
    // Utterances are counted from zero, so the fifth one fails. a0, a1, a2 and b0 take 0 to 3, and
    // b1 fails on the primary.
    primary.fail_start_at = 4;
    start(10);
    service->speak_many_by_language(
        items({{"a0", "A"}, {"a1", "A"}, {"a2", "A"}, {"a3", "A"}, {"b0", "B"}, {"b1", "B"}}));
    const SpeechResult result = only_result();
    EXPECT_EQ(primary.log(0).texts, (QStringList{"a0", "a1", "a2", "b0"}));
    EXPECT_EQ(fallback.log(0).texts, (QStringList{"b1"}));
    // a2 reached the engine but was cut, so it is not among the spoken indexes; a3 never reached
    // an engine.
    EXPECT_EQ(result.spoken_indexes, (QList<int>{0, 1, 4, 5}));
    // The count of the status line: items handed to an engine, each once, the cut-off a3 not among them.
    const QStringList statuses = recorder.statuses();
    EXPECT_TRUE(statuses.contains(QStringLiteral("Spricht: 4/6")));
    EXPECT_EQ(statuses.count(QStringLiteral("Spricht: 5/6")), 2) << "b1 once per engine";
    EXPECT_FALSE(statuses.contains(QStringLiteral("Spricht: 6/6")));
}

TEST_F(SpeechServiceTest, LibraryBackEndWritesItsEndOfBatchLine) {
    // The primary cannot be created, so the fallback speaks both items. The test then reads the
    // program's log file for the end-of-batch line.
    primary.factory_throws = true;
    start();
    service->speak_many_by_language(items({{"a", "A"}, {"b", "A"}}), QStringLiteral("bib"));
    ASSERT_EQ(only_result().spoken_count, 2);
    QFile file(log_file_path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(log.contains(
        QStringLiteral("Sprachausgabe beendet | backend=fallback | meldungen=2 | ereignisse=2 | tempo=100%")));
}

TEST(SpeechStop, StopWhileSpeakingEndsTheThreadPromptly) {
    EngineScript endless(QStringLiteral("endless"));
    // With a negative duration the item never ends, and real_wait makes each wait take 5 ms of
    // real time. The 600 s limit keeps the group cut out of reach, so only stop can end the batch.
    endless.duration_ms = [](int, const QString&) { return -1LL; };
    endless.real_wait = std::chrono::milliseconds(5);
    Gate speaking;
    endless.on_wait = [&](int, int wait, int) {
        if (wait == 0) {
            speaking.open();
        }
    };
    SpeechRecorder recorder;
    SpeechServiceOptions options;
    options.batch_seconds = 600;
    options.primary_engine = endless.factory();
    options.result_callback = recorder.result_callback();
    SpeechService service(options);
    service.speak_many_by_language(items({{"endlos", "A"}}));
    speaking.pass();
    service.stop();
    EXPECT_TRUE(service.wait_stopped(std::chrono::seconds(20)));
    // The batch running at the stop ends as aborted and reports exactly once.
    ASSERT_EQ(recorder.results().size(), 1);
    EXPECT_EQ(recorder.results()[0].status, QStringLiteral("aborted"));
    // Batches queued after the stop are never spoken nor reported.
    service.speak_many_by_language(items({{"zu spät", "A"}}));
    EXPECT_EQ(endless.engines_created(), 1);
}

TEST(SpeechStop, DestructorLeavesAHangingEngineBehindAndItCleansUpLater) {
    EngineScript hanging(QStringLiteral("hanging"));
    Gate speaking;
    Gate release;
    // The engine blocks in its first wait until release opens, far longer than the 50 ms stop
    // timeout, so the service's destructor returns without it.
    hanging.on_wait = [&](int, int wait, int) {
        if (wait == 0) {
            speaking.open();
            release.pass(); // an engine stuck in its wait, far beyond any slice
        }
    };
    SpeechRecorder recorder;
    // The factory holds a token, so the end of the service's shared state can be seen.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = token;
    SpeechServiceOptions options;
    // The lambda keeps a copy of token. Once token is reset and options cleared, only the
    // service's state keeps the int alive, so watch expiring shows that this state was freed.
    options.primary_engine = [&hanging, token] { return hanging.factory()(); };
    options.status_callback = recorder.status_callback();
    options.result_callback = recorder.result_callback();
    options.stop_timeout = std::chrono::milliseconds(50);
    token.reset();
    {
        SpeechService service(options);
        // Drops the test's own copy of the factory and of its token.
        options = {};
        service.speak_many_by_language(items({{"hängt", "A"}}));
        speaking.pass();
    }
    const QStringList statuses_at_destruction = recorder.statuses();
    release.open();
    // Up to 2000 rounds of 10 ms, about 20 s, pumping events and deferred deletions until the
    // shared state is gone.
    for (int round = 0; round < 2000 && !watch.expired(); ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(watch.expired());
    // After destruction no result and no further status reach the callbacks, even once the engine
    // returns.
    EXPECT_TRUE(recorder.results().isEmpty());
    EXPECT_EQ(recorder.statuses(), statuses_at_destruction);
}

TEST(SpeechResultRecord, AsDictKeepsTheFieldOrder) {
    // The compact form keeps the declared field order, with a space after each colon and each
    // comma.
    const SpeechResult result{"b-1", 3, 2, "completed", "primary", 1.5, "", {2, 0}};
    json::Document document;
    const QByteArray text = json::to_compact_bytes(result.as_dict(document.GetAllocator()));
    EXPECT_EQ(text, QByteArray(R"({"batch_id": "b-1", "requested_count": 3, "spoken_count": 2, "status": )"
                               R"("completed", "backend": "primary", "elapsed_seconds": 1.5, "error": "", )"
                               R"("spoken_indexes": [2, 0]})"));
}

} // namespace
} // namespace merevane
