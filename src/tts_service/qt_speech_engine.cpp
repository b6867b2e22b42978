#include "tts_service/speech_engines.h"

#include <QEventLoop>
#include <QLocale>
#include <QSet>
#include <QTextToSpeech>
#include <QTimer>
#include <QVoice>
#include <algorithm>

namespace merevane {
namespace {

#ifdef Q_OS_WIN
constexpr char QT_ENGINE_NAME[] = "sapi";
constexpr double QT_SPEECH_VOLUME = 0.95;
#else
constexpr char QT_ENGINE_NAME[] = "speechd";
// speech-dispatcher's own scale runs from -100 to 100 with 0 as the normal level; Qt maps 0.5 onto that 0.
// Louder settings clip espeak-ng's output in speech-dispatcher.
constexpr double QT_SPEECH_VOLUME = 0.5;
#endif
// After a stop the engine reports the cancelled utterance a moment later; a new utterance waits for that
// report, so it is not mistaken for the end of the new one.
constexpr auto SETTLE_AFTER_STOP = std::chrono::milliseconds(500);
// Reading every locale's voices takes speech-dispatcher seconds (tens of seconds on a busy machine), so a
// kept engine reads them again only at the first batch after this time: a voice installed meanwhile is
// found then, without making every batch wait.
constexpr auto VOICE_LIST_MAX_AGE = std::chrono::minutes(10);

// speech-dispatcher's espeak-ng module offers every voice again with each of its variants ("German+Adam");
// listing those would bury the few real voices under thousands of entries.
bool is_variant_voice(const QVoice& voice) {
    return voice.name().contains(QLatin1Char('+'));
}

QString locale_entry(const QLocale& locale) {
    return locale.language() == QLocale::C ? QString() : locale.name();
}

class QtSpeechEngine final : public SpeechEngine {
public:
    QtSpeechEngine() {
        const QString engine = QString::fromLatin1(QT_ENGINE_NAME);
        if (!QTextToSpeech::availableEngines().contains(engine)) {
            throw SpeechEngineError(
                QStringLiteral("Sprachausgabe %1 ist nicht installiert").arg(engine).toStdString());
        }
        tts_ = std::make_unique<QTextToSpeech>(engine);
        if (tts_->state() == QTextToSpeech::Error) {
            throw SpeechEngineError(QStringLiteral("Sprachausgabe %1 nicht verfügbar: %2")
                                        .arg(engine, tts_->errorString())
                                        .toStdString());
        }
        QObject::connect(tts_.get(), &QTextToSpeech::stateChanged, tts_.get(),
                         [this](QTextToSpeech::State state) { on_state_changed(state); });
        tts_->setVolume(QT_SPEECH_VOLUME);
        default_locale_ = tts_->locale();
        default_voice_ = tts_->voice();
    }

    ~QtSpeechEngine() override {
        QObject::disconnect(tts_.get(), nullptr, nullptr, nullptr);
        tts_->stop();
    }

    QString identifier() const override { return QString::fromLatin1(PRIMARY_SPEECH_BACKEND); }

    QList<EngineVoice> voices() override {
        QList<EngineVoice> result;
        for (const QVoice& voice : all_voices()) {
            const QString entry = locale_entry(voice.locale());
            result.append(EngineVoice{voice.name(), voice.name(),
                                      entry.isEmpty() ? QStringList() : QStringList{entry}});
        }
        return result;
    }

    void begin_batch() override {
        if (voices_loaded_ && std::chrono::steady_clock::now() - voices_read_at_ >= VOICE_LIST_MAX_AGE) {
            voices_.clear();
            voices_loaded_ = false;
        }
        if (tts_->locale() != default_locale_) {
            tts_->setLocale(default_locale_);
        }
        if (!default_voice_.name().isEmpty() && tts_->voice() != default_voice_) {
            tts_->setVoice(default_voice_);
        }
    }

    void set_rate_percent(int percent) override { tts_->setRate(qt_speech_rate(percent)); }

    void set_voice(const QString& voice_id) override {
        const QString wanted = voice_id.trimmed();
        if (wanted.isEmpty()) {
            return;
        }
        const QList<QVoice>& voices = all_voices();
        auto match = std::find_if(voices.begin(), voices.end(),
                                  [&](const QVoice& voice) { return voice.name() == wanted; });
        if (match == voices.end()) {
            match = std::find_if(voices.begin(), voices.end(), [&](const QVoice& voice) {
                return voice.name().compare(wanted, Qt::CaseInsensitive) == 0;
            });
        }
        if (match == voices.end()) {
            return;
        }
        // A voice can only be chosen among the voices of the current locale.
        if (tts_->locale() != match->locale()) {
            tts_->setLocale(match->locale());
        }
        tts_->setVoice(*match);
    }

    void start_utterance(const QString& text) override {
        if (tts_->state() != QTextToSpeech::Ready && tts_->state() != QTextToSpeech::Error) {
            tts_->stop();
            run_events_until([this] { return tts_->state() == QTextToSpeech::Ready; }, SETTLE_AFTER_STOP);
        }
        if (tts_->state() == QTextToSpeech::Error) {
            throw SpeechEngineError(QStringLiteral("Sprachausgabe %1 meldet einen Fehler: %2")
                                        .arg(identifier(), tts_->errorString())
                                        .toStdString());
        }
        phase_ = Phase::Waiting;
        tts_->say(speakable_plain_text(text));
        if (tts_->state() == QTextToSpeech::Error) {
            phase_ = Phase::Failed;
            throw SpeechEngineError(QStringLiteral("Sprachausgabe %1 konnte nicht sprechen: %2")
                                        .arg(identifier(), tts_->errorString())
                                        .toStdString());
        }
    }

    UtteranceState wait(std::chrono::milliseconds slice) override {
        if (phase_ == Phase::Idle) {
            return UtteranceState::Failed;
        }
        run_events_until([this] { return phase_ == Phase::Done || phase_ == Phase::Failed; }, slice);
        switch (phase_) {
        case Phase::Waiting:
            return UtteranceState::Starting;
        case Phase::Done:
            return UtteranceState::Done;
        case Phase::Failed:
            return UtteranceState::Failed;
        default:
            return UtteranceState::Speaking;
        }
    }

    void purge() override {
        phase_ = Phase::Idle;
        tts_->stop();
    }

private:
    enum class Phase { Idle, Waiting, Speaking, Done, Failed };

    void on_state_changed(QTextToSpeech::State state) {
        switch (state) {
        case QTextToSpeech::Speaking:
            if (phase_ == Phase::Waiting) {
                phase_ = Phase::Speaking;
            }
            break;
        case QTextToSpeech::Ready:
            // Only an utterance that was seen to start counts as finished; a Ready without a start is the
            // report of an earlier, stopped utterance.
            if (phase_ == Phase::Speaking) {
                phase_ = Phase::Done;
            }
            break;
        case QTextToSpeech::Error:
            if (phase_ == Phase::Waiting || phase_ == Phase::Speaking) {
                phase_ = Phase::Failed;
            }
            break;
        default:
            break;
        }
        if (loop_ != nullptr && condition_ && condition_()) {
            loop_->quit();
        }
    }

    template <typename Condition>
    void run_events_until(Condition condition, std::chrono::milliseconds limit) {
        if (condition()) {
            return;
        }
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(limit);
        loop_ = &loop;
        condition_ = condition;
        loop.exec();
        loop_ = nullptr;
        condition_ = nullptr;
    }

    // The engine lists only the voices of its current locale, so every locale is visited once; the order is
    // fixed by locale name so that "the first voice of a language" does not change between runs.
    const QList<QVoice>& all_voices() {
        if (voices_loaded_) {
            return voices_;
        }
        const QLocale original_locale = tts_->locale();
        const QVoice original_voice = tts_->voice();
        QList<QLocale> locales = tts_->availableLocales();
        std::sort(locales.begin(), locales.end(),
                  [](const QLocale& a, const QLocale& b) { return a.name() < b.name(); });
        if (!locales.contains(original_locale)) {
            locales.append(original_locale);
        }
        QSet<QString> seen;
        for (const QLocale& locale : locales) {
            if (tts_->locale() != locale) {
                tts_->setLocale(locale);
            }
            for (const QVoice& voice : tts_->availableVoices()) {
                if (!is_variant_voice(voice) && !seen.contains(voice.name())) {
                    seen.insert(voice.name());
                    voices_.append(voice);
                }
            }
        }
        if (tts_->locale() != original_locale) {
            tts_->setLocale(original_locale);
        }
        if (!original_voice.name().isEmpty()) {
            tts_->setVoice(original_voice);
        }
        voices_loaded_ = true;
        voices_read_at_ = std::chrono::steady_clock::now();
        return voices_;
    }

    std::unique_ptr<QTextToSpeech> tts_;
    Phase phase_ = Phase::Idle;
    QEventLoop* loop_ = nullptr;
    std::function<bool()> condition_;
    QList<QVoice> voices_;
    bool voices_loaded_ = false;
    std::chrono::steady_clock::time_point voices_read_at_;
    // What the engine chose by itself when it came up: the system's default language and voice.
    QLocale default_locale_;
    QVoice default_voice_;
};

} // namespace

QString speakable_plain_text(const QString& text) {
    QString result = text;
    for (QChar& ch : result) {
        const auto category = ch.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            ch = QLatin1Char(' ');
        }
    }
    return result;
}

std::unique_ptr<SpeechEngine> make_primary_speech_engine() {
    return std::make_unique<QtSpeechEngine>();
}

} // namespace merevane
