/*
 * Reads language codes out of engine voices and SAPI voice tokens, builds the automatic
 * voice-per-language maps, matches a stored voice id against installed voices and converts a rate
 * percent to the SAPI scale. Language codes come from two sources: two-letter words found by one
 * shared pattern, and, for engine voices only, hint words or, for SAPI tokens, LCID attributes.
 * Both sources feed sorted_unique, so every code list is sorted with no empty entries or
 * duplicates. Voice listing tries the engine factories in order and turns engine exceptions into
 * log lines and, when no engine answered, one thrown error.
 */
#include "tts_service/voices.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace merevane {

namespace {

// Hints are matched as substrings of the case-folded voice text, so a hint also counts inside a
// longer word or inside an id.
struct HintWord {
    const char* hint;
    const char* code;
};
constexpr std::array<HintWord, 8> LANGUAGE_HINT_WORDS{{
    {"german", "de"},
    {"deutsch", "de"},
    {"english", "en"},
    {"englisch", "en"},
    {"french", "fr"},
    {"franz", "fr"},
    {"spanish", "es"},
    {"italian", "it"},
}};

// Two ASCII letters standing alone, or followed by "_" and a two-letter region ("de_DE", but not
// "de_DEU" nor the "MS" of "TTS_MS_DE").
const QRegularExpression& two_letter_word_pattern() {
    // Underscore and, with Unicode properties, any letter count as word characters. So in "de-DE"
    // both "de" and "DE" match, while in "de_DE" only "de" matches, because the "_" before "DE" is
    // a word character.
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<!\w)([A-Za-z]{2})(?=(?:_[A-Za-z]{2})?(?!\w)))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Empty codes come from failed LCID lookups or empty normalisations and are dropped here.
// std::unique only removes adjacent duplicates, which is why the sort comes first.
QStringList sorted_unique(QStringList codes) {
    codes.removeAll(QString());
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

// Exact, case-sensitive comparison against the table; the caller lower-cases and strips prefixes
// first. No match gives an empty string.
QString lcid_hint(const QString& lcid) {
    for (const auto& hint : LANGUAGE_LCID_HINTS) {
        if (lcid == QLatin1String(hint.lcid)) {
            return QString::fromLatin1(hint.code);
        }
    }
    return {};
}

} // namespace

QString VoiceInfo::label() const {
    if (languages.isEmpty()) {
        return name;
    }
    return name + QStringLiteral(" (") + languages.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString normalize_language(const QString& language) {
    // Underscores become hyphens so that both separators split the same way: " EN_us " gives "en",
    // and "-" gives an empty first section.
    QString code = language.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (code.isEmpty()) {
        return {};
    }
    return code.section(QLatin1Char('-'), 0, 0);
}

bool language_matches(const QString& candidate, const QString& wanted) {
    const QString code = normalize_language(candidate);
    // An empty code never matches, not even another empty one.
    return !code.isEmpty() && code == normalize_language(wanted);
}

QString language_label_for_code(const QString& code) {
    const QString normalized = normalize_language(code);
    for (const auto& choice : LANGUAGE_CHOICES) {
        if (normalized == QLatin1String(choice.code)) {
            return QString::fromUtf8(choice.label);
        }
    }
    return QString::fromUtf8(OTHER_LANGUAGE_LABEL);
}

QString language_code_for_label(const QString& label) {
    for (const auto& choice : LANGUAGE_CHOICES) {
        if (label == QString::fromUtf8(choice.label)) {
            return QString::fromLatin1(choice.code);
        }
    }
    // A label outside the choices is treated as a code, so "Andere" gives "andere", not an empty
    // string.
    return normalize_language(label);
}

QString voice_sample_text(const QString& code) {
    const QString normalized = normalize_language(code);
    for (const auto& sample : VOICE_SAMPLE_TEXTS) {
        if (normalized == QLatin1String(sample.code)) {
            return QString::fromUtf8(sample.text);
        }
    }
    return QString::fromUtf8(DEFAULT_VOICE_SAMPLE_TEXT);
}

QStringList _two_letter_language_words(const QString& text) {
    QStringList codes;
    auto matches = two_letter_word_pattern().globalMatch(text);
    while (matches.hasNext()) {
        // Only the two letters are captured; the optional "_XX" region in the lookahead is not
        // part of the match.
        codes.append(normalize_language(matches.next().captured(1)));
    }
    return codes;
}

QStringList _voice_languages(const EngineVoice& voice) {
    QStringList parts = voice.language_entries;
    parts << voice.id << voice.name;
    // Entries, id and name are joined with spaces, so a two-letter word can never span the border
    // between two of them.
    const QString text = parts.join(QLatin1Char(' '));
    QStringList codes = _two_letter_language_words(text);
    const QString folded = text.toCaseFolded();
    for (const auto& hint : LANGUAGE_HINT_WORDS) {
        if (folded.contains(QLatin1String(hint.hint))) {
            codes.append(QString::fromLatin1(hint.code));
        }
    }
    return sorted_unique(codes);
}

LanguageVoiceMap _auto_voice_ids(const QList<EngineVoice>& voices) {
    LanguageVoiceMap voice_ids;
    for (const EngineVoice& voice : voices) {
        if (voice.id.isEmpty()) {
            continue;
        }
        // The first voice in list order that yields a code keeps it; later voices never replace
        // it.
        for (const QString& code : _voice_languages(voice)) {
            if (!voice_ids.contains(code)) {
                voice_ids.insert(code, voice.id);
            }
        }
    }
    return voice_ids;
}

QList<VoiceInfo> list_system_voices_or_throw(const SpeechEngineFactory& primary,
                                             const SpeechEngineFactory& fallback) {
    QStringList errors;
    bool answered = false;
    // The primary engine is tried first. An engine that answers with an empty list sets answered
    // and still lets the fallback try.
    for (const SpeechEngineFactory* factory : {&primary, &fallback}) {
        if (!*factory) {
            continue;
        }
        std::unique_ptr<SpeechEngine> engine;
        try {
            engine = (*factory)();
            QList<VoiceInfo> voices;
            for (const EngineVoice& voice : engine->voices()) {
                voices.append(VoiceInfo{voice.id, voice.name, _voice_languages(voice)});
            }
            engine->purge();
            answered = true;
            if (!voices.isEmpty()) {
                return voices;
            }
        } catch (const std::exception& error) {
            const QString text = QString::fromLocal8Bit(error.what());
            get_logger().warning(QStringLiteral("Stimmen konnten nicht gelesen werden | fehler=%1").arg(text));
            errors.append(text);
        }
    }
    // An error is thrown only when no engine answered. If the primary answered empty and the
    // fallback then failed, the result is an empty list with no error. With both factories empty,
    // the result is also empty.
    if (!answered && !errors.isEmpty()) {
        throw SpeechEngineError(errors.join(QStringLiteral("; ")).toStdString());
    }
    return {};
}

// Any std::exception from the throwing variant becomes an empty list; the engine failures are
// already logged there.
QList<VoiceInfo> list_system_voices(const SpeechEngineFactory& primary, const SpeechEngineFactory& fallback) {
    try {
        return list_system_voices_or_throw(primary, fallback);
    } catch (const std::exception&) {
        return {};
    }
}

int _sapi_rate(int percent) {
    const int clamped = std::clamp(percent, MIN_SPEECH_RATE_PERCENT, MAX_SPEECH_RATE_PERCENT);
    // lrint rounds exact halves to the even neighbour in the default rounding mode.
    const long rate = std::lrint((clamped - 100) / 10.0);
    // Keeps the result within -10..10 whatever range the percent clamp allows.
    return static_cast<int>(std::clamp(rate, -10L, 10L));
}

QStringList _sapi_voice_languages(const SapiVoiceToken& token) {
    static const QRegularExpression separators(QStringLiteral("[;, ]+"));
    QStringList codes;
    for (const QString& raw : token.language_attribute.split(separators, Qt::SkipEmptyParts)) {
        QString piece = raw.trimmed().toLower();
        qsizetype skip = 0;
        // Strips any leading run of '0' and 'x' characters, so "0x0409" becomes "409".
        while (skip < piece.size() && (piece[skip] == QLatin1Char('0') || piece[skip] == QLatin1Char('x'))) {
            ++skip;
        }
        piece = piece.mid(skip);
        if (piece.isEmpty()) {
            continue;
        }
        QString code = lcid_hint(piece);
        if (code.isEmpty() && piece.size() >= 2) {
            // Falls back to the last three characters, so "10409" finds "409". A single character
            // such as the "9" of "409;9" is skipped here; its empty code is removed by
            // sorted_unique.
            code = lcid_hint(piece.right(3));
        }
        codes.append(code);
    }
    QString text = token.id;
    if (!token.description.isEmpty()) {
        text += QLatin1Char(' ') + token.description;
    }
    codes += _two_letter_language_words(text);
    return sorted_unique(codes);
}

LanguageVoiceMap _auto_sapi_voice_ids(const QList<SapiVoiceToken>& tokens) {
    LanguageVoiceMap voice_ids;
    for (const SapiVoiceToken& token : tokens) {
        if (token.id.isEmpty()) {
            continue;
        }
        for (const QString& code : _sapi_voice_languages(token)) {
            if (!voice_ids.contains(code)) {
                voice_ids.insert(code, token.id);
            }
        }
    }
    return voice_ids;
}

qsizetype _find_voice_index(const QStringList& ids, const QString& voice_id) {
    // Only the wanted id is trimmed; the listed ids are case-folded but compared untrimmed.
    const QString wanted = voice_id.trimmed().toCaseFolded();
    if (wanted.isEmpty()) {
        return -1;
    }
    // The exact pass covers every id before any substring pass, so with ids ["Anna Premium",
    // "Anna"] and wanted "anna" the result is 1.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (ids[i].toCaseFolded() == wanted) {
            return i;
        }
    }
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString id = ids[i].toCaseFolded();
        // An empty id is "contained" in every wanted id; it names no voice.
        if (!id.isEmpty() && (id.contains(wanted) || wanted.contains(id))) {
            return i;
        }
    }
    return -1;
}

std::optional<SapiVoiceToken> _find_sapi_voice_token(const QList<SapiVoiceToken>& tokens,
                                                     const QString& voice_id) {
    QStringList ids;
    ids.reserve(tokens.size());
    for (const SapiVoiceToken& token : tokens) {
        ids.append(token.id);
    }
    const qsizetype index = _find_voice_index(ids, voice_id);
    // The ids were collected in token order, so the index points straight into tokens.
    return index < 0 ? std::nullopt : std::optional<SapiVoiceToken>(tokens[index]);
}

std::optional<EngineVoice> _find_engine_voice(const QList<EngineVoice>& voices, const QString& voice_id) {
    QStringList ids;
    QStringList names;
    for (const EngineVoice& voice : voices) {
        ids.append(voice.id);
        // A voice without id cannot be chosen, whatever its name.
        names.append(voice.id.isEmpty() ? QString() : voice.name);
    }
    // Names are searched only when no id matches, either exactly or by substring. The blanked
    // names keep the index aligned with voices.
    qsizetype index = _find_voice_index(ids, voice_id);
    if (index < 0) {
        index = _find_voice_index(names, voice_id);
    }
    return index < 0 ? std::nullopt : std::optional<EngineVoice>(voices[index]);
}

} // namespace merevane
