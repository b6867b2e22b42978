// The voice row with the real speech engines: speech-dispatcher speaking into the test command's private
// null sink (MEREVANE_SPEECH_AUDIO=1, see scripts/speech-env.sh). Skipped without it.

#include "merevane_tray/main_window_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/voice_area.h"
#include "tts_service/speech_engines.h"
#include "ui/main_window/main_window.h"
#include "ui/speech/voice_selector.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>
#include <tuple>

#if defined(__SANITIZE_ADDRESS__)
// libspeechd parses speech-dispatcher's voice list with repeated strstr calls, which the sanitizer's checking
// strstr turns into minutes; and it keeps the voice lists it hands to Qt's plugin.
extern "C" const char* __asan_default_options() {
    return "intercept_strstr=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libspeechd.so\nleak:__vasprintf_internal\n";
}
#endif

namespace merevane {
namespace {

// What the real engines were asked: the voices set and the texts started, in order, across engines.
struct EngineCalls {
    std::mutex mutex;
    QList<std::pair<QString, QString>> utterances; // (voice in effect, text)
    int started = 0;
    int finished = 0;
    QString voice;
};

// The real engine, with every voice change and utterance written down.
class RecordingEngine : public SpeechEngine {
public:
    RecordingEngine(std::unique_ptr<SpeechEngine> engine, std::shared_ptr<EngineCalls> calls)
        : engine_(std::move(engine)), calls_(std::move(calls)) {}
    QString identifier() const override { return engine_->identifier(); }
    void begin_batch() override {
        engine_->begin_batch();
        std::lock_guard lock(calls_->mutex);
        calls_->voice.clear();
    }
    QList<EngineVoice> voices() override { return engine_->voices(); }
    void set_rate_percent(int percent) override { engine_->set_rate_percent(percent); }
    void set_voice(const QString& voice_id) override {
        engine_->set_voice(voice_id);
        std::lock_guard lock(calls_->mutex);
        calls_->voice = voice_id;
    }
    void start_utterance(const QString& text) override {
        {
            std::lock_guard lock(calls_->mutex);
            calls_->utterances.append({calls_->voice, text});
            ++calls_->started;
        }
        engine_->start_utterance(text);
    }
    UtteranceState wait(std::chrono::milliseconds slice) override {
        const UtteranceState state = engine_->wait(slice);
        if (state == UtteranceState::Done) {
            std::lock_guard lock(calls_->mutex);
            ++calls_->finished;
        }
        return state;
    }
    void purge() override { engine_->purge(); }

private:
    std::unique_ptr<SpeechEngine> engine_;
    std::shared_ptr<EngineCalls> calls_;
};

Headline headline(const QString& uid, const QString& title, const QString& language, int minute) {
    Headline h;
    h.uid = uid;
    h.title = title;
    h.source = language == QLatin1String("de") ? QStringLiteral("Tagesblatt") : QStringLiteral("Daily");
    h.feed_url = QStringLiteral("https://example.org/%1.xml").arg(language);
    h.language = language;
    h.published_iso = QStringLiteral("2026-05-17T10:%1:00+00:00").arg(minute, 2, 10, QLatin1Char('0'));
    return h;
}

// A voice of the list for `code`: the second one when there are several (so not the automatic choice), else
// the only one. Its position in the voice field, or -1.
// The label of a voice of `code` (the second one where there are several), and its id in `voice_id`.
QString voice_label_for(const OrderedMap<QString>& label_to_id, const QList<VoiceInfo>& voices, const QString& code,
                        QString* voice_id) {
    QList<const VoiceInfo*> candidates;
    for (const VoiceInfo& voice : voices) {
        if (voice.languages.contains(code)) {
            candidates.append(&voice);
        }
    }
    if (candidates.isEmpty()) {
        return {};
    }
    const VoiceInfo* chosen = candidates.size() > 1 ? candidates[1] : candidates[0];
    *voice_id = chosen->voice_id;
    for (const auto& [label, id] : label_to_id) {
        if (id == chosen->voice_id) {
            return label;
        }
    }
    return {};
}

TEST(VoiceRowWithRealSpeech, ChosenVoicesSpeakTheSampleAndAMixedBatchUndisturbedByTheWindows) {
    if (qgetenv("MEREVANE_SPEECH_AUDIO") != "1") {
        GTEST_SKIP() << "no private speech-dispatcher (see scripts/speech-env.sh)";
    }
    QTemporaryDir data;
    auto calls = std::make_shared<EngineCalls>();
    CheckTimings timings{2, 3};
    timings.speech.primary_engine = [calls] {
        return std::make_unique<RecordingEngine>(make_primary_speech_engine(), calls);
    };
    timings.speech.fallback_engine = [calls] {
        return std::make_unique<RecordingEngine>(make_fallback_speech_engine(), calls);
    };
    MerevaneTrayApp app(data.path(), timings);
    app.main_window_area().set_main_window_screens([] { return QList<QRect>{QRect(0, 0, 1280, 800)}; });
    const auto wait_result = [&](const QString& id_prefix) {
        return QTest::qWaitFor(
            [&] {
                return app.speech_area().last_speech_runtime() &&
                       app.speech_area().last_speech_runtime()->batch_id.startsWith(id_prefix) &&
                       app.speech_area().last_speech_runtime()->status != QLatin1String("wartet");
            },
            120000);
    };

    // A batch is being spoken while the main window (with its voice load) and the diagnostics window open.
    app.speech_area().speak_headlines_manually(
        {headline(QStringLiteral("d1"), QStringLiteral("Die Sonde erreicht den Mars."), QStringLiteral("de"),
                  2),
         headline(QStringLiteral("e1"), QStringLiteral("Volcano on Iceland erupts again."),
                  QStringLiteral("en"), 1)});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.speech_area().speech_status_text().startsWith(QLatin1String("Spricht:")); }, 60000));
    app.main_window_area().show_main_window();
    app.voice_area().show_speech_diagnostics();
    ASSERT_TRUE(wait_result(QStringLiteral("manuell|")));
    EXPECT_EQ(app.speech_area().last_speech_runtime()->status, QStringLiteral("completed"))
        << app.speech_area().last_speech_runtime()->error.toStdString();
    EXPECT_EQ(app.speech_area().last_speech_runtime()->spoken_count, 2);
    EXPECT_EQ(app.speech_area().last_speech_runtime()->backend, QString::fromLatin1(PRIMARY_SPEECH_BACKEND));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.voice_area().voice_choices().isEmpty(); }, 120000))
        << app.voice_area().speech_diagnostics_voice_error().toStdString();
    EXPECT_FALSE(app.voice_area().speech_diagnostics_voice_load_running()) << "one enumeration only";

    // A voice per language, chosen in the window; each choice plays its sample in that voice.
    ui::VoiceSelector* selector = app.voice_area().voice_selector();
    ASSERT_NE(selector, nullptr);
    QString german;
    QString english;
    // Until an utterance more than `before` has started and every started one has finished.
    const auto wait_spoken = [&](int before) {
        return QTest::qWaitFor([&] {
            std::lock_guard lock(calls->mutex);
            return calls->started > before && calls->finished >= calls->started;
        }, 120000);
    };
    const auto started = [&] {
        std::lock_guard lock(calls->mutex);
        return calls->started;
    };
    for (const auto& [language_index, code, voice_id] :
         {std::tuple<int, QString, QString*>{0, QStringLiteral("de"), &german},
          std::tuple<int, QString, QString*>{1, QStringLiteral("en"), &english}}) {
        SCOPED_TRACE(code.toStdString());
        int before = started();
        emit selector->language_box()->activated(language_index);
        ASSERT_TRUE(wait_spoken(before));
        const QString label = voice_label_for(app.voice_area().voice_label_to_id(),
                                              app.voice_area().voice_choices(), code, voice_id);
        // The list shows the language's voices first; pick the entry by its label, wherever it stands.
        const int index = selector->voice_box()->findText(label);
        ASSERT_GT(index, 0) << "no voice for " << code.toStdString();
        before = started();
        emit selector->voice_box()->activated(index);
        EXPECT_EQ(app.settings().language_voice_ids.value(code), *voice_id);
        ASSERT_TRUE(wait_spoken(before));
        std::lock_guard lock(calls->mutex);
        EXPECT_EQ(calls->utterances.last(), (std::pair<QString, QString>{*voice_id, voice_sample_text(code)}));
    }

    // A mixed batch speaks each language in its chosen voice.
    {
        std::lock_guard lock(calls->mutex);
        calls->utterances.clear();
    }
    app.speech_area().speak_headlines_manually(
        {headline(QStringLiteral("d2"), QStringLiteral("Bundestag beschließt das Gesetz."),
                  QStringLiteral("de"), 4),
         headline(QStringLiteral("e2"), QStringLiteral("Rover finds water ice."), QStringLiteral("en"), 3)});
    ASSERT_TRUE(wait_result(QStringLiteral("manuell|")));
    EXPECT_EQ(app.speech_area().last_speech_runtime()->status, QStringLiteral("completed"));
    EXPECT_EQ(app.speech_area().last_speech_runtime()->spoken_count, 2);
    std::lock_guard lock(calls->mutex);
    ASSERT_EQ(calls->utterances.size(), 2);
    EXPECT_EQ(calls->utterances[0].first, german);
    EXPECT_EQ(calls->utterances[1].first, english);
}

} // namespace
} // namespace merevane
