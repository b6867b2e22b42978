/*
 * Tests LocalArchiveStore, a per-feed headline archive kept in a data folder, with a fallback
 * folder for failed writes. add_headlines appends a check to a journal beside the archive file,
 * writes the recent index and returns that index. fold_journal merges the journal into the archive
 * file. load, load_recent_index, write_html_archive and rebuild_indexes all see the file and
 * journal merged. A fixed clock from set_clock keeps saved times exact. Further tests cover defect
 * copies of damaged files, unreadable archives, fallback writes, locking across threads, fold
 * policies, memory figures, and writer processes killed mid-write.
 */
#include "json_io/atomic_file.h"
#include "json_io/json_io.h"
#include "settings_store/archive_store.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <thread>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace merevane {
namespace {

using test::read_file;
using test::set_mtime;
using test::write_file;

// The store's clock returns this time, so saved_iso and fetched_iso in written files are known
// exactly.
const QDateTime NOW = QDateTime(QDate(2026, 5, 20), QTime(12, 0, 0), Qt::UTC);

QString iso_hours_ago(double hours) {
    return NOW.addSecs(static_cast<qint64>(-hours * 3600))
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss+00:00"));
}

// All test feeds share category and language, so only name, url and enabled tell them apart.
FeedConfig feed(const QString& name, const QString& url, bool enabled = true) {
    FeedConfig config;
    config.name = name;
    config.url = url;
    config.category = QStringLiteral("Wissenschaft");
    config.language = QStringLiteral("de");
    config.enabled = enabled;
    return config;
}

// Without a link, the headline gets one built from its uid, so every row has its own link.
// fetched_iso is always NOW.
Headline headline(const FeedConfig& source, const QString& uid, const QString& title,
                  const QString& published, const QString& link = {}) {
    Headline item;
    item.uid = uid;
    item.title = title;
    item.link = link.isEmpty() ? QStringLiteral("https://example.org/") + uid : link;
    item.source = source.name;
    item.feed_url = source.url;
    item.category = source.category;
    item.language = source.language;
    item.published_iso = published;
    item.summary = QStringLiteral("Zusammenfassung ") + uid;
    item.fetched_iso = iso_hours_ago(0);
    return item;
}

json::Document parse_file(const QString& path) {
    json::ParseResult parsed = json::parse(read_file(path));
    EXPECT_TRUE(parsed.ok()) << path.toStdString() << ": " << parsed.error.toStdString();
    return std::move(parsed.document);
}

// An absent key shows as "<missing>", so the expectation fails with a readable value instead of
// dereferencing null.
QString text(const json::Value& value, const char* key) {
    const json::Value* found = json::member(value, key);
    return found == nullptr ? QStringLiteral("<missing>") : json::to_text(*found);
}

// The entry's "headlines" member is dereferenced unchecked, so callers pass only entries that have
// one.
QStringList titles_of(const json::Value& entry) {
    QStringList titles;
    for (const auto& item : (*json::member(entry, "headlines")).GetArray()) {
        titles << text(item, "title");
    }
    return titles;
}

// Member names in stored order, used to pin the exact key order of written objects.
QStringList keys_of(const json::Value& object) {
    QStringList keys;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        keys << QString::fromUtf8(it->name.GetString());
    }
    return keys;
}

class ArchiveStoreTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary root; data and fallback are only paths here and need not
    // exist until the store writes.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        data_dir = root.filePath(QStringLiteral("data"));
        fallback_dir = root.filePath(QStringLiteral("fallback"));
        store = std::make_unique<LocalArchiveStore>(data_dir, fallback_dir);
        store->set_clock([] { return NOW; });
    }

    const json::Value& entries(const json::Document& archive) { return *json::member(archive, "feeds"); }

    QTemporaryDir root;
    QString data_dir;
    QString fallback_dir;
    std::unique_ptr<LocalArchiveStore> store;
    // Alpha is enabled and Beta disabled, so the written "active" flag differs between them.
    FeedConfig alpha = feed(QStringLiteral("Alpha"), QStringLiteral("https://alpha.example/feed"));
    FeedConfig beta = feed(QStringLiteral("Beta"), QStringLiteral("https://beta.example/rss"), false);
};

// All three files sit in the data folder. A missing archive loads as schema 1 with an empty feed
// list and no saved time.
TEST_F(ArchiveStoreTest, FilesSitInTheDataFolderAndAMissingArchiveLoadsEmpty) {
    EXPECT_EQ(store->path(), QDir(data_dir).filePath(QStringLiteral("headline-archive.json")));
    EXPECT_EQ(store->recent_index_path(),
              QDir(data_dir).filePath(QStringLiteral("headline-archive-recent.json")));
    EXPECT_EQ(store->html_path(), QDir(data_dir).filePath(QStringLiteral("headline-archive.html")));
    const json::Document archive = store->load();
    EXPECT_EQ(json::to_compact_bytes(archive), QByteArray(R"({"schema": 1, "feeds": []})"));
}

// Entries follow the configured feed order. The disabled Beta, with no headlines, still gets an
// entry with empty latest_item_iso and a count of 0. The file is indented by two spaces and keeps
// non-ASCII text as UTF-8. After the fold, neither the temporary file nor the journal is left.
TEST_F(ArchiveStoreTest, WritesTheFullArchiveInItsExactForm) {
    Headline item =
        headline(alpha, QStringLiteral("u1"), QStringLiteral("Größte Änderung"), iso_hours_ago(1));
    item.summary = QStringLiteral("Text mit \"Zitat\"");
    store->add_headlines({alpha, beta}, {{alpha.url, {item}}});
    store->fold_journal();

    const QByteArray expected = QByteArray(R"({
  "schema": 1,
  "saved_iso": "2026-05-20T12:00:00+00:00",
  "note": "Lokales Archiv; Reihenfolge folgt zuerst der aktuellen Feedliste.",
  "feeds": [
    {
      "name": "Alpha",
      "url": "https://alpha.example/feed",
      "category": "Wissenschaft",
      "language": "de",
      "active": true,
      "latest_item_iso": "2026-05-20T11:00:00+00:00",
      "headline_count": 1,
      "headlines": [
        {
          "uid": "u1",
          "title": "Größte Änderung",
          "link": "https://example.org/u1",
          "source": "Alpha",
          "feed_url": "https://alpha.example/feed",
          "category": "Wissenschaft",
          "language": "de",
          "published_iso": "2026-05-20T11:00:00+00:00",
          "summary": "Text mit \"Zitat\"",
          "fetched_iso": "2026-05-20T12:00:00+00:00"
        }
      ]
    },
    {
      "name": "Beta",
      "url": "https://beta.example/rss",
      "category": "Wissenschaft",
      "language": "de",
      "active": false,
      "latest_item_iso": "",
      "headline_count": 0,
      "headlines": []
    }
  ]
})");
    EXPECT_EQ(read_file(store->path()), expected);
    EXPECT_FALSE(QFile::exists(QDir(data_dir).filePath(QStringLiteral("headline-archive.tmp"))));

    EXPECT_FALSE(QFile::exists(store->journal_path()));

    // A second update that brings nothing new rewrites the same content.
    store->add_headlines({alpha, beta}, {});
    store->fold_journal();
    EXPECT_EQ(read_file(store->path()), expected);
}

TEST_F(ArchiveStoreTest, ControlCharactersAndQuotesSurviveTheRoundTrip) {
    Headline odd = headline(alpha, "o", QStringLiteral("Tab\there \"quoted\" back\\slash\x01\x1f / ünï ✓ 😀"),
                            iso_hours_ago(1));
    odd.summary = QStringLiteral("line\nbreak\r\n\b\f");
    odd.summary.append(QChar(0));
    store->add_headlines({alpha}, {{alpha.url, {odd}}});
    store->fold_journal();
    const QByteArray first = read_file(store->path());
    EXPECT_TRUE(first.contains(R"(\u0001\u001F / ünï ✓ 😀)")) << first.constData();
    EXPECT_TRUE(first.contains(R"(line\nbreak\r\n\b\f\u0000")"));
    EXPECT_EQ(Headline::from_dict((*json::member(entries(store->load())[0], "headlines"))[0]), odd);
    // Rewritten from the stored objects, the text stays the same.
    store->add_headlines({alpha}, {});
    store->fold_journal();
    EXPECT_EQ(read_file(store->path()), first);
}

// Headlines filed under an address that is not in the feed list are dropped. Apart from the saved
// time, the file stays byte-identical.
TEST_F(ArchiveStoreTest, HeadlinesOfUnconfiguredAddressesAreNotStored) {
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "a1", "Eins", iso_hours_ago(1))}}});
    store->fold_journal();
    const QByteArray before = read_file(store->path());
    store->set_clock([] { return NOW.addSecs(60); });
    store->add_headlines({alpha}, {{QStringLiteral("https://other.example/"),
                                    {headline(alpha, "x1", "Fremd", iso_hours_ago(1))}}});
    store->fold_journal();
    QByteArray after = read_file(store->path());
    // The clock moved one minute, so only saved_iso may differ; it is put back before comparing.
    after.replace("2026-05-20T12:01:00+00:00", "2026-05-20T12:00:00+00:00");
    EXPECT_EQ(after, before);
}

// Newest first by sort time: "Andere" is two hours old and comes before the three-hour-old "k",
// and the count stays 2.
TEST_F(ArchiveStoreTest, ANewVersionOfAHeadlineReplacesTheStoredOne) {
    // Same uid, and titles that differ only in a measured value: one key either way.
    store->add_headlines({alpha}, {{alpha.url,
                                    {headline(alpha, "k", "ZTF10Du (NEOCP): V 19.2", iso_hours_ago(3)),
                                     headline(alpha, "o", "Andere", iso_hours_ago(2))}}});
    store->add_headlines({alpha},
                         {{alpha.url, {headline(alpha, "k", "ZTF10Du (NEOCP): V 19.4", iso_hours_ago(3))}}});
    const json::Document archive = store->load();
    const json::Value& entry = entries(archive)[0];
    EXPECT_EQ(titles_of(entry), (QStringList{"Andere", "ZTF10Du (NEOCP): V 19.4"}));
    EXPECT_EQ(text(entry, "headline_count"), QStringLiteral("2"));
}

// The 1005 headlines are one minute apart, with the highest numbers oldest. Keeping the thousand
// newest drops numbers 1000 to 1004, so "Meldung 999" is last.
TEST_F(ArchiveStoreTest, KeepsTheThousandNewestHeadlinesPerFeed) {
    QList<Headline> items;
    for (int i = 0; i < 1005; ++i) {
        items << headline(alpha, QStringLiteral("u%1").arg(i), QStringLiteral("Meldung %1").arg(i),
                          NOW.addSecs(-i * 60).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss+00:00")));
    }
    store->add_headlines({alpha}, {{alpha.url, items}});
    const json::Document archive = store->load();
    const QStringList titles = titles_of(entries(archive)[0]);
    ASSERT_EQ(titles.size(), 1000);
    EXPECT_EQ(titles.first(), QStringLiteral("Meldung 0"));
    EXPECT_EQ(titles.last(), QStringLiteral("Meldung 999"));
    EXPECT_EQ(text(entries(archive)[0], "headline_count"), QStringLiteral("1000"));
}

// The sort time is published_iso, or fetched_iso when the published time is empty, newest first.
// Equal times fall back to the case-folded title in descending order, so "birne" comes before
// "Apfel". latest_item_iso is the newest time, one hour ago.
TEST_F(ArchiveStoreTest, OrdersBySortTimeThenCaseFoldedTitle) {
    Headline undated = headline(alpha, "n", "ohne Datum", {});
    undated.fetched_iso = iso_hours_ago(1.5);
    store->add_headlines({alpha}, {{alpha.url,
                                    {headline(alpha, "a", "Apfel", iso_hours_ago(2)), undated,
                                     headline(alpha, "b", "birne", iso_hours_ago(2)),
                                     headline(alpha, "c", "Zitrone", iso_hours_ago(1))}}});
    const json::Document archive = store->load();
    EXPECT_EQ(titles_of(entries(archive)[0]), (QStringList{"Zitrone", "ohne Datum", "birne", "Apfel"}));
    EXPECT_EQ(text(entries(archive)[0], "latest_item_iso"), iso_hours_ago(1));
}

// Gamma is gone from the second feed list. Its entry keeps its headlines, moves behind the
// configured feeds and turns inactive. Beta is configured but never delivered, and still gets an
// entry in list order. The kept entry has the same keys as a configured one.
TEST_F(ArchiveStoreTest, EntriesOfRemovedFeedsMoveBehindAndTurnInactive) {
    const FeedConfig gamma = feed(QStringLiteral("Gamma"), QStringLiteral("https://gamma.example/"));
    store->add_headlines({gamma, alpha},
                         {{gamma.url, {headline(gamma, "g", "Gamma-Meldung", iso_hours_ago(1))}},
                          {alpha.url, {headline(alpha, "a", "Alpha-Meldung", iso_hours_ago(1))}}});
    store->add_headlines({alpha, beta}, {{alpha.url, {headline(alpha, "a2", "Neu", iso_hours_ago(0.5))}}});
    const json::Document archive = store->load();
    const json::Value& list = entries(archive);
    ASSERT_EQ(list.Size(), 3u);
    EXPECT_EQ(text(list[0], "url"), alpha.url);
    EXPECT_EQ(text(list[1], "url"), beta.url);
    EXPECT_EQ(text(list[2], "url"), gamma.url);
    EXPECT_EQ(text(list[2], "active"), QStringLiteral("false"));
    EXPECT_EQ(titles_of(list[2]), QStringList{"Gamma-Meldung"});
    EXPECT_EQ(keys_of(list[2]), keys_of(list[0]));
}

// Alpha's stored entry takes the configured name and goes first. The unconfigured "Alt neu" keeps
// its own keys, including the unknown "extra", and gains only "active". The number 7 among the
// headlines is skipped. The uid 42 becomes "42", and missing headline fields are written as empty
// text.
TEST_F(ArchiveStoreTest, ToleratesOddEntriesWrittenByHand) {
    // Entries without URL or of the wrong kind go; of two entries with one URL the later counts, in the
    // earlier one's place; headline objects are brought into their full form, other items skipped.
    write_file(QDir(data_dir).filePath("headline-archive.json"), R"({"schema": 1, "feeds": [
        {"name": "Alt", "url": "https://old.example/", "headlines": [{"title": "erst"}]},
        "kein Objekt",
        {"name": "Ohne Adresse", "url": "  ", "headlines": []},
        {"name": "Alpha alt", "url": "https://alpha.example/feed",
         "headlines": [7, {"title": "Handgeschrieben", "uid": 42, "published_iso": "2026-05-20T10:00:00Z"}]},
        {"name": "Alt neu", "url": "https://old.example/", "extra": [1, 2], "headlines": [{"title": "zweit"}]}
    ]})");
    store->add_headlines({alpha}, {});
    const json::Document archive = store->load();
    const json::Value& list = entries(archive);
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(text(list[0], "name"), QStringLiteral("Alpha"));
    const json::Value& stored = (*json::member(list[0], "headlines"))[0];
    EXPECT_EQ(
        json::to_compact_bytes(stored),
        QByteArray(
            R"({"uid": "42", "title": "Handgeschrieben", "link": "", "source": "", "feed_url": "", )"
            R"("category": "", "language": "", "published_iso": "2026-05-20T10:00:00Z", "summary": "", )"
            R"("fetched_iso": ""})"));
    EXPECT_EQ(text(list[1], "name"), QStringLiteral("Alt neu"));
    EXPECT_EQ(keys_of(list[1]), (QStringList{"name", "url", "extra", "headlines", "active"}));
    EXPECT_EQ(titles_of(list[1]), QStringList{"zweit"});
}

// The index holds rows from the last two days across all feeds, newest first, with total_recent
// counting them. The 49-hour headline is outside the window, and "gestern" cannot be read as a
// time. Each row has eight keys in a fixed order.
TEST_F(ArchiveStoreTest, RecentIndexHoldsTheLastTwoDays) {
    Headline no_time = headline(alpha, "x", "Ohne lesbare Zeit", QStringLiteral("gestern"));
    Headline own_language = headline(beta, "b", "Englisch", iso_hours_ago(10));
    own_language.language = QStringLiteral("en");
    FeedConfig no_category = beta;
    no_category.category.clear();
    store->add_headlines({alpha, no_category},
                         {{alpha.url,
                           {headline(alpha, "h47", "47 Stunden", iso_hours_ago(47)),
                            headline(alpha, "h49", "49 Stunden", iso_hours_ago(49)), no_time,
                            headline(alpha, "h1", "Eine Stunde", iso_hours_ago(1))}},
                          {beta.url, {own_language}}});
    // add_headlines has already written the index file, so it can be parsed straight from disk.
    const json::Document index = parse_file(store->recent_index_path());
    EXPECT_EQ(keys_of(index), (QStringList{"schema", "kind", "saved_iso", "source_saved_iso", "max_rows",
                                           "max_days", "total_recent", "rows"}));
    EXPECT_EQ(text(index, "kind"), QStringLiteral("recent_archive_index"));
    EXPECT_EQ(text(index, "source_saved_iso"), QStringLiteral("2026-05-20T12:00:00+00:00"));
    EXPECT_EQ(text(index, "max_rows"), QStringLiteral("300"));
    EXPECT_EQ(text(index, "max_days"), QStringLiteral("2"));
    EXPECT_EQ(text(index, "total_recent"), QStringLiteral("3"));
    const json::Value& rows = *json::member(index, "rows");
    QStringList titles;
    for (const auto& row : rows.GetArray()) {
        titles << text(row, "title");
    }
    // "gestern" sorts first in the archive (text order) but has no time, so it is skipped, not a stop.
    EXPECT_EQ(titles, (QStringList{"Eine Stunde", "Englisch", "47 Stunden"}));
    const json::Value& english = rows[1];
    EXPECT_EQ(keys_of(english), (QStringList{"date_iso", "feed", "feed_url", "category", "language", "title",
                                             "summary", "link"}));
    EXPECT_EQ(text(english, "feed"), QStringLiteral("Beta"));
    EXPECT_EQ(text(english, "category"), QStringLiteral("Wissenschaft")); // the headline's, entry has none
    EXPECT_EQ(text(english, "language"), QStringLiteral("en"));
    EXPECT_EQ(text(english, "date_iso"), iso_hours_ago(10));
}

// Stored order is one hour, sixty hours, then two hours. The walk ends at the sixty-hour headline,
// so total_recent is 1. source_saved_iso copies the archive's saved_iso text as it stands, even
// "x". Building the index also writes its file.
TEST_F(ArchiveStoreTest, IndexWalkStopsAtTheFirstOldHeadlineOfAnEntry) {
    // Stored order, not time, decides: a newer headline behind an old one is not reached.
    write_file(
        QDir(data_dir).filePath("headline-archive.json"),
        QStringLiteral(R"({"schema": 1, "saved_iso": "x", "feeds": [{"name": "Hand", "url": "https://h/",
                   "headlines": [{"title": "neu", "published_iso": "%1"}, {"title": "alt", "published_iso": "%2"},
                                 {"title": "versteckt", "published_iso": "%3"}]}]})")
            .arg(iso_hours_ago(1), iso_hours_ago(60), iso_hours_ago(2))
            .toUtf8());
    const json::Document index = store->load_recent_index();
    EXPECT_EQ(text(index, "total_recent"), QStringLiteral("1"));
    EXPECT_EQ(text(index, "source_saved_iso"), QStringLiteral("x"));
    EXPECT_TRUE(QFile::exists(store->recent_index_path()));
}

// The headlines are six minutes apart, so the oldest is under 35 hours old and all 350 are
// counted. Only the newest 300 become rows.
TEST_F(ArchiveStoreTest, RecentIndexIsCutToThreeHundredRows) {
    QList<Headline> items;
    for (int i = 0; i < 350; ++i) {
        items << headline(alpha, QStringLiteral("u%1").arg(i), QStringLiteral("M %1").arg(i),
                          iso_hours_ago(i * 0.1));
    }
    store->add_headlines({alpha}, {{alpha.url, items}});
    const json::Document index = store->load_recent_index();
    EXPECT_EQ(text(index, "total_recent"), QStringLiteral("350"));
    EXPECT_EQ(json::member(index, "rows")->Size(), 300u);
    EXPECT_EQ(text((*json::member(index, "rows"))[0], "title"), QStringLiteral("M 0"));
}

// Reuse depends only on the index and archive file times, not on the clock. Setting the index's
// mtime 30 seconds before the archive's forces a rebuild under the later clock, which finds
// nothing in the window and rewrites the file. An index whose rows member is not an array is
// rebuilt as well.
TEST_F(ArchiveStoreTest, RecentIndexIsReusedUnlessOlderThanTheArchive) {
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "a", "Eins", iso_hours_ago(1))}}});
    store->fold_journal();
    // A current index is reused even when its window has moved on.
    store->set_clock([] { return NOW.addDays(10); });
    EXPECT_EQ(text(store->load_recent_index(), "total_recent"), QStringLiteral("1"));

    // An index older than the archive is rebuilt (now outside the window).
    set_mtime(store->recent_index_path(), QFileInfo(store->path()).lastModified().addSecs(-30));
    EXPECT_EQ(text(store->load_recent_index(), "total_recent"), QStringLiteral("0"));
    EXPECT_EQ(text(parse_file(store->recent_index_path()), "total_recent"), QStringLiteral("0"));

    // An unreadable index is rebuilt as well.
    write_file(store->recent_index_path(), "{\"rows\": 5}");
    EXPECT_TRUE(json::member(store->load_recent_index(), "rows")->IsArray());
}

// The fixed page head shared by the page tests. Each expected page adds the meta line, the table
// or the empty notice, and the closing tags.
QString page_lines_before_table() {
    return QStringLiteral(
        "<!doctype html>\n"
        "<html lang=\"de\">\n"
        "<head>\n"
        "  <meta charset=\"utf-8\">\n"
        "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "  <title>Merevane Tray - Lokales Archiv</title>\n"
        "  <style>\n"
        "    body {margin: 0; font-family: \"Segoe UI\", Arial, sans-serif; color: #142033; "
        "background: #fff; line-height: 1.45;}\n"
        "    main {width: min(1600px, calc(100% - 24px)); margin: 24px auto 40px;}\n"
        "    h1 {font: 700 30px/1.15 \"Bahnschrift\", \"Segoe UI\", sans-serif; margin: 0 0 8px;}\n"
        "    .meta {color: #526070; margin: 0 0 18px;}\n"
        "    table {width: 100%; border-collapse: collapse; table-layout: auto;}\n"
        "    th, td {border: 1px solid #d8e0ea; padding: 6px 8px; text-align: left; "
        "vertical-align: top; overflow-wrap: anywhere; word-break: normal;}\n"
        "    th {background: #eaf0f7; position: sticky; top: 0; z-index: 1;}\n"
        "    tr:nth-child(even) td {background: #f8fafc;}\n"
        "    a {color: #145bd6;}\n"
        "    .empty {padding: 18px; border: 1px solid #d8e0ea; background: #f5f8fb;}\n"
        "  </style>\n"
        "</head>\n"
        "<body>\n"
        "  <main>\n"
        "    <h1>Lokales Archiv</h1>\n");
}

// With nothing archived, the page reports zero messages with an empty saved time and shows a
// notice instead of a table. write_html_archive returns the page path.
TEST_F(ArchiveStoreTest, EmptyArchiveGivesThePageWithoutTable) {
    const QString page = store->write_html_archive();
    EXPECT_EQ(page, store->html_path());
    EXPECT_EQ(QString::fromUtf8(read_file(page)),
              page_lines_before_table() +
                  "    <p class=\"meta\">0 gespeicherte Meldungen. Zuletzt gespeichert: </p>\n"
                  "    <p class=\"empty\">Noch keine archivierten Meldungen vorhanden.</p>\n"
                  "  </main>\n</body>\n</html>\n");
}

// Dates on the page are shown in local time, so TZ is set and tzset makes the C library read it.
// Here 11:00 UTC shows as 13:00. "bald" cannot be parsed, so it is shown as written and sorts
// first. That row is also why total_recent is 2 of 3. Headline text is escaped, and a headline
// without a link gets a plain cell.
TEST_F(ArchiveStoreTest, PageListsAllRowsNewestFirstWithLinks) {
    qputenv("TZ", "Europe/Berlin");
    tzset();
    Headline no_link = headline(alpha, "n", "Ohne Link", iso_hours_ago(2));
    no_link.link.clear();
    Headline bad_time = headline(alpha, "t", "Kaputte Zeit", QStringLiteral("bald"));
    // Adds the headlines and writes the page in one call, returning the new index and the page
    // path.
    const auto [index, page] = store->add_headlines_and_write_html(
        {alpha}, {{alpha.url, {headline(alpha, "a", "A & B < C", iso_hours_ago(1)), no_link, bad_time}}});
    EXPECT_EQ(text(index, "total_recent"), QStringLiteral("2"));
    const QString body = QString::fromUtf8(read_file(page));
    const QString feed_cell = QStringLiteral("<td><a href=\"https://alpha.example/feed\">Alpha</a></td>"
                                             "<td>Wissenschaft</td>");
    const QString expected =
        page_lines_before_table() +
        "    <p class=\"meta\">3 gespeicherte Meldungen. Zuletzt gespeichert: 2026-05-20T12:00:00+00:00</p>\n"
        "    "
        "<table><thead><tr><th>Datum</th><th>Feed</th><th>Kategorie</th><th>Schlagzeile</th><th>RSS-Feed</th>"
        "</tr></thead><tbody><tr><td>bald</td>" +
        feed_cell +
        "<td><a href=\"https://example.org/t\">Kaputte "
        "Zeit</a></td><td>https://alpha.example/feed</td></tr>\n"
        "<tr><td>20.05.2026 13:00</td>" +
        feed_cell +
        "<td><a href=\"https://example.org/a\">A &amp; B &lt; "
        "C</a></td><td>https://alpha.example/feed</td></tr>\n"
        "<tr><td>20.05.2026 12:00</td>" +
        feed_cell +
        "<td>Ohne Link</td><td>https://alpha.example/feed</td></tr></tbody></table>\n"
        "  </main>\n</body>\n</html>\n";
    EXPECT_EQ(body, expected);
    // TZ is reset even after a failed expectation, since EXPECT does not leave the test.
    qunsetenv("TZ");
    tzset();
}

// One page case: headline title, its link, and the exact table cell the page must contain.
struct HostileCase {
    const char* title;
    const char* link;
    const char* expected_cell;
};

class HostilePageTest : public ArchiveStoreTest, public ::testing::WithParamInterface<HostileCase> {};

// Feed name, feed url, title and link all come from feed data. Every text is escaped for HTML,
// with the single quote as &#x27;. https links in any letter case become anchors. javascript and
// file links, including one with leading space and upper case, leave the title without an anchor.
// The feed cell for a javascript address likewise has no anchor.
TEST_P(HostilePageTest, FeedTextCannotRunScriptOrBreakTheMarkup) {
    const HostileCase& c = GetParam();
    FeedConfig evil = feed(QStringLiteral("<b>Feed</b>"), QStringLiteral("javascript:alert('feed')"));
    store->add_headlines_and_write_html(
        {evil},
        {{evil.url,
          {headline(evil, "e", QString::fromUtf8(c.title), iso_hours_ago(1), QString::fromUtf8(c.link))}}});
    const QString page = QString::fromUtf8(read_file(store->html_path()));
    EXPECT_TRUE(page.contains(QString::fromUtf8(c.expected_cell))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("<td>&lt;b&gt;Feed&lt;/b&gt;</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>javascript:alert(&#x27;feed&#x27;)</td></tr>")));
    EXPECT_FALSE(page.contains(QStringLiteral("<script")));
    EXPECT_FALSE(page.contains(QStringLiteral("<img")));
    EXPECT_FALSE(page.contains(QStringLiteral("href=\"javascript")));
    EXPECT_FALSE(page.contains(QStringLiteral("href=\"file")));
    // One header row and one data row. Five data cells show that no injected markup added rows or
    // cells.
    EXPECT_EQ(page.count(QStringLiteral("<tr>")), 2);
    EXPECT_EQ(page.count(QStringLiteral("</td>")), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePageTest,
    ::testing::Values(
        HostileCase{
            "<script>alert(1)</script>", "https://ok.example/a?x=1&y=\"2\"",
            "<td><a "
            "href=\"https://ok.example/a?x=1&amp;y=&quot;2&quot;\">&lt;script&gt;alert(1)&lt;/script&gt;"
            "</a></td>"},
        HostileCase{"\"><img src=x onerror=alert(1)>", "https://ok.example/\"><img src=x>",
                    "<td><a href=\"https://ok.example/&quot;&gt;&lt;img src=x&gt;\">&quot;&gt;&lt;img src=x "
                    "onerror=alert(1)&gt;</a></td>"},
        HostileCase{"Klick mich", "javascript:alert(1)", "<td>Klick mich</td>"},
        HostileCase{"Datei", "file:///etc/passwd", "<td>Datei</td>"},
        HostileCase{"Groß", " JAVASCRIPT:alert(1)", "<td>Groß</td>"},
        HostileCase{"It's", "HTTPS://ok.example/'x'",
                    "<td><a href=\"HTTPS://ok.example/&#x27;x&#x27;\">It&#x27;s</a></td>"}));

// Accepted forms are ISO date-times with Z, with a +hh:mm or +hhmm offset, or with no offset,
// which is read as UTC. A space may replace T, and fractions of a second, minutes-only times and
// bare dates (read as midnight) are also accepted. Invalid calendar days, hour 24, trailing text
// and mail-style dates give an invalid time.
TEST(ArchiveHelpers, ParsesIsoTimesAsUtc) {
    struct Case {
        const char* text;
        const char* expected; // empty: no time
    };
    const Case cases[] = {
        {"2026-05-17T04:48:00+00:00", "2026-05-17T04:48:00Z"},
        {"2026-05-17T04:48:00Z", "2026-05-17T04:48:00Z"},
        {"2026-05-17T04:48:00", "2026-05-17T04:48:00Z"},
        {"2026-05-17T06:48:00+02:00", "2026-05-17T04:48:00Z"},
        {"2026-05-17 01:18:30.75-03:30", "2026-05-17T04:48:30Z"},
        {"2026-05-17T04:48", "2026-05-17T04:48:00Z"},
        {"2026-05-17", "2026-05-17T00:00:00Z"},
        {"2024-02-29T23:59:59+0100", "2024-02-29T22:59:59Z"},
        {"", ""},
        {"gestern", ""},
        {"2026-02-30T10:00:00Z", ""},
        {"2026-05-17T24:00:00Z", ""},
        {"2026-05-17T04:48:00+00:00 extra", ""},
        {"Sun, 17 May 2026 04:48:00 GMT", ""},
    };
    for (const Case& c : cases) {
        const QDateTime parsed = _parse_archive_iso(QString::fromUtf8(c.text));
        const QString shown = parsed.isValid() ? parsed.toString(Qt::ISODate) : QString();
        EXPECT_EQ(shown, QString::fromUtf8(c.expected)) << c.text;
        // Every valid result carries a UTC time spec, not only the right instant.
        if (parsed.isValid()) {
            EXPECT_EQ(parsed.timeSpec(), Qt::UTC) << c.text;
        }
    }
    // _archive_html_escape escapes <, >, &, the double quote and the single quote, the last as
    // &#x27;.
    EXPECT_EQ(_archive_html_escape(QStringLiteral("<a href=\"x\">'&'</a>")),
              QStringLiteral("&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;/a&gt;"));
}

struct BrokenCase {
    const char* name;
    QByteArray content;
};

class BrokenArchiveTest : public ArchiveStoreTest, public ::testing::WithParamInterface<BrokenCase> {};

// Any unusable archive loads as empty, and its bytes are first copied to the defect path. The next
// add writes a fresh archive and leaves that copy as it was.
TEST_P(BrokenArchiveTest, UnusableFileIsKeptAsDefectCopyBeforeItIsReplaced) {
    const QByteArray content = GetParam().content;
    write_file(store->path(), content);
    EXPECT_EQ(json::to_compact_bytes(store->load()), QByteArray(R"({"schema": 1, "feeds": []})"));
    EXPECT_EQ(read_file(store->defect_path()), content);

    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "a", "Neu", iso_hours_ago(1))}}});
    EXPECT_EQ(read_file(store->defect_path()), content);
    EXPECT_EQ(titles_of(entries(store->load())[0]), QStringList{"Neu"});
}

// A hundred thousand open brackets after the feeds key must count as a broken file like the
// others.
QByteArray deep_nesting() {
    QByteArray text = R"({"feeds": [)";
    text += QByteArray(100000, '[');
    return text;
}

// The name lambda turns each BrokenCase::name into the test's instance name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenArchiveTest,
    ::testing::Values(BrokenCase{"Truncated", R"({"schema": 1, "feeds": [{"name": "A", "hea)"},
                      BrokenCase{"Empty", ""}, BrokenCase{"RandomBytes", "\x00\xff\x13garbage"},
                      BrokenCase{"TopLevelList", "[1, 2, 3]"},
                      BrokenCase{"FeedsNotAList", R"({"schema": 1, "feeds": {"a": 1}})"},
                      BrokenCase{"DeepNesting", deep_nesting()}),
    [](const ::testing::TestParamInfo<BrokenCase>& test_case) { return std::string(test_case.param.name); });

// A new defect copy goes to defect_path. An existing copy there is first renamed with its
// modification time in the name, set here so that name is known. The third damage falls in the
// same second as the second copy. Three files in the end show that this name clash still keeps
// every copy.
TEST_F(ArchiveStoreTest, ASecondDamagedArchiveKeepsTheFirstDefectCopy) {
    const QByteArray first = R"({"schema": 1, "feeds": [{"name": "erster Schaden)";
    const QByteArray second = "[\"zweiter Schaden\"]";
    write_file(store->path(), first);
    store->load();
    set_mtime(store->defect_path(), QDateTime(QDate(2026, 5, 1), QTime(8, 30, 5), Qt::UTC));
    write_file(store->path(), second);
    store->load();
    write_file(store->path(), second);
    store->load(); // a third one on the same second's copy keeps both earlier ones too

    EXPECT_EQ(read_file(store->defect_path()), second);
    const QDir dir(data_dir);
    EXPECT_EQ(read_file(dir.filePath("headline-archive.defekt-20260501-083005.json")), first);
    const QStringList copies =
        dir.entryList({QStringLiteral("headline-archive.defekt*.json")}, QDir::Files, QDir::Name);
    EXPECT_EQ(copies.size(), 3) << copies.join(u' ').toStdString();
}

// Removing read permission makes fold_journal throw ArchiveFileError. A fresh store, which must
// read the archive before adding, throws as well. The file stays byte-identical. Once it is
// readable again, load still merges the journal, so "Neu" comes before "Alt".
TEST_F(ArchiveStoreTest, ArchiveThatCannotBeReadIsNeverOverwritten) {
#ifndef Q_OS_WIN
    if (::geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not bind root";
    }
#endif
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "a", "Alt", iso_hours_ago(1))}}});
    store->fold_journal();
    const QByteArray before = read_file(store->path());
    // A check goes to the journal and leaves the file alone; folding it in needs the file.
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "b", "Neu", iso_hours_ago(0.5))}}});
    // With only WriteOwner set, the owner can no longer read the archive.
    QFile::setPermissions(store->path(), QFileDevice::WriteOwner);
    EXPECT_THROW(store->fold_journal(), ArchiveFileError);
    // A new store has nothing cached, so its add has to read the file itself.
    LocalArchiveStore next_start(data_dir, fallback_dir);
    EXPECT_THROW(
        next_start.add_headlines({alpha}, {{alpha.url, {headline(alpha, "c", "Neuer", iso_hours_ago(0.2))}}}),
        ArchiveFileError);
    QFile::setPermissions(store->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(read_file(store->path()), before);
    EXPECT_EQ(titles_of(entries(store->load())[0]), (QStringList{"Neu", "Alt"}));
}

// The data path runs through a plain file, so the folder cannot be made. The store switches
// base_dir to the fallback and writes archive, index and page there. A later store finds two
// archives and loads the newer fallback one, because the primary's mtime is set a day back. Its
// next write succeeds in the data folder, which becomes base_dir again and holds both headlines.
TEST_F(ArchiveStoreTest, FailedWriteMovesToTheFallbackFolderAndALaterStartReadsIt) {
    write_file(root.filePath("blocked"), "a file where the data folder should be");
    LocalArchiveStore blocked(root.filePath("blocked/data"), fallback_dir);
    blocked.add_headlines({alpha}, {{alpha.url, {headline(alpha, "a", "Eins", iso_hours_ago(1))}}});
    EXPECT_EQ(blocked.base_dir(), fallback_dir);
    EXPECT_TRUE(QFile::exists(QDir(fallback_dir).filePath("headline-archive.json")));
    EXPECT_TRUE(QFile::exists(QDir(fallback_dir).filePath("headline-archive-recent.json")));
    EXPECT_EQ(blocked.write_html_archive(), QDir(fallback_dir).filePath("headline-archive.html"));

    // The primary folder holds an older archive; the next start reads the newer one from the fallback.
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "o", "Alt", iso_hours_ago(5))}}});
    store->fold_journal();
    set_mtime(store->path(), QDateTime::currentDateTimeUtc().addDays(-1));
    LocalArchiveStore next_start(data_dir, fallback_dir);
    EXPECT_EQ(titles_of(entries(next_start.load())[0]), QStringList{"Eins"});
    next_start.add_headlines({alpha}, {{alpha.url, {headline(alpha, "z", "Zwei", iso_hours_ago(0.5))}}});
    EXPECT_EQ(next_start.base_dir(), data_dir);
    EXPECT_EQ(titles_of(entries(next_start.load())[0]), (QStringList{"Zwei", "Eins"}));
}

// With both folders under the blocking file, add_headlines and write_html_archive pass
// ArchiveFileError to the caller.
TEST_F(ArchiveStoreTest, WriteFailingInBothFoldersReachesTheCaller) {
    write_file(root.filePath("blocked"), "x");
    LocalArchiveStore blocked(root.filePath("blocked/data"), root.filePath("blocked/fallback"));
    EXPECT_THROW(blocked.add_headlines({alpha}, {}), ArchiveFileError);
    EXPECT_THROW(blocked.write_html_archive(), ArchiveFileError);
}

// rebuild_indexes rewrites the index, deleted here, and the page from the archive, and returns
// both. write_recent_index builds an index from a given archive document and copies its saved
// time.
TEST_F(ArchiveStoreTest, RebuildWritesIndexAndPageFromTheArchive) {
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "a", "Eins", iso_hours_ago(1))}}});
    QFile::remove(store->recent_index_path());
    const auto [index, page] = store->rebuild_indexes();
    EXPECT_EQ(text(index, "total_recent"), QStringLiteral("1"));
    EXPECT_TRUE(QFile::exists(store->recent_index_path()));
    EXPECT_TRUE(QString::fromUtf8(read_file(page)).contains(QStringLiteral("1 gespeicherte Meldungen.")));
    const json::Document written = store->write_recent_index(store->load());
    EXPECT_EQ(text(written, "source_saved_iso"), QStringLiteral("2026-05-20T12:00:00+00:00"));
}

// Each worker holds write_lock across add, index and page, so its three steps run as one. After
// four workers of five rounds each, every feed counts five headlines and the index counts twenty.
TEST_F(ArchiveStoreTest, OperationsFromSeveralThreadsAreSerialised) {
    // Each worker adds its own feed's headlines; with the lock no update is lost.
    QList<FeedConfig> feeds;
    for (int i = 0; i < 4; ++i) {
        feeds << feed(QStringLiteral("F%1").arg(i), QStringLiteral("https://f%1.example/").arg(i));
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                std::lock_guard guard(store->write_lock()); // the job's lock around its steps
                store->add_headlines(feeds,
                                     {{feeds[i].url,
                                       {headline(feeds[i], QStringLiteral("u%1-%2").arg(i).arg(round),
                                                 QStringLiteral("T%1").arg(round), iso_hours_ago(1))}}});
                store->load_recent_index();
                store->write_html_archive();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const json::Document archive = store->load();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(text(entries(archive)[i], "headline_count"), QStringLiteral("5"));
    }
    EXPECT_EQ(text(store->load_recent_index(), "total_recent"), QStringLiteral("20"));
}

// After one fold, a second check goes only to the journal: the archive file stays byte-identical.
// load merges journal and file, which gives the renamed feed, the new version of "k", the added
// headline and Gamma turned inactive. The index returned by add must equal one rebuilt from the
// whole archive. Folding then removes the journal, and the file equals the merged view.
TEST_F(ArchiveStoreTest, ChecksGoToTheJournalAndEveryReaderSeesThem) {
    const FeedConfig gamma = feed(QStringLiteral("Gamma"), QStringLiteral("https://gamma.example/"));
    store->add_headlines({alpha, gamma}, {{alpha.url, {headline(alpha, "k", "ZTF10Du (NEOCP): V 19.2", iso_hours_ago(3))}},
                                          {gamma.url, {headline(gamma, "g", "Gamma", iso_hours_ago(2))}}});
    store->fold_journal();
    const QByteArray folded = read_file(store->path());

    // A renamed feed, a removed feed, a new version of a stored headline and a new one.
    FeedConfig renamed = alpha;
    renamed.name = QStringLiteral("Alpha neu");
    store->set_clock([] { return NOW.addSecs(600); });
    const json::Document index = store->add_headlines(
        {renamed, beta}, {{alpha.url,
                           {headline(alpha, "k", "ZTF10Du (NEOCP): V 19.4", iso_hours_ago(3)),
                            headline(alpha, "n", "Neu", iso_hours_ago(0.5))}}});
    EXPECT_EQ(read_file(store->path()), folded);
    EXPECT_TRUE(QFile::exists(store->journal_path()));

    const json::Document merged = store->load();
    const json::Value& list = entries(merged);
    ASSERT_EQ(list.Size(), 3u);
    EXPECT_EQ(text(list[0], "name"), QStringLiteral("Alpha neu"));
    EXPECT_EQ(titles_of(list[0]), (QStringList{"Neu", "ZTF10Du (NEOCP): V 19.4"}));
    EXPECT_EQ(text(list[2], "url"), gamma.url);
    EXPECT_EQ(text(list[2], "active"), QStringLiteral("false"));
    EXPECT_EQ(store->load_view(ArchiveViewMode::Full).items.size(), 3u);

    // The index of the check is the one a rebuild from the whole archive gives.
    const auto [rebuilt, page] = store->rebuild_indexes();
    EXPECT_EQ(json::to_compact_bytes(*json::member(index, "rows")),
              json::to_compact_bytes(*json::member(rebuilt, "rows")));
    EXPECT_EQ(text(index, "source_saved_iso"), text(rebuilt, "source_saved_iso"));
    EXPECT_TRUE(QString::fromUtf8(read_file(page)).contains(QStringLiteral("V 19.4")));

    // Folding changes no reader's view, and the file is then the merged archive itself.
    store->fold_journal();
    EXPECT_FALSE(QFile::exists(store->journal_path()));
    EXPECT_EQ(json::to_compact_bytes(store->load()), json::to_compact_bytes(merged));
    EXPECT_EQ(json::to_compact_bytes(parse_file(store->path())), json::to_compact_bytes(merged));
}

// The journal is restored after its fold. Applying its records again to the folded archive must
// give the same load and, after another fold, the same bytes. So a record applied twice changes
// nothing.
TEST_F(ArchiveStoreTest, AJournalAppliedAgainAfterItsFoldChangesNothing) {
    // A crash after the archive was written and before the journal was removed.
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "a", "Eins", iso_hours_ago(2))}}});
    store->add_headlines({alpha, beta}, {{alpha.url, {headline(alpha, "a", "Eins, neu", iso_hours_ago(2)),
                                                      headline(alpha, "b", "Zwei", iso_hours_ago(1))}}});
    // The journal is kept before folding so it can be written back afterwards.
    const QByteArray journal = read_file(store->journal_path());
    store->fold_journal();
    const QByteArray folded = read_file(store->path());
    write_file(store->journal_path(), journal);

    LocalArchiveStore next_start(data_dir, fallback_dir);
    next_start.set_clock([] { return NOW; });
    EXPECT_EQ(json::to_compact_bytes(next_start.load()), json::to_compact_bytes(parse_file(store->path())));
    next_start.fold_journal();
    EXPECT_EQ(read_file(store->path()), folded);
}

// first_record is the journal size after the first check. Chopping 1 or 40 bytes tears the second
// record, and a fresh reader ignores it, leaving only "Eins". One changed byte inside the second
// record ends the journal there too. The next append cuts that damaged tail before writing, so
// "Zwei" is gone from the file.
TEST_F(ArchiveStoreTest, ATornLastJournalRecordIsIgnoredAndCutOffBeforeTheNextOne) {
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "a", "Eins", iso_hours_ago(3))}}});
    const qint64 first_record = QFileInfo(store->journal_path()).size();
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "b", "Zwei", iso_hours_ago(2))}}});
    for (const qint64 cut : {qint64(1), qint64(40)}) {
        QByteArray journal = read_file(store->journal_path());
        journal.chop(cut);
        write_file(store->journal_path(), journal);
        LocalArchiveStore reader(data_dir, fallback_dir);
        EXPECT_EQ(titles_of(entries(reader.load())[0]), QStringList{"Eins"}) << cut;
    }
    // A damaged byte inside a record ends the journal there as well.
    QByteArray journal = read_file(store->journal_path());
    journal[first_record + 30] = 'X';
    write_file(store->journal_path(), journal);

    LocalArchiveStore next_start(data_dir, fallback_dir);
    next_start.set_clock([] { return NOW; });
    next_start.add_headlines({alpha}, {{alpha.url, {headline(alpha, "c", "Drei", iso_hours_ago(1))}}});
    EXPECT_EQ(titles_of(entries(next_start.load())[0]), (QStringList{"Drei", "Eins"}));
    EXPECT_FALSE(read_file(store->journal_path()).contains("Zwei"));
}

// Under the default policy, a journal eleven hours old is still appended to and no archive file
// exists yet. Twelve hours after the first check, the add folds. With min_bytes set to 2000, one
// headline stays in the journal, and six more push it past the limit and fold it. m0 arrives
// twice, so the archive holds 3 + 6 = 9.
TEST_F(ArchiveStoreTest, TheJournalIsFoldedWhenItIsOldOrLarge) {
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "a", "Eins", iso_hours_ago(3))}}});
    store->set_clock([] { return NOW.addSecs(11 * 3600); });
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "b", "Zwei", iso_hours_ago(2))}}});
    EXPECT_FALSE(QFile::exists(store->path()));
    store->set_clock([] { return NOW.addSecs(12 * 3600); });
    store->add_headlines({alpha}, {{alpha.url, {headline(alpha, "c", "Drei", iso_hours_ago(1))}}});
    EXPECT_FALSE(QFile::exists(store->journal_path()));
    EXPECT_EQ(titles_of(entries(parse_file(store->path()))[0]), (QStringList{"Drei", "Zwei", "Eins"}));

    LocalArchiveStore::FoldPolicy small;
    small.min_bytes = 2000;
    store->set_fold_policy(small);
    QList<Headline> many;
    for (int i = 0; i < 6; ++i) {
        many << headline(alpha, QStringLiteral("m%1").arg(i), QStringLiteral("Viel %1").arg(i), iso_hours_ago(1));
    }
    store->add_headlines({alpha}, {{alpha.url, many.mid(0, 1)}});
    EXPECT_TRUE(QFile::exists(store->journal_path()));
    store->add_headlines({alpha}, {{alpha.url, many}});
    EXPECT_FALSE(QFile::exists(store->journal_path()));
    EXPECT_EQ(titles_of(entries(parse_file(store->path()))[0]).size(), 9);
}

// This policy never folds, so everything stays in the journal. memory_figures reports the
// headlines and JSON objects held for the newest part of the archive. These figures must stay
// bounded by the two-day window, not grow with the 150 checks.
TEST_F(ArchiveStoreTest, MemoryBetweenFoldsFollowsTheNewestPartNotTheNumberOfChecks) {
    // A feed that repeats its twenty newest headlines at every check and gains one, half an hour apart,
    // and a feed no check touches; no fold for the whole run.
    LocalArchiveStore::FoldPolicy never;
    never.min_bytes = qint64(1) << 40;
    never.max_age_seconds = qint64(1) << 40;
    store->set_fold_policy(never);
    const FeedConfig gamma = feed(QStringLiteral("Gamma"), QStringLiteral("https://gamma.example/"));
    store->add_headlines({alpha, gamma}, {{gamma.url, {headline(gamma, "g", "Gamma", iso_hours_ago(1))}}});
    constexpr int ROUNDS = 150;
    std::size_t most_objects = 0;
    json::Document index;
    for (int round = 0; round < ROUNDS; ++round) {
        QList<Headline> delivered;
        // Round r delivers items r down to r − 19, or down to 0 in early rounds, newest first.
        for (int item = round; item > std::max(-1, round - 20); --item) {
            delivered << headline(alpha, QStringLiteral("a%1").arg(item),
                                  QStringLiteral("Meldung %1").arg(item),
                                  iso_hours_ago((ROUNDS - item) * 0.5));
        }
        index = store->add_headlines({alpha, gamma}, {{alpha.url, delivered}});
        const LocalArchiveStore::MemoryFigures figures = store->memory_figures();
        // Alpha's last two days (96 headlines and the first older one) and Gamma's one.
        EXPECT_LE(figures.newest_headlines, 98u) << round;
        EXPECT_GE(figures.newest_objects, figures.newest_headlines) << round;
        most_objects = std::max(most_objects, figures.newest_objects);
    }
    // 3000 headlines were handed over; far fewer objects were ever held at once.
    EXPECT_LT(most_objects, 1500u);
    EXPECT_TRUE(QFile::exists(store->journal_path()));
    EXPECT_FALSE(QFile::exists(store->path()));

    // The index of the last check is still the one the whole archive gives.
    const auto [rebuilt, page] = store->rebuild_indexes();
    // Alpha's headlines inside the two-day window plus Gamma's one give 97. The index returned by
    // the last check must match a full rebuild.
    EXPECT_EQ(text(index, "total_recent"), QStringLiteral("97"));
    EXPECT_EQ(json::to_compact_bytes(*json::member(index, "rows")),
              json::to_compact_bytes(*json::member(rebuilt, "rows")));
    EXPECT_EQ(titles_of(entries(store->load())[0]).size(), ROUNDS);
}

// The thousand-headline cap bounds the archive, and cached_keys must stay bounded near it rather
// than grow toward 30000.
TEST_F(ArchiveStoreTest, RememberedKeysFollowTheArchiveNotEveryHeadlineEverMet) {
    // 30000 different headlines pass through one feed, a thousand per check; the archive keeps the
    // thousand newest, and every check is folded at once.
    LocalArchiveStore::FoldPolicy always;
    always.min_bytes = 1;
    always.share_divisor = 0;
    store->set_fold_policy(always);
    constexpr int BATCHES = 30;
    qsizetype most_keys = 0;
    for (int batch = 0; batch < BATCHES; ++batch) {
        QList<Headline> delivered;
        for (int item = 0; item < 1000; ++item) {
            const int number = batch * 1000 + item;
            // Number n is published (30000 − n) seconds before NOW, so each batch is newer than
            // the last and pushes earlier ones out.
            delivered << headline(alpha, QStringLiteral("n%1").arg(number),
                                  QStringLiteral("Nr. %1").arg(number),
                                  iso_hours_ago((BATCHES * 1000 - number) / 3600.0));
        }
        store->add_headlines({alpha}, {{alpha.url, delivered}});
        most_keys = std::max(most_keys, store->memory_figures().cached_keys);
    }
    EXPECT_LT(most_keys, 25000);
    const QStringList titles = titles_of(entries(store->load())[0]);
    ASSERT_EQ(titles.size(), 1000);
    EXPECT_EQ(titles.front(), QStringLiteral("Nr. 29999"));
    EXPECT_EQ(titles.back(), QStringLiteral("Nr. 29000"));
}

#ifndef Q_OS_WIN
// ARCHIVE_WRITE_CHILD writes the archive repeatedly and prints one line per finished write. The
// test waits for one or two lines, sleeps up to a quarter second and kills the child. Afterwards
// archive and index must parse as objects, and the page must end with its closing tag. A fresh
// store must load twenty feeds without making a defect copy.
TEST(ArchiveAtomicWrite, KilledWriterNeverLeavesATruncatedFile) {
    QTemporaryDir root;
    const QString data_dir = root.filePath(QStringLiteral("data"));
    // A fixed seed makes the sequence of write counts and delays repeat from run to run.
    QRandomGenerator random(20260520);
    int runs_with_archive = 0;
    int kills_during_write = 0;
    for (int run = 0; run < 30; ++run) {
        QProcess child;
        child.setProgram(QStringLiteral(ARCHIVE_WRITE_CHILD));
        child.setArguments({data_dir, QString::number(run)});
        child.start();
        ASSERT_TRUE(child.waitForStarted(30000));
        // Let it finish a random number of writes, then kill it at a random moment of the next one.
        const int writes = static_cast<int>(random.bounded(1, 3));
        QByteArray out;
        while (out.count('\n') < writes && child.state() == QProcess::Running) {
            child.waitForReadyRead(30000);
            out += child.readAllStandardOutput();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(0, 250000)));
        child.kill();
        child.waitForFinished(30000);

        // A temporary file left behind shows that the kill landed in the middle of a write.
        kills_during_write +=
            QFile::exists(QDir(data_dir).filePath(QStringLiteral("headline-archive.tmp"))) ? 1 : 0;
        const QString archive_path = QDir(data_dir).filePath(QStringLiteral("headline-archive.json"));
        ASSERT_TRUE(QFile::exists(archive_path));
        ++runs_with_archive;
        for (const char* name : {"headline-archive.json", "headline-archive-recent.json"}) {
            const json::ParseResult parsed =
                json::parse(read_file(QDir(data_dir).filePath(QString::fromLatin1(name))));
            ASSERT_TRUE(parsed.ok()) << name << " after run " << run << ": " << parsed.error.toStdString();
            ASSERT_TRUE(parsed.document.IsObject());
        }
        ASSERT_TRUE(read_file(QDir(data_dir).filePath(QStringLiteral("headline-archive.html")))
                        .endsWith("</html>\n"));
        LocalArchiveStore store(data_dir, root.filePath(QStringLiteral("fallback")));
        const json::Document archive = store.load();
        ASSERT_EQ(json::member(archive, "feeds")->Size(), 20u) << "run " << run;
        ASSERT_FALSE(QFile::exists(store.defect_path())) << "run " << run;
    }
    EXPECT_EQ(runs_with_archive, 30);
    std::printf("kills in the middle of a write: %d of 30\n", kills_during_write);
}

// Whenever the writer dies (in an append to the journal, in a fold, between a fold and the journal's
// removal), a fresh store sees every headline of every round the writer reported as archived.
TEST(ArchiveAtomicWrite, KilledJournalWriterLosesNoReportedHeadline) {
    QTemporaryDir root;
    const QString data_dir = root.filePath(QStringLiteral("data"));
    const QString fallback_dir = root.filePath(QStringLiteral("fallback"));
    const QDateTime base(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QRandomGenerator random(20261214);
    // Entry r holds how many lines run r printed; each line is one round the child reported as
    // archived.
    std::vector<int> reported_rounds;
    int kills_during_fold = 0;
    // For each of five feeds in order, every uid of every reported round must be stored. The one
    // exception is an entry at its 1000 cap, where a headline older than the oldest kept may have
    // been pushed out. Uid and published time of item n in round round of run r are rebuilt here,
    // four items per feed per round.
    auto check_all = [&](const json::Value& archive, int run) {
        const json::Value& list = *json::member(archive, "feeds");
        ASSERT_EQ(list.Size(), 5u) << "run " << run;
        for (int f = 0; f < 5; ++f) {
            const QString url = QStringLiteral("https://feed%1.example/rss").arg(f);
            const json::Value& entry = list[static_cast<rapidjson::SizeType>(f)];
            ASSERT_EQ(text(entry, "url"), url);
            QSet<QString> uids;
            QString oldest;
            for (const auto& item : (*json::member(entry, "headlines")).GetArray()) {
                uids.insert(text(item, "uid"));
                // Headlines are stored newest first, so the last one read is the oldest kept.
                // Fixed-width ISO text compares in time order.
                oldest = text(item, "published_iso");
            }
            const bool full = uids.size() == 1000;
            for (int r = 0; r <= run; ++r) {
                for (int round = 0; round < reported_rounds[static_cast<std::size_t>(r)]; ++round) {
                    for (int n = 0; n < 4; ++n) {
                        const QString uid = QStringLiteral("%1-%2-%3-%4").arg(url).arg(r).arg(round).arg(n);
                        const QString published =
                            base.addSecs(r * 100000 + round * 10 + n).toString(Qt::ISODate);
                        ASSERT_TRUE(uids.contains(uid) || (full && published < oldest))
                            << "lost " << uid.toStdString() << " after run " << run;
                    }
                }
            }
        }
    };
    for (int run = 0; run < 30; ++run) {
        QProcess child;
        child.setProgram(QStringLiteral(ARCHIVE_WRITE_CHILD));
        child.setArguments({data_dir, QString::number(run), QStringLiteral("journal")});
        child.start();
        ASSERT_TRUE(child.waitForStarted(30000));
        const int writes = static_cast<int>(random.bounded(1, 30));
        QByteArray out;
        while (out.count('\n') < writes && child.state() == QProcess::Running) {
            child.waitForReadyRead(30000);
            out += child.readAllStandardOutput();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(0, 40000)));
        child.kill();
        child.waitForFinished(30000);
        // Lines printed just before the kill may still be buffered, so the rest is read after the
        // child ends.
        out += child.readAllStandardOutput();
        reported_rounds.push_back(static_cast<int>(out.count('\n')));
        kills_during_fold +=
            QFile::exists(QDir(data_dir).filePath(QStringLiteral("headline-archive.tmp"))) ? 1 : 0;

        LocalArchiveStore store(data_dir, fallback_dir);
        check_all(store.load(), run);
        ASSERT_FALSE(QFile::exists(store.defect_path())) << "run " << run;
        // An ASSERT inside the lambda only leaves the lambda, so a fatal failure is checked here
        // to stop further runs.
        if (HasFatalFailure()) {
            return;
        }
    }
    // A fold of whatever the last kill left holds everything as well.
    LocalArchiveStore store(data_dir, fallback_dir);
    store.fold_journal();
    check_all(parse_file(store.path()), 29);
    std::printf("kills in the middle of a fold: %d of 30\n", kills_during_fold);
}
#endif

} // namespace
} // namespace merevane
