/*
 * Tests the feed and headline records and the feed-file loader. Each record is written with
 * as_dict into a document's allocator, compared byte for byte through to_compact_bytes, and read
 * back with from_dict. Odd JSON input then shows how from_dict coerces or defaults each field.
 * load_feeds is driven with files written into the test app-data root, and _stable_uid is checked
 * for one fixed output and for its dependence on each input.
 */
#include "rss_service/records.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace merevane {
namespace {

// Builds text from UTF-8, so literals with umlauts compare by their characters and not by Latin-1
// bytes.
QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A parse failure is recorded as a non-fatal expectation that names the text. The document is
// still returned, so a table loop keeps running over the other rows.
json::Document parse_object(const char* text) {
    json::ParseResult parsed = json::parse(QByteArray(text));
    EXPECT_TRUE(parsed.ok()) << text;
    return std::move(parsed.document);
}

// The compact form puts a space after each colon and comma and writes the six fields in a fixed
// order. from_dict on the written value must give a record equal to the one written.
TEST(FeedConfigRecord, WritesKeysInOrderAndReadsBack) {
    const FeedConfig feed{
        q("Tagesschau"), q("https://www.tagesschau.de/xml/rss2/"), q("Politik"), q("de"), false, true};
    json::Document document;
    const json::Value value = feed.as_dict(document.GetAllocator());
    EXPECT_EQ(json::to_compact_bytes(value).toStdString(),
              "{\"name\": \"Tagesschau\", \"url\": \"https://www.tagesschau.de/xml/rss2/\", \"category\": "
              "\"Politik\", \"language\": \"de\", \"enabled\": false, \"speech_enabled\": true}");
    EXPECT_EQ(FeedConfig::from_dict(value), feed);
}

// The rows give the read rules. Text fields are trimmed of Unicode space, including the no-break
// space and tab. A missing category or language falls back to "Nachrichten" or "de". Null becomes
// empty text, and other scalars or arrays become their JSON text. Missing flags default to true;
// otherwise they follow truthiness. 0, 0.0, "", null, [] and {} are false, while "false", "0",
// [0], {"a": 0} and 2 are true.
TEST(FeedConfigRecord, ReadsTolerantly) {
    struct Case {
        const char* json;
        FeedConfig expected;
    };
    const Case cases[] = {
        {R"({"name": " Tagesschau ", "url": "\u00a0https://x.org/rss\t", "category": " Sport ", "language": " en "})",
         {q("Tagesschau"), q("https://x.org/rss"), q("Sport"), q("en"), true, true}},
        {R"({})", {q(""), q(""), q("Nachrichten"), q("de"), true, true}},
        {R"({"name": null, "url": 123, "category": true, "language": 1.5})",
         {q(""), q("123"), q("true"), q("1.5"), true, true}},
        {R"({"category": false, "language": ["de"]})", {q(""), q(""), q("false"), q("[\"de\"]"), true, true}},
        {R"({"enabled": 0, "speech_enabled": "false"})",
         {q(""), q(""), q("Nachrichten"), q("de"), false, true}},
        {R"({"enabled": "", "speech_enabled": null})",
         {q(""), q(""), q("Nachrichten"), q("de"), false, false}},
        {R"({"enabled": [], "speech_enabled": {}})", {q(""), q(""), q("Nachrichten"), q("de"), false, false}},
        {R"({"enabled": 0.0, "speech_enabled": false})",
         {q(""), q(""), q("Nachrichten"), q("de"), false, false}},
        {R"({"enabled": [0], "speech_enabled": 2})", {q(""), q(""), q("Nachrichten"), q("de"), true, true}},
        {R"({"enabled": {"a": 0}, "speech_enabled": "0"})",
         {q(""), q(""), q("Nachrichten"), q("de"), true, true}},
    };
    // Comparing field by field, not whole records, makes a failure name both the field and the
    // input row.
    for (const Case& c : cases) {
        const json::Document document = parse_object(c.json);
        const FeedConfig feed = FeedConfig::from_dict(document);
        EXPECT_EQ(feed.name, c.expected.name) << c.json;
        EXPECT_EQ(feed.url, c.expected.url) << c.json;
        EXPECT_EQ(feed.category, c.expected.category) << c.json;
        EXPECT_EQ(feed.language, c.expected.language) << c.json;
        EXPECT_EQ(feed.enabled, c.expected.enabled) << c.json;
        EXPECT_EQ(feed.speech_enabled, c.expected.speech_enabled) << c.json;
    }
}

// Unlike feed text, headline text is not trimmed on write or on read, as the leading and trailing
// spaces of the title show.
TEST(HeadlineRecord, WritesTenKeysInOrderAndReadsBackUntrimmed) {
    const Headline headline{q("0123456789abcdef0123456789abcdef"),
                            q(" Titel mit Ä "),
                            q("https://x.org/a"),
                            q("Quelle"),
                            q("https://x.org/rss"),
                            q("Politik"),
                            q("de"),
                            q("2026-05-17T04:48:00+00:00"),
                            q("Zusammenfassung"),
                            q("2026-05-17T05:00:00+00:00")};
    json::Document document;
    const json::Value value = headline.as_dict(document.GetAllocator());
    EXPECT_EQ(
        json::to_compact_bytes(value).toStdString(),
        "{\"uid\": \"0123456789abcdef0123456789abcdef\", \"title\": \" Titel mit Ä \", \"link\": "
        "\"https://x.org/a\", \"source\": \"Quelle\", \"feed_url\": \"https://x.org/rss\", \"category\": "
        "\"Politik\", \"language\": \"de\", \"published_iso\": \"2026-05-17T04:48:00+00:00\", \"summary\": "
        "\"Zusammenfassung\", \"fetched_iso\": \"2026-05-17T05:00:00+00:00\"}");
    EXPECT_EQ(Headline::from_dict(value), headline);

    // The number 42 reads as "42" and false as "false". Null gives a null string, missing keys
    // give empty text, and " s " keeps its spaces.
    const json::Document odd = parse_object(R"({"uid": 42, "title": null, "link": false, "summary": " s "})");
    const Headline read = Headline::from_dict(odd);
    EXPECT_EQ(read.uid, q("42"));
    EXPECT_EQ(read.title, QString());
    EXPECT_EQ(read.link, q("false"));
    EXPECT_EQ(read.summary, q(" s "));
    EXPECT_EQ(read.source, QString());
    EXPECT_EQ(read.fetched_iso, QString());
}

// Case files go into the app-data root of the test environment. Truncate replaces any file of the
// same name left by an earlier test.
class LoadFeedsTest : public ::testing::Test {
protected:
    QString write_file(const char* name, const QByteArray& content) {
        const QString path = QDir(test::app_data_root()).filePath(QString::fromLatin1(name));
        QFile file(path);
        // A failed open is only an expectation, so the returned path may then name a missing or
        // stale file.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return path;
    }
};

// Of the seven items, only objects with a non-blank url are kept. The blank-url, missing-url,
// number and string items are dropped. "enabled": "false" is a non-empty string and so reads as
// true.
TEST_F(LoadFeedsTest, KeepsFileOrderAndDropsFeedsWithoutAddress) {
    const QString path = write_file("feeds.json", R"([
        {"name": "Eins", "url": "https://eins.example/rss", "category": "Politik"},
        {"name": "Aus", "url": "https://aus.example/rss", "enabled": false},
        {"name": "Leer", "url": "   "},
        {"name": "Ohne"},
        42,
        "text",
        {"name": "Zwei", "url": "https://zwei.example/rss", "enabled": "false"}
    ])");
    QStringList enabled_names;
    // The default second argument leaves out feeds whose enabled flag reads false, so "Aus" is
    // missing here.
    for (const FeedConfig& feed : load_feeds(path)) {
        enabled_names << feed.name;
    }
    EXPECT_EQ(enabled_names, (QStringList{q("Eins"), q("Zwei")}));

    QStringList all_names;
    // Passing false keeps disabled feeds as well, still in file order.
    for (const FeedConfig& feed : load_feeds(path, false)) {
        all_names << feed.name;
    }
    EXPECT_EQ(all_names, (QStringList{q("Eins"), q("Aus"), q("Zwei")}));
}

// A missing file, a top-level object instead of an array, truncated JSON, an empty file and bytes
// that are not UTF-8 all give an empty list, not an error.
TEST_F(LoadFeedsTest, UnreadableFilesGiveNoFeeds) {
    EXPECT_TRUE(load_feeds(QDir(test::app_data_root()).filePath(QStringLiteral("fehlt.json"))).isEmpty());
    EXPECT_TRUE(
        load_feeds(write_file("object.json", R"({"name": "x", "url": "https://x"})"), false).isEmpty());
    EXPECT_TRUE(load_feeds(write_file("broken.json", "[{\"name\": "), false).isEmpty());
    EXPECT_TRUE(load_feeds(write_file("empty.json", ""), false).isEmpty());
    EXPECT_TRUE(load_feeds(write_file("binary.json", QByteArray("\xff\xfe\x00[", 4)), false).isEmpty());
}

// The uid is a 32-character text computed from feed name, raw uid and title. Changing the name or
// the raw uid changes it, and three empty inputs still give 32 characters. The fixed expected
// value ties the result to one exact hash of the UTF-8 title text, so any change to the inputs'
// encoding or joining breaks this test.
TEST(StableUid, HashesNameRawUidAndTitle) {
    EXPECT_EQ(_stable_uid(q("Feed"), q("guid-1"), q("Titel Ä")), q("98714f52a538427a5951288369d61d63"));
    EXPECT_NE(_stable_uid(q("Feed"), q("guid-1"), q("Titel")),
              _stable_uid(q("Feed2"), q("guid-1"), q("Titel")));
    EXPECT_NE(_stable_uid(q("Feed"), q("guid-1"), q("Titel")),
              _stable_uid(q("Feed"), q("guid-2"), q("Titel")));
    EXPECT_EQ(_stable_uid(q(""), q(""), q("")).size(), 32);
}

} // namespace
} // namespace merevane
