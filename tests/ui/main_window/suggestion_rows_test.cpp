/*
 * Tests the feed-suggestion logic: parsing a catalog file, merging built-in suggestions with
 * catalog entries against configured addresses and names, dropping failed checks and applying
 * category and language filters, building a row's text cells and ordering rows by a column. The
 * helpers build FeedConfig values, turn a parse failure into an empty catalog and map display
 * indices back to names. Each test runs a table of cases, with SCOPED_TRACE naming the case that
 * fails.
 */
#include "ui/main_window/suggestion_rows.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

// Both trailing switch fields are true, as in the expected catalog suggestions.
FeedConfig feed(const QString& name, const QString& url, const QString& category = QStringLiteral("Politik"),
                const QString& language = QStringLiteral("de")) {
    return FeedConfig{name, url, category, language, true, true};
}

// An unreadable catalog becomes an empty one, so the test goes on and fails on its expectations
// instead.
SuggestionCatalog catalog_of(const QByteArray& json) {
    const std::optional<SuggestionCatalog> catalog = parse_suggestion_catalog(json);
    return catalog ? *catalog : SuggestionCatalog{};
}

QStringList urls(const QList<FeedConfig>& feeds) {
    QStringList out;
    for (const FeedConfig& f : feeds) {
        out.append(f.url);
    }
    return out;
}

// Maps display-order indices back to names; each index must lie inside rows.
QStringList names_in_order(const std::vector<SuggestionRow>& rows, const QList<int>& order) {
    QStringList out;
    for (const int i : order) {
        out.append(rows[static_cast<size_t>(i)].feed.name);
    }
    return out;
}

// Only Beta differs in category and language, which the filter cases pick out.
const QList<FeedConfig> BUILT_IN{
    feed(QStringLiteral("Alpha"), QStringLiteral("https://a.example/rss")),
    feed(QStringLiteral("Beta"), QStringLiteral("https://b.example/rss"), QStringLiteral("Raumfahrt"),
         QStringLiteral("en")),
    feed(QStringLiteral("Gamma"), QStringLiteral("https://c.example/rss")),
};

// Catalog entries that show every rule: a built-in with a failed check, one never checked, a user feed,
// a catalog-only suggestion with defaults to fill in, and a duplicate address.
const QByteArray CATALOG = R"({"schema": 1, "feeds": [
  {"url": "https://c.example/rss", "name": "Gamma", "status": "Fehler"},
  {"url": "https://d.example/rss", "name": "  Delta ", "category": "", "language": "EN_gb", "status": "OK",
   "enabled": false, "speech_enabled": false},
  {"url": "https://e.example/rss", "name": "Epsilon", "status": "Ungeprüft"},
  {"url": "https://f.example/rss", "name": "", "category": "Sport", "language": ""},
  {"url": "https://a.example/rss", "name": "Alpha im Katalog", "status": "OK"},
  {"url": "", "name": "ohne Adresse"},
  "kein Objekt",
  {"url": "https://d.example/rss", "name": "Delta neu", "language": "en", "status": "OK"}
]})";

TEST(SuggestionCatalogFile, KeepsEntriesWithAnAddressAndOnlyReadableObjects) {
    struct Case {
        const char* what;
        QByteArray text;
        int entries; // -1: unreadable
    };
    // Of the eight items in CATALOG, the entry with an empty address and the string item are
    // dropped and the second d.example entry replaces the first, leaving five: c, d, e, f and a. A
    // catalog with no addressed entry counts as unreadable, not as empty.
    const QList<Case> cases{
        {"object with feeds", CATALOG, 5},
        {"a list instead of an object", R"([{"url": "https://a.example/rss"}])", -1},
        {"feeds is not a list", R"({"feeds": {"url": "x"}})", -1},
        {"no entry with an address", R"({"feeds": [{"name": "x"}, {"url": ""}]})", -1},
        {"not JSON", "<html>", -1},
        {"empty", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<SuggestionCatalog> catalog = parse_suggestion_catalog(c.text);
        EXPECT_EQ(catalog ? static_cast<int>(catalog->size()) : -1, c.entries);
    }
    // A later duplicate replaces the earlier entry in its place.
    const SuggestionCatalog catalog = catalog_of(CATALOG);
    ASSERT_NE(catalog.find(QStringLiteral("https://d.example/rss")), nullptr);
    EXPECT_EQ(catalog.find(QStringLiteral("https://d.example/rss"))->name, QStringLiteral("Delta neu"));
    EXPECT_EQ(catalog.entries().at(1).url, QStringLiteral("https://d.example/rss"));
}

TEST(AvailableSuggestions, TheUsersOwnOldAddressUnderAConfiguredNameIsLeftOut) {
    // The user's feed "Mein Blog" moved from /alt to /neu; the catalog still holds /alt as his entry.
    const SuggestionCatalog catalog = catalog_of(R"({"feeds": [
      {"url": "https://blog.example/alt", "name": "Mein Blog", "status": "OK", "local_user_feed": true},
      {"url": "https://blog.example/neu", "name": "Mein Blog", "status": "OK", "local_user_feed": true},
      {"url": "https://fremd.example/rss", "name": "Mein Blog", "status": "OK"},
      {"url": "https://alt.example/rss", "name": "Gelöschter Feed", "status": "OK", "local_user_feed": true}
    ]})");
    struct Case {
        const char* what;
        QSet<QString> names;
        QStringList expected;
    };
    // Given names, only entries marked local_user_feed whose name matches after case folding are
    // left out: /alt goes, while the unmarked foreign entry and the marked entry under another
    // name stay; /neu is gone in both cases because it is configured.
    const QList<Case> cases{
        {"no names given",
         {},
         {"https://blog.example/alt", "https://fremd.example/rss", "https://alt.example/rss"}},
        // Another source that happens to share the name stays; a deleted feed of the user stays offered.
        {"the configured name, case-folded",
         {QStringLiteral("mein blog")},
         {"https://fremd.example/rss", "https://alt.example/rss"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(urls(available_feed_suggestions({}, catalog, {QStringLiteral("https://blog.example/neu")},
                                                  c.names)),
                  c.expected);
    }
}

TEST(AvailableSuggestions, FollowTheConfiguredAddressesAndTheCatalogStatus) {
    const SuggestionCatalog catalog = catalog_of(CATALOG);
    struct Case {
        const char* what;
        QSet<QString> configured;
        QStringList expected;
    };
    // Unconfigured, the list holds the built-ins a, b, c in their order, then the catalog-only d
    // and f; e, whose status says it was never checked, is not offered, and the catalog's own a
    // entry adds no second a. Addresses compare exactly, so a trailing slash does not match.
    const QList<Case> cases{
        {"nothing configured",
         {},
         {"https://a.example/rss", "https://b.example/rss", "https://c.example/rss", "https://d.example/rss",
          "https://f.example/rss"}},
        {"an identical address hides the built-in suggestion",
         {"https://a.example/rss"},
         {"https://b.example/rss", "https://c.example/rss", "https://d.example/rss", "https://f.example/rss"}},
        {"a trailing slash does not",
         {"https://a.example/rss/"},
         {"https://a.example/rss", "https://b.example/rss", "https://c.example/rss", "https://d.example/rss",
          "https://f.example/rss"}},
        {"a configured catalog address hides the catalog entry",
         {"https://d.example/rss"},
         {"https://a.example/rss", "https://b.example/rss", "https://c.example/rss", "https://f.example/rss"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(urls(available_feed_suggestions(BUILT_IN, catalog, c.configured)), c.expected);
    }
    // A catalog suggestion fills in what its entry lacks and keeps its switches.
    const QList<FeedConfig> all = available_feed_suggestions(BUILT_IN, catalog, {});
    // d takes the later entry's name and language and, lacking a category, gets "Politik"; f has
    // no name, so its address serves as name, and its empty language becomes "de".
    EXPECT_EQ(all.at(3), (FeedConfig{QStringLiteral("Delta neu"), QStringLiteral("https://d.example/rss"),
                                     QStringLiteral("Politik"), QStringLiteral("en"), true, true}));
    EXPECT_EQ(all.at(4), (FeedConfig{QStringLiteral("https://f.example/rss"), QStringLiteral("https://f.example/rss"),
                                     QStringLiteral("Sport"), QStringLiteral("de"), true, true}));
}

TEST(FilteredSuggestions, DropFailedChecksAndApplyTheTabFilters) {
    const SuggestionCatalog catalog = catalog_of(CATALOG);
    const QList<FeedConfig> all = available_feed_suggestions(BUILT_IN, catalog, {});
    struct Case {
        const char* what;
        QSet<QString> categories;
        QSet<QString> languages;
        QStringList expected;
    };
    // c stays in the merged list but its catalog status "Fehler" removes it here. Any value in a
    // set matches; with both sets given a feed must match both, so "both" keeps a and f but not b,
    // whose language is en.
    const QList<Case> cases{
        {"no filter: the built-in suggestion whose check failed is gone",
         {},
         {},
         {"https://a.example/rss", "https://b.example/rss", "https://d.example/rss", "https://f.example/rss"}},
        {"category", {"Raumfahrt"}, {}, {"https://b.example/rss"}},
        {"language", {}, {"en"}, {"https://b.example/rss", "https://d.example/rss"}},
        {"both", {"Politik", "Sport"}, {"de"}, {"https://a.example/rss", "https://f.example/rss"}},
        {"nothing matches", {"Vulkane"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(urls(filtered_suggestions(all, catalog, c.categories, c.languages)), c.expected);
    }
}

TEST(SuggestionRows, ShowTheCatalogMeasurements) {
    const SuggestionCatalog catalog = catalog_of(R"({"feeds": [
      {"url": "u1", "status": "OK", "headline_count": 12, "items_last_24h": 3,
       "latest_item_iso": "2026-05-17T04:48:00Z", "latest_age_hours": 12.0},
      {"url": "u2", "headline_count": null, "items_last_24h": null, "latest_item_iso": "kaputt",
       "latest_age_hours": 2.5},
      {"url": "u3", "headline_count": "7", "latest_age_hours": "5"}
    ]})");
    // The expected time is formatted in local time, so the test passes in any time zone.
    const QString latest = QDateTime(QDate(2026, 5, 17), QTime(4, 48), Qt::UTC)
                               .toLocalTime()
                               .toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    struct Case {
        QString url;
        QStringList texts;
    };
    // The cells are name, category, language, headline count, items in the last 24 hours, latest
    // item time, age in hours with a decimal comma, and status. A count written as the string "7"
    // still shows, an unparsable time reads "unbekannt", and without a status or any entry the
    // status cell reads "OK".
    const QList<Case> cases{
        {"u1", {"N", "Politik", "de", "12", "3", latest, "12,0", "OK"}},
        // A locally added feed has no 24-hour count: the cell stays empty.
        {"u2", {"N", "Politik", "de", "", "", "unbekannt", "2,5", "OK"}},
        // An age that is no number shows nothing.
        {"u3", {"N", "Politik", "de", "7", "", "unbekannt", "", "OK"}},
        // No catalog entry at all.
        {"u4", {"N", "Politik", "de", "", "", "unbekannt", "", "OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const SuggestionRow row = suggestion_row(feed(QStringLiteral("N"), c.url), catalog.find(c.url));
        EXPECT_EQ(QStringList(row.texts.begin(), row.texts.end()), c.texts);
    }
}

TEST(SuggestionOrder, IsStableBothWaysAndPlacesMissingValues) {
    const SuggestionCatalog catalog = catalog_of(R"({"feeds": [
      {"url": "u1", "headline_count": 5, "latest_item_iso": "2026-05-17T04:00:00+00:00", "latest_age_hours": 3},
      {"url": "u2", "headline_count": 9, "latest_age_hours": 1},
      {"url": "u3", "headline_count": 5, "latest_item_iso": "2026-05-16T04:00:00+00:00"},
      {"url": "u4", "headline_count": "x", "status": "ok"}
    ]})");
    // The filter order is delta, Beta, alpha, Charlie; ties must keep it.
    const std::vector<SuggestionRow> rows = build_suggestion_rows(
        {feed(QStringLiteral("delta"), QStringLiteral("u1")), feed(QStringLiteral("Beta"), QStringLiteral("u2")),
         feed(QStringLiteral("alpha"), QStringLiteral("u3")), feed(QStringLiteral("Charlie"), QStringLiteral("u4"))},
        catalog);
    struct Case {
        const char* key;
        bool reverse;
        QStringList expected;
    };
    // Names compare without case: alpha, Beta, Charlie, delta. Counts are Charlie 0 from "x",
    // delta 5, alpha 5, Beta 9; reversing puts Beta first but leaves delta before alpha. Ages are
    // Beta 1 and delta 3, then alpha and Charlie without one; latest puts Beta and Charlie,
    // lacking a time, before alpha's earlier day and delta's later one. Every status reads the
    // same, so that order is the filter order, and an unknown key gives name order.
    const QList<Case> cases{
        {"name", false, {"alpha", "Beta", "Charlie", "delta"}},
        {"name", true, {"delta", "Charlie", "Beta", "alpha"}},
        // Equal counts keep the filter order in both directions; an unreadable count is 0.
        {"count", false, {"Charlie", "delta", "alpha", "Beta"}},
        {"count", true, {"Beta", "delta", "alpha", "Charlie"}},
        // Without an age last, without a time first.
        {"age", false, {"Beta", "delta", "alpha", "Charlie"}},
        {"latest", false, {"Beta", "Charlie", "alpha", "delta"}},
        // "ok" and "OK" fold to the same value.
        {"status", false, {"delta", "Beta", "alpha", "Charlie"}},
        {"unknown", false, {"alpha", "Beta", "Charlie", "delta"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.reverse ? " reversed" : ""));
        EXPECT_EQ(names_in_order(rows, suggestion_display_order(rows, suggestion_column_index(QString::fromUtf8(c.key)),
                                                                c.reverse)),
                  c.expected);
    }
}

TEST(SuggestionSortSetting, FallsBackToTheName) {
    // Only an accepted key survives: "age" is kept, while "url" and an empty value fall back to
    // "name".
    EXPECT_EQ(startup_suggestion_sort_column(QStringLiteral("age")), QStringLiteral("age"));
    EXPECT_EQ(startup_suggestion_sort_column(QStringLiteral("url")), QStringLiteral("name"));
    EXPECT_EQ(startup_suggestion_sort_column(QString()), QStringLiteral("name"));
}

} // namespace
} // namespace merevane::ui
