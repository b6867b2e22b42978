/*
 * Performs one blocking HTTP GET with Qt's network stack by running a local event loop until the
 * reply finishes. Checks of the address, the cancel flag and the deadline come first. Signal
 * handlers on the reply then enforce the body cap, the redirect address check, polling of the
 * cancel flag and the whole-request deadline. Each of them aborts through one shared helper that
 * records only the first reason. After the loop, the outcome becomes either a Response or a
 * RequestError whose network-level flag tells the caller whether the machine may simply be
 * offline.
 */
#include "feed_catalog/catalog_request.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <climits>
#include <memory>

namespace merevane::feed_catalog::detail {

namespace {

// A cancellation is noticed within about this many milliseconds while the loop runs.
constexpr int CANCEL_POLL_MS = 50;
constexpr int MAX_REDIRECTS = 20;

// Errors where no usable answer came from the server side. Callers may keep old results for these.
// Everything else, such as protocol or content errors, counts as news about the feed.
bool network_level_error(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

} // namespace

Response http_get(QNetworkAccessManager& client, const QUrl& url,
                  const QList<std::pair<QByteArray, QByteArray>>& headers, const RequestLimits& limits) {
    // The scheme is compared in lower case, so HTTPS passes. Any other scheme, or a URL without a
    // host, is rejected as not network-level.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        throw RequestError(QStringLiteral("Ungültige Adresse: %1").arg(url.toDisplayString()), false);
    }
    // Being cancelled or out of time before starting counts as network-level, the same as the
    // aborts inside the loop.
    if ((limits.cancelled != nullptr && limits.cancelled->load()) || limits.deadline.hasExpired()) {
        throw RequestError(QStringLiteral("Abruf abgebrochen"), true);
    }
    // The initial address goes through the same check as every later redirect target.
    if (limits.refuse_address) {
        if (const QString refusal = limits.refuse_address(url); !refusal.isEmpty()) {
            throw RequestError(refusal, false);
        }
    }
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    // With an address check every redirect waits for it (and for the https-to-http test that
    // NoLessSafeRedirectPolicy makes otherwise).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         limits.refuse_address ? QNetworkRequest::UserVerifiedRedirectPolicy
                                               : QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MAX_REDIRECTS);
    // Cookies are neither sent nor stored, so separate requests share no state through the
    // manager's cookie jar.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt's decompression ratio check is switched off. Size is bounded by max_bytes instead,
    // counted on the body as read from the reply.
    request.setDecompressedSafetyCheckThreshold(-1);
    // The transfer timeout covers each wait without data. The deadline over the whole request is
    // enforced separately by deadline_timer.
    request.setTransferTimeout(qMax(1, limits.timeout_seconds) * 1000);

    // The unique_ptr deletes the reply on return or throw.
    std::unique_ptr<QNetworkReply> reply(client.get(request));
    // The read buffer is bounded, so data arrives in readyRead portions and the cap is checked as
    // it grows.
    reply->setReadBufferSize(1024 * 1024);
    QByteArray body;
    QString abort_reason;
    bool abort_network_level = false;
    QEventLoop loop;
    // Only the first reason is kept. A later trigger, such as the deadline firing after a size
    // abort, does not replace the cause that actually stopped the transfer.
    auto abort_with = [&](const QString& reason, bool network_level) {
        if (abort_reason.isEmpty()) {
            abort_reason = reason;
            abort_network_level = network_level;
        }
        reply->abort();
    };
    const auto too_large = [&] {
        // The cap is shown in whole MiB by integer division: a max_bytes of 5242880 shows as 5.
        return QStringLiteral("Antwort ist größer als %1 MiB; Abruf abgebrochen").arg(limits.max_bytes / (1024 * 1024));
    };
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (limits.refuse_address) {
        // Under UserVerifiedRedirectPolicy, Qt waits after each redirected signal until
        // redirectAllowed is emitted. Aborting instead ends the request.
        QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
            // The target may be relative, so it is resolved against the current URL before it is
            // checked.
            const QUrl next = reply->url().resolved(target);
            QString refusal;
            // A step from https to any other scheme is refused first, which replaces the check
            // NoLessSafeRedirectPolicy would otherwise make.
            if (reply->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
                next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
                refusal = QStringLiteral("von https nach %1").arg(next.scheme());
            } else {
                refusal = limits.refuse_address(next);
            }
            if (refusal.isEmpty()) {
                emit reply->redirectAllowed();
            } else {
                abort_with(QStringLiteral("Weiterleitung abgelehnt: %1").arg(refusal), false);
            }
        });
    }
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        // A declared Content-Length above the cap aborts before any body is read.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.max_bytes) {
            abort_with(too_large(), false);
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        // The growing body is checked as well, since Content-Length may be absent.
        body += reply->readAll();
        if (body.size() > limits.max_bytes) {
            abort_with(too_large(), false);
        }
    });
    QTimer cancel_poll;
    if (limits.cancelled != nullptr) {
        QObject::connect(&cancel_poll, &QTimer::timeout, &loop, [&] {
            if (limits.cancelled->load()) {
                abort_with(QStringLiteral("Abruf abgebrochen"), true);
            }
        });
        cancel_poll.start(CANCEL_POLL_MS);
    }
    QTimer deadline_timer;
    // A deadline that never expires needs no timer.
    if (!limits.deadline.isForever()) {
        deadline_timer.setSingleShot(true);
        QObject::connect(&deadline_timer, &QTimer::timeout, &loop, [&] {
            abort_with(QStringLiteral("Zeitlimit der Anfrage erreicht; Abruf abgebrochen"), true);
        });
        // The remaining time is clamped to the int range that QTimer accepts. An already expired
        // deadline gives 0, so the timer fires at once.
        deadline_timer.start(static_cast<int>(qBound<qint64>(qint64{0}, limits.deadline.remainingTime(), qint64{INT_MAX})));
    }
    // A reply that has already finished will not emit finished into this loop, so the loop runs
    // only while the reply is still open.
    if (!reply->isFinished()) {
        // User input events wait while the loop runs. Network signals and both timers are still
        // delivered.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    cancel_poll.stop();
    deadline_timer.stop();

    // A recorded reason wins, because abort() itself leaves the reply with OperationCanceledError.
    if (!abort_reason.isEmpty()) {
        throw RequestError(abort_reason, abort_network_level);
    }
    const QNetworkReply::NetworkError error = reply->error();
    // A cancel with no recorded reason comes from Qt's transfer timeout, so both errors are
    // reported as a timeout that names the host.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        throw RequestError(QStringLiteral("Zeitüberschreitung: %1 s ohne Antwort von %2")
                               .arg(limits.timeout_seconds)
                               .arg(reply->url().host()),
                           true);
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The status is checked before Qt's error code, so a 404 reports the status rather than Qt's
    // error string. With no HTTP status the attribute reads 0 and this check is passed.
    if (status >= 400) {
        throw RequestError(QStringLiteral("HTTP-Status %1 von %2").arg(status).arg(reply->url().toDisplayString()),
                           false);
    }
    if (error != QNetworkReply::NoError) {
        throw RequestError(reply->errorString(), network_level_error(error));
    }
    // Data still buffered after finished is appended and checked against the cap once more.
    body += reply->readAll();
    if (body.size() > limits.max_bytes) {
        throw RequestError(too_large(), false);
    }
    return Response{body, reply->header(QNetworkRequest::ContentTypeHeader).toString(), reply->url()};
}

} // namespace merevane::feed_catalog::detail
