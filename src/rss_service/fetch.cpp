/*
 * Fetches feed documents over HTTP(S) with Qt's network classes and turns failures into FeedError
 * messages in German. Each public fetch leads into fetch_response, which checks the address, the
 * application object and the stop flags, picks a client, then calls run_request. run_request
 * blocks the calling thread in a local event loop until the reply ends, while enforcing the body
 * cap, redirect rules, the cancel flag and the deadline. ETag and Last-Modified validators travel
 * out with the request and come back in the result, and a 304 skips parsing. If a plain http
 * address fails, the conditional entry point tries once more under https and rethrows the first
 * error when that also fails.
 */
#include "rss_service/fetch.h"

#include "app_logging/app_logging.h"
#include "rss_service/parse.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <memory>

namespace merevane {

namespace {

// How often a running request looks at the caller's cancel flag.
constexpr int CANCEL_POLL_MS = 50;

// Prefixes the feed's name so that every message shows which feed failed.
FeedError feed_error(const FeedConfig& feed, const QString& description) {
    return FeedError(feed.name + QStringLiteral(": ") + description);
}

// The comparison ignores case. Only http and https pass, and the same check is applied to the
// configured address and to each redirect target.
bool is_web_scheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Conditional headers are added only for non-empty validators, so an empty FeedValidators gives a
// plain GET.
QNetworkRequest make_request(const QUrl& url, int timeout_seconds, const FeedValidators& validators) {
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", USER_AGENT);
    request.setRawHeader("Accept", FEED_ACCEPT_HEADER);
    if (!validators.etag.isEmpty()) {
        request.setRawHeader("If-None-Match", validators.etag.toLatin1());
    }
    if (!validators.last_modified.isEmpty()) {
        request.setRawHeader("If-Modified-Since", validators.last_modified.toLatin1());
    }
    // Redirects are checked one by one: only to http(s), never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Going past MAX_FEED_REDIRECTS hops ends the reply with TooManyRedirectsError, which
    // _describe_network_failure names as a redirect loop.
    request.setMaximumRedirectsAllowed(MAX_FEED_REDIRECTS);
    // A shared client must not send cookies one feed set to the next one.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // One small GET per feed gains nothing from HTTP/2; HTTP/1.1 keeps the request as small as we send it.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The cap on the unpacked body below bounds memory; Qt's own ratio check would only blur its message.
    request.setDecompressedSafetyCheckThreshold(-1);
    // Restarted by every piece of data, so it bounds connecting and each wait, not the whole transfer.
    request.setTransferTimeout(timeout_seconds * 1000);
    return request;
}

bool redirect_allowed(const QUrl& from, const QUrl& to) {
    if (!is_web_scheme(to)) {
        return false;
    }
    return !(from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
             to.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0);
}

// An absent header, an overlong one or one with characters outside printable ASCII comes back as
// "", so it is stored empty and never sent later.
QString validator_header(const QNetworkReply& reply, const char* name) {
    return _sendable_validator(QString::fromLatin1(reply.rawHeader(name)));
}

// status is 0 when the reply carries no HTTP status attribute, because toInt of an invalid
// QVariant gives 0.
struct FeedResponse {
    QByteArray body;
    int status = 0;
    FeedValidators validators;
};

// Runs one GET on `client` until it ends and returns the answer, or throws FeedError.
FeedResponse run_request(const FeedConfig& feed, const QUrl& url, QNetworkAccessManager& client,
                         int timeout_seconds, const FetchControl& control, const FeedValidators& sent) {
    // The unique_ptr deletes the reply on every return or throw, and it does so before a client
    // owned by fetch_response is destroyed.
    std::unique_ptr<QNetworkReply> reply(client.get(make_request(url, timeout_seconds, sent)));
    // Data that arrives while the body is assembled stays small in Qt's own buffer.
    reply->setReadBufferSize(1024 * 1024);

    // body collects the readyRead chunks, and current_url follows each accepted redirect, both for
    // messages and for the next redirect check.
    QByteArray body;
    QString abort_reason;
    QUrl current_url = url;
    QEventLoop loop;

    // Only the first reason is kept, because abort() makes Qt emit finished and other handlers may
    // still fire. A cancel that comes after a size abort must not overwrite it.
    auto abort_with = [&](const QString& reason) {
        if (abort_reason.isEmpty()) {
            abort_reason = reason;
        }
        reply->abort();
    };
    // Integer division, so the message shows whole MiB.
    auto too_large = [&] {
        return QStringLiteral("Antwort ist größer als %1 MiB; Abruf abgebrochen")
            .arg(MAX_FEED_BODY_BYTES / (1024 * 1024));
    };

    // finished is the only signal that ends the loop; the other handlers only record a reason or
    // abort, and the abort then leads to finished.
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Qt refuses such redirects itself; checked again here so the rule does not hang on its version.
    QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
        // current_url is the previous hop, so each hop is judged against the one before it and not
        // against the first address.
        if (!redirect_allowed(current_url, target)) {
            abort_with(QStringLiteral("Weiterleitung nach %1 abgelehnt").arg(target.toDisplayString()));
            return;
        }
        current_url = target;
    });
    // The declared Content-Length rejects an oversized body before any of it arrives. Bodies
    // without that header are caught by the running total in readyRead.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > MAX_FEED_BODY_BYTES) {
            abort_with(too_large());
        }
    });
    // The total is checked after each chunk, so at most one chunk past the cap is held before the
    // abort.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        body += reply->readAll();
        if (body.size() > MAX_FEED_BODY_BYTES) {
            abort_with(too_large());
        }
    });

    // The timer runs in this thread, so it fires only while the loop runs, and a set flag is seen
    // within about CANCEL_POLL_MS.
    QTimer cancel_poll;
    if (control.cancelled != nullptr) {
        QObject::connect(&cancel_poll, &QTimer::timeout, &loop, [&] {
            if (control.cancelled->load()) {
                abort_with(QStringLiteral("Abruf abgebrochen"));
            }
        });
        cancel_poll.start(CANCEL_POLL_MS);
    }
    QTimer deadline_timer;
    if (!control.deadline.isForever()) {
        deadline_timer.setSingleShot(true);
        QObject::connect(&deadline_timer, &QTimer::timeout, &loop, [&] {
            abort_with(QStringLiteral("Zeitlimit der Prüfung erreicht; Abruf abgebrochen"));
        });
        // QTimer takes an int of milliseconds, so the remaining time is clamped to INT_MAX. A
        // deadline that has already run out gives 0 and fires at once.
        deadline_timer.start(static_cast<int>(qMin<qint64>(control.deadline.remainingTime(), INT_MAX)));
    }

    // The handlers were connected after get(). A reply that is already finished would never signal
    // the loop, and exec would wait forever.
    if (!reply->isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    cancel_poll.stop();
    deadline_timer.stop();

    // Our own abort reasons win over Qt's error code. abort() leaves OperationCanceledError, which
    // would otherwise be reported below as a timeout.
    if (!abort_reason.isEmpty()) {
        throw feed_error(feed, abort_reason);
    }
    const int answered_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 429 or 503 with a readable Retry-After becomes FeedBusyError, which carries the earliest
    // retry time, shown in local time. Without a readable header the status goes on to the usual
    // HTTP error text.
    if (answered_status == 429 || answered_status == 503) {
        const QDateTime retry_after =
            _retry_after_time(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
        if (retry_after.isValid()) {
            throw FeedBusyError(
                feed.name + QStringLiteral(": Server ausgelastet (HTTP-Status %1), nächster Abruf frühestens %2")
                                .arg(answered_status)
                                .arg(retry_after.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"))),
                retry_after);
        }
    }
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        // Nothing here aborted the reply, so the transfer timeout did (Qt versions differ in the code).
        throw feed_error(feed, QStringLiteral("Zeitüberschreitung: %1 s ohne Antwort von %2")
                                   .arg(timeout_seconds)
                                   .arg(current_url.host()));
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Any network error or any status of 400 or more fails. HTTP errors name the full address and
    // connection errors only the host, and Qt's errorString is added only when there is a network
    // error.
    if (error != QNetworkReply::NoError || status >= 400) {
        const QString where = status >= 400 ? current_url.toDisplayString() : current_url.host();
        throw feed_error(feed, _describe_network_failure(
                                   error, status, where,
                                   error != QNetworkReply::NoError ? reply->errorString() : QString()));
    }
    // Data left in the reply after finished is read here and checked against the cap again.
    body += reply->readAll();
    if (body.size() > MAX_FEED_BODY_BYTES) {
        throw feed_error(feed, too_large());
    }
    // A status below 400, 304 included, returns normally, with the validators taken from the
    // reply's own headers.
    return {body, status,
            FeedValidators{validator_header(*reply, "ETag"), validator_header(*reply, "Last-Modified")}};
}

// The checks run before any network object is made: the address, the application object, then the
// cancel flag and the deadline.
FeedResponse fetch_response(const FeedConfig& feed, QNetworkAccessManager* client, int timeout_seconds,
                            const FetchControl& control, const FeedValidators& validators) {
    // The address is trimmed before parsing, but messages quote feed.url as configured.
    const QUrl url(feed.url.trimmed());
    if (!url.isValid() || url.host().isEmpty() || !is_web_scheme(url)) {
        throw feed_error(feed, QStringLiteral("Ungültige Feed-Adresse: %1").arg(feed.url));
    }
    // QNetworkAccessManager needs a QCoreApplication to deliver its events.
    if (QCoreApplication::instance() == nullptr) {
        throw feed_error(feed, QStringLiteral("Netzwerkzugriff ohne Anwendungsobjekt nicht möglich"));
    }
    if ((control.cancelled != nullptr && control.cancelled->load()) || control.deadline.hasExpired()) {
        throw feed_error(feed, QStringLiteral("Abruf abgebrochen"));
    }
    // The timeout is at least 1 s, because a transfer timeout of 0 turns Qt's timeout off.
    timeout_seconds = qMax(1, timeout_seconds);

    std::unique_ptr<QNetworkAccessManager> own_client;
    // A QObject has to be used from its own thread. A client from another thread is replaced for
    // this call by a fresh one, which own_client keeps alive until run_request returns.
    if (client != nullptr && client->thread() != QThread::currentThread()) {
        get_logger().warning(QStringLiteral("HTTP-Client gehört zu einem anderen Thread; eigener Client wird "
                                            "benutzt | feed=%1")
                                 .arg(feed.name));
        client = nullptr;
    }
    if (client == nullptr) {
        own_client = std::make_unique<QNetworkAccessManager>();
        client = own_client.get();
    }
    return run_request(feed, url, *client, timeout_seconds, control, validators);
}

// One address, conditional when validators are given.
ConditionalFetchResult fetch_conditional(const FeedConfig& feed, const FeedValidators& validators,
                                         QNetworkAccessManager* client, int timeout_seconds,
                                         const FetchControl& control) {
    // result.effective is the configuration actually fetched; the https retry path passes a
    // changed copy here.
    FeedResponse response = fetch_response(feed, client, timeout_seconds, control, validators);
    ConditionalFetchResult result;
    result.effective = feed;
    // A 304 counts as unchanged only when validators were sent; otherwise the body goes to
    // parse_feed like any other answer.
    if (response.status == 304 && !validators.empty()) {
        result.unchanged = true;
        // A 304 may name new validators for the same body (a server that rebuilt its ETags): those count
        // from now on; a validator it does not name stays as it was sent.
        result.validators = validators;
        if (!response.validators.etag.isEmpty()) {
            result.validators.etag = response.validators.etag;
        }
        if (!response.validators.last_modified.isEmpty()) {
            result.validators.last_modified = response.validators.last_modified;
        }
        return result;
    }
    result.headlines = parse_feed(response.body, feed);
    // The new validators replace the old ones entirely, so a header the server stopped sending is
    // cleared here, unlike on the 304 path.
    result.validators = std::move(response.validators);
    return result;
}

} // namespace

// Known codes get a fixed name and other 4xx or 5xx codes get a general class name. Anything else
// gives "", which makes the caller use the form without a name. For example, 499 gives "Fehler in
// der Anfrage" and 302 gives "".
QString _http_status_name(int status) {
    static const QHash<int, QString> names{
        {400, QStringLiteral("Ungültige Anfrage")},
        {401, QStringLiteral("Anmeldung erforderlich")},
        {402, QStringLiteral("Zahlung erforderlich")},
        {403, QStringLiteral("Zugriff verweigert")},
        {404, QStringLiteral("Nicht gefunden")},
        {405, QStringLiteral("Methode nicht erlaubt")},
        {406, QStringLiteral("Format nicht annehmbar")},
        {407, QStringLiteral("Proxy-Anmeldung erforderlich")},
        {408, QStringLiteral("Zeitüberschreitung der Anfrage")},
        {410, QStringLiteral("Nicht mehr vorhanden")},
        {414, QStringLiteral("Adresse zu lang")},
        {418, QStringLiteral("Anfrage abgelehnt")},
        {429, QStringLiteral("Zu viele Anfragen")},
        {451, QStringLiteral("Aus rechtlichen Gründen gesperrt")},
        {500, QStringLiteral("Interner Serverfehler")},
        {501, QStringLiteral("Nicht unterstützt")},
        {502, QStringLiteral("Fehlerhaftes Gateway")},
        {503, QStringLiteral("Dienst nicht verfügbar")},
        {504, QStringLiteral("Gateway-Zeitüberschreitung")},
        {505, QStringLiteral("HTTP-Version nicht unterstützt")},
    };
    const auto it = names.constFind(status);
    if (it != names.constEnd()) {
        return *it;
    }
    if (status >= 400 && status < 500) {
        return QStringLiteral("Fehler in der Anfrage");
    }
    if (status >= 500 && status < 600) {
        return QStringLiteral("Serverfehler");
    }
    return {};
}

QString _describe_network_failure(int error, int http_status, const QString& where, const QString& details) {
    QString text;
    if (http_status >= 400) {
        const QString name = _http_status_name(http_status);
        text = name.isEmpty()
                   ? QStringLiteral("HTTP-Status %1 von %2").arg(http_status).arg(where)
                   : QStringLiteral("HTTP-Status %1 (%2) von %3").arg(http_status).arg(name, where);
    } else {
        // error arrives as an int and is cast back, so a value with no case here falls to the
        // generic text.
        switch (static_cast<QNetworkReply::NetworkError>(error)) {
        case QNetworkReply::ConnectionRefusedError:
            text = QStringLiteral("Verbindung von %1 abgelehnt").arg(where);
            break;
        case QNetworkReply::RemoteHostClosedError:
            text = QStringLiteral("Verbindung von %1 vorzeitig beendet").arg(where);
            break;
        case QNetworkReply::HostNotFoundError:
            text = QStringLiteral("Server %1 nicht gefunden").arg(where);
            break;
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            text = QStringLiteral("Zeitüberschreitung bei %1").arg(where);
            break;
        case QNetworkReply::SslHandshakeFailedError:
            text =
                QStringLiteral("Sichere Verbindung (TLS) zu %1 fehlgeschlagen, z. B. wegen eines ungültigen "
                               "Zertifikats")
                    .arg(where);
            break;
        case QNetworkReply::TooManyRedirectsError:
            text = QStringLiteral("Zu viele Weiterleitungen bei %1 (Weiterleitungsschleife)").arg(where);
            break;
        case QNetworkReply::InsecureRedirectError:
            text = QStringLiteral("Unsichere Weiterleitung von HTTPS auf HTTP bei %1 abgelehnt").arg(where);
            break;
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::BackgroundRequestNotAllowedError:
            // The no-network and proxy texts leave out where, because they do not depend on one
            // server.
            text = QStringLiteral("Keine Netzwerkverbindung");
            break;
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
            text = QStringLiteral("Proxy-Server nicht erreichbar oder verweigert den Zugang");
            break;
        case QNetworkReply::ProtocolUnknownError:
        case QNetworkReply::ProtocolInvalidOperationError:
        case QNetworkReply::ProtocolFailure:
            text = QStringLiteral("Ungültige Antwort von %1").arg(where);
            break;
        default:
            text = QStringLiteral("Netzwerkfehler bei %1").arg(where);
            break;
        }
    }
    const QString trimmed = details.trimmed();
    return trimmed.isEmpty() ? text : QStringLiteral("%1 [%2]").arg(text, trimmed);
}

// No validators are sent, so the request is never conditional and only the body is returned.
QByteArray _fetch_feed_body(const FeedConfig& feed, QNetworkAccessManager* client, int timeout_seconds,
                            const FetchControl& control) {
    return fetch_response(feed, client, timeout_seconds, control, {}).body;
}

// A single unconditional fetch of the configured address, with no https retry.
QList<Headline> fetch_feed(const FeedConfig& feed, QNetworkAccessManager* client, int timeout_seconds,
                           const FetchControl& control) {
    const QByteArray body = _fetch_feed_body(feed, client, timeout_seconds, control);
    return parse_feed(body, feed);
}

// Accepts delta-seconds or an HTTP date. A negative delay or an unreadable value gives an invalid
// time. The result is clamped to between 1 s and MAX_RETRY_AFTER_SECONDS from now_utc, so a past
// date still gives now plus 1 s. For example, "120" gives now plus 120 s, and "1.5" fails as a
// number and then fails as a date.
QDateTime _retry_after_time(const QByteArray& value, const QDateTime& now_utc) {
    const QByteArray trimmed = value.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    qint64 seconds = 0;
    bool is_delay = false;
    const qint64 delay = trimmed.toLongLong(&is_delay);
    if (is_delay) {
        if (delay < 0) {
            return {};
        }
        seconds = delay;
    } else {
        // HTTP dates end in "GMT", which Qt's RFC 2822 reader does not take for an offset.
        QString text = QString::fromLatin1(trimmed);
        if (text.endsWith(QLatin1String(" GMT"))) {
            // Chopping the three letters keeps the preceding space, so the text ends in " +0000".
            text.chop(3);
            text += QLatin1String("+0000");
        }
        const QDateTime date = QDateTime::fromString(text, Qt::RFC2822Date);
        if (!date.isValid()) {
            return {};
        }
        seconds = now_utc.secsTo(date.toUTC());
    }
    return now_utc.addSecs(std::clamp<qint64>(seconds, 1, MAX_RETRY_AFTER_SECONDS));
}

// The whole value is rejected when it is too long or holds any character outside 0x20..0x7e. Blank
// input also gives "".
QString _sendable_validator(const QString& value) {
    const QString trimmed = value.trimmed();
    if (trimmed.size() > MAX_FEED_VALIDATOR_LENGTH) {
        return {};
    }
    for (const QChar c : trimmed) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x7f) {
            return {};
        }
    }
    return trimmed;
}

QString https_upgrade_url(const QString& url) {
    const QString trimmed = url.trimmed();
    if (!trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        return {};
    }
    return QStringLiteral("https://") + trimmed.mid(7);
}

// Runs the conditional path with an empty validator map, so nothing is sent conditionally. It
// returns the headlines together with the configuration that served them, which may carry the
// https address.
std::pair<QList<Headline>, FeedConfig> fetch_feed_with_https_upgrade(const FeedConfig& feed,
                                                                     QNetworkAccessManager* client,
                                                                     int timeout_seconds,
                                                                     const FetchControl& control) {
    ConditionalFetchResult result =
        fetch_feed_with_https_upgrade_conditional(feed, {}, client, timeout_seconds, control);
    return {std::move(result.headlines), std::move(result.effective)};
}

// Validators are looked up by the exact address string of each attempt, so the https try uses
// those stored under its https address.
ConditionalFetchResult fetch_feed_with_https_upgrade_conditional(const FeedConfig& feed,
                                                                 const FeedValidatorMap& known,
                                                                 QNetworkAccessManager* client,
                                                                 int timeout_seconds,
                                                                 const FetchControl& control) {
    try {
        return fetch_conditional(feed, known.value(feed.url), client, timeout_seconds, control);
    } catch (const FeedBusyError&) {
        // The server answered; asking it again under https now is what it asked us not to do.
        throw;
    } catch (const FeedError& plain_error) {
        const QString upgraded_url = https_upgrade_url(feed.url);
        const bool stopped =
            (control.cancelled != nullptr && control.cancelled->load()) || control.deadline.hasExpired();
        if (upgraded_url.isEmpty() || stopped) {
            throw;
        }
        // The first error is copied and rethrown when the https try also fails, so the message
        // refers to the address as configured.
        const FeedError first_error = plain_error;
        FeedConfig upgraded = feed;
        upgraded.url = upgraded_url;
        try {
            // On success, result.effective carries the https address, which the caller can keep.
            return fetch_conditional(upgraded, known.value(upgraded.url), client, timeout_seconds, control);
        } catch (const FeedError&) {
            throw first_error;
        }
    }
}

} // namespace merevane
