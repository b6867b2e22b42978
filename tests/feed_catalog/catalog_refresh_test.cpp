#include "feed_catalog/feed_catalog.h"
#include "json_io/atomic_file.h"
#include "rss_service/dates.h"
#include "rss_service/http_test_server.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

namespace merevane::feed_catalog {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpTestServer;

// Key order expected for refreshed items; unlike merged user items, there is no local_user_feed.
const QStringList ITEM_KEYS{"name",           "url",           "category",       "language",
                            "enabled",        "speech_enabled", "source",        "checked_iso",
                            "status",         "headline_count", "items_last_24h", "latest_item_iso",
                            "latest_age_hours", "latest_title", "error"};

QStringList keys_of(const json::Value& object) {
    QStringList keys;
    for (const auto& member : object.GetObject()) {
        keys.append(QString::fromUtf8(member.name.GetString()));
    }
    return keys;
}

QString text(const json::Value& object, const char* key) {
    return json::to_text(object[key]);
}

// An RSS document whose items were published the given hours ago (negative: no date).
QByteArray rss(const QList<std::pair<QString, double>>& items) {
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>";
    int n = 0;
    for (const auto& [title, hours_ago] : items) {
        body += "<item><guid>g" + QByteArray::number(++n) + "</guid><title>" + title.toUtf8() + "</title>";
        if (hours_ago >= 0) {
            // Negative seconds move the date into the past.
            const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(static_cast<qint64>(-hours_ago * 3600));
            body += "<pubDate>" + when.toString(Qt::RFC2822Date).toUtf8() + "</pubDate>";
        }
        body += "<link>https://example.org/" + QByteArray::number(n) + "</link></item>";
    }
    return body + "</channel></rss>";
}

// Defaults to UTF-8; the Latin page overrides it with a bare type.
HttpResponse html(const QByteArray& body, const QByteArray& type = "text/html; charset=utf-8") {
    return HttpResponse::ok(body, type);
}

// Directory pages and feeds as publishers serve them, and the ways they fail.
HttpResponse serve(const HttpRequest& request, quint16 port) {
    const QByteArray path = request.target;
    const QByteArray self = "http://127.0.0.1:" + QByteArray::number(port);
    // Any path served as a feed answers with the same two items; broken.xml fails with 500.
    if (path.startsWith("/feeds/") || path == "/news/rss.xml" || path == "/pages/sub/politik.xml") {
        if (path == "/feeds/broken.xml") {
            return HttpResponse::error(500, "Internal Server Error");
        }
        return HttpResponse::ok(rss({{QStringLiteral("Neu"), 2.0}, {QStringLiteral("Alt"), 30.0}}));
    }
    // The first link has a feed type and a title, which becomes the item's name. The second has
    // neither and is expected to be ignored.
    if (path == "/pages/alternate.html") {
        return html("<html><head><link rel=\"alternate\" type=\"application/rss+xml\" title=\"Alle Meldungen\" "
                    "href=\"/feeds/alt.xml\"><link rel=\"alternate\" hreflang=\"en\" href=\"/en/about\">"
                    "</head><body>Feeds</body></html>");
    }
    // Holds a relative link, a link text with an entity and markup, an empty link text, the
    // built-in feed's own address, that address with a trailing slash, and a non-feed link. The
    // expected names show the text cleaned up and a name given to the empty link. The exact
    // address is dropped as a duplicate, the slashed twin is kept, and no Impressum item appears.
    if (path == "/pages/table.html") {
        return html("<table><tr><td><a href=\"../feeds/t1.rss\">Wissen &amp; <b>Technik</b></a></td>"
                    "<td><a href=\"/news/rss.xml\"></a></td>"
                    "<td><a href=\"" + self + "/feeds/builtin.xml\">Schon bekannt</a></td>"
                    "<td><a href=\"" + self + "/feeds/builtin.xml/\">Mit Schrägstrich</a></td>"
                    "<td><a href=\"/impressum\">Impressum</a></td></tr></table>");
    }
    // Served without a charset and with bytes that are not UTF-8; the expected item name shows the
    // text is still read correctly.
    if (path == "/pages/latin1.html") {
        return html("<ul><li><a href=\"/feeds/latin.xml\">Nachrichten f\xfcr M\xfcnchen</a></li></ul>", "text/html");
    }
    // Redirects to /pages/sub/, so its relative link must resolve against the new address.
    if (path == "/pages/redirect") {
        return HttpResponse::redirect(self + "/pages/sub/");
    }
    if (path == "/pages/sub/") {
        return html("<a href=\"politik.xml\">Politik</a>");
    }
    // Both must be ended by the refresh's deadline or timeout.
    if (path == "/pages/trickle") {
        return HttpResponse::trickle();
    }
    if (path == "/pages/silent") {
        return HttpResponse::never_answer();
    }
    // Holds a home-network address, a 10.x address, the name localhost and ::1 on this very
    // server's port. None is expected in the catalog, and the last two are expected never to be
    // requested.
    if (path == "/pages/private.html") {
        return html("<a href=\"http://192.168.0.1/cgi?rss=1&amp;cmd=reboot\">Router</a>"
                    "<a href=\"http://localhost:" + QByteArray::number(port) + "/feeds/local.xml\">Lokal</a>"
                    "<a href=\"http://[::1]:" + QByteArray::number(port) + "/feeds/v6.xml\">IPv6</a>"
                    "<a href=\"http://10.0.0.1/feed\">Privat</a>");
    }
    // Every hop redirects: fine.rss to a feed on this same host, the others sooner or later to a
    // loopback address or local name.
    if (path == "/pages/hops.html") {
        return html("<a href=\"/hop/localhost.rss\">Umweg</a><a href=\"/hop/loopback.rss\">Umweg 2</a>"
                    "<a href=\"/hop/v6.rss\">Umweg 6</a><a href=\"/hop/twice.rss\">Zwei Sprünge</a>"
                    "<a href=\"/hop/fine.rss\">Erlaubt</a>");
    }
    if (path.startsWith("/hop/")) {
        const QByteArray port_text = QByteArray::number(port);
        if (path == "/hop/localhost.rss") {
            return HttpResponse::redirect("http://localhost:" + port_text + "/feeds/hidden.xml");
        }
        if (path == "/hop/loopback.rss") {
            return HttpResponse::redirect("http://127.0.0.2:" + port_text + "/feeds/hidden.xml", 301);
        }
        if (path == "/hop/v6.rss") {
            return HttpResponse::redirect("http://[::1]:" + port_text + "/feeds/hidden.xml", 307);
        }
        // The first hop stays on this host and is allowed; its target then redirects on to
        // localhost.
        if (path == "/hop/twice.rss") {
            return HttpResponse::redirect("/hop/localhost.rss");
        }
        return HttpResponse::redirect("/feeds/after.xml");
    }
    // Everything else, including /pages/missing, gets a 404.
    return HttpResponse::error(404, "Not Found");
}

class CatalogRefresh : public ::testing::Test {
protected:
    // The handler reads the port at request time through this. server_ is declared last, so it is
    // built after the other members and destroyed before them; path_ relies on dir_ being declared
    // above it.
    CatalogRefresh() : server_([this](const HttpRequest& request) { return serve(request, server_.port()); }) {}

    QString url(const char* path) const { return server_.url(QString::fromUtf8(path)); }

    feed_suggestions::DiscoveryPage page(const char* name, const char* path) const {
        return {QString::fromUtf8(name), url(path), QStringLiteral("Wissenschaft"), QStringLiteral("de")};
    }

    // Three suggestions: one fails with HTTP 500, and one has an address that also appears on the
    // table page. The eight pages cover every kind served above.
    RefreshOptions options() const {
        RefreshOptions result;
        result.timeout_seconds = 1.0;
        result.local_hosts_allowed = {QStringLiteral("127.0.0.1")};
        result.suggestions = QList<FeedConfig>{
            FeedConfig{QStringLiteral("Gut"), url("/feeds/ok.xml"), QStringLiteral("Politik"), QStringLiteral("de")},
            FeedConfig{QStringLiteral("Kaputt"), url("/feeds/broken.xml"), QStringLiteral("Politik"),
                       QStringLiteral("de")},
            FeedConfig{QStringLiteral("Eingebaut"), url("/feeds/builtin.xml"), QStringLiteral("Technik"),
                       QStringLiteral("en")},
        };
        result.pages = QList<feed_suggestions::DiscoveryPage>{
            page("Alternate", "/pages/alternate.html"), page("Tabelle", "/pages/table.html"),
            page("Latin", "/pages/latin1.html"),        page("Umleitung", "/pages/redirect"),
            page("Tröpfeln", "/pages/trickle"),         page("Stumm", "/pages/silent"),
            page("Privat", "/pages/private.html"),      page("Fehlt", "/pages/missing"),
        };
        return result;
    }

    // Counts requests whose target equals path exactly, trailing slash included.
    int hits(const QByteArray& path) const {
        int count = 0;
        for (const HttpRequest& request : server_.requests()) {
            count += request.target == path ? 1 : 0;
        }
        return count;
    }

    QTemporaryDir dir_;
    QString path_ = dir_.filePath(QStringLiteral("daten/rss-feed-vorschlaege.json"));
    CatalogFileLock lock_;
    HttpTestServer server_;
};

TEST_F(CatalogRefresh, TestsSuggestionsDiscoversFeedsAndWritesTheCatalog) {
    QElapsedTimer timer;
    timer.start();
    const json::Document document = refresh_feed_catalog(path_, lock_, options());
    const qint64 elapsed_ms = timer.elapsed();

    EXPECT_EQ(keys_of(document), (QStringList{"schema", "generated_at", "feeds"}));
    const auto items = document["feeds"].GetArray();
    QStringList names;
    QStringList sources;
    for (const json::Value& item : items) {
        EXPECT_EQ(keys_of(item), ITEM_KEYS) << text(item, "name").toStdString();
        names.append(text(item, "name"));
        sources.append(text(item, "source"));
    }
    // Suggestions come first in their given order, then discoveries page by page; the trickling,
    // silent, private and missing pages add nothing. Tabelle contributes three items, giving 3 + 1
    // + 3 + 1 + 1 = 9.
    EXPECT_EQ(names, (QStringList{"Gut", "Kaputt", "Eingebaut", "Alle Meldungen", "Wissen & Technik",
                                  "Tabelle: rss", "Mit Schrägstrich", "Nachrichten für München", "Politik"}));
    // Suggestions carry BUILT_IN_CATALOG_SOURCE; discovered items name their page after a fixed
    // prefix.
    EXPECT_EQ(sources.mid(0, 3), QStringList(3, QString::fromUtf8(BUILT_IN_CATALOG_SOURCE)));
    EXPECT_EQ(sources[3], QStringLiteral("RSS-Autodiscovery: Alternate"));
    EXPECT_EQ(sources[8], QStringLiteral("RSS-Autodiscovery: Umleitung"));

    const json::Value& ok = items[0];
    EXPECT_EQ(text(ok, "status"), QStringLiteral("OK"));
    // Both items count as headlines; only the 2-hour-old one is within the last day.
    EXPECT_EQ(ok["headline_count"].GetInt(), 2);
    EXPECT_EQ(ok["items_last_24h"].GetInt(), 1);
    EXPECT_EQ(text(ok, "latest_title"), QStringLiteral("Neu"));
    EXPECT_NEAR(ok["latest_age_hours"].GetDouble(), 2.0, 0.2);
    // Checked items take the catalog's generation time as their check time.
    EXPECT_EQ(text(ok, "checked_iso"), text(document, "generated_at"));
    EXPECT_EQ(text(ok, "error"), QString());

    const json::Value& broken = items[1];
    EXPECT_EQ(text(broken, "status"), QStringLiteral("Fehler"));
    EXPECT_TRUE(text(broken, "error").startsWith(QStringLiteral("Kaputt: ")));
    EXPECT_TRUE(broken["latest_age_hours"].IsNull());
    // A failed check still gives 0 here, not null, unlike its age.
    EXPECT_EQ(broken["items_last_24h"].GetInt(), 0);

    // Relative links resolved against the address the page came from, after the redirect.
    EXPECT_EQ(text(items[8], "url"), url("/pages/sub/politik.xml"));
    // Discovered items take category and language from their page.
    EXPECT_EQ(text(items[4], "url"), url("/feeds/t1.rss"));
    EXPECT_EQ(text(items[4], "category"), QStringLiteral("Wissenschaft"));
    EXPECT_EQ(text(items[4], "language"), QStringLiteral("de"));
    for (rapidjson::SizeType i = 3; i < items.Size(); ++i) {
        EXPECT_EQ(text(items[i], "status"), QStringLiteral("OK")) << text(items[i], "name").toStdString();
    }

    // The built-in address is tested once; its twin with a trailing "/" is a feed of its own.
    EXPECT_EQ(hits("/feeds/builtin.xml"), 1);
    EXPECT_EQ(hits("/feeds/builtin.xml/"), 1);
    // Nothing in the private network or on a local name was asked, not even on this machine.
    EXPECT_EQ(hits("/feeds/local.xml"), 0);
    EXPECT_EQ(hits("/feeds/v6.xml"), 0);
    for (const json::Value& item : items) {
        EXPECT_FALSE(text(item, "url").contains(QLatin1String("192.168.")));
        EXPECT_FALSE(text(item, "url").contains(QLatin1String("10.0.0.1")));
    }
    // Each page was asked once, with the discovery agent only.
    EXPECT_EQ(hits("/pages/trickle"), 1);
    EXPECT_EQ(hits("/pages/silent"), 1);
    // Page requests other than feed fetches, meaning those not ending in .xml, must carry exactly
    // one User-Agent header equal to DISCOVERY_USER_AGENT.
    for (const HttpRequest& request : server_.requests()) {
        if (request.target.startsWith("/pages/") && !request.target.endsWith(".xml")) {
            EXPECT_EQ(request.header_values("User-Agent"), QList<QByteArray>{DISCOVERY_USER_AGENT});
        }
    }
    // The trickling page ends at its deadline (3 x 1 s), the silent one at its timeout (1 s); the
    // rest is local and quick. Generous for a loaded machine, far below a trickle without a deadline.
    EXPECT_LT(elapsed_ms, 20000);

    // The file holds exactly the returned document, pretty-printed.
    const FileReadResult written = read_whole_file(path_);
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.data, json::to_pretty_bytes(document));
}

// The only page is hops.html. The resolver records each host it is asked for and resolves nothing,
// so any lookup would show up in resolved.
TEST_F(CatalogRefresh, DiscoveredFeedsAreNotFollowedIntoTheLocalNetwork) {
    RefreshOptions opts = options();
    opts.suggestions = QList<FeedConfig>{FeedConfig{QStringLiteral("Gut"), url("/feeds/ok.xml"),
                                                    QStringLiteral("Politik"), QStringLiteral("de")}};
    opts.pages = QList<feed_suggestions::DiscoveryPage>{page("Umwege", "/pages/hops.html")};
    QStringList resolved;
    opts.resolve_host = [&resolved](const QString& host) {
        resolved.append(host);
        return QList<QHostAddress>{};
    };
    const json::Document document = refresh_feed_catalog(path_, lock_, opts);
    // Pointers into document stay valid because the document is not changed after this.
    QHash<QString, const json::Value*> by_name;
    for (const json::Value& item : document["feeds"].GetArray()) {
        by_name.insert(text(item, "name"), &item);
    }
    // All four are refused, Zwei Sprünge at its second hop, and the reason appears in the error
    // text.
    for (const char* name : {"Umweg", "Umweg 2", "Umweg 6", "Zwei Sprünge"}) {
        SCOPED_TRACE(name);
        const json::Value* item = by_name.value(QString::fromUtf8(name));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(text(*item, "status"), QStringLiteral("Fehler"));
        EXPECT_TRUE(text(*item, "error")
                        .contains(QStringLiteral(
                            "Weiterleitung abgelehnt: Adresse im lokalen Netz wird nicht abgerufen: ")))
            << text(*item, "error").toStdString();
    }
    // The redirect within the allowed host is followed.
    ASSERT_NE(by_name.value(QStringLiteral("Erlaubt")), nullptr);
    EXPECT_EQ(text(*by_name.value(QStringLiteral("Erlaubt")), "status"), QStringLiteral("OK"));
    EXPECT_EQ(hits("/feeds/after.xml"), 1);
    // Not one request reached the redirect targets; literal addresses need no resolver.
    EXPECT_EQ(hits("/feeds/hidden.xml"), 0);
    // Every host here is a literal address or localhost, and none is expected to reach the
    // resolver.
    EXPECT_TRUE(resolved.isEmpty()) << resolved.join(u' ').toStdString();
}

TEST_F(CatalogRefresh, TricklingPageCostsItsDeadlineAndNoMore) {
    RefreshOptions opts = options();
    opts.suggestions = QList<FeedConfig>{
        FeedConfig{QStringLiteral("Gut"), url("/feeds/ok.xml"), QStringLiteral("Politik"), QStringLiteral("de")}};
    opts.pages = QList<feed_suggestions::DiscoveryPage>{page("Tröpfeln", "/pages/trickle")};
    // With the 1 s timeout, a factor of 2 gives a deadline of about 2 s for the page.
    opts.deadline_factor = 2.0;
    QElapsedTimer timer;
    timer.start();
    refresh_feed_catalog(path_, lock_, opts);
    // The server sends a byte every 100 ms for ever; the refresh still ends after about 2 s.
    EXPECT_GE(timer.elapsed(), 1500);
    EXPECT_LT(timer.elapsed(), 10000);
}

// The only suggestion points at port 1 of this machine and there are no pages, so nothing answers.
// The refresh must throw and leave the earlier file byte for byte as it was.
TEST_F(CatalogRefresh, NothingReachableLeavesTheOldCatalog) {
    ASSERT_TRUE(atomic_write_file(path_, "{\"feeds\": [{\"url\": \"https://x.example/rss\", \"status\": \"OK\"}]}"));
    const QByteArray before = read_whole_file(path_).data;
    RefreshOptions opts = options();
    const QString closed = QStringLiteral("http://127.0.0.1:1/feed.xml");
    opts.suggestions = QList<FeedConfig>{FeedConfig{QStringLiteral("Weg"), closed, QStringLiteral("Politik")}};
    opts.pages = QList<feed_suggestions::DiscoveryPage>{};
    EXPECT_THROW(refresh_feed_catalog(path_, lock_, opts), std::runtime_error);
    EXPECT_EQ(read_whole_file(path_).data, before);
}

// A feed the refresh cannot reach keeps its last values from the previous file, including its old
// check time. The kept item is also rewritten into the full ITEM_KEYS order, although the stored
// one had fewer keys in another order.
TEST_F(CatalogRefresh, UnreachableFeedKeepsItsLastGoodMeasurements) {
    const QString closed = QStringLiteral("http://127.0.0.1:1/feed.xml");
    const QByteArray previous = "{\"schema\": 1, \"generated_at\": \"2026-05-01T00:00:00+00:00\", \"feeds\": ["
                                "{\"name\": \"Weg\", \"url\": \"" + closed.toUtf8() + "\", \"status\": \"OK\", "
                                "\"checked_iso\": \"2026-05-01T00:00:00+00:00\", \"headline_count\": 9, "
                                "\"items_last_24h\": 3, \"latest_item_iso\": \"2026-04-30T22:00:00+00:00\", "
                                "\"latest_age_hours\": 2.0, \"latest_title\": \"Früher\", \"error\": \"\"}]}";
    ASSERT_TRUE(atomic_write_file(path_, previous));
    RefreshOptions opts = options();
    opts.suggestions = QList<FeedConfig>{
        FeedConfig{QStringLiteral("Weg"), closed, QStringLiteral("Politik")},
        FeedConfig{QStringLiteral("Gut"), url("/feeds/ok.xml"), QStringLiteral("Politik")},
        FeedConfig{QStringLiteral("Kaputt"), url("/feeds/broken.xml"), QStringLiteral("Politik")}};
    opts.pages = QList<feed_suggestions::DiscoveryPage>{};
    const json::Document document = refresh_feed_catalog(path_, lock_, opts);
    const json::Value& kept = document["feeds"][0];
    EXPECT_EQ(keys_of(kept), ITEM_KEYS);
    EXPECT_EQ(text(kept, "status"), QStringLiteral("OK"));
    EXPECT_EQ(kept["headline_count"].GetInt(), 9);
    EXPECT_EQ(text(kept, "checked_iso"), QStringLiteral("2026-05-01T00:00:00+00:00"));
    EXPECT_EQ(text(kept, "latest_title"), QStringLiteral("Früher"));
    // An HTTP error is news about the feed: recorded as it is.
    EXPECT_EQ(text(document["feeds"][2], "status"), QStringLiteral("Fehler"));
}

// With a 30 s timeout, an early end of the silent page's request must come from the flag, which
// another thread sets after 500 ms. The refresh must throw and create no file.
TEST_F(CatalogRefresh, CancellingEndsARunningRequestAndWritesNothing) {
    std::atomic_bool cancelled{false};
    RefreshOptions opts = options();
    opts.timeout_seconds = 30.0;
    opts.suggestions = QList<FeedConfig>{
        FeedConfig{QStringLiteral("Gut"), url("/feeds/ok.xml"), QStringLiteral("Politik")}};
    opts.pages = QList<feed_suggestions::DiscoveryPage>{page("Stumm", "/pages/silent")};
    opts.cancelled = &cancelled;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancelled.store(true);
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(refresh_feed_catalog(path_, lock_, opts), std::runtime_error);
    canceller.join();
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_FALSE(QFile::exists(path_));
}

// A refresh with only the Alternate page gives three suggestions plus one discovered feed. The
// merge then adds Mein Feed, which has a status, as item 5 with OK. It skips Schon drin because
// its address equals the Gut suggestion, so nothing counts as updated and only one item is a user
// feed.
TEST_F(CatalogRefresh, RefreshThenMergeKeepsBothKindsOfItems) {
    RefreshOptions opts = options();
    opts.pages = QList<feed_suggestions::DiscoveryPage>{page("Alternate", "/pages/alternate.html")};
    refresh_feed_catalog(path_, lock_, opts);
    OrderedMap<FeedStatus> statuses;
    FeedStatus status;
    status.last_checked_iso = QStringLiteral("2026-05-20T10:00:00+00:00");
    statuses.insert(QStringLiteral("https://mein.example/rss"), status);
    const MergeResult merged = merge_user_feeds_into_catalog_file(
        path_,
        {FeedConfig{QStringLiteral("Mein Feed"), QStringLiteral("https://mein.example/rss"), QStringLiteral("Sport")},
         FeedConfig{QStringLiteral("Schon drin"), url("/feeds/ok.xml"), QStringLiteral("Sport")}},
        statuses, {}, lock_);
    EXPECT_EQ(merged.added, 1);
    EXPECT_EQ(merged.updated, 0);
    const auto items = merged.document["feeds"].GetArray();
    ASSERT_EQ(items.Size(), 5u);
    EXPECT_EQ(text(items[0], "name"), QStringLiteral("Gut"));
    EXPECT_EQ(text(items[4], "name"), QStringLiteral("Mein Feed"));
    EXPECT_EQ(text(items[4], "status"), QStringLiteral("OK"));
    EXPECT_EQ(merged.document["local_user_feed_count"].GetInt(), 1);
    EXPECT_EQ(read_whole_file(path_).data, json::to_pretty_bytes(merged.document));
}

} // namespace
} // namespace merevane::feed_catalog
