#pragma once

// One GET of the catalog refresh: its own headers, a hard deadline over the whole request, a body cap,
// the cancel flag, and a failure that says whether the network itself was the problem.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <utility>

class QNetworkAccessManager;

namespace merevane::feed_catalog::detail {

struct RequestLimits {
    int timeout_seconds = 10;      // connecting and each wait for data
    QDeadlineTimer deadline;       // the whole request
    qint64 max_bytes = 0;
    const std::atomic_bool* cancelled = nullptr;
    // When set: why an address must not be requested ("" when it may). Asked for the address itself and
    // for every redirect target before it is followed; a refusal fails the request.
    std::function<QString(const QUrl&)> refuse_address;
};

struct Response {
    QByteArray body;
    QString content_type;
    QUrl final_url; // after redirects
};

class RequestError : public std::runtime_error {
public:
    RequestError(const QString& text, bool network_level)
        : std::runtime_error(text.toStdString()), text_(text), network_level_(network_level) {}
    const QString& text() const { return text_; }
    // Name resolution, connection, timeouts: the machine may simply be offline.
    bool network_level() const { return network_level_; }

private:
    QString text_;
    bool network_level_;
};

// Blocks the calling thread; `client` must belong to it. A status of 400 or above is a failure.
Response http_get(QNetworkAccessManager& client, const QUrl& url,
                  const QList<std::pair<QByteArray, QByteArray>>& headers, const RequestLimits& limits);

} // namespace merevane::feed_catalog::detail
