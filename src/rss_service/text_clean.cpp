/*
 * Cleans feed text for display and speech. decode_html_references turns numeric and named HTML
 * references into characters, trying a short list of common names before a binary search of the
 * generated table; match_html_named_reference also serves the XML repair in the feed parser.
 * _clean_text decodes, then drops tags and comments and collapses white-space runs in one linear
 * pass, returning its input untouched when nothing needs changing. The rest are white-space, digit
 * and word-character tests, UTF-16 and code-point conversions and trimming helpers, which agree on
 * one white-space set.
 */
#include "rss_service/text_clean.h"

#include "rss_service/html_entities_table.h"

#include <algorithm>
#include <string_view>
#include <unicode/uchar.h>

namespace merevane {

namespace {

// The longest names are 32 characters ("CounterClockwiseContourIntegral;" has 32 with the ";").
constexpr int MAX_NAME_LENGTH = 32;
// Legacy names without ";" are at most six letters ("middot", "curren").
constexpr int MAX_LEGACY_NAME_LENGTH = 6;

// Browsers read the C1 range of numeric references as windows-1252; 0 keeps the code point.
constexpr char16_t WINDOWS_1252_C1[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Output for numeric references to zero, to a surrogate, or to a value above U+10FFFF.
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Printable ASCII and the C1 controls before U+0085 are the bulk of every text and never white space.
inline bool is_space16(char16_t c) {
    // Below U+1680 this set matches is_unicode_space exactly, so only rarer characters pay for the
    // call.
    if (c > 0x20 && c < 0x85) {
        return false;
    }
    if (c < 0x1680) {
        return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0;
    }
    return is_unicode_space(c);
}

// The references feeds use all the time, checked before the table search.
struct CommonReference {
    std::u16string_view name;
    char16_t value;
};
// Each name includes its ";" and is matched as a prefix, so "&amp;" is found here, while "&amp"
// without ";" goes on to the table.
constexpr CommonReference COMMON_REFERENCES[] = {
    {u"lt;", u'<'}, {u"gt;", u'>'}, {u"amp;", u'&'}, {u"quot;", u'"'}, {u"nbsp;", 0xA0}, {u"apos;", u'\''},
};

// lower_bound needs NAMED_REFERENCES sorted by name in byte order; a miss, or an entry that merely
// starts with the key, returns nullptr.
const html_entities::NamedReference* find_name(std::string_view name) {
    const html_entities::NamedReference* begin = html_entities::NAMED_REFERENCES;
    const html_entities::NamedReference* end = begin + html_entities::NAMED_REFERENCE_COUNT;
    const auto* found = std::lower_bound(
        begin, end, name,
        [](const html_entities::NamedReference& entry, std::string_view key) { return entry.name < key; });
    return found != end && found->name == name ? found : nullptr;
}

bool is_ascii_alnum(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// A result of -1 ends the digit loop in decode_numeric_reference.
int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// Values below U+10000, lone surrogates included, are written as one unit.
void append_code_point(QString& out, char32_t code_point) {
    if (code_point < 0x10000) {
        out.append(QChar(static_cast<char16_t>(code_point)));
    } else {
        out.append(QChar(QChar::highSurrogate(code_point)));
        out.append(QChar(QChar::lowSurrogate(code_point)));
    }
}

// "&#..." at the start of `rest` (which begins after "&#"); returns the characters used after "&#",
// 0 when no digits follow.
int decode_numeric_reference(QStringView rest, QString& out) {
    // Example: for "&#x41;", `rest` is "x41;", the value is 0x41 and 4 is returned; the caller
    // adds 1 for the "#".
    qsizetype pos = 0;
    int base = 10;
    if (pos < rest.size() && (rest[pos] == u'x' || rest[pos] == u'X')) {
        base = 16;
        ++pos;
    }
    const qsizetype digits_start = pos;
    char32_t value = 0;
    bool too_large = false;
    while (pos < rest.size()) {
        const char16_t c = rest[pos].unicode();
        const int digit = base == 16 ? hex_value(c) : (c >= u'0' && c <= u'9' ? c - u'0' : -1);
        if (digit < 0) {
            break;
        }
        // Once the value passes U+10FFFF, further digits are still consumed but no longer
        // multiplied, so the value cannot overflow char32_t.
        if (!too_large) {
            value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
            too_large = value > 0x10FFFF;
        }
        ++pos;
    }
    if (pos == digits_start) {
        return 0;
    }
    // The ";" is optional, so "&#65x" yields "A" and leaves the "x".
    if (pos < rest.size() && rest[pos] == u';') {
        ++pos;
    }
    // Zero, surrogates and values above U+10FFFF become U+FFFD, and 0x80..0x9F go through the
    // table above unless its entry is 0.
    if (too_large || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
        value = REPLACEMENT_CHARACTER;
    } else if (value >= 0x80 && value <= 0x9F && WINDOWS_1252_C1[value - 0x80] != 0) {
        value = WINDOWS_1252_C1[value - 0x80];
    }
    append_code_point(out, value);
    return static_cast<int>(pos);
}

// What may follow "<" where an HTML tokenizer reads markup: a start tag (a letter), an end tag ("/"), a
// comment or declaration ("!") or a processing instruction ("?"). Any other "<" is text, as in
// "Preis < 5 €".
bool opens_markup(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'/' || c == u'!' || c == u'?';
}

} // namespace

// Returns how many characters of `name` the match used (0 for none) and writes one or two code
// points; a second value of 0 in the table means a single code point.
int match_html_named_reference(QStringView name, char32_t out[2], int* out_count) {
    *out_count = 0;
    // Only the first MAX_NAME_LENGTH characters are stored, and longer runs can still match a
    // legacy prefix.
    char buffer[MAX_NAME_LENGTH + 1];
    int run = 0;
    while (run < name.size() && is_ascii_alnum(name[run].unicode())) {
        if (run < MAX_NAME_LENGTH) {
            buffer[run] = static_cast<char>(name[run].unicode());
        }
        ++run;
    }
    if (run == 0) {
        return 0;
    }
    const html_entities::NamedReference* found = nullptr;
    int used = 0;
    // A name with ";" can only end where the letters and digits end.
    if (run < MAX_NAME_LENGTH && run < name.size() && name[run] == u';') {
        buffer[run] = ';';
        found = find_name(std::string_view(buffer, static_cast<std::size_t>(run) + 1));
        used = run + 1;
    }
    // Otherwise the longest legacy name that starts the run, as browsers read text content.
    for (int length = std::min(run, MAX_LEGACY_NAME_LENGTH); found == nullptr && length >= 2; --length) {
        found = find_name(std::string_view(buffer, static_cast<std::size_t>(length)));
        used = length;
    }
    if (found == nullptr) {
        return 0;
    }
    out[0] = found->first;
    out[1] = found->second;
    *out_count = found->second == 0 ? 1 : 2;
    return used;
}

QString decode_html_references(QStringView text) {
    // Without any "&", the result is a plain copy.
    qsizetype amp = text.indexOf(u'&');
    if (amp < 0) {
        return text.toString();
    }
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (amp >= 0) {
        out.append(text.mid(copied, amp - copied));
        const QStringView rest = text.mid(amp + 1);
        int used = 0;
        if (!rest.isEmpty() && rest[0] == u'#') {
            // `used` counts the characters after "&", so the "#" is added back.
            used = decode_numeric_reference(rest.mid(1), out);
            if (used > 0) {
                ++used; // the "#"
            }
        } else {
            for (const CommonReference& common : COMMON_REFERENCES) {
                if (rest.startsWith(
                        QStringView(common.name.data(), static_cast<qsizetype>(common.name.size())))) {
                    out.append(QChar(common.value));
                    used = static_cast<int>(common.name.size());
                    break;
                }
            }
            if (used == 0) {
                char32_t points[2];
                int count = 0;
                used = match_html_named_reference(rest, points, &count);
                for (int i = 0; i < count; ++i) {
                    append_code_point(out, points[i]);
                }
            }
        }
        // An unmatched "&" is kept and the scan resumes right after it, so "&&amp;" gives "&&".
        if (used == 0) {
            out.append(u'&');
        }
        copied = amp + 1 + used;
        amp = text.indexOf(u'&', copied);
    }
    out.append(text.mid(copied));
    return out;
}

bool is_unicode_space(char32_t c) {
    // Besides the usual ASCII white space, this counts U+001C..U+001F, U+0085 and U+00A0, but not
    // U+200B.
    if (c <= 0x20) {
        return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    }
    if (c < 0x85) {
        return false;
    }
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_unicode_digit(char32_t c) {
    if (c < 0x80) {
        return c >= U'0' && c <= U'9';
    }
    // Non-ASCII digits follow ICU's decimal-digit test.
    return u_isdigit(static_cast<UChar32>(c)) != 0;
}

bool is_word_char(char32_t c) {
    // "_" counts only in the ASCII branch, so non-ASCII connector punctuation is not a word
    // character.
    if (c < 0x80) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
    }
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

std::u32string to_code_points(QStringView text) {
    std::u32string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        // A surrogate without its partner is passed through as its own value.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

QString from_code_points(std::u32string_view text) {
    QString out;
    // The reserve is exact unless some code point needs a surrogate pair.
    out.reserve(static_cast<qsizetype>(text.size()));
    for (const char32_t c : text) {
        append_code_point(out, c);
    }
    return out;
}

QString trim_unicode(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_space16(text[begin].unicode())) {
        ++begin;
    }
    while (end > begin && is_space16(text[end - 1].unicode())) {
        --end;
    }
    // Text with no white space at either end is returned unchanged.
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

QString _clean_text(const QString& raw) {
    // Most texts hold no reference at all; they are cleaned without a decoded copy.
    const QString decoded = raw.contains(u'&') ? decode_html_references(raw) : raw;
    const char16_t* data = reinterpret_cast<const char16_t*>(decoded.constData());
    const qsizetype size = decoded.size();
    // Most titles are clean already: find the first place that needs a change before copying.
    qsizetype i = 0;
    for (; i < size; ++i) {
        const char16_t c = data[i];
        if ((c > 0x20 && c < 0x85 && c != u'<') || (c >= 0x85 && !is_space16(c))) {
            continue;
        }
        // A single space is left alone only between two non-space characters with no "<" after it.
        // Leading, trailing or doubled spaces and any other white space start the rewrite.
        if (c == u' ' && i > 0 && i + 1 < size && data[i + 1] != u'<' && !is_space16(data[i + 1])) {
            continue;
        }
        break;
    }
    if (i == size) {
        return decoded;
    }
    // The output never outgrows the input, because a blank is written only after at least one
    // skipped white-space or markup character.
    QString out(size, Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    std::copy(data, data + i, begin);
    char16_t* write = begin + i;
    bool pending_blank = false;
    // Once no ">" (or "-->") follows, no later "<" can open a tag (or comment) either; this keeps the
    // pass linear.
    bool closing_left = true;
    bool comment_closing_left = true;
    for (; i < size; ++i) {
        const char16_t c = data[i];
        // Example: "  Hallo <b>Welt</b>\n" becomes "Hallo Welt", and since a tag counts as a
        // blank, "a<br>b" becomes "a b".
        if (c == u'<' && closing_left && i + 1 < size && opens_markup(data[i + 1])) {
            qsizetype close = -1;
            if (comment_closing_left && QStringView(decoded).mid(i + 1, 3) == QStringView(u"!--")) {
                // `close` ends on the ">" of "-->"; with no "-->" left, the comment is treated as
                // an ordinary tag ending at the next ">".
                const qsizetype end = decoded.indexOf(QLatin1String("-->"), i + 4);
                if (end < 0) {
                    comment_closing_left = false;
                } else {
                    close = end + 2;
                }
            }
            if (close < 0) {
                close = decoded.indexOf(u'>', i + 2);
            }
            if (close < 0) {
                // The "<" and everything after it are then kept as text, so "a <b" stays "a <b".
                closing_left = false;
            } else {
                pending_blank = true;
                i = close;
                continue;
            }
        }
        if (is_space16(c)) {
            pending_blank = true;
            continue;
        }
        // A leading blank is never written and a trailing one is never flushed, so the result has
        // no blanks at either end.
        if (pending_blank && write != begin) {
            *write++ = u' ';
        }
        pending_blank = false;
        *write++ = c;
    }
    out.truncate(write - begin);
    return out;
}

QString _first_chars(const QString& text, int count) {
    // Counts code points, a surrogate pair as one: "a😀b" with count 2 gives "a😀", and a count at
    // or past the length returns the whole text.
    if (count <= 0) {
        return {};
    }
    qsizetype seen = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (seen == count) {
            return text.left(i);
        }
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++seen;
    }
    return text;
}

QString _strip_trailing_space(const QString& text) {
    // Every white space character lies in the basic plane, so code units can be tested one by one.
    qsizetype end = text.size();
    while (end > 0 && is_unicode_space(text[end - 1].unicode())) {
        --end;
    }
    // Leading white space is kept.
    return text.left(end);
}

} // namespace merevane
