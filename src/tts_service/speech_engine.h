#pragma once

// The interface between the speech service and a concrete speech back-end.
//
// Threading: the service creates one engine per batch through a SpeechEngineFactory, and creates, uses and
// destroys it on the speech thread only. `wait` is where the engine gets to run that thread's Qt event loop
// (the speech thread can run Qt events), so engines built on Qt objects work without a thread of their own.
//
// Text: the service hands every utterance over as plain text data, exactly as it came from the feed, control
// characters and markup-like text included. The engine must speak it as text and never interpret it as
// markup (SSML) or engine commands.

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace merevane {

// A voice as an engine reports it, before the service derives languages from it.
struct EngineVoice {
    QString id;
    QString name;
    QStringList language_entries; // raw language strings, e.g. "de-DE", "de_DE", "German"
};

// Starting: the engine accepted the utterance but has not begun to speak it yet.
enum class UtteranceState { Starting, Speaking, Done, Failed };

class SpeechEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    // Back-end name used in results and logs.
    virtual QString identifier() const = 0;
    // Called at the start of every batch by a service that keeps the engine between batches: back to the
    // system default voice and language. An engine whose voice list is slow to read may keep it for a
    // while (the speech-dispatcher engine reads it anew when it is 10 minutes old).
    virtual void begin_batch() {}
    // May throw SpeechEngineError.
    virtual QList<EngineVoice> voices() = 0;
    // 50..200 (already clamped by the service).
    virtual void set_rate_percent(int percent) = 0;
    // An empty or unknown id keeps the current voice (empty means "system default").
    virtual void set_voice(const QString& voice_id) = 0;
    // Starts speaking asynchronously; throws SpeechEngineError when the engine cannot start.
    virtual void start_utterance(const QString& text) = 0;
    // Lets the engine work (runs the thread's event loop) for at most `slice` and returns the state of the
    // current utterance. Must return within about `slice` even when the engine never reports back.
    virtual UtteranceState wait(std::chrono::milliseconds slice) = 0;
    // Stops speaking at once; callable at any time, also when nothing is being spoken. Never throws.
    virtual void purge() = 0;
};

// Creates an engine; throws (SpeechEngineError or another std::exception) when the back-end is unavailable.
using SpeechEngineFactory = std::function<std::unique_ptr<SpeechEngine>()>;

// Qt TextToSpeech rate for a rate in percent: (percent - 100) / 100, clamped to -0.5 .. 1.0.
double qt_speech_rate(int percent);

} // namespace merevane
