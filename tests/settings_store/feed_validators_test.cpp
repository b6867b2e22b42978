/*
 * Tests the file of per-feed validators (an etag and a last_modified value for each feed URL):
 * saving and loading them, a damaged or oversized file counting as empty, dropping single entries
 * that cannot be used, and pruning the map to the configured feeds.
 */
#include "settings_store/feed_validators.h"
#include "support/test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::write_file;

TEST(FeedValidatorFile, SavedValidatorsReadBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QLatin1String(FEED_VALIDATORS_FILENAME));
    FeedValidatorMap validators;
    validators.insert(QStringLiteral("https://b.example/rss"), {QStringLiteral("W/\"7\""), {}});
    validators.insert(QStringLiteral("https://a.example/rss"),
                      {QStringLiteral("\"x\""), QStringLiteral("Sun, 17 May 2026 04:48:00 GMT")});
    ASSERT_TRUE(save_feed_validators(path, validators));
    EXPECT_EQ(load_feed_validators(path), validators);
    // Same validators, same file.
    EXPECT_EQ(feed_validators_payload(validators), feed_validators_payload(load_feed_validators(path)));
    // After a successful save, the temporary file must no longer exist.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("feed-validatoren.tmp"))));
}

TEST(FeedValidatorFile, ADamagedFileMeansNoValidators) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QLatin1String(FEED_VALIDATORS_FILENAME));
    struct Case {
        const char* what;
        QByteArray text;
        int entries;
    };
    const std::vector<Case> cases{
        {"not JSON", "{\"feeds\": {\"https://a.example/\": ", 0},
        {"no feeds object", "{\"schema\": 1, \"feeds\": []}", 0},
        {"a list at the top", "[1, 2]", 0},
        {"oversized", "{\"feeds\": {}, \"x\": \"" + QByteArray(MAX_FEED_VALIDATORS_FILE_BYTES, 'a') + "\"}",
         0},
        {"entries that cannot be sent are left out, the rest is kept",
         "{\"feeds\": {\"https://a.example/\": {\"etag\": \"a\\r\\nX: 1\"}, \"https://b.example/\": 5, "
         "\"https://c.example/\": {\"etag\": 7, \"last_modified\": \"Sun, 17 May 2026 04:48:00 GMT\"}, "
         "\"https://d.example/\": {\"etag\": \"\\\"d\\\"\"}}}",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case overwrites the same path, so after the loop the file holds the last case.
        write_file(path, c.text);
        EXPECT_EQ(load_feed_validators(path).size(), c.entries);
    }
    const FeedValidatorMap kept = load_feed_validators(path);
    EXPECT_EQ(kept.value(QStringLiteral("https://c.example/")),
              (FeedValidators{{}, QStringLiteral("Sun, 17 May 2026 04:48:00 GMT")}));
    EXPECT_EQ(kept.value(QStringLiteral("https://d.example/")),
              (FeedValidators{QStringLiteral("\"d\""), {}}));
    // A file that does not exist gives an empty map, not an error.
    EXPECT_TRUE(load_feed_validators(dir.filePath(QStringLiteral("fehlt.json"))).isEmpty());
}

TEST(FeedValidatorFile, OnlyConfiguredFeedsAreKept) {
    FeedValidatorMap validators;
    validators.insert(QStringLiteral("https://a.example/"), {QStringLiteral("a"), {}});
    validators.insert(QStringLiteral("http://b.example/"), {QStringLiteral("b"), {}});
    // The return value says whether anything was removed. The http and https addresses are
    // separate keys, so the list must match each one exactly.
    EXPECT_FALSE(keep_configured_feed_validators(
        validators, {QStringLiteral("https://a.example/"), QStringLiteral("http://b.example/")}));
    EXPECT_TRUE(keep_configured_feed_validators(validators, {QStringLiteral("https://a.example/")}));
    EXPECT_EQ(validators.keys(), QStringList{QStringLiteral("https://a.example/")});
    EXPECT_TRUE(keep_configured_feed_validators(validators, {}));
    EXPECT_TRUE(validators.isEmpty());
}

} // namespace
} // namespace merevane
