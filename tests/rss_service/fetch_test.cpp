/*
 * Tests the feed-fetching layer against a local HTTP/HTTPS test server. Each test builds an
 * HttpTestServer whose handler picks a response per request. It then calls _fetch_feed_body,
 * fetch_feed or fetch_feed_with_https_upgrade with a FeedConfig from feed_at. Finally it checks
 * the returned bytes or the FeedError message, plus the requests the server recorded. FetchTest
 * makes two TLS identities once per suite and adds only the trusted one's certificate to the
 * process-wide default TLS configuration, so servers built with trusted() pass the handshake and
 * those with untrusted() fail it. Pure helpers are checked with tables of inputs and expected
 * outputs, without a server.
 */
#include "http_test_server.h"
#include "rss_service/fetch.h"
#include "rss_service/parse.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace merevane {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpTestServer;
using test::TlsIdentity;

// Single-item RSS 2.0 document. Fetch tests compare returned bytes with it exactly, and the
// upgrade tests expect parsing it to give one headline titled "Erste Meldung".
const QByteArray VALID_RSS =
    QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<rss version=\"2.0\"><channel><title>Testkanal</title>\n"
                      "<item><title>Erste Meldung</title><link>https://example.org/1</link><guid>m-1</guid>"
                      "<pubDate>Sun, 17 May 2026 04:48:00 GMT</pubDate></item>\n"
                      "</channel></rss>\n");
// An unclosed HTML fragment rather than a feed, served over plain HTTP to make parsing fail so the
// HTTPS retry is taken.
const QByteArray BROKEN_BODY = QByteArrayLiteral("<html><body><p>Wartungsarbeiten</p>");

// The fixed name "Testfeed" is why every expected error message starts with "Testfeed: ".
FeedConfig feed_at(const QString& url) {
    FeedConfig feed;
    feed.name = QStringLiteral("Testfeed");
    feed.url = url;
    feed.category = QStringLiteral("Technik");
    return feed;
}

// Runs `call`, expects a FeedError and returns its message.
template <typename Call> QString feed_error_of(Call&& call) {
    // Only FeedError is caught; any other exception leaves this helper and fails the test as an
    // uncaught throw.
    try {
        call();
    } catch (const FeedError& error) {
        return error.message();
    }
    // Reached only when call returned normally; records a nonfatal failure and returns an empty
    // message, so the caller's later checks on it fail too instead of crashing.
    ADD_FAILURE() << "no FeedError";
    return {};
}

// One trusted identity (added to the process's default TLS configuration, which every client of this
// process starts from) and one that no client trusts.
class FetchTest : public ::testing::Test {
protected:
    // Runs once before the first FetchTest test. The objects are heap-allocated statics so they
    // live across every test of the suite until TearDownTestSuite deletes them.
    static void SetUpTestSuite() {
        folder_ = new QTemporaryDir;
        // Each identity gets its own subdirectory so the two identities' files cannot overwrite
        // each other.
        QDir().mkpath(folder_->filePath(QStringLiteral("trusted")));
        QDir().mkpath(folder_->filePath(QStringLiteral("untrusted")));
        trusted_ = new std::optional<TlsIdentity>(
            test::make_tls_identity(folder_->filePath(QStringLiteral("trusted"))));
        untrusted_ = new std::optional<TlsIdentity>(
            test::make_tls_identity(folder_->filePath(QStringLiteral("untrusted"))));
        // Only a created trusted identity is installed; if creation failed the optional stays
        // empty and SetUp stops every test before it is dereferenced.
        if (trusted_->has_value()) {
            // The default configuration is copied, given the trusted certificate as an extra CA
            // and stored back. The untrusted certificate is never added, which is what makes
            // handshakes with untrusted() servers fail.
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.addCaCertificate((*trusted_)->certificate);
            QSslConfiguration::setDefaultConfiguration(configuration);
        }
    }
    // The temporary folder is deleted last; destroying the QTemporaryDir removes the directory
    // from disk.
    static void TearDownTestSuite() {
        delete trusted_;
        delete untrusted_;
        delete folder_;
    }
    // Fails each test early when either identity is missing, so trusted() and untrusted() are only
    // reached when both optionals hold a value.
    void SetUp() override {
        ASSERT_TRUE(trusted_->has_value() && untrusted_->has_value())
            << "openssl could not make a certificate";
    }

    // Precondition: SetUp has passed; on an empty optional this dereference would be undefined
    // behaviour.
    static const TlsIdentity& trusted() { return **trusted_; }
    static const TlsIdentity& untrusted() { return **untrusted_; }

    static inline QTemporaryDir* folder_ = nullptr;
    static inline std::optional<TlsIdentity>* trusted_ = nullptr;
    static inline std::optional<TlsIdentity>* untrusted_ = nullptr;
};

// One server answers both plain and TLS; the loop fetches over http first, then https. The
// percent-encoded query must reach the server unchanged.
TEST_F(FetchTest, SendsOneGetWithUserAgentAndAcceptAndNothingAvoidable) {
    HttpTestServer server([](const HttpRequest&) { return HttpResponse::ok(VALID_RSS); }, trusted());
    for (const bool https : {false, true}) {
        const QString url = server.url(QStringLiteral("/nachrichten/feed.xml?format=rss&x=%C3%A4"), https);
        EXPECT_EQ(_fetch_feed_body(feed_at(url)), VALID_RSS) << https;
    }

    // Exactly two requests, in loop order: plain first, TLS second, as checked at the end.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // Host, Connection, Accept-Encoding and Accept-Language come from Qt's HTTP stack and cannot be
    // left out; everything else a request carries is ours.
    const QSet<QByteArray> allowed = {
        "host", "user-agent", "accept", "accept-encoding", "accept-language", "connection"};
    for (const HttpRequest& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/nachrichten/feed.xml?format=rss&x=%C3%A4");
        EXPECT_EQ(request.header_values("User-Agent"),
                  QList<QByteArray>{"Merevane Tray/2026 RSS headline monitor"});
        EXPECT_EQ(request.header_values("Accept"),
                  QList<QByteArray>{"application/rss+xml, application/xml, text/xml, */*"});
        // Header names are compared lower-cased, so any header outside the allowed set, such as a
        // Cookie or Referer, fails whatever its spelling.
        for (const auto& [name, value] : request.headers) {
            EXPECT_TRUE(allowed.contains(name.toLower()))
                << name.toStdString() << ": " << value.toStdString();
        }
    }
    EXPECT_FALSE(requests[0].tls);
    EXPECT_TRUE(requests[1].tls);
}

// The first response sets a cookie. The second request goes to another path on the same host
// through the same client and must carry no Cookie header, so nothing is stored between fetches
// even within one shared client.
TEST_F(FetchTest, SharedClientCarriesNoCookiesFromOneFeedToTheNext) {
    HttpTestServer server([](const HttpRequest& request) {
        HttpResponse response = HttpResponse::ok(VALID_RSS);
        if (request.target == "/eins") {
            response.headers.append(
                std::pair<QByteArray, QByteArray>("Set-Cookie", "sitzung=geheim; Path=/"));
        }
        return response;
    });
    // Owned by the test and passed by pointer to both fetches, so the same client object serves
    // them.
    QNetworkAccessManager client;
    _fetch_feed_body(feed_at(server.url(QStringLiteral("/eins"))), &client);
    _fetch_feed_body(feed_at(server.url(QStringLiteral("/zwei"))), &client);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[1].header_values("Cookie").isEmpty());
}

TEST_F(FetchTest, BodyComesBackByteForByteWhateverTheContentType) {
    // The explicit length 10 keeps the embedded NUL and the bytes after it, which a plain C-string
    // constructor would cut off. The 300000 trailing bytes make a 300010-byte body.
    const QByteArray binary = QByteArray("\xFF\xFE<rss>\0\x01", 10) + QByteArray(300000, 'z');
    HttpTestServer server(
        [&](const HttpRequest&) { return HttpResponse::ok(binary, "application/octet-stream"); }, trusted());
    EXPECT_EQ(_fetch_feed_body(feed_at(server.url(QStringLiteral("/f")))), binary);
    // Same body over TLS; the second argument of url() selects https.
    EXPECT_EQ(_fetch_feed_body(feed_at(server.url(QStringLiteral("/f"), true))), binary);
}

TEST_F(FetchTest, CompressedBodiesArriveUnpackedAndABombIsStopped) {
    // HTTP "deflate" is a zlib stream: qCompress without its four-byte length prefix.
    const QByteArray bomb = qCompress(QByteArray(2 * MAX_FEED_BODY_BYTES, 'a'), 1).mid(4);
    // Every response is marked deflate; "/bombe" gets the bomb and any other path gets the
    // compressed VALID_RSS.
    HttpTestServer server([&](const HttpRequest& request) {
        HttpResponse response =
            HttpResponse::ok(request.target == "/bombe" ? bomb : qCompress(VALID_RSS).mid(4));
        response.headers.append(std::pair<QByteArray, QByteArray>("Content-Encoding", "deflate"));
        return response;
    });
    // The fetch must return the unpacked bytes, not the compressed stream.
    EXPECT_EQ(_fetch_feed_body(feed_at(server.url(QStringLiteral("/feed")))), VALID_RSS);
    const QString message =
        feed_error_of([&] { _fetch_feed_body(feed_at(server.url(QStringLiteral("/bombe")))); });
    EXPECT_EQ(message, QStringLiteral("Testfeed: Antwort ist größer als 32 MiB; Abruf abgebrochen"));
}

// The handler turns the path into the status: "/404" gives mid(1) "404", so status 404 with reason
// "Grund 404".
TEST_F(FetchTest, ErrorStatusesAndClientFailuresBecomeFeedErrorsNamedAfterTheFeed) {
    HttpTestServer server([](const HttpRequest& request) {
        const int status = request.target.mid(1).toInt();
        return HttpResponse::error(status, "Grund " + QByteArray::number(status));
    });
    struct Case {
        QString url;
        QString contains;
    };
    // The inner server is destroyed at the end of the block, so its URL then points at a port
    // nobody listens on and the connection is refused.
    QString closed_port_url;
    {
        HttpTestServer closed([](const HttpRequest&) { return HttpResponse::ok(VALID_RSS); });
        closed_port_url = closed.url(QStringLiteral("/feed"));
    }
    // An empty expected text is contained in every message, so the "/599" and closed-port cases
    // check only prefix and length. The last five cases (empty, ftp, file, no scheme, no host)
    // must be rejected as invalid addresses.
    const std::vector<Case> cases = {
        {server.url(QStringLiteral("/400")), QStringLiteral("Grund 400")},
        {server.url(QStringLiteral("/404")), QStringLiteral("Grund 404")},
        {server.url(QStringLiteral("/410")), QStringLiteral("Grund 410")},
        {server.url(QStringLiteral("/500")), QStringLiteral("Grund 500")},
        {server.url(QStringLiteral("/503")), QStringLiteral("Grund 503")},
        {server.url(QStringLiteral("/599")), QStringLiteral("")},
        {closed_port_url, QStringLiteral("")},
        {QStringLiteral(""), QStringLiteral("Ungültige Feed-Adresse")},
        {QStringLiteral("ftp://127.0.0.1/feed"), QStringLiteral("Ungültige Feed-Adresse")},
        {QStringLiteral("file:///etc/passwd"), QStringLiteral("Ungültige Feed-Adresse")},
        {QStringLiteral("keine adresse"), QStringLiteral("Ungültige Feed-Adresse")},
        {QStringLiteral("http://"), QStringLiteral("Ungültige Feed-Adresse")},
    };
    for (const Case& test : cases) {
        const QString message = feed_error_of([&] { _fetch_feed_body(feed_at(test.url)); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Testfeed: "))) << message.toStdString();
        // "Testfeed: " is 10 characters, so a longer message proves some description follows the
        // prefix.
        EXPECT_GT(message.size(), 10) << test.url.toStdString();
        EXPECT_TRUE(message.contains(test.contains))
            << test.url.toStdString() << " -> " << message.toStdString();
    }
}

// The German phrase is picked by HTTP status when one is given, else by the network error code. It
// is followed by the host and the client's text in brackets. Unlisted statuses fall back to the
// class: 499 reads as a request error, 599 as a server error.
TEST(NetworkFailureText, GermanDescriptionFirstAndTheClientsTextInBrackets) {
    struct Case {
        int error;
        int status;
        QString expected;
    };
    const QString where = QStringLiteral("beispiel.test");
    const Case cases[] = {
        {QNetworkReply::InternalServerError, 500,
         QStringLiteral("HTTP-Status 500 (Interner Serverfehler) von beispiel.test [Qt-Text]")},
        {QNetworkReply::ContentNotFoundError, 404,
         QStringLiteral("HTTP-Status 404 (Nicht gefunden) von beispiel.test [Qt-Text]")},
        {QNetworkReply::ContentAccessDenied, 403,
         QStringLiteral("HTTP-Status 403 (Zugriff verweigert) von beispiel.test [Qt-Text]")},
        {QNetworkReply::ServiceUnavailableError, 503,
         QStringLiteral("HTTP-Status 503 (Dienst nicht verfügbar) von beispiel.test [Qt-Text]")},
        {QNetworkReply::UnknownContentError, 499,
         QStringLiteral("HTTP-Status 499 (Fehler in der Anfrage) von beispiel.test [Qt-Text]")},
        {QNetworkReply::UnknownServerError, 599,
         QStringLiteral("HTTP-Status 599 (Serverfehler) von beispiel.test [Qt-Text]")},
        {QNetworkReply::ConnectionRefusedError, 0,
         QStringLiteral("Verbindung von beispiel.test abgelehnt [Qt-Text]")},
        {QNetworkReply::RemoteHostClosedError, 0,
         QStringLiteral("Verbindung von beispiel.test vorzeitig beendet [Qt-Text]")},
        {QNetworkReply::HostNotFoundError, 0,
         QStringLiteral("Server beispiel.test nicht gefunden [Qt-Text]")},
        {QNetworkReply::SslHandshakeFailedError, 0,
         QStringLiteral(
             "Sichere Verbindung (TLS) zu beispiel.test fehlgeschlagen, z. B. wegen eines ungültigen "
             "Zertifikats [Qt-Text]")},
        {QNetworkReply::TooManyRedirectsError, 0,
         QStringLiteral("Zu viele Weiterleitungen bei beispiel.test (Weiterleitungsschleife) [Qt-Text]")},
        {QNetworkReply::UnknownNetworkError, 0, QStringLiteral("Netzwerkfehler bei beispiel.test [Qt-Text]")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_describe_network_failure(c.error, c.status, where, QStringLiteral("Qt-Text")), c.expected);
    }
    // A status the client did not treat as an error has no client text to keep.
    EXPECT_EQ(_describe_network_failure(QNetworkReply::NoError, 500, where, QString()),
              QStringLiteral("HTTP-Status 500 (Interner Serverfehler) von beispiel.test"));
}

// The same wording checked end to end through a real server and a refused port.
TEST_F(FetchTest, ServerErrorsAndARefusedConnectionReadInGerman) {
    HttpTestServer server(
        [](const HttpRequest&) { return HttpResponse::error(500, "Internal Server Error"); });
    QString closed_port_url;
    {
        HttpTestServer closed([](const HttpRequest&) { return HttpResponse::ok(VALID_RSS); });
        closed_port_url = closed.url(QStringLiteral("/feed"));
    }
    const QString server_error =
        feed_error_of([&] { _fetch_feed_body(feed_at(server.url(QStringLiteral("/feed")))); });
    EXPECT_TRUE(
        server_error.startsWith(QStringLiteral("Testfeed: HTTP-Status 500 (Interner Serverfehler) von ")))
        << server_error.toStdString();
    // The client's own text stays for the log and the tooltip.
    EXPECT_TRUE(server_error.contains(QStringLiteral("Internal Server Error"))) << server_error.toStdString();
    const QString refused = feed_error_of([&] { _fetch_feed_body(feed_at(closed_port_url)); });
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Testfeed: Verbindung von 127.0.0.1 abgelehnt")))
        << refused.toStdString();
}

// fetch_feed, which also parses, lets the HTTP error surface as a FeedError named after the feed.
TEST_F(FetchTest, StatusFiveHundredFailsFetchFeed) {
    HttpTestServer server(
        [](const HttpRequest&) { return HttpResponse::error(500, "Internal Server Error"); });
    const QString message = feed_error_of([&] { fetch_feed(feed_at(server.url(QStringLiteral("/feed")))); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Testfeed: ")));
}

// The handler never answers, so only the small limit passed as the third argument ends the fetch.
TEST_F(FetchTest, ServerThatNeverAnswersTimesOut) {
    HttpTestServer server([](const HttpRequest&) { return HttpResponse::never_answer(); });
    const QString message =
        feed_error_of([&] { _fetch_feed_body(feed_at(server.url(QStringLiteral("/still"))), nullptr, 1); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Testfeed: Zeitüberschreitung"))) << message.toStdString();
    // One request: a timeout is not retried.
    EXPECT_EQ(server.requests().size(), 1);
}

// The chain mixes kinds: "/alt" 301 to an absolute path, "/zwischen" 303 to the relative
// "zwischen2", resolved against "/zwischen" to "/zwischen2", then 302 to "/neu".
TEST_F(FetchTest, FollowsRedirectsRelativeAbsoluteAndToHttps) {
    HttpTestServer server(
        [](const HttpRequest& request) {
            if (request.target == "/alt") {
                return HttpResponse::redirect("/zwischen", 301);
            }
            if (request.target == "/zwischen") {
                return HttpResponse::redirect("zwischen2", 303);
            }
            if (request.target == "/zwischen2") {
                return HttpResponse::redirect("/neu", 302);
            }
            if (request.target == "/neu") {
                return HttpResponse::ok(VALID_RSS);
            }
            return HttpResponse::error(404, "Not Found");
        },
        trusted());
    EXPECT_EQ(_fetch_feed_body(feed_at(server.url(QStringLiteral("/alt")))), VALID_RSS);
    // Qt 6.4 often sends a GET whose answer is a redirect a second time, and under load that copy may go out
    // on another connection and reach the server after the next hop ("/zwischen2@3 /neu@2 /zwischen2@3"); so
    // the chain is checked by the order in which each address was first asked for, not by counting.
    QList<QByteArray> targets;
    QStringList seen_on;
    for (const HttpRequest& request : server.requests()) {
        // Collected only for the failure message, as target@connection.
        seen_on.append(QStringLiteral("%1@%2").arg(QString::fromLatin1(request.target)).arg(request.connection));
        if (!targets.contains(request.target)) {
            targets.append(request.target);
        }
    }
    EXPECT_EQ(targets, (QList<QByteArray>{"/alt", "/zwischen", "/zwischen2", "/neu"}))
        << seen_on.join(u' ').toStdString();

    // A second server on its own port answers a plain request with a redirect to the first
    // server's https URL, so an http-to-https redirect must be followed.
    HttpTestServer upgrading([&](const HttpRequest&) {
        return HttpResponse::redirect(server.url(QStringLiteral("/neu"), true).toUtf8(), 302);
    });
    // Snapshot of the count so only requests made by the upgrade fetch are searched.
    const qsizetype before_upgrade = server.requests().size();
    EXPECT_EQ(_fetch_feed_body(feed_at(upgrading.url(QStringLiteral("/feed")))), VALID_RSS);
    // A late copy of a plain request above may still arrive, so the encrypted request is looked for.
    const QList<HttpRequest> after_upgrade = server.requests().mid(before_upgrade);
    EXPECT_TRUE(std::any_of(after_upgrade.begin(), after_upgrade.end(),
                            [](const HttpRequest& request) { return request.tls && request.target == "/neu"; }));
}

TEST_F(FetchTest, RedirectLoopAndUnsafeRedirectsEndInFeedErrors) {
    // Declared first but filled at 337; the handler reads it only when "/herab" is requested,
    // which happens after that.
    std::unique_ptr<HttpTestServer> plain;
    HttpTestServer server(
        [&](const HttpRequest& request) {
            if (request.target == "/schleife") {
                return HttpResponse::redirect("/schleife");
            }
            if (request.target == "/ping") {
                return HttpResponse::redirect("/pong");
            }
            if (request.target == "/pong") {
                return HttpResponse::redirect("/ping");
            }
            if (request.target == "/datei") {
                return HttpResponse::redirect("file:///etc/passwd");
            }
            if (request.target == "/herab") {
                return HttpResponse::redirect(plain->url(QStringLiteral("/feed")).toUtf8());
            }
            return HttpResponse::ok(VALID_RSS);
        },
        trusted());
    // Plain-HTTP target of the "/herab" redirect; it must never be contacted.
    plain = std::make_unique<HttpTestServer>([](const HttpRequest&) { return HttpResponse::ok(VALID_RSS); });

    // Bounded, with room for Qt's occasional second send of a redirected GET.
    struct Case {
        QString url;
        qsizetype max_requests;
    };
    const std::vector<Case> cases = {
        {server.url(QStringLiteral("/schleife")), 2 * (MAX_FEED_REDIRECTS + 1)},
        {server.url(QStringLiteral("/ping")), 2 * (MAX_FEED_REDIRECTS + 1)},
        {server.url(QStringLiteral("/datei")), 1},
        {server.url(QStringLiteral("/herab"), true), 1},
    };
    for (const Case& test : cases) {
        const qsizetype before = server.requests().size();
        // Five is passed as the third argument so the looping cases cannot hang the test.
        const QString message = feed_error_of([&] { _fetch_feed_body(feed_at(test.url), nullptr, 5); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Testfeed: "))) << message.toStdString();
        EXPECT_LE(server.requests().size() - before, test.max_requests) << test.url.toStdString();
    }
    // The downgrade to plain HTTP was never followed.
    EXPECT_TRUE(plain->requests().isEmpty());
}

// "/endlos" streams without a declared length; "/angesagt" declares 40000000000 bytes up front.
TEST_F(FetchTest, BodyBeyondTheLimitEndsTheFetchWithoutReadingItAll) {
    HttpTestServer server([](const HttpRequest& request) {
        if (request.target == "/angesagt") {
            return HttpResponse::endless({{"Content-Length", "40000000000"}});
        }
        return HttpResponse::endless();
    });
    struct Case {
        QString path;
        qint64 max_sent;
    };
    // An endless stream ends only because the client stops; a declared size stops it before the body.
    const std::vector<Case> cases = {
        {QStringLiteral("/endlos"), 4 * MAX_FEED_BODY_BYTES},
        {QStringLiteral("/angesagt"), MAX_FEED_BODY_BYTES / 2},
    };
    for (const Case& test : cases) {
        // Bytes sent are measured per case as a difference, since the server's counter is
        // cumulative.
        const qint64 before = server.body_bytes_sent();
        const QString message = feed_error_of([&] { _fetch_feed_body(feed_at(server.url(test.path))); });
        EXPECT_EQ(message, QStringLiteral("Testfeed: Antwort ist größer als 32 MiB; Abruf abgebrochen"));
        // The endless stream must stop below four times the limit, leaving room for buffering. The
        // declared size must stop it below half the limit, so the client gives up on the header
        // before reading much body.
        EXPECT_LT(server.body_bytes_sent() - before, test.max_sent) << test.path.toStdString();
    }
}

TEST_F(FetchTest, CancelFlagAndHardDeadlineStopATricklingServer) {
    std::atomic<bool> cancelled{false};
    // The flag flips only once "/abbrechen" arrives, so cancellation happens mid-fetch while the
    // trickling response keeps the connection busy.
    HttpTestServer server([&](const HttpRequest& request) {
        if (request.target == "/abbrechen") {
            cancelled = true;
        }
        return HttpResponse::trickle();
    });

    FetchControl by_flag;
    // FetchControl holds only a pointer, so the atomic must outlive every fetch using by_flag.
    by_flag.cancelled = &cancelled;
    EXPECT_EQ(feed_error_of([&] {
                  _fetch_feed_body(feed_at(server.url(QStringLiteral("/abbrechen"))), nullptr, 10, by_flag);
              }),
              QStringLiteral("Testfeed: Abruf abgebrochen"));

    FetchControl by_deadline;
    // 1500 ms is shared by the plain attempt and any HTTPS retry of fetch_feed_with_https_upgrade.
    by_deadline.deadline = QDeadlineTimer(1500);
    EXPECT_EQ(feed_error_of([&] {
                  fetch_feed_with_https_upgrade(feed_at(server.url(QStringLiteral("/tropfen"))), nullptr, 10,
                                                by_deadline);
              }),
              QStringLiteral("Testfeed: Zeitlimit der Prüfung erreicht; Abruf abgebrochen"));
    // After the deadline the HTTPS twin is not tried.
    EXPECT_EQ(server.requests().size(), 2);

    // A flag that is already set stops the fetch before it starts.
    EXPECT_EQ(feed_error_of(
                  [&] { _fetch_feed_body(feed_at(server.url(QStringLiteral("/x"))), nullptr, 10, by_flag); }),
              QStringLiteral("Testfeed: Abruf abgebrochen"));
    // Still two requests: the flag is still set from the first case, so "/x" is never sent.
    EXPECT_EQ(server.requests().size(), 2);
}

// The certificate is rejected during the handshake, so the handler sees no request at all.
TEST_F(FetchTest, UntrustedCertificateIsAnError) {
    HttpTestServer server([](const HttpRequest&) { return HttpResponse::ok(VALID_RSS); }, untrusted());
    const QString message =
        feed_error_of([&] { _fetch_feed_body(feed_at(server.url(QStringLiteral("/f"), true))); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Testfeed: "))) << message.toStdString();
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(RetryAfterTime, ReadsDelaysAndDatesWithinBounds) {
    // Fixed 10:00 UTC reference, so date values give exact second counts.
    const QDateTime now(QDate(2026, 5, 17), QTime(10, 0), Qt::UTC);
    const struct {
        QByteArray value;
        qint64 seconds; // -1: no pause
    } cases[] = {
        {"120", 120},
        {" 30 ", 30},
        {"0", 1},
        {"999999999", MAX_RETRY_AFTER_SECONDS},
        {"Sun, 17 May 2026 11:00:00 GMT", 3600},
        {"Sun, 17 May 2026 09:00:00 GMT", 1},
        {"-5", -1},
        {"bald", -1},
        {"", -1},
    };
    // A zero delay or a past date is raised to 1 second, and a huge delay is cut to
    // MAX_RETRY_AFTER_SECONDS. A negative, non-numeric or empty value gives an invalid time,
    // meaning no pause.
    for (const auto& item : cases) {
        const QDateTime until = _retry_after_time(item.value, now);
        if (item.seconds < 0) {
            EXPECT_FALSE(until.isValid()) << item.value.toStdString();
        } else {
            EXPECT_EQ(now.secsTo(until), item.seconds) << item.value.toStdString();
        }
    }
}

TEST(HttpsUpgradeUrl, UpgradesOnlyPlainHttp) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("HTTP://Host/feed"), QStringLiteral("https://Host/feed")},
        {QStringLiteral("http://example.org/rss?a=1"), QStringLiteral("https://example.org/rss?a=1")},
        {QStringLiteral("  hTtP://example.org/x  \n"), QStringLiteral("https://example.org/x")},
        {QStringLiteral("http://"), QStringLiteral("https://")},
        {QStringLiteral("https://example.org/feed"), QString()},
        {QStringLiteral("HTTPS://example.org/feed"), QString()},
        {QStringLiteral("ftp://example.org/feed"), QString()},
        {QStringLiteral("example.org/feed"), QString()},
        {QStringLiteral("http:/example.org"), QString()},
        {QString(), QString()},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(https_upgrade_url(input), expected) << input.toStdString();
    }
}

// Serves the same path differently over plain HTTP and TLS.
test::HttpHandler split_handler(HttpResponse plain, HttpResponse tls) {
    // Both responses are copied into the lambda, so the handler stays valid after the arguments
    // are gone.
    return [plain, tls](const HttpRequest& request) { return request.tls ? tls : plain; };
}

// Plain answers 404 and TLS answers the feed, so only the upgrade can succeed.
TEST_F(FetchTest, PlainNotFoundButHttpsWorksUpgradesTheFeed) {
    HttpTestServer server(split_handler(HttpResponse::error(404, "Not Found"), HttpResponse::ok(VALID_RSS)),
                          trusted());
    FeedConfig feed = feed_at(server.url(QStringLiteral("/feed.xml")));
    // replace() changes feed.url in place before the leading spaces are added, so the URL is
    // padded with an upper-case scheme.
    feed.url = QStringLiteral("  ") + feed.url.replace(QStringLiteral("http://"), QStringLiteral("HTTP://"));
    const auto [headlines, effective] = fetch_feed_with_https_upgrade(feed);

    // Expected result: the same config with the URL cleaned up and switched to https; every
    // headline carries that URL too.
    FeedConfig expected = feed;
    expected.url = server.url(QStringLiteral("/feed.xml"), true);
    EXPECT_EQ(effective, expected);
    for (const Headline& headline : headlines) {
        EXPECT_EQ(headline.feed_url, expected.url);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_FALSE(requests[0].tls);
    EXPECT_TRUE(requests[1].tls);
    EXPECT_EQ(requests[1].target, "/feed.xml");
}

// Plain works, so the config comes back unchanged after a single request and no HTTPS attempt.
TEST_F(FetchTest, WorkingPlainFeedIsNotUpgraded) {
    HttpTestServer server(split_handler(HttpResponse::ok(VALID_RSS), HttpResponse::ok(VALID_RSS)), trusted());
    const FeedConfig feed = feed_at(server.url(QStringLiteral("/feed.xml")));
    EXPECT_EQ(fetch_feed_with_https_upgrade(feed).second, feed);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(FetchTest, UnparsableBodyOverHttpIsTriedOverHttps) {
    // The lambda always throws: parse_feed's own FeedError is rethrown, otherwise one with an
    // empty message. An empty message therefore means the broken body was accepted, and the test
    // is skipped.
    if (feed_error_of([] {
            try {
                parse_feed(BROKEN_BODY, feed_at(QStringLiteral("http://x/")));
            } catch (const FeedError&) {
                throw;
            }
            throw FeedError(QString());
        }).isEmpty()) {
        GTEST_SKIP() << "parse_feed does not reject broken documents yet";
    }
    HttpTestServer server(split_handler(HttpResponse::ok(BROKEN_BODY), HttpResponse::ok(VALID_RSS)),
                          trusted());
    const FeedConfig feed = feed_at(server.url(QStringLiteral("/feed.xml")));
    const auto [headlines, effective] = fetch_feed_with_https_upgrade(feed);
    EXPECT_EQ(effective.url, server.url(QStringLiteral("/feed.xml"), true));
    ASSERT_EQ(headlines.size(), 1);
    EXPECT_EQ(headlines[0].title, QStringLiteral("Erste Meldung"));
}

// Three ways the HTTPS twin can fail; in each the message must be the plain 404's text.
TEST_F(FetchTest, WhenBothFailThePlainErrorIsReported) {
    HttpTestServer with_tls(
        split_handler(HttpResponse::error(404, "Plain Missing"), HttpResponse::error(500, "Tls Broken")),
        trusted());
    HttpTestServer untrusted_tls(
        split_handler(HttpResponse::error(404, "Plain Missing"), HttpResponse::ok(VALID_RSS)), untrusted());
    HttpTestServer plain_only(
        split_handler(HttpResponse::error(404, "Plain Missing"), HttpResponse::ok(VALID_RSS)));
    // Expected request counts include the plain 404 request.
    const std::vector<std::pair<HttpTestServer*, qsizetype>> cases = {
        {&with_tls, 2},      // the HTTPS twin answers 500
        {&untrusted_tls, 1}, // its certificate is refused before any request
        {&plain_only, 1},    // no TLS on that port at all
    };
    for (const auto& [server, requests] : cases) {
        const QString message = feed_error_of([&] {
            fetch_feed_with_https_upgrade(feed_at(server->url(QStringLiteral("/feed.xml"))), nullptr, 3);
        });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Testfeed: "))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("Plain Missing"))) << message.toStdString();
        EXPECT_EQ(server->requests().size(), requests) << message.toStdString();
    }
}

// An https feed has no twin to try, so the 503 is reported after one request.
TEST_F(FetchTest, HttpsFeedThatFailsIsNotRetried) {
    HttpTestServer server([](const HttpRequest&) { return HttpResponse::error(503, "Busy"); }, trusted());
    const QString message = feed_error_of(
        [&] { fetch_feed_with_https_upgrade(feed_at(server.url(QStringLiteral("/feed.xml"), true))); });
    EXPECT_TRUE(message.contains(QStringLiteral("Busy"))) << message.toStdString();
    EXPECT_EQ(server.requests().size(), 1);
}

// Fetches on threads with no event loop. Worker 0 uses its own client, worker 1 reuses one client
// twice, worker 2 is given a client from the main thread, and worker 3 goes through the upgrade
// path.
TEST_F(FetchTest, WorksOnThreadsWithoutEventLoopWithOwnOrGivenClient) {
    HttpTestServer server([](const HttpRequest&) { return HttpResponse::ok(VALID_RSS); }, trusted());
    const QString url = server.url(QStringLiteral("/feed.xml"), true);
    QNetworkAccessManager main_thread_client;

    std::vector<QByteArray> bodies(4);
    std::vector<std::thread> workers;
    for (size_t index = 0; index < bodies.size(); ++index) {
        workers.emplace_back([&, index] {
            if (index == 0) {
                bodies[index] = _fetch_feed_body(feed_at(url));
            } else if (index == 1) {
                QNetworkAccessManager client;
                _fetch_feed_body(feed_at(url), &client);
                bodies[index] = _fetch_feed_body(feed_at(url), &client);
            } else if (index == 2) {
                // A client of another thread cannot be used here; the fetch makes its own.
                bodies[index] = _fetch_feed_body(feed_at(url), &main_thread_client);
            } else {
                // The feed is already https, so success here means the effective config equals the
                // input; that is recorded as VALID_RSS so all four bodies are checked alike.
                bodies[index] = fetch_feed_with_https_upgrade(feed_at(url)).second == feed_at(url)
                                    ? VALID_RSS
                                    : QByteArray();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (const QByteArray& body : bodies) {
        EXPECT_EQ(body, VALID_RSS);
    }

    QByteArray from_qthread;
    // QThread::create runs the lambda directly on a QThread without starting its event loop.
    std::unique_ptr<QThread> thread(QThread::create([&] { from_qthread = _fetch_feed_body(feed_at(url)); }));
    thread->start();
    thread->wait();
    EXPECT_EQ(from_qthread, VALID_RSS);
}

} // namespace
} // namespace merevane
