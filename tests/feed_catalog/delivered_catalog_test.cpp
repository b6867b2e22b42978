/*
 * Checks the catalog file shipped in the resources directory and the first merge that starts from
 * it. The first test reads the shipped file and compares it, entry by entry and key by key in
 * order, with the built-in suggestion list. The second merges one user feed into an empty
 * temporary data directory, with the shipped file as the seed, and checks the result's keys and
 * counts.
 */
#include "feed_catalog/feed_catalog.h"
#include "json_io/atomic_file.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane::feed_catalog {
namespace {

QString delivered_path() {
    return QDir(QStringLiteral(MEREVANE_RESOURCES_DIR)).filePath(QLatin1String(FEED_CATALOG_FILE_NAME));
}

// Collects member names in document order, so comparing with a QStringList also checks the order
// of keys.
QStringList keys_of(const json::Value& object) {
    QStringList keys;
    for (const auto& member : object.GetObject()) {
        keys.append(QString::fromUtf8(member.name.GetString()));
    }
    return keys;
}

// The shipped copy lists the built-in suggestions as they are, with no measurements it could not have
// made: no test time, no status and no counts until the first refresh on the user's machine.
TEST(DeliveredCatalog, ListsTheBuiltInSuggestionsWithoutMeasurements) {
    const std::optional<json::Document> document = read_catalog_document(delivered_path());
    ASSERT_TRUE(document.has_value());
    // The list is exact and ordered: "generated_at" must be absent from the shipped copy.
    EXPECT_EQ(keys_of(*document), (QStringList{"schema", "feeds", "local_user_feed_count"}));
    EXPECT_EQ((*document)["schema"].GetInt(), 1);
    EXPECT_EQ((*document)["local_user_feed_count"].GetInt(), 0);

    const QList<FeedConfig>& built_in = feed_suggestions::FEED_SUGGESTIONS();
    const auto items = (*document)["feeds"].GetArray();
    ASSERT_EQ(items.Size(), static_cast<rapidjson::SizeType>(built_in.size()));
    for (rapidjson::SizeType i = 0; i < items.Size(); ++i) {
        EXPECT_EQ(keys_of(items[i]), (QStringList{"name", "url", "category", "language", "enabled",
                                                  "speech_enabled", "source"}));
        // The shipped order must match the built-in list index by index, not just as a set.
        EXPECT_EQ(FeedConfig::from_dict(items[i]), built_in[static_cast<qsizetype>(i)]);
        EXPECT_EQ(json::to_text(items[i]["source"]), QString::fromUtf8(BUILT_IN_CATALOG_SOURCE));
    }
}

TEST(DeliveredCatalog, FirstMergeStampsTheTimeInItsPlace) {
    QTemporaryDir dir;
    // The file does not exist yet in the fresh temporary directory, so the merge has to start from
    // the shipped copy passed as the last path.
    const QString data_path = dir.filePath(QLatin1String(FEED_CATALOG_FILE_NAME));
    CatalogFileLock lock;
    const FeedConfig mine{QStringLiteral("Mein Feed"), QStringLiteral("https://mein.example/rss"),
                          QStringLiteral("Politik"), QStringLiteral("de"), true, true};
    const MergeResult result = merge_user_feeds_into_catalog_file(data_path, {mine}, {}, delivered_path(), lock);
    // "generated_at" is expected between "schema" and "feeds", not appended at the end.
    EXPECT_EQ(keys_of(result.document),
              (QStringList{"schema", "generated_at", "feeds", "local_user_feed_count"}));
    EXPECT_FALSE(json::to_text(result.document["generated_at"]).isEmpty());
    // Every built-in entry plus the one user feed, for example 139 + 1 = 140.
    EXPECT_EQ(result.document["feeds"].Size(),
              static_cast<rapidjson::SizeType>(feed_suggestions::FEED_SUGGESTIONS().size() + 1));
    EXPECT_EQ(result.document["local_user_feed_count"].GetInt(), 1);
}

} // namespace
} // namespace merevane::feed_catalog
