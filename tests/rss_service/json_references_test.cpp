/*
 * Tests the two helpers that find and remove references to .json addresses in feed text.
 * _is_json_reference judges one address by the end of its path, ignoring surrounding Unicode
 * blanks, letter case, query and fragment. _strip_json_references removes such references from
 * running text and trims the blanks and punctuation left at the edges.
 */
#include "rss_service/parse.h"

#include <gtest/gtest.h>

namespace merevane {
namespace {

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// ".jsonl" and a ".json" that appears only in the query or fragment are not references; a bare
// ".json" is one.
TEST(IsJsonReference, LooksAtThePathEndOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/feed.json", true},
        {" HTTPS://EXAMPLE.ORG/FEED.JSON?x=1#top ", true},
        {"feed.json#frag", true},
        {"x.json?y#z", true},
        {"\u00A0data.json\u3000", true},
        {"https://example.org/feed.jsonl", false},
        {"https://example.org/?q=a.json", false},
        {"https://example.org/a#b.json", false},
        {"https://example.org/artikel.html", false},
        {".json", true},
        {"", false},
        {"   ", false},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(_is_json_reference(q(address)), expected) << address;
    }
}

// A reference runs from a word start to the end of ".json" plus any query or fragment, and what
// follows stays (".jsonl" leaves "l"). Quotes and tag text around a reference stay, and the gap
// becomes a single blank.
TEST(StripJsonReferences, RemovesReferencesAndTidiesTheEdges) {
    const std::pair<const char*, const char*> cases[] = {
        {"Neue Daten: https://example.org/data/feed.json", "Neue Daten"},
        {"Siehe report.json?x=1&y=2 jetzt", "Siehe jetzt"},
        {"the words report.jsonl ok", "the words l ok"},
        {"Quelle - www.example.org/a.JSON#top.", "Quelle"},
        {"HTTP://X.ORG/Feed.Json und mehr", "und mehr"},
        {"  Titel \n\t mit \u00A0 Leerraum ", "Titel mit Leerraum"},
        {"\u2013 Titel \u2014:;,.", "Titel"},
        {"<a href=\"x.json\">Link</a>", "<a href=\" \">Link</a>"},
        {"'a.json' \"b.json\"", "' ' \" \""},
        {"file.json", ""},
        {"www.json", ""},
        {".json", "json"},
        {"Größe ügrößen.json ok", "Größe ok"},
        {"Daten:bericht.json", ""},
        {"Kein Verweis hier.", "Kein Verweis hier"},
        {"a.json b.json", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(_strip_json_references(q(text)).toStdString(), expected) << text;
    }
}

TEST(StripJsonReferences, LongRunWithManyWordStartsKeepsAllButTheReference) {
    // Many word starts and no ".json" before the blank: only the last word is a reference.
    QString text;
    // 20000 copies of "a." make 40000 characters with many possible word starts.
    for (int i = 0; i < 20000; ++i) {
        text += QStringLiteral("a.");
    }
    text += QStringLiteral(" x.json");
    // Only " x.json" and the final dot go, and the test also shows such long input still finishes.
    QString expected = text.left(40000 - 1); // the trailing "." is trimmed
    EXPECT_EQ(_strip_json_references(text), expected);
}

} // namespace
} // namespace merevane
