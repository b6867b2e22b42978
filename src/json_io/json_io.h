#pragma once

// JSON values for the program's files. RapidJSON keeps the key order of objects, which is part of the
// file formats, and writes the same text form everywhere: two-space indent, non-ASCII characters as
// themselves, no final line break.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <rapidjson/document.h>

namespace merevane::json {

using Value = rapidjson::Value;
using Document = rapidjson::Document;
using Allocator = rapidjson::Document::AllocatorType;

// Deeper documents are rejected as unreadable rather than risking the stack.
inline constexpr int MAX_NESTING_DEPTH = 512;

struct ParseResult {
    Document document;
    QString error; // empty on success
    bool ok() const { return error.isEmpty(); }
};

// Parses UTF-8 JSON text; a leading UTF-8 byte-order mark is skipped. Nesting deeper than
// MAX_NESTING_DEPTH is reported as an error.
ParseResult parse(const QByteArray& text);

// The truth of a stored value: false, null, 0, 0.0, "", [] and {} are false, everything else true.
bool truthy(const Value& value);

// A stored value as text: a string unchanged, null as "", booleans as "true"/"false", numbers and
// containers in their compact JSON form.
QString to_text(const Value& value);

// The member `key` of an object, or nullptr when `value` is no object or has no such member.
const Value* member(const Value& value, const char* key);

Value string_value(const QString& text, Allocator& allocator);
Value string_value(const char* utf8, Allocator& allocator);
Value string_list_value(const QStringList& texts, Allocator& allocator);

// Appends key/value to an object value; the key is copied.
void add_member(Value& object, const char* key, Value value, Allocator& allocator);
void add_member(Value& object, const QString& key, Value value, Allocator& allocator);

// "  "-indented text with ": " after keys, as the data files are written.
QByteArray to_pretty_bytes(const Value& value);
// One-line text with ", " between items and ": " after keys.
QByteArray to_compact_bytes(const Value& value);

} // namespace merevane::json
