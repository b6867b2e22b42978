/*
 * Tests how the user's own feeds are merged into the feed catalog JSON and when the catalog is due
 * for a refresh. merge_user_feeds_into_payload takes a parsed catalog, the user's feed list and
 * their statuses keyed by URL. It returns the new document with counts of added and updated items.
 * merge_user_feeds_into_catalog_file also chooses which file to start from and writes the result
 * under a CatalogFileLock. The checks compare item values and the exact key order of objects.
 */
#include "feed_catalog/feed_catalog.h"
#include "json_io/atomic_file.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane::feed_catalog {
namespace {

// Key order expected for every user item, whether new or updated; local_user_feed sits between
// checked_iso and status.
const char* const USER_ITEM_KEYS[] = {"name",           "url",          "category",        "language",
                                      "enabled",        "speech_enabled", "source",        "checked_iso",
                                      "local_user_feed", "status",       "headline_count",  "items_last_24h",
                                      "latest_item_iso", "latest_age_hours", "latest_title", "error"};

// Members are listed in stored order, so comparing these lists checks order as well as names.
QStringList keys_of(const json::Value& object) {
    QStringList keys;
    for (const auto& member : object.GetObject()) {
        keys.append(QString::fromUtf8(member.name.GetString()));
    }
    return keys;
}

QStringList user_item_keys() {
    QStringList keys;
    for (const char* key : USER_ITEM_KEYS) {
        keys.append(QString::fromUtf8(key));
    }
    return keys;
}

QString text(const json::Value& object, const char* key) {
    return json::to_text(object[key]);
}

// A parse failure is reported, but the document is still returned so the test goes on.
json::Document parse(const char* text) {
    json::ParseResult parsed = json::parse(QByteArray(text));
    EXPECT_TRUE(parsed.ok()) << parsed.error.toStdString();
    return std::move(parsed.document);
}

// A catalog with one built-in item and one user item from an earlier merge.
constexpr const char* CATALOG = R"({
  "schema": 1,
  "generated_at": "2026-05-20T12:00:00+00:00",
  "feeds": [
    {"name": "Eingebaut", "url": "https://example.org/Feed.xml", "category": "Wissenschaft", "language": "en",
     "enabled": true, "speech_enabled": true, "source": "Webrecherche, Feed-Verzeichnisse und kuratierte Projektliste",
     "checked_iso": "2026-05-20T12:00:00+00:00", "status": "OK", "headline_count": 7, "items_last_24h": 2,
     "latest_item_iso": "2026-05-20T10:00:00+00:00", "latest_age_hours": 2.0, "latest_title": "T", "error": ""},
    "kein Objekt",
    {"name": "Alt", "url": "https://user.example/rss", "category": "Politik", "language": "de",
     "enabled": true, "speech_enabled": true, "source": "Lokal hinzugefügter Feed aus den App-Einstellungen",
     "checked_iso": "x", "local_user_feed": true, "status": "Ungeprüft", "headline_count": 0,
     "items_last_24h": null, "latest_item_iso": "", "latest_age_hours": null, "latest_title": "", "error": ""},
    {"name": "Ohne Adresse"}
  ]
})";

// All user feeds here share category and language and the flags true, false. The updated item is
// expected to end with speech_enabled false, taken from here.
FeedConfig feed(const QString& name, const QString& url) {
    return FeedConfig{name, url, QStringLiteral("Politik"), QStringLiteral("de"), true, false};
}

TEST(CatalogMerge, UserFeedsAreAddedUpdatedInPlaceOrLeftToBuiltInItems) {
    OrderedMap<FeedStatus> statuses;
    FeedStatus checked;
    checked.last_checked_iso = QStringLiteral("2026-05-20T11:00:00+00:00");
    checked.latest_item_iso = QStringLiteral("2026-05-20T06:44:00Z");
    checked.latest_title = QStringLiteral("Neueste");
    checked.headline_count = 12;
    statuses.insert(QStringLiteral("https://user.example/rss"), checked);
    FeedStatus failed;
    failed.last_checked_iso = QStringLiteral("2026-05-20T11:30:00+00:00");
    failed.last_error = QStringLiteral("Kaputt: HTTP-Status 500");
    statuses.insert(QStringLiteral("https://neu.example/fehler.xml"), failed);

    // Of the five, the two new ones are added and the earlier user item is updated. The blank
    // address and the built-in twin are left out, hence 2 and 1 below.
    const QList<FeedConfig> feeds{
        // Same key as the built-in item (case and trailing "/" differ): left alone, not counted.
        feed(QStringLiteral("Doppelt"), QStringLiteral(" HTTPS://example.org/feed.xml/ ")),
        feed(QStringLiteral("Neu ohne Status"), QStringLiteral("https://neu.example/a.rss")),
        feed(QStringLiteral("Alt geändert"), QStringLiteral("https://user.example/rss")),
        feed(QStringLiteral("Neu mit Fehler"), QStringLiteral("https://neu.example/fehler.xml")),
        feed(QStringLiteral("Ohne Adresse"), QStringLiteral("  ")),
    };
    const MergeResult result = merge_user_feeds_into_payload(parse(CATALOG), feeds, statuses);
    EXPECT_EQ(result.added, 2);
    EXPECT_EQ(result.updated, 1);

    const json::Document& doc = result.document;
    // The count is appended after the existing top-level keys, which keep their order.
    EXPECT_EQ(keys_of(doc),
              (QStringList{"schema", "generated_at", "feeds", "local_user_feed_count"}));
    // The updated item plus the two added ones carry the user flag.
    EXPECT_EQ(doc["local_user_feed_count"].GetInt(), 3);
    const auto items = doc["feeds"].GetArray();
    // The string is dropped; the object without address stays (it is an object) but is never matched.
    ASSERT_EQ(items.Size(), 5u);
    EXPECT_EQ(text(items[0], "name"), QStringLiteral("Eingebaut"));
    EXPECT_EQ(items[0]["headline_count"].GetInt(), 7);

    // Updated in place, keeping its position and its key order.
    const json::Value& updated = items[1];
    EXPECT_EQ(keys_of(updated), user_item_keys());
    EXPECT_EQ(text(updated, "name"), QStringLiteral("Alt geändert"));
    EXPECT_EQ(text(updated, "status"), QStringLiteral("OK"));
    EXPECT_EQ(text(updated, "checked_iso"), checked.last_checked_iso);
    EXPECT_EQ(updated["headline_count"].GetInt(), 12);
    EXPECT_TRUE(updated["items_last_24h"].IsNull());
    // The reference time is the catalog's generated_at, not the status's later check at 11:00. The
    // age is then rounded to one decimal, so 5.27 becomes 5.3.
    EXPECT_DOUBLE_EQ(updated["latest_age_hours"].GetDouble(), 5.3); // 12:00 - 06:44 = 5.27 h
    EXPECT_EQ(text(updated, "latest_title"), QStringLiteral("Neueste"));
    EXPECT_FALSE(updated["speech_enabled"].GetBool());
    // The object without an address keeps its place between the updated item and the added ones.
    EXPECT_EQ(text(items[2], "name"), QStringLiteral("Ohne Adresse"));

    const json::Value& unchecked = items[3];
    EXPECT_EQ(keys_of(unchecked), user_item_keys());
    EXPECT_EQ(text(unchecked, "status"), QStringLiteral("Ungeprüft"));
    // With no status, the item takes generated_at as its check time and stays unchecked.
    EXPECT_EQ(text(unchecked, "checked_iso"), QStringLiteral("2026-05-20T12:00:00+00:00"));
    EXPECT_EQ(text(unchecked, "source"), QString::fromUtf8(USER_FEED_CATALOG_SOURCE));
    EXPECT_TRUE(unchecked["latest_age_hours"].IsNull());

    const json::Value& broken = items[4];
    // A status with last_error makes the item Fehler.
    EXPECT_EQ(text(broken, "status"), QStringLiteral("Fehler"));
    EXPECT_EQ(text(broken, "error"), failed.last_error);
}

// Here generated_at is 12:00 and the latest item is twelve hours later, so the age is clamped to 0
// instead of going negative. A feeds value that is not an array is replaced, and a missing schema
// becomes 1.
TEST(CatalogMerge, LatestItemAfterTheReferenceTimeHasAgeZero) {
    OrderedMap<FeedStatus> statuses;
    FeedStatus status;
    status.last_checked_iso = QStringLiteral("2026-05-20T11:00:00+00:00");
    status.latest_item_iso = QStringLiteral("2026-05-21T00:00:00+00:00");
    statuses.insert(QStringLiteral("https://a.example/rss"), status);
    const MergeResult result = merge_user_feeds_into_payload(
        parse(R"({"generated_at": "2026-05-20T12:00:00Z", "feeds": "kaputt"})"),
        {feed(QStringLiteral("A"), QStringLiteral("https://a.example/rss"))}, statuses);
    EXPECT_EQ(result.added, 1);
    EXPECT_EQ(result.document["schema"].GetInt(), 1);
    EXPECT_DOUBLE_EQ(result.document["feeds"][0]["latest_age_hours"].GetDouble(), 0.0);
}

// One starting situation for the file merge; expected_items also counts the merged user feed.
struct FileCase {
    const char* name;
    const char* data_file;     // nullptr: no file
    const char* fallback_file; // nullptr: no file
    int expected_items;        // after merging one user feed
};

class CatalogFileMerge : public ::testing::TestWithParam<FileCase> {};

// Writes the given data and fallback files, then merges one user feed. It checks the count, that
// the data path now holds the pretty-printed result, and that the lock was released.
TEST_P(CatalogFileMerge, PicksTheFirstUsableFileAndWritesTheDataCopy) {
    const FileCase& c = GetParam();
    QTemporaryDir dir;
    const QString data_path = dir.filePath(QStringLiteral("daten/rss-feed-vorschlaege.json"));
    const QString fallback_path = dir.filePath(QStringLiteral("resources/rss-feed-vorschlaege.json"));
    if (c.data_file != nullptr) {
        ASSERT_TRUE(atomic_write_file(data_path, QByteArray(c.data_file)));
    }
    if (c.fallback_file != nullptr) {
        ASSERT_TRUE(atomic_write_file(fallback_path, QByteArray(c.fallback_file)));
    }
    CatalogFileLock lock;
    const MergeResult result = merge_user_feeds_into_catalog_file(
        data_path, {feed(QStringLiteral("Mein Feed"), QStringLiteral("https://mein.example/feed"))}, {},
        fallback_path, lock);
    EXPECT_EQ(result.added, 1);
    EXPECT_EQ(result.document["feeds"].Size(), static_cast<rapidjson::SizeType>(c.expected_items));

    const FileReadResult written = read_whole_file(data_path);
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.data, json::to_pretty_bytes(result.document));
    EXPECT_TRUE(written.data.contains("\"Lokal hinzugefügter Feed aus den App-Einstellungen\""));
    // try_lock succeeds only if the merge no longer holds the mutex.
    EXPECT_TRUE(lock.mutex.try_lock());
    lock.mutex.unlock();
}

constexpr const char* ONE_ITEM = R"({"schema": 1, "generated_at": "2026-05-20T12:00:00+00:00",
  "feeds": [{"name": "X", "url": "https://x.example/rss", "status": "OK"}]})";
constexpr const char* TWO_ITEMS = R"({"feeds": [{"url": "https://y.example/rss"}, {"url": "https://z.example/rss"}]})";

// The cases expect the data file to be used when it is an object with a non-empty feeds array,
// otherwise the fallback, and an empty list when neither is usable. So ONE_ITEM as data gives 1 +
// 1 = 2, TWO_ITEMS as fallback gives 2 + 1 = 3, and nothing usable gives 1.
INSTANTIATE_TEST_SUITE_P(
    Files, CatalogFileMerge,
    ::testing::Values(FileCase{"data_file_wins", ONE_ITEM, TWO_ITEMS, 2},
                      FileCase{"list_instead_of_object_uses_fallback", "[1, 2]", TWO_ITEMS, 3},
                      FileCase{"empty_feeds_use_fallback", R"({"feeds": []})", TWO_ITEMS, 3},
                      FileCase{"broken_json_uses_fallback", "{\"feeds\": [", TWO_ITEMS, 3},
                      FileCase{"missing_data_file_uses_fallback", nullptr, ONE_ITEM, 2},
                      FileCase{"nothing_usable_starts_empty", "null", "\"text\"", 1},
                      FileCase{"no_files_start_empty", nullptr, nullptr, 1}),
    [](const ::testing::TestParamInfo<FileCase>& param_info) { return std::string(param_info.param.name); });

// The target's parent is a regular file, so the folder cannot be created and the merge is expected
// to throw runtime_error.
TEST(CatalogFileMerge, AnUnwritableTargetThrows) {
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("datei"));
    ASSERT_TRUE(atomic_write_file(blocker, "x"));
    CatalogFileLock lock;
    EXPECT_THROW(merge_user_feeds_into_catalog_file(QDir(blocker).filePath(QStringLiteral("k.json")), {}, {},
                                                    {}, lock),
                 std::runtime_error);
}

// Measured against now at 12:00 UTC. It is due when nothing or something unparseable is stored, or
// when 24 hours or more have passed, and not due just under 24 hours. A stamp minutes ahead is
// tolerated, while a day or years ahead counts as due. 13:30 at +02:00 is 11:30 UTC, half an hour
// ago.
TEST(CatalogRefreshDue, OncePerDayAndNotBlockedByAClockThatRanAhead) {
    const QDateTime now(QDate(2026, 5, 20), QTime(12, 0), Qt::UTC);
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"kaputt", true},
        {"2026-05-20T11:00:00+00:00", false},
        {"2026-05-19T12:00:01Z", false},
        {"2026-05-19T12:00:00+00:00", true},
        {"2026-05-20T12:04:00+00:00", false}, // a few minutes of clock difference
        {"2026-05-21T12:00:00+00:00", true},  // stored while the clock ran a day ahead
        {"2031-01-01T00:00:00+00:00", true},
        {"2026-05-20T13:30:00+02:00", false},
    };
    for (const auto& [stored, due] : cases) {
        EXPECT_EQ(catalog_refresh_due(QString::fromUtf8(stored), now), due) << stored;
    }
}

} // namespace
} // namespace merevane::feed_catalog
