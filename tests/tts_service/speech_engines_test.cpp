// The real speech engines. Tests that need sound run only under the test command's private null sink
// (MEREVANE_SPEECH_AUDIO=1, see scripts/speech-env.sh); the tests without any audio output run everywhere.

#include "tts_service/speech_engines.h"
#include "tts_service/speech_service.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
// libspeechd parses speech-dispatcher's voice list (some 13000 lines) with repeated strstr calls, which the
// sanitizer's checking strstr turns into minutes; nothing of ours is left unchecked by this.
extern "C" const char* __asan_default_options() {
    return "intercept_strstr=0";
}

// libspeechd keeps the voice lists it hands to Qt's speech-dispatcher plugin and a few texts it formats
// with vasprintf (whose callers the unwinder cannot see); this program formats nothing with vasprintf.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libspeechd.so\nleak:__vasprintf_internal\n";
}
#endif

namespace merevane {
namespace {

using namespace std::chrono_literals;

constexpr auto SLICE = 100ms;

bool audio_available() {
    return qgetenv("MEREVANE_SPEECH_AUDIO") == "1";
}

// Sets environment variables for the lifetime of the guard and restores the previous values afterwards.
class EnvironmentGuard {
public:
    void set(const char* name, const QByteArray& value) {
        if (saved_.find(name) == saved_.end()) {
            saved_[name] =
                qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
        }
        qputenv(name, value);
    }
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                qputenv(name.c_str(), *value);
            } else {
                qunsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<QByteArray>> saved_;
};

// Waits slice by slice until the utterance is no longer speaking or `slices` have passed.
UtteranceState wait_for_end(SpeechEngine& engine, int slices) {
    UtteranceState state = UtteranceState::Speaking;
    for (int i = 0; i < slices && (state == UtteranceState::Speaking || state == UtteranceState::Starting);
         ++i) {
        state = engine.wait(SLICE);
    }
    return state;
}

// Points every audio route espeak-ng (through its audio library) could take at nothing: a PulseAudio socket
// that does not exist and an ALSA configuration without any device.
void cut_off_audio(EnvironmentGuard& environment, const QTemporaryDir& dir) {
    QFile empty_alsa_config(dir.filePath(QStringLiteral("asound.conf")));
    ASSERT_TRUE(empty_alsa_config.open(QIODevice::WriteOnly));
    empty_alsa_config.close();
    environment.set("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-such-pulse-socket")).toUtf8());
    environment.set("ALSA_CONFIG_PATH", empty_alsa_config.fileName().toUtf8());
}

TEST(SpeakablePlainText, ControlCharactersBecomeBlanksAndTextStaysOtherwise) {
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("\x1b[2J Bildschirm"), QStringLiteral(" [2J Bildschirm")},
        {QStringLiteral("Zeile\r\n.\r\nSET SELF SSML_MODE ON"),
         QStringLiteral("Zeile  .  SET SELF SSML_MODE ON")},
        {QString::fromUtf16(u"a\u2028b\u2029c\u0085d\u007fe"), QStringLiteral("a b c d e")},
        {QString(QChar(0)) + QStringLiteral("x\ty"), QStringLiteral(" x y")},
        {QStringLiteral("<speak><break time=\"10s\"/>x</speak>"),
         QStringLiteral("<speak><break time=\"10s\"/>x</speak>")},
        {QStringLiteral("Größe & Maß [[h@'l@U]]"), QStringLiteral("Größe & Maß [[h@'l@U]]")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(speakable_plain_text(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(FallbackSpeechEngine, ListsItsVoicesWithTheirLanguages) {
    const std::unique_ptr<SpeechEngine> engine = make_fallback_speech_engine();
    EXPECT_EQ(engine->identifier(), QLatin1String(FALLBACK_SPEECH_BACKEND));
    const QList<EngineVoice> voices = engine->voices();
    const auto find = [&](const QString& id) -> const EngineVoice* {
        for (const EngineVoice& voice : voices) {
            if (voice.id == id) {
                return &voice;
            }
        }
        return nullptr;
    };
    const EngineVoice* german = find(QStringLiteral("gmw/de"));
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(german->name, QStringLiteral("German"));
    EXPECT_EQ(german->language_entries, QStringList{QStringLiteral("de")});
    const EngineVoice* british = find(QStringLiteral("gmw/en"));
    ASSERT_NE(british, nullptr);
    EXPECT_TRUE(british->language_entries.contains(QStringLiteral("en-gb")));
    EXPECT_TRUE(british->language_entries.contains(QStringLiteral("en")));
}

TEST(FallbackSpeechEngine, OnlyOneInstanceAtATime) {
    const std::unique_ptr<SpeechEngine> first = make_fallback_speech_engine();
    EXPECT_THROW(make_fallback_speech_engine(), SpeechEngineError);
}

TEST(FallbackSpeechEngine, ANewInstanceWorksAfterThePreviousOneEnded) {
    for (int round = 0; round < 3; ++round) {
        const std::unique_ptr<SpeechEngine> engine = make_fallback_speech_engine();
        engine->set_voice(QStringLiteral("no such voice"));
        engine->set_voice(QStringLiteral("English (Great Britain)"));
        engine->set_rate_percent(200);
        EXPECT_FALSE(engine->voices().isEmpty());
        engine->purge();
    }
}

// Runs in a child process of its own, so that the audio libraries of this process never see the cut-off
// settings.
TEST(FallbackSpeechEngine, WithoutAnyAudioOutputTheUtteranceFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto speak_without_audio = [] {
        QTemporaryDir dir;
        EnvironmentGuard environment;
        cut_off_audio(environment, dir);
        const std::unique_ptr<SpeechEngine> engine = make_fallback_speech_engine();
        engine->start_utterance(QStringLiteral("Niemand hört zu."));
        const bool first_failed = wait_for_end(*engine, 50) == UtteranceState::Failed;
        engine->start_utterance(QStringLiteral("Auch die zweite Meldung nicht."));
        const bool second_failed = wait_for_end(*engine, 50) == UtteranceState::Failed;
        std::fprintf(stderr, "first %s, second %s\n", first_failed ? "failed" : "not failed",
                     second_failed ? "failed" : "not failed");
        std::exit(first_failed && second_failed ? 0 : 1);
    };
    EXPECT_EXIT(speak_without_audio(), ::testing::ExitedWithCode(0), "first failed, second failed");
}

// A speech-dispatcher of its own whose audio output goes nowhere; it is stopped with the fixture.
class PrimaryEngineWithoutAudio : public ::testing::Test {
protected:
    static constexpr qint64 SERVER_START_LIMIT_MS = 90000;

    void SetUp() override {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("speech-dispatcher"));
        if (program.isEmpty()) {
            GTEST_SKIP() << "speech-dispatcher is not installed";
        }
        cut_off_audio(environment_, dir_);
        const QString socket = dir_.filePath(QStringLiteral("speechd.sock"));
        QDir(dir_.path()).mkdir(QStringLiteral("log"));
        environment_.set("SPEECHD_ADDRESS", "unix_socket:" + socket.toUtf8());
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The timeout ends a server left behind by a killed test run once it has no client.
        server_.start(program, {QStringLiteral("--run-single"), QStringLiteral("--timeout"),
                                QStringLiteral("30"), QStringLiteral("--communication-method"),
                                QStringLiteral("unix_socket"), QStringLiteral("--socket-path"), socket,
                                QStringLiteral("--pid-file"), dir_.filePath(QStringLiteral("speechd.pid")),
                                QStringLiteral("--log-dir"), dir_.filePath(QStringLiteral("log"))});
        ASSERT_TRUE(server_.waitForStarted(5000));
        // The socket appears only once every output module is up, and the espeak-ng module reads its whole
        // voice list first: a few seconds on an idle machine, well over ten on a busy one.
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo(socket).exists() && server_.state() != QProcess::NotRunning &&
               clock.elapsed() < SERVER_START_LIMIT_MS) {
            server_.waitForFinished(100);
        }
        ASSERT_TRUE(QFileInfo(socket).exists())
            << "speech-dispatcher did not open its socket within " << clock.elapsed() << " ms";
    }

    void TearDown() override {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(3000)) {
                server_.kill();
                server_.waitForFinished(3000);
            }
        }
    }

    QTemporaryDir dir_;
    EnvironmentGuard environment_;
    QProcess server_;
};

TEST_F(PrimaryEngineWithoutAudio, ConfirmsNothingAndNeverHangs) {
    const std::unique_ptr<SpeechEngine> engine = make_primary_speech_engine();
    EXPECT_EQ(engine->identifier(), QLatin1String(PRIMARY_SPEECH_BACKEND));
    engine->start_utterance(QStringLiteral("Niemand hört zu."));
    EXPECT_NE(wait_for_end(*engine, 30), UtteranceState::Done);
    engine->purge();
}

TEST(PrimarySpeechEngine, UnreachableSpeechDispatcherIsAnError) {
    QTemporaryDir dir;
    EnvironmentGuard environment;
    environment.set("SPEECHD_ADDRESS", "unix_socket:" + dir.filePath(QStringLiteral("none.sock")).toUtf8());
    EXPECT_THROW(make_primary_speech_engine(), SpeechEngineError);
}

// --- With the test command's null sink -------------------------------------------------------------------

class SpeechWithAudio : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!audio_available()) {
            GTEST_SKIP() << "no private audio sink (MEREVANE_SPEECH_AUDIO unset; see scripts/speech-env.sh)";
        }
    }

    bool primary() const { return GetParam(); }
    std::unique_ptr<SpeechEngine> make_engine() const {
        return primary() ? make_primary_speech_engine() : make_fallback_speech_engine();
    }
};

TEST(PrimarySpeechEngineVoices, ListsEachVoiceOnceWithItsLocaleAndWithoutVariants) {
    if (!audio_available()) {
        GTEST_SKIP() << "no private speech-dispatcher (see scripts/speech-env.sh)";
    }
    const std::unique_ptr<SpeechEngine> engine = make_primary_speech_engine();
    const QList<EngineVoice> voices = engine->voices();
    QSet<QString> ids;
    const EngineVoice* german = nullptr;
    for (const EngineVoice& voice : voices) {
        EXPECT_FALSE(voice.id.contains(QLatin1Char('+'))) << voice.id.toStdString();
        EXPECT_FALSE(ids.contains(voice.id)) << voice.id.toStdString();
        ids.insert(voice.id);
        if (voice.id == QLatin1String("German")) {
            german = &voice;
        }
    }
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(german->language_entries, QStringList{QStringLiteral("de_DE")});
    // Choosing a voice by its id, or an unknown one, leaves the engine able to speak.
    engine->set_voice(QStringLiteral("German"));
    engine->set_voice(QStringLiteral("keine solche Stimme"));
    engine->start_utterance(QStringLiteral("Guten Tag."));
    EXPECT_EQ(wait_for_end(*engine, 300), UtteranceState::Done);
}

// A headline that looks like markup or like a shell command is spoken as text: a 10 s SSML pause would make
// the utterance last at least 10 s, and no command runs.
TEST_P(SpeechWithAudio, HostileHeadlinesAreSpokenAsText) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("marker"));
    const std::unique_ptr<SpeechEngine> engine = make_engine();
    engine->set_rate_percent(200); // the marker's path is long when spelt out
    const QString texts[] = {
        QStringLiteral("<speak><break time=\"10s\"/>x</speak>"),
        QStringLiteral("\x1b[2J\x1b]0;Titel\x07 Meldung"),
        QStringLiteral("$(touch %1) `touch %1`; touch %1 # [[h@l'oU]]").arg(marker),
    };
    for (const QString& text : texts) {
        QElapsedTimer clock;
        clock.start();
        engine->start_utterance(text);
        EXPECT_EQ(wait_for_end(*engine, 300), UtteranceState::Done) << text.toStdString();
        if (text.startsWith(QLatin1String("<speak>"))) {
            EXPECT_LT(clock.elapsed(), 8000) << "the SSML pause was obeyed";
        }
    }
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_P(SpeechWithAudio, PurgeStopsTheUtteranceAndTheNextOneIsConfirmed) {
    const std::unique_ptr<SpeechEngine> engine = make_engine();
    engine->start_utterance(QStringLiteral("Dies ist eine sehr lange Meldung, die niemals zu Ende gesprochen "
                                           "wird, weil sie vorher abgebrochen wird, "
                                           "und sie geht immer weiter und weiter, ohne dass jemand zuhört."));
    EXPECT_EQ(engine->wait(300ms), UtteranceState::Speaking);
    engine->purge();
    engine->start_utterance(QStringLiteral("Kurz."));
    EXPECT_EQ(wait_for_end(*engine, 300), UtteranceState::Done);
}

// Results of one service, collected from the speech thread.
class ResultCollector {
public:
    void add(const SpeechResult& result) {
        std::lock_guard lock(mutex_);
        results_.append(result);
        changed_.notify_all();
    }
    // Guards against a hang only; a normal batch is done in a few seconds.
    std::optional<SpeechResult> wait_first(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return !results_.isEmpty(); })) {
            return std::nullopt;
        }
        return results_.first();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QList<SpeechResult> results_;
};

// Neither speech-dispatcher nor an audio device: the batch ends as "failed" or with nothing confirmed, and
// the service answers at all. Runs in a child process, as the test above.
TEST(SpeechServiceWithoutAudio, ReportsFailureOrConfirmsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto speak_without_audio = [] {
        QTemporaryDir dir;
        EnvironmentGuard environment;
        cut_off_audio(environment, dir);
        environment.set("SPEECHD_ADDRESS",
                        "unix_socket:" + dir.filePath(QStringLiteral("none.sock")).toUtf8());
        ResultCollector collector;
        SpeechServiceOptions options;
        options.result_callback = [&](const SpeechResult& result) { collector.add(result); };
        options.batch_seconds = 10;
        SpeechService service(std::move(options));
        service.speak_many_by_language({{QStringLiteral("Erste Meldung."), QStringLiteral("de")},
                                        {QStringLiteral("Second headline."), QStringLiteral("en")}});
        const std::optional<SpeechResult> result = collector.wait_first(120s);
        if (!result) {
            std::fprintf(stderr, "no result\n");
            std::exit(1);
        }
        std::fprintf(stderr, "status %s, spoken %d\n", result->status.toUtf8().constData(),
                     result->spoken_count);
        service.stop();
        std::exit(result->status == QLatin1String("failed") || result->spoken_count == 0 ? 0 : 1);
    };
    EXPECT_EXIT(speak_without_audio(), ::testing::ExitedWithCode(0), "status");
}

TEST_P(SpeechWithAudio, ServiceSpeaksAGermanAndEnglishBatchAndConfirmsEveryItem) {
    ResultCollector collector;
    SpeechServiceOptions options;
    options.result_callback = [&](const SpeechResult& result) { collector.add(result); };
    options.batch_seconds = 60;
    if (primary()) {
        options.primary_engine = [] { return make_primary_speech_engine(); };
    } else {
        // The platform service is unavailable: the whole batch goes to the library back-end.
        options.primary_engine = []() -> std::unique_ptr<SpeechEngine> {
            throw SpeechEngineError("Plattform-Sprachausgabe fehlt");
        };
        options.fallback_engine = [] { return make_fallback_speech_engine(); };
    }
    SpeechService service(std::move(options));
    const int queued = service.speak_many_by_language(
        {
            {QStringLiteral("Bundestag beschließt das neue Klimagesetz."), QStringLiteral("de"),
             QStringLiteral("https://example.org/de.xml")},
            {QStringLiteral("Volcano on Iceland erupts again."), QStringLiteral("en"),
             QStringLiteral("https://example.org/en.xml")},
            {QStringLiteral("Die Sonde erreicht den Mars."), QStringLiteral("de_DE"),
             QStringLiteral("https://example.org/de.xml")},
        },
        QStringLiteral("batch-1"));
    ASSERT_EQ(queued, 3);

    const std::optional<SpeechResult> result = collector.wait_first(120s);
    ASSERT_TRUE(result.has_value()) << "no result from the speech thread";
    EXPECT_EQ(result->batch_id, QStringLiteral("batch-1"));
    EXPECT_EQ(result->status, QStringLiteral("completed")) << result->error.toStdString();
    EXPECT_EQ(result->requested_count, 3);
    EXPECT_EQ(result->spoken_count, 3);
    QList<int> indexes = result->spoken_indexes;
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (QList<int>{0, 1, 2}));
    const QString backend = QString::fromLatin1(primary() ? PRIMARY_SPEECH_BACKEND : FALLBACK_SPEECH_BACKEND);
    EXPECT_TRUE(result->backend.startsWith(backend)) << result->backend.toStdString();
    service.stop();
    EXPECT_TRUE(service.wait_stopped(10s));
}

INSTANTIATE_TEST_SUITE_P(Engines, SpeechWithAudio, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             return std::string(param_info.param ? "Primary" : "Fallback");
                         });

} // namespace
} // namespace merevane
