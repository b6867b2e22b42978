/*
 * Checks the JSON helpers on top of rapidjson: building objects with insertion-ordered keys,
 * writing them in pretty or compact form, and judging stored values as true or false and as text.
 * Parsing is also tested: it skips a leading byte order mark, refuses too deep nesting before the
 * recursive reader runs, and rewrites zero literals before reading without moving error positions.
 * `member` looks up object keys only.
 */
#include "json_io/json_io.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace merevane::json {
namespace {

// Keys keep the order they were added in, non-ASCII text is written as raw UTF-8 rather than
// escaped, and quotes inside strings are escaped. Pretty form indents by two spaces and writes
// empty arrays as "[]". Compact form still puts a space after each colon and comma.
TEST(JsonText, PrettyFormKeepsKeyOrderAndNonAscii) {
    Document document;
    auto& allocator = document.GetAllocator();
    Value object(rapidjson::kObjectType);
    add_member(object, "zeta", string_value(QStringLiteral("Straße „Süd“"), allocator), allocator);
    add_member(object, "alpha", Value(3), allocator);
    Value empty_list(rapidjson::kArrayType);
    add_member(object, "leer", std::move(empty_list), allocator);
    add_member(object, "liste", string_list_value({QStringLiteral("a"), QStringLiteral("b\"c")}, allocator),
               allocator);
    EXPECT_EQ(to_pretty_bytes(object), QByteArray("{\n"
                                                  "  \"zeta\": \"Straße „Süd“\",\n"
                                                  "  \"alpha\": 3,\n"
                                                  "  \"leer\": [],\n"
                                                  "  \"liste\": [\n"
                                                  "    \"a\",\n"
                                                  "    \"b\\\"c\"\n"
                                                  "  ]\n"
                                                  "}"));
    EXPECT_EQ(
        to_compact_bytes(object),
        QByteArray(
            "{\"zeta\": \"Straße „Süd“\", \"alpha\": 3, \"leer\": [], \"liste\": [\"a\", \"b\\\"c\"]}"));
}

// null, false, numeric zero and empty strings, arrays and objects are false; everything else is
// true, including the string "false". As text, null is empty, strings lose their quotes, and other
// values appear in the compact form.
TEST(JsonText, TruthAndTextOfStoredValues) {
    struct Case {
        const char* json;
        bool truth;
        const char* text;
    };
    const Case cases[] = {
        {"null", false, ""},
        {"false", false, "false"},
        {"true", true, "true"},
        {"0", false, "0"},
        {"0.0", false, "0.0"},
        {"-2", true, "-2"},
        {"1.5", true, "1.5"},
        {"\"\"", false, ""},
        {"\"false\"", true, "false"},
        {"[]", false, "[]"},
        {"[1]", true, "[1]"},
        {"{}", false, "{}"},
        {"{\"a\":1}", true, "{\"a\": 1}"},
    };
    for (const Case& c : cases) {
        const ParseResult parsed = parse(QByteArray(c.json));
        ASSERT_TRUE(parsed.ok()) << c.json;
        EXPECT_EQ(truthy(parsed.document), c.truth) << c.json;
        EXPECT_EQ(to_text(parsed.document), QString::fromUtf8(c.text)) << c.json;
    }
}

TEST(JsonParse, AcceptsByteOrderMarkAndRejectsHostileInput) {
    EXPECT_TRUE(parse(QByteArray("\xEF\xBB\xBF{\"a\": 1}")).ok());
    EXPECT_FALSE(parse(QByteArray("{\"a\": ")).ok());
    EXPECT_FALSE(parse(QByteArray("\xFF\xFE garbage")).ok());
    // Deep nesting is refused before the recursive parser sees it.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    // A refused input leaves the document null rather than partly filled.
    const ParseResult parsed = parse(deep);
    EXPECT_FALSE(parsed.ok());
    EXPECT_TRUE(parsed.document.IsNull());
    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE(parse("[\"" + QByteArray(5000, '[') + "\"]").ok());
}

// Zeros with an exponent made the full-precision reader count the leading zero bits of 0: "0e209" read as
// -7e162 (and aborted the sanitizer build). Found by the settings fuzz target; the fixture is its input.
TEST(JsonParse, ZeroWithAnExponentReadsAsZero) {
    // The fixture holds settings keys whose values are zeros with large exponents; each must read
    // as 0.0. A string with the same characters stays untouched, and an ordinary 0.1 keeps its
    // exact value.
    const ParseResult fixture = parse(test::read_data(QStringLiteral("json/zero-exponent-numbers.json")));
    ASSERT_TRUE(fixture.ok()) << fixture.error.toStdString();
    for (const char* key : {"speech_rate_percent", "feed_paned_fraction", "check_interval_minutes"}) {
        ASSERT_NE(member(fixture.document, key), nullptr) << key;
        EXPECT_EQ(member(fixture.document, key)->GetDouble(), 0.0) << key;
    }
    EXPECT_EQ(to_text(*member(fixture.document, "text")), QStringLiteral("0e209 bleibt Text"));
    EXPECT_EQ(member(fixture.document, "exact")->GetDouble(), 0.1);

    struct Case {
        const char* json;
        double value;
    };
    // Each literal is the first element of an array; nonzero values such as 1e23 or the smallest
    // normal double must come through unchanged beside the rewritten zeros.
    const Case cases[] = {
        {"[0e209]", 0.0},
        {"[-0.000E+300]", -0.0},
        {"[0.0e-330]", 0.0},
        {"[0E23, 1]", 0.0},
        {"[1e23]", 1e23},
        {"[2.2250738585072011e-308]", 2.2250738585072011e-308},
        {"[0.1e1, true]", 1.0},
        // Without an exponent too: a zero with more fraction digits than the fast path takes.
        {"[-0.000000000000000000000000]", -0.0},
        {"[0.0000000000000000000000000000000000000000]", 0.0},
        {"[0.00000000000000000000000001]", 1e-26},
        {"[0.0]", 0.0},
    };
    for (const Case& c : cases) {
        const ParseResult parsed = parse(QByteArray(c.json));
        ASSERT_TRUE(parsed.ok()) << c.json;
        EXPECT_EQ(parsed.document[0].GetDouble(), c.value) << c.json;
    }
}

// Zeros are rewritten before reading; texts that break the grammar stay broken, with their error position.
TEST(JsonParse, ZeroRewritingKeepsErrorsAndTheirPositions) {
    // Each text stays invalid after the zero rewriting: stray characters after a zero, missing
    // exponent digits, leading double zeros or repeated exponents.
    const QByteArray cases[] = {"[0.000000000000000000000000 x]", "[-0.e5]", "[00.0e5]", "[0.0e]", "[0e5.0]", "[0e209ed]", "[0e0e209]",
                                "[-0.0000000000000000000000\"a\"]"};
    for (const QByteArray& text : cases) {
        const ParseResult parsed = parse(text);
        EXPECT_FALSE(parsed.ok()) << text.constData();
    }
    // 28 is the offset of the "x" in the text as given, so the rewriting must not shift the
    // reported position.
    const ParseResult trailing = parse("[0.000000000000000000000000 x]");
    EXPECT_TRUE(trailing.error.endsWith(QStringLiteral("(Position 28)"))) << trailing.error.toStdString();
}

// Looking up a key in an array gives null, the same as a key missing from an object.
TEST(JsonParse, MemberLooksUpObjectsOnly) {
    const ParseResult parsed = parse(QByteArray("{\"name\": \"x\"}"));
    ASSERT_NE(member(parsed.document, "name"), nullptr);
    EXPECT_EQ(member(parsed.document, "url"), nullptr);
    const ParseResult list = parse(QByteArray("[1]"));
    EXPECT_EQ(member(list.document, "name"), nullptr);
}

} // namespace
} // namespace merevane::json
