#pragma once

// Pieces shared by the refresh and the merge: times, ages and the item layout of the catalog file.

#include "json_io/json_io.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace merevane::feed_catalog::detail {

// ISO 8601 text as a UTC time: "Z" is "+00:00", no offset means UTC; none when unreadable.
std::optional<QDateTime> read_time(const QString& text);

// (reference − newest) in hours, at least 0, rounded to one decimal.
double age_hours(const QDateTime& reference, const QDateTime& newest);

// A document {"schema": 1, "generated_at": time, "feeds": []}.
json::Document empty_catalog(const QString& generated_at);

// Writes the document as the catalog file is written (folders created); throws std::runtime_error.
void write_catalog(const QString& path, const json::Value& document);

// Sets `key` of `object` to `value`: in place when present, appended otherwise.
void set_member(json::Value& object, const char* key, json::Value value, json::Allocator& allocator);

} // namespace merevane::feed_catalog::detail
