// Speaks texts through one of the real speech engines and prints what the engine confirmed and how long it
// took. To listen or to measure the sound, record the sink while it speaks, e.g. under scripts/speech-env.sh:
//   parecord -d "$MEREVANE_SPEECH_SINK.monitor" --file-format=wav sample.wav &
//   speech_sample_tool fallback --voice German "Dies ist eine Probe."; kill %1; sox sample.wav -n stat
//
// Usage: speech_sample_tool primary|fallback [--voice ID] [--rate PERCENT] [--voices] TEXT...

#include "tts_service/speech_engines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <exception>

namespace {

constexpr auto WAIT_SLICE = std::chrono::milliseconds(100);
// Per-utterance cap; the elapsed check runs only between waits, so the reported time can exceed it
// by up to one slice.
constexpr qint64 UTTERANCE_LIMIT_MS = 60000;

void print_line(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name.
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() ||
        (args.first() != QLatin1String("primary") && args.first() != QLatin1String("fallback"))) {
        std::fprintf(
            stderr,
            "usage: speech_sample_tool primary|fallback [--voice ID] [--rate PERCENT] [--voices] TEXT...\n");
        // Exit codes: 2 for bad usage, 1 when the engine throws, 0 otherwise.
        return 2;
    }
    const bool primary = args.takeFirst() == QLatin1String("primary");
    QString voice;
    int rate = 100;
    bool list_voices = false;
    QStringList texts;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        // A flag without a following value falls through to the else branch: a trailing "--voice"
        // or "--rate" is spoken as text.
        if (arg == QLatin1String("--voice") && !args.isEmpty()) {
            voice = args.takeFirst();
        } else if (arg == QLatin1String("--rate") && !args.isEmpty()) {
            // toInt yields 0 for a non-numeric rate, and that 0 is passed on to the engine.
            rate = args.takeFirst().toInt();
        } else if (arg == QLatin1String("--voices")) {
            list_voices = true;
        } else {
            texts.append(arg);
        }
    }

    try {
        QElapsedTimer clock;
        // Started before creation, so the first line reports how long making the engine took.
        clock.start();
        const std::unique_ptr<merevane::SpeechEngine> engine =
            primary ? merevane::make_primary_speech_engine() : merevane::make_fallback_speech_engine();
        print_line(QStringLiteral("engine %1 ready: %2 ms").arg(engine->identifier()).arg(clock.elapsed()));
        if (list_voices) {
            clock.restart();
            const QList<merevane::EngineVoice> voices = engine->voices();
            print_line(QStringLiteral("voices: %1 in %2 ms").arg(voices.size()).arg(clock.elapsed()));
            for (const merevane::EngineVoice& entry : voices) {
                print_line(QStringLiteral("  %1 | %2 | %3")
                               .arg(entry.id, entry.name, entry.language_entries.join(QLatin1Char(','))));
            }
        }
        engine->set_rate_percent(rate);
        // Called even without --voice, then with an empty id.
        engine->set_voice(voice);
        for (const QString& text : texts) {
            clock.restart();
            engine->start_utterance(text);
            merevane::UtteranceState state = merevane::UtteranceState::Speaking;
            // Polls in 100 ms slices until the engine leaves Speaking or the cap is reached.
            while (state == merevane::UtteranceState::Speaking && clock.elapsed() < UTTERANCE_LIMIT_MS) {
                state = engine->wait(WAIT_SLICE);
            }
            // A state still Speaking after the cap is reported as "no confirmation".
            const char* outcome = state == merevane::UtteranceState::Done     ? "done"
                                  : state == merevane::UtteranceState::Failed ? "failed"
                                                                              : "no confirmation";
            print_line(
                QStringLiteral("utterance: %1 after %2 ms").arg(QLatin1String(outcome)).arg(clock.elapsed()));
        }
    } catch (const std::exception& error) {
        // An exception from any engine call ends the run; texts not yet spoken are skipped.
        std::fprintf(stderr, "speech engine failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
