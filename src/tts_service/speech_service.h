#pragma once

// The speech service: one long-lived thread ("MerevaneSpeech") that reads queued batches of short texts
// aloud, feed group by feed group, each group within its own time limit.
//
// All public operations are meant for the UI thread and return at once; the speech thread reports through
// the status and result callbacks (and the optional beep callback), which run on the reporting thread and
// must do nothing but post to the UI thread (calling back into the service from a callback deadlocks).
//
// Aborts are counted: every batch remembers the abort count at the moment it was queued, and it is aborted
// as soon as the count moves on. So an abort reaches a batch that has been taken but not yet started, and
// never a batch queued after the abort.

#include "app_metadata/app_metadata.h"
#include "json_io/json_io.h"
#include "tts_service/speech_engine.h"
#include "tts_service/voices.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace merevane {

inline constexpr int SPEECH_WAIT_SLICE_MS = 100;
// An utterance an engine accepted but has not begun within this time counts as a failure of that engine.
inline constexpr int SPEECH_START_TIMEOUT_MS = 10000;
// Words per minute of the library back-end at 100 %.
inline constexpr int DEFAULT_SPEECH_RATE = 160;

inline constexpr const char* DEFAULT_FEED_KEY = "Allgemein";
inline constexpr const char* SAMPLE_FEED_KEY = "Probe";
inline constexpr const char* RETRY_BACKEND_SUFFIX = "+Systemstandard";
inline constexpr const char* UNKNOWN_BACKEND = "unbekannt";
// Error of the batches a voice sample takes out of the queue.
inline constexpr const char* SAMPLE_DROPPED_ERROR = "Für eine Stimmprobe aus der Warteschlange genommen";
// Error of a batch whose retry with the system default was confirmed unusually fast again: the engine
// confirms utterances without speaking them (for example without a working audio output).
inline constexpr const char* SILENT_ENGINE_ERROR = "Sprachausgabe bestätigt ohne hörbare Ausgabe";

struct SpeechResult {
    QString batch_id;
    int requested_count = 0;
    int spoken_count = 0;
    QString status; // "completed", "aborted" or "failed"
    QString backend;
    double elapsed_seconds = 0.0;
    QString error;
    QList<int> spoken_indexes; // positions within the batch as queued, in the order they were spoken

    json::Value as_dict(json::Allocator& allocator) const;
    bool operator==(const SpeechResult&) const = default;
};

struct SpeechItem {
    QString text;
    QString language;
    QString feed_key;
    bool operator==(const SpeechItem&) const = default;
};

using SpeechStatusCallback = std::function<void(const QString& status)>;
using SpeechResultCallback = std::function<void(const SpeechResult& result)>;
// Monotonic seconds.
using MonotonicClock = std::function<double()>;

struct SpeechServiceOptions {
    QString voice_id;
    LanguageVoiceMap language_voice_ids;
    int rate_percent = DEFAULT_SPEECH_RATE_PERCENT;
    int batch_seconds = DEFAULT_SPEECH_BATCH_SECONDS;
    SpeechStatusCallback status_callback;
    SpeechResultCallback result_callback;
    // Called on the speech thread after the result of a failed batch. The alert sound belongs to the UI
    // thread, so the application routes this call there. Optional.
    std::function<void()> beep;
    // Engines per batch. Both empty: the platform's engines (make_primary_speech_engine,
    // make_fallback_speech_engine); otherwise an empty one is skipped. The backend names are used in log
    // lines when a factory fails; empty: the platform's names.
    SpeechEngineFactory primary_engine;
    SpeechEngineFactory fallback_engine;
    QString primary_backend;
    QString fallback_backend;
    // Keep the primary engine from one batch to the next instead of creating one per batch. The
    // platform's engines are always kept (speech-dispatcher's takes seconds to come up).
    bool keep_primary_engine = false;
    // Empty means std::chrono::steady_clock.
    MonotonicClock clock;
    std::chrono::milliseconds wait_slice{SPEECH_WAIT_SLICE_MS};
    // An utterance not begun within this (clock) time is an engine failure; the rest of the batch goes on
    // with the next engine.
    std::chrono::milliseconds start_timeout{SPEECH_START_TIMEOUT_MS};
    // How many voice lists other threads of the program are reading from the speech engines right now
    // (optional). The engine's server answers those requests first: reading speech-dispatcher's voices
    // takes it many seconds, so while a list is being read an utterance that has not begun is not yet
    // overdue. The start timeout counts again from the end of the last list; the batch time limit applies
    // throughout.
    std::shared_ptr<const std::atomic<int>> voice_lists_running;
    // How long the destructor waits for the speech thread to end before it leaves the thread behind.
    std::chrono::milliseconds stop_timeout{3000};
};

class SpeechService {
public:
    SpeechService(const QString& voice_id = {}, const LanguageVoiceMap& language_voice_ids = {},
                  int rate_percent = DEFAULT_SPEECH_RATE_PERCENT,
                  int batch_seconds = DEFAULT_SPEECH_BATCH_SECONDS, SpeechStatusCallback status_callback = {},
                  SpeechResultCallback result_callback = {});
    explicit SpeechService(SpeechServiceOptions options);
    // Stops the thread and waits at most `stop_timeout` for it; no callback runs after the destructor
    // returns. A thread left behind (its engine hangs) cleans up after itself once it ends, through the
    // event loop of the thread that destroyed the service.
    ~SpeechService();
    SpeechService(const SpeechService&) = delete;
    SpeechService& operator=(const SpeechService&) = delete;

    // Fallback voice for batches queued from now on; not checked.
    void set_voice(const QString& voice_id);
    // Voice for one language (normalised); an empty voice id removes the entry.
    void set_language_voice(const QString& language, const QString& voice_id);
    // Replaces the map: keys normalised, entries with an empty voice id left out.
    void set_language_voices(const LanguageVoiceMap& voices);
    void set_rate_percent(int percent);
    // Read by the speech thread when it starts a batch.
    void set_batch_seconds(int seconds);

    QString voice_id() const;
    LanguageVoiceMap language_voice_ids() const;
    int rate_percent() const;
    int batch_seconds() const;

    // Each non-empty trimmed text becomes an item (language "", feed key "Allgemein"). Returns the number of
    // items queued (0: nothing queued, nothing reported).
    int speak_many(const QStringList& texts, const QString& batch_id = {});
    // Tuples (text, language[, feed key]); shorter tuples and empty texts are skipped; the feed key falls
    // back to the language, then to "Allgemein". Returns the number of items queued.
    int speak_many_by_language(const QList<QStringList>& tuples, const QString& batch_id = {});
    // Queues one sample after the running batch. Every waiting batch is taken out of the queue and ends at
    // once with an "aborted" result with nothing spoken, so its items are accounted for; waiting samples
    // (empty batch id) are dropped without result.
    void speak_sample(const QString& text, const QString& language, const QString& voice_id = {});
    // Aborts the running batch and drops every waiting one; batches queued later are not affected.
    void cancel_current();
    // Aborts the running batch and ends the thread; later batches are never spoken nor reported.
    void stop();
    // Waits until the speech thread has ended (after stop); false when it is still running at the timeout.
    bool wait_stopped(std::chrono::milliseconds timeout);

    struct Shared;

private:
    void start();
    void queue_batch(const QString& batch_id, QList<SpeechItem> items, const QString& voice_id,
                     const LanguageVoiceMap& language_voice_ids, const QString& status);

    std::shared_ptr<Shared> shared_;
    QString voice_id_;
    LanguageVoiceMap language_voice_ids_;
    int rate_percent_ = DEFAULT_SPEECH_RATE_PERCENT;
};

// Rate percent and batch seconds from any stored value: read as a decimal number (exponent allowed),
// truncated toward zero, clamped; unreadable or non-finite values give the default.
int _clamp_rate_percent(const QString& text);
int _clamp_rate_percent(double value);
int _clamp_speech_batch_seconds(const QString& text);
int _clamp_speech_batch_seconds(double value);

// The items `speak_many_by_language` builds from (text, language[, feed key]) tuples, in input order.
QList<SpeechItem> _speech_items_from_tuples(const QList<QStringList>& tuples);

// A batch confirmed complete faster than max(0.8, min(3.0, 0.35 * count)) seconds.
bool _looks_unusually_short(double elapsed_seconds, int item_count);

// Items grouped by feed key (trimmed, empty = "Allgemein"), groups in order of first appearance, each a
// list of batch positions in batch order.
QList<QList<int>> _group_batch_by_feed(const QList<SpeechItem>& items);

} // namespace merevane
