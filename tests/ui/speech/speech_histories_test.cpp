/*
 * Checks SpeechHistories, which keeps two JSON lists in one folder, each with an HTML page written
 * beside it. One list holds headlines handed to speech output, the other headlines whose speech
 * was not confirmed. Each fixture uses a fresh temporary folder and a clock fixed at FIXED_NOW.
 * Reading is tolerant and never writes. Saving puts new entries first and cuts each list to its
 * cap. A damaged or unreadable list is moved aside before it is replaced, and a failed write
 * surfaces as SpeechListError. Free functions are covered as well: page escaping and sort keys,
 * plain-text reports, the queue export page, the capped spoken history, seeding headlines from the
 * delivered list, and the web-link check.
 */
#include "app_metadata/app_metadata.h"
#include "json_io/json_io.h"
#include "support/test_files.h"
#include "ui/speech/speech_histories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::read_file;

// Injected as the clock so recorded_iso and page timestamps are predictable; pages receive it
// converted to local time.
const QDateTime FIXED_NOW = QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0), Qt::UTC);

// Fills every field, with published_iso earlier than fetched_iso, so a test can tell which of the
// two a record used.
Headline headline(const QString& uid, const QString& title,
                  const QString& feed_url = QStringLiteral("https://a.example/rss")) {
    Headline h;
    h.uid = uid;
    h.title = title;
    h.source = QStringLiteral("Feed A");
    h.feed_url = feed_url;
    h.category = QStringLiteral("Politik");
    h.language = QStringLiteral("de");
    h.published_iso = QStringLiteral("2026-05-17T09:30:00+00:00");
    h.fetched_iso = QStringLiteral("2026-05-17T09:45:00+00:00");
    return h;
}

// Writes bytes straight to a path, bypassing SpeechHistories, to set up arbitrary or broken list
// contents.
void write_raw(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

class SpeechHistoriesTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    // Members are initialized in declaration order, so dir_ exists before its path is handed to
    // histories_.
    SpeechHistories histories_{dir_.path(), [] { return FIXED_NOW; }};
};

TEST_F(SpeechHistoriesTest, ListFilesInTheirVariousShapesAreReadTolerantly) {
    struct Case {
        const char* name;
        QByteArray content;
        QStringList titles;
    };
    // Both an envelope with an items array and a bare array are accepted, numbers become text, and
    // non-object entries are dropped. Any other shape, including broken JSON or an empty file,
    // reads as an empty list instead of failing.
    const Case cases[] = {
        {"envelope",
         R"({"schema": 1, "saved_iso": "x", "items": [{"title": "Eins"}, {"title": "Zwei"}]})",
         {QStringLiteral("Eins"), QStringLiteral("Zwei")}},
        {"bare array", R"([{"title": "Eins"}])", {QStringLiteral("Eins")}},
        {"numbers as text", R"([{"title": 12, "uid": 3.5}])", {QStringLiteral("12")}},
        {"non-objects skipped", R"([1, "x", null, {"title": "Drei"}, []])", {QStringLiteral("Drei")}},
        {"no items", R"({"schema": 1})", {}},
        {"items not a list", R"({"items": {"title": "x"}})", {}},
        {"broken JSON", R"({"items": [{"title": "x"})", {}},
        {"top level text", R"("hallo")", {}},
        {"empty file", "", {}},
    };
    // Every case overwrites the same file, so each read sees only that case's content.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_raw(histories_.delivered_json_path(), c.content);
        QStringList titles;
        for (const DeliveredSpeechItem& item : histories_._load_delivered_speech_items()) {
            titles.append(item.title);
        }
        EXPECT_EQ(titles, c.titles);
    }
    // A numeric uid is read as text, unknown keys are ignored, and absent fields stay empty.
    write_raw(histories_.unconfirmed_json_path(), R"([{"uid": 7, "reason": "aborted", "extra": "x"}])");
    const QList<UnconfirmedSpeechItem> items = histories_._load_unconfirmed_speech_items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].uid, QStringLiteral("7"));
    EXPECT_EQ(items[0].reason, QStringLiteral("aborted"));
    EXPECT_TRUE(items[0].title.isEmpty());
}

TEST_F(SpeechHistoriesTest, MissingListFilesReadAsEmpty) {
    EXPECT_TRUE(histories_._load_delivered_speech_items().isEmpty());
    EXPECT_TRUE(histories_._load_unconfirmed_speech_items().isEmpty());
}

TEST_F(SpeechHistoriesTest, SavedListHasTheEnvelopeWithKeysInOrder) {
    histories_._record_unconfirmed_speech_headlines({headline(QStringLiteral("u1"), QStringLiteral("Größe"))},
                                                    QStringLiteral("aborted"), QStringLiteral("SAPI"),
                                                    QStringLiteral("Fehler"));
    const QByteArray text = read_file(histories_.unconfirmed_json_path());
    // The envelope begins with schema and then saved_iso, indented by two spaces.
    EXPECT_TRUE(text.startsWith("{\n  \"schema\": 1,\n  \"saved_iso\": \""));
    EXPECT_TRUE(text.contains("Größe")) << "non-ASCII kept as it is";
    const json::ParseResult parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok());
    const json::Value& item = (*json::member(parsed.document, "items"))[0];
    // Item keys come out in a fixed order, recorded_iso first and uid last.
    QStringList keys;
    for (auto it = item.MemberBegin(); it != item.MemberEnd(); ++it) {
        keys.append(QString::fromUtf8(it->name.GetString()));
    }
    EXPECT_EQ(keys, QStringList({"recorded_iso", "reason", "backend", "error", "source", "title", "feed_url",
                                 "language", "published_iso", "uid"}));
    // recorded_iso comes from the injected clock in UTC with an explicit +00:00 offset, while
    // published_iso is copied unchanged.
    EXPECT_EQ(json::to_text(item["recorded_iso"]), QStringLiteral("2026-05-17T10:00:00+00:00"));
    EXPECT_EQ(json::to_text(item["published_iso"]), QStringLiteral("2026-05-17T09:30:00+00:00"));
    // Saving the list also writes its HTML page, and no temporary file under that name remains
    // afterwards.
    EXPECT_TRUE(QFileInfo::exists(histories_.unconfirmed_html_path()));
    EXPECT_FALSE(
        QFileInfo::exists(QDir(dir_.path()).filePath(QStringLiteral("nicht-bestaetigte-vorlesungen.tmp"))));
}

TEST_F(SpeechHistoriesTest, UnconfirmedHeadlineWithAListedUidReplacesTheOldEntryAtTheFront) {
    histories_._record_unconfirmed_speech_headlines({headline(QStringLiteral("u1"), QStringLiteral("Alt")),
                                                     headline(QStringLiteral("u2"), QStringLiteral("Zwei"))},
                                                    QStringLiteral("failed"), QStringLiteral("unbekannt"),
                                                    QStringLiteral("kaputt"));
    // The second record repeats uid u1 with an empty reason and no published time; it must replace
    // the earlier u1 entry rather than add one.
    Headline undated = headline(QStringLiteral("u1"), QStringLiteral("Neu"));
    undated.published_iso.clear();
    histories_._record_unconfirmed_speech_headlines({undated}, QString(), QStringLiteral("manueller Abbruch"),
                                                    QString());

    const QList<UnconfirmedSpeechItem> items = histories_._load_unconfirmed_speech_items();
    ASSERT_EQ(items.size(), 2);
    // The newest record leads. The empty reason is stored as nicht bestätigt, and the third
    // argument lands in backend.
    EXPECT_EQ(items[0].title, QStringLiteral("Neu"));
    EXPECT_EQ(items[0].reason, QStringLiteral("nicht bestätigt"));
    EXPECT_EQ(items[0].backend, QStringLiteral("manueller Abbruch"));
    EXPECT_EQ(items[0].published_iso, QStringLiteral("2026-05-17T09:45:00+00:00"))
        << "fetched time stands in";
    // u2 is untouched and keeps its own reason and error.
    EXPECT_EQ(items[1].uid, QStringLiteral("u2"));
    EXPECT_EQ(items[1].reason, QStringLiteral("failed"));
    EXPECT_EQ(items[1].error, QStringLiteral("kaputt"));
}

TEST_F(SpeechHistoriesTest, ListsKeepOnlyTheNewestEntriesUpToTheirCap) {
    QList<DeliveredSpeechItem> delivered;
    // Fills the delivered list exactly to its cap, with old0 first.
    for (int i = 0; i < MAX_DELIVERED_SPEECH_ITEMS; ++i) {
        delivered.append({QStringLiteral("2026-05-16T00:00:00+00:00"), QStringLiteral("alt"),
                          QStringLiteral("b"), QStringLiteral("S"), QStringLiteral("Alt %1").arg(i),
                          QString(), QString(), QString(), QStringLiteral("old%1").arg(i)});
    }
    histories_._save_delivered_speech_items(delivered);
    // Three new headlines go in front in the order given and push the last three out. With the cap
    // of 500 that these expectations imply, old0 through old496 remain.
    histories_._record_delivered_speech_headlines({headline(QStringLiteral("n1"), QStringLiteral("N1")),
                                                   headline(QStringLiteral("n2"), QStringLiteral("N2")),
                                                   headline(QStringLiteral("n3"), QStringLiteral("N3"))},
                                                  QStringLiteral("automatisch übergeben"),
                                                  QStringLiteral("auto|x|1"));
    const QList<DeliveredSpeechItem> items = histories_._load_delivered_speech_items();
    ASSERT_EQ(items.size(), MAX_DELIVERED_SPEECH_ITEMS);
    EXPECT_EQ(items[0].uid, QStringLiteral("n1"));
    EXPECT_EQ(items[2].uid, QStringLiteral("n3"));
    EXPECT_EQ(items[3].uid, QStringLiteral("old0"));
    EXPECT_EQ(items.last().uid, QStringLiteral("old496")) << "the three oldest fell off";

    QList<Headline> many;
    // One record of 20 headlines more than the cap still leaves exactly the cap.
    for (int i = 0; i < MAX_UNCONFIRMED_SPEECH_ITEMS + 20; ++i) {
        many.append(headline(QStringLiteral("u%1").arg(i), QStringLiteral("T%1").arg(i)));
    }
    histories_._record_unconfirmed_speech_headlines(many, QStringLiteral("aborted"), QString(), QString());
    EXPECT_EQ(histories_._load_unconfirmed_speech_items().size(), MAX_UNCONFIRMED_SPEECH_ITEMS);
}

// The delivered list, unlike the unconfirmed one, keeps repeats of a uid as separate entries,
// newest first.
TEST_F(SpeechHistoriesTest, TheSameHeadlineHandedOverTwiceIsListedTwice) {
    const Headline h = headline(QStringLiteral("u1"), QStringLiteral("Zweimal"));
    histories_._record_delivered_speech_headlines({h}, QStringLiteral("automatisch übergeben"),
                                                  QStringLiteral("auto|1"));
    histories_._record_delivered_speech_headlines({h}, QStringLiteral("manuell erneut vorgelesen"),
                                                  QStringLiteral("manuell|2"));
    const QList<DeliveredSpeechItem> items = histories_._load_delivered_speech_items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].batch_id, QStringLiteral("manuell|2"));
    EXPECT_EQ(items[0].reason, QStringLiteral("manuell erneut vorgelesen"));
    EXPECT_EQ(items[1].batch_id, QStringLiteral("auto|1"));
}

TEST_F(SpeechHistoriesTest, ClearingConfirmedHeadlinesRemovesOnlyTheirUids) {
    // Without a list file, clearing is a no-op and must not create one.
    histories_._clear_confirmed_unconfirmed_speech({headline(QStringLiteral("u1"), QStringLiteral("x"))});
    EXPECT_FALSE(QFileInfo::exists(histories_.unconfirmed_json_path())) << "no file, nothing written";

    histories_._record_unconfirmed_speech_headlines({headline(QStringLiteral("u1"), QStringLiteral("Eins")),
                                                     headline(QStringLiteral("u2"), QStringLiteral("Zwei"))},
                                                    QStringLiteral("aborted"), QString(), QString());
    const QByteArray before = read_file(histories_.unconfirmed_json_path());
    // A headline without uid and a uid not in the list both leave the file byte for byte as it
    // was, so nothing is rewritten when nothing matches.
    histories_._clear_confirmed_unconfirmed_speech({headline(QString(), QStringLiteral("ohne uid"))});
    histories_._clear_confirmed_unconfirmed_speech({headline(QStringLiteral("u9"), QStringLiteral("fremd"))});
    EXPECT_EQ(read_file(histories_.unconfirmed_json_path()), before);

    histories_._clear_confirmed_unconfirmed_speech({headline(QStringLiteral("u1"), QStringLiteral("Eins"))});
    const QList<UnconfirmedSpeechItem> items = histories_._load_unconfirmed_speech_items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].uid, QStringLiteral("u2"));
}

TEST_F(SpeechHistoriesTest, ADamagedListIsKeptAsideBeforeTheNextSaveReplacesIt) {
    // Ends in the middle of an object, so it cannot be parsed.
    const QByteArray damaged = R"({"items": [{"title": "Wichtig", )";
    write_raw(histories_.unconfirmed_json_path(), damaged);
    EXPECT_TRUE(histories_._load_unconfirmed_speech_items().isEmpty());
    EXPECT_EQ(read_file(histories_.unconfirmed_json_path()), damaged) << "reading never writes";

    // The first save after a failed read copies the damaged bytes to the defect file before
    // writing. The new list then holds only the new entry; the damaged entries are not merged
    // back.
    histories_._record_unconfirmed_speech_headlines({headline(QStringLiteral("u1"), QStringLiteral("Neu"))},
                                                    QStringLiteral("aborted"), QString(), QString());
    EXPECT_EQ(read_file(QDir(dir_.path()).filePath(QLatin1String(UNCONFIRMED_SPEECH_DEFECT_FILENAME))),
              damaged);
    ASSERT_EQ(histories_._load_unconfirmed_speech_items().size(), 1);

    // A readable list is never moved aside.
    histories_._record_unconfirmed_speech_headlines({headline(QStringLiteral("u2"), QStringLiteral("Noch"))},
                                                    QStringLiteral("aborted"), QString(), QString());
    // This save finds a readable list, so the defect file keeps the first damage and the list
    // grows to 2.
    EXPECT_EQ(read_file(QDir(dir_.path()).filePath(QLatin1String(UNCONFIRMED_SPEECH_DEFECT_FILENAME))),
              damaged);
    EXPECT_EQ(histories_._load_unconfirmed_speech_items().size(), 2);
}

TEST_F(SpeechHistoriesTest, AListThatExistsButCannotBeReadIsNeverWrittenOver) {
    // A folder in the list's place stands for a file that exists but cannot be read (the tests may run with
    // rights that ignore file permissions).
    const QString list = histories_.unconfirmed_json_path();
    const QString defect = QDir(dir_.path()).filePath(QLatin1String(UNCONFIRMED_SPEECH_DEFECT_FILENAME));
    struct Case {
        const char* name;
        bool defect_place_blocked; // the copy's place is taken by a folder that cannot be replaced
    };
    // Both paths are emptied first because the previous case may leave folders at one or both
    // places.
    for (const Case c : {Case{"moved aside, then saved", false}, Case{"cannot be moved: left untouched", true}}) {
        SCOPED_TRACE(c.name);
        // Removing as folder and as file covers whatever the previous case left at each path.
        QDir(list).removeRecursively();
        QDir(defect).removeRecursively();
        QFile::remove(list);
        // A folder with a file inside takes the list's place, so the list exists but cannot be
        // read as a file.
        ASSERT_TRUE(QDir().mkpath(list));
        write_raw(QDir(list).filePath(QStringLiteral("inhalt")), "alte Einträge");
        if (c.defect_place_blocked) {
            ASSERT_TRUE(QDir().mkpath(defect));
            write_raw(QDir(defect).filePath(QStringLiteral("belegt")), "x");
        }
        // Such a list reads as empty, like a missing one.
        EXPECT_TRUE(histories_._load_unconfirmed_speech_items().isEmpty());
        const Headline item = headline(QStringLiteral("u1"), QStringLiteral("Neu"));
        if (c.defect_place_blocked) {
            // When the defect place is taken, recording throws SpeechListError, and the folder and
            // its file stay where they were.
            EXPECT_THROW(histories_._record_unconfirmed_speech_headlines({item}, QStringLiteral("aborted"),
                                                                         QString(), QString()),
                         SpeechListError);
            EXPECT_EQ(read_file(QDir(list).filePath(QStringLiteral("inhalt"))), "alte Einträge");
        } else {
            histories_._record_unconfirmed_speech_headlines({item}, QStringLiteral("aborted"), QString(),
                                                            QString());
            // Otherwise the whole folder is moved to the defect place before the new list is
            // written.
            EXPECT_EQ(read_file(QDir(defect).filePath(QStringLiteral("inhalt"))), "alte Einträge");
            EXPECT_EQ(histories_._load_unconfirmed_speech_items().size(), 1);
        }
    }
}

TEST_F(SpeechHistoriesTest, AListThatCannotBeWrittenRaisesAClearError) {
    // A plain file where the folder should be makes every write below it fail.
    const QString blocked = QDir(dir_.path()).filePath(QStringLiteral("kein-ordner"));
    write_raw(blocked, "eine Datei, kein Ordner");
    // Built without a clock argument; only the failure matters here.
    SpeechHistories histories(blocked);
    try {
        histories._record_delivered_speech_headlines({headline(QStringLiteral("u1"), QStringLiteral("x"))},
                                                     QStringLiteral("automatisch übergeben"),
                                                     QStringLiteral("b"));
        FAIL() << "expected SpeechListError";
    } catch (const SpeechListError& error) {
        // The message names the list file, so a user can tell which list could not be written.
        EXPECT_TRUE(error.message().contains(QStringLiteral("uebergebene-vorlesungen.json"))) << error.what();
    }
}

TEST_F(SpeechHistoriesTest, PagesEscapeEveryTextAndLinkOnlyWebAddresses) {
    // Every text field carries markup, quotes or an ampersand, and feed_url is a javascript:
    // address. The copy differs only in an https address whose query holds & and quotes.
    UnconfirmedSpeechItem hostile{QStringLiteral("2026-05-17T10:00:00+00:00"),
                                  QStringLiteral("aborted"),
                                  QStringLiteral("<b>SAPI</b>"),
                                  QString(),
                                  QStringLiteral("Feed \"A\" & 'B'"),
                                  QStringLiteral("<script>alert(1)</script><img src=x onerror=alert(2)>"),
                                  QStringLiteral("javascript:alert(3)"),
                                  QStringLiteral("de"),
                                  QString(),
                                  QStringLiteral("u\"1")};
    UnconfirmedSpeechItem web = hostile;
    web.feed_url = QStringLiteral("https://a.example/rss?x=1&y=\"2\"");
    const QString page = QString::fromUtf8(_unconfirmed_speech_page({hostile, web}, FIXED_NOW.toLocalTime()));

    // Markup from any field may appear only in escaped form.
    EXPECT_FALSE(page.contains(QStringLiteral("<script>alert")));
    EXPECT_FALSE(page.contains(QStringLiteral("<img")));
    EXPECT_FALSE(page.contains(QStringLiteral("<b>SAPI")));
    EXPECT_TRUE(page.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")));
    // The single quote may be escaped in hex or decimal; either form is accepted.
    EXPECT_TRUE(page.contains(QStringLiteral("Feed &quot;A&quot; &amp; &#x27;B&#x27;")) ||
                page.contains(QStringLiteral("Feed &quot;A&quot; &amp; &#39;B&#39;")));
    // The non-web feed_url appears as plain cell text. The https one becomes a link with both href
    // and text escaped, so exactly one anchor results.
    EXPECT_FALSE(page.contains(QStringLiteral("href=\"javascript")));
    EXPECT_TRUE(page.contains(QStringLiteral("javascript:alert(3)</td>"))) << "shown as text";
    EXPECT_TRUE(page.contains(QStringLiteral("<a "
                                             "href=\"https://a.example/rss?x=1&amp;y=&quot;2&quot;\">https://"
                                             "a.example/rss?x=1&amp;y=&quot;2&quot;</a>")));
    EXPECT_EQ(page.count(QStringLiteral("<a ")), 1);

    // A delivered item with an unreadable time, no source, a title that tries to close its cell,
    // and a data: address.
    const QString delivered = QString::fromUtf8(_delivered_speech_page(
        {{QStringLiteral("kaputt"), QStringLiteral("r"), QStringLiteral("b"), QString(),
          QStringLiteral("</td><td>x"), QStringLiteral("data:text/html,<x>"), QString(), QString(),
          QStringLiteral("<u>")}},
        FIXED_NOW.toLocalTime()));
    EXPECT_FALSE(delivered.contains(QStringLiteral("</td><td>x")));
    EXPECT_FALSE(delivered.contains(QStringLiteral("<u>")));
    EXPECT_EQ(delivered.count(QStringLiteral("<a ")), 0);
    // An empty source is shown and sorted as unbekannt.
    EXPECT_TRUE(
        delivered.contains(QStringLiteral("data-label=\"Übergeben\" data-sort=\"kaputt\">kaputt</td>")))
        << "an unreadable time is shown raw";
    EXPECT_TRUE(
        delivered.contains(QStringLiteral("data-label=\"Feed\" data-sort=\"unbekannt\">unbekannt</td>")));
}

TEST_F(SpeechHistoriesTest, PageTableHasSortableColumnsAndNumberedRows) {
    // Fields follow the aggregate order: recorded_iso, reason, batch_id, source, title, feed_url,
    // language, published_iso, uid.
    DeliveredSpeechItem item{QStringLiteral("2026-05-17T10:00:00+00:00"),
                             QStringLiteral("automatisch übergeben"),
                             QStringLiteral("auto|1"),
                             QStringLiteral("Straßen-Feed"),
                             QStringLiteral("Titel ÄÖ"),
                             QStringLiteral("https://a.example/rss"),
                             QStringLiteral("de"),
                             QString(),
                             QStringLiteral("uid-1")};
    // The same item twice yields two rows, numbered 1 and 2.
    const QString page = QString::fromUtf8(_delivered_speech_page({item, item}, FIXED_NOW.toLocalTime()));
    EXPECT_TRUE(page.startsWith(QStringLiteral("<!doctype html>\n<html lang=\"de\">")));
    EXPECT_TRUE(page.contains(QStringLiteral("<title>Übergebene Vorlesungen - Merevane Tray</title>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<table data-sort-table>")));
    EXPECT_TRUE(
        page.contains(QStringLiteral("<th><button type=\"button\" data-type=\"number\">#</button></th>")));
    const QStringList headers = {"#", "Übergeben", "Feed", "Titel", "Sprache", "Grund", "UID", "RSS-URL"};
    for (const QString& header : headers) {
        EXPECT_TRUE(page.contains(QStringLiteral(">%1</button></th>").arg(header))) << header.toStdString();
    }
    // The row number's sort key is padded to six digits, so 000002 sorts correctly as text. Text
    // columns sort on a case-folded key in which ß becomes ss and Ä becomes ä.
    EXPECT_TRUE(page.contains(QStringLiteral("<td data-label=\"#\" data-sort=\"000002\">2</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("data-sort=\"strassen-feed\">Straßen-Feed</td>")))
        << "case-folded";
    EXPECT_TRUE(page.contains(QStringLiteral("data-sort=\"titel äö\">Titel ÄÖ</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<p class=\"meta\">2 Einträge. Zuletzt geschrieben: ")));
    EXPECT_EQ(page.count(QStringLiteral("<tr><td")), 2);
    // sort-desc and the de language tag only need to appear somewhere in the page.
    EXPECT_TRUE(page.contains(QStringLiteral("sort-desc")));
    EXPECT_TRUE(page.contains(QStringLiteral("\"de\"")));

    // An empty list gets the empty notice and the entry count with the write time in local
    // dd.MM.yyyy HH:mm:ss, but no table.
    const QString unconfirmed = QString::fromUtf8(_unconfirmed_speech_page({}, FIXED_NOW.toLocalTime()));
    EXPECT_TRUE(unconfirmed.contains(QStringLiteral(
        "<p class=\"empty\">Derzeit sind keine nicht bestätigten Vorlesungen protokolliert.</p>")));
    EXPECT_TRUE(unconfirmed.contains(
        QStringLiteral("<p class=\"meta\">0 Einträge. Zuletzt geschrieben: %1</p>")
            .arg(FIXED_NOW.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")))));
    EXPECT_FALSE(unconfirmed.contains(QStringLiteral("<table")));
}

TEST_F(SpeechHistoriesTest, OpeningAPageRewritesItFromTheJsonFile) {
    histories_._record_delivered_speech_headlines(
        {headline(QStringLiteral("u1"), QStringLiteral("Aus Datei"))},
        QStringLiteral("automatisch übergeben"), QStringLiteral("b"));
    // The page is deleted first, so the check proves _write_delivered_speech_html rebuilds it from
    // the JSON file and returns its path.
    QFile::remove(histories_.delivered_html_path());
    const QString path = histories_._write_delivered_speech_html();
    EXPECT_EQ(path, histories_.delivered_html_path());
    EXPECT_TRUE(read_file(path).contains("Aus Datei"));
}

TEST_F(SpeechHistoriesTest, ReportTextsListTheFirstEntries) {
    // With no list files, each report is one fixed line.
    EXPECT_EQ(histories_._unconfirmed_speech_report_text(),
              QStringLiteral("Keine nicht bestätigten Vorlesungen protokolliert.\n"));
    EXPECT_EQ(histories_._delivered_speech_report_text(),
              QStringLiteral("Keine an die Sprachausgabe übergebenen Meldungen protokolliert.\n"));

    QList<UnconfirmedSpeechItem> items;
    // 120 entries, more than a report shows, with the first carrying a time that cannot be read.
    for (int i = 0; i < 120; ++i) {
        items.append({i == 0 ? QStringLiteral("unlesbar") : QStringLiteral("2026-05-17T10:00:00+00:00"),
                      QStringLiteral("aborted"), QString(), QString(), QStringLiteral("Feed"),
                      QStringLiteral("T%1").arg(i), QString(), QString(), QString(),
                      QStringLiteral("u%1").arg(i)});
    }
    histories_._save_unconfirmed_speech_items(items);
    const QStringList lines = histories_._unconfirmed_speech_report_text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("Nicht bestätigte Vorlesungen"));
    EXPECT_EQ(lines[1], QStringLiteral("Lokale HTML-Liste: %1").arg(histories_.unconfirmed_html_path()));
    EXPECT_EQ(lines[2], QStringLiteral("Lokale JSON-Liste: %1").arg(histories_.unconfirmed_json_path()));
    EXPECT_EQ(lines[3], QString());
    // Each entry line is time, source, reason and title separated by bars. The unreadable time
    // becomes unbekannt, and a readable one appears in local time to the minute.
    EXPECT_EQ(lines[4], QStringLiteral("- unbekannt | Feed | aborted | T0"));
    const QString local = FIXED_NOW.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    EXPECT_EQ(lines[5], QStringLiteral("- %1 | Feed | aborted | T1").arg(local));
    // Four header lines, at most SPEECH_REPORT_MAX_LINES entries, plus the empty piece that split
    // leaves after the final line feed.
    EXPECT_EQ(lines.size(), 4 + SPEECH_REPORT_MAX_LINES + 1) << "100 entries and the final line feed";
}

TEST_F(SpeechHistoriesTest, QueueExportListsBothPartsEscaped) {
    // The title carries a frame tag and the category an ampersand; the second headline has a
    // published time that cannot be read.
    Headline hostile = headline(QStringLiteral("u1"), QStringLiteral("<iframe src=x>"));
    hostile.category = QStringLiteral("A & B");
    Headline undated = headline(QStringLiteral("u2"), QStringLiteral("Ohne Zeit"));
    undated.published_iso = QStringLiteral("gestern");
    // The first list fills the postponed section and the second, empty here, the section still
    // waiting for a reply; passing true shows up as Ein. in the notice line.
    const QString path = histories_._write_speech_queue_html({hostile, undated}, {}, true);
    const QString page = QString::fromUtf8(read_file(path));
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("vorlese-warteschlange.html"));
    EXPECT_TRUE(page.contains(QStringLiteral("<title>Vorlese-Warteschlange - Merevane Tray</title>")));
    EXPECT_TRUE(page.contains(QStringLiteral("Vorlesen verschieben: Ein.</p>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<h2>Aufgeschoben (2)</h2>")));
    EXPECT_TRUE(page.contains(
        QStringLiteral("<h2>Noch ohne Rückmeldung (0)</h2>\n<p class=\"empty\">Keine Einträge.</p>")));
    EXPECT_FALSE(page.contains(QStringLiteral("<iframe")));
    // Category and title appear escaped in neighbouring cells.
    EXPECT_TRUE(page.contains(QStringLiteral("<td>A &amp; B</td><td>&lt;iframe src=x&gt;</td>")));
    // The second row's time cell is empty because gestern cannot be read as a time.
    EXPECT_TRUE(page.contains(QStringLiteral("<tr><td>2</td><td></td><td>Feed A</td>")))
        << "unreadable time empty";
    // The export page contains no script element at all.
    EXPECT_FALSE(page.contains(QStringLiteral("<script")));
}

TEST(SpokenHistory, NewestFirstAndCutToItsCap) {
    QList<SpeechHistoryEntry> history;
    // Fills the history exactly to MAX_SPEECH_HISTORY.
    for (int i = 0; i < MAX_SPEECH_HISTORY; ++i) {
        history.append({QStringLiteral("2026-05-16T00:00:00+00:00"), QString(),
                        QStringLiteral("alt %1").arg(i), QString(), QString(), QString(), QString()});
    }
    // Two new headlines go in front in the given order, with spoken_iso from the argument and
    // published_iso copied. The two oldest fall off, so with the cap of 80 these expectations
    // imply, alt 77 is last.
    _record_spoken_headlines(history,
                             {headline(QStringLiteral("a"), QStringLiteral("A")),
                              headline(QStringLiteral("b"), QStringLiteral("B"))},
                             QStringLiteral("2026-05-17T10:00:00+00:00"));
    ASSERT_EQ(history.size(), MAX_SPEECH_HISTORY);
    EXPECT_EQ(history[0].title, QStringLiteral("A"));
    EXPECT_EQ(history[0].spoken_iso, QStringLiteral("2026-05-17T10:00:00+00:00"));
    EXPECT_EQ(history[0].published_iso, QStringLiteral("2026-05-17T09:30:00+00:00"));
    EXPECT_EQ(history[1].uid, QStringLiteral("b"));
    EXPECT_EQ(history.last().title, QStringLiteral("alt 77"));

    // An empty batch leaves the history as it was.
    _record_spoken_headlines(history, {}, QStringLiteral("x"));
    EXPECT_EQ(history[0].title, QStringLiteral("A"));
}

TEST(SeedingFromDeliveredList, EntriesWithoutUidAndTitleAreSkipped) {
    // The first entry has padded fields, the second only a blank title and uid, and the third a
    // title but no uid and no time.
    const QList<DeliveredSpeechItem> items = {
        {QStringLiteral("2026-05-17T08:00:00+00:00"), QStringLiteral("r"), QStringLiteral("b"),
         QStringLiteral(" Feed "), QStringLiteral(" Titel "), QStringLiteral(" https://a.example/rss "),
         QStringLiteral("de"), QStringLiteral("2026-05-17T07:00:00+00:00"), QStringLiteral(" u1 ")},
        {QString(), QStringLiteral("r"), QStringLiteral("b"), QStringLiteral("Feed"), QStringLiteral("   "),
         QString(), QString(), QString(), QStringLiteral("  ")},
        {QString(), QStringLiteral("r"), QStringLiteral("b"), QStringLiteral("Feed"),
         QStringLiteral("Nur Titel"), QString(), QString(), QString(), QString()},
    };
    // Fields are trimmed, and an entry is skipped only when both uid and title are blank. The NOW
    // argument fills fetched_iso only where an entry has no recorded_iso, and link stays empty.
    const QList<Headline> headlines = _headlines_from_delivered_speech_items(items, QStringLiteral("NOW"));
    ASSERT_EQ(headlines.size(), 2);
    EXPECT_EQ(headlines[0].uid, QStringLiteral("u1"));
    EXPECT_EQ(headlines[0].title, QStringLiteral("Titel"));
    EXPECT_EQ(headlines[0].source, QStringLiteral("Feed"));
    EXPECT_EQ(headlines[0].feed_url, QStringLiteral("https://a.example/rss"));
    EXPECT_EQ(headlines[0].fetched_iso, QStringLiteral("2026-05-17T08:00:00+00:00"));
    EXPECT_TRUE(headlines[0].link.isEmpty());
    EXPECT_EQ(headlines[1].title, QStringLiteral("Nur Titel"));
    EXPECT_EQ(headlines[1].fetched_iso, QStringLiteral("NOW"));
}

TEST(WebLinks, OnlyHttpAndHttpsCount) {
    // The scheme must be http or https in any letter case and must be followed by a host. Leading
    // spaces are ignored, and an address without a scheme does not count.
    const std::pair<const char*, bool> cases[] = {
        {"https://a.example/", true},
        {"HTTP://A.EXAMPLE", true},
        {"  http://a.example", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,x", false},
        {"http://", false},
        {"", false},
        {"//a.example", false},
    };
    for (const auto& [link, web] : cases) {
        EXPECT_EQ(_is_web_link(QString::fromUtf8(link)), web) << link;
    }
}

} // namespace
} // namespace merevane
