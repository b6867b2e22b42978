// speech_queue_bench: how long the UI thread spends handing a batch of 200 headlines to the speech service
// (speak_many_by_language), while the speech thread works on earlier batches with an engine that does not
// speak. Prints the time per call.

#include "tts_service/speech_service.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using namespace merevane;

// Confirms every utterance after `slices` wait slices, without sound and without sleeping.
class SilentEngine : public SpeechEngine {
public:
    // slices is how many wait calls each utterance takes, the last one included. With 1 the first
    // wait already confirms; with 1000000 an utterance, at the service's slice length, outlasts
    // the whole measurement.
    explicit SilentEngine(int slices) : slices_(slices) {}
    QString identifier() const override { return QStringLiteral("silent"); }
    QList<EngineVoice> voices() override {
        return {EngineVoice{"de-voice", "Deutsch", {"de_DE"}}, EngineVoice{"en-voice", "English", {"en_GB"}}};
    }
    void set_rate_percent(int) override {}
    void set_voice(const QString&) override {}
    // Each utterance restarts the countdown, so the count holds per item and not per batch.
    void start_utterance(const QString&) override { left_ = slices_; }
    UtteranceState wait(std::chrono::milliseconds slice) override {
        // Pre-decrement: with slices 3 the calls return Speaking, Speaking, Done, and only the
        // first two sleep. With slices 1 the first call returns Done without sleeping.
        if (--left_ <= 0) {
            return UtteranceState::Done;
        }
        // A real engine lets the slice pass while it speaks.
        std::this_thread::sleep_for(slice);
        return UtteranceState::Speaking;
    }
    // left_ at 0 makes the next wait decrement to -1 and return Done at once.
    void purge() override { left_ = 0; }

private:
    int slices_;
    int left_ = 0;
};

// Time the calling thread actually ran; wall time on a loaded machine also holds time spent preempted.
double thread_cpu_micros() {
    // Per-thread CPU clock (POSIX), converted to microseconds: 2 s and 500000 ns give 2000500 us.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

QList<QStringList> headline_batch(int count, int round) {
    QList<QStringList> tuples;
    tuples.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Tuple order is text, language, feed URL; every third item is "en", the rest "de", and
        // the URLs cycle over 12 hosts.
        tuples.append(QStringList{
            QStringLiteral(
                "Meldung %1 aus Runde %2: Ein Titel von üblicher Länge über ein aktuelles Ereignis")
                .arg(i)
                .arg(round),
            i % 3 == 0 ? QStringLiteral("en") : QStringLiteral("de"),
            QStringLiteral("https://feed%1.example.org/rss.xml").arg(i % 12)});
    }
    return tuples;
}

void measure(const char* label, int slices_per_item) {
    // Atomic so the count read at the end stays consistent whichever thread runs result_callback.
    std::atomic<int> results{0};
    SpeechServiceOptions options;
    options.primary_engine = [slices_per_item] { return std::make_unique<SilentEngine>(slices_per_item); };
    options.status_callback = [](const QString&) {};
    options.result_callback = [&results](const SpeechResult&) { ++results; };
    // Only "de" is mapped to a voice id; the engine's "en-voice" stays unmapped here.
    options.language_voice_ids = {{"de", "de-voice"}};
    SpeechService service(options);

    constexpr int ROUNDS = 300;
    constexpr int BATCH = 200;
    // All batches are built before timing, so string formatting stays outside the measured calls.
    std::vector<QList<QStringList>> batches;
    for (int round = 0; round < ROUNDS; ++round) {
        batches.push_back(headline_batch(BATCH, round));
    }
    std::vector<double> micros;
    std::vector<double> cpu_micros;
    micros.reserve(ROUNDS);
    cpu_micros.reserve(ROUNDS);
    for (int round = 0; round < ROUNDS; ++round) {
        const double cpu_start = thread_cpu_micros();
        const auto start = std::chrono::steady_clock::now();
        service.speak_many_by_language(batches[round], QStringLiteral("auto-%1").arg(round));
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        cpu_micros.push_back(thread_cpu_micros() - cpu_start);
    }
    // Stops what the speech thread still holds before service is destroyed at the end of the
    // function.
    service.cancel_current();
    std::sort(micros.begin(), micros.end());
    std::sort(cpu_micros.begin(), cpu_micros.end());
    // Index into the sorted values by integer division: with 300 values, p50 is index 150, p90
    // 270, p99 297. Percent 100 would run past the end, so the maximum uses back().
    const auto at = [](const std::vector<double>& values, int percent) {
        return values[values.size() * percent / 100];
    };
    std::printf("speak_many_by_language 200 headlines (%s), wall: median %.1f us, p90 %.1f us, p99 %.1f us, "
                "max %.1f us\n",
                label, at(micros, 50), at(micros, 90), at(micros, 99), micros.back());
    std::printf("speak_many_by_language 200 headlines (%s), CPU of the calling thread: median %.1f us, "
                "p99 %.1f us, max %.1f us (%d calls, %d batches finished meanwhile)\n",
                label, at(cpu_micros, 50), at(cpu_micros, 99), cpu_micros.back(), ROUNDS, results.load());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Here the speech thread finishes each item on its first wait and keeps draining earlier
    // batches while new ones arrive.
    measure("speech thread confirming at once", 1);
    // Here the speech thread stays on the first item, so every later batch only piles up behind
    // it.
    measure("speech thread busy with long items", 1000000);
    return 0;
}
