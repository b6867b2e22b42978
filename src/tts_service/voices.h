#pragma once

// Language codes, installed voices and the automatic voice per language.
//
// Voices are reported by a speech engine (EngineVoice); the languages a voice speaks are read from its
// language entries, id and name. The SAPI voice-token rules (registry ids, LCID language attributes) are
// kept as pure functions on SapiVoiceToken so they can be checked on every platform.

#include "tts_service/speech_engine.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace merevane {

// Language code -> voice id.
using LanguageVoiceMap = QMap<QString, QString>;

struct VoiceInfo {
    QString voice_id;
    QString name;
    QStringList languages; // normalised codes, sorted, without duplicates

    // "Anna (de, en)", or just the name without languages.
    QString label() const;
    bool operator==(const VoiceInfo&) const = default;
};

struct LanguageChoice {
    const char* label; // UTF-8
    const char* code;
};
inline constexpr std::array<LanguageChoice, 5> LANGUAGE_CHOICES{{
    {"Deutsch", "de"},
    {"Englisch", "en"},
    {"Französisch", "fr"},
    {"Spanisch", "es"},
    {"Italienisch", "it"},
}};
inline constexpr const char* OTHER_LANGUAGE_LABEL = "Andere";

struct VoiceSampleText {
    const char* code;
    const char* text; // UTF-8
};
inline constexpr std::array<VoiceSampleText, 5> VOICE_SAMPLE_TEXTS{{
    {"de", "Dies ist eine Probe der deutschen Stimme für Merevane Tray."},
    {"en", "This is a test of the English voice for Merevane Tray."},
    {"fr", "Ceci est un essai de la voix française."},
    {"es", "Esta es una prueba de la voz en español."},
    {"it", "Questa è una prova della voce italiana."},
}};
inline constexpr const char* DEFAULT_VOICE_SAMPLE_TEXT = "This is a test voice for Merevane Tray.";

// Windows locale ids (lower-case hex without leading zeros) -> language code.
struct LcidHint {
    const char* lcid;
    const char* code;
};
inline constexpr std::array<LcidHint, 9> LANGUAGE_LCID_HINTS{{
    {"407", "de"},
    {"807", "de"},
    {"409", "en"},
    {"809", "en"},
    {"40c", "fr"},
    {"c0c", "fr"},
    {"c0a", "es"},
    {"40a", "es"},
    {"410", "it"},
}};

// Trimmed, lower-case primary subtag: "de" from " de_DE ", "" from "" or "-".
QString normalize_language(const QString& language);
// True when both normalise to the same non-empty code.
bool language_matches(const QString& candidate, const QString& wanted);

// "Deutsch" for "de"; "Andere" for a code not in LANGUAGE_CHOICES.
QString language_label_for_code(const QString& code);
// "de" for "Deutsch"; any other label normalised as a language code.
QString language_code_for_label(const QString& label);
// The sample sentence for a language (normalised first); the English test sentence for any other.
QString voice_sample_text(const QString& code);

// The two-letter language words of a text ("de-DE", "de_DE", "(de)"), normalised, in text order.
QStringList _two_letter_language_words(const QString& text);

// Languages of an engine voice: two-letter words and hint words ("German", "franz", ...) in its
// language entries, id and name; sorted, without duplicates.
QStringList _voice_languages(const EngineVoice& voice);
// The first listed voice of each language; voices with an empty id are skipped.
LanguageVoiceMap _auto_voice_ids(const QList<EngineVoice>& voices);

// Position of the first id matching a wanted voice id: an id equal to it (case-folded), else an id that
// contains it or is contained in it; -1 for none or an empty wanted id. Empty ids match nothing.
qsizetype _find_voice_index(const QStringList& ids, const QString& voice_id);
// The engine voice a stored voice id names: the matching rule above on the voices' ids, then on their names
// (a voice id may be the name another engine shows for the voice).
std::optional<EngineVoice> _find_engine_voice(const QList<EngineVoice>& voices, const QString& voice_id);

// Installed voices of the speech engine (the primary engine, else the fallback engine), in the engine's
// order; empty when no engine can list them. Blocks: call it on a worker thread.
QList<VoiceInfo> list_system_voices();
// The same with explicit engine factories (an empty factory is skipped).
QList<VoiceInfo> list_system_voices(const SpeechEngineFactory& primary, const SpeechEngineFactory& fallback);
// The same, but when every engine failed it throws SpeechEngineError with their errors; an engine that
// answers with no voices gives an empty list.
QList<VoiceInfo> list_system_voices_or_throw(const SpeechEngineFactory& primary,
                                             const SpeechEngineFactory& fallback);

// A SAPI voice token as the Windows back-end reads it.
struct SapiVoiceToken {
    QString id;                 // registry path of the token
    QString description;        // GetDescription(); empty when it cannot be read
    QString language_attribute; // the "Language" attribute, e.g. "409;9"; empty when absent
};

// Percent (clamped to 50..200) -> SAPI rate: (p - 100) / 10 rounded half to even, clamped to -10..10.
int _sapi_rate(int percent);
// Languages of a token: its LCID attribute and the two-letter words of id and description (no hint words).
QStringList _sapi_voice_languages(const SapiVoiceToken& token);
// The first listed token of each language -> its id.
LanguageVoiceMap _auto_sapi_voice_ids(const QList<SapiVoiceToken>& tokens);
// Exact (case-folded) id match first, then a token whose id contains the wanted id or is contained in it.
std::optional<SapiVoiceToken> _find_sapi_voice_token(const QList<SapiVoiceToken>& tokens,
                                                     const QString& voice_id);

// Number of installed SAPI voices; 0 off Windows and on any failure.
int sapi_voice_count();

} // namespace merevane
