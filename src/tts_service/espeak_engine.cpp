#include "app_logging/app_logging.h"
#include "tts_service/speech_engines.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <mutex>
#include <pcaudiolib/audio.h>
#include <thread>

namespace merevane {
namespace {

// espeak-ng keeps all its state in globals, so only one engine may exist at a time. A second caller (a
// voice listing while a batch is spoken) waits this long for the first one to finish.
constexpr auto ENGINE_BUSY_WAIT = std::chrono::seconds(3);
constexpr int ESPEAK_VOLUME = 95;
constexpr int ESPEAK_BASE_WORDS_PER_MINUTE = 160;
constexpr int ESPEAK_MIN_WORDS_PER_MINUTE = 60;
// How often `wait` looks at the flags the utterance thread sets.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);
constexpr char UTTERANCE_THREAD_NAME[] = "MerevaneSpeechUtterance";

std::timed_mutex engine_guard;

// Initialised once per process and never terminated: espeak-ng 1.51 crashes in its audio thread when it is
// initialised again after a termination that followed a failed audio output. Guarded by engine_guard.
bool library_ready = false;

// The audio output of the living engine and the state of its current utterance. Written by the engine on
// the speech thread before an utterance thread starts and read by the synthesis callback on that thread;
// `stop_requested` is also set by `purge` while the utterance runs.
audio_object* current_audio = nullptr;
std::atomic<bool> stop_requested{false};
std::atomic<int> audio_error{0};
std::atomic<bool> audio_opened{false};

// espeak-ng hands over the synthesised samples; they go to the audio output at once. Returning 1 stops the
// synthesis.
int on_synth_event(short* samples, int sample_count, espeak_EVENT* /*events*/) {
    if (stop_requested.load()) {
        return 1;
    }
    if (samples != nullptr && sample_count > 0 && current_audio != nullptr) {
        const int error =
            audio_object_write(current_audio, samples, static_cast<size_t>(sample_count) * sizeof(short));
        if (error != 0) {
            audio_error.store(error);
            return 1;
        }
    }
    return 0;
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
    // espeak-ng only synthesises; the engine plays the samples through its own audio object. espeak-ng 1.51's
    // own playback either cannot be stopped (synchronous) or sometimes opens its PulseAudio stream twice and
    // then refuses every utterance with "Entity exists" (asynchronous).
    status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status != ENS_OK) {
        throw SpeechEngineError(QStringLiteral("espeak-ng konnte nicht gestartet werden: %1")
                                    .arg(status_text(status))
                                    .toStdString());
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
        audio_ = create_audio_device_object(nullptr, "Merevane Tray", "Sprachausgabe");
        if (audio_ == nullptr) {
            throw SpeechEngineError("espeak-ng findet keine Audioausgabe");
        }
        audio_opened.store(false);
        espeak_ng_SetVoiceByName(ESPEAKNG_DEFAULT_VOICE);
        espeak_ng_SetParameter(espeakVOLUME, ESPEAK_VOLUME, 0);
        set_rate_percent(100);
    }

    ~EspeakEngine() override {
        purge();
        if (audio_opened.load()) {
            audio_object_close(audio_);
        }
        audio_object_destroy(audio_);
    }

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
        purge();
        const QByteArray utf8 = speakable_plain_text(text).toUtf8();
        state_ = std::make_shared<std::atomic<UtteranceState>>(UtteranceState::Speaking);
        stop_requested.store(false);
        audio_error.store(0);
        current_audio = audio_;
        utterance_thread_ = std::thread([utf8, audio = audio_, state = state_] {
            set_current_thread_name(QString::fromLatin1(UTTERANCE_THREAD_NAME));
            state->store(speak_on_this_thread(utf8, audio));
        });
    }

    UtteranceState wait(std::chrono::milliseconds slice) override {
        if (!state_) {
            return UtteranceState::Failed;
        }
        if (state_->load() == UtteranceState::Speaking) {
            const auto deadline = std::chrono::steady_clock::now() + slice;
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (state_->load() != UtteranceState::Speaking ||
                    std::chrono::steady_clock::now() >= deadline) {
                    loop.quit();
                }
            });
            poll.start(std::min(slice, std::chrono::milliseconds(POLL_INTERVAL)));
            loop.exec();
        }
        return state_->load();
    }

    void purge() override {
        if (utterance_thread_.joinable()) {
            stop_requested.store(true);
            utterance_thread_.join();
            if (audio_opened.load()) {
                audio_object_flush(audio_); // drops what was written but not yet played
            }
        }
        state_.reset();
    }

private:
    // Blocks until the text is played, stopped, or the audio output failed.
    static UtteranceState speak_on_this_thread(const QByteArray& utf8, audio_object* audio) {
        if (!audio_opened.load()) {
            const int error = audio_object_open(audio, AUDIO_OBJECT_FORMAT_S16LE,
                                                static_cast<uint32_t>(espeak_ng_GetSampleRate()), 1);
            if (error != 0) {
                get_logger().warning(QStringLiteral("espeak-ng findet keine Audioausgabe | fehler=%1")
                                         .arg(QString::fromLocal8Bit(audio_object_strerror(audio, error))));
                return UtteranceState::Failed;
            }
            audio_opened.store(true);
        }
        // Plain UTF-8 text only: without espeakSSML and espeakPHONEMES, markup and "[[...]]" are read as
        // text.
        const espeak_ng_STATUS status =
            espeak_ng_Synthesize(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                 espeakCHARS_UTF8, nullptr, nullptr);
        if (stop_requested.load()) {
            return UtteranceState::Failed;
        }
        if (const int error = audio_error.load(); error != 0) {
            get_logger().warning(QStringLiteral("espeak-ng-Audioausgabe fehlgeschlagen | fehler=%1")
                                     .arg(QString::fromLocal8Bit(audio_object_strerror(audio, error))));
            return UtteranceState::Failed;
        }
        if (status != ENS_OK) {
            get_logger().warning(
                QStringLiteral("espeak-ng konnte nicht sprechen | fehler=%1").arg(status_text(status)));
            return UtteranceState::Failed;
        }
        audio_object_drain(audio);
        return UtteranceState::Done;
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
    audio_object* audio_ = nullptr; // opened by the first utterance (audio_opened)
    std::thread utterance_thread_;
    // Shared with the utterance thread, which outlives nothing: purge joins it.
    std::shared_ptr<std::atomic<UtteranceState>> state_;
};

} // namespace

std::unique_ptr<SpeechEngine> make_fallback_speech_engine() {
    return std::make_unique<EspeakEngine>();
}

} // namespace merevane
