/*
 * Finds the newest published version by fetching a JSON manifest and a plain version list under a
 * base URL, and turns a newer version into a mandatory-update deadline kept in AppSettings.
 * fetch_update_info calls fetch_update_file for each file, parses them with parse_update_manifest
 * and latest_version_from_list, and prefers the list when it names a higher version.
 * evaluate_update then stores the version, the first-notice time and a compact JSON copy holding
 * the grace days. startup_update_expired reads the same three fields without network to tell
 * whether the deadline has passed. Stored times are UTC text written by iso_text and read back
 * with parse_iso.
 */
#include "update_service/update_service.h"

#include "app_metadata/app_metadata.h"
#include "rss_service/dates.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <climits>
#include <cmath>
#include <memory>

namespace merevane {

namespace {

constexpr int CANCEL_POLL_MS = 100;
constexpr int MAX_UPDATE_REDIRECTS = 5;

// Ends in an explicit "+00:00" offset and drops milliseconds, so parse_iso reads the text back as
// the same UTC second.
QString iso_text(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

QString base_without_slash(const QString& base_url) {
    QString base = base_url.trimmed();
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    return base;
}

// "mandatory_after_days": a JSON number truncated toward zero, or integer text.
int read_grace_days(const QJsonValue& value) {
    const auto fail = [] {
        return UpdateCheckError(QStringLiteral("Ungültiger Wert für mandatory_after_days"));
    };
    // A missing key means the default; JSON null, booleans, arrays and objects fall through to the
    // throw at the end.
    if (value.isUndefined()) {
        return MANDATORY_UPDATE_GRACE_DAYS;
    }
    if (value.isDouble()) {
        // Truncation toward zero comes before the range check: 7.9 gives 7 and -2.5 gives -2. Zero
        // and negatives pass here; evaluate_update maps 0 to the default and clamps the rest into
        // 1..MAX_MANDATORY_AFTER_DAYS.
        const double days = std::trunc(value.toDouble());
        if (!std::isfinite(days) || std::fabs(days) > MAX_MANDATORY_AFTER_DAYS) {
            throw fail();
        }
        return static_cast<int>(days);
    }
    if (value.isString()) {
        bool ok = false;
        // Only whole decimal text counts: " 14 " gives 14, while "14.5" or "14d" fails toInt and
        // throws.
        const int days = value.toString().trimmed().toInt(&ok);
        if (!ok || days < -MAX_MANDATORY_AFTER_DAYS || days > MAX_MANDATORY_AFTER_DAYS) {
            throw fail();
        }
        return days;
    }
    throw fail();
}

QString string_field(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString().trimmed() : QString();
}

// The protected copy of the record: the version and the grace days its deadline was computed with.
struct ProtectedRecord {
    QString version;
    int grace_days = MANDATORY_UPDATE_GRACE_DAYS;
};

std::optional<ProtectedRecord> read_protected(const QString& text) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    ProtectedRecord record;
    record.version = object.value(QStringLiteral("version")).toString();
    // toInt(0) yields 0 for a missing or non-integer field, which the range check rejects, so such
    // a copy reads as absent.
    const int days = object.value(QStringLiteral("grace_days")).toInt(0);
    if (record.version.isEmpty() || days < 1 || days > MAX_MANDATORY_AFTER_DAYS) {
        return std::nullopt;
    }
    record.grace_days = days;
    return record;
}

QString write_protected(const QString& version, int grace_days) {
    QJsonObject object;
    object.insert(QStringLiteral("version"), version);
    object.insert(QStringLiteral("grace_days"), grace_days);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void clear_record(AppSettings& settings) {
    clear_update_record(settings);
}

bool in_future(const QDateTime& time, const QDateTime& now) {
    // Only times more than 300 seconds ahead count, so a small clock difference does not reset
    // stored times.
    return time > now.addSecs(FUTURE_TIME_TOLERANCE_SECONDS);
}

} // namespace

VersionTuple app_version_tuple() {
    return parse_version(QLatin1String(APP_VERSION));
}

VersionTuple parse_version(const QString& text) {
    VersionTuple tuple{0, 0, 0, 0};
    const QStringList pieces = text.trimmed().split(u'.');
    for (int index = 0; index < 4 && index < pieces.size(); ++index) {
        QString piece = pieces.at(index).trimmed();
        if (piece.startsWith(u'+') || piece.startsWith(u'-')) {
            if (piece.startsWith(u'-')) {
                continue; // negative: outside the range, reads as 0
            }
            piece = piece.mid(1).trimmed();
        }
        // At most ten digits keeps toLongLong in range; "3b" or an eleven-digit piece reads as 0,
        // and a ten-digit value above INT_MAX also reads as 0 below.
        bool digits = !piece.isEmpty() && piece.size() <= 10;
        for (const QChar character : piece) {
            digits = digits && character >= u'0' && character <= u'9';
        }
        if (!digits) {
            continue;
        }
        const qlonglong value = piece.toLongLong();
        tuple[static_cast<size_t>(index)] = value <= INT_MAX ? static_cast<int>(value) : 0;
    }
    return tuple;
}

std::optional<QDateTime> parse_iso(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    // UTC is passed as the zone for the trimmed text; the result is converted so every caller
    // compares UTC times.
    const QDateTime time = parse_iso_datetime(text.trimmed(), Qt::UTC);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time.toUTC();
}

std::optional<UpdateInfo> parse_update_manifest(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw UpdateCheckError(QStringLiteral("Update-Manifest ist kein JSON-Objekt"));
    }
    const QJsonObject object = document.object();
    UpdateInfo info;
    // Read before the version check, so an unreadable mandatory_after_days throws even for a
    // manifest that names no version.
    info.mandatory_after_days = read_grace_days(object.value(QStringLiteral("mandatory_after_days")));
    info.latest_version = string_field(object, "latest_version");
    if (info.latest_version.isEmpty()) {
        return std::nullopt;
    }
    info.download_url = string_field(object, "download_url");
    info.release_notes_url = string_field(object, "release_notes_url");
    info.message = string_field(object, "message");
    return info;
}

QString latest_version_from_list(const QByteArray& body) {
    static const QRegularExpression strict(QStringLiteral("^[0-9]+(\\.[0-9]+){0,3}$"));
    const QString text = QString::fromUtf8(body);
    // A body starting with "<" is treated as an HTML page and names nothing.
    if (text.trimmed().startsWith(u'<')) {
        return {};
    }
    for (const QString& line : text.split(u'\n')) {
        // Only the part before the first "|" is tested, so "2.1.0 | notes" gives "2.1.0";
        // trimmed() also drops a trailing carriage return. The first qualifying line is returned,
        // not the highest.
        const QString version = line.section(u'|', 0, 0).trimmed();
        if (strict.match(version).hasMatch() && parse_version(version) != VersionTuple{0, 0, 0, 0}) {
            return version;
        }
    }
    return {};
}

QString update_manifest_url(const QString& base_url) {
    const QString base = base_without_slash(base_url);
    return base.isEmpty() ? QString() : base + QStringLiteral("/update.json");
}

QString versions_url(const QString& base_url) {
    const QString base = base_without_slash(base_url);
    return base.isEmpty() ? QString() : base + QStringLiteral("/versions.txt");
}

QByteArray fetch_update_file(const QString& url, const QByteArray& accept, const QByteArray& user_agent,
                             int timeout_seconds, const std::atomic<bool>* cancelled) {
    const QUrl target(url);
    // Only http and https are fetched; any other scheme or an unparsable URL throws before a
    // request is made.
    if (!target.isValid() ||
        (target.scheme() != QLatin1String("https") && target.scheme() != QLatin1String("http"))) {
        throw UpdateCheckError(QStringLiteral("Ungültige Adresse: %1").arg(url));
    }
    QNetworkAccessManager client;
    QNetworkRequest request(target);
    request.setRawHeader("Accept", accept);
    request.setHeader(QNetworkRequest::UserAgentHeader, user_agent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MAX_UPDATE_REDIRECTS);
    request.setTransferTimeout(timeout_seconds * 1000);
    std::unique_ptr<QNetworkReply> reply(client.get(request));
    reply->setReadBufferSize(MAX_UPDATE_BODY_BYTES);

    QByteArray body;
    QString abort_reason;
    QEventLoop loop;
    // Keeps only the first reason, so the message names what stopped the transfer; aborting
    // finishes the reply, which quits the loop.
    const auto abort_with = [&](const QString& reason) {
        if (abort_reason.isEmpty()) {
            abort_reason = reason;
        }
        reply->abort();
    };
    const QString too_large = QStringLiteral("Antwort größer als %1 Bytes").arg(MAX_UPDATE_BODY_BYTES);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Rejects an announced Content-Length over the limit before the body is read.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > MAX_UPDATE_BODY_BYTES) {
            abort_with(too_large);
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        // Gathering the body here lets the size limit hold for answers without Content-Length as
        // well.
        body += reply->readAll();
        if (body.size() > MAX_UPDATE_BODY_BYTES) {
            abort_with(too_large);
        }
    });
    // The transfer timeout restarts with every byte; this one bounds the whole request.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        abort_with(QStringLiteral("Zeitlimit von %1 s erreicht").arg(3 * timeout_seconds));
    });
    // E.g. a timeout of 10 s bounds the whole request at 30 s, while each stall in the transfer is
    // bounded at 10 s.
    deadline.start(3 * timeout_seconds * 1000);
    QTimer cancel_poll;
    if (cancelled != nullptr) {
        // The flag is read with an atomic load, so another thread may set it; cancellation takes
        // effect within about 100 ms.
        QObject::connect(&cancel_poll, &QTimer::timeout, &loop, [&] {
            if (cancelled->load()) {
                abort_with(QStringLiteral("Abruf abgebrochen"));
            }
        });
        cancel_poll.start(CANCEL_POLL_MS);
    }
    // A reply already finished has no finished signal left to quit the loop, so exec() is skipped;
    // user input is held back while waiting.
    if (!reply->isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The own reason goes first; the reply error that abort() causes would only say the operation
    // was cancelled.
    if (!abort_reason.isEmpty()) {
        throw UpdateCheckError(abort_reason);
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw UpdateCheckError(reply->errorString());
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply without an HTTP status gives 0 and fails here as well.
    if (status < 200 || status > 299) {
        throw UpdateCheckError(QStringLiteral("HTTP-Status %1").arg(status));
    }
    // Picks up bytes that arrived after the last readyRead.
    body += reply->readAll();
    if (body.size() > MAX_UPDATE_BODY_BYTES) {
        throw UpdateCheckError(too_large);
    }
    return body;
}

std::optional<UpdateInfo> fetch_update_info(const QString& base_url, int timeout_seconds,
                                            const std::atomic<bool>* cancelled) {
    if (base_without_slash(base_url).isEmpty()) {
        throw UpdateCheckError(QStringLiteral("Keine Update-Adresse eingestellt"));
    }
    std::optional<UpdateInfo> manifest;
    std::optional<QString> manifest_error;
    try {
        manifest =
            parse_update_manifest(fetch_update_file(update_manifest_url(base_url), "application/json",
                                                    "MerevaneTray UpdateCheck", timeout_seconds, cancelled));
    } catch (const UpdateCheckError& error) {
        manifest_error = error.message();
    }
    QString listed;
    try {
        listed = latest_version_from_list(
            fetch_update_file(versions_url(base_url), "text/plain, text/html, */*",
                              "MerevaneTray VersionCheck", timeout_seconds, cancelled));
    } catch (const UpdateCheckError&) {
        listed.clear();
    }
    // The list wins when there is no manifest or it names a higher version: a manifest for 2.0 and
    // a list starting with 2.1 give the manifest's fields with latest_version 2.1.
    if (!listed.isEmpty() && (!manifest || parse_version(listed) > parse_version(manifest->latest_version))) {
        UpdateInfo info;
        if (manifest) {
            info = *manifest;
        } else {
            info.download_url =
                base_without_slash(base_url) + QStringLiteral("/downloads/Merevane-Tray-Setup.exe");
            info.release_notes_url = versions_url(base_url);
            info.mandatory_after_days = MANDATORY_UPDATE_GRACE_DAYS;
            info.message = QStringLiteral("Neue Version laut Online-Versionsliste verfügbar.");
        }
        info.latest_version = listed;
        return info;
    }
    if (manifest) {
        return manifest;
    }
    // Reached only when the list gave nothing; a manifest that parsed but named no version yields
    // absent without an error.
    if (manifest_error) {
        throw UpdateCheckError(*manifest_error);
    }
    return std::nullopt;
}

UpdateDecision evaluate_update(AppSettings& settings, const std::optional<UpdateInfo>& info,
                               const QDateTime& now) {
    UpdateDecision decision;
    // An equal or older version empties the record, ending the duty; the decision keeps its
    // defaults.
    if (!info || parse_version(info->latest_version) <= app_version_tuple()) {
        clear_record(settings);
        return decision;
    }
    const QDateTime utc_now = now.toUTC();
    // A different published version restarts the grace period from now; the same version keeps its
    // first notice.
    if (settings.update_deadline_version != info->latest_version) {
        settings.update_deadline_version = info->latest_version;
        settings.update_deadline_first_notice_iso = iso_text(utc_now);
    }
    std::optional<QDateTime> first = parse_iso(settings.update_deadline_first_notice_iso);
    // An unreadable notice, or one over 300 s in the future, is reset to now before the deadline
    // is computed.
    if (!first || in_future(*first, utc_now)) {
        first = utc_now;
        settings.update_deadline_first_notice_iso = iso_text(utc_now);
    }
    // 0 from the manifest means the default; negatives clamp to 1, so -5 gives a one-day period.
    // The deadline is first notice plus grace days, and expired holds from that instant on.
    int grace_days =
        info->mandatory_after_days == 0 ? MANDATORY_UPDATE_GRACE_DAYS : info->mandatory_after_days;
    grace_days = qBound(1, grace_days, MAX_MANDATORY_AFTER_DAYS);
    // The copy keeps the clamped grace days, so startup_update_expired computes the same deadline
    // without the manifest.
    settings.update_deadline_protected = write_protected(info->latest_version, grace_days);
    const QDateTime deadline = first->addDays(grace_days);
    decision.update_available = true;
    decision.expired = utc_now >= deadline;
    decision.info = info;
    decision.first_notice_iso = iso_text(*first);
    decision.deadline_iso = iso_text(deadline);
    return decision;
}

QString update_notice_text(const UpdateDecision& decision) {
    if (!decision.info) {
        return {};
    }
    if (decision.expired) {
        return QStringLiteral(
                   "Die Version %1 ist älter als die veröffentlichte Version %2. Die %3-Tage-Frist ist "
                   "abgelaufen.")
            .arg(QLatin1String(APP_VERSION), decision.info->latest_version)
            .arg(MANDATORY_UPDATE_GRACE_DAYS);
    }
    // left(10) of the ISO text is the "yyyy-MM-dd" date part of the deadline.
    return QStringLiteral("Eine neue Version %1 ist verfügbar. Spätestens ab %2 muss aktualisiert werden.")
        .arg(decision.info->latest_version, decision.deadline_iso.left(10));
}

std::optional<QString> startup_update_expired(AppSettings& settings, const QDateTime& now, bool* changed) {
    *changed = false;
    // Without both a version and a first notice there is nothing to test, and nothing is changed.
    if (settings.update_deadline_version.isEmpty() || settings.update_deadline_first_notice_iso.isEmpty()) {
        return std::nullopt;
    }
    // The running program is that version or newer: the duty is met.
    if (parse_version(settings.update_deadline_version) <= app_version_tuple()) {
        clear_record(settings);
        *changed = true;
        return std::nullopt;
    }
    std::optional<QDateTime> first = parse_iso(settings.update_deadline_first_notice_iso);
    // An unreadable first notice is left as stored and never expires here; evaluate_update
    // rewrites it on the next online check.
    if (!first) {
        return std::nullopt;
    }
    const QDateTime utc_now = now.toUTC();
    if (in_future(*first, utc_now)) {
        settings.update_deadline_first_notice_iso = iso_text(utc_now);
        *changed = true;
        return std::nullopt;
    }
    int grace_days = MANDATORY_UPDATE_GRACE_DAYS;
    // The stored grace days count only when the copy belongs to the same version; otherwise the
    // default applies.
    if (const auto record = read_protected(settings.update_deadline_protected);
        record && record->version == settings.update_deadline_version) {
        grace_days = record->grace_days;
    }
    if (utc_now >= first->addDays(grace_days)) {
        return settings.update_deadline_version;
    }
    return std::nullopt;
}

bool clear_update_record(AppSettings& settings) {
    // The result tells the caller whether the settings changed and need saving.
    const bool present = !settings.update_deadline_version.isEmpty() ||
                         !settings.update_deadline_first_notice_iso.isEmpty() ||
                         !settings.update_deadline_protected.isEmpty();
    settings.update_deadline_version.clear();
    settings.update_deadline_first_notice_iso.clear();
    settings.update_deadline_protected.clear();
    return present;
}

bool update_check_due(const QString& last_check_iso, const QDateTime& now) {
    const std::optional<QDateTime> last = parse_iso(last_check_iso);
    const QDateTime utc_now = now.toUTC();
    // An unreadable or future last check makes a check due at once, so a wrong stored time cannot
    // postpone checks.
    if (!last || in_future(*last, utc_now)) {
        return true;
    }
    // The interval is widened to qint64 before it is multiplied by 3600 seconds.
    return last->secsTo(utc_now) >= qint64{UPDATE_CHECK_INTERVAL_HOURS} * 3600;
}

} // namespace merevane
