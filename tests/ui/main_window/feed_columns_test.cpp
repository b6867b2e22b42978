/*
 * Tests the helpers behind the feed table. Filter values are brought to one stored form, and
 * stored columns, widths and divider fractions are repaired at start-up. build_feed_rows turns
 * each feed, with its status keyed by URL and a fixed current time, into cell texts.
 * feed_display_order filters and sorts those rows and returns feed indices, which names() maps
 * back to feed names for comparison.
 */
#include "ui/main_window/feed_columns.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

// The time is fixed, so the one-hour-old and the 25-hour-old items are judged the same on every
// run.
const QDateTime NOW = QDateTime(QDate(2026, 5, 17), QTime(12, 0), Qt::UTC);

// The URL is built from the name, so each feed gets its own key in feed_statuses; both flags start
// true.
FeedConfig feed(const QString& name, const QString& category = QStringLiteral("Politik"),
                const QString& language = QStringLiteral("de")) {
    return FeedConfig{name, QStringLiteral("http://127.0.0.1/") + name, category, language, true, true};
}

QStringList names(const AppSettings& settings, const QList<int>& order) {
    QStringList out;
    for (const int i : order) {
        out.append(settings.feeds.at(i).name);
    }
    return out;
}

TEST(FeedFilterValues, SplitAndJoinGiveTheCanonicalStoredForm) {
    struct Case {
        QString raw;
        bool languages;
        QString joined;
    };
    // Parts are split at '|' or character 31, trimmed, dropped when empty and joined with '|',
    // with categories coming out sorted. Language parts are normalized first, so "de-AT" becomes
    // "de". Blank input joins to an empty string.
    const QList<Case> cases{
        {QStringLiteral("Sport|Politik|Zoologie"), false, QStringLiteral("Politik|Sport|Zoologie")},
        {QStringLiteral(" Sport | | Politik "), false, QStringLiteral("Politik|Sport")},
        {QStringLiteral("Sport") + QChar(31) + QStringLiteral("Politik"), false,
         QStringLiteral("Politik|Sport")},
        {QStringLiteral("Klima & Umwelt"), false, QStringLiteral("Klima & Umwelt")},
        {QStringLiteral("zebra|Affe|bär"), false, QStringLiteral("Affe|bär|zebra")},
        {QStringLiteral("   "), false, QString()},
        {QStringLiteral("EN_us|de"), true, QStringLiteral("de|en")},
        {QStringLiteral("nl|de-AT|it"), true, QStringLiteral("de|it|nl")},
        {QStringLiteral("fr") + QChar(31) + QStringLiteral("ES"), true, QStringLiteral("fr|es")},
    };
    for (const Case& c : cases) {
        const QString joined =
            c.languages ? canonical_language_filter(c.raw) : canonical_category_filter(c.raw);
        EXPECT_EQ(joined, c.joined) << c.raw.toStdString();
    }
}

TEST(FeedColumnsAtStart, OldColumnListsGetTheDurationAndErrorColumnsAsABlock) {
    struct Case {
        QStringList stored;
        QStringList shown;
    };
    // A stored list that lacks the duration and error columns gets the missing ones inserted
    // together. An empty list, or one holding only unknown names, falls back to all columns. When
    // "errors" is already stored, only the other three are inserted, right after it.
    const QList<Case> cases{
        {{"name", "url", "status"},
         {"name", "duration", "average_duration", "errors", "consecutive_errors", "url", "status"}},
        {{}, feed_all_columns()},
        {{"bogus", "nothing"}, feed_all_columns()},
        // The block goes where the columns before the status end, wherever the status itself stands.
        {{"status", "nr"}, {"status", "duration", "average_duration", "errors", "consecutive_errors", "nr"}},
        {{"name", "errors", "url"},
         {"name", "errors", "duration", "average_duration", "consecutive_errors", "url"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startup_visible_columns(c.stored), c.shown) << c.stored.join(',').toStdString();
    }
    // An unknown sort column falls back to "nr".
    EXPECT_EQ(startup_sort_column(QStringLiteral("bogus")), QStringLiteral("nr"));
    EXPECT_EQ(startup_sort_column(QStringLiteral("url")), QStringLiteral("url"));
    // A fraction of 0 takes the default 0.42, and other fractions are clamped into 0.24..0.74.
    EXPECT_DOUBLE_EQ(startup_paned_fraction(0.0), 0.42);
    EXPECT_DOUBLE_EQ(startup_paned_fraction(0.9), 0.74);
    EXPECT_DOUBLE_EQ(startup_paned_fraction(0.1), 0.24);
}

TEST(FeedColumnWidths, StayBetweenTheColumnsMinimumAndTheCap) {
    // A missing width gives the name column's default of 190, and a width that is too small rises
    // to its minimum of 70. URL widths stop at 900.
    EXPECT_EQ(clamp_column_width(COL_NAME, std::nullopt), 190);
    EXPECT_EQ(clamp_column_width(COL_NAME, 10), 70);
    EXPECT_EQ(clamp_column_width(COL_URL, 5000), 900);
    EXPECT_EQ(clamp_column_width(COL_DELETE, 30), 30);
}

TEST(FeedPanedDivider, PositionFollowsTheFractionAboveFourHundredThirtyPixels) {
    struct Case {
        int height;
        double fraction;
        int position;
    };
    // For example, 600 × 0.42 gives 252 and 1000 × 0.74 gives 740, while a 2-pixel pane gives −1.
    const QList<Case> cases{
        {600, 0.42, 252}, {400, 0.42, 150}, {2, 0.42, -1}, {1000, 0.74, 740}, {500, 0.74, 240}};
    for (const Case& c : cases) {
        EXPECT_EQ(feed_paned_sash_position(c.height, c.fraction), c.position) << c.height;
    }
    // The fraction is position over height, so 300 / 600 gives 0.5. It is clamped the same way, so
    // 50 / 600 rises to 0.24, and a zero height returns the given fallback.
    EXPECT_DOUBLE_EQ(feed_paned_fraction_from(300, 600, 0.42), 0.5);
    EXPECT_DOUBLE_EQ(feed_paned_fraction_from(50, 600, 0.42), 0.24);
    EXPECT_DOUBLE_EQ(feed_paned_fraction_from(50, 0, 0.42), 0.42);
}

TEST(FeedDisplayOrder, SortsStablyInBothDirections) {
    AppSettings settings;
    // Two categories hold two feeds each and are listed out of name order, so tied rows show
    // whether list order is kept.
    settings.feeds = {feed("b", "Sport"), feed("a", "Politik"), feed("c", "Sport"), feed("d", "Politik")};
    const auto rows = build_feed_rows(settings, NOW);
    const FeedFilters none;
    EXPECT_EQ(names(settings, feed_display_order(rows, settings.feeds, none, COL_CATEGORY, false)),
              (QStringList{"a", "d", "b", "c"}));
    // Descending keeps equal values in list order too.
    EXPECT_EQ(names(settings, feed_display_order(rows, settings.feeds, none, COL_CATEGORY, true)),
              (QStringList{"b", "c", "a", "d"}));
    EXPECT_EQ(names(settings, feed_display_order(rows, settings.feeds, none, COL_NAME, true)),
              (QStringList{"d", "c", "b", "a"}));
    EXPECT_EQ(names(settings, feed_display_order(rows, settings.feeds, none, COL_NR, true)),
              (QStringList{"d", "c", "a", "b"}));
}

TEST(FeedDisplayOrder, LatestAscendingPutsFeedsNeverReadFirst) {
    AppSettings settings;
    settings.feeds = {feed("alt"), feed("nie"), feed("neu")};
    FeedStatus old_status;
    old_status.latest_item_iso = QStringLiteral("2026-05-10T08:00:00+00:00");
    FeedStatus new_status;
    new_status.latest_item_iso = QStringLiteral("2026-05-17T08:00:00+00:00");
    FeedStatus broken;
    broken.latest_item_iso = QStringLiteral("kaputt");
    settings.feed_statuses.insert(settings.feeds[0].url, old_status);
    settings.feed_statuses.insert(settings.feeds[1].url, broken);
    settings.feed_statuses.insert(settings.feeds[2].url, new_status);
    const auto rows = build_feed_rows(settings, NOW);
    // A timestamp that can't be parsed counts as never read: that feed sorts before every dated
    // feed in ascending order and shows an empty cell.
    EXPECT_EQ(names(settings, feed_display_order(rows, settings.feeds, {}, COL_LATEST, false)),
              (QStringList{"nie", "alt", "neu"}));
    EXPECT_EQ(rows[1].texts[COL_LATEST], QString());
}

TEST(FeedDisplayOrder, FiltersByCategoryLanguageAndRecentNews) {
    AppSettings settings;
    settings.feeds = {feed("de-sport", "Sport", "de-AT"), feed("en-pol", "Politik", "EN"),
                      feed("alt", "Sport", "de"), feed("frisch-per-meldung", "Zoologie", "nl")};
    FeedStatus stale;
    // An item 25 hours old counts as stale, while the one-hour-old item below counts as recent.
    stale.latest_item_iso = NOW.addSecs(-25 * 3600).toString(Qt::ISODate);
    settings.feed_statuses.insert(settings.feeds[2].url, stale);
    FeedStatus fresh;
    fresh.latest_item_iso = NOW.addSecs(-3600).toString(Qt::ISODate);
    settings.feed_statuses.insert(settings.feeds[0].url, fresh);
    Headline recent;
    recent.feed_url = settings.feeds[3].url;
    recent.title = QStringLiteral("Neue Art entdeckt");
    recent.published_iso = QStringLiteral("2026-05-17T10:00:00"); // no offset: UTC
    settings.recent_headlines = {recent};
    const auto rows = build_feed_rows(settings, NOW);

    struct Case {
        FeedFilters filters;
        QStringList shown;
    };
    // FeedFilters takes categories, languages and the recent flag. Languages match after
    // normalizing, so "de-AT" passes "de" and "EN" passes "en". The recent flag admits a feed
    // through a fresh latest item or a recent headline. Category and language filters must both
    // match, so Sport with en shows nothing.
    const QList<Case> cases{
        {{{"Sport"}, {}, false}, {"de-sport", "alt"}},
        {{{}, {"de"}, false}, {"de-sport", "alt"}},
        {{{}, {"en", "nl"}, false}, {"en-pol", "frisch-per-meldung"}},
        {{{}, {}, true}, {"de-sport", "frisch-per-meldung"}},
        {{{"Sport"}, {"en"}, false}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names(settings, feed_display_order(rows, settings.feeds, c.filters, COL_NR, false)),
                  c.shown);
    }
    // Without a stored title the headline column shows the newest recent headline of the feed.
    EXPECT_EQ(rows[3].texts[COL_HEADLINE], QStringLiteral("Neue Art entdeckt"));
}

TEST(FeedRows, CellTextsOfAFeedAndItsStatus) {
    AppSettings settings;
    FeedConfig off = feed("Aus");
    off.enabled = false;
    off.speech_enabled = false;
    settings.feeds = {feed("An"), off};
    FeedStatus status;
    status.headline_count = 12;
    status.duration_seconds = 1.25;
    status.error_count = 0;
    status.consecutive_error_count = 2;
    settings.feed_statuses.insert(off.url, status);
    const auto rows = build_feed_rows(settings, NOW);
    // The delete cell marks enabled and disabled feeds with different symbols.
    EXPECT_EQ(rows[0].texts[COL_DELETE], QStringLiteral("❌"));
    EXPECT_EQ(rows[1].texts[COL_DELETE], QStringLiteral("✖"));
    // Numbers count from 1.
    EXPECT_EQ(rows[1].texts[COL_NR], QStringLiteral("2"));
    EXPECT_EQ(rows[1].texts[COL_ACTIVE], QStringLiteral("Nein"));
    EXPECT_EQ(rows[1].texts[COL_SPEECH], QStringLiteral("Stumm"));
    EXPECT_EQ(rows[1].texts[COL_COUNT], QStringLiteral("12"));
    // A zero error count shows as an empty cell, while two consecutive errors show as 2.
    EXPECT_EQ(rows[1].texts[COL_ERRORS], QString());
    EXPECT_EQ(rows[1].texts[COL_CONSECUTIVE_ERRORS], QStringLiteral("2"));
    // A feed without a stored status leaves its count empty.
    EXPECT_EQ(rows[0].texts[COL_COUNT], QString());
}

} // namespace
} // namespace merevane::ui
