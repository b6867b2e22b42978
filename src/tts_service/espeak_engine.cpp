#include "tts_service/speech_engines.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <mutex>
#include <optional>

namespace merevane {
namespace {

// espeak-ng keeps all its state in globals, so only one engine may exist at a time. A second caller (a
// voice listing while a batch is spoken) waits this long for the first one to finish.
constexpr auto ENGINE_BUSY_WAIT = std::chrono::seconds(3);
constexpr int ESPEAK_VOLUME = 95;
constexpr int ESPEAK_BASE_WORDS_PER_MINUTE = 160;
constexpr int ESPEAK_MIN_WORDS_PER_MINUTE = 60;
// How often `wait` looks at the flags the synthesis callback sets from espeak-ng's own thread.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);
constexpr auto SILENT_FAILURE_AFTER = std::chrono::milliseconds(500);

std::timed_mutex engine_guard;

// Written by the synthesis callback on espeak-ng's event thread, read by the engine on the speech thread.
// Utterances are numbered; the callback records the highest number it saw start and finish.
// The numbers never restart, so a late event of an earlier engine's utterance cannot end a newer one.
std::atomic<std::uintptr_t> started_utterance{0};
std::atomic<std::uintptr_t> finished_utterance{0};
std::uintptr_t last_utterance_number = 0; // guarded by engine_guard

// Initialised once per process and never terminated: espeak-ng 1.51 crashes in its audio thread when it is
// initialised again after a termination that followed a failed audio output. Guarded by engine_guard.
bool library_ready = false;

void raise_to(std::atomic<std::uintptr_t>& mark, std::uintptr_t number) {
    std::uintptr_t seen = mark.load();
    while (seen < number && !mark.compare_exchange_weak(seen, number)) {
    }
}

int on_synth_event(short* /*wav*/, int /*sample_count*/, espeak_EVENT* events) {
    for (espeak_EVENT* event = events; event != nullptr && event->type != espeakEVENT_LIST_TERMINATED;
         ++event) {
        const auto number = reinterpret_cast<std::uintptr_t>(event->user_data);
        if (number == 0) {
            continue;
        }
        if (event->type == espeakEVENT_MSG_TERMINATED) {
            raise_to(finished_utterance, number);
        } else {
            raise_to(started_utterance, number);
        }
    }
    return 0; // 0 = go on synthesising
}

QString status_text(espeak_ng_STATUS status) {
    char buffer[256] = {};
    espeak_ng_GetStatusCodeMessage(status, buffer, sizeof buffer);
    return QString::fromLocal8Bit(buffer).trimmed();
}

// espeak-ng's language field is a sequence of (priority byte, NUL-terminated name), ended by a zero byte.
QStringList language_entries(const char* languages) {
    QStringList entries;
    if (languages == nullptr) {
        return entries;
    }
    const char* cursor = languages;
    while (*cursor != '\0') {
        ++cursor; // priority
        const QString name = QString::fromLatin1(cursor).trimmed();
        if (!name.isEmpty()) {
            entries.append(name);
        }
        while (*cursor != '\0') {
            ++cursor;
        }
        ++cursor;
    }
    return entries;
}

// Voice names differ between front-ends only in blanks versus underscores and case ("English (Great
// Britain)" in speech-dispatcher, "English_(Great_Britain)" on espeak-ng's command line).
QString comparable_voice_name(const QString& name) {
    QString folded = name.trimmed().toCaseFolded();
    folded.replace(QLatin1Char('_'), QLatin1Char(' '));
    return folded;
}

void initialize_library() {
    if (library_ready) {
        return;
    }
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    espeak_ng_ClearErrorContext(&context);
    if (status != ENS_OK) {
        throw SpeechEngineError(QStringLiteral("espeak-ng konnte nicht gestartet werden: %1")
                                    .arg(status_text(status))
                                    .toStdString());
    }
    status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SPEAK_AUDIO, 0, nullptr);
    if (status != ENS_OK) {
        throw SpeechEngineError(
            QStringLiteral("espeak-ng findet keine Audioausgabe: %1").arg(status_text(status)).toStdString());
    }
    espeak_SetSynthCallback(on_synth_event);
    library_ready = true;
}

class EspeakEngine final : public SpeechEngine {
public:
    EspeakEngine() : lock_(engine_guard, std::defer_lock) {
        if (!lock_.try_lock_for(ENGINE_BUSY_WAIT)) {
            throw SpeechEngineError("espeak-ng wird bereits von einer anderen Sprachausgabe verwendet");
        }
        initialize_library();
        espeak_ng_SetVoiceByName(ESPEAKNG_DEFAULT_VOICE);
        espeak_ng_SetParameter(espeakVOLUME, ESPEAK_VOLUME, 0);
        set_rate_percent(100);
    }

    ~EspeakEngine() override { espeak_ng_Cancel(); }

    QString identifier() const override { return QString::fromLatin1(FALLBACK_SPEECH_BACKEND); }

    QList<EngineVoice> voices() override {
        QList<EngineVoice> result;
        const espeak_VOICE** listed = espeak_ListVoices(nullptr);
        if (listed == nullptr) {
            throw SpeechEngineError("espeak-ng lieferte keine Stimmenliste");
        }
        for (const espeak_VOICE** voice = listed; *voice != nullptr; ++voice) {
            EngineVoice entry;
            entry.id = QString::fromUtf8((*voice)->identifier != nullptr ? (*voice)->identifier : "");
            entry.name = QString::fromUtf8((*voice)->name != nullptr ? (*voice)->name : "");
            entry.language_entries = language_entries((*voice)->languages);
            if (!entry.id.isEmpty()) {
                result.append(entry);
            }
        }
        return result;
    }

    void set_rate_percent(int percent) override {
        const int words_per_minute =
            std::max(ESPEAK_MIN_WORDS_PER_MINUTE, ESPEAK_BASE_WORDS_PER_MINUTE * percent / 100);
        espeak_ng_SetParameter(espeakRATE, words_per_minute, 0);
    }

    // Accepts an espeak-ng voice file ("gmw/de") or a voice name as speech-dispatcher shows it ("German",
    // "English (Great Britain)"), optionally with a variant ("German+Adam").
    void set_voice(const QString& voice_id) override {
        const QString wanted = voice_id.trimmed();
        if (wanted.isEmpty()) {
            return;
        }
        const qsizetype plus = wanted.indexOf(QLatin1Char('+'));
        const QString base = plus < 0 ? wanted : wanted.left(plus);
        const QString variant = plus < 0 ? QString() : wanted.mid(plus);
        const QString file = voice_file_for(base);
        if (file.isEmpty()) {
            return;
        }
        if (espeak_ng_SetVoiceByName((file + variant).toUtf8().constData()) != ENS_OK && !variant.isEmpty()) {
            espeak_ng_SetVoiceByName(file.toUtf8().constData());
        }
    }

    void start_utterance(const QString& text) override {
        espeak_ng_Cancel();
        const QByteArray utf8 = speakable_plain_text(text).toUtf8();
        current_ = ++last_utterance_number;
        failed_ = false;
        idle_since_.reset();
        unsigned int unique_identifier = 0;
        // Plain UTF-8 text only: without espeakSSML and espeakPHONEMES, markup and "[[...]]" are read as
        // text.
        const espeak_ng_STATUS status =
            espeak_ng_Synthesize(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                 espeakCHARS_UTF8, &unique_identifier, reinterpret_cast<void*>(current_));
        if (status != ENS_OK) {
            current_ = 0;
            throw SpeechEngineError(
                QStringLiteral("espeak-ng konnte nicht sprechen: %1").arg(status_text(status)).toStdString());
        }
    }

    UtteranceState wait(std::chrono::milliseconds slice) override {
        if (current_ == 0 || failed_) {
            return UtteranceState::Failed;
        }
        const auto deadline = std::chrono::steady_clock::now() + slice;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (finished() || notice_silent_failure() || std::chrono::steady_clock::now() >= deadline) {
                loop.quit();
            }
        });
        if (!finished()) {
            poll.start(std::min(slice, std::chrono::milliseconds(POLL_INTERVAL)));
            loop.exec();
        }
        if (finished()) {
            return UtteranceState::Done;
        }
        return failed_ ? UtteranceState::Failed : UtteranceState::Speaking;
    }

    void purge() override {
        espeak_ng_Cancel();
        current_ = 0;
        failed_ = false;
    }

private:
    bool finished() const { return finished_utterance.load() >= current_; }

    // When espeak-ng cannot open the audio device it drops the utterance without any event: nothing is
    // queued or playing any more, yet the end was never reported. Only a quiet spell longer than the gap
    // between the last sound and the end event counts, so a normal end is never taken for a failure.
    bool notice_silent_failure() {
        if (espeak_IsPlaying() != 0) {
            idle_since_.reset();
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!idle_since_) {
            idle_since_ = now;
        }
        failed_ = now - *idle_since_ >= SILENT_FAILURE_AFTER;
        return failed_;
    }

    QString voice_file_for(const QString& wanted) {
        const QString comparable = comparable_voice_name(wanted);
        QString by_name;
        const espeak_VOICE** listed = espeak_ListVoices(nullptr);
        for (const espeak_VOICE** voice = listed; listed != nullptr && *voice != nullptr; ++voice) {
            const QString file =
                QString::fromUtf8((*voice)->identifier != nullptr ? (*voice)->identifier : "");
            if (file.compare(wanted, Qt::CaseInsensitive) == 0) {
                return file;
            }
            if (by_name.isEmpty() && (*voice)->name != nullptr &&
                comparable_voice_name(QString::fromUtf8((*voice)->name)) == comparable) {
                by_name = file;
            }
        }
        return by_name;
    }

    std::unique_lock<std::timed_mutex> lock_;
    std::uintptr_t current_ = 0;
    bool failed_ = false;
    std::optional<std::chrono::steady_clock::time_point> idle_since_;
};

} // namespace

std::unique_ptr<SpeechEngine> make_fallback_speech_engine() {
    return std::make_unique<EspeakEngine>();
}

} // namespace merevane
