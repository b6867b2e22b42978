/*
 * Checks the built-in feed suggestions, the discovery pages and the filter that hides suggestions
 * already configured. The counts pin the list's exact size and its split by language and category.
 * The filter test shows that only an identical address string removes a suggestion and that the
 * list order is kept.
 */
#include "feed_suggestions/feed_suggestions.h"

#include <QHash>
#include <QUrl>
#include <gtest/gtest.h>

namespace merevane::feed_suggestions {
namespace {

TEST(FeedSuggestions, CountsByLanguageAndCategory) {
    const QList<FeedConfig>& feeds = FEED_SUGGESTIONS();
    // 139 = 26 German + 113 English, and the category counts below also add up to 139.
    ASSERT_EQ(feeds.size(), 139);
    QHash<QString, int> by_language;
    QHash<QString, int> by_category;
    for (const FeedConfig& feed : feeds) {
        ++by_language[feed.language];
        ++by_category[feed.category];
    }
    EXPECT_EQ(by_language, (QHash<QString, int>{{"de", 26}, {"en", 113}}));
    const QHash<QString, int> expected{
        {"Wissenschaft", 27}, {"Astronomie", 16},     {"Raumfahrt", 13},    {"Politik", 12},
        {"Technik", 12},      {"International", 11}, {"Klima & Umwelt", 11}, {"Erdbeben", 9},
        {"Kultur", 7},        {"Sport", 6},          {"Vulkane", 5},        {"Wirtschaft", 4},
        {"Gesellschaft", 2},  {"Gesundheit", 2},     {"Bildung", 2}};
    EXPECT_EQ(by_category, expected);
}

// Duplicate names are refused as well as duplicate addresses, since users tell the entries apart
// by name.
TEST(FeedSuggestions, EveryEntryIsAUniqueHttpsFeedWithBothSwitchesOn) {
    QSet<QString> urls;
    QSet<QString> names;
    for (const FeedConfig& feed : FEED_SUGGESTIONS()) {
        const QUrl url(feed.url);
        EXPECT_TRUE(url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
            << feed.url.toStdString();
        // Surrounding spaces would make the exact match in available_suggestions miss a configured
        // address.
        EXPECT_EQ(feed.url, feed.url.trimmed());
        EXPECT_FALSE(feed.name.trimmed().isEmpty());
        EXPECT_TRUE(feed.enabled && feed.speech_enabled) << feed.name.toStdString();
        EXPECT_FALSE(urls.contains(feed.url)) << "doppelt: " << feed.url.toStdString();
        EXPECT_FALSE(names.contains(feed.name)) << "doppelt: " << feed.name.toStdString();
        urls.insert(feed.url);
        names.insert(feed.name);
    }
}

TEST(FeedSuggestions, NineDiscoveryPagesInTheirOrder) {
    const QList<DiscoveryPage>& pages = FEED_DISCOVERY_PAGES();
    // The order is part of the contract: each row is compared by index.
    const QList<std::array<const char*, 3>> expected{
        {"NASA RSS Feeds", "Raumfahrt", "en"},
        {"ESA RSS Feeds", "Raumfahrt", "en"},
        {"USGS Earthquake Feeds", "Erdbeben", "en"},
        {"USGS Volcano Feeds", "Vulkane", "en"},
        {"VolcanoDiscovery RSS Feeds", "Vulkane", "en"},
        {"Deutschlandfunk RSS-Angebot", "Kultur", "de"},
        {"DW RSS Feeds", "International", "en"},
        {"tagesschau RSS-Feeds", "Politik", "de"},
        {"Golem RSS-Feeds", "Technik", "de"},
    };
    ASSERT_EQ(pages.size(), expected.size());
    for (qsizetype i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].name, QString::fromUtf8(expected[i][0]));
        EXPECT_EQ(pages[i].category, QString::fromUtf8(expected[i][1]));
        EXPECT_EQ(pages[i].language, QString::fromUtf8(expected[i][2]));
        EXPECT_EQ(QUrl(pages[i].url).scheme(), QLatin1String("https"));
    }
}

TEST(FeedSuggestions, AvailableSkipsOnlyExactlyConfiguredAddresses) {
    const QList<FeedConfig>& all = FEED_SUGGESTIONS();
    // With nothing configured, the whole list comes back unchanged and in order.
    EXPECT_EQ(available_suggestions({}), all);

    // The identical address hides the suggestion; one with a trailing "/" or other case does not.
    const QString first = all[0].url;
    const QString second = all[1].url;
    const QList<FeedConfig> left =
        available_suggestions({first, second + QLatin1Char('/'), all[2].url.toUpper()});
    ASSERT_EQ(left.size(), all.size() - 1);
    // The remaining entries keep their original order, shifted up by one.
    EXPECT_EQ(left[0], all[1]);
    EXPECT_EQ(left[1], all[2]);
    EXPECT_EQ(left.last(), all.last());
}

} // namespace
} // namespace merevane::feed_suggestions
