#pragma once

// Speech for application tests that are not about speech: every utterance is confirmed at once and
// "lasts" one second of a clock that only these engines move, so nothing is heard, nothing waits for a
// speech daemon and no batch is retried as unusually short.

#include "merevane_tray/merevane_tray_app.h"
#include "tts_service/speech_engine.h"

#include <atomic>
#include <memory>

namespace merevane::test {

class QuietSpeechEngine : public SpeechEngine {
public:
    explicit QuietSpeechEngine(std::shared_ptr<std::atomic<long long>> clock_ms)
        : clock_ms_(std::move(clock_ms)) {}

    QString identifier() const override { return QStringLiteral("still"); }
    QList<EngineVoice> voices() override { return {}; }
    void set_rate_percent(int) override {}
    void set_voice(const QString&) override {}
    void start_utterance(const QString&) override { *clock_ms_ += 1000; }
    UtteranceState wait(std::chrono::milliseconds) override { return UtteranceState::Done; }
    void purge() override {}

private:
    std::shared_ptr<std::atomic<long long>> clock_ms_;
};

inline SpeechWiring quiet_speech() {
    auto clock_ms = std::make_shared<std::atomic<long long>>(0);
    SpeechWiring wiring;
    wiring.primary_engine = [clock_ms] { return std::make_unique<QuietSpeechEngine>(clock_ms); };
    wiring.fallback_engine = wiring.primary_engine;
    wiring.primary_backend = QStringLiteral("still");
    wiring.fallback_backend = QStringLiteral("still");
    wiring.clock = [clock_ms] { return static_cast<double>(clock_ms->load()) / 1000.0; };
    return wiring;
}

// Check timings for tests, with quiet speech.
inline CheckTimings quiet_timings(int fetch_timeout_seconds, int global_timeout_seconds) {
    CheckTimings timings{fetch_timeout_seconds, global_timeout_seconds};
    timings.speech = quiet_speech();
    return timings;
}

} // namespace merevane::test
