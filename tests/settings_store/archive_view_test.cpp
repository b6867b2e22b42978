// The archive tab's data on real archive files: what the recent index and the full archive give, and the
// rows a search, the filters, "Nur heute" and a sort leave.

#include "json_io/json_io.h"
#include "rss_service/identity.h"
#include "settings_store/archive_store.h"
#include "settings_store/archive_view.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <string_view>

namespace merevane {
namespace {

// Tests for the archive view, run on archive files written into a temporary directory by
// LocalArchiveStore. Each test fills the store, loads a payload from either the recent index or
// the full archive, and passes it with an ArchiveRowQuery to compute_archive_rows, then checks the
// titles, match count, dates and links of the rows. Later tests compare the streamed Full load
// with archive_view_from_archive over the whole parsed file, across journal states and damaged or
// hand-written files. The last tests check that a payload's search memo, reused from one keystroke
// to the next, gives the same rows as a fresh search, including on text large enough to be scanned
// by two threads.
QDateTime now_utc() {
    return QDateTime::currentDateTimeUtc();
}

// Fractional hours are truncated to whole seconds, so 0.01 hours is 36 seconds back. The explicit
// +00:00 offset matches the UTC time being formatted.
QString iso_hours_ago(double hours) {
    return now_utc().addSecs(static_cast<qint64>(-hours * 3600)).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss+00:00"));
}

FeedConfig feed(const QString& name, const QString& category, const QString& language = QStringLiteral("de")) {
    FeedConfig config;
    config.name = name;
    config.url = QStringLiteral("https://%1.example/feed").arg(name.toLower());
    config.category = category;
    config.language = language;
    return config;
}

Headline headline(const FeedConfig& source, const QString& uid, const QString& title, double hours_ago,
                  const QString& summary = {}, const QString& link = {}) {
    Headline item;
    item.uid = uid;
    item.title = title;
    item.link = link.isEmpty() ? QStringLiteral("https://example.org/") + uid : link;
    item.source = source.name;
    item.feed_url = source.url;
    item.category = source.category;
    item.language = source.language;
    item.published_iso = iso_hours_ago(hours_ago);
    item.summary = summary.isEmpty() ? QStringLiteral("Text ") + uid : summary;
    item.fetched_iso = iso_hours_ago(0);
    return item;
}

// Keeps result order, so the sort direction of a query can be checked by comparing lists.
QStringList titles(const ArchiveRowsResult& result) {
    QStringList list;
    for (const ArchiveRow& row : result.rows) {
        list << row.title;
    }
    return list;
}

// Epoch seconds the given hours back, truncated like iso_hours_ago, so cutoffs and today starts
// line up with the sample's publish times.
qint64 seconds_ago(double hours) {
    return now_utc().toSecsSinceEpoch() - static_cast<qint64>(hours * 3600);
}

// A 48-hour cutoff keeps the sample's 1, 2, 3, 5 and 30 hour headlines and excludes the 120-hour
// one.
ArchiveRowQuery recent_query() {
    ArchiveRowQuery query;
    query.cutoff = seconds_ago(48);
    return query;
}

class ArchiveViewTest : public ::testing::Test {
protected:
    // Each fixture instance has its own QTemporaryDir, so every test starts with an empty data
    // path and an empty fallback path.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        store = std::make_unique<LocalArchiveStore>(root.filePath(QStringLiteral("data")),
                                                    root.filePath(QStringLiteral("fallback")));
    }

    // Politik: three recent headlines and one from five days ago; Sport: two recent ones.
    void write_sample() {
        // Everything is written in one add_headlines call. The batch is keyed by feed URL, and the
        // feed list supplies names and categories. p4's link has a ".JSON" path, which the link
        // test expects to be dropped from its row.
        store->add_headlines(
            {politik, sport},
            {{politik.url,
              {headline(politik, "p1", "Wahl in Bremen", 1, QStringLiteral("Die Straße war voll")),
               headline(politik, "p2", "Haushalt beschlossen", 5),
               headline(politik, "p3", "Alte Tiefsee-Debatte", 120), // only in the full archive
               headline(politik, "p4", "Zweite Lesung", 30, {}, QStringLiteral("https://x.example/a.JSON?x=1"))}},
             {sport.url,
              {headline(sport, "s1", "Pokalfinale", 2), headline(sport, "s2", "Bremen gewinnt", 3)}}});
    }

    // Each call reads from disk again, so a payload reflects every write made before it.
    ArchiveViewPayload recent() { return store->load_view(ArchiveViewMode::Recent); }
    ArchiveViewPayload full() { return store->load_view(ArchiveViewMode::Full); }

    QTemporaryDir root;
    std::unique_ptr<LocalArchiveStore> store;
    // Sport's language is "en" while Politik's is "de", which lets the language-code search case
    // tell the feeds apart.
    FeedConfig politik = feed(QStringLiteral("Politikfeed"), QStringLiteral("Politik"));
    FeedConfig sport = feed(QStringLiteral("Sportfeed"), QStringLiteral("Sport"), QStringLiteral("en"));
};

TEST_F(ArchiveViewTest, FullSearchFindsAHeadlineThatIsNotInTheRecentIndex) {
    write_sample();
    ArchiveRowQuery query = recent_query();
    query.search = QStringLiteral("tiefsee");
    const ArchiveRowsResult from_index = compute_archive_rows(recent(), query);
    EXPECT_EQ(from_index.matches, 0);

    // The full archive is loaded without a time cutoff, so the 120-hour headline can match.
    query.cutoff = ARCHIVE_NO_CUTOFF;
    const ArchiveRowsResult from_full = compute_archive_rows(full(), query);
    EXPECT_EQ(from_full.matches, 1);
    EXPECT_EQ(titles(from_full), QStringList{"Alte Tiefsee-Debatte"});
    EXPECT_EQ(from_full.rows[0].feed, QStringLiteral("Politikfeed"));
    EXPECT_EQ(from_full.rows[0].category, QStringLiteral("Politik"));
}

TEST_F(ArchiveViewTest, FiltersTodayOnlyAndSortCombine) {
    write_sample();
    const ArchiveViewPayload index = recent();
    const ArchiveViewPayload archive = full();
    // Local midnight may fall between the sample's hours; "Nur heute" is checked against the real start.
    const qint64 midnight = QDateTime(QDate::currentDate(), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
    // Mirrors the query's today filter so expectations hold at any hour. At 03:00 local, midnight
    // is three hours back, so of Politik's 1, 5, 30 and 120 hour items only the 1-hour one stays.
    // Of Sport's 3 and 2 hour items, "Pokalfinale" stays and "Bremen gewinnt" is kept only if it
    // falls at or after midnight.
    auto today_titles = [&](const QStringList& all_newest_first, const QList<double>& hours) {
        QStringList kept;
        for (int i = 0; i < all_newest_first.size(); ++i) {
            if (seconds_ago(hours[i]) >= midnight) {
                kept << all_newest_first[i];
            }
        }
        return kept;
    };
    struct Case {
        const char* name;
        bool full_mode;
        QString search, feed, category;
        bool today;
        QString column;
        bool reverse;
        QStringList expected;
    };
    // Date sorting with reverse true lists newest first. Feed sorting puts Politikfeed before
    // Sportfeed, and reverse swaps them. The padded " en " matches both Sport rows but not
    // "Haushalt beschlossen", whose "en" lies inside a word. "STRASSE" folds to "strasse" and
    // matches the summary "Die Straße war voll".
    const QList<Case> cases = {
        {"all recent, newest first", false, {}, {}, {}, false, "date", true,
         {"Wahl in Bremen", "Pokalfinale", "Bremen gewinnt", "Haushalt beschlossen", "Zweite Lesung"}},
        {"oldest first", false, {}, {}, {}, false, "date", false,
         {"Zweite Lesung", "Haushalt beschlossen", "Bremen gewinnt", "Pokalfinale", "Wahl in Bremen"}},
        {"search over two feeds, by feed ascending", false, "bremen", {}, {}, false, "feed", false,
         {"Wahl in Bremen", "Bremen gewinnt"}},
        {"same search, by feed descending", false, "bremen", {}, {}, false, "feed", true,
         {"Bremen gewinnt", "Wahl in Bremen"}},
        {"feed filter and title sort", false, {}, "Politikfeed", {}, false, "title", false,
         {"Haushalt beschlossen", "Wahl in Bremen", "Zweite Lesung"}},
        {"category filter with search", false, "bremen", {}, "Sport", false, "date", true, {"Bremen gewinnt"}},
        {"category filter without match", false, "wahl", {}, "Sport", false, "date", true, {}},
        {"search in the summary, folded", false, "STRASSE", {}, {}, false, "date", true, {"Wahl in Bremen"}},
        {"search in the language code", false, " en ", {}, {}, false, "date", true,
         {"Pokalfinale", "Bremen gewinnt"}},
        {"full archive, one feed", true, {}, "Politikfeed", {}, false, "date", true,
         {"Wahl in Bremen", "Haushalt beschlossen", "Zweite Lesung", "Alte Tiefsee-Debatte"}},
        {"full archive, today only", true, {}, "Politikfeed", {}, true, "date", true,
         today_titles({"Wahl in Bremen", "Haushalt beschlossen", "Zweite Lesung", "Alte Tiefsee-Debatte"},
                      {1, 5, 30, 120})},
        {"recent, today only, category", false, {}, {}, "Sport", true, "title", false,
         today_titles({"Bremen gewinnt", "Pokalfinale"}, {3, 2})},
    };
    for (const Case& c : cases) {
        // Full mode uses a default query with no cutoff, while recent mode keeps the 48-hour
        // cutoff.
        ArchiveRowQuery query = c.full_mode ? ArchiveRowQuery{} : recent_query();
        // The search is folded before it reaches compute_archive_rows, just as shown() does later.
        query.search = case_fold(c.search);
        query.feed = c.feed;
        query.category = c.category;
        // ARCHIVE_NO_CUTOFF turns the today filter off.
        query.today_start = c.today ? midnight : ARCHIVE_NO_CUTOFF;
        query.sort_column = c.column;
        query.sort_reverse = c.reverse;
        const ArchiveRowsResult result = compute_archive_rows(c.full_mode ? archive : index, query);
        EXPECT_EQ(titles(result), c.expected) << c.name;
        // With at most five rows here, well under the 300-row cap, matches equals the number of
        // rows returned.
        EXPECT_EQ(result.matches, c.expected.size()) << c.name;
    }
}

// Checks that a row's date text is the local-time rendering of its seconds, and that a link with a
// ".JSON" path yields an empty link while an ordinary one passes through.
TEST_F(ArchiveViewTest, RowsCarryLocalDatesAndNoLinkForJsonResources) {
    write_sample();
    ArchiveRowQuery query = recent_query();
    query.search = QStringLiteral("lesung");
    const ArchiveRowsResult result = compute_archive_rows(recent(), query);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_TRUE(result.rows[0].link.isEmpty());
    EXPECT_EQ(result.rows[0].date,
              QDateTime::fromSecsSinceEpoch(result.rows[0].seconds, Qt::LocalTime).toString("dd.MM.yyyy HH:mm"));
    query.search = QStringLiteral("pokal");
    EXPECT_EQ(compute_archive_rows(recent(), query).rows.at(0).link, QStringLiteral("https://example.org/s1"));
}

// Publish times run from 0.1 to 17.55 hours back (0.05 × 349 + 0.1), so all 350 pass the 48-hour
// cutoff. Both modes report recent_count 300.
TEST_F(ArchiveViewTest, KeepsTheThreeHundredNewestOfMoreMatches) {
    QList<Headline> many;
    for (int i = 0; i < 350; ++i) {
        many << headline(politik, QStringLiteral("m%1").arg(i), QStringLiteral("Meldung %1").arg(i), 0.05 * i + 0.1);
    }
    store->add_headlines({politik}, {{politik.url, many}});
    for (const auto mode : {ArchiveViewMode::Recent, ArchiveViewMode::Full}) {
        const ArchiveViewPayload payload = store->load_view(mode);
        EXPECT_EQ(payload.recent_count, 300);
        ArchiveRowQuery query = mode == ArchiveViewMode::Recent ? recent_query() : ArchiveRowQuery{};
        query.sort_column = QStringLiteral("title");
        query.sort_reverse = false;
        const ArchiveRowsResult result = compute_archive_rows(payload, query);
        // The full mode counts all 350 matches but still returns only 300 rows.
        EXPECT_EQ(result.matches, mode == ArchiveViewMode::Recent ? 300 : 350); // the index holds 300 rows
        ASSERT_EQ(result.rows.size(), 300u);
        // The 300 newest, then sorted by title: "Meldung 349" (the oldest) is not among them.
        QStringList shown = titles(result);
        // Rows are capped to the newest before the title sort. With lexicographic order, "Meldung
        // 349" would otherwise appear among the first rows.
        EXPECT_FALSE(shown.contains(QStringLiteral("Meldung 349")));
        EXPECT_TRUE(shown.contains(QStringLiteral("Meldung 0")));
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    }
}

// Checks that with a today start, each feed's walk stops at its first readable headline older than
// that start. It does not stop at headlines whose time cannot be read.
TEST_F(ArchiveViewTest, TodayOnlyEndsEachFeedsWalkAtItsFirstOlderHeadline) {
    // Written by hand: a stored order that is not newest first.
    const QString a = iso_hours_ago(0.01);
    const QString old = iso_hours_ago(24 * 30);
    QFile file(store->path());
    // The data directory may not exist yet, because the store has not written anything.
    QDir().mkpath(QFileInfo(file).absolutePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Feed F holds new, 30-day-old, new again, and an unreadable time. Feed G starts with an
    // unreadable time, then a new headline.
    file.write(QStringLiteral(R"({"schema": 1, "feeds": [
      {"name": "F", "url": "https://f.example/", "category": "K", "language": "de", "headlines": [
        {"title": "neu", "published_iso": "%1"}, {"title": "alt", "published_iso": "%2"},
        {"title": "danach neu", "published_iso": "%1"}, {"title": "kaputt", "published_iso": "gestern"}]},
      {"name": "G", "url": "https://g.example/", "category": "K", "headlines": [
        {"title": "kaputt zuerst", "published_iso": "x"}, {"title": "g neu", "published_iso": "%1"}]}]})")
                   .arg(a, old)
                   .toUtf8());
    file.close();
    const ArchiveViewPayload payload = full();
    ArchiveRowQuery query;
    // The four are "neu", "alt", "danach neu" and "g neu". Both "kaputt" entries are dropped.
    EXPECT_EQ(compute_archive_rows(payload, query).matches, 4); // unreadable times never show
    // With the start one hour back, F stops at "alt", so "danach neu" is hidden although it is
    // recent. G's unreadable first entry does not end its walk, so "g neu" shows.
    query.today_start = seconds_ago(1);
    QStringList shown = titles(compute_archive_rows(payload, query));
    // Sorted because the test asserts which rows appear, not the order between feeds.
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"g neu", "neu"}));
}

TEST_F(ArchiveViewTest, FoldingMatchesTheIdentityFoldingAndCannotMatchAcrossHeadlines) {
    for (const QString& text : {QStringLiteral("Straße ÄÖÜ"), QStringLiteral("ΐ İstanbul ǅ"), QStringLiteral("ABC def"),
                                QStringLiteral("Ωmega ﬁ 🙂 X")}) {
        std::string folded;
        const QByteArray utf8 = text.toUtf8();
        append_case_folded(folded, utf8.constData(), static_cast<std::size_t>(utf8.size()));
        EXPECT_EQ(QString::fromStdString(folded), case_fold(text)) << text.toStdString();
    }
    store->add_headlines({politik}, {{politik.url,
                                      {headline(politik, "a", "Ende", 1, QStringLiteral("x")),
                                       headline(politik, "b", "Anfang", 2, QStringLiteral("y"))}}});
    ArchiveRowQuery query;
    query.search = QStringLiteral("x politikfeed"); // the end of one headline and the start of the next
    // Zero matches shows that a match has to fit inside a single item's search range.
    EXPECT_EQ(compute_archive_rows(full(), query).matches, 0);
}

TEST_F(ArchiveViewTest, AnAbandonedLoadStopsAndACancelledComputationSaysSo) {
    write_sample();
    int asked = 0;
    // The callback reports abandonment from its second call onwards.
    const ArchiveViewPayload payload = store->load_view(ArchiveViewMode::Full, [&] { return ++asked > 1; });
    EXPECT_EQ(asked, 2); // once before the read, once after it
    // An abandoned load gives no items but still carries the requested mode.
    EXPECT_TRUE(payload.items.empty());
    EXPECT_EQ(payload.mode, ArchiveViewMode::Full);

    // A cancel check that is always true makes compute_archive_rows report cancelled.
    const ArchiveRowsResult result = compute_archive_rows(full(), ArchiveRowQuery{}, [] { return true; });
    EXPECT_TRUE(result.cancelled);
}

TEST_F(ArchiveViewTest, AnUnreadableArchiveGivesTheEmptyPayloadOfTheMode) {
    QDir().mkpath(QFileInfo(store->path()).absolutePath());
    QFile file(store->path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // JSON that is cut off and cannot be parsed.
    file.write("{\"feeds\": [");
    file.close();
    const ArchiveViewPayload payload = full();
    EXPECT_EQ(payload.mode, ArchiveViewMode::Full);
    EXPECT_TRUE(payload.items.empty());
    EXPECT_EQ(payload.recent_count, 0);
    EXPECT_EQ(compute_archive_rows(payload, ArchiveRowQuery{}).matches, 0);
}

} // namespace
} // namespace merevane

// ---- the rows of a streamed load against those of the whole parsed file, and the search's narrowing ----

namespace merevane {
namespace {

// Each row becomes a single string and the count is kept beside it, so the defaulted == compares a
// whole view at once.
struct Shown {
    QStringList rows; // feed | category | date | title | link
    int matches = 0;
    bool operator==(const Shown&) const = default;
};

// The text is trimmed and folded before use. The default query has no cutoff and no today start.
Shown shown(const ArchiveViewPayload& payload, const QString& text) {
    ArchiveRowQuery query;
    query.search = case_fold(text.trimmed());
    const ArchiveRowsResult result = compute_archive_rows(payload, query);
    Shown out;
    out.matches = result.matches;
    for (const ArchiveRow& row : result.rows) {
        out.rows << QStringList{row.feed, row.category, row.date, row.title, row.link}.join(QLatin1Char('|'));
    }
    return out;
}

// A payload with its own, empty memory of earlier searches.
ArchiveViewPayload without_memory(const ArchiveViewPayload& payload) {
    // Every other field is copied from payload. Only the memo is replaced with an empty one, so a
    // search on the copy gets no help from earlier queries.
    ArchiveViewPayload copy = payload;
    copy.search_memo = std::make_shared<ArchiveSearchMemo>();
    return copy;
}

// Used so feed names and categories are compared by content only.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Covers the empty search, ß and its "ss" spelling, an umlaut, a multi-word phrase, a short
// fragment, text that matches nothing, and a title word joined with a number.
const QStringList QUERIES = {QString(),
                             QStringLiteral("bremen"),
                             QStringLiteral("STRASSE"),
                             QStringLiteral("ß"),
                             QStringLiteral("grün"),
                             QStringLiteral("wahl in"),
                             QStringLiteral("de"),
                             QStringLiteral("zzz"),
                             QStringLiteral("politik 5")};

void expect_same_view(LocalArchiveStore& store, const char* state) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const ArchiveViewPayload streamed = store.load_view(ArchiveViewMode::Full);
    // The reference view is built in memory from store.load() at the current time. The streamed
    // view comes from load_view.
    const ArchiveViewPayload whole = archive_view_from_archive(store.load(), now);
    EXPECT_EQ(sorted(streamed.feed_names), sorted(whole.feed_names)) << state;
    EXPECT_EQ(sorted(streamed.categories), sorted(whole.categories)) << state;
    EXPECT_EQ(streamed.recent_count, whole.recent_count) << state;
    // Items are compared only by count. Their contents are compared through the rows each query in
    // QUERIES shows.
    EXPECT_EQ(streamed.items.size(), whole.items.size()) << state;
    for (const QString& text : QUERIES) {
        EXPECT_EQ(shown(streamed, text), shown(whole, text)) << state << " / " << text.toStdString();
    }
}

TEST_F(ArchiveViewTest, TheStreamedLoadShowsWhatTheWholeArchiveShows) {
    const FeedConfig kultur = feed(QStringLiteral("Kulturfeed"), QStringLiteral("Kultur"));
    write_sample();
    expect_same_view(*store, "one check in the journal");

    // Checks that reorder, rename, drop and add feeds; duplicates of a headline with a new title.
    FeedConfig renamed = sport;
    // Keeps Sport's URL under a new name and a category containing ü, so the two views must agree
    // on which name and category the URL ends up with.
    renamed.name = QStringLiteral("Sport Grün");
    renamed.category = QStringLiteral("Grünes");
    QList<Headline> more;
    // Uids p0 to p5 each appear twice with different titles, published 0 to 33 hours back in
    // 3-hour steps.
    for (int i = 0; i < 12; ++i) {
        more << headline(politik, QStringLiteral("p%1").arg(i % 6),
                         QStringLiteral("Politik %1 Straße").arg(i), i * 3.0);
    }
    store->add_headlines({renamed, politik}, {{politik.url, more}});
    // Sport is missing from this feed list, and Kultur is new.
    store->add_headlines({kultur, politik},
                         {{kultur.url, {headline(kultur, "k1", "GRÜNE Wahl in Bremen", 2)}}});
    expect_same_view(*store, "several checks in the journal");

    // After folding, the journal is merged into the archive, and the next add starts a new
    // journal.
    store->fold_journal();
    expect_same_view(*store, "folded");
    store->add_headlines({politik, sport, kultur}, {{sport.url, {headline(sport, "s9", "Strasse frei", 1)}}});
    expect_same_view(*store, "folded, then a check");
}

// Checks that a streamed load and a whole-file parse agree on a hand-written archive with odd
// shapes, both before and after a journal write.
TEST_F(ArchiveViewTest, AHandWrittenArchiveWithAJournalShowsAsTheWholeArchiveDoes) {
    // Fields before and after the headlines, numbers for texts, entries that are no objects, an entry
    // without headlines, two entries with one address and a headline that is not in the written form.
    const QString recent = iso_hours_ago(3);
    QDir().mkpath(QFileInfo(store->path()).absolutePath());
    QFile file(store->path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The "feeds" key appears twice, the second time empty. The test only requires the streamed
    // and whole-file views to agree on this.
    file.write(QStringLiteral(R"({"schema": 1, "feeds": [
      {"headlines": [{"title": "Erst die Meldungen", "published_iso": "%1", "summary": 5, "link": "https://a/"}],
       "name": "Politikfeed", "url": "https://politikfeed.example/feed", "category": "Politik", "language": "de"},
      7, "text",
      {"name": 42, "url": "https://zahl.example/", "category": ["a", {"b": null}], "headlines": [
        {"title": 17, "published_iso": "%1", "language": true}, 3]},
      {"name": "Ohne", "url": "https://ohne.example/"},
      {"name": "Doppelt alt", "url": "https://doppelt.example/", "headlines": [{"title": "alt", "published_iso": "%1"}]},
      {"name": "Doppelt neu", "url": "https://doppelt.example/", "headlines": [{"title": "neu", "published_iso": "%1"}]},
      {"name": "", "url": "", "headlines": [{"title": "ohne Adresse", "published_iso": "%1"}]}],
     "feeds": []})")
                   .arg(recent)
                   .toUtf8());
    file.close();
    expect_same_view(*store, "hand-written, no journal");
    FeedConfig doppelt = feed(QStringLiteral("Doppelt"), QStringLiteral("Politik"));
    // Shares the URL of the two "Doppelt" entries, so the journal write touches an address the
    // file holds twice.
    doppelt.url = QStringLiteral("https://doppelt.example/");
    store->add_headlines({doppelt, politik}, {{politik.url, {headline(politik, "x", "Grüne Straße", 1)}}});
    expect_same_view(*store, "hand-written, with a journal");
}

// Checks that a damaged archive shows only the journal's headlines and is copied aside unchanged.
TEST_F(ArchiveViewTest, ADamagedArchiveShowsTheJournalAloneAndIsKeptAside) {
    write_sample();
    store->fold_journal();
    store->add_headlines({politik, sport}, {{sport.url, {headline(sport, "j1", "Nach dem Schaden", 1)}}});
    QFile file(store->path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Cutting off 40 bytes leaves the archive file unparseable, while the journal written after
    // the fold stays intact.
    const QByteArray damaged = file.readAll().chopped(40); // cut inside the last entry
    file.close();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(damaged);
    file.close();

    const ArchiveViewPayload payload = full();
    EXPECT_EQ(payload.mode, ArchiveViewMode::Full);
    // Only the check still in the journal shows; nothing of the damaged file is half shown.
    EXPECT_EQ(shown(payload, {}).rows.size(), 1u);
    EXPECT_EQ(shown(payload, QStringLiteral("schaden")).matches, 1);
    // Nothing is lost: the damaged file is copied aside as it was, and stays in place.
    QFile copy(store->defect_path());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), damaged);
    QFile kept(store->path());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    expect_same_view(*store, "damaged, with a journal");

    store->fold_journal(); // the journal folds into a new archive; the damaged one is the copy
    // encodeName converts the path to the local 8-bit encoding that std::remove expects.
    std::remove(QFile::encodeName(store->journal_path()).constData());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Valid JSON, but "feeds" is an object rather than a list.
    file.write("{\"schema\": 1, \"feeds\": {}}");
    file.close();
    EXPECT_TRUE(full().items.empty());
    expect_same_view(*store, "wrong shape, no journal");
}

TEST_F(ArchiveViewTest, NarrowingAndWideningGiveTheRowsOfAFreshSearch) {
    write_sample();
    store->add_headlines(
        {politik, sport},
        {{sport.url,
          {headline(sport, "u1", "Grüne Wiese in Bremerhaven", 4, QStringLiteral("GROSSE Straße")),
           headline(sport, "u2", "Brems-Test", 6, QStringLiteral("Fußball"))}}});
    const ArchiveViewPayload payload = full();
    const ArchiveViewPayload reference = without_memory(payload);
    // Simulates typing and deleting: it narrows "b" to "bremen", widens back to empty, then tries
    // ß, ss and umlaut spellings in upper and lower case.
    const QStringList typed = {"b",     "br",      "bre", "brem", "bremen", "brem", "b",       "",     "stra",
                               "straß", "strasse", "ss",  "ß",    "grü",    "GRÜN", "grüne w", "fuss", "fuß"};
    for (const QString& text : typed) {
        // A fresh copy is made for each text, so the reference never builds up a memo.
        const Shown fresh = shown(without_memory(reference), text);
        EXPECT_EQ(shown(payload, text), fresh) << text.toStdString();
    }
    // A changed archive is a new payload: the previous keystroke's matches do not carry over.
    EXPECT_EQ(shown(payload, QStringLiteral("brem")).matches, 4);
    store->add_headlines({politik, sport},
                         {{politik.url, {headline(politik, "n1", "Bremer Stadtmusikanten", 1)}}});
    const ArchiveViewPayload changed = full();
    // The new payload adds "Bremer Stadtmusikanten" to the three "breme" holders, giving 4.
    EXPECT_EQ(shown(changed, QStringLiteral("breme")).matches, 4);
    // The old payload, narrowing from its "brem" memo, still finds 3. The new headline is not
    // visible to it.
    EXPECT_EQ(shown(payload, QStringLiteral("breme")).matches, 3);
    EXPECT_EQ(shown(changed, QStringLiteral("breme")),
              shown(without_memory(changed), QStringLiteral("breme")));
}

TEST_F(ArchiveViewTest, ALargeArchiveSearchedOnTwoThreadsFindsEveryHolder) {
    // Enough text for the scan to be split between two threads.
    QList<FeedConfig> feeds;
    QHash<QString, QList<Headline>> batch;
    // 27 characters repeated 30 times gives 810, so each summary is about 1,620 characters plus
    // the marker.
    const QString filler = QString(QStringLiteral("Lorem ipsum dolor sit amet ")).repeated(30);
    for (int f = 0; f < 8; ++f) {
        const FeedConfig config = feed(QStringLiteral("Quelle%1").arg(f), QStringLiteral("Politik"));
        feeds << config;
        for (int i = 0; i < 900; ++i) {
            // i % 7 == 0 holds for 129 of the 900 indices, so "grönland" is in 129 items per feed
            // and 1,032 in all.
            const QString marker = i % 7 == 0 ? QStringLiteral(" Grönland ") : QStringLiteral(" Island ");
            batch[config.url] << headline(config, QStringLiteral("h%1-%2").arg(f).arg(i),
                                          QStringLiteral("Meldung %1 aus %2").arg(i).arg(f), 0.5 + i * 0.01,
                                          filler + marker + filler);
        }
    }
    store->add_headlines(feeds, batch);
    const ArchiveViewPayload payload = full();
    // 4 << 20 is 4 MiB. The test stops if the generated search text is smaller than that.
    ASSERT_GT(payload.search.size(), std::size_t(4) << 20);
    for (const QString& text : {QStringLiteral("grönland"), QStringLiteral("grö"), QStringLiteral("island"),
                                QStringLiteral("meldung 1 aus 7"), QStringLiteral("g")}) {
        // Every item whose text holds the word, counted one by one.
        const QByteArray needle = case_fold(text).toUtf8();
        int expected = 0;
        for (const auto& item : payload.items) {
            // An item's text is the half-open range [search_start, search_end) of the payload's
            // folded UTF-8 search buffer. The needle is folded the same way, so plain substring
            // search gives the expected count.
            const std::string_view item_text(payload.search.data() + item.search_start,
                                             item.search_end - item.search_start);
            expected += item_text.find(
                            std::string_view(needle.constData(), static_cast<std::size_t>(needle.size()))) !=
                                std::string_view::npos
                            ? 1
                            : 0;
        }
        // matches counts every holder, even though at most 300 rows are returned.
        EXPECT_EQ(shown(without_memory(payload), text).matches, expected) << text.toStdString();
        // Each query runs on the same memo-carrying payload in turn, so "grö" follows "grönland",
        // widening the previous search. It must still agree with a fresh search.
        EXPECT_EQ(shown(payload, text), shown(without_memory(payload), text)) << text.toStdString();
    }
}

} // namespace
} // namespace merevane
