#pragma once

// A small HTTP server on 127.0.0.1 for fetch tests. It runs on its own thread and speaks plain HTTP,
// or TLS on the same port when a connection starts with a TLS handshake, so a plain address and its
// "https://" twin reach the same server.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QThread;

namespace merevane::test {

// A self-signed certificate for 127.0.0.1 (subject and alternative name), made with the openssl tool.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};
std::optional<TlsIdentity> make_tls_identity(const QString& folder);

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;
    HeaderList headers; // as sent: order and spelling kept
    bool tls = false;
    // The connection it came on, counted from 1 in the order the server accepted them.
    int connection = 0;

    // Values of all headers with this name (any letter case).
    QList<QByteArray> header_values(const QByteArray& name) const;
};

struct HttpResponse {
    enum class Kind {
        Complete,    // status, headers, body, then close
        NeverAnswer, // read the request and stay silent
        Endless,     // status and headers, then body bytes as fast as the client takes them
        Trickle,     // status and headers, then one byte every 100 ms
    };
    Kind kind = Kind::Complete;
    int status = 200;
    QByteArray reason = "OK";
    HeaderList headers;
    QByteArray body;

    static HttpResponse ok(const QByteArray& body, const QByteArray& content_type = "application/rss+xml");
    static HttpResponse error(int status, const QByteArray& reason);
    static HttpResponse redirect(const QByteArray& location, int status = 302);
    static HttpResponse never_answer();
    static HttpResponse endless(HeaderList headers = {});
    static HttpResponse trickle();
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class ServerCore;

class HttpTestServer {
public:
    // TLS is offered only when an identity is given. The handler runs on the server's thread.
    explicit HttpTestServer(HttpHandler handler, std::optional<TlsIdentity> tls = std::nullopt);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    quint16 port() const { return port_; }
    // "http://127.0.0.1:{port}{path}", or with "https://".
    QString url(const QString& path, bool https = false) const;
    QList<HttpRequest> requests() const;
    // Body bytes written to clients so far, over all connections.
    qint64 body_bytes_sent() const;
    // Status lines, headers and bodies of the complete answers written so far.
    qint64 complete_bytes_sent() const;

private:
    std::unique_ptr<QThread> thread_;
    ServerCore* core_ = nullptr;
    quint16 port_ = 0;
};

} // namespace merevane::test
