/*
 * Tests the text-cleaning helpers. These are HTML character-reference decoding, the
 * named-reference matcher it relies on, and tag stripping with white-space collapsing in
 * _clean_text. Also covered are the Unicode space, digit and word-character predicates, code-point
 * conversion and cutting to a number of characters. Each table row pairs an input with its exact
 * expected UTF-8 output, and a failure prints the input.
 */
#include "rss_service/text_clean.h"

#include <gtest/gtest.h>
#include <string>
#include <tuple>

namespace merevane {
namespace {

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

struct TextCase {
    const char* input;
    const char* expected;
};

// Names written without ";" match their longest known legacy prefix. So "&notit;" yields ¬
// followed by "it;", while "&notin;" is a full name. Unknown names, a bare "&" and "&;" stay as
// written. Numeric zero, surrogates, values past U+10FFFF and overflowing digit runs give U+FFFD.
// 128 to 159 map through the Windows-1252 table, except 0x81, which stays as it is.
TEST(DecodeHtmlReferences, DecodesLikeABrowserInTextContent) {
    const TextCase cases[] = {
        {"Forschung &amp; Lehre", "Forschung & Lehre"},
        {"&auml;&Ouml;&szlig;", "äÖß"},
        {"&AMP;&lt;b&gt;", "&<b>"},
        {"&amp;lt;", "&lt;"}, // one level only
        // Legacy names without ";" match as the longest known prefix.
        {"&amp", "&"},
        {"&ampx", "&x"},
        {"&ltb&gt", "<b>"},
        {"&nbsp;&nbsp&quot&apos;", "\u00A0\u00A0\"'"},
        {"&copy2026", "©2026"},
        {"&notit;", "¬it;"},
        {"&notin;", "∉"},
        {"&Copy", "&Copy"},
        {"&foo;", "&foo;"},
        {"a & b &", "a & b &"},
        {"&;", "&;"},
        {"&NotNestedGreaterGreater;", "\u2AA2\u0338"},
        {"&CounterClockwiseContourIntegral;", "∳"},
        {"&CounterClockwiseContourIntegralX;", "&CounterClockwiseContourIntegralX;"},
        // Numeric references.
        {"&#65;&#x42;&#X43", "ABC"},
        {"&#65x", "Ax"},
        {"&#x1F600;", "😀"},
        {"&#0;", "\uFFFD"},
        {"&#xD800;", "\uFFFD"},
        {"&#x110000;", "\uFFFD"},
        {"&#99999999999999999999;", "\uFFFD"},
        {"&#128;&#x9F;&#150;", "€Ÿ–"},
        {"&#x81;", "\u0081"},
        {"&#1;", "\u0001"},
        {"&#;&#x;&#xg;", "&#;&#x;&#xg;"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(decode_html_references(q(c.input)).toStdString(), c.expected) << c.input;
    }
}

// The return value is the number of UTF-16 units the match used. out receives one or two code
// points, with their number in count.
TEST(MatchHtmlNamedReference, ReportsUsedCharactersAndCodePoints) {
    char32_t out[2];
    int count = 0;
    EXPECT_EQ(match_html_named_reference(u"auml; Rest", out, &count), 5);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(out[0], U'ä');
    // No match returns 0 and also sets count to 0.
    EXPECT_EQ(match_html_named_reference(u"gesperrt", out, &count), 0);
    EXPECT_EQ(count, 0);
    // "ltx" uses two units, because "lt" is a legacy name that needs no ";".
    EXPECT_EQ(match_html_named_reference(u"ltx", out, &count), 2);
    EXPECT_EQ(out[0], U'<');
    // Some names stand for two code points; here "nvlt;" gives "<" plus a combining mark.
    EXPECT_EQ(match_html_named_reference(u"nvlt;", out, &count), 5);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(out[0], U'<');
    EXPECT_EQ(out[1], U'\u20D2');
}

// References are decoded before tags are removed, so markup escaped once is removed as well. A "<"
// followed by a space or ">" stays text, and so does a "<" with no ">" after it. A comment ends at
// "-->" when there is one, otherwise at the first ">". An attribute value holding ">" ends the tag
// early, and its rest is left. All Unicode space, including NEL, the line separator and 0x1C to
// 0x1F, collapses to one space and is trimmed. A zero-width space is kept.
TEST(CleanText, DecodesRemovesTagsAndCollapsesWhiteSpace) {
    const TextCase cases[] = {
        {"Straße &amp; Brücke &lt;b&gt;gesperrt&lt;/b&gt;", "Straße & Brücke gesperrt"},
        // What the XML parser hands over for a title escaped twice.
        {"&lt;b&gt;Eilmeldung&lt;/b&gt; Text", "Eilmeldung Text"},
        {"<p>Hallo</p>\n\u00A0Welt\t", "Hallo Welt"},
        {"Eins\u2003\u3000\u202F\u205F\u1680\u0085Zwei", "Eins Zwei"},
        {"a\x1F"
         "b\x1C"
         "c\vd",
         "a b c d"},
        {"a<br/>b", "a b"},
        {"a<>b", "a<>b"},
        {"x < y", "x < y"},
        {"a < b > c", "a < b > c"},
        {"a <b> c", "a c"},
        {"1 <> 2 </x> 3", "1 <> 2 3"},
        {"<!-- a > b -->c", "c"},
        {"<!-- offen > c", "c"},
        {"<a<b>c", "c"},
        {"<img src='x' alt=\"1 > 0\">Rest", "0\">Rest"},
        {"Schon sauber: ä ö", "Schon sauber: ä ö"},
        {"a  b", "a b"},
        {" a", "a"},
        {"a ", "a"},
        {"a <b", "a <b"},
        {"a\u00A0b", "a b"},
        {"   ", ""},
        {"", ""},
        {"Zeile\u2028Zeile", "Zeile Zeile"},
        {"kein\u200Bumbruch", "kein\u200Bumbruch"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(_clean_text(q(c.input)).toStdString(), c.expected) << c.input;
    }
}

// Twenty thousand unmatched "<" must come back unchanged. At this size, a scan that restarts at
// each bracket and rescans to the end would be very slow.
TEST(CleanText, ManyOpenBracketsWithoutCloseStayText) {
    const QString input = QString(20000, u'<') + QStringLiteral(" Text");
    EXPECT_EQ(_clean_text(input), QString(20000, u'<') + QStringLiteral(" Text"));
}

// The set includes \t to \r, the separators 0x1C to 0x1F, NEL, the no-break space and the Unicode
// space separators. It does not include NUL, ESC, the zero-width space, U+180E or the byte-order
// mark.
TEST(UnicodeWhiteSpace, MatchesTheUsualWhiteSpaceSet) {
    for (const char32_t c :
         {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\x1C', U'\x1F', U'\u0085', U'\u00A0', U'\u1680',
          U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(is_unicode_space(c)) << static_cast<unsigned>(c);
    }
    for (const char32_t c : {U'a', U'\0', U'\x1B', U'\u200B', U'\u180E', U'\uFEFF', U'_'}) {
        EXPECT_FALSE(is_unicode_space(c)) << static_cast<unsigned>(c);
    }
    // trim_unicode uses the same set at both ends and gives an empty string when only space is
    // left.
    EXPECT_EQ(trim_unicode(q("\u00A0 Mitte \u2009\n")), q("Mitte"));
    EXPECT_EQ(trim_unicode(q("\u00A0\u3000")), QString());
}

// Digits are decimal digits of any script, so superscript two is not a digit but is a word
// character. Word characters cover letters, digits and underscore of any script, but not spaces,
// punctuation, currency signs or combining marks.
TEST(UnicodeClasses, DigitsAndWordCharactersOfAnyScript) {
    EXPECT_TRUE(is_unicode_digit(U'7'));
    EXPECT_TRUE(is_unicode_digit(U'\u0663')); // Arabic-Indic three
    EXPECT_FALSE(is_unicode_digit(U'\u00B2'));
    EXPECT_FALSE(is_unicode_digit(U'x'));
    for (const char32_t c : {U'a', U'Z', U'5', U'_', U'ß', U'Ж', U'漢', U'\u0663', U'\u00B2'}) {
        EXPECT_TRUE(is_word_char(c)) << static_cast<unsigned>(c);
    }
    for (const char32_t c : {U' ', U'.', U'-', U'\u00A0', U'€', U'\u0301'}) {
        EXPECT_FALSE(is_word_char(c)) << static_cast<unsigned>(c);
    }
    // A lone high surrogate has no code point, yet the round trip must carry it through unchanged.
    // This keeps to_code_points and from_code_points inverse even on malformed text.
    QString mixed = q("a😀");
    mixed.append(QChar(char16_t(0xD800))); // a lone surrogate survives the round trip
    mixed.append(u'b');
    EXPECT_EQ(from_code_points(to_code_points(mixed)), mixed);
    EXPECT_EQ(to_code_points(q("a😀")), std::u32string(U"a😀"));
}

// _first_chars counts code points, not UTF-16 units. The four-byte emoji counts as one, so a count
// of 2 keeps it plus "a". A count above the length returns the whole text, and 0 gives an empty
// string. _strip_trailing_space removes Unicode space, including the no-break space, only at the
// end.
TEST(TextClean, FirstCharsNeverSplitACharacterAndTrailingSpaceGoes) {
    const QString wide = q("\xF0\x9F\x93\xB0");
    const std::tuple<QString, int, QString> cuts[] = {
        {QStringLiteral("abc"), 5, QStringLiteral("abc")},
        {QStringLiteral("abc"), 0, QString()},
        {wide + QStringLiteral("ab"), 2, wide + QStringLiteral("a")},
    };
    for (const auto& [text, count, expected] : cuts) {
        EXPECT_EQ(_first_chars(text, count), expected);
    }
    EXPECT_EQ(_strip_trailing_space(QStringLiteral("a b \t\u00a0\n")), QStringLiteral("a b"));
}

} // namespace
} // namespace merevane
