/*
 * Helpers shared by the archive store's writers and readers. They turn JSON values into byte text,
 * refuse over-deep documents without recursing, and recognise headline objects already in the
 * exact ten-string-key form so those can be written back untouched. write_headline emits one
 * headline object straight into the writer's output, relying on HeadlineRef::field and the JSON
 * string escaper below. make_empty_archive builds the document with schema 1 and no feeds, and
 * key_text builds a path-and-error text.
 */
#include "settings_store/archive_internal.h"

#include "rss_service/identity.h"

#include <QDir>

#include <cstring>

namespace merevane::archive_detail {

namespace {

// A JSON string as the writer escapes it: quote, backslash and control characters; everything else,
// non-ASCII included, as it is.
template <typename Out> void append_json_string(Out& out, const char* text, std::size_t size) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out.push_back('"');
    const char* run = text;
    const char* end = text + size;
    for (const char* p = text; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // The unsigned byte lets UTF-8 lead and continuation bytes (0x80 and up) pass unescaped;
        // only quote, backslash and bytes below 0x20 end the current run.
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // Copy the unescaped run before this byte in one append, then start the next run after it.
        out.append(run, static_cast<std::size_t>(p - run));
        run = p + 1;
        out.push_back('\\');
        switch (c) {
        case '"':
        case '\\':
            out.push_back(static_cast<char>(c));
            break;
        case '\b':
            out.push_back('b');
            break;
        case '\t':
            out.push_back('t');
            break;
        case '\n':
            out.push_back('n');
            break;
        case '\f':
            out.push_back('f');
            break;
        case '\r':
            out.push_back('r');
            break;
        default:
            out.append("u00");
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
    }
    // The run after the last escaped byte, which is the whole text when nothing needed escaping.
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

} // namespace

QByteArray folded_utf8(const QByteArray& title) {
    return case_fold(QString::fromUtf8(title)).toUtf8();
}

QByteArray text_of(const json::Value* value) {
    if (value == nullptr) {
        return {};
    }
    if (value->IsString()) {
        return QByteArray(value->GetString(), static_cast<qsizetype>(value->GetStringLength()));
    }
    // Numbers, booleans and containers come back as their JSON text, e.g. the number 5 as "5".
    return json::to_text(*value).toUtf8();
}

bool nesting_exceeds(const json::Value& root, int limit) {
    // An explicit stack of (node, depth) with the root at depth 1. Only objects and arrays are
    // pushed, so scalars never add depth: {"a":{}} has depth 2.
    std::vector<std::pair<const json::Value*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        // Depth is checked when a node is popped, and the walk stops at the first node past the
        // limit.
        if (depth > limit) {
            return true;
        }
        if (value->IsObject()) {
            for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it) {
                if (it->value.IsObject() || it->value.IsArray()) {
                    pending.emplace_back(&it->value, depth + 1);
                }
            }
        } else if (value->IsArray()) {
            for (const auto& item : value->GetArray()) {
                if (item.IsObject() || item.IsArray()) {
                    pending.emplace_back(&item, depth + 1);
                }
            }
        }
    }
    return false;
}

bool is_canonical_headline(const json::Value& value) {
    // Exactly ten members, compared in order by the iterator below. A reordered or extended object
    // fails and is converted through Headline::from_dict instead.
    if (!value.IsObject() || value.MemberCount() != HEADLINE_KEYS.size()) {
        return false;
    }
    auto it = value.MemberBegin();
    for (const char* key : HEADLINE_KEYS) {
        // The member name is compared by length first, so a key that is a prefix of another cannot
        // match.
        if (!it->value.IsString() || std::strlen(key) != it->name.GetStringLength() ||
            std::memcmp(key, it->name.GetString(), it->name.GetStringLength()) != 0) {
            return false;
        }
        ++it;
    }
    return true;
}

QByteArray record_field(const Headline& headline, Field field) {
    switch (field) {
    case UID:
        return headline.uid.toUtf8();
    case TITLE:
        return headline.title.toUtf8();
    case LINK:
        return headline.link.toUtf8();
    case SOURCE:
        return headline.source.toUtf8();
    case FEED_URL:
        return headline.feed_url.toUtf8();
    case CATEGORY:
        return headline.category.toUtf8();
    case LANGUAGE:
        return headline.language.toUtf8();
    case PUBLISHED:
        return headline.published_iso.toUtf8();
    case SUMMARY:
        return headline.summary.toUtf8();
    case FETCHED:
        return headline.fetched_iso.toUtf8();
    }
    // Reached only for a value outside the Field enum; gives empty text.
    return {};
}

void write_headline(Writer& writer, LargeOutput& out, const HeadlineRef& ref) {
    // Ten spaces for members and eight before the closing brace reproduce the writer's layout for
    // a headline inside an entry's "headlines". If the writer's indent or the nesting changes,
    // these must change with it.
    static constexpr const char* MEMBER_INDENT = "\n          ";
    // An empty raw value lets the writer put the separator and indentation before the object.
    writer.RawValue("", 0, rapidjson::kObjectType);
    // The object's text goes straight into the output; the writer counted the empty raw value as
    // the one value written here.
    out.push_back('{');
    for (std::size_t i = 0; i < HEADLINE_KEYS.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        out.append(MEMBER_INDENT);
        out.push_back('"');
        out.append(HEADLINE_KEYS[i]);
        out.append("\": ");
        // The key index doubles as the Field value because HEADLINE_KEYS and Field list the ten
        // keys in the same order.
        const QByteArray text = ref.field(static_cast<Field>(i));
        append_json_string(out, text.constData(), static_cast<std::size_t>(text.size()));
    }
    out.append("\n        }");
}

void write_string(Writer& writer, const QByteArray& text) {
    writer.String(text.constData(), static_cast<rapidjson::SizeType>(text.size()), true);
}

// Schema 1 with an empty "feeds" array.
void make_empty_archive(json::Document& document) {
    document.SetObject();
    auto& allocator = document.GetAllocator();
    json::add_member(document, "schema", json::Value(1), allocator);
    json::add_member(document, "feeds", json::Value(rapidjson::kArrayType), allocator);
}

// The path is shown with the platform's separators.
QString key_text(const QString& path, const QString& error) {
    return QStringLiteral("datei=%1 | fehler=%2").arg(QDir::toNativeSeparators(path), error);
}

} // namespace merevane::archive_detail
