#pragma once

// A speech engine that follows a script instead of speaking, and a clock that only moves when the engine
// lets time pass. Every utterance "lasts" a scripted number of milliseconds of that clock; `wait` moves the
// clock by one slice. So the service's time limits and slices can be checked without real waiting.
//
// Usable by any test that needs a SpeechService which does not speak: pass `script->factory()` as engine
// factory and `clock->function()` as clock in SpeechServiceOptions.

#include "tts_service/speech_engine.h"
#include "tts_service/speech_service.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace merevane::test {

class FakeClock {
public:
    double seconds() const { return static_cast<double>(milliseconds_.load()) / 1000.0; }
    void advance(std::chrono::milliseconds step) { milliseconds_ += step.count(); }
    MonotonicClock function() {
        return [this] { return seconds(); };
    }

private:
    std::atomic<long long> milliseconds_{1000000};
};

// What one engine instance was asked to do.
struct EngineLog {
    int rate_percent = 0;
    QStringList voices_set;
    QStringList texts; // every started utterance, in order
    // The voice in effect for each started utterance ("" = the system default), in order.
    QStringList utterance_voices;
    int purges = 0;
    int batches_begun = 0;
};

class EngineScript {
public:
    explicit EngineScript(QString identifier, FakeClock* clock = nullptr)
        : identifier_(std::move(identifier)), clock_(clock) {}

    // --- the script (set before the service uses the engine, or under the engine's own hooks) ---
    std::atomic<bool> factory_throws{false};
    std::atomic<int> fail_start_at{-1};  // the n-th started utterance (0-based, per engine) throws
    std::atomic<bool> fail_state{false}; // every utterance ends as Failed
    std::atomic<bool> voices_throw{false};
    // The utterances for which this returns true are accepted but never begin (the engine stays "Starting").
    std::function<bool(int engine_number, const QString& text)> never_starts = [](int, const QString&) {
        return false;
    };
    // While this returns true, a started utterance has not begun yet (it waits in the engine's queue).
    std::function<bool()> holds_start;
    QList<EngineVoice> voices;
    // Duration of an utterance in clock milliseconds; negative: never finishes.
    std::function<long long(int engine_number, const QString& text)> duration_ms = [](int, const QString&) {
        return 1000LL;
    };
    // Sleep this long in real time per wait call (for tests across threads without a fake clock).
    std::chrono::milliseconds real_wait{0};
    // Called on the speech thread: when an engine is created (engine number), and on each wait call
    // (engine number, wait count of that engine's current utterance, utterance number).
    std::function<void(int engine_number)> on_create;
    std::function<void(int engine_number, int wait_number, int utterance_number)> on_wait;

    // --- what happened ---
    int engines_created() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(logs_.size());
    }
    EngineLog log(int engine_number) const {
        std::lock_guard lock(mutex_);
        return logs_.value(engine_number);
    }
    int total_waits() const { return waits_.load(); }
    // Replaces the installed voices while the service may be using the engine.
    void install_voices(QList<EngineVoice> installed) {
        std::lock_guard lock(mutex_);
        voices = std::move(installed);
    }

    SpeechEngineFactory factory();
    const QString& identifier() const { return identifier_; }
    FakeClock* clock() const { return clock_; }

private:
    friend class ScriptedSpeechEngine;
    int add_engine() {
        std::lock_guard lock(mutex_);
        logs_.append(EngineLog{});
        return static_cast<int>(logs_.size() - 1);
    }
    template <typename F> void update(int engine_number, F&& change) {
        std::lock_guard lock(mutex_);
        change(logs_[engine_number]);
    }

    QString identifier_;
    FakeClock* clock_;
    mutable std::mutex mutex_;
    QList<EngineLog> logs_;
    std::atomic<int> waits_{0};
};

class ScriptedSpeechEngine : public SpeechEngine {
public:
    explicit ScriptedSpeechEngine(EngineScript& script) : script_(script), number_(script.add_engine()) {}

    QString identifier() const override { return script_.identifier(); }
    void begin_batch() override {
        current_voice_.clear();
        script_.update(number_, [](EngineLog& log) { ++log.batches_begun; });
    }
    QList<EngineVoice> voices() override {
        if (script_.voices_throw) {
            throw SpeechEngineError("voices unavailable");
        }
        std::lock_guard lock(script_.mutex_);
        return script_.voices;
    }
    void set_rate_percent(int percent) override {
        script_.update(number_, [&](EngineLog& log) { log.rate_percent = percent; });
    }
    void set_voice(const QString& voice_id) override {
        script_.update(number_, [&](EngineLog& log) { log.voices_set.append(voice_id); });
        current_voice_ = voice_id;
    }
    void start_utterance(const QString& text) override {
        ++utterance_;
        if (utterance_ == script_.fail_start_at) {
            throw SpeechEngineError("start failed");
        }
        script_.update(number_, [&](EngineLog& log) {
            log.texts.append(text);
            log.utterance_voices.append(current_voice_);
        });
        remaining_ms_ = script_.duration_ms(number_, text);
        starting_ = script_.never_starts(number_, text);
        wait_number_ = 0;
        speaking_ = true;
    }
    UtteranceState wait(std::chrono::milliseconds slice) override {
        ++script_.waits_;
        const int wait_number = wait_number_++;
        if (script_.on_wait) {
            script_.on_wait(number_, wait_number, utterance_);
        }
        if (script_.real_wait.count() > 0) {
            std::this_thread::sleep_for(script_.real_wait);
        }
        if (!speaking_) {
            return UtteranceState::Done;
        }
        if (script_.fail_state) {
            return UtteranceState::Failed;
        }
        if (starting_ || (script_.holds_start && script_.holds_start())) {
            if (script_.clock() != nullptr) {
                script_.clock()->advance(slice);
            }
            return UtteranceState::Starting;
        }
        const long long step =
            remaining_ms_ < 0 ? slice.count() : std::min<long long>(slice.count(), remaining_ms_);
        if (script_.clock() != nullptr) {
            script_.clock()->advance(std::chrono::milliseconds(step));
        }
        if (remaining_ms_ >= 0) {
            remaining_ms_ -= step;
            if (remaining_ms_ <= 0) {
                speaking_ = false;
                return UtteranceState::Done;
            }
        }
        return UtteranceState::Speaking;
    }
    void purge() override {
        speaking_ = false;
        starting_ = false;
        script_.update(number_, [](EngineLog& log) { ++log.purges; });
    }

private:
    EngineScript& script_;
    int number_;
    int utterance_ = -1;
    int wait_number_ = 0;
    long long remaining_ms_ = 0;
    bool speaking_ = false;
    bool starting_ = false;
    QString current_voice_;
};

inline SpeechEngineFactory EngineScript::factory() {
    return [this]() -> std::unique_ptr<SpeechEngine> {
        if (factory_throws) {
            throw SpeechEngineError(identifier_.toStdString() + " unavailable");
        }
        auto engine = std::make_unique<ScriptedSpeechEngine>(*this);
        if (on_create) {
            on_create(engines_created() - 1);
        }
        return engine;
    };
}

// Collects what a service reports, for tests on another thread.
class SpeechRecorder {
public:
    SpeechStatusCallback status_callback() {
        return [this](const QString& status) {
            std::lock_guard lock(mutex_);
            statuses_.append(status);
        };
    }
    SpeechResultCallback result_callback() {
        return [this](const SpeechResult& result) {
            {
                std::lock_guard lock(mutex_);
                results_.append(result);
            }
            changed_.notify_all();
        };
    }
    std::function<void()> beep_callback() {
        return [this] {
            {
                std::lock_guard lock(mutex_);
                ++beeps_;
            }
            changed_.notify_all();
        };
    }
    bool wait_for_beeps(int count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return beeps_ >= count; });
    }
    int beeps() const {
        std::lock_guard lock(mutex_);
        return beeps_;
    }
    // Waits (bounded, as a guard against a hanging service) until `count` results have arrived.
    bool wait_for_results(int count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return results_.size() >= count; });
    }
    QList<SpeechResult> results() const {
        std::lock_guard lock(mutex_);
        return results_;
    }
    QStringList statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QList<SpeechResult> results_;
    QStringList statuses_;
    int beeps_ = 0;
};

} // namespace merevane::test
