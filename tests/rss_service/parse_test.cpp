/*
 * Tests parse_feed and its helpers from rss_service/parse. It covers golden fixtures compared line
 * by line as JSON, an optional shared corpus, how links are chosen and resolved, which elements
 * supply title and summary, item discovery, the repair pass for broken bytes and markup, error
 * messages, documents that expand entities or point at outside files, damaged fixtures, concurrent
 * parsing and feed link types. Every parse uses the same FeedConfig and a fixed fetch time, so
 * fetched times and uids repeat from run to run. Most documents wrap an item or entry body with
 * rss_item or atom_entry, and failures surface as a FeedError whose message starts with the feed
 * name.
 */
#include "json_io/json_io.h"
#include "rss_service/identity.h"
#include "rss_service/parse.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace merevane {
namespace {

// The address gives relative links their base: "../artikel/1.html" resolves against the parent of
// the "news" folder.
const FeedConfig FEED{QStringLiteral("Testfeed"), QStringLiteral("https://feeds.test.example/news/feed.xml"),
                      QStringLiteral("Wissenschaft"), QStringLiteral("de")};

// Fixed so that fetched_iso and the fallback uids are the same on every run.
QDateTime fixed_fetch_time() {
    return QDateTime(QDate(2026, 5, 17), QTime(12, 0, 0), Qt::UTC);
}

// A null QDateTime would make the parser use the current time; ParseItems.InvalidFetchTimeMeansNow
// relies on that.
QList<Headline> parse(const QByteArray& payload, const FeedConfig& feed = FEED) {
    return parse_feed(payload, feed, fixed_fetch_time());
}

// Returns the FeedError message, or an empty string when the document parsed, so tests can check
// either outcome with one call.
QString parse_error(const QByteArray& payload) {
    try {
        parse(payload);
    } catch (const FeedError& error) {
        return error.message();
    }
    return {};
}

// Declares the atom, media, content and dc prefixes the cases use. A body containing
// "</item><item>" produces several items.
QByteArray rss_item(const QByteArray& item_body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
           "xmlns:atom=\"http://www.w3.org/2005/Atom\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
           "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>Kanal</title><item>" +
           item_body + "</item></channel></rss>";
}

// feed_attributes are spliced into the feed start tag, for example an xml:base.
QByteArray atom_entry(const QByteArray& entry_body, const QByteArray& feed_attributes = {}) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\"" +
           feed_attributes + "><title>Feed</title><entry>" + entry_body + "</entry></feed>";
}

// Writes a little-endian byte-order mark, then each UTF-16 unit with its low byte first.
// Characters outside the BMP come out as their two surrogate units, because QString stores UTF-16.
QByteArray utf16le_with_mark(const QString& text) {
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// Records a failure when the count is not one but still returns a value (an empty Headline when
// nothing parsed), so the caller's own checks go on.
Headline single(const QByteArray& payload) {
    const QList<Headline> headlines = parse(payload);
    EXPECT_EQ(headlines.size(), 1) << payload.constData();
    return headlines.isEmpty() ? Headline{} : headlines.first();
}

// ---------------------------------------------------------------------------------------------------------
// Golden files: every tests/data/feeds/x.xml is parsed as "Testfeed" and compared with x.expected.jsonl,
// one headline object per line, or one {"error": ...} line.

QStringList expected_lines(const QString& path) {
    // Blank lines, such as the one after a final newline, are skipped. Lines are compared as text,
    // so the JSON must match character for character, key order included.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            lines.append(QString::fromUtf8(line));
        }
    }
    return lines;
}

// Each headline becomes one compact JSON line through as_dict. A FeedError becomes a single line
// holding only an error member, matching the fixture format.
QStringList actual_lines(const QByteArray& payload) {
    json::Document document;
    auto& allocator = document.GetAllocator();
    QStringList lines;
    try {
        for (const Headline& headline : parse(payload)) {
            lines.append(QString::fromUtf8(json::to_compact_bytes(headline.as_dict(allocator))));
        }
    } catch (const FeedError& error) {
        json::Value object(rapidjson::kObjectType);
        json::add_member(object, "error", json::string_value(error.message(), allocator), allocator);
        lines.append(QString::fromUtf8(json::to_compact_bytes(object)));
    }
    return lines;
}

// Fixtures are taken in name order, and fewer than ten fails the test, so a missing or empty
// folder cannot pass quietly.
TEST(ParseGolden, EveryFixtureGivesItsExpectedHeadlines) {
    const QDir dir(test::data_path(QStringLiteral("feeds")));
    const QStringList fixtures = dir.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    ASSERT_GE(fixtures.size(), 10);
    for (const QString& name : fixtures) {
        SCOPED_TRACE(name.toStdString());
        // "x.xml" maps to "x.expected.jsonl"; replace drops every ".xml" in the name.
        const QString expected_path = dir.filePath(QString(name).replace(QStringLiteral(".xml"), QString()) +
                                                   QStringLiteral(".expected.jsonl"));
        ASSERT_TRUE(QFile::exists(expected_path)) << "missing " << qPrintable(expected_path);
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList actual = actual_lines(file.readAll());
        const QStringList expected = expected_lines(expected_path);
        // The counts are checked on their own and the loop stops at the shorter list, so an extra
        // or missing line shows as a count mismatch along with any differing lines before it.
        EXPECT_EQ(actual.size(), expected.size());
        for (qsizetype i = 0; i < std::min(actual.size(), expected.size()); ++i) {
            EXPECT_EQ(actual.at(i).toStdString(), expected.at(i).toStdString()) << "line " << i + 1;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The shared corpus: every document is well-formed and gives headlines.

TEST(ParseCorpus, EveryCorpusDocumentParsesWithHeadlines) {
    // Skipped when no corpus folder is configured. Otherwise the folder must hold at least one
    // document with a listed extension.
    const QString corpus = test::bench_corpus_dir();
    if (corpus.isEmpty()) {
        GTEST_SKIP() << "feed corpus not present";
    }
    const QDir dir(corpus);
    const QStringList names = dir.entryList(
        {QStringLiteral("*.xml"), QStringLiteral("*.atom"), QStringLiteral("*.rdf"), QStringLiteral("*.rss")},
        QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<Headline> headlines = parse(file.readAll());
        EXPECT_FALSE(headlines.isEmpty());
        // Every headline needs a title without replacement characters, and a link that is empty or
        // starts with "http", which also covers https.
        for (const Headline& headline : headlines) {
            EXPECT_FALSE(headline.title.isEmpty());
            EXPECT_FALSE(headline.title.contains(QChar(0xFFFD)));
            EXPECT_TRUE(headline.link.isEmpty() || headline.link.startsWith(QLatin1String("http")))
                << headline.link.toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Links

TEST(ParseLinks, ChoosesTheArticleLink) {
    // Together the cases fix the link priority. A link with rel alternate, or with no rel and no
    // feed type, wins. Self links, enclosures and feed-typed links are used only when no such link
    // exists, and a rel-less feed-typed link is preferred over a related one. Addresses ending in
    // .json are skipped. rel and type are compared trimmed and case-folded. Relative links resolve
    // against the feed address and are percent-encoded only where needed, while absolute links
    // stay exactly as written. Empty link elements are passed over, and a link nested deeper
    // counts at its position in the document.
    struct Case {
        const char* label;
        QByteArray document;
        QString link;
    };
    const std::vector<Case> cases{
        {"json self link skipped for the alternate one",
         atom_entry("<title>T</title><link rel=\"self\" type=\"application/json\" "
                    "href=\"https://x.example/api/item.json\"/><link rel=\"alternate\" type=\"text/html\" "
                    "href=\"https://x.example/artikel\"/>"),
         QStringLiteral("https://x.example/artikel")},
        {"self link is the fallback",
         rss_item("<title>T</title><atom:link rel=\"self\" href=\"https://x.example/self\"/>"),
         QStringLiteral("https://x.example/self")},
        {"plain RSS link text", rss_item("<title>T</title><link> https://x.example/a </link>"),
         QStringLiteral("https://x.example/a")},
        {"enclosure loses to a later alternate",
         atom_entry("<title>T</title><link rel=\"enclosure\" href=\"https://x.example/a.mp3\"/>"
                    "<link href=\"https://x.example/page\"/>"),
         QStringLiteral("https://x.example/page")},
        {"link without rel but with a feed type is a fallback",
         atom_entry("<title>T</title><link type=\"application/rss+xml\" href=\"https://x.example/feed\"/>"
                    "<link rel=\"related\" href=\"https://x.example/rel\"/>"),
         QStringLiteral("https://x.example/feed")},
        {"rel and type compare trimmed and case-folded",
         atom_entry("<title>T</title><link rel=\" SELF \" href=\"https://x.example/self\"/>"
                    "<link rel=\" Alternate \" type=\" TEXT/HTML \" href=\"https://x.example/alt\"/>"),
         QStringLiteral("https://x.example/alt")},
        {"JSON address with query skipped",
         atom_entry("<title>T</title><link href=\"https://x.example/data.JSON?x=1#f\"/>"
                    "<link rel=\"self\" href=\"https://x.example/self\"/>"),
         QStringLiteral("https://x.example/self")},
        {"relative link resolves against the feed address",
         rss_item("<title>T</title><link>../artikel/1.html</link>"),
         QStringLiteral("https://feeds.test.example/artikel/1.html")},
        {"resolved link keeps letters and encodes blanks",
         rss_item("<title>T</title><link>../M\xC3\xA4rz 1.html</link>"),
         QStringLiteral("https://feeds.test.example/M\u00E4rz%201.html")},
        {"absolute link kept exactly as written",
         rss_item("<title>T</title><link>HTTPS://X.Example/A/../B?q=%7e</link>"),
         QStringLiteral("HTTPS://X.Example/A/../B?q=%7e")},
        {"empty link elements are passed over",
         atom_entry("<title>T</title><link href=\"  \"/><link rel=\"alternate\">https://x.example/t</link>"),
         QStringLiteral("https://x.example/t")},
        {"no link at all", rss_item("<title>T</title>"), QString()},
        {"link inside a nested element counts in document order",
         rss_item("<title>T</title><media:group><link>https://x.example/inner</link></media:group>"
                  "<link>https://x.example/outer</link>"),
         QStringLiteral("https://x.example/inner")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(single(c.document).link.toStdString(), c.link.toStdString());
    }
}

// Bases chain from the feed address through the feed element, the entry and the link itself, each
// resolving against the one before. So feed base "/blog/", entry base "archiv/2024/" and href
// "0.html" give "/blog/archiv/2024/0.html", and a root-relative path at any level replaces the
// path so far.
TEST(ParseLinks, XmlBaseChainsResolveFromTheFeedAddress) {
    struct Case {
        const char* label;
        QByteArray feed_attributes;
        QByteArray entry_attributes;
        QByteArray href;
        QString link;
    };
    const std::vector<Case> cases{
        {"absolute feed base, relative entry base", " xml:base=\"https://news.example.net/blog/\"",
         " xml:base=\"archiv/2024/\"", "0.html",
         QStringLiteral("https://news.example.net/blog/archiv/2024/0.html")},
        {"root-relative entry base", " xml:base=\"https://news.example.net/blog/\"",
         " xml:base=\"/archive/2024/\"", "/2024/06/0.html",
         QStringLiteral("https://news.example.net/2024/06/0.html")},
        {"relative feed base against the feed address", " xml:base=\"sub/\"", "", "a.html",
         QStringLiteral("https://feeds.test.example/news/sub/a.html")},
        {"no base at all", "", "", "a.html", QStringLiteral("https://feeds.test.example/news/a.html")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Built by hand rather than with atom_entry because the entry start tag needs attributes
        // too.
        const QByteArray document = "<feed xmlns=\"http://www.w3.org/2005/Atom\"" + c.feed_attributes +
                                    "><entry" + c.entry_attributes + "><title>T</title><link href=\"" +
                                    c.href + "\"/></entry></feed>";
        EXPECT_EQ(single(document).link.toStdString(), c.link.toStdString());
    }
    const QByteArray on_link = atom_entry("<title>T</title><link xml:base=\"https://other.example/x/\" "
                                          "href=\"y.html\"/>");
    EXPECT_EQ(single(on_link).link, QStringLiteral("https://other.example/x/y.html"));
}

// With an empty feed address, a relative href has no base and is skipped, so the absolute self
// link is chosen instead.
TEST(ParseLinks, UnresolvableReferencesArePassedOver) {
    FeedConfig no_address = FEED;
    no_address.url.clear();
    const QByteArray document = atom_entry("<title>T</title><link rel=\"alternate\" href=\"relative.html\"/>"
                                           "<link rel=\"self\" href=\"https://x.example/self\"/>");
    const QList<Headline> headlines = parse(document, no_address);
    ASSERT_EQ(headlines.size(), 1);
    EXPECT_EQ(headlines.first().link, QStringLiteral("https://x.example/self"));
}

// ---------------------------------------------------------------------------------------------------------
// First text of an item

TEST(ParseFirstText, TakesTheFirstElementWithOwnText) {
    // Title and summary each come from the first matching element in document order that has text
    // of its own. Blank-only text still counts as found and ends the search with an empty summary,
    // while an element with no text at all is passed over. Text after a child element is not the
    // element's own text, but text after a leading comment or processing instruction is, and CDATA
    // joins the text around it. XHTML content in either Atom namespace instead gives the text of
    // its whole subtree, joined without added blanks, so "eins" and "zwei" from two paragraphs run
    // together.
    struct Case {
        const char* label;
        QByteArray document;
        QString title;
        QString summary;
    };
    const std::vector<Case> cases{
        {"description", rss_item("<title>T</title><description>Beschreibung</description>"),
         QStringLiteral("T"), QStringLiteral("Beschreibung")},
        {"content:encoded when it comes first",
         rss_item("<title>T</title><content:encoded><![CDATA[Voll]]></content:encoded>"
                  "<description>Kurz</description>"),
         QStringLiteral("T"), QStringLiteral("Voll")},
        {"white space only stops the walk",
         rss_item("<title>T</title><description>   </description><content:encoded>Spaet</content:encoded>"),
         QStringLiteral("T"), QString()},
        {"empty element is passed over",
         rss_item("<title>T</title><description/><content:encoded>Spaet</content:encoded>"),
         QStringLiteral("T"), QStringLiteral("Spaet")},
        {"nested media title comes first in the document",
         rss_item("<media:group><media:title>Innen</media:title></media:group><title>Aussen</title>"),
         QStringLiteral("Innen"), QString()},
        {"text after a child element does not count",
         rss_item("<title>T</title><description><p/>danach</description><summary>S</summary>"),
         QStringLiteral("T"), QStringLiteral("S")},
        {"text after a leading comment counts",
         rss_item("<title><!-- Hinweis -->Titel nach Kommentar</title>"),
         QStringLiteral("Titel nach Kommentar"), QString()},
        {"text after a leading processing instruction counts",
         rss_item("<title><?pi x?>Titel nach PI</title>"), QStringLiteral("Titel nach PI"), QString()},
        {"text on both sides of a comment", rss_item("<title>Vor <!-- c --> nach</title>"),
         QStringLiteral("Vor nach"), QString()},
        {"CDATA and text joined", rss_item("<title>A <![CDATA[<b>B</b>]]> C</title>"),
         QStringLiteral("A B C"), QString()},
        {"XHTML title and content give their whole text",
         atom_entry(
             "<title type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">Ein <b>fetter</b> "
             "Titel</div></title><content type=\" XHTML \"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
             "<p>Absatz <em>eins</em></p><p>zwei</p></div></content>"),
         QStringLiteral("Ein fetter Titel"), QStringLiteral("Absatz einszwei")},
        {"Atom 0.3 XHTML content",
         "<feed version=\"0.3\" xmlns=\"http://purl.org/atom/ns#\"><entry><title>T</title>"
         "<content type=\"application/xhtml+xml\" mode=\"xml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<p>Inhalt</p></div></content></entry></feed>",
         QStringLiteral("T"), QStringLiteral("Inhalt")},
        {"HTML type keeps the own-text rule",
         atom_entry("<title>T</title><content type=\"html\">&lt;p&gt;Escaped&lt;/p&gt;</content>"),
         QStringLiteral("T"), QStringLiteral("Escaped")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Headline headline = single(c.document);
        EXPECT_EQ(headline.title.toStdString(), c.title.toStdString());
        EXPECT_EQ(headline.summary.toStdString(), c.summary.toStdString());
    }
}

// Titles are unescaped up to twice, and tags, comments, processing instructions and declarations
// are dropped; a removed tag leaves a blank, hence "Eilmeldung : Brand". A '<' that starts no tag,
// such as one before a digit or without a closing '>', stays as text, and so do '>' and '&'.
TEST(ParseTitles, MarkupIsRemovedAndComparisonSignsStay) {
    struct Case {
        const char* label;
        QByteArray document;
        QString title;
    };
    const std::vector<Case> cases{
        {"escaped comparison signs and ampersand",
         rss_item("<title>Preis &lt; 5 \u20AC &amp; &gt; 3 \u20AC</title>"),
         QStringLiteral("Preis < 5 \u20AC & > 3 \u20AC")},
        {"the same escaped twice",
         rss_item("<title>Preis &amp;lt; 5 \u20AC &amp;amp; &amp;gt; 3 \u20AC</title>"),
         QStringLiteral("Preis < 5 \u20AC & > 3 \u20AC")},
        {"escaped markup", rss_item("<title>&lt;b&gt;Eilmeldung&lt;/b&gt;: Brand</title>"),
         QStringLiteral("Eilmeldung : Brand")},
        {"markup escaped twice", rss_item("<title>&amp;lt;em&amp;gt;Neu&amp;lt;/em&amp;gt; heute</title>"),
         QStringLiteral("Neu heute")},
        {"markup and a sign in CDATA", rss_item("<title><![CDATA[<em>Neu</em>: a < b]]></title>"),
         QStringLiteral("Neu : a < b")},
        {"signs only in CDATA", rss_item("<title><![CDATA[3 < 4 > 2]]></title>"),
         QStringLiteral("3 < 4 > 2")},
        {"a sign before a digit", rss_item("<title>&lt;3 Berlin &gt;_&lt;</title>"),
         QStringLiteral("<3 Berlin >_<")},
        {"a tag between words", rss_item("<title>a&lt;br/&gt;b</title>"), QStringLiteral("a b")},
        {"a comment with a sign inside", rss_item("<title>&lt;!-- 1 &gt; 0 --&gt;Text</title>"),
         QStringLiteral("Text")},
        {"a processing instruction and a declaration",
         rss_item("<title>&lt;?php x ?&gt;Code &lt;!DOCTYPE html&gt;Ende</title>"),
         QStringLiteral("Code Ende")},
        {"a sign with no closing one", rss_item("<title>a &lt;b und c</title>"),
         QStringLiteral("a <b und c")},
        {"HTML title of an Atom entry",
         atom_entry("<title type=\"html\">&lt;i&gt;Kursiv&lt;/i&gt; &amp;amp; x &amp;lt; y</title>"
                    "<id>urn:x</id>"),
         QStringLiteral("Kursiv & x < y")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(single(c.document).title, c.title);
    }
}

// Everything inside the Atom source element describes another feed. It supplies no title, summary,
// link, date or id even though it comes first, and the entry's own id becomes the raw uid.
TEST(ParseFirstText, AtomSourceSubtreeSuppliesNothing) {
    const QByteArray document = atom_entry(
        "<source><id>urn:quelle</id><title>Quellfeed</title><updated>2020-01-01T00:00:00Z</updated>"
        "<subtitle>x</subtitle><link rel=\"alternate\" href=\"https://quelle.example/\"/>"
        "<summary>Quelltext</summary></source>"
        "<title>Eintrag</title><id>urn:eintrag</id><updated>2026-05-16T08:00:00Z</updated>"
        "<link rel=\"alternate\" href=\"https://x.example/eintrag\"/><summary>Eigentext</summary>");
    const Headline headline = single(document);
    EXPECT_EQ(headline.title, QStringLiteral("Eintrag"));
    EXPECT_EQ(headline.summary, QStringLiteral("Eigentext"));
    EXPECT_EQ(headline.link, QStringLiteral("https://x.example/eintrag"));
    EXPECT_EQ(headline.published_iso, QStringLiteral("2026-05-16T08:00:00+00:00"));
    EXPECT_EQ(headline.uid, _stable_uid(FEED.name, QStringLiteral("urn:eintrag"), QStringLiteral("Eintrag")));
}

// The raw uid falls back from a trimmed guid to the link, and without either to name, title and
// published time joined by '|'. _stable_uid then combines the raw uid with the name and title.
TEST(ParseFirstText, RawUidFallsBackToLinkThenToNameTitleAndDate) {
    const Headline with_guid =
        single(rss_item("<title>T</title><guid> g-1 </guid><link>https://x.example/1</link>"));
    EXPECT_EQ(with_guid.uid, _stable_uid(FEED.name, QStringLiteral("g-1"), QStringLiteral("T")));
    const Headline with_link = single(rss_item("<title>T</title><link>https://x.example/1</link>"));
    EXPECT_EQ(with_link.uid,
              _stable_uid(FEED.name, QStringLiteral("https://x.example/1"), QStringLiteral("T")));
    const Headline bare =
        single(rss_item("<title>T</title><pubDate>Sat, 16 May 2026 12:00:00 GMT</pubDate>"));
    EXPECT_EQ(bare.uid, _stable_uid(FEED.name, FEED.name + QStringLiteral("|T|") + bare.published_iso,
                                    QStringLiteral("T")));
}

// ---------------------------------------------------------------------------------------------------------
// Items and records

TEST(ParseItems, FindsItemsByDocumentKind) {
    // Where items are found depends on the document. RSS 1.0 items sit beside the channel, Atom
    // documents yield entry elements only, and an XHTML page yields nothing. Items whose title is
    // missing or blank are dropped, no topic filter removes a sports headline, and elements match
    // by local name even under an undeclared prefix.
    struct Case {
        const char* label;
        QByteArray document;
        QStringList titles;
    };
    const std::vector<Case> cases{
        {"RSS 1.0 items beside the channel",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
         "xmlns=\"http://purl.org/rss/1.0/\">"
         "<channel><title>C</title></channel><item><title>Eins</title></item><item><title>Zwei</title></item>"
         "</rdf:RDF>",
         {QStringLiteral("Eins"), QStringLiteral("Zwei")}},
        {"Atom takes entries only",
         "<feed "
         "xmlns=\"http://www.w3.org/2005/Atom\"><item><title>Nein</title></item><entry><title>Ja</title>"
         "</entry></feed>",
         {QStringLiteral("Ja")}},
        {"items without title are skipped",
         rss_item(
             "<title> </title></item><item><description>x</description></item><item><title>Bleibt</title>"),
         {QStringLiteral("Bleibt")}},
        {"no topic filter",
         rss_item("<title>Bundesliga: Test</title>"),
         {QStringLiteral("Bundesliga: Test")}},
        {"well-formed XHTML page",
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Seite</title></head><body><p>x</p></body>"
         "</html>",
         {}},
        {"undeclared namespace prefix still matches by local name",
         "<rss><channel><item><x:title>Praefix</x:title></item></channel></rss>",
         {QStringLiteral("Praefix")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QStringList titles;
        for (const Headline& headline : parse(c.document)) {
            titles.append(headline.title);
        }
        EXPECT_EQ(titles, c.titles);
    }
}

// Source, address, category and language are copied from the FeedConfig, and the fetch time is
// written in UTC with an explicit +00:00 offset. The published time is also converted to UTC:
// 08:00 at +02:00 becomes 06:00.
TEST(ParseItems, FillsTheRecordFromFeedAndFetchTime) {
    FeedConfig feed = FEED;
    feed.category = QStringLiteral("Raumfahrt");
    feed.language = QStringLiteral("en");
    const QList<Headline> headlines =
        parse(rss_item("<title>T</title><updated>2026-05-16T08:00:00+02:00</updated>"
                       "<published>2026-05-15T08:00:00Z</published>"),
              feed);
    ASSERT_EQ(headlines.size(), 1);
    const Headline& headline = headlines.first();
    EXPECT_EQ(headline.source, feed.name);
    EXPECT_EQ(headline.feed_url, feed.url);
    EXPECT_EQ(headline.category, QStringLiteral("Raumfahrt"));
    EXPECT_EQ(headline.language, QStringLiteral("en"));
    EXPECT_EQ(headline.fetched_iso, QStringLiteral("2026-05-17T12:00:00+00:00"));
    // Whichever date element comes first in the document wins.
    EXPECT_EQ(headline.published_iso, QStringLiteral("2026-05-16T06:00:00+00:00"));
}

TEST(ParseItems, InvalidFetchTimeMeansNow) {
    // A null QDateTime makes the parser use the current time. The 25 characters fit
    // "yyyy-MM-ddTHH:mm:ss+00:00", and the year check rules out an early default time.
    const QList<Headline> headlines = parse_feed(rss_item("<title>T</title>"), FEED, QDateTime());
    ASSERT_EQ(headlines.size(), 1);
    const QString fetched = headlines.first().fetched_iso;
    EXPECT_EQ(fetched.size(), 25);
    EXPECT_TRUE(fetched.endsWith(QLatin1String("+00:00")));
    EXPECT_GE(fetched.left(4).toInt(), 2026);
}

// Both titles differ only in magnitude, so they share one identity and only the first item is
// kept. With no date element, the published time comes from "Added May 17.20 UT." in the
// description: 0.20 of a day is 0.2 × 24 h = 4.8 h, which is 04:48. The year matches the fixed
// fetch time.
TEST(ParseItems, EmbeddedFractionalDateAndContentIdentity) {
    const QByteArray document =
        rss_item("<title>ZTF10Du (NEOCP): V 19.2</title><guid>a</guid><description>Added May 17.20 UT."
                 "</description></item><item><title>ZTF10Du (NEOCP): V 19.4</title><guid>b</guid>"
                 "<description>Added May 17.13 UT.</description>");
    const QList<Headline> headlines = parse(document);
    ASSERT_EQ(headlines.size(), 1);
    EXPECT_EQ(headlines.first().title, QStringLiteral("ZTF10Du (NEOCP): V 19.2"));
    EXPECT_EQ(headlines.first().published_iso, QStringLiteral("2026-05-17T04:48:00+00:00"));
}

// ---------------------------------------------------------------------------------------------------------
// Repair

TEST(ParseRepair, RepairsTextAsDocumented) {
    // _repair_common_feed_xml_errors returns decoded text. Bare ampersands and broken references
    // are escaped, while valid references, unknown names and entities declared in an internal DTD
    // stay. HTML named references become numeric ones, and names of markup characters stay escaped
    // so they cannot form tags. CDATA is left alone except for control characters, which are
    // removed everywhere apart from tab, newline and carriage return. Invalid UTF-8 gives one
    // U+FFFD per maximal ill-formed subsequence. The encoding comes from a byte-order mark first,
    // then the declaration, then UTF-8 for unknown names, and the mark itself is dropped.
    struct Case {
        const char* label;
        QByteArray payload;
        QString repaired;
    };
    const std::vector<Case> cases{
        {"bare ampersand", "<t>Forschung & Lehre</t>", QStringLiteral("<t>Forschung &amp; Lehre</t>")},
        {"references stay", "<t>&amp; &#228; &#xE4; &lt;b&gt;</t>",
         QStringLiteral("<t>&amp; &#228; &#xE4; &lt;b&gt;</t>")},
        {"broken references are escaped", "<t>&#; &#xZ; &a; &1x; AT&T</t>",
         QStringLiteral("<t>&amp;#; &amp;#xZ; &amp;a; &amp;1x; AT&amp;T</t>")},
        {"HTML names become characters", "<t>&auml;&nbsp;&Uuml;</t>",
         QStringLiteral("<t>&#228;&#160;&#220;</t>")},
        {"HTML names for markup characters stay escaped", "<t a=\"&quot;&QUOT;\">&LT;&AMP;</t>",
         QStringLiteral("<t a=\"&quot;&#34;\">&#60;&#38;</t>")},
        {"unknown names stay", "<t>&unbekannt;</t>", QStringLiteral("<t>&unbekannt;</t>")},
        {"declared entities stay",
         "<!DOCTYPE r [<!ENTITY auml \"A\"><!ENTITY site_name \"S\">]><r>&auml; &site_name;</r>",
         QStringLiteral(
             "<!DOCTYPE r [<!ENTITY auml \"A\"><!ENTITY site_name \"S\">]><r>&auml; &site_name;</r>")},
        {"CDATA unchanged", "<t><![CDATA[a & b &auml;]]> & </t>",
         QStringLiteral("<t><![CDATA[a & b &auml;]]> &amp; </t>")},
        {"control characters removed everywhere",
         "<t>a\x01"
         "b\x0b\x0c\x1f<![CDATA[c\x02]]>\t\n\r</t>",
         QStringLiteral("<t>ab<![CDATA[c]]>\t\n\r</t>")},
        {"one U+FFFD per maximal ill-formed subsequence",
         "<t>a\xC3(b\xE2\x82z\xF0\x9F\x98\xC0\xAF\xED\xA0\x80</t>",
         QStringLiteral("<t>a\uFFFD(b\uFFFDz\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD</t>")},
        {"valid UTF-8 decoded", "<t>\xC3\xA4\xF0\x9F\x98\x80</t>", QStringLiteral("<t>\u00E4\U0001F600</t>")},
        {"declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\xE4\xDF</t>",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\u00E4\u00DF</t>")},
        {"declared windows-1252", "<?xml version='1.0' encoding='windows-1252'?><t>\x80</t>",
         QStringLiteral("<?xml version='1.0' encoding='windows-1252'?><t>\u20AC</t>")},
        {"unknown encoding reads as UTF-8", "<?xml version=\"1.0\" encoding=\"x-mars-42\"?><t>\xC3\xA4</t>",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"x-mars-42\"?><t>\u00E4</t>")},
        {"byte-order mark wins over the declaration",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\xC3\xA4</t>",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\u00E4</t>")},
        {"UTF-16LE by its mark", QByteArray("\xFF\xFE<\0t\0>\0\xE4\0<\0/\0t\0>\0", 18),
         QStringLiteral("<t>\u00E4</t>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(_repair_common_feed_xml_errors(c.payload).toStdString(), c.repaired.toStdString());
    }
}

// Each document fails the first parse and succeeds after repair. Two stray Latin-1 bytes in UTF-8
// text become two replacement characters, and escaped markup is removed whether it was escaped
// once or twice.
TEST(ParseRepair, BrokenDocumentsParseOnTheSecondAttempt) {
    struct Case {
        const char* label;
        QByteArray document;
        QString title;
    };
    const std::vector<Case> cases{
        {"bare ampersand", rss_item("<title>Forschung & Lehre</title>"), QStringLiteral("Forschung & Lehre")},
        {"invalid UTF-8",
         rss_item("<title>Gr\xFC\xDF"
                  "e</title>"),
         QStringLiteral("Gr\uFFFD\uFFFDe")},
        {"control character",
         rss_item("<title>A\x01"
                  "B</title>"),
         QStringLiteral("AB")},
        {"HTML named reference", rss_item("<title>K&ouml;ln&nbsp;heute</title>"),
         QStringLiteral("Köln heute")},
        {"unknown encoding name",
         "<?xml version=\"1.0\" encoding=\"x-mars-42\"?><rss><channel><item><title>M\xC3\xA4rz</title></item>"
         "</channel></rss>",
         QStringLiteral("März")},
        {"declared ISO-8859-1 with a bare ampersand",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>Gr\xFC\xDF"
         "e & Co</title>"
         "</item></channel></rss>",
         QStringLiteral("Grüße & Co")},
        {"UTF-16 with a bare ampersand",
         utf16le_with_mark(QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss><channel>"
                                             "<item><title>\u00C4 & \u6F22</title></item></channel></rss>")),
         QStringLiteral("\u00C4 & \u6F22")},
        {"escaped twice", rss_item("<title>&amp;lt;b&amp;gt;Eilmeldung&amp;lt;/b&amp;gt; Text</title>"),
         QStringLiteral("Eilmeldung Text")},
        {"escaped once", rss_item("<title>&lt;b&gt;Eilmeldung&lt;/b&gt; Text</title>"),
         QStringLiteral("Eilmeldung Text")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(single(c.document).title.toStdString(), c.title.toStdString());
    }
}

// Even with an external DTD declared, a known HTML name still becomes its character, and an
// unknown name stays in the title as literal text.
TEST(ParseRepair, UndeclaredHtmlNamesInADocumentWithExternalSubset) {
    const QByteArray document =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\" "
        "\"http://my.netscape.com/publish/formats/rss-0.91.dtd\">\n<rss version=\"0.91\"><channel><item>"
        "<title>M&auml;rz &unbekannt; Ende</title></item></channel></rss>";
    EXPECT_EQ(single(document).title, QStringLiteral("März &unbekannt; Ende"));
}

// Empty input, plain text, mismatched tags and a reference to a control character fail both
// attempts. The message is the feed name and a fixed lead-in, followed by detail that must not be
// empty.
TEST(ParseErrors, UnreadableDocumentsRaiseFeedError) {
    const QString prefix = QStringLiteral("Testfeed: RSS/XML konnte nicht gelesen werden: ");
    const std::vector<QByteArray> documents{
        "", "kein xml", "<rss><channel><item><title>x</title></channel></rss>", "<rss>&#1;</rss>"};
    for (const QByteArray& document : documents) {
        SCOPED_TRACE(document.constData());
        const QString message = parse_error(document);
        EXPECT_TRUE(message.startsWith(prefix)) << message.toStdString();
        EXPECT_GT(message.size(), prefix.size());
    }
}

// The test's name says that when repair leaves text unchanged, the parse fails with the first
// error; the check itself only looks at the message's start. A bare ampersand in QString input is
// still repaired and parsed.
TEST(ParseErrors, TextPayloadUnchangedByRepairFailsWithTheFirstError) {
    const QString broken = QStringLiteral("<rss><channel></rss>");
    try {
        parse_feed(broken, FEED, fixed_fetch_time());
        FAIL() << "no error";
    } catch (const FeedError& error) {
        EXPECT_TRUE(
            error.message().startsWith(QStringLiteral("Testfeed: RSS/XML konnte nicht gelesen werden: ")));
    }
    const QString repairable =
        QStringLiteral("<rss><channel><item><title>A & B</title></item></channel></rss>");
    const QList<Headline> headlines = parse_feed(repairable, FEED, fixed_fetch_time());
    ASSERT_EQ(headlines.size(), 1);
    EXPECT_EQ(headlines.first().title, QStringLiteral("A & B"));
}

// A QString is already decoded, so the encoding declaration is ignored and the CJK characters,
// which ISO-8859-1 cannot hold, come through unchanged.
TEST(ParseErrors, TextPayloadIgnoresTheDeclaredEncoding) {
    const QString document =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item>"
                       "<title>Gr\u00FC\u00DFe \u6F22\u5B57</title></item></channel></rss>");
    const QList<Headline> headlines = parse_feed(document, FEED, fixed_fetch_time());
    ASSERT_EQ(headlines.size(), 1);
    EXPECT_EQ(headlines.first().title, QStringLiteral("Gr\u00FC\u00DFe \u6F22\u5B57"));
}

// ---------------------------------------------------------------------------------------------------------
// Hostile documents

TEST(ParseHostile, BillionLaughsIsNotExpanded) {
    // Ten levels of entities, each made of ten references to the level below, would expand into
    // 10^9 copies of "lol". The test passes on either a FeedError naming the feed or titles
    // shorter than 10 MiB.
    QByteArray document = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [\n<!ENTITY l0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        document += "<!ENTITY l" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            document += "&l" + QByteArray::number(level - 1) + ";";
        }
        document += "\">\n";
    }
    document += "]>\n<rss><channel><item><title>Bombe &l9;</title></item></channel></rss>";
    try {
        const QList<Headline> headlines = parse(document);
        for (const Headline& headline : headlines) {
            EXPECT_LT(headline.title.size(), 10 * 1024 * 1024);
        }
    } catch (const FeedError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Testfeed: ")));
    }
}

TEST(ParseHostile, ExpansionWithinTheDocumentIsBounded) {
    // Each level stays below libxml2's own amplification check; the text budget still caps the result.
    QByteArray document = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [\n<!ENTITY e0 \"" + QByteArray(4000, 'x') +
                          "\">\n<!ENTITY e1 \"&e0;&e0;&e0;&e0;\">\n<!ENTITY e2 \"&e1;&e1;&e1;&e1;\">\n"
                          "<!ENTITY e3 \"&e2;&e2;&e2;&e2;\">\n]>\n"
                          "<rss><channel><item><title>T</title><description>&e3;&e3;&e3;&e3;&e3;&e3;&e3;&e3;"
                          "</description></item></channel></rss>";
    try {
        const QList<Headline> headlines = parse(document);
        ASSERT_EQ(headlines.size(), 1);
        EXPECT_LE(headlines.first().summary.size(), std::max<qsizetype>(document.size(), 1 << 20));
    } catch (const FeedError&) {
        SUCCEED();
    }
}

// A temporary file holding a marker string is referenced through an external general entity, a
// parameter entity, an external DTD and an entity in an attribute. The marker must not appear in
// any headline field or in an error message, and titles must still start with the text before the
// reference.
TEST(ParseHostile, ExternalEntitiesAreNeverRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString secret_path = dir.filePath(QStringLiteral("geheim.txt"));
    QFile secret(secret_path);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("GEHEIMNIS-4711");
    secret.close();
    const QByteArray url = QUrl::fromLocalFile(secret_path).toEncoded();
    const std::vector<QByteArray> documents{
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY xxe SYSTEM \"" + url +
            "\">]>\n<rss><channel><item><title>Leck &xxe; Ende</title><description>&xxe;</description>"
            "<link>https://x.example/&xxe;</link></item></channel></rss>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY % p SYSTEM \"" + url +
            "\"> %p;]>\n<rss><channel><item><title>Leck Ende</title></item></channel></rss>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rss SYSTEM \"" + url +
            "\">\n<rss><channel><item><title>Leck Ende</title></item></channel></rss>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY xxe SYSTEM \"" + url +
            "\">]>\n<rss><channel><item><title a=\"&xxe;\">Leck & Ende</title></item></channel></rss>",
    };
    for (const QByteArray& document : documents) {
        SCOPED_TRACE(document.constData());
        try {
            for (const Headline& headline : parse(document)) {
                for (const QString& field : {headline.title, headline.summary, headline.link, headline.uid}) {
                    EXPECT_FALSE(field.contains(QStringLiteral("GEHEIMNIS"))) << field.toStdString();
                }
                EXPECT_TRUE(headline.title.startsWith(QStringLiteral("Leck")));
            }
        } catch (const FeedError& error) {
            EXPECT_FALSE(error.message().contains(QStringLiteral("GEHEIMNIS")));
        }
    }
}

// Entities declared in the internal subset do expand, including one built from two others.
TEST(ParseHostile, InternalEntitiesExpand) {
    const QByteArray document = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY site \"Beispiel &amp; Co\">"
                                "<!ENTITY mdash \"&#8212;\"><!ENTITY both \"&site;&mdash;\">]>\n"
                                "<rss><channel><item><title>Neu&mdash;&both;</title></item></channel></rss>";
    EXPECT_EQ(single(document).title, QStringLiteral("Neu\u2014Beispiel & Co\u2014"));
}

// Five thousand unclosed elements, a thousand NUL bytes, a byte-order mark cut after one byte, a
// UTF-16 declaration on single-byte text and stray markup must each either parse or raise a
// FeedError naming the feed.
TEST(ParseHostile, DeepNestingAndGarbageNeverCrash) {
    QByteArray deep;
    for (int i = 0; i < 5000; ++i) {
        deep += "<a>";
    }
    const std::vector<QByteArray> documents{deep, QByteArray(1000, '\0'), QByteArray("\xFF\xFE\x00", 3),
                                            "<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss/>", "<<<&&&>>>"};
    for (const QByteArray& document : documents) {
        try {
            parse(document);
        } catch (const FeedError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Testfeed: ")));
        }
    }
}

// Damaged copies of the fixtures (bytes overwritten, cut short) must give headlines or a FeedError, never
// anything worse; the sanitizer build runs this too.
TEST(ParseHostile, DamagedFixturesNeverCrash) {
    // A fixed-seed linear congruential generator makes the damage identical on every run, so a
    // failing case can be repeated. Each of 40 rounds per fixture overwrites one to four bytes
    // with characters that upset XML or UTF-8, and every fifth round also cuts the copy at a
    // random length.
    const QDir dir(test::data_path(QStringLiteral("feeds")));
    const QStringList fixtures = dir.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(fixtures.isEmpty());
    quint32 state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The low bits are shifted away and only the upper part of the state is used.
        return state >> 8;
    };
    const char replacements[] = {'&', '<', '>', '\0', '"', ';', '\xC3', '\xFF', ']', '!'};
    int parsed = 0;
    for (const QString& name : fixtures) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        for (int round = 0; round < 40; ++round) {
            QByteArray damaged = original;
            const int changes = 1 + static_cast<int>(next() % 4);
            // The emptiness check keeps the modulo from dividing by zero when a fixture file is
            // empty.
            for (int i = 0; i < changes && !damaged.isEmpty(); ++i) {
                damaged[static_cast<qsizetype>(next() % damaged.size())] =
                    replacements[next() % sizeof(replacements)];
            }
            if (round % 5 == 0) {
                // size() + 1 lets the cut fall anywhere from an empty copy to the full one.
                damaged.truncate(static_cast<qsizetype>(next() % (damaged.size() + 1)));
            }
            try {
                for (const Headline& headline : parse(damaged)) {
                    EXPECT_FALSE(headline.title.isEmpty());
                }
                ++parsed;
            } catch (const FeedError& error) {
                EXPECT_TRUE(error.message().startsWith(QStringLiteral("Testfeed: ")))
                    << error.message().toStdString();
            }
        }
    }
    // At least one damaged copy must still parse, which shows the damage does not make every
    // document fail.
    EXPECT_GT(parsed, 0);
}

// Four threads each parse a good document, a repairable one and a broken one 200 times and compare
// the results with those from the main thread. Each thread writes only its own slot in mismatches,
// so the vector needs no lock.
TEST(ParseThreads, ParsesConcurrentlyWithTheSameResults) {
    const QByteArray good =
        rss_item("<title>Eins</title><link>../a.html</link></item><item><title>Zwei</title>");
    const QByteArray broken = rss_item("<title>A & B</title>");
    const QList<Headline> expected_good = parse(good);
    const QList<Headline> expected_broken = parse(broken);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (parse(good) != expected_good || parse(broken) != expected_broken ||
                    parse_error("<rss><x></rss>").isEmpty()) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Feed link types match in any letter case. text/xml counts as a feed type, while HTML, JSON and
// an empty type do not.
TEST(ParseLinkTypes, FeedTypesAreRecognised) {
    struct Case {
        QString type;
        bool feed;
    };
    const std::vector<Case> cases{{QStringLiteral("application/rss+xml"), true},
                                  {QStringLiteral("application/ATOM+XML"), true},
                                  {QStringLiteral("text/xml"), true},
                                  {QStringLiteral("text/html"), false},
                                  {QString(), false},
                                  {QStringLiteral("application/json"), false}};
    for (const Case& c : cases) {
        EXPECT_EQ(_is_feed_link_type(c.type), c.feed) << c.type.toStdString();
    }
}

} // namespace
} // namespace merevane
