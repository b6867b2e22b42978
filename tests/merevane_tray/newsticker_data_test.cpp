/*
 * Tests the pure newsticker data functions against hand-built headlines. It covers the key for
 * each headline, the menu label for the limit, merging fetched headlines into the cache with marks
 * for unseen ones, rebuilding the cache from settings, the per-source limit, the display cut, the
 * search filter, and the error lines and headlines handed back after a pass. The helpers build
 * headlines whose time is set by a minute, and turn results into titles or key sets so
 * expectations can be written as plain lists.
 */
#include "merevane_tray/newsticker_data.h"
#include "rss_service/identity.h"

#include <gtest/gtest.h>

namespace merevane {
namespace {

// A headline of `source` at 17 May 2026, `minute` minutes past ten (a later minute is newer).
Headline headline(const QString& uid, const QString& title, const QString& source, int minute,
                  const QString& feed_url = {}) {
    Headline h;
    h.uid = uid;
    h.title = title;
    h.source = source;
    // A null `feed_url` (the default argument) gets an address derived from the lower-cased
    // source. An explicit `QStringLiteral("")` is empty but not null, so it stays empty, and the
    // address-less source test depends on exactly that difference.
    h.feed_url =
        feed_url.isNull() ? QStringLiteral("https://%1.example/feed").arg(source.toLower()) : feed_url;
    // The minute is zero-padded to two digits, so 3 becomes "03" and the timestamps compare in
    // time order. Callers keep the minute within 0..59 so the string stays a valid time; the
    // largest used here is 10.
    h.published_iso = QStringLiteral("2026-05-17T10:%1:00+00:00").arg(minute, 2, 10, QLatin1Char('0'));
    return h;
}

QStringList titles(const QList<Headline>& headlines) {
    QStringList out;
    for (const Headline& h : headlines) {
        out.append(h.title);
    }
    return out;
}

// Builds a set so comparisons with `new_keys` ignore order and would hide any duplicates.
QSet<QString> keys_of(const QList<Headline>& headlines) {
    QSet<QString> keys;
    for (const Headline& h : headlines) {
        keys.insert(_newsticker_headline_key(h));
    }
    return keys;
}

// The key falls back in order: the identity key when it is non-empty, otherwise the uid, otherwise
// an empty string.
TEST(NewstickerKey, IdentityKeyFirstThenUidThenNothing) {
    const Headline with_title =
        headline(QStringLiteral("u1"), QStringLiteral("Vulkan bricht aus"), QStringLiteral("Geo"), 1);
    EXPECT_EQ(_newsticker_headline_key(with_title), headline_identity_key(with_title));
    EXPECT_FALSE(_newsticker_headline_key(with_title).isEmpty());

    Headline bare;
    bare.uid = QStringLiteral("nur-uid");
    // A headline carrying only a uid has no identity key; the assert makes sure the next check
    // really exercises the uid fallback.
    ASSERT_TRUE(headline_identity_key(bare).isEmpty());
    EXPECT_EQ(_newsticker_headline_key(bare), QStringLiteral("nur-uid"));
    // An empty key is what the merge and cache tests below rely on to reject a headline outright.
    EXPECT_TRUE(_newsticker_headline_key(Headline{}).isEmpty());
}

// The limit is sanitised before it is shown: zero and negatives mean no limit, and large values
// are clamped, so 9999 is shown as 500.
TEST(NewstickerLimitMenuText, ShowsTheSanitisedLimit) {
    const struct {
        int limit;
        const char* text;
    } cases[] = {
        {0, "Ticker-Begrenzung: keine"},
        {25, "Ticker-Begrenzung: 25 je Quelle"},
        {-3, "Ticker-Begrenzung: keine"},
        {9999, "Ticker-Begrenzung: 500 je Quelle"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_newsticker_limit_menu_text(c.limit), QString::fromUtf8(c.text)) << c.limit;
    }
}

// The first merge into an empty cache sorts newest first, so minute 2 comes before minute 1.
// Nothing is marked, because there was nothing earlier to compare against.
TEST(NewstickerMerge, FirstFillMarksNothingAndTheNextMarksExactlyTheUnseen) {
    const QList<Headline> first = {
        headline(QStringLiteral("a"), QStringLiteral("Erdbeben in Chile"), QStringLiteral("Geo"), 1),
        headline(QStringLiteral("b"), QStringLiteral("Sonde erreicht Mars"), QStringLiteral("Raum"), 2),
    };
    const NewstickerMerge filled = _merge_newsticker({}, first);
    EXPECT_TRUE(filled.new_keys.isEmpty());
    EXPECT_EQ(titles(filled.cache.headlines),
              (QStringList{QStringLiteral("Sonde erreicht Mars"), QStringLiteral("Erdbeben in Chile")}));
    EXPECT_EQ(filled.cache.keys.size(), 2);

    const QList<Headline> fresh = {
        headline(QStringLiteral("c"), QStringLiteral("Komet gesichtet"), QStringLiteral("Raum"), 3),
        headline(QStringLiteral("d"), QStringLiteral("Flut in Bayern"), QStringLiteral("Wetter"), 4),
        headline(QStringLiteral("e"), QStringLiteral("Neue Partei"), QStringLiteral("Politik"), 0),
    };
    QList<Headline> second = fresh;
    second.append(first.front()); // already cached: not new
    const NewstickerMerge merged = _merge_newsticker(filled.cache, second);
    // "New" means unseen, not newer: the headline at minute 0 is older than everything cached, yet
    // it is marked, while the re-sent cached one is not.
    EXPECT_EQ(merged.new_keys, keys_of(fresh));
    // 2 cached plus 3 unseen gives 5; the re-sent headline replaced its cached copy instead of
    // being added a second time.
    EXPECT_EQ(merged.cache.size(), 5);

    // Marks do not accumulate: a merge of known headlines leaves none marked.
    EXPECT_TRUE(_merge_newsticker(merged.cache, first).new_keys.isEmpty());
    // Keys travel with their headlines through the sort.
    for (qsizetype i = 0; i < merged.cache.size(); ++i) {
        // `keys` is a parallel list, and index i must hold the key of `headlines[i]` after
        // sorting.
        EXPECT_EQ(merged.cache.keys[i], _newsticker_headline_key(merged.cache.headlines[i]));
    }
}

// The fetched copy replaces the cached one with the same key, and it is re-sorted by its own date.
// Minute 9 moves it ahead of the headline at minute 5, the size stays 2, and nothing is marked.
TEST(NewstickerMerge, AFetchedRecordReplacesTheCachedOneAndTakesItsDate) {
    const Headline old =
        headline(QStringLiteral("x1"), QStringLiteral("Sturmwarnung"), QStringLiteral("Wetter"), 1);
    const Headline other =
        headline(QStringLiteral("y"), QStringLiteral("Börse schließt höher"), QStringLiteral("Markt"), 5);
    const NewstickerMerge filled = _merge_newsticker({}, {old, other});
    ASSERT_EQ(titles(filled.cache.headlines).first(), QStringLiteral("Börse schließt höher"));

    Headline updated = old;
    updated.summary = QStringLiteral("Aktualisiert");
    updated.published_iso = QStringLiteral("2026-05-17T10:09:00+00:00");
    // Changing the summary and the date leaves the key unchanged here. Without that, the merge
    // would add a second entry instead of replacing the first.
    ASSERT_EQ(_newsticker_headline_key(updated), _newsticker_headline_key(old));
    const NewstickerMerge merged = _merge_newsticker(filled.cache, {updated});
    ASSERT_EQ(merged.cache.size(), 2);
    EXPECT_EQ(merged.cache.headlines.first(), updated);
    EXPECT_TRUE(merged.new_keys.isEmpty());
}

TEST(NewstickerMerge, KeepsTheOrderOfSortHeadlinesWhenTimesTie) {
    // Feeds without item dates share one fetch time; the titles then decide, ignoring case.
    const auto undated = [](const QString& uid, const QString& title, const QString& fetched) {
        Headline h = headline(uid, title, QStringLiteral("Blog"), 0);
        h.published_iso.clear();
        h.fetched_iso = fetched;
        return h;
    };
    const QString early = QStringLiteral("2026-05-17T09:00:00+00:00");
    const QString late = QStringLiteral("2026-05-17T12:00:00+00:00");
    const QList<Headline> cached = {undated(QStringLiteral("1"), QStringLiteral("beta"), early),
                                    undated(QStringLiteral("2"), QStringLiteral("Delta"), early),
                                    undated(QStringLiteral("3"), QStringLiteral("Zulu"), late)};
    const QList<Headline> arriving = {undated(QStringLiteral("4"), QStringLiteral("Alpha"), early),
                                      undated(QStringLiteral("5"), QStringLiteral("charlie"), early),
                                      undated(QStringLiteral("6"), QStringLiteral("Echo"), late),
                                      undated(QStringLiteral("7"), QStringLiteral("Älter"), early)};
    // Both results are compared with `sort_headlines` itself, so the merge must produce exactly
    // its order, ties included, whether it sorts all at once or inserts step by step.
    const NewstickerCache cache = _merge_newsticker({}, cached).cache;
    EXPECT_EQ(cache.headlines, sort_headlines(cached));

    const NewstickerMerge merged = _merge_newsticker(cache, arriving);
    EXPECT_EQ(merged.cache.headlines, sort_headlines(cached + arriving));
    // Keys handed in by the worker give the same result as keys worked out here.
    QStringList keys;
    for (const Headline& h : arriving) {
        keys.append(_newsticker_headline_key(h));
    }
    // The optional third argument carries keys worked out in advance, one per arriving headline in
    // the same order; passing them must not change any result.
    const NewstickerMerge with_keys = _merge_newsticker(cache, arriving, keys);
    EXPECT_EQ(with_keys.cache.headlines, merged.cache.headlines);
    EXPECT_EQ(with_keys.cache.keys, merged.cache.keys);
    EXPECT_EQ(with_keys.new_keys, merged.new_keys);
}

// The identity key depends on the title, so a changed title under a known uid becomes a separate,
// marked entry, and both versions stay in the cache.
TEST(NewstickerMerge, AChangedStoryUnderAKnownUidGetsItsOwnKey) {
    const Headline first =
        headline(QStringLiteral("same-uid"), QStringLiteral("Erste Fassung"), QStringLiteral("Q"), 1);
    const NewstickerCache cache = _merge_newsticker({}, {first}).cache;
    Headline retitled = first;
    retitled.title = QStringLiteral("Ganz andere Meldung");
    const NewstickerMerge merged = _merge_newsticker(cache, {retitled});
    EXPECT_EQ(merged.cache.size(), 2);
    EXPECT_TRUE(merged.new_keys.contains(headline_identity_key(retitled)));
}

// The cache is filled to `NEWSTICKER_CACHE_LIMIT` with headlines from an earlier day. The 10 newer
// headlines then push out the 10 oldest, so the size stays at the limit.
TEST(NewstickerMerge, KeylessHeadlinesNeverEnterAndTheCacheKeepsTheNewest3000) {
    QList<Headline> many;
    for (int i = 0; i < NEWSTICKER_CACHE_LIMIT; ++i) {
        Headline h = headline(QStringLiteral("old-%1").arg(i), QStringLiteral("Alte Meldung %1").arg(i),
                              QStringLiteral("Archiv"), 0);
        h.published_iso = QStringLiteral("2026-05-10T00:00:00+00:00");
        many.append(h);
    }
    const NewstickerCache full = _merge_newsticker({}, many).cache;
    ASSERT_EQ(full.size(), NEWSTICKER_CACHE_LIMIT);

    QList<Headline> newer;
    for (int i = 0; i < 10; ++i) {
        newer.append(headline(QStringLiteral("n%1").arg(i), QStringLiteral("Neu %1").arg(i),
                              QStringLiteral("Heute"), i));
    }
    // This headline has no key, so it must neither take a slot nor be marked; the count of marked
    // headlines stays at 10.
    newer.append(Headline{}); // no key at all
    const NewstickerMerge merged = _merge_newsticker(full, newer);
    EXPECT_EQ(merged.cache.size(), NEWSTICKER_CACHE_LIMIT);
    EXPECT_EQ(titles(merged.cache.headlines.first(10)).size(), 10);
    // "Neu 9" was published at minute 9, the latest of the batch, so it comes first.
    EXPECT_EQ(merged.cache.headlines.first().title, QStringLiteral("Neu 9"));
    EXPECT_EQ(merged.new_keys.size(), 10);
    for (const QString& key : merged.cache.keys) {
        EXPECT_FALSE(key.isEmpty());
    }
}

// A rebuild from settings drops the keyless headline and keeps one entry per key. The survivor
// here is `a_newer`, which is both later in the input and newer in time. It is sorted at hour 11
// ahead of `b` at hour 10.
TEST(NewstickerCacheFromSettings, SortsDropsKeylessAndDuplicatesAndCuts) {
    const Headline a = headline(QStringLiteral("a"), QStringLiteral("Alpha"), QStringLiteral("Q"), 1);
    Headline a_newer = a;
    a_newer.published_iso = QStringLiteral("2026-05-17T11:00:00+00:00");
    const Headline b = headline(QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("Q"), 2);
    const NewstickerCache cache = _newsticker_cache_from({a, b, Headline{}, a_newer});
    EXPECT_EQ(cache.headlines, (QList<Headline>{a_newer, b}));
    EXPECT_EQ(cache.keys.size(), 2);
}

TEST(NewstickerSourceLimit, KeepsTheNewestPerSourceInOverallOrder) {
    // Five of A and three of B, interleaved in time; limit 2 keeps A5, A4, B3, B2.
    QList<Headline> input;
    // Source A is published at minutes 2, 4, 6, 8 and 10, and source B at 3, 5 and 7, so the two
    // sources alternate in time.
    for (int i = 1; i <= 5; ++i) {
        input.append(
            headline(QStringLiteral("a%1").arg(i), QStringLiteral("A%1").arg(i), QStringLiteral("A"), i * 2));
    }
    for (int i = 1; i <= 3; ++i) {
        input.append(headline(QStringLiteral("b%1").arg(i), QStringLiteral("B%1").arg(i), QStringLiteral("B"),
                              i * 2 + 1));
    }
    const struct {
        int limit;
        QStringList expected;
    } cases[] = {
        {2, {"A5", "A4", "B3", "B2"}},
        {1, {"A5", "B3"}},
        {0, {"A5", "A4", "B3", "A3", "B2", "A2", "B1", "A1"}},
        {-7, {"A5", "A4", "B3", "A3", "B2", "A2", "B1", "A1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles(_apply_newsticker_source_limit(input, c.limit)), c.expected) << c.limit;
        // A limit of 0 only sorts. The display list of that sorted list must equal applying the
        // limit straight to the unsorted input, for every case.
        const QList<Headline> sorted = _apply_newsticker_source_limit(input, 0);
        EXPECT_EQ(_newsticker_display_list(sorted, c.limit), _apply_newsticker_source_limit(input, c.limit));
    }
}

// Headlines with no address are grouped by source name. With a limit of 1, "Eins" and "Zwei" share
// a single slot, and the newer one, "Zwei" at minute 2, wins. "Drei" has its own address, so it
// counts separately even though its name is the same.
TEST(NewstickerSourceLimit, SourcesWithoutAddressShareTheQuotaOfTheirName) {
    const QList<Headline> input = {
        headline(QStringLiteral("1"), QStringLiteral("Eins"), QStringLiteral("Blog"), 1, QStringLiteral("")),
        headline(QStringLiteral("2"), QStringLiteral("Zwei"), QStringLiteral("Blog"), 2, QStringLiteral("")),
        headline(QStringLiteral("3"), QStringLiteral("Drei"), QStringLiteral("Blog"), 3,
                 QStringLiteral("https://blog.example/a")),
    };
    EXPECT_EQ(titles(_apply_newsticker_source_limit(input, 1)),
              (QStringList{QStringLiteral("Drei"), QStringLiteral("Zwei")}));
}

// 1500 headlines over 7 sources gives two sources with 215 and five with 214. A limit of 500 keeps
// all 1500, so the display cap cuts them to `NEWSTICKER_DISPLAY_LIMIT`. A limit of 100 keeps 7 ×
// 100 = 700, which is below the cap.
TEST(NewstickerDisplayList, IsCutTo1200) {
    QList<Headline> sorted;
    for (int i = 0; i < 1500; ++i) {
        sorted.append(headline(QStringLiteral("%1").arg(i), QStringLiteral("T%1").arg(i),
                               QStringLiteral("S%1").arg(i % 7), 0));
    }
    EXPECT_EQ(_newsticker_display_list(sorted, 0).size(), NEWSTICKER_DISPLAY_LIMIT);
    EXPECT_EQ(_newsticker_display_list(sorted, 500).size(), NEWSTICKER_DISPLAY_LIMIT);
    EXPECT_EQ(_newsticker_display_list(sorted, 100).size(), 700);
}

// An empty or whitespace-only query returns the display list unchanged. Any other query is trimmed
// and searched across the whole cache, in the title, category, summary and feed address, ignoring
// case. "straße" finding "STRASSE" shows that case folding goes beyond plain lower-casing.
TEST(NewstickerSearch, FindsInAllFieldsOfTheWholeCacheIgnoringCase) {
    Headline quake =
        headline(QStringLiteral("1"), QStringLiteral("Beben der Stärke 6"), QStringLiteral("Geo"), 3);
    quake.category = QStringLiteral("Erdbeben");
    Headline street = headline(QStringLiteral("2"), QStringLiteral("Umleitung"), QStringLiteral("Stadt"), 2);
    street.summary = QStringLiteral("Die STRASSE bleibt gesperrt");
    Headline hidden = headline(QStringLiteral("3"), QStringLiteral("Nachbeben"), QStringLiteral("Geo"), 1);
    const QList<Headline> cache = {quake, street, hidden};
    // With one slot per source, Geo keeps the quake at minute 3 and hides "Nachbeben" at minute 1,
    // but a search for "beben" still finds it.
    const QList<Headline> display = _apply_newsticker_source_limit(cache, 1); // hides "Nachbeben"
    ASSERT_EQ(display.size(), 2);

    const struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        {"", {"Beben der Stärke 6", "Umleitung"}},
        {"   ", {"Beben der Stärke 6", "Umleitung"}},
        {"beben", {"Beben der Stärke 6", "Nachbeben"}},
        {"straße", {"Umleitung"}},
        {"ERDBEBEN", {"Beben der Stärke 6"}},
        {"stadt.example", {"Umleitung"}},
        {"  gesperrt ", {"Umleitung"}},
        {"Tsunami", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles(_filter_newsticker_headlines(display, cache, QString::fromUtf8(c.query))),
                  c.expected)
            << c.query;
    }
}

// The error lines come in a fixed order: timeouts first, then fetch errors in result order, then
// feeds skipped because an earlier fetch was still running. Only successful results add headlines,
// sorted newest first.
TEST(NewstickerPassPayload, TimeoutsThenErrorsThenSkippedAndHeadlinesNewestFirst) {
    FeedFetchPassResult result;
    FeedFetchOutcome ok;
    ok.configured = FeedConfig{QStringLiteral("Gut"), QStringLiteral("https://gut.example/feed")};
    ok.headlines = {headline(QStringLiteral("1"), QStringLiteral("Früh"), QStringLiteral("Gut"), 1),
                    headline(QStringLiteral("2"), QStringLiteral("Spät"), QStringLiteral("Gut"), 9)};
    FeedFetchOutcome failed;
    failed.configured = FeedConfig{QStringLiteral("Kaputt"), QStringLiteral("https://kaputt.example/feed")};
    failed.error = QStringLiteral("Kaputt: HTTP 500");
    result.results = {failed, ok};
    // A name with a placeholder of its own stays as it is.
    result.timed_out = {FeedConfig{QStringLiteral("Alpha"), QStringLiteral("https://alpha.example/feed")},
                        FeedConfig{QStringLiteral("Top %1 %2"), QStringLiteral("https://top.example/feed")}};
    result.skipped = {FeedConfig{QStringLiteral("Beta"), QStringLiteral("https://beta.example/feed")}};

    // The generation 7 is passed straight through. The 90 seconds goes only into the timeout text.
    const NewstickerFinishedPayload payload = _newsticker_pass_payload(7, result, 90);
    EXPECT_EQ(payload.generation, 7);
    EXPECT_EQ(payload.errors, (QStringList{QStringLiteral("Alpha: Zeitlimit nach 90 Sekunden"),
                                           QStringLiteral("Top %1 %2: Zeitlimit nach 90 Sekunden"),
                                           QStringLiteral("Kaputt: HTTP 500"),
                                           QStringLiteral("Beta: Vorheriger Abruf läuft noch")}));
    EXPECT_EQ(titles(payload.headlines), (QStringList{QStringLiteral("Spät"), QStringLiteral("Früh")}));
}

// The name is added unless the error already starts with the name followed by a colon, with or
// without a space. "Alphabet kaputt" starts with "Alpha" but not with "Alpha:", so it still gets
// the prefix.
TEST(PrefixedFeedError, AddsTheNameOnlyWhenMissing) {
    EXPECT_EQ(_prefixed_feed_error(QStringLiteral("Alpha"), QStringLiteral("HTTP 404")),
              QStringLiteral("Alpha: HTTP 404"));
    EXPECT_EQ(_prefixed_feed_error(QStringLiteral("Alpha"), QStringLiteral("Alpha: HTTP 404")),
              QStringLiteral("Alpha: HTTP 404"));
    EXPECT_EQ(_prefixed_feed_error(QStringLiteral("Alpha"), QStringLiteral("Alpha:kaputt")),
              QStringLiteral("Alpha:kaputt"));
    EXPECT_EQ(_prefixed_feed_error(QStringLiteral("Alpha"), QStringLiteral("Alphabet kaputt")),
              QStringLiteral("Alpha: Alphabet kaputt"));
}

} // namespace
} // namespace merevane
