/*
 * Serves canned HTTP responses to tests from a loopback QTcpServer that runs on its own thread, so
 * a test can block on the application while requests are still answered. A test registers one
 * CannedResponse per path with serve; answer then looks up each request's path, counts the hit and
 * either stays silent, replies at once, or replies after a delay through write_response. The
 * response table, the hit counts and the open-request counters are shared between the test thread
 * and the server thread, so every access takes mutex_. The two free functions build RSS bodies for
 * those responses.
 */
#include "merevane_tray/feed_server.h"

#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace merevane::test {

namespace {

// Only the status line text depends on this; any status outside the four listed still goes out
// with its own number but the reason "Error".
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

} // namespace

// guid and title are pasted into the XML unescaped, so they must not contain markup characters;
// the pubDate minute starts at 10 and rises by one per item, so three items get minutes 10, 11 and
// 12 and the last item is the newest.
QByteArray rss_document(const QList<std::pair<QString, QString>>& items) {
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>";
    int minute = 10;
    for (const auto& [guid, title] : items) {
        body += "<item><guid>" + guid.toUtf8() + "</guid><title>" + title.toUtf8() +
                "</title><link>https://example.org/" + guid.toUtf8() +
                "</link><pubDate>Sun, 17 May 2026 12:" + QByteArray::number(minute++) +
                ":00 GMT</pubDate></item>";
    }
    return body + "</channel></rss>";
}

QByteArray fresh_feed(const QStringList& titles) {
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>";
    for (int index = 0; index < titles.size(); ++index) {
        // Item `index` is dated index + 1 minutes before now: for three titles, g0 is one minute
        // old, g1 two and g2 three, which puts the newest item first.
        const QString date =
            QDateTime::currentDateTimeUtc().addSecs(-60 * (index + 1)).toString(Qt::RFC2822Date);
        body += "<item><guid>g" + QByteArray::number(index) + "</guid><title>" + titles.at(index).toUtf8() +
                "</title><link>https://example.org/" + QByteArray::number(index) + "</link><pubDate>" +
                date.toUtf8() + "</pubDate></item>";
    }
    return body + "</channel></rss>";
}

// context_ has no parent and is moved to thread_ before the thread starts, so the server and every
// socket parented to it live and emit on the server thread.
FeedServer::FeedServer() {
    context_ = new QObject();
    context_->moveToThread(&thread_);
    thread_.start();
    // The blocking call returns only after the lambda has run on the server thread, so server_ and
    // port_ are set before the constructor returns and url() works at once.
    QMetaObject::invokeMethod(
        context_,
        [this] {
            server_ = new QTcpServer(context_);
            // Port 0 lets the system choose a free port, which serverPort reports afterwards.
            server_->listen(QHostAddress::LocalHost, 0);
            port_ = server_->serverPort();
            QObject::connect(server_, &QTcpServer::newConnection, server_, [this] {
                // One newConnection signal can stand for several queued connections, so the loop
                // drains all of them.
                while (QTcpSocket* socket = server_->nextPendingConnection()) {
                    // The socket is the context of both connections, so they go away with it once
                    // deleteLater has run after the disconnect.
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                     [this, socket] { answer(socket); });
                }
            });
        },
        Qt::BlockingQueuedConnection);
}

FeedServer::~FeedServer() {
    // context_ owns the server and its sockets, which live on thread_, so they are deleted there
    // and the call blocks until that is done before the thread is stopped and joined.
    QMetaObject::invokeMethod(
        context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void FeedServer::answer(QTcpSocket* socket) {
    // peek leaves the bytes in the socket, so a head that arrives in pieces builds up until a
    // later readyRead brings the blank line that ends it.
    const QByteArray request = socket->peek(socket->bytesAvailable());
    if (request.startsWith('\x16')) {
        // A TLS handshake (the HTTPS retry of a plain address): a plain server cannot take it, and waiting
        // for a request head that never comes would hold the client for its whole timeout.
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (!request.contains("\r\n\r\n")) {
        return;
    }
    // The head is complete only now, so the buffered bytes are discarded here and cannot start a
    // second answer on the next readyRead.
    socket->readAll();
    // For "GET /neu HTTP/1.1" the second field is "/neu"; a line with no space gives an empty
    // path, which gets the 404 unless "" was served.
    const QList<QByteArray> first_line = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = first_line.size() > 1 ? QString::fromUtf8(first_line[1]) : QString();
    // The hit is counted here, before never_answer is looked at, so silent paths still show up in
    // hits().
    const CannedResponse response = response_for(path);
    // The socket stays open and is never counted as open, so the client waits until its own
    // timeout.
    if (response.never_answer) {
        return;
    }
    {
        const QMutexLocker lock(&mutex_);
        // The count rises before any reply is written, so requests that are delayed at the same
        // time push the peak up: two delayed requests arriving together give a peak of 2.
        peak_open_requests_ = std::max(peak_open_requests_, ++open_requests_);
    }
    if (response.delay_ms > 0) {
        QPointer<QTcpSocket> guarded(socket);
        // The socket is the timer's context, so the callback runs on the server thread; the
        // QPointer tells whether the socket still exists when it fires.
        QTimer::singleShot(response.delay_ms, socket, [this, guarded, response] {
            if (guarded) {
                write_response(guarded, response);
                return;
            }
            const QMutexLocker lock(&mutex_);
            --open_requests_;
        });
        return;
    }
    write_response(socket, response);
}

void FeedServer::write_response(QTcpSocket* socket, const CannedResponse& response) {
    {
        const QMutexLocker lock(&mutex_);
        // The request stops counting as open as soon as its reply is being written.
        --open_requests_;
    }
    // extra_headers are inserted verbatim before the Connection line, so each must end in "\r\n";
    // Content-Length is the body size in bytes.
    socket->write("HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) +
                  "\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                  QByteArray::number(response.body.size()) + "\r\n" + response.extra_headers +
                  "Connection: close\r\n\r\n" + response.body);
    socket->disconnectFromHost();
}

void FeedServer::serve(const QString& path, CannedResponse response) {
    const QMutexLocker lock(&mutex_);
    // insert replaces an earlier response for the same path, so a test can change what a path
    // returns between requests.
    responses_.insert(path, std::move(response));
}

QString FeedServer::url(const QString& path) const {
    // port_ is read without the lock because it is set once, before the constructor returns;
    // `path` is appended as given and must start with a slash.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

int FeedServer::hits(const QString& path) const {
    const QMutexLocker lock(&mutex_);
    // A path that was never requested gives 0.
    return hits_.value(path);
}

int FeedServer::peak_open_requests() const {
    const QMutexLocker lock(&mutex_);
    return peak_open_requests_;
}

CannedResponse FeedServer::response_for(const QString& path) const {
    const QMutexLocker lock(&mutex_);
    hits_[path] += 1;
    // Paths without a registered response get a 404 with a short fixed body; hits_ is mutable so
    // this const lookup can still count the request.
    return responses_.value(path, CannedResponse{404, QByteArray("nicht da")});
}

} // namespace merevane::test
