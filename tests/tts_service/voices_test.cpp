/*
 * Tests the language and voice helpers. Language codes are reduced to a lowercase primary code,
 * then mapped to German labels and sample sentences. Voice languages are gathered from locale
 * tags, two-letter words and spelled-out language names, and the same languages pick one automatic
 * voice per language. System voices come from the first engine factory that yields a list. The
 * SAPI helpers turn a speed percent into a rate, read languages from token attributes or
 * descriptions and find a token by id; off Windows the voice count must be zero.
 */
#include "tts_service/scripted_speech_engine.h"
#include "tts_service/voices.h"

#include <gtest/gtest.h>

namespace merevane {
namespace {

TEST(Languages, NormalizeLanguage) {
    // Whitespace is trimmed, the text is cut at the first '-' or '_' and lowercased, so "DE-de"
    // gives "de". An empty first part, as in "-" or "_x", gives an empty code.
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE", "de"}, {"DE-de", "de"}, {"  pt-BR  ", "pt"}, {"", ""},    {"-", ""},
        {"EN_us", "en"}, {"_x", ""},      {"fr", "fr"},        {" \t", ""}, {"zh-Hant-TW", "zh"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalize_language(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
    }
    EXPECT_EQ(normalize_language(QString()), QString());
}

// A match needs equal normalized codes that are also non-empty, so two empty or separator-only
// inputs never match.
TEST(Languages, LanguageMatchesNeedsTheSameNonEmptyCode) {
    EXPECT_TRUE(language_matches(QStringLiteral("de_AT"), QStringLiteral("DE")));
    EXPECT_FALSE(language_matches(QStringLiteral("de"), QStringLiteral("en")));
    EXPECT_FALSE(language_matches(QString(), QString()));
    EXPECT_FALSE(language_matches(QStringLiteral("-"), QStringLiteral("_")));
}

TEST(Languages, LabelsAndCodes) {
    EXPECT_EQ(language_label_for_code(QStringLiteral("fr")), QStringLiteral("Französisch"));
    EXPECT_EQ(language_label_for_code(QStringLiteral("de_CH")), QStringLiteral("Deutsch"));
    EXPECT_EQ(language_label_for_code(QStringLiteral("nl")), QStringLiteral("Andere"));
    EXPECT_EQ(language_label_for_code(QString()), QStringLiteral("Andere"));
    EXPECT_EQ(language_code_for_label(QStringLiteral("Italienisch")), QStringLiteral("it"));
    // A label that names no choice is read as a code: " NL_be " normalizes to "nl", and "Andere"
    // becomes "andere".
    EXPECT_EQ(language_code_for_label(QStringLiteral(" NL_be ")), QStringLiteral("nl"));
    EXPECT_EQ(language_code_for_label(QStringLiteral("Andere")), QStringLiteral("andere"));
    // Every listed label must survive the trip from label to code and back to label.
    for (const auto& choice : LANGUAGE_CHOICES) {
        const QString label = QString::fromUtf8(choice.label);
        EXPECT_EQ(language_label_for_code(language_code_for_label(label)), label);
    }
}

TEST(Languages, SampleTexts) {
    EXPECT_EQ(voice_sample_text(QStringLiteral("de")),
              QStringLiteral("Dies ist eine Probe der deutschen Stimme für Merevane Tray."));
    EXPECT_EQ(voice_sample_text(QStringLiteral("IT-it")),
              QStringLiteral("Questa è una prova della voce italiana."));
    // A code without its own sample, such as "pt", falls back to the English sentence, and so does
    // an empty code.
    EXPECT_EQ(voice_sample_text(QStringLiteral("pt")),
              QStringLiteral("This is a test voice for Merevane Tray."));
    EXPECT_EQ(voice_sample_text(QString()), QStringLiteral("This is a test voice for Merevane Tray."));
}

TEST(Voices, LabelShowsTheLanguages) {
    // The languages are listed comma-separated in parentheses, and the parentheses are dropped
    // when there are none.
    EXPECT_EQ((VoiceInfo{"id", "Anna", {"de", "en"}}.label()), QStringLiteral("Anna (de, en)"));
    EXPECT_EQ((VoiceInfo{"id", "Anna", {}}.label()), QStringLiteral("Anna"));
}

TEST(Voices, TwoLetterWords) {
    // Only standalone words of exactly two letters count, lowercased, and words such as "to" pass
    // as well. A hyphen splits words, so "de-DE" yields two. An underscore joins parts, so "de_DE"
    // and "EN_us" yield only their first part, while TTS_MS_DE or de_DEU yield nothing. A digit or
    // a letter such as é makes a word longer than two letters.
    const std::pair<const char*, QStringList> cases[] = {
        {"de-DE", {"de", "de"}}, {"de_DE", {"de"}},  {"(de)", {"de"}},
        {"TTS_MS_DE", {}},       {"de_DEU", {}},     {"talk to me", {"to", "me"}},
        {"Stimme de3", {}},      {"éde xy", {"xy"}}, {"EN_us,fr", {"en", "fr"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(_two_letter_language_words(QString::fromUtf8(text)), expected) << text;
    }
}

TEST(Voices, EngineVoiceLanguages) {
    struct Case {
        EngineVoice voice;
        QStringList expected;
    };
    // Results are lowercase, deduplicated and sorted. English or German language names in the
    // voice name add codes too, so "Voice German" gives "de", while an id of underscored parts
    // with the name "Hedda" gives none.
    const QList<Case> cases{
        {{"gmw/de", "Anna", {"de_DE", "de"}}, {"de"}},
        // A region after "-" is read as a word of its own.
        {{"v-at", "Anna", {"de-AT"}}, {"at", "de"}},
        {{"x1", "Voice German", {}}, {"de"}},
        {{"x2", "Englisch und Französisch", {"franz"}}, {"en", "fr"}},
        {{"TTS_MS_DE-DE_HEDDA_11.0", "Hedda", {}}, {}},
        {{"v", "Italian Spanish", {"EN"}}, {"en", "es", "it"}},
        {{"", "", {}}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_voice_languages(c.voice), c.expected) << c.voice.name.toStdString();
    }
}

TEST(Voices, AutomaticVoiceIsTheFirstListedPerLanguage) {
    const QList<EngineVoice> voices{
        {"", "Ohne Id", {"it"}},
        {"en-1", "First English", {"en_US"}},
        {"en-2", "Second English", {"en_GB"}},
        {"de-1", "Deutsch und English", {"de"}},
    };
    // The voice with an empty id is skipped, so "it" gets no entry. Each language keeps its first
    // voice: "en" stays "en-1" although "en-2" and the English-named "de-1" follow.
    EXPECT_EQ(_auto_voice_ids(voices), (LanguageVoiceMap{{"en", "en-1"}, {"de", "de-1"}}));
    EXPECT_TRUE(_auto_voice_ids({}).isEmpty());
}

TEST(Voices, ListSystemVoicesUsesTheFirstEngineThatListsVoices) {
    test::EngineScript primary(QStringLiteral("primary"));
    test::EngineScript fallback(QStringLiteral("fallback"));
    fallback.voices = {EngineVoice{"f1", "Fiona", {"en_GB"}}, EngineVoice{"f2", "Frieda", {"de"}}};
    primary.voices = {EngineVoice{"p1", "Paul German", {}}};
    // A primary engine that lists voices wins outright, and its names still add languages: "Paul
    // German", which has no tags, becomes "de".
    EXPECT_EQ(list_system_voices(primary.factory(), fallback.factory()),
              (QList<VoiceInfo>{{"p1", "Paul German", {"de"}}}));

    // When the primary factory throws, the fallback engine is used, and its locale tags are
    // reduced to codes.
    primary.factory_throws = true;
    EXPECT_EQ(list_system_voices(primary.factory(), fallback.factory()),
              (QList<VoiceInfo>{{"f1", "Fiona", {"en"}}, {"f2", "Frieda", {"de"}}}));

    fallback.voices_throw = true;
    // Once the fallback's listing throws too, no voices remain. Empty factories likewise yield an
    // empty list.
    EXPECT_TRUE(list_system_voices(primary.factory(), fallback.factory()).isEmpty());
    EXPECT_TRUE(list_system_voices({}, {}).isEmpty());
}

TEST(SapiVoices, RateTable) {
    // The table fits (percent − 100) / 10, rounded half to even and clamped to −5..10. For
    // example, 125 gives 2.5 and then 2, and 135 gives 3.5 and then 4. The inputs 10 and 500 hit
    // the two ends.
    const std::pair<int, int> cases[] = {
        {50, -5}, {55, -4}, {60, -4},  {65, -4},  {70, -3}, {75, -2},  {80, -2}, {85, -2}, {90, -1},
        {95, 0},  {100, 0}, {105, 0},  {110, 1},  {115, 2}, {120, 2},  {125, 2}, {130, 3}, {135, 4},
        {140, 4}, {145, 4}, {150, 5},  {155, 6},  {160, 6}, {165, 6},  {170, 7}, {175, 8}, {180, 8},
        {185, 8}, {190, 9}, {195, 10}, {200, 10}, {10, -5}, {500, 10},
    };
    for (const auto& [percent, rate] : cases) {
        EXPECT_EQ(_sapi_rate(percent), rate) << percent;
    }
}

TEST(SapiVoices, TokenLanguages) {
    struct Case {
        SapiVoiceToken token;
        QStringList expected;
    };
    // The attribute holds hex codes, with or without 0x, split by semicolons, commas or spaces.
    // Unknown codes are dropped and the results are sorted. Without an attribute, only a
    // locale-like tag in the description counts, as "de-DE" in "Anna - de-DE"; the word "German"
    // yields nothing.
    const QList<Case> cases{
        {{"TTS_X", "", "409;9"}, {"en"}},
        {{"TTS_X", "", "0407"}, {"de"}},
        {{"TTS_X", "", "0x407"}, {"de"}},
        {{"TTS_X", "", "1009"}, {}},
        {{"TTS_X", "", "c0c, 40A  410"}, {"es", "fr", "it"}},
        {{"TTS_X", "", "10407"}, {"de"}},
        {{"TTS_X", "", "000;xx;;"}, {}},
        {{"TTS_X", "Microsoft Hedda Desktop - German", ""}, {}},
        {{"HKEY\\Tokens\\Anna", "Anna - de-DE", ""}, {"de"}},
        {{"Tokens\\MSTTS_V110_enUS", "Zira (en)", "409"}, {"en"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_sapi_voice_languages(c.token), c.expected)
            << c.token.language_attribute.toStdString() << " / " << c.token.description.toStdString();
    }
}

TEST(SapiVoices, AutomaticTokenPerLanguage) {
    const QList<SapiVoiceToken> tokens{
        {"", "Leer", "407"},
        {"T\\Zira", "Zira", "409"},
        {"T\\David", "David", "409"},
        {"T\\Hedda", "Hedda", "407"},
    };
    // As with engine voices, a token with an empty id is skipped and the first token per language
    // wins.
    EXPECT_EQ(_auto_sapi_voice_ids(tokens), (LanguageVoiceMap{{"en", "T\\Zira"}, {"de", "T\\Hedda"}}));
}

TEST(SapiVoices, FindTokenExactlyFirstThenByContainment) {
    const QString zira = QStringLiteral(
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\TTS_MS_EN-US_ZIRA_11.0");
    const QString zira_short = QStringLiteral("TTS_MS_EN-US_ZIRA");
    const QList<SapiVoiceToken> tokens{{zira, "Zira", "409"}, {zira_short, "Zira kurz", "409"}};
    struct Case {
        QString wanted;
        std::optional<QString> found;
    };
    // The lookup first compares trimmed ids case-insensitively, so " tts_ms_en-us_zira " picks the
    // short token even though the long id contains it. Failing that, a token matches when its id
    // contains the wanted text or lies within it. Where both tokens qualify, as with the
    // "Tokens\\" case, the first-listed long id is expected.
    const QList<Case> cases{
        {zira.toLower(), zira},
        {QStringLiteral(" tts_ms_en-us_zira "), zira_short},
        {QStringLiteral("Tokens\\TTS_MS_EN-US_ZIRA_11.0"), zira},
        {QStringLiteral("Voices\\Tokens\\TTS_MS_EN-US_ZIRA_11.0\\Extra"), zira_short},
        {QStringLiteral("x") + zira_short + QStringLiteral("_11.0"), zira_short},
        {QString(), std::nullopt},
        {QStringLiteral("  "), std::nullopt},
        {QStringLiteral("Hedda"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto token = _find_sapi_voice_token(tokens, c.wanted);
        ASSERT_EQ(token.has_value(), c.found.has_value()) << c.wanted.toStdString();
        if (token) {
            EXPECT_EQ(token->id, *c.found) << c.wanted.toStdString();
        }
    }
    // A token with an empty id never matches, even though empty text lies inside every string.
    EXPECT_FALSE(_find_sapi_voice_token({{"", "Leer", ""}}, QStringLiteral("irgendwas")).has_value());
}

TEST(SapiVoices, NoSapiVoicesOffWindows) {
#ifndef Q_OS_WIN
    EXPECT_EQ(sapi_voice_count(), 0);
#endif
}

} // namespace
} // namespace merevane
