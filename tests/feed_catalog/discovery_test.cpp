/*
 * Tests feed discovery: reading feed links out of arbitrary HTML, the URL and name heuristics
 * applied to them, and the refusal of addresses in the user's own network. collect_feed_links is
 * checked on small pages, on pages in various encodings and on a large malformed page. The helpers
 * with a leading underscore are tested one by one. The local-network check gets a fake resolver so
 * that its lookups can be counted.
 */
#include "feed_catalog/feed_catalog.h"

#include <QElapsedTimer>
#include <QHash>
#include <gtest/gtest.h>

namespace merevane::feed_catalog {
namespace {

// Base for relative links; the trailing slash makes "b.atom" resolve under /service/rss/ while
// "/a.xml" resolves from the host root.
const QUrl PAGE(QStringLiteral("https://example.org/service/rss/"));

// An empty content type means no header charset, so the page itself decides its encoding.
QList<FoundLink> links(const QByteArray& html, const QString& content_type = {}) {
    return collect_feed_links(html, PAGE, content_type);
}

struct LinkCase {
    const char* name;
    QByteArray html;
    QList<FoundLink> expected;
};

class CollectFeedLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CollectFeedLinks, FindsTheLinksOfThePage) {
    const LinkCase& c = GetParam();
    EXPECT_EQ(links(c.html), c.expected);
}

FoundLink link(const char* url, const QString& label) {
    return FoundLink{QString::fromUtf8(url), label};
}

// The fifth argument turns each case's name into the test name, so a failure names the page that
// broke.
INSTANTIATE_TEST_SUITE_P(
    Pages, CollectFeedLinks,
    ::testing::Values(
        LinkCase{"link_alternate_and_type",
                 R"(<html><head><LINK REL="Alternate" href="/a.xml" title=" Alle  Meldungen ">
                    <link type="application/atom+xml" href="b.atom"><link rel="stylesheet" href="s.css">
                    <link rel="alternate" href=""></head></html>)",
                 {link("https://example.org/a.xml", QStringLiteral("Alle Meldungen")),
                  link("https://example.org/service/rss/b.atom", QString())}},
        LinkCase{"anchors_in_a_table_relative_to_the_page",
                 R"(<table><tr><td><a href="politik.xml"> Politik &amp; <b>Wirtschaft</b> </a></td>
                    <td><a href="../x.rss">M&uuml;nchen&nbsp;&hellip;</a></td><td><a href="/news/rss.xml"></a>
                    </td><td><a>kein Ziel</a></td></tr></table>)",
                 {link("https://example.org/service/rss/politik.xml", QStringLiteral("Politik & Wirtschaft")),
                  link("https://example.org/service/x.rss", QStringLiteral("München …")),
                  link("https://example.org/news/rss.xml", QString())}},
        LinkCase{"root_paths_query_fragment_dots_and_other_schemes",
                 R"(<a href="/q.php?x=rss#top">Q</a><a href="/a/../b/./c.xml">Punkte</a>
                    <a href="//cdn.example/feed">Protokoll</a><a href="/pfad mit leer.xml">Leer</a>
                    <a href="mailto:x@example.org">Mail</a>)",
                 {link("https://example.org/q.php?x=rss#top", QStringLiteral("Q")),
                  link("https://example.org/b/c.xml", QStringLiteral("Punkte")),
                  link("https://cdn.example/feed", QStringLiteral("Protokoll")),
                  link("https://example.org/pfad%20mit%20leer.xml", QStringLiteral("Leer")),
                  link("mailto:x@example.org", QStringLiteral("Mail"))}},
        LinkCase{"script_and_style_text_is_no_label",
                 R"(<a href="/f.xml">Feed<script>var x = "<a href='/evil.xml'>böse</a>";</script>
                    <style>.a{}</style></a>)",
                 {link("https://example.org/f.xml", QStringLiteral("Feed"))}},
        LinkCase{"unclosed_anchor_is_closed_by_the_next",
                 R"(<p><a href="/eins.xml">Eins<a href="/zwei.xml">Zwei</a></p>)",
                 {link("https://example.org/eins.xml", QStringLiteral("Eins")),
                  link("https://example.org/zwei.xml", QStringLiteral("Zwei"))}}),
    [](const ::testing::TestParamInfo<LinkCase>& param_info) { return std::string(param_info.param.name); });

TEST(CollectFeedLinks, ReadsThePageInItsEncoding) {
    const QString expected = QStringLiteral("Nachrichten für München");
    const QByteArray latin1 = "<a href=\"/l.xml\">Nachrichten f\xfcr M\xfcnchen</a>";
    const QByteArray utf8 = QByteArray("<a href=\"/l.xml\">") + expected.toUtf8() + "</a>";
    // Undeclared and not valid UTF-8: the Western encoding such pages use.
    EXPECT_EQ(links(latin1).value(0).label, expected);
    EXPECT_EQ(links(utf8).value(0).label, expected);
    EXPECT_EQ(links(latin1, QStringLiteral("text/html; charset=ISO-8859-1")).value(0).label, expected);
    // A meta charset in the page works like the header one.
    EXPECT_EQ(links("<meta charset=\"iso-8859-1\">" + latin1).value(0).label, expected);
    EXPECT_EQ(links("\xEF\xBB\xBF" + utf8).value(0).label, expected);
    // A header charset no converter knows still gives the links.
    EXPECT_EQ(links(utf8, QStringLiteral("text/html; charset=x-unbekannt")).value(0).url,
              QStringLiteral("https://example.org/l.xml"));
    // Called with an empty content type, so the bytes alone choose the encoding.
    EXPECT_EQ(_page_encoding(latin1, {}), QByteArray("windows-1252"));
    EXPECT_EQ(_page_encoding(utf8, {}), QByteArray("UTF-8"));
}

TEST(LooksLikeFeedUrl, AcceptsFeedsAndRejectsPagesAndOtherSchemes) {
    // Accepted: .xml, .rss and .atom endings in any case, a final "feed" segment with or without a
    // slash, "rss" in a file name or a query value. Refused: non-web schemes, an empty host, and
    // paths whose "rss" or "feed" belongs to a longer word or sits under an oembed or reader path,
    // or ends in "/rss/" as a directory.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/news/rss.xml", true},
        {"http://example.org/a.RSS", true},
        {"https://example.org/x.atom", true},
        {"https://example.org/feed", true},
        {"https://example.org/blog/feed/", true},
        {"https://example.org/rssfeed.php", true},
        {"https://example.org/rss", true},
        {"https://example.org/index.php?format=RSS", true},
        {"https://example.org/about", false},
        {"https://example.org/", false},
        {"ftp://example.org/rss.xml", false},
        {"javascript:alert('rss.xml')", false},
        {"https:///rss.xml", false},
        {"https://example.org/oembed/rss.xml", false},
        {"https://example.org/rss-reader/feed", false},
        {"https://example.org/service/rss-feeds/", false},
        {"https://example.org/rssfeeds", false},
        {"https://example.org/rss-angebot", false},
        {"https://example.org/sonstiges/rss/", false},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(_looks_like_feed_url(QString::fromUtf8(url)), expected) << url;
    }
}

TEST(FeedNameFromUrl, UsesTheLastPathSegment) {
    const QString page = QStringLiteral("tagesschau RSS-Feeds");
    // The last path segment without its extension, after the page name and ": ".
    EXPECT_EQ(_feed_name_from_url(QStringLiteral("https://e.org/news/rss.xml"), page),
              QStringLiteral("tagesschau RSS-Feeds: rss"));
    // A trailing slash is ignored and underscores and hyphens become spaces.
    EXPECT_EQ(_feed_name_from_url(QStringLiteral("https://e.org/a/inland_news-feed.rss/"), page),
              QStringLiteral("tagesschau RSS-Feeds: inland news feed"));
    // With no path segment the name falls back to "RSS".
    EXPECT_EQ(_feed_name_from_url(QStringLiteral("https://e.org/"), page), QStringLiteral("tagesschau RSS-Feeds: RSS"));
    // 100 x's plus ".xml" give 60 x's: the extension is dropped and the segment cut to 60
    // characters.
    EXPECT_EQ(_feed_name_from_url(QStringLiteral("https://e.org/") + QString(100, u'x') + QStringLiteral(".xml"),
                                  page),
              page + QStringLiteral(": ") + QString(60, u'x'));
}

TEST(CleanDiscoveredName, DropsControlsCollapsesAndCuts) {
    // Line breaks and tabs collapse to single spaces, the bell and the bidirectional override
    // character are removed, and the ends are trimmed.
    EXPECT_EQ(_clean_discovered_name(QStringLiteral(" Alle\n\tMeldungen\u0007 \u202Eneu ")),
              QStringLiteral("Alle Meldungen neu"));
    EXPECT_EQ(_clean_discovered_name(QString(200, u'a')).size(), MAX_DISCOVERED_NAME_LENGTH);
    // A cut never leaves half of a character outside the basic plane.
    const QString emoji = QString(59, u'a') + QStringLiteral("\U0001F600");
    // 59 letters plus a surrogate pair make 61 UTF-16 units. With MAX_DISCOVERED_NAME_LENGTH at 60
    // (as the 200-letter case shows), the cut would split the pair, so the whole emoji goes and 59
    // remain.
    EXPECT_EQ(_clean_discovered_name(emoji), QString(59, u'a'));
    EXPECT_EQ(_clean_discovered_name(QStringLiteral("<img src=x onerror=alert(1)>")),
              QStringLiteral("<img src=x onerror=alert(1)>")); // text stays text; views show it plain
}

TEST(IsLocalAddress, RecognisesTheUsersOwnNetwork) {
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost:631/feed", true},
        {"http://LOCALHOST./feed", true},
        {"http://printer.local/rss", true},
        {"http://app.localhost/rss", true},
        {"http://router/rss", true},
        {"http://2130706433/rss", true},
        {"http://127.0.0.1/rss", true},
        {"http://10.1.2.3/rss", true},
        {"http://172.16.0.1/rss", true},
        {"http://172.32.0.1/rss", false},
        {"http://192.168.0.1/cgi?rss=1", true},
        {"http://169.254.1.1/rss", true},
        {"http://100.64.0.1/rss", true},
        {"http://0.0.0.0/rss", true},
        {"http://[::1]/rss", true},
        {"http://[::]/rss", true},
        {"http://[fd00::1]/rss", true},
        {"http://[fe80::1]/rss", true},
        {"http://[::ffff:192.168.1.1]/rss", true},
        {"https://www.tagesschau.de/rss", false},
        {"https://8.8.8.8/rss", false},
        {"https://[2001:db8::1]/rss", false},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(_is_local_address(QUrl(QString::fromUtf8(url))), expected) << url;
    }
}

TEST(DiscoveryHosts, NamesThatResolveIntoTheLocalNetworkAreRefused) {
    const QHash<QString, QList<QHostAddress>> answers{
        {QStringLiteral("intern.example.org"), {QHostAddress(QStringLiteral("192.168.1.20"))}},
        {QStringLiteral("gemischt.example.org"),
         {QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("fd12::7"))}},
        {QStringLiteral("schleife.example.org"), {QHostAddress(QStringLiteral("127.0.0.1"))}},
        {QStringLiteral("oeffentlich.example.org"),
         {QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("2001:db8::1"))}},
    };
    QStringList asked;
    // Records every host it is asked for, so each case can check whether a lookup happened;
    // unknown names get an empty list.
    const HostResolver resolve = [&](const QString& host) {
        asked.append(host);
        return answers.value(host);
    };
    const QStringList allowed{QStringLiteral("127.0.0.1"), QStringLiteral("erlaubt.example.org")};
    const struct {
        const char* url;
        const char* refusal;
        bool asks;
    } cases[] = {
        {"https://intern.example.org/rss",
         "Adresse im lokalen Netz wird nicht abgerufen: intern.example.org "
         "(192.168.1.20)",
         true},
        {"https://gemischt.example.org/rss",
         "Adresse im lokalen Netz wird nicht abgerufen: gemischt.example.org "
         "(fd12::7)",
         true},
        {"https://schleife.example.org/rss",
         "Adresse im lokalen Netz wird nicht abgerufen: schleife.example.org "
         "(127.0.0.1)",
         true},
        {"https://oeffentlich.example.org/rss", "", true},
        // A name that does not resolve now is left to the request, which fails on its own.
        {"https://unbekannt.example.org/rss", "", true},
        {"http://localhost:8080/feed", "Adresse im lokalen Netz wird nicht abgerufen: localhost", false},
        {"http://127.0.0.1./feed", "Adresse im lokalen Netz wird nicht abgerufen: 127.0.0.1.", false},
        {"http://10.0.0.1/feed", "Adresse im lokalen Netz wird nicht abgerufen: 10.0.0.1", false},
        {"https://8.8.8.8/rss", "", false},
        {"http://127.0.0.1:1234/feed.xml", "", false},
        {"https://erlaubt.example.org/rss", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Reset per case, because the resolver appends across all cases.
        asked.clear();
        EXPECT_EQ(_local_network_refusal(QUrl(QString::fromUtf8(c.url)), allowed, resolve),
                  QString::fromUtf8(c.refusal));
        EXPECT_EQ(!asked.isEmpty(), c.asks);
    }
    // The system's resolver by default; "localhost" comes from the hosts file, not from the network.
    EXPECT_TRUE(_local_network_refusal(QUrl(QStringLiteral("http://localhost/feed")), {})
                    .startsWith(QStringLiteral("Adresse im lokalen Netz")));
}

// About 1 MB of what broken and hostile pages contain: unclosed tags, 100,000 anchors, scripts,
// entity soup, deep nesting and stray bytes.
QByteArray hostile_page() {
    // Every pass of the loop adds an unclosed anchor "/fN.xml" with label "F". One pass in ten
    // also adds each kind of debris: nested unclosed tables, a script writing an anchor, broken
    // entities, and a javascript href with stray bytes.
    QByteArray page = "<html><body>";
    // About 1.2 MB reserved so the 100,000 appends do not reallocate repeatedly.
    page.reserve(1200 * 1024);
    for (int i = 0; i < 100000; ++i) {
        switch (i % 10) {
        case 0:
            page += "<div><span><table><tr><td>";
            break;
        case 1:
            page += "<script>document.write('<a href=\"/x.xml\">')</script>";
            break;
        case 2:
            page += "&amp;&#0;&#x110000;&#99999999;&bogus;&lt&gt;&#";
            break;
        case 3:
            page += "<a href='&#x6A;avascript:x'>\xff\xfe\x00</a>";
            break;
        default:
            break;
        }
        page += "<a href=\"/f" + QByteArray::number(i) + ".xml\">F";
    }
    return page;
}

TEST(CollectFeedLinks, HostilePageOfOneMegabyteIsReadWithoutHarm) {
    const QByteArray page = hostile_page();
    // Guards the premise that the page really passes 1 MB before testing the parser on it.
    ASSERT_GT(page.size(), 1000 * 1000);
    const QList<FoundLink> found = links(page);
    // Every anchor is closed by the next one; what the parser recovers is enough, not pinned exactly.
    EXPECT_GE(found.size(), 100000);
    for (const FoundLink& item : found) {
        // Each label must stay bounded even where unclosed anchors run into each other.
        ASSERT_LE(item.label.size(), 4096 + 1);
    }
    // A megabyte of '<' and an empty page both give no links.
    EXPECT_TRUE(links(QByteArray(1024 * 1024, '<')).isEmpty());
    EXPECT_TRUE(links(QByteArray()).isEmpty());
}

} // namespace
} // namespace merevane::feed_catalog
