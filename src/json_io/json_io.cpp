#include "json_io/json_io.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace merevane::json {

namespace {

// Calls `visit` with the index of every character outside JSON strings, the opening quote of a string
// included; stops and returns true as soon as `visit` does. `visit` may overwrite characters from the
// index on (same length): the scan reads each one when it gets there.
template <typename Visit>
bool any_outside_strings(const QByteArray& text, Visit&& visit) {
    bool in_string = false;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        in_string = c == '"';
        if (visit(i)) {
            return true;
        }
    }
    return false;
}

// Cheap pre-scan: bracket depth outside strings.
bool nesting_depth_exceeds(const QByteArray& text, int limit) {
    int depth = 0;
    return any_outside_strings(text, [&](qsizetype i) {
        const char c = text.at(i);
        if (c == '[' || c == '{') {
            return ++depth > limit;
        }
        if (c == ']' || c == '}') {
            --depth;
        }
        return false;
    });
}

// Rewrites every number literal whose digits are all zeros and that has a fraction or an exponent
// ("0e209", "-0.00E5", "-0.000000000000000000000000") as "0.0" or "-0.0", padded with blanks to its old
// length so that error positions stay. RapidJSON's full-precision reader counts the leading zero bits of
// a zero significand for these ("0e209" read as -7e162). Literals that break the grammar are left for the
// reader to reject. The reader converts the longest valid number before it looks at what follows, so
// "0e209x" is rewritten too.
void rewrite_zero_numbers(QByteArray& text) {
    const qsizetype size = text.size();
    const auto digit = [&](qsizetype i) { return i < size && text[i] >= '0' && text[i] <= '9'; };
    bool after_token_char = false; // the previous character continues a number, word or string
    any_outside_strings(text, [&](qsizetype i) {
        const char c = text[i];
        if (c == '"') {
            return false;
        }
        const bool starts_number = !after_token_char && (c == '-' || c == '0');
        after_token_char = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           c == '-' || c == '+' || c == '.';
        if (!starts_number) {
            return false;
        }
        const qsizetype begin = i;
        qsizetype end = i;
        const bool negative = text[end] == '-';
        if (negative) {
            ++end;
        }
        if (end >= size || text[end] != '0') {
            return false;
        }
        ++end;
        bool zero_with_tail = false;
        if (end < size && text[end] == '.') {
            if (!digit(end + 1)) {
                return false;
            }
            ++end;
            while (end < size && text[end] == '0') {
                ++end;
            }
            if (digit(end)) {
                return false; // a non-zero digit: a real fraction
            }
            zero_with_tail = true;
        }
        if (end < size && (text[end] == 'e' || text[end] == 'E')) {
            qsizetype exponent = end + 1;
            if (exponent < size && (text[exponent] == '+' || text[exponent] == '-')) {
                ++exponent;
            }
            if (!digit(exponent)) {
                return false;
            }
            while (digit(exponent)) {
                ++exponent;
            }
            end = exponent;
            zero_with_tail = true;
        }
        if (!zero_with_tail) {
            return false;
        }
        QByteArray zero = negative ? QByteArrayLiteral("-0.0") : QByteArrayLiteral("0.0");
        if (end - begin == zero.size()) {
            if (text.mid(begin, zero.size()) == zero) {
                return false; // "0.0" itself
            }
            // "0e5" followed by text that would continue it: the replacement must not join that into a
            // new number ("0e0e209" must not become "0.0e209"). Such a text is no JSON anyway.
            if (end < size && (text[end] == 'e' || text[end] == 'E' || text[end] == '.' || text[end] == '+' ||
                               text[end] == '-' || digit(end))) {
                zero.chop(2);
            }
        }
        text.replace(begin, zero.size(), zero);
        for (qsizetype k = begin + zero.size(); k < end; ++k) {
            text[k] = ' ';
        }
        return false;
    });
}

void write_compact(const Value& value, QByteArray& out) {
    if (value.IsObject()) {
        out += '{';
        bool first = true;
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
            if (!first) {
                out += ", ";
            }
            first = false;
            write_compact(it->name, out);
            out += ": ";
            write_compact(it->value, out);
        }
        out += '}';
        return;
    }
    if (value.IsArray()) {
        out += '[';
        bool first = true;
        for (const auto& item : value.GetArray()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            write_compact(item, out);
        }
        out += ']';
        return;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    out.append(buffer.GetString(), static_cast<qsizetype>(buffer.GetSize()));
}

} // namespace

ParseResult parse(const QByteArray& text) {
    ParseResult result;
    QByteArray body = text;
    if (body.startsWith("\xEF\xBB\xBF")) {
        body.remove(0, 3);
    }
    if (nesting_depth_exceeds(body, MAX_NESTING_DEPTH)) {
        result.document.SetNull();
        result.error = QStringLiteral("JSON ist zu tief verschachtelt");
        return result;
    }
    rewrite_zero_numbers(body);
    result.document.Parse<rapidjson::kParseFullPrecisionFlag>(body.constData(), static_cast<size_t>(body.size()));
    if (result.document.HasParseError()) {
        result.error =
            QStringLiteral("%1 (Position %2)")
                .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.document.GetParseError())))
                .arg(result.document.GetErrorOffset());
        result.document.SetNull();
    }
    return result;
}

bool truthy(const Value& value) {
    switch (value.GetType()) {
    case rapidjson::kNullType:
    case rapidjson::kFalseType:
        return false;
    case rapidjson::kTrueType:
        return true;
    case rapidjson::kStringType:
        return value.GetStringLength() > 0;
    case rapidjson::kArrayType:
        return !value.Empty();
    case rapidjson::kObjectType:
        return value.MemberCount() > 0;
    case rapidjson::kNumberType:
        return value.IsDouble() ? value.GetDouble() != 0.0 : value.GetInt64() != 0 || value.GetUint64() != 0;
    }
    return false;
}

QString to_text(const Value& value) {
    if (value.IsString()) {
        return QString::fromUtf8(value.GetString(), static_cast<qsizetype>(value.GetStringLength()));
    }
    if (value.IsNull()) {
        return {};
    }
    if (value.IsBool()) {
        return value.GetBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    QByteArray out;
    write_compact(value, out);
    return QString::fromUtf8(out);
}

const Value* member(const Value& value, const char* key) {
    if (!value.IsObject()) {
        return nullptr;
    }
    const auto it = value.FindMember(key);
    return it == value.MemberEnd() ? nullptr : &it->value;
}

Value string_value(const QString& text, Allocator& allocator) {
    const QByteArray utf8 = text.toUtf8();
    return Value(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()), allocator);
}

Value string_value(const char* utf8, Allocator& allocator) {
    return Value(utf8, allocator);
}

Value string_list_value(const QStringList& texts, Allocator& allocator) {
    Value list(rapidjson::kArrayType);
    list.Reserve(static_cast<rapidjson::SizeType>(texts.size()), allocator);
    for (const QString& text : texts) {
        list.PushBack(string_value(text, allocator), allocator);
    }
    return list;
}

void add_member(Value& object, const char* key, Value value, Allocator& allocator) {
    object.AddMember(Value(key, allocator), value, allocator);
}

void add_member(Value& object, const QString& key, Value value, Allocator& allocator) {
    object.AddMember(string_value(key, allocator), value, allocator);
}

QByteArray to_pretty_bytes(const Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    value.Accept(writer);
    return QByteArray(buffer.GetString(), static_cast<qsizetype>(buffer.GetSize()));
}

QByteArray to_compact_bytes(const Value& value) {
    QByteArray out;
    write_compact(value, out);
    return out;
}

} // namespace merevane::json
