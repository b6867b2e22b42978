#pragma once

// A tiny HTTP server on 127.0.0.1 with its own thread, so a test can serve feeds to a child process
// while it waits for that process.

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace merevane::test {

struct CannedResponse {
    int status = 200;
    QByteArray body;
    bool never_answer = false; // accept the request and stay silent
    int delay_ms = 0;          // answer this long after the request arrived
    QByteArray extra_headers;  // whole header lines, each ending in "\r\n"
};

// An RSS 2.0 document with one item per (guid, title), a minute apart on 17 May 2026.
QByteArray rss_document(const QList<std::pair<QString, QString>>& items);
// An RSS 2.0 document whose items are from the last hour (a minute apart, newest first), so the headlines
// tab shows them; guids "g0", "g1", ...
QByteArray fresh_feed(const QStringList& titles);

class FeedServer {
public:
    FeedServer();
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    void serve(const QString& path, CannedResponse response);
    QString url(const QString& path) const;
    // Requests seen per path.
    int hits(const QString& path) const;
    // The most requests that had arrived and were not yet answered at one moment.
    int peak_open_requests() const;

private:
    CannedResponse response_for(const QString& path) const;
    void answer(QTcpSocket* socket);
    void write_response(QTcpSocket* socket, const CannedResponse& response);

    QThread thread_;
    QObject* context_ = nullptr; // lives on thread_, owns the server
    QTcpServer* server_ = nullptr;
    quint16 port_ = 0;
    mutable QMutex mutex_;
    QHash<QString, CannedResponse> responses_;
    mutable QHash<QString, int> hits_;
    int open_requests_ = 0;
    int peak_open_requests_ = 0;
};

} // namespace merevane::test
