// The archive tab's data on real archive files: what the recent index and the full archive give, and the
// rows a search, the filters, "Nur heute" and a sort leave.

#include "json_io/json_io.h"
#include "rss_service/identity.h"
#include "settings_store/archive_store.h"
#include "settings_store/archive_view.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

QDateTime now_utc() {
    return QDateTime::currentDateTimeUtc();
}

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

QStringList titles(const ArchiveRowsResult& result) {
    QStringList list;
    for (const ArchiveRow& row : result.rows) {
        list << row.title;
    }
    return list;
}

qint64 seconds_ago(double hours) {
    return now_utc().toSecsSinceEpoch() - static_cast<qint64>(hours * 3600);
}

ArchiveRowQuery recent_query() {
    ArchiveRowQuery query;
    query.cutoff = seconds_ago(48);
    return query;
}

class ArchiveViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        store = std::make_unique<LocalArchiveStore>(root.filePath(QStringLiteral("data")),
                                                    root.filePath(QStringLiteral("fallback")));
    }

    // Politik: three recent headlines and one from five days ago; Sport: two recent ones.
    void write_sample() {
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

    ArchiveViewPayload recent() { return store->load_view(ArchiveViewMode::Recent); }
    ArchiveViewPayload full() { return store->load_view(ArchiveViewMode::Full); }

    QTemporaryDir root;
    std::unique_ptr<LocalArchiveStore> store;
    FeedConfig politik = feed(QStringLiteral("Politikfeed"), QStringLiteral("Politik"));
    FeedConfig sport = feed(QStringLiteral("Sportfeed"), QStringLiteral("Sport"), QStringLiteral("en"));
};

TEST_F(ArchiveViewTest, FullSearchFindsAHeadlineThatIsNotInTheRecentIndex) {
    write_sample();
    ArchiveRowQuery query = recent_query();
    query.search = QStringLiteral("tiefsee");
    const ArchiveRowsResult from_index = compute_archive_rows(recent(), query);
    EXPECT_EQ(from_index.matches, 0);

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
        ArchiveRowQuery query = c.full_mode ? ArchiveRowQuery{} : recent_query();
        query.search = case_fold(c.search);
        query.feed = c.feed;
        query.category = c.category;
        query.today_start = c.today ? midnight : ARCHIVE_NO_CUTOFF;
        query.sort_column = c.column;
        query.sort_reverse = c.reverse;
        const ArchiveRowsResult result = compute_archive_rows(c.full_mode ? archive : index, query);
        EXPECT_EQ(titles(result), c.expected) << c.name;
        EXPECT_EQ(result.matches, c.expected.size()) << c.name;
    }
}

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
        EXPECT_EQ(result.matches, mode == ArchiveViewMode::Recent ? 300 : 350); // the index holds 300 rows
        ASSERT_EQ(result.rows.size(), 300u);
        // The 300 newest, then sorted by title: "Meldung 349" (the oldest) is not among them.
        QStringList shown = titles(result);
        EXPECT_FALSE(shown.contains(QStringLiteral("Meldung 349")));
        EXPECT_TRUE(shown.contains(QStringLiteral("Meldung 0")));
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    }
}

TEST_F(ArchiveViewTest, TodayOnlyEndsEachFeedsWalkAtItsFirstOlderHeadline) {
    // Written by hand: a stored order that is not newest first.
    const QString a = iso_hours_ago(0.01);
    const QString old = iso_hours_ago(24 * 30);
    QFile file(store->path());
    QDir().mkpath(QFileInfo(file).absolutePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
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
    EXPECT_EQ(compute_archive_rows(payload, query).matches, 4); // unreadable times never show
    query.today_start = seconds_ago(1);
    QStringList shown = titles(compute_archive_rows(payload, query));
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
    EXPECT_EQ(compute_archive_rows(full(), query).matches, 0);
}

TEST_F(ArchiveViewTest, AnAbandonedLoadStopsAndACancelledComputationSaysSo) {
    write_sample();
    int asked = 0;
    const ArchiveViewPayload payload = store->load_view(ArchiveViewMode::Full, [&] { return ++asked > 1; });
    EXPECT_EQ(asked, 2); // once before the read, once after it
    EXPECT_TRUE(payload.items.empty());
    EXPECT_EQ(payload.mode, ArchiveViewMode::Full);

    const ArchiveRowsResult result = compute_archive_rows(full(), ArchiveRowQuery{}, [] { return true; });
    EXPECT_TRUE(result.cancelled);
}

TEST_F(ArchiveViewTest, AnUnreadableArchiveGivesTheEmptyPayloadOfTheMode) {
    QDir().mkpath(QFileInfo(store->path()).absolutePath());
    QFile file(store->path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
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
