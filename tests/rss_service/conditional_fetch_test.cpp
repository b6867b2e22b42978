/*
 * Drives the conditional feed fetch against a local HTTP test server, one server per table case,
 * and checks both sides: what the result reports (unchanged flag, headline count, validators to
 * keep, effective config) and which If-None-Match and If-Modified-Since headers the first request
 * carried. The validators stored for the feed URL go in through a FeedValidatorMap, and a
 * FeedError is expected only where the case sets error. A second test shows the plain fetch
 * functions send no conditional headers, and the last pins down which validator strings may be
 * sent back.
 */
#include "http_test_server.h"
#include "rss_service/fetch.h"

#include <QAtomicInt>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpTestServer;

// One item, so every successful parse in these tests yields exactly one headline.
const QByteArray RSS =
    QByteArrayLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>K</title>"
                      "<item><title>Erste Meldung</title><guid>m-1</guid></item></channel></rss>");
// The quotes are part of the ETag value and are compared and sent back as they stand.
const QByteArray ETAG = "\"v1\"";
const QByteArray DATE = "Sun, 17 May 2026 04:48:00 GMT";

FeedConfig feed_at(const QString& url) {
    return FeedConfig{QStringLiteral("Testfeed"), url,  QStringLiteral("Technik"),
                      QStringLiteral("de"),       true, true};
}

HttpResponse with_headers(HttpResponse response, const test::HeaderList& headers) {
    response.headers.append(headers);
    return response;
}

HttpResponse not_modified() {
    HttpResponse response;
    response.status = 304;
    response.reason = "Not Modified";
    return response;
}

// Answers 304 exactly when the request carries the current validators, as a careful server does.
HttpResponse honouring(const HttpRequest& request) {
    // Only If-None-Match is compared and If-Modified-Since is ignored. The 304 repeats only the
    // ETag, so the client must keep the Last-Modified it sent.
    if (request.header_values("If-None-Match") == QList<QByteArray>{ETAG}) {
        return with_headers(not_modified(), {{"ETag", ETAG}});
    }
    return with_headers(HttpResponse::ok(RSS), {{"ETag", ETAG}, {"Last-Modified", DATE}});
}

struct Case {
    const char* what;
    std::function<HttpResponse(const HttpRequest&)> server;
    // Validators stored for the URL before the fetch; empty means the map gets no entry, as on a
    // first fetch.
    FeedValidators sent;
    // Expected outcome; `error` true: a FeedError as without validators.
    bool error = false;
    bool unchanged = false;
    int headlines = 0;
    // Validators the result must report for storing after the fetch.
    FeedValidators kept;
};

TEST(ConditionalFetch, ValidatorsAreSentAndAnUnchangedFeedIsNoError) {
    const FeedValidators both{QString::fromLatin1(ETAG), QString::fromLatin1(DATE)};
    const std::vector<Case> cases{
        {"first fetch: the answer's validators are kept", honouring, {}, false, false, 1, both},
        {"known validators: 304, nothing new, the sent ones are kept", honouring, both, false, true, 0, both},
        {"a 304 naming a new ETag: the new one counts from now on, the date it did not name stays",
         [](const HttpRequest&) { return with_headers(not_modified(), {{"ETag", "\"v2\""}}); },
         both, false, true, 0, FeedValidators{QStringLiteral("\"v2\""), QString::fromLatin1(DATE)}},
        {"a 304 naming nothing keeps what was sent",
         [](const HttpRequest&) { return not_modified(); },
         both, false, true, 0, both},
        {"a stale ETag gets the whole body and the new validators", honouring,
         FeedValidators{QStringLiteral("\"v0\""), {}}, false, false, 1, both},
        {"a server ignoring validators behaves as today",
         [](const HttpRequest&) { return HttpResponse::ok(RSS); },
         both,
         false,
         false,
         1,
         {}},
        {"a 200 without validators drops them",
         [](const HttpRequest&) {
             return with_headers(HttpResponse::ok(RSS), {{"Last-Modified", DATE}});
         },
         both, false, false, 1, FeedValidators{{}, QString::fromLatin1(DATE)}},
        {"304 to a request without validators is no answer",
         [](const HttpRequest&) {
             return with_headers(not_modified(), {{"ETag", ETAG}});
         },
         {},
         true},
        {"a body that does not parse keeps no validators: the fetch fails",
         [](const HttpRequest&) {
             return with_headers(HttpResponse::ok("<html><p>Wartung"), {{"ETag", ETAG}});
         },
         {},
         true},
        {"validators that cannot be sent back are not kept",
         [](const HttpRequest&) {
             return with_headers(HttpResponse::ok(RSS), {{"ETag", "\"" + QByteArray(600, 'a') + "\""}});
         },
         {},
         false,
         false,
         1,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestServer server(c.server);
        const QString url = server.url(QStringLiteral("/feed.xml"));
        FeedValidatorMap known;
        // An empty entry is left out rather than stored, so the URL is simply unknown to the
        // fetch.
        if (!c.sent.empty()) {
            known.insert(url, c.sent);
        }
        try {
            const ConditionalFetchResult result =
                fetch_feed_with_https_upgrade_conditional(feed_at(url), known, nullptr, 5);
            EXPECT_FALSE(c.error);
            EXPECT_EQ(result.unchanged, c.unchanged);
            EXPECT_EQ(result.headlines.size(), c.headlines);
            EXPECT_EQ(result.validators, c.kept);
            // The config reported as effective must equal the one passed in.
            EXPECT_EQ(result.effective, feed_at(url));
        } catch (const FeedError& error) {
            // The message is printed only when the failure was not expected.
            EXPECT_TRUE(c.error) << error.message().toStdString();
            // Error messages start with the feed title set by feed_at.
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Testfeed: ")));
        }
        const QList<HttpRequest> requests = server.requests();
        // An ASSERT here returns from the whole test, skipping the remaining cases.
        ASSERT_FALSE(requests.isEmpty());
        const HttpRequest& first = requests.first();
        // Exactly one If-None-Match carrying the stored ETag, or none when no ETag was stored. In
        // the stale-ETag case no If-Modified-Since is expected, because no date was stored.
        EXPECT_EQ(first.header_values("If-None-Match"),
                  c.sent.etag.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{c.sent.etag.toLatin1()});
        EXPECT_EQ(first.header_values("If-Modified-Since"),
                  c.sent.last_modified.isEmpty() ? QList<QByteArray>{}
                                                 : QList<QByteArray>{c.sent.last_modified.toLatin1()});
    }
}

TEST(ConditionalFetch, PlainFetchesNeverAskConditionally) {
    HttpTestServer server(honouring);
    const QString url = server.url(QStringLiteral("/feed.xml"));
    // The server would answer 304 to a conditional request, yet each call must still get the full
    // body with one headline.
    EXPECT_EQ(fetch_feed_with_https_upgrade(feed_at(url), nullptr, 5).first.size(), 1);
    EXPECT_EQ(fetch_feed(feed_at(url), nullptr, 5).size(), 1);
    for (const HttpRequest& request : server.requests()) {
        EXPECT_TRUE(request.header_values("If-None-Match").isEmpty());
        EXPECT_TRUE(request.header_values("If-Modified-Since").isEmpty());
    }
}

TEST(SendableValidator, OnlyPrintableAsciiOfBoundedLength) {
    // Surrounding whitespace is trimmed and the weak-validator prefix is kept.
    EXPECT_EQ(_sendable_validator(QStringLiteral("  W/\"abc\" ")), QStringLiteral("W/\"abc\""));
    // A line break would let a stored value start another header line, so the whole value is
    // dropped, not cleaned.
    EXPECT_EQ(_sendable_validator(QStringLiteral("a\r\nX-Evil: 1")), QString());
    EXPECT_EQ(_sendable_validator(QStringLiteral("\u00E4")), QString());
    // Exactly the maximum length passes, and one more character empties the result.
    EXPECT_EQ(_sendable_validator(QString(MAX_FEED_VALIDATOR_LENGTH, u'a')).size(),
              MAX_FEED_VALIDATOR_LENGTH);
    EXPECT_EQ(_sendable_validator(QString(MAX_FEED_VALIDATOR_LENGTH + 1, u'a')), QString());
}

} // namespace
} // namespace merevane
