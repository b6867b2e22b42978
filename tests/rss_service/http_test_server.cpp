/*
 * Runs a loopback HTTP test server on a thread of its own. ServerCore is a QTcpServer moved to
 * that thread. It peeks the first byte of each accepted connection to choose between a plain
 * QTcpSocket and a server-side QSslSocket, then buffers request heads, passes each parsed
 * HttpRequest to the caller's handler and writes back one of four response kinds. Complete answers
 * keep the connection open for further requests, while Endless, Trickle and NeverAnswer stop
 * reading requests and then stream or stay silent. Requests and byte counters go into a ServerLog,
 * which the test thread reads through HttpTestServer under a mutex or through atomics. The
 * constructor blocks until the port is known, and the destructor stops every socket on the server
 * thread before that thread ends and the core is deleted.
 */
#include "http_test_server.h"

#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <sys/socket.h>
#include <unistd.h>

namespace merevane::test {

namespace {

// Size of each block of 'x' bytes in an endless body. The queue limit of four chunks (256 KiB)
// caps how far the server writes ahead of what the kernel and the TLS layer have taken.
constexpr qint64 ENDLESS_CHUNK = 64 * 1024;
constexpr qint64 ENDLESS_QUEUE_LIMIT = 4 * ENDLESS_CHUNK;

// A missing or unreadable file gives an empty array, which make_tls_identity then sees as a null
// certificate or key.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Splits on '\n' only, so each line keeps its '\r' until it is trimmed. The request line needs at
// least three space-separated parts, but only method and target are kept and the version is not
// checked. Header lines with no colon, or with the colon first, are skipped, and repeated names
// are all kept in order. Example: "GET /a HTTP/1.1\r\nAccept: x" gives method GET, target /a and
// one header (Accept, x).
std::optional<HttpRequest> parse_request_head(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty()) {
        return std::nullopt;
    }
    const QList<QByteArray> request_line = lines.first().trimmed().split(' ');
    if (request_line.size() < 3) {
        return std::nullopt;
    }
    HttpRequest request;
    request.method = request_line[0];
    request.target = request_line[1];
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QByteArray line = lines[index].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            request.headers.append(std::pair(line.left(colon), line.mid(colon + 1).trimmed()));
        }
    }
    return request;
}

// A complete answer (with its length) keeps the connection; a streamed one ends with the connection.
QByteArray response_head(const HttpResponse& response, bool with_length) {
    // Builds the status line from status and reason, then adds the handler's headers as given.
    // With with_length set, a Content-Length taken from the body size is added unless the handler
    // already sent one in any letter case, so a 5-byte body gives "Content-Length: 5".
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        has_length = has_length || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    if (with_length && !has_length) {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    head += with_length ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

} // namespace

// Scans every header linearly, so several headers with the same name all come back in their
// original order; no match gives an empty list.
QList<QByteArray> HttpRequest::header_values(const QByteArray& name) const {
    QList<QByteArray> values;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            values.append(value);
        }
    }
    return values;
}

// Status and reason keep their defaults of 200 and "OK"; only the body and the content type are
// set.
HttpResponse HttpResponse::ok(const QByteArray& body, const QByteArray& content_type) {
    HttpResponse response;
    response.body = body;
    response.headers = {{"Content-Type", content_type}};
    return response;
}

// The reason phrase doubles as the plain-text body, so a client sees it both in the status line
// and in the payload.
HttpResponse HttpResponse::error(int status, const QByteArray& reason) {
    HttpResponse response;
    response.status = status;
    response.reason = reason;
    response.body = reason;
    response.headers = {{"Content-Type", "text/plain"}};
    return response;
}

// Location is the only header. response_head still adds Content-Length for the fixed body because
// this is a Complete answer.
HttpResponse HttpResponse::redirect(const QByteArray& location, int status) {
    HttpResponse response;
    response.status = status;
    response.reason = "Moved";
    response.body = "Umgezogen";
    response.headers = {{"Location", location}};
    return response;
}

// Only the kind matters. respond() logs the request and writes nothing, and the connection then
// ignores any further input.
HttpResponse HttpResponse::never_answer() {
    HttpResponse response;
    response.kind = Kind::NeverAnswer;
    return response;
}

// The caller's headers are sent first and in their order, with the RSS Content-Type appended after
// them.
HttpResponse HttpResponse::endless(HeaderList headers) {
    HttpResponse response;
    response.kind = Kind::Endless;
    response.headers = std::move(headers);
    response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/rss+xml"));
    return response;
}

// Only the head is fixed here; respond() starts a timer that writes the body one byte at a time.
HttpResponse HttpResponse::trickle() {
    HttpResponse response;
    response.kind = Kind::Trickle;
    response.headers = {{"Content-Type", "application/rss+xml"}};
    return response;
}

// Runs the openssl command-line tool to write a new EC key on the prime256v1 curve and a
// self-signed certificate, valid for two days, into the folder, then reads both files back. Gives
// nullopt if the tool does not finish within 60 s (a tool that fails to start also ends here),
// exits abnormally or with a non-zero code, or if either file fails to load as PEM.
std::optional<TlsIdentity> make_tls_identity(const QString& folder) {
    const QString key_path = folder + QStringLiteral("/key.pem");
    const QString cert_path = folder + QStringLiteral("/cert.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key_path,
                   QStringLiteral("-out"), cert_path});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        return std::nullopt;
    }
    TlsIdentity identity;
    identity.certificate = QSslCertificate(read_file(cert_path), QSsl::Pem);
    identity.key = QSslKey(read_file(key_path), QSsl::Ec, QSsl::Pem);
    if (identity.certificate.isNull() || identity.key.isNull()) {
        return std::nullopt;
    }
    return identity;
}

// Shared between the server thread, which appends and counts, and the test thread, which reads
// through HttpTestServer. The request list is guarded by the mutex; the counters are atomics, so
// they can be read without the lock.
struct ServerLog {
    mutable std::mutex mutex;
    QList<HttpRequest> requests;
    std::atomic<qint64> body_bytes_sent{0};
    std::atomic<qint64> complete_bytes_sent{0};
};

// Lives on the server thread; every socket is its child.
class ServerCore : public QTcpServer {
public:
    ServerCore(HttpHandler handler, std::optional<TlsIdentity> tls)
        : handler_(std::move(handler)), tls_(std::move(tls)) {}

    // Public so that HttpTestServer can read it from the test thread.
    ServerLog log;

    // Runs on the server thread through the destructor's blocking call. Closing the listener first
    // stops new accepts. A notifier that is still enabled belongs to a connection that has not
    // sent a byte yet, so no socket owns its descriptor and it is closed by hand; a disabled
    // notifier has already handed its descriptor on. Sockets are aborted, not gracefully
    // disconnected, so pending output cannot hold up teardown. They are deleted directly because
    // the event loop ends right after this call.
    void stop() {
        close();
        const auto notifiers = findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly);
        for (QSocketNotifier* notifier : notifiers) {
            if (notifier->isEnabled()) {
                ::close(static_cast<int>(notifier->socket()));
            }
            delete notifier;
        }
        const auto sockets = findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
        for (QTcpSocket* socket : sockets) {
            socket->abort();
            delete socket;
        }
    }

protected:
    // The first byte decides between plain HTTP and TLS. It is peeked in the kernel before Qt owns the
    // socket, so the TLS layer later reads the handshake from its start.
    void incomingConnection(qintptr descriptor) override {
        // Instead of wrapping the descriptor in a socket at once, a read notifier waits until the
        // client's first byte arrives.
        auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, descriptor] {
            // Disabled first so the notifier cannot fire again while the descriptor changes owner,
            // and deleted later because this lambda runs inside the notifier's own signal.
            notifier->setEnabled(false);
            notifier->deleteLater();
            char first = 0;
            // MSG_PEEK leaves the byte in the kernel buffer. A return of zero (the peer closed
            // before sending) or an error closes the descriptor. 0x16 is the TLS record type that
            // begins a handshake; any other byte, such as the 'G' of GET, means plain HTTP.
            if (::recv(static_cast<int>(descriptor), &first, 1, MSG_PEEK) != 1) {
                ::close(static_cast<int>(descriptor));
                return;
            }
            start_connection(descriptor, first == 0x16);
        });
    }

private:
    // In Request, heads are read and answered. In Responding, a streamed or silent answer is under
    // way or the connection is closing, and any further input is read and thrown away.
    enum class Phase { Request, Responding };
    // State for one connection, held by a shared_ptr that the socket's slots capture, so it lives
    // as long as the socket. number is the 1-based order in which connections reached
    // start_connection, which is reported as HttpRequest::connection.
    struct Connection {
        Phase phase = Phase::Request;
        bool tls = false;
        int number = 0;
        QByteArray buffer;
        HttpResponse::Kind kind = HttpResponse::Kind::Complete;
    };

    void start_connection(qintptr descriptor, bool tls_handshake) {
        // Plain connections get a plain socket: an unencrypted QSslSocket may hand out data twice.
        QTcpSocket* socket = tls_handshake && tls_ ? new QSslSocket(this) : new QTcpSocket(this);
        // If the socket cannot take the descriptor, nothing owns it yet, so it is closed here.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(static_cast<int>(descriptor));
            return;
        }
        auto state = std::make_shared<Connection>();
        // Counted only for connections that got this far, so one that closed before sending its
        // first byte takes no number.
        state->number = ++connections_;
        // The socket itself is the slot context, so these connections end when the socket is
        // deleted.
        connect(socket, &QTcpSocket::readyRead, socket,
                [this, socket, state] { on_ready_read(socket, *state); });
        // For an endless answer each drained write refills the queue. A TLS socket also reports
        // ciphertext reaching the kernel through encryptedBytesWritten, so both signals are hooked
        // and a drop in either part of queued_bytes triggers pump().
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, state] {
            if (state->kind == HttpResponse::Kind::Endless) {
                pump(socket);
            }
        });
        if (auto* tls_socket = qobject_cast<QSslSocket*>(socket)) {
            connect(tls_socket, &QSslSocket::encryptedBytesWritten, socket, [this, socket, state] {
                if (state->kind == HttpResponse::Kind::Endless) {
                    pump(socket);
                }
            });
        }
        // Deleting the socket on disconnect also frees the Connection state, whose only owners are
        // the lambdas captured above.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A TLS handshake with no identity configured gets a plain 400 and a close. Setting the
        // phase to Responding makes on_ready_read discard the handshake bytes that follow.
        if (tls_handshake && !tls_) {
            // What a plain web server says to a TLS handshake.
            state->phase = Phase::Responding;
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        } else if (auto* tls_socket = qobject_cast<QSslSocket*>(socket)) {
            // Starts from the default configuration and adds the generated identity, without
            // asking for client certificates. The handshake bytes are still unread in the kernel
            // because the first byte was only peeked, so the TLS layer sees the handshake from its
            // start. Plain connections need no setup here and begin with readyRead.
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(tls_->certificate);
            configuration.setPrivateKey(tls_->key);
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            tls_socket->setSslConfiguration(configuration);
            state->tls = true;
            tls_socket->startServerEncryption();
        }
    }

    // Input that arrives after the request phase is read and dropped so the buffer does not grow.
    // In the request phase each blank line ends a head, and a head that fails to parse closes the
    // connection. The loop answers several pipelined heads from one read: "GET /a ...\r\n\r\nGET
    // /b ...\r\n\r\n" gives two answers in order. It stops as soon as a non-complete answer
    // switches the phase. Request bodies are not read, so any bytes after a head count as the
    // start of the next one.
    void on_ready_read(QTcpSocket* socket, Connection& state) {
        if (state.phase != Phase::Request) {
            socket->readAll();
            return;
        }
        state.buffer += socket->readAll();
        // Complete answers keep the connection open for the client's next request, as web servers do.
        while (state.phase == Phase::Request) {
            const qsizetype end = state.buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            auto request = parse_request_head(state.buffer.left(end));
            // Removes the head together with its four-byte "\r\n\r\n" terminator, leaving any
            // pipelined bytes that follow.
            state.buffer.remove(0, end + 4);
            if (!request) {
                state.phase = Phase::Responding;
                socket->disconnectFromHost();
                return;
            }
            request->tls = state.tls;
            request->connection = state.number;
            respond(socket, state, *request);
        }
    }

    // The request is logged before the handler runs, so a test sees it even for silent or streamed
    // answers.
    void respond(QTcpSocket* socket, Connection& state, const HttpRequest& request) {
        {
            const std::lock_guard lock(log.mutex);
            log.requests.append(request);
        }
        const HttpResponse response = handler_(request);
        // Stored so that the bytesWritten slots keep pumping only for Endless answers.
        state.kind = response.kind;
        if (response.kind != HttpResponse::Kind::Complete) {
            state.phase = Phase::Responding;
        }
        switch (response.kind) {
        case HttpResponse::Kind::Complete: {
            const QByteArray head = response_head(response, true);
            socket->write(head);
            socket->write(response.body);
            // body_bytes_sent counts bodies only. complete_bytes_sent also counts heads, but only
            // for complete answers, so the heads of streamed answers appear in neither counter.
            // Both count bytes handed to the socket, not bytes the client has received.
            log.body_bytes_sent += response.body.size();
            log.complete_bytes_sent += head.size() + response.body.size();
            break;
        }
        case HttpResponse::Kind::NeverAnswer:
            break;
        case HttpResponse::Kind::Endless:
            socket->write(response_head(response, false));
            pump(socket);
            break;
        case HttpResponse::Kind::Trickle: {
            socket->write(response_head(response, false));
            // The timer is a child of the socket, so it stops when the socket is deleted on
            // disconnect. Each 100 ms tick writes one '<' and counts one body byte.
            auto* timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [this, socket] {
                socket->write("<");
                ++log.body_bytes_sent;
            });
            timer->start(100);
            break;
        }
        }
    }

    // For TLS this is the plaintext waiting to be encrypted plus the ciphertext waiting for the
    // kernel; for plain sockets it is just bytesToWrite.
    static qint64 queued_bytes(QTcpSocket* socket) {
        const auto* tls_socket = qobject_cast<QSslSocket*>(socket);
        return socket->bytesToWrite() + (tls_socket != nullptr ? tls_socket->encryptedBytesToWrite() : 0);
    }

    // Writes 64 KiB chunks until at least 256 KiB is queued or the socket leaves the connected
    // state. Example: with 100 KiB already queued it writes three chunks (164, 228, then 292 KiB)
    // and stops. Bytes are counted as sent when they are queued.
    void pump(QTcpSocket* socket) {
        static const QByteArray chunk(ENDLESS_CHUNK, 'x');
        while (socket->state() == QAbstractSocket::ConnectedState &&
               queued_bytes(socket) < ENDLESS_QUEUE_LIMIT) {
            socket->write(chunk);
            log.body_bytes_sent += chunk.size();
        }
    }

    HttpHandler handler_;
    std::optional<TlsIdentity> tls_;
    // Read and written only on the server thread, in start_connection.
    int connections_ = 0;
};

// ServerCore is moved to the new thread before that thread starts, so its sockets, notifiers and
// timers all live there. listen runs on that thread through a blocking call, so port_ is set
// before the constructor returns. Port 0 lets the system choose a free port, and if listen fails,
// serverPort() gives 0.
HttpTestServer::HttpTestServer(HttpHandler handler, std::optional<TlsIdentity> tls)
    : thread_(std::make_unique<QThread>()) {
    thread_->setObjectName(QStringLiteral("MerevaneTestHttpServer"));
    core_ = new ServerCore(std::move(handler), std::move(tls));
    core_->moveToThread(thread_.get());
    thread_->start();
    QMetaObject::invokeMethod(
        core_,
        [this] {
            core_->listen(QHostAddress::LocalHost, 0);
            port_ = core_->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

// The order matters. stop() runs on the server thread while its event loop still works, then the
// loop is ended and joined, and only then is the core deleted from this thread, once no other
// thread uses it.
HttpTestServer::~HttpTestServer() {
    QMetaObject::invokeMethod(
        core_, [this] { core_->stop(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete core_;
}

// The path is appended unchanged, so it needs its own leading slash; https only changes the scheme
// because both protocols share the port.
QString HttpTestServer::url(const QString& path, bool https) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_)
        .arg(path);
}

// Returns a copy made under the lock, so the caller can iterate over it while the server keeps
// appending.
QList<HttpRequest> HttpTestServer::requests() const {
    const std::lock_guard lock(core_->log.mutex);
    return core_->log.requests;
}

// Atomic loads, readable from any thread without the log mutex.
qint64 HttpTestServer::body_bytes_sent() const {
    return core_->log.body_bytes_sent.load();
}

qint64 HttpTestServer::complete_bytes_sent() const {
    return core_->log.complete_bytes_sent.load();
}

} // namespace merevane::test
