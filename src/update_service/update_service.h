#pragma once

// The update check: the newest published version from "update.json" and "versions.txt" under the product
// website, and the mandatory-update record that turns a newer version into a duty after its grace period.

#include "settings_store/app_settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <atomic>
#include <optional>
#include <stdexcept>

namespace merevane {

inline constexpr const char* UPDATE_MANIFEST_FILE = "update.json";
inline constexpr const char* VERSIONS_FILE = "versions.txt";
inline constexpr int MANDATORY_UPDATE_GRACE_DAYS = 30;
// A grace period beyond this (a century) makes the manifest count as failed.
inline constexpr int MAX_MANDATORY_AFTER_DAYS = 36500;
// Both files are a few hundred bytes; a larger body (an error page, a runaway server) is a failed request.
inline constexpr qint64 MAX_UPDATE_BODY_BYTES = 1024 * 1024;
// Stored times this far in the future are taken as unreadable (a clock that was wrong once).
inline constexpr int FUTURE_TIME_TOLERANCE_SECONDS = 300;

using VersionTuple = std::array<int, 4>;
VersionTuple app_version_tuple();

class UpdateCheckError : public std::runtime_error {
public:
    explicit UpdateCheckError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString message() const { return message_; }

private:
    QString message_;
};

struct UpdateInfo {
    QString latest_version;
    QString download_url;
    QString release_notes_url;
    int mandatory_after_days = MANDATORY_UPDATE_GRACE_DAYS;
    QString message;
    bool operator==(const UpdateInfo&) const = default;
};

struct UpdateDecision {
    bool update_available = false;
    bool expired = false;
    std::optional<UpdateInfo> info;
    QString first_notice_iso;
    QString deadline_iso;
    bool operator==(const UpdateDecision&) const = default;
};

// Four integers; a piece that is not a decimal integer in 0..2^31-1 (blanks and a sign allowed) reads as 0.
VersionTuple parse_version(const QString& text);
// A UTC time, or nothing for empty or unreadable text ("Z" and a missing offset mean UTC).
std::optional<QDateTime> parse_iso(const QString& text);

// The manifest "update.json": its info (absent when it names no version); throws UpdateCheckError when
// the body is not a JSON object or "mandatory_after_days" is unreadable or out of range.
std::optional<UpdateInfo> parse_update_manifest(const QByteArray& body);
// The newest version of "versions.txt": the first line whose part before "|" is 1 to 4 groups of digits
// separated by "." and not 0.0.0.0; empty when no line qualifies. An HTML page names no version.
QString latest_version_from_list(const QByteArray& body);

// The two URLs under a base URL ("" when the base is empty).
QString update_manifest_url(const QString& base_url);
QString versions_url(const QString& base_url);

// One GET with the given headers: the body of a 2xx answer. Throws UpdateCheckError on network and HTTP
// errors, a body over MAX_UPDATE_BODY_BYTES, a redirect to a less safe scheme, and when the whole
// request takes longer than three times `timeout_seconds`. Blocks; needs no event loop.
QByteArray fetch_update_file(const QString& url, const QByteArray& accept, const QByteArray& user_agent,
                             int timeout_seconds, const std::atomic<bool>* cancelled = nullptr);

// The check of the worker thread: absent when neither source names a version; throws the manifest's
// error when it failed and the list gave nothing.
std::optional<UpdateInfo> fetch_update_info(const QString& base_url, int timeout_seconds,
                                            const std::atomic<bool>* cancelled = nullptr);

// Decides with the info and keeps the mandatory-update record (and its protected copy with the deadline)
// in `settings`. `now` in UTC.
UpdateDecision evaluate_update(AppSettings& settings, const std::optional<UpdateInfo>& info,
                               const QDateTime& now);
QString update_notice_text(const UpdateDecision& decision);

// The offline start-up test. Returns the stored version when its deadline has passed. A record of a
// version that is not newer than the running one (the user has updated) is emptied; a first notice in
// the future is set to now. True in `changed` when the record was changed and must be saved.
std::optional<QString> startup_update_expired(AppSettings& settings, const QDateTime& now, bool* changed);

// Empties the mandatory-update record and its protected copy; true when there was anything to empty.
bool clear_update_record(AppSettings& settings);

// Whether an automatic check is due: the last check is unreadable, in the future, or a day old.
bool update_check_due(const QString& last_check_iso, const QDateTime& now);

} // namespace merevane
