#pragma once

// Fast ISO 8601 reading and writing for the archive files (internal to the archive store).

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

#include <optional>

namespace merevane::archive_detail {

inline constexpr qint64 SECONDS_PER_DAY = 86400;

// Seconds since the epoch (UTC) of an ISO 8601 date or date-time; a missing offset means UTC.
std::optional<qint64> parse_iso_seconds(const char* text, qsizetype size);
std::optional<qint64> parse_iso_seconds(const QByteArray& text);

// "YYYY-MM-DDTHH:MM:SS+00:00".
QByteArray utc_iso_text(qint64 seconds);

// "%d.%m.%Y %H:%M" in local time. The zone offset is looked up once per quarter hour, because zone
// transitions fall on quarter hours and a page of 100,000 rows would otherwise spend most of its time in
// the time-zone database.
class LocalTimeFormatter {
public:
    QByteArray format(qint64 utc_seconds);

private:
    QHash<qint64, int> offsets_;
};

} // namespace merevane::archive_detail
