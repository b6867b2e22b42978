/*
 * Queues batches of text items and speaks them one batch at a time on a dedicated speech thread,
 * trying the platform engine first and the library engine second. Callers on other threads push
 * batches, aborts and a final stop marker into a queue guarded by queue_mutex; the thread takes
 * entries in order, runs each batch and reports status text and one SpeechResult per batch through
 * callbacks serialized by callback_mutex. Within a batch, items are grouped by feed and each group
 * has its own time limit. Progress is carried across engines, so an engine that fails hands the
 * items not yet done to the next one. An abort is a counter increment that every batch compares
 * with the value it captured when it was queued.
 */
#include "tts_service/speech_service.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "settings_store/app_settings.h"
#include "tts_service/default_engines.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace merevane {

namespace {

// Used both as the OS thread name set inside run and as the QThread object name set in start.
constexpr auto THREAD_NAME = "MerevaneSpeech";

// A snapshot taken at queue time: later calls to the service's setters change only batches queued
// after them.
struct QueuedSpeechBatch {
    QString batch_id;
    QList<SpeechItem> items;
    QString fallback_voice_id;
    LanguageVoiceMap language_voice_ids;
    int rate_percent = DEFAULT_SPEECH_RATE_PERCENT;
    quint64 abort_count = 0; // aborts requested before the batch was queued
};

// Either a stop marker, whose batch stays empty, or a batch to speak.
struct QueueEntry {
    bool stop_marker = false;
    QueuedSpeechBatch batch;
};

// spoken_count always equals the size of spoken_indexes once finish_run has filled them from the
// batch progress.
struct SpeechRunResult {
    bool aborted = false;
    int spoken_count = 0;
    QString backend;
    QList<int> spoken_indexes;
};

// What of a batch is done, kept across the engines that speak it: an engine that fails in the middle hands
// the items not yet done to the next one.
struct BatchProgress {
    QList<int> spoken_indexes; // in the order they were spoken
    QSet<int> done;            // spoken, or cut off by their group's time limit
    // A set, so an item handed to a second engine after a failure does not raise the N in the
    // "Spricht: N/count" status twice.
    QSet<int> attempted;       // handed to an engine at least once
};

// Only differences between two readings are used, so the epoch of the steady clock does not
// matter.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QString error_text(const std::exception& error) {
    return QString::fromLocal8Bit(error.what());
}

} // namespace

// Held by a shared_ptr that the thread lambda also owns, so the state stays alive while the thread
// runs, even after the service object is gone.
struct SpeechService::Shared {
    SpeechEngineFactory primary_engine;
    SpeechEngineFactory fallback_engine;
    QString primary_backend;
    QString fallback_backend;
    MonotonicClock clock;
    std::chrono::milliseconds wait_slice{SPEECH_WAIT_SLICE_MS};
    std::chrono::milliseconds start_timeout{SPEECH_START_TIMEOUT_MS};
    // Count of voice lists being read elsewhere; while it is above zero, the start timeout of an
    // utterance that has not started is restarted.
    std::shared_ptr<const std::atomic<int>> voice_lists_running;
    std::chrono::milliseconds stop_timeout{3000};
    // Atomic because the setter runs on the caller's thread while run_batch reads it on the speech
    // thread.
    std::atomic<int> batch_seconds{DEFAULT_SPEECH_BATCH_SECONDS};

    std::mutex queue_mutex;
    std::condition_variable queue_changed;
    std::deque<QueueEntry> queue;
    // Incremented under queue_mutex but read without it by the speech thread's aborted checks,
    // hence atomic.
    std::atomic<quint64> abort_count{0};

    // Callbacks run under this lock so that none runs once the service is gone. Lock order: queue_mutex,
    // then callback_mutex; so a callback must not call back into the service (it only posts).
    std::mutex callback_mutex;
    // Set by the destructor under callback_mutex; once set, no callback, result or beep runs any
    // more.
    bool closed = false;
    SpeechStatusCallback status_callback;
    SpeechResultCallback result_callback;
    std::function<void()> beep;

    QThread* thread = nullptr;
    // The primary engine between batches; created, used and destroyed on the speech thread only.
    std::unique_ptr<SpeechEngine> primary_kept;
    // When false, the primary engine is destroyed after each successful batch instead of being
    // kept for the next.
    bool keep_primary_engine = false;

    double now() const { return clock(); }

    // A throwing callback is logged and swallowed, so a faulty receiver never ends a batch or the
    // speech thread.
    void report_status(const QString& status) {
        std::lock_guard lock(callback_mutex);
        if (closed || !status_callback) {
            return;
        }
        try {
            status_callback(status);
        } catch (...) {
            get_logger().exception(QStringLiteral("Vorlesestatus konnte nicht gemeldet werden"));
        }
    }

    void report_result(const SpeechResult& result) {
        std::lock_guard lock(callback_mutex);
        if (closed || !result_callback) {
            return;
        }
        try {
            result_callback(result);
        } catch (...) {
            get_logger().exception(QStringLiteral("Vorleseergebnis konnte nicht gemeldet werden"));
        }
    }

    void sound_beep() {
        std::lock_guard lock(callback_mutex);
        if (closed || !beep) {
            return;
        }
        try {
            beep();
        } catch (...) {
            // A missing alert sound changes nothing about the batch.
        }
    }

    // Blocks the speech thread until an entry is queued; entries are taken strictly first in,
    // first out.
    QueueEntry take() {
        std::unique_lock lock(queue_mutex);
        queue_changed.wait(lock, [this] { return !queue.empty(); });
        QueueEntry entry = std::move(queue.front());
        queue.pop_front();
        return entry;
    }

    // Drops waiting batches up to the first stop marker; with `only_stale`, only those queued before the
    // latest abort. Call with queue_mutex held.
    void drop_waiting_locked(bool only_stale) {
        // Read once, so every batch in this pass is compared with the same value.
        const quint64 current = abort_count.load();
        auto it = queue.begin();
        // The stop marker and anything behind it are never dropped, so a pending shutdown always
        // reaches the thread.
        while (it != queue.end() && !it->stop_marker) {
            // Example: with the counter at 2, a batch queued when it was 1 is dropped and one
            // queued at 2 stays.
            if (only_stale && it->batch.abort_count == current) {
                ++it;
            } else {
                it = queue.erase(it);
            }
        }
    }

    void run();
    void run_batch(const QueuedSpeechBatch& batch);
    SpeechRunResult speak_batch(const QueuedSpeechBatch& batch, const QString& fallback_voice_id,
                                const LanguageVoiceMap& language_voice_ids, int batch_seconds);
    SpeechRunResult speak_with_engine(SpeechEngine& engine, const QueuedSpeechBatch& batch,
                                      const QString& fallback_voice_id,
                                      const LanguageVoiceMap& language_voice_ids, int batch_seconds,
                                      BatchProgress& progress, bool library_backend);
};

// ---- configuration
// -----------------------------------------------------------------------------------------

// The same rules as the stored settings, so the service never holds a value the settings would not.
int _clamp_rate_percent(const QString& text) {
    return sanitize_speech_rate_percent(text);
}
int _clamp_rate_percent(double value) {
    return sanitize_speech_rate_percent(value);
}
int _clamp_speech_batch_seconds(const QString& text) {
    return sanitize_speech_batch_seconds(text);
}
int _clamp_speech_batch_seconds(double value) {
    return sanitize_speech_batch_seconds(value);
}

// The minimum is 0.35 s per item, held between 0.8 s and 3.0 s: 1 item needs 0.8 s, 4 items 1.4 s
// and 10 items are capped at 3.0 s.
bool _looks_unusually_short(double elapsed_seconds, int item_count) {
    if (item_count <= 0) {
        return false;
    }
    const double minimum = std::max(0.8, std::min(3.0, 0.35 * item_count));
    return elapsed_seconds < minimum;
}

// Groups keep the order in which each feed first appears, and positions inside a group keep batch
// order; keys "a", "b", "a" give [[0, 2], [1]]. A blank key joins the default feed's group.
QList<QList<int>> _group_batch_by_feed(const QList<SpeechItem>& items) {
    QList<QString> keys;
    QList<QList<int>> groups;
    for (int position = 0; position < items.size(); ++position) {
        QString key = items[position].feed_key.trimmed();
        if (key.isEmpty()) {
            key = QString::fromLatin1(DEFAULT_FEED_KEY);
        }
        const qsizetype group = keys.indexOf(key);
        if (group < 0) {
            keys.append(key);
            groups.append(QList<int>{position});
        } else {
            groups[group].append(position);
        }
    }
    return groups;
}

// Examples: 150 % gives 0.5, 50 % gives -0.5, 200 % gives 1.0, and 30 % would give -0.7, clamped
// to -0.5.
double qt_speech_rate(int percent) {
    return std::clamp((percent - 100) / 100.0, -0.5, 1.0);
}

// spoken_indexes are positions in the batch's item list, written in the order they were spoken.
json::Value SpeechResult::as_dict(json::Allocator& allocator) const {
    json::Value object(rapidjson::kObjectType);
    json::add_member(object, "batch_id", json::string_value(batch_id, allocator), allocator);
    json::add_member(object, "requested_count", json::Value(requested_count), allocator);
    json::add_member(object, "spoken_count", json::Value(spoken_count), allocator);
    json::add_member(object, "status", json::string_value(status, allocator), allocator);
    json::add_member(object, "backend", json::string_value(backend, allocator), allocator);
    json::add_member(object, "elapsed_seconds", json::Value(elapsed_seconds), allocator);
    json::add_member(object, "error", json::string_value(error, allocator), allocator);
    json::Value indexes(rapidjson::kArrayType);
    for (int index : spoken_indexes) {
        indexes.PushBack(json::Value(index), allocator);
    }
    json::add_member(object, "spoken_indexes", std::move(indexes), allocator);
    return object;
}

// ---- the speech thread
// -------------------------------------------------------------------------------------

void SpeechService::Shared::run() {
    // Runs until a stop marker is taken; batches queued behind the marker are never spoken.
    set_current_thread_name(QString::fromLatin1(THREAD_NAME));
    for (;;) {
        QueueEntry entry = take();
        if (entry.stop_marker) {
            break;
        }
        run_batch(entry.batch);
        // Engines may leave deferred deletions behind; this thread runs no event loop between batches.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The kept primary engine must be destroyed on this thread, so it is released here rather than
    // by the service's destructor.
    primary_kept.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Turns one batch into exactly one reported result: completed, aborted or failed.
void SpeechService::Shared::run_batch(const QueuedSpeechBatch& batch) {
    const int count = static_cast<int>(batch.items.size());
    const double start = now();
    const auto aborted = [&] { return abort_count.load() != batch.abort_count; };
    // Field order: batch_id, requested_count, spoken_count, status, backend, elapsed_seconds,
    // error, spoken_indexes.
    SpeechResult result{batch.batch_id, count, 0, {}, {}, 0.0, {}, {}};
    try {
        // Read once, so a time limit changed while a batch is speaking applies from the next batch
        // on.
        const int seconds = batch_seconds.load();
        report_status(QStringLiteral("Spricht: ") +
                      count_text(count, QStringLiteral("Meldung"), QStringLiteral("Meldungen")));
        SpeechRunResult run = speak_batch(batch, batch.fallback_voice_id, batch.language_voice_ids, seconds);
        // An abort that arrives after the last item has finished still marks the whole batch as
        // aborted.
        if (aborted()) {
            run.aborted = true;
        }
        double elapsed = now() - start;
        // Example: 5 items all confirmed after 1.2 s, below the 1.75 s minimum, so the whole batch
        // is spoken again.
        if (!run.aborted && count > 0 && run.spoken_count >= count &&
            _looks_unusually_short(elapsed, count)) {
            get_logger().warning(QStringLiteral("Sprachausgabe ungewöhnlich kurz bestätigt; wiederhole mit "
                                                "Systemstandard | backend=%1 | dauer=%2s | meldungen=%3")
                                     .arg(run.backend)
                                     .arg(elapsed, 0, 'f', 3)
                                     .arg(count));
            report_status(QStringLiteral("Wiederhole mit Systemstandard"));
            const double retry_start = now();
            // Fresh progress and no configured voices: every item is spoken again, and only the
            // engine's automatic per-language choice can still pick a voice.
            SpeechRunResult retry = speak_batch(batch, QString(), LanguageVoiceMap(), seconds);
            const double retry_elapsed = now() - retry_start;
            elapsed = now() - start;
            // The backend name is marked so results show that the retried run is the one reported.
            retry.backend = run.backend + QString::fromLatin1(RETRY_BACKEND_SUFFIX);
            if (!retry.aborted && retry.spoken_count >= count &&
                _looks_unusually_short(retry_elapsed, count)) {
                // Confirmed at once twice: the engine reports utterances it never made audible.
                get_logger().warning(QStringLiteral("Sprachausgabe auch mit Systemstandard ungewöhnlich kurz "
                                                    "bestätigt | backend=%1 | dauer=%2s | meldungen=%3")
                                         .arg(retry.backend)
                                         .arg(retry_elapsed, 0, 'f', 3)
                                         .arg(count));
                // Caught below, so the batch ends as failed with an alert sound instead of
                // counting as spoken.
                throw SpeechEngineError(SILENT_ENGINE_ERROR);
            }
            // From here, elapsed covers both runs while the counts come from the retry.
            run = retry;
        }
        result.spoken_count = run.spoken_count;
        result.backend = run.backend;
        result.elapsed_seconds = elapsed;
        result.spoken_indexes = run.spoken_indexes;
        // stop raises the abort counter without dropping waiting batches, so the batches queued
        // before the abort are dropped here; batches queued after it stay.
        if (run.aborted) {
            {
                std::lock_guard lock(queue_mutex);
                drop_waiting_locked(true);
            }
            report_status(QStringLiteral("Vorlesen abgebrochen"));
            result.status = QStringLiteral("aborted");
            report_result(result);
            return;
        }
        report_status(QStringLiteral("Vorlesen bereit"));
        result.status = QStringLiteral("completed");
        report_result(result);
    } catch (const std::exception& error) {
        get_logger().exception(QStringLiteral("Sprachausgabe fehlgeschlagen"));
        report_status(QStringLiteral("Vorlesen fehlgeschlagen"));
        report_result(SpeechResult{batch.batch_id,
                                   count,
                                   0,
                                   QStringLiteral("failed"),
                                   QString::fromLatin1(UNKNOWN_BACKEND),
                                   now() - start,
                                   error_text(error),
                                   {}});
        sound_beep();
    }
}

// Tries the primary engine, then the fallback, with one BatchProgress shared between them.
SpeechRunResult SpeechService::Shared::speak_batch(const QueuedSpeechBatch& batch,
                                                   const QString& fallback_voice_id,
                                                   const LanguageVoiceMap& language_voice_ids,
                                                   int batch_seconds) {
    // Each engine that takes over goes on from the first item not yet done.
    BatchProgress progress;
    if (primary_engine) {
        // The platform engine is kept between batches: speech-dispatcher's takes seconds to come up (it
        // reads thousands of voices). A kept engine that fails is dropped and a fresh one tried once before
        // the batch goes to the fallback.
        const bool reused = primary_kept != nullptr;
        try {
            if (!primary_kept) {
                primary_kept = primary_engine();
                if (!primary_kept) {
                    throw SpeechEngineError("Keine Sprachausgabe erzeugt");
                }
            }
            try {
                SpeechRunResult run = speak_with_engine(*primary_kept, batch, fallback_voice_id,
                                                        language_voice_ids, batch_seconds, progress, false);
                if (!keep_primary_engine) {
                    primary_kept.reset();
                }
                return run;
            } catch (const std::exception&) {
                // A freshly created engine that fails goes straight to the fallback; only a kept
                // one is recreated.
                if (!reused) {
                    throw;
                }
                get_logger().exception(
                    QStringLiteral("Behaltene Sprachausgabe fehlgeschlagen; verbinde neu | backend=%1")
                        .arg(primary_backend));
                // The old engine is destroyed before its replacement is created, so the two never
                // exist at the same time.
                primary_kept.reset();
                primary_kept = primary_engine();
                if (!primary_kept) {
                    throw SpeechEngineError("Keine Sprachausgabe erzeugt");
                }
                // The shared progress lets the fresh engine resume at the first item not yet done;
                // if it fails too, the outer handler passes the batch on to the fallback.
                return speak_with_engine(*primary_kept, batch, fallback_voice_id, language_voice_ids,
                                         batch_seconds, progress, false);
            }
        } catch (const std::exception&) {
            // A failed primary engine is never kept, so the next batch starts with a new one.
            primary_kept.reset();
            get_logger().exception(QStringLiteral("Direkte %1-Sprachausgabe fehlgeschlagen; versuche %2")
                                       .arg(primary_backend == QLatin1String("SAPI")
                                                ? QStringLiteral("Windows-SAPI")
                                                : primary_backend,
                                            fallback_backend));
        }
    }
    // Thrown into run_batch, which reports the batch as failed.
    if (!fallback_engine) {
        throw SpeechEngineError("Keine Sprachausgabe verfügbar");
    }
    // The fallback engine lives for this batch only and is destroyed on return, after its purge.
    std::unique_ptr<SpeechEngine> engine = fallback_engine();
    if (!engine) {
        throw SpeechEngineError("Keine Sprachausgabe erzeugt");
    }
    return speak_with_engine(*engine, batch, fallback_voice_id, language_voice_ids, batch_seconds, progress,
                             true);
}

// Speaks the items not yet done in progress, group by group, and returns on completion or abort;
// an engine failure is thrown to speak_batch.
SpeechRunResult SpeechService::Shared::speak_with_engine(SpeechEngine& engine, const QueuedSpeechBatch& batch,
                                                         const QString& fallback_voice_id,
                                                         const LanguageVoiceMap& language_voice_ids,
                                                         int batch_seconds, BatchProgress& progress,
                                                         bool library_backend) {
    // Whatever happens, the engine says nothing more once the batch is over.
    struct PurgeAtEnd {
        SpeechEngine& engine;
        ~PurgeAtEnd() {
            try {
                engine.purge();
            } catch (...) {
                // Stopping an engine that is already broken changes nothing.
            }
        }
    } purge_at_end{engine};

    const QString backend = engine.identifier();
    const int count = static_cast<int>(batch.items.size());
    const auto aborted = [&] { return abort_count.load() != batch.abort_count; };
    SpeechRunResult run{false, 0, backend, {}};
    // Counts come from the shared progress, so items spoken by an earlier engine in this batch are
    // included.
    const auto finish_run = [&] {
        run.spoken_indexes = progress.spoken_indexes;
        run.spoken_count = static_cast<int>(run.spoken_indexes.size());
        return run;
    };
    const auto abort_run = [&] {
        engine.purge();
        get_logger().info(QStringLiteral("Sprachausgabe manuell abgebrochen | backend=%1 | bestaetigt=%2")
                              .arg(backend)
                              .arg(progress.spoken_indexes.size()));
        run.aborted = true;
        return finish_run();
    };

    // A kept engine still has the voice of the previous batch, and voices may have been installed since.
    engine.begin_batch();
    engine.set_rate_percent(batch.rate_percent);
    // Read anew for every batch, so voices installed between batches can be chosen.
    QList<EngineVoice> voices;
    try {
        voices = engine.voices();
    } catch (const std::exception& error) {
        // Without a voice list there is no automatic choice; the configured voices still apply.
        get_logger().warning(QStringLiteral("Stimmen der Sprachausgabe nicht lesbar | backend=%1 | fehler=%2")
                                 .arg(backend, error_text(error)));
    }
    const LanguageVoiceMap auto_voice_ids = _auto_voice_ids(voices);
    get_logger().info(
        QStringLiteral("Sprachausgabe startet | backend=%1 | meldungen=%2 | tempo=%3% | limit_pro_feed=%4s")
            .arg(backend)
            .arg(count)
            .arg(batch.rate_percent)
            .arg(batch_seconds));

    // Per engine and empty at first, so the first voice chosen is always applied, also on an
    // engine that takes over.
    QString current_voice_id;
    for (const QList<int>& group : _group_batch_by_feed(batch.items)) {
        if (aborted()) {
            return abort_run();
        }
        // Each feed gets its own window starting when its group starts: with a 60 s limit, feed A
        // is cut after 60 s and feed B then gets a fresh 60 s.
        const double group_start = now();
        const auto expired = [&] { return now() - group_start >= batch_seconds; };
        const auto cut_group = [&](const SpeechItem& item) {
            engine.purge();
            get_logger().warning(
                QStringLiteral(
                    "Feed-Vorlesen nach Zeitlimit beendet | backend=%1 | feed=%2 | limit=%3s | bestaetigt=%4")
                    .arg(backend, item.feed_key, QString::number(batch_seconds),
                         QString::number(progress.spoken_indexes.size())));
        };
        // The items of the group that are still to do; a group cut off by its time limit is done.
        QList<int> open_positions;
        for (int position : group) {
            if (!progress.done.contains(position)) {
                open_positions.append(position);
            }
        }
        // Happens to groups finished or cut off while an earlier engine was speaking.
        if (open_positions.isEmpty()) {
            continue;
        }
        // Marks the rest of the group as done, so an engine taking over after a failure does not
        // speak a group that was cut off.
        const auto cut_rest = [&](int from) {
            for (int i = from; i < open_positions.size(); ++i) {
                progress.done.insert(open_positions[i]);
            }
        };
        for (int index = 0; index < open_positions.size(); ++index) {
            const int position = open_positions[index];
            const SpeechItem& item = batch.items[position];
            if (aborted()) {
                return abort_run();
            }
            // Checked before each item, so no new item starts once the group's time is up.
            if (expired()) {
                cut_group(item);
                cut_rest(index);
                break;
            }
            const QString language = normalize_language(item.language);
            // Voice order: the configured voice for the item's language, then the engine's
            // automatic choice for it, then the batch's fallback voice.
            QString voice_id = language_voice_ids.value(language);
            if (voice_id.isEmpty()) {
                voice_id = auto_voice_ids.value(language);
            }
            if (voice_id.isEmpty()) {
                voice_id = fallback_voice_id;
            }
            if (!voice_id.isEmpty() && voice_id != current_voice_id) {
                // Stored ids are matched against the installed voices by one rule for every engine; an id
                // that names no installed voice leaves the voice as it is. Without a voice list the engine
                // gets the id as it is.
                if (voices.isEmpty()) {
                    engine.set_voice(voice_id);
                } else if (const std::optional<EngineVoice> match = _find_engine_voice(voices, voice_id)) {
                    engine.set_voice(match->id);
                }
                // Recorded even when no installed voice matched, so later items with the same id
                // do not repeat the lookup.
                current_voice_id = voice_id;
            }
            progress.attempted.insert(position);
            report_status(QStringLiteral("Spricht: %1/%2").arg(progress.attempted.size()).arg(count));
            // A throw here leaves the item not done, so the next engine starts with it.
            engine.start_utterance(item.text);
            double utterance_start = now();
            const double start_timeout_seconds = std::chrono::duration<double>(start_timeout).count();
            bool cut = false;
            // Each pass waits up to wait_slice, so abort and time-limit checks run at least once
            // per slice.
            for (;;) {
                const UtteranceState state = engine.wait(wait_slice);
                if (state == UtteranceState::Done) {
                    progress.spoken_indexes.append(position);
                    progress.done.insert(position);
                    break;
                }
                // Like a start failure, this hands the unfinished item and the rest of the batch
                // to the next engine.
                if (state == UtteranceState::Failed) {
                    throw SpeechEngineError(
                        QStringLiteral("%1 konnte eine Meldung nicht sprechen").arg(backend).toStdString());
                }
                if (aborted()) {
                    return abort_run();
                }
                if (expired()) {
                    cut_group(item);
                    cut_rest(index);
                    cut = true;
                    break;
                }
                if (state == UtteranceState::Starting && voice_lists_running &&
                    voice_lists_running->load() > 0) {
                    // The engine's server is busy listing voices for another thread; the utterance waits
                    // in its queue behind that list.
                    utterance_start = now();
                }
                // Only an utterance that has not started is limited here; once it is speaking,
                // only the group time limit and aborts stop it.
                if (state == UtteranceState::Starting && now() - utterance_start >= start_timeout_seconds) {
                    throw SpeechEngineError(QStringLiteral("%1 hat eine Meldung nicht innerhalb von %2 s begonnen")
                                                .arg(backend)
                                                .arg(start_timeout_seconds)
                                                .toStdString());
                }
            }
            if (cut) {
                break;
            }
        }
    }
    // Fills run from the progress before the counts are logged below.
    finish_run();
    if (count > 0 && run.spoken_count == 0) {
        get_logger().warning(QStringLiteral("%1 meldete keine gestartete Sprachausgabe | meldungen=%2")
                                 .arg(backend)
                                 .arg(count));
    }
    if (library_backend) {
        // The library back-end counts the utterances it saw finish ("ereignisse") against the batch size.
        get_logger().info(
            QStringLiteral("Sprachausgabe beendet | backend=%1 | meldungen=%2 | ereignisse=%3 | tempo=%4%")
                .arg(backend)
                .arg(count)
                .arg(run.spoken_count)
                .arg(batch.rate_percent));
    } else {
        get_logger().info(QStringLiteral("Sprachausgabe beendet | backend=%1 | meldungen=%2 | tempo=%3%")
                              .arg(backend)
                              .arg(run.spoken_count)
                              .arg(batch.rate_percent));
    }
    return run;
}

// ---- the service
// -------------------------------------------------------------------------------------------

SpeechService::SpeechService(const QString& voice_id, const LanguageVoiceMap& language_voice_ids,
                             int rate_percent, int batch_seconds, SpeechStatusCallback status_callback,
                             SpeechResultCallback result_callback)
    : SpeechService([&] {
          SpeechServiceOptions options;
          options.voice_id = voice_id;
          options.language_voice_ids = language_voice_ids;
          options.rate_percent = rate_percent;
          options.batch_seconds = batch_seconds;
          options.status_callback = std::move(status_callback);
          options.result_callback = std::move(result_callback);
          return options;
      }()) {}

SpeechService::SpeechService(SpeechServiceOptions options)
    : shared_(std::make_shared<Shared>()), voice_id_(options.voice_id),
      language_voice_ids_(options.language_voice_ids),
      rate_percent_(_clamp_rate_percent(options.rate_percent)) {
    Shared& shared = *shared_;
    // Defaults apply only when neither factory is given; with only one given, the other stays
    // empty and that stage is skipped or fails.
    const bool default_engines = !options.primary_engine && !options.fallback_engine;
    if (default_engines) {
        shared.primary_engine = _default_primary_engine_factory();
        shared.fallback_engine = _default_fallback_engine_factory();
        shared.keep_primary_engine = true;
    } else {
        shared.keep_primary_engine = options.keep_primary_engine;
        shared.primary_engine = std::move(options.primary_engine);
        shared.fallback_engine = std::move(options.fallback_engine);
    }
    shared.primary_backend =
        options.primary_backend.isEmpty() ? _default_primary_backend() : options.primary_backend;
    shared.fallback_backend =
        options.fallback_backend.isEmpty() ? _default_fallback_backend() : options.fallback_backend;
    // A supplied clock replaces the steady clock for every timeout and elapsed time.
    shared.clock = options.clock ? std::move(options.clock) : MonotonicClock(steady_seconds);
    shared.wait_slice = options.wait_slice;
    shared.start_timeout = options.start_timeout;
    shared.voice_lists_running = std::move(options.voice_lists_running);
    shared.stop_timeout = options.stop_timeout;
    shared.batch_seconds = _clamp_speech_batch_seconds(options.batch_seconds);
    shared.status_callback = std::move(options.status_callback);
    shared.result_callback = std::move(options.result_callback);
    shared.beep = std::move(options.beep);
    // Started last, so the thread only ever sees a fully configured Shared.
    start();
}

// The lambda holds its own reference, so Shared outlives the service if the thread does not end in
// time.
void SpeechService::start() {
    std::shared_ptr<Shared> shared = shared_;
    shared_->thread = QThread::create([shared] { shared->run(); });
    shared_->thread->setObjectName(QString::fromLatin1(THREAD_NAME));
    shared_->thread->start();
}

// The closed flag is set under callback_mutex, so a callback already running finishes first and
// none runs afterwards.
SpeechService::~SpeechService() {
    stop();
    QThread* thread = shared_->thread;
    const bool ended = wait_stopped(shared_->stop_timeout);
    {
        std::lock_guard lock(shared_->callback_mutex);
        shared_->closed = true;
    }
    shared_->thread = nullptr;
    if (!ended) {
        // An engine that does not return from its wait keeps the thread. Deleting a running QThread would
        // end the process, so the thread (which holds the shared state) is deleted once it has finished.
        get_logger().warning(QStringLiteral("Sprachausgabe-Thread endet nicht rechtzeitig"));
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // If the thread finished before the connection was made, finished may already have been
        // emitted, so it is deleted here instead.
        if (!thread->isFinished()) {
            return;
        }
        thread->wait();
    }
    delete thread;
}

// Only copied into batches queued later; a batch already waiting keeps its voice.
void SpeechService::set_voice(const QString& voice_id) {
    voice_id_ = voice_id;
}

// An empty voice id removes the language's entry, so items of that language fall back to the
// automatic or default voice.
void SpeechService::set_language_voice(const QString& language, const QString& voice_id) {
    const QString code = normalize_language(language);
    if (voice_id.isEmpty()) {
        language_voice_ids_.remove(code);
    } else {
        language_voice_ids_.insert(code, voice_id);
    }
}

// Keys are normalized, so two keys with the same normalized code leave only the value inserted
// last.
void SpeechService::set_language_voices(const LanguageVoiceMap& voices) {
    language_voice_ids_.clear();
    for (auto it = voices.cbegin(); it != voices.cend(); ++it) {
        if (!it.value().isEmpty()) {
            language_voice_ids_.insert(normalize_language(it.key()), it.value());
        }
    }
}

void SpeechService::set_rate_percent(int percent) {
    rate_percent_ = _clamp_rate_percent(percent);
}

// Takes effect when the next batch starts, since run_batch reads the limit once per batch.
void SpeechService::set_batch_seconds(int seconds) {
    shared_->batch_seconds = _clamp_speech_batch_seconds(seconds);
}

QString SpeechService::voice_id() const {
    return voice_id_;
}
LanguageVoiceMap SpeechService::language_voice_ids() const {
    return language_voice_ids_;
}
int SpeechService::rate_percent() const {
    return rate_percent_;
}
int SpeechService::batch_seconds() const {
    return shared_->batch_seconds.load();
}

// Captures the current rate and abort count, so a batch queued after cancel_current is not treated
// as aborted.
void SpeechService::queue_batch(const QString& batch_id, QList<SpeechItem> items, const QString& voice_id,
                                const LanguageVoiceMap& language_voice_ids, const QString& status) {
    {
        std::lock_guard lock(shared_->queue_mutex);
        QueueEntry entry;
        entry.batch = QueuedSpeechBatch{batch_id,           std::move(items), voice_id,
                                        language_voice_ids, rate_percent_,    shared_->abort_count.load()};
        shared_->queue.push_back(std::move(entry));
        // Reported before the speech thread can take the batch, so "Wartet" never follows "Spricht".
        shared_->report_status(status);
    }
    shared_->queue_changed.notify_one();
}

// All texts share one feed key, so the batch forms a single group with one time limit.
int SpeechService::speak_many(const QStringList& texts, const QString& batch_id) {
    QList<QStringList> tuples;
    tuples.reserve(texts.size());
    for (const QString& text : texts) {
        tuples.append(QStringList{text, QString(), QString::fromLatin1(DEFAULT_FEED_KEY)});
    }
    return speak_many_by_language(tuples, batch_id);
}

// Each tuple is text, language and an optional feed key; tuples with fewer than two entries or
// blank text are skipped. Without a feed key, the normalized language becomes the key, and without
// a language the default feed key does.
QList<SpeechItem> _speech_items_from_tuples(const QList<QStringList>& tuples) {
    QList<SpeechItem> items;
    items.reserve(tuples.size());
    for (const QStringList& tuple : tuples) {
        if (tuple.size() < 2) {
            continue;
        }
        QString text = tuple[0].trimmed();
        if (text.isEmpty()) {
            continue;
        }
        QString language = normalize_language(tuple[1]);
        QString feed_key = tuple.size() > 2 ? tuple[2].trimmed() : QString();
        if (feed_key.isEmpty()) {
            feed_key = language.isEmpty() ? QString::fromLatin1(DEFAULT_FEED_KEY) : language;
        }
        items.append(SpeechItem{std::move(text), std::move(language), std::move(feed_key)});
    }
    return items;
}

// Returns 0 without queuing anything, and without any result, when no item is usable.
int SpeechService::speak_many_by_language(const QList<QStringList>& tuples, const QString& batch_id) {
    QList<SpeechItem> items = _speech_items_from_tuples(tuples);
    const int count = static_cast<int>(items.size());
    if (count == 0) {
        return 0;
    }
    queue_batch(batch_id, std::move(items), voice_id_, language_voice_ids_,
                QStringLiteral("Wartet: ") +
                    count_text(count, QStringLiteral("Meldung"), QStringLiteral("Meldungen")));
    return count;
}

// Does not interrupt a batch already speaking; the sample waits behind it but replaces everything
// still waiting.
void SpeechService::speak_sample(const QString& text, const QString& language, const QString& voice_id) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    const QString code = normalize_language(language);
    // A copy, so the sample's voice never changes the service's own language map.
    LanguageVoiceMap voices = language_voice_ids_;
    if (!voice_id.isEmpty() && !code.isEmpty()) {
        voices.insert(code, voice_id);
    }
    QList<SpeechResult> dropped;
    {
        std::lock_guard lock(shared_->queue_mutex);
        for (const QueueEntry& entry : shared_->queue) {
            if (entry.stop_marker) {
                break;
            }
            // Samples are queued without an id, so a replaced sample vanishes without a result.
            if (!entry.batch.batch_id.isEmpty()) {
                dropped.append(SpeechResult{entry.batch.batch_id,
                                            static_cast<int>(entry.batch.items.size()),
                                            0,
                                            QStringLiteral("aborted"),
                                            QString(),
                                            0.0,
                                            QString::fromUtf8(SAMPLE_DROPPED_ERROR),
                                            {}});
            }
        }
        shared_->drop_waiting_locked(false);
    }
    // News batches never vanish for a sample: each ends now as aborted with nothing spoken.
    for (const SpeechResult& result : dropped) {
        shared_->report_result(result);
    }
    // The sample's own voice, if given, becomes both its language's voice and the fallback voice.
    queue_batch(QString(), {SpeechItem{trimmed, code, QString::fromLatin1(SAMPLE_FEED_KEY)}},
                voice_id.isEmpty() ? voice_id_ : voice_id, voices, QStringLiteral("Probe wartet"));
}

// The running batch sees the new counter at its next check and stops; every waiting batch is
// dropped without a result.
void SpeechService::cancel_current() {
    {
        std::lock_guard lock(shared_->queue_mutex);
        ++shared_->abort_count;
        shared_->drop_waiting_locked(false);
        shared_->report_status(QStringLiteral("Vorlesen abgebrochen"));
    }
}

// The marker goes behind any waiting batches. Raising the counter makes the next batch that runs
// end as aborted, and that batch then drops the waiting ones queued before the marker.
void SpeechService::stop() {
    {
        std::lock_guard lock(shared_->queue_mutex);
        ++shared_->abort_count;
        QueueEntry marker;
        marker.stop_marker = true;
        shared_->queue.push_back(std::move(marker));
    }
    shared_->queue_changed.notify_one();
}

// True when the thread has already been released or has finished within the timeout.
bool SpeechService::wait_stopped(std::chrono::milliseconds timeout) {
    QThread* thread = shared_->thread;
    return thread == nullptr || thread->wait(QDeadlineTimer(timeout));
}

} // namespace merevane
