/*
 * Tests the bookkeeping of seen headlines. The uid and content-key maps, which map each key to the
 * time it was seen, are trimmed to MAX_SEEN_HEADLINES by dropping the oldest times, but entries
 * sharing the newest time and protected keys are always kept. mark_seen stamps a batch and trims
 * while protecting that batch, and trim_seen is the trim done when saving. merge_recent removes
 * duplicates by storage key, sorts by time and then by folded title, and keeps
 * MAX_RECENT_HEADLINES. _seed_seen_content_keys fills in seen entries for recent and deferred
 * headlines.
 */
#include "app_metadata/app_metadata.h"
#include "rss_service/identity.h"
#include "settings_store/seen_bookkeeping.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace merevane {
namespace {

// Three times one hour apart, with T1 < T2 < T3.
const QString T1 = QStringLiteral("2026-05-21T08:00:00+00:00");
const QString T2 = QStringLiteral("2026-05-21T09:00:00+00:00");
const QString T3 = QStringLiteral("2026-05-21T10:00:00+00:00");

// Published time is empty by default, so the sorting falls back to the fetched time, as the
// fetched_only case in the ordering test shows.
Headline make_headline(const QString& uid, const QString& title, const QString& published = {},
                       const QString& fetched = QStringLiteral("2026-05-21T07:00:00+00:00")) {
    Headline h;
    h.uid = uid;
    h.title = title;
    h.link = QStringLiteral("https://news.example/") + uid;
    h.source = QStringLiteral("Quelle");
    h.feed_url = QStringLiteral("https://news.example/feed");
    h.category = QStringLiteral("Politik");
    h.language = QStringLiteral("de");
    h.published_iso = published;
    h.fetched_iso = fetched;
    return h;
}

// Keys are prefix plus index in insertion order, and they all share one time.
OrderedMap<QString> numbered_map(int count, const QString& time,
                                 const QString& prefix = QStringLiteral("k")) {
    OrderedMap<QString> map;
    for (int i = 0; i < count; ++i) {
        map.insert(prefix + QString::number(i), time);
    }
    return map;
}

TEST(TrimTimestampMapping, AtTheLimitNothingChangesAndOneMoreDropsTheOldest) {
    // MAX−1 entries plus "oldest" gives exactly the limit, so the map comes back unchanged. Adding
    // "newest" goes one over, so the single T1 entry is dropped.
    OrderedMap<QString> map = numbered_map(MAX_SEEN_HEADLINES - 1, T2);
    map.insert(QStringLiteral("oldest"), T1);
    EXPECT_EQ(_trim_timestamp_mapping(map, MAX_SEEN_HEADLINES), map);

    map.insert(QStringLiteral("newest"), T3);
    const OrderedMap<QString> trimmed = _trim_timestamp_mapping(map, MAX_SEEN_HEADLINES);
    EXPECT_EQ(trimmed.size(), MAX_SEEN_HEADLINES);
    EXPECT_FALSE(trimmed.contains(QStringLiteral("oldest")));
    EXPECT_EQ(trimmed.keys().front(), QStringLiteral("newest")); // newest first after a trim
}

TEST(TrimTimestampMapping, TiesAtTheOldestKeptTimeKeepTheEarlierEntries) {
    // The assertions fix the limit at 2500. The 10 T2 entries are all kept, and the remaining 2490
    // places go to the earliest inserted T1 keys, k0 to k2489, so k2490 and later are dropped.
    OrderedMap<QString> map = numbered_map(2600, T1);
    for (int i = 0; i < 10; ++i) {
        map.insert(QStringLiteral("new%1").arg(i), T2);
    }
    const OrderedMap<QString> trimmed = _trim_timestamp_mapping(map, MAX_SEEN_HEADLINES);
    ASSERT_EQ(trimmed.size(), MAX_SEEN_HEADLINES);
    EXPECT_TRUE(trimmed.contains(QStringLiteral("new9")));
    EXPECT_TRUE(trimmed.contains(QStringLiteral("k2489")));
    EXPECT_FALSE(trimmed.contains(QStringLiteral("k2490")));
}

TEST(TrimTimestampMapping, EntriesOfTheNewestTimeAreNeverDropped) {
    // Every entry has the newest time, so all 2600 stay even though that is 100 over the limit.
    const OrderedMap<QString> batch = numbered_map(2600, T3);
    EXPECT_EQ(_trim_timestamp_mapping(batch, MAX_SEEN_HEADLINES).size(), 2600);
}

TEST(MarkSeen, AHugeCheckKeepsEveryHeadlineItJustMarkedThroughTheNextSaveTrim) {
    AppSettings settings;
    // The 3000-headline batch alone is bigger than the limit, so there is no room left for any of
    // the older T1 entries. The test checks alt0 as an example.
    settings.seen_uids = numbered_map(MAX_SEEN_HEADLINES, T1, QStringLiteral("alt"));
    QList<Headline> batch;
    for (int i = 0; i < 3000; ++i) { // 100 feeds x 30 headlines
        batch.append(make_headline(QStringLiteral("neu%1").arg(i), QStringLiteral("Titel %1").arg(i)));
    }
    mark_seen(settings, batch, T2);
    trim_seen(settings); // as the save after the check does
    for (const Headline& h : batch) {
        ASSERT_TRUE(settings.seen_uids.contains(h.uid)) << h.uid.toStdString();
        const QString key = headline_identity_key(h);
        if (!key.isEmpty()) {
            ASSERT_TRUE(settings.seen_content_keys.contains(key));
        }
    }
    EXPECT_FALSE(settings.seen_uids.contains(QStringLiteral("alt0")));

    // The next check trims back to the limit, keeping its own batch and the newest of the rest.
    mark_seen(settings, {make_headline(QStringLiteral("danach"), QStringLiteral("Später"))}, T3);
    EXPECT_EQ(settings.seen_uids.size(), MAX_SEEN_HEADLINES);
    EXPECT_TRUE(settings.seen_uids.contains(QStringLiteral("danach")));
}

// The clock stepped back an hour: the maps are full of entries stamped "in the future" by earlier checks.
// Each check marks its own headlines with the current (older) time; they must survive the trim and the
// save, or they are announced as new again at every check.
TEST(MarkSeen, AfterTheClockSteppedBackTheCurrentBatchSurvivesTheTrimAndTheSave) {
    const QDateTime future(QDate(2026, 5, 21), QTime(10, 0), Qt::UTC);
    // There are MAX entries one second apart, all later than T2, and the format adds the +00:00
    // offset in the same style as the T constants.
    const auto future_map = [&] {
        OrderedMap<QString> map;
        for (int i = 0; i < MAX_SEEN_HEADLINES; ++i) { // one earlier check a second
            map.insert(QStringLiteral("zukunft%1").arg(i),
                       future.addSecs(i).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                           QStringLiteral("+00:00"));
        }
        return map;
    };
    AppSettings settings;
    settings.seen_uids = future_map();
    settings.seen_content_keys = future_map();
    QList<Headline> batch;
    for (int i = 0; i < 30; ++i) {
        batch.append(make_headline(QStringLiteral("jetzt%1").arg(i), QStringLiteral("Meldung %1").arg(i)));
    }
    ASSERT_FALSE(headline_identity_key(batch.front()).isEmpty());

    // Three rounds show the state stays stable. In every round the batch is stamped with T2, which
    // is older than every stored time, so only the protection keeps it from being trimmed away.
    for (int check = 0; check < 3; ++check) {
        SCOPED_TRACE(check);
        mark_seen(settings, batch, T2); // T2 lies before every stored time
        trim_seen(settings);            // as the save after the check does
        EXPECT_EQ(settings.seen_uids.size(), MAX_SEEN_HEADLINES);
        EXPECT_EQ(settings.seen_content_keys.size(), MAX_SEEN_HEADLINES);
        for (const Headline& h : batch) {
            ASSERT_TRUE(settings.seen_uids.contains(h.uid)) << h.uid.toStdString();
            ASSERT_TRUE(settings.seen_content_keys.contains(headline_identity_key(h)));
        }
    }
    // Room was made by dropping the oldest of the other entries.
    EXPECT_FALSE(settings.seen_uids.contains(QStringLiteral("zukunft29")));
    EXPECT_TRUE(settings.seen_uids.contains(QStringLiteral("zukunft30")));
    EXPECT_TRUE(settings.seen_content_keys.contains(QStringLiteral("zukunft2499")));
}

TEST(TrimTimestampMapping, ProtectedKeysStayWhateverTheirTime) {
    // The 2500 entries at T3 share the newest time and all stay. "eben" is protected despite its
    // old time, "alt" is dropped, and the protected key "fehlt" is not in the map and is not
    // added, so the result is 2501.
    OrderedMap<QString> map = numbered_map(MAX_SEEN_HEADLINES, T3, QStringLiteral("neu"));
    map.insert(QStringLiteral("eben"), T1);
    map.insert(QStringLiteral("alt"), T1);
    const OrderedMap<QString> trimmed =
        _trim_timestamp_mapping(map, MAX_SEEN_HEADLINES, {QStringLiteral("eben"), QStringLiteral("fehlt")});
    // The newest entries all share one time and are kept as well, so the map ends one above the limit.
    EXPECT_EQ(trimmed.size(), MAX_SEEN_HEADLINES + 1);
    EXPECT_TRUE(trimmed.contains(QStringLiteral("eben")));
    EXPECT_FALSE(trimmed.contains(QStringLiteral("alt")));
    EXPECT_FALSE(trimmed.contains(QStringLiteral("fehlt")));
}

TEST(MarkSeen, UpdatesTimesInPlaceAndSkipsEmptyIdentityKeys) {
    AppSettings settings;
    settings.seen_uids.insert(QStringLiteral("a"), T1);
    settings.seen_uids.insert(QStringLiteral("b"), T1);
    // A headline with no identity key still gets its uid recorded.
    Headline bare; // no title, summary or feed: no identity key
    bare.uid = QStringLiteral("bare");
    mark_seen(settings, {make_headline(QStringLiteral("a"), QStringLiteral("Titel A")), bare}, T2);
    // Key order stays the same: "a" gets its new time where it is, without moving, and "bare" is
    // added at the end.
    EXPECT_EQ(settings.seen_uids.keys(), (QStringList{"a", "b", "bare"}));
    EXPECT_EQ(settings.seen_uids.value("a"), T2);
    EXPECT_EQ(settings.seen_uids.value("b"), T1);
    EXPECT_EQ(headline_identity_key(bare), QString());
    const QString key_a =
        headline_identity_key(make_headline(QStringLiteral("a"), QStringLiteral("Titel A")));
    EXPECT_EQ(settings.seen_content_keys.size(), key_a.isEmpty() ? 0 : 1);
}

TEST(MergeRecent, GivenHeadlinesReplaceStoredOnesWithTheSameKey) {
    AppSettings settings;
    Headline stored = make_headline(QStringLiteral("x"), QStringLiteral("Gleich"), T1);
    settings.recent_headlines = {stored};
    // Both copies share the storage key of the stored headline. The later one in the given list
    // wins, so its fetched time is the one kept.
    Headline first = stored;
    first.fetched_iso = QStringLiteral("2026-05-21T07:30:00+00:00");
    Headline second = stored;
    second.fetched_iso = QStringLiteral("2026-05-21T07:45:00+00:00");
    ASSERT_EQ(_headline_storage_key(first), _headline_storage_key(stored));
    ASSERT_EQ(_headline_storage_key(second), _headline_storage_key(stored));
    merge_recent(settings, {first, second});
    ASSERT_EQ(settings.recent_headlines.size(), 1);
    EXPECT_EQ(settings.recent_headlines.front().fetched_iso, second.fetched_iso);
}

TEST(MergeRecent, OrdersBySortTimeThenFoldedTitleDescending) {
    AppSettings settings;
    // fetched_only has no published time, sorts by its fetched time T3, and comes first. At T2,
    // titles sort descending after folding, so "beta" comes before "alpha". At T1, "Straße" and
    // "STRASSE" fold to the same text and keep their given order.
    const Headline fetched_only = make_headline(QStringLiteral("f"), QStringLiteral("Ohne Datum"), {}, T3);
    const Headline upper_a = make_headline(QStringLiteral("a"), QStringLiteral("Alpha"), T2);
    const Headline lower_b = make_headline(QStringLiteral("b"), QStringLiteral("beta"), T2);
    const Headline sharp_s = make_headline(QStringLiteral("s"), QStringLiteral("Straße"), T1);
    Headline double_s = make_headline(QStringLiteral("t"), QStringLiteral("STRASSE"), T1);
    double_s.source = QStringLiteral("Andere Quelle"); // another feed, so not the same headline
    double_s.feed_url = QStringLiteral("https://other.example/feed");
    merge_recent(settings, {sharp_s, upper_a, fetched_only, double_s, lower_b});
    QStringList uids;
    for (const Headline& h : settings.recent_headlines) {
        uids.append(h.uid);
    }
    // "Straße" folds to "strasse" like "STRASSE": equal pairs keep their given order.
    EXPECT_EQ(uids, (QStringList{"f", "b", "a", "s", "t"}));
}

TEST(MergeRecent, KeepsTheNewest120) {
    AppSettings settings;
    QList<Headline> given;
    // Minutes run through i % 60 and the day part rises by one every 60 headlines, so u129 is the
    // newest. The ten oldest, u0 to u9, are dropped, which leaves u10 last.
    for (int i = 0; i < 130; ++i) {
        const QString time = QStringLiteral("2026-05-21T08:%1:00+00:00").arg(i % 60, 2, 10, QLatin1Char('0'));
        const QString day_time = QStringLiteral("2026-05-%1").arg(10 + i / 60) + time.mid(10);
        given.append(
            make_headline(QStringLiteral("u%1").arg(i), QStringLiteral("Titel %1").arg(i), day_time));
    }
    merge_recent(settings, given);
    ASSERT_EQ(settings.recent_headlines.size(), MAX_RECENT_HEADLINES);
    EXPECT_EQ(settings.recent_headlines.front().uid, "u129");
    EXPECT_EQ(settings.recent_headlines.back().uid, "u10");
}

TEST(MergeRecent, AStoredHeadlineGivenAgainBeyondTheNewest120IsReplacedNotKept) {
    // The stored copy of "alt" is newer than its copy in the check, which falls beyond the newest 120
    // of the check; the check's copy still replaces it, so the stored one must not come back.
    AppSettings settings;
    settings.recent_headlines = {make_headline(QStringLiteral("alt"), QStringLiteral("Alt"), T3),
                                 make_headline(QStringLiteral("bleibt"), QStringLiteral("Bleibt"), T1)};
    QList<Headline> given;
    // The 125 headlines at T2 fill the newest 120 of the check, so its copy of "alt" at T1 falls
    // outside them. Even so, it still replaces the stored "alt" at T3, and "bleibt" at T1 loses to
    // the T2 headlines.
    for (int i = 0; i < 125; ++i) {
        given.append(make_headline(QStringLiteral("u%1").arg(i), QStringLiteral("Titel %1").arg(i), T2));
    }
    given.append(make_headline(QStringLiteral("alt"), QStringLiteral("Alt"), T1));
    const RecentMergeInput input = prepare_recent_merge(given);
    EXPECT_EQ(input.newest.size(), MAX_RECENT_HEADLINES);
    merge_recent(settings, input);
    ASSERT_EQ(settings.recent_headlines.size(), MAX_RECENT_HEADLINES);
    for (const Headline& headline : settings.recent_headlines) {
        EXPECT_NE(headline.uid, QStringLiteral("alt"));
        EXPECT_NE(headline.uid, QStringLiteral("bleibt"));
    }
}

TEST(SeedSeenContentKeys, AddsMissingEntriesForRecentAndDeferredHeadlines) {
    AppSettings settings;
    // r1 already has a time and keeps T1. r2 and d1 are missing, so they get T3, and every
    // non-empty content key is added with T3.
    settings.seen_uids.insert(QStringLiteral("r1"), T1);
    settings.recent_headlines = {make_headline(QStringLiteral("r1"), QStringLiteral("Recent eins")),
                                 make_headline(QStringLiteral("r2"), QStringLiteral("Recent zwei"))};
    settings.deferred_speech_headlines = {make_headline(QStringLiteral("d1"), QStringLiteral("Später"))};
    _seed_seen_content_keys(settings, T3);
    EXPECT_EQ(settings.seen_uids.value("r1"), T1);
    EXPECT_EQ(settings.seen_uids.value("r2"), T3);
    EXPECT_EQ(settings.seen_uids.value("d1"), T3);
    for (const Headline& h : settings.recent_headlines + settings.deferred_speech_headlines) {
        const QString key = headline_identity_key(h);
        if (!key.isEmpty()) {
            EXPECT_EQ(settings.seen_content_keys.value(key), T3);
        }
    }
}

} // namespace
} // namespace merevane
