/*
 * Reduces a headline to an identity. The cleaned, case-folded title (or summary) loses web
 * addresses, dates, clock times and brightness or magnitude readings, and keeps only ASCII letters
 * and digits and the German umlauts, with single blanks between runs. That text is hashed together
 * with a key made from the feed's name and address. _normalize_identity_text runs this pipeline
 * with per-thread buffers, headline_identity_key reuses the feed key of the previous call on the
 * same thread, and _dedupe keeps the first headline for each key. The remaining functions order
 * headlines newest first by comparing their ISO time texts by code point, breaking ties with the
 * case-folded title, and format those times for display.
 */
#include "rss_service/identity.h"

#include "rss_service/dates.h"
#include "rss_service/text_clean.h"

#include <QCryptographicHash>
#include <QSet>
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <vector>

namespace merevane {

namespace {

using Text = std::u32string;
constexpr std::size_t NO_MATCH = std::u32string::npos;

// Reads past the end give 0, which is neither a digit, a letter nor white space.
char32_t at(const Text& s, std::size_t i) {
    return i < s.size() ? s[i] : 0;
}

bool is_ascii_lower(char32_t c) {
    return c >= U'a' && c <= U'z';
}
bool is_space(char32_t c) {
    return is_unicode_space(c);
}
bool is_digit(char32_t c) {
    return is_unicode_digit(c);
}

// True at the start of the text or after a character that is_word_char rejects. Only the character
// before i is checked, so a match may run on through further word characters.
bool word_start(const Text& s, std::size_t i) {
    return i == 0 || !is_word_char(s[i - 1]);
}

// Callers keep i at most s.size(), since the size check subtracts unsigned values.
bool has_literal(const Text& s, std::size_t i, std::u32string_view literal) {
    return s.size() - i >= literal.size() && std::u32string_view(s).substr(i, literal.size()) == literal;
}

// End of a (possibly empty) run of white space from i.
std::size_t skip_spaces(const Text& s, std::size_t i) {
    while (i < s.size() && is_space(s[i])) {
        ++i;
    }
    return i;
}

// Length of the run of characters matching `pred` from i, counted up to `limit`.
template <typename Pred> std::size_t run_length(const Text& s, std::size_t i, std::size_t limit, Pred pred) {
    std::size_t n = 0;
    while (n < limit && i + n < s.size() && pred(s[i + n])) {
        ++n;
    }
    return n;
}

// "hh:mm" with 1 or 2 hour digits and an optional ":ss"; returns the end or NO_MATCH.
std::size_t match_clock(const Text& s, std::size_t i) {
    // The limit of 3 lets a third digit be seen and refused. At "123:45" no clock starts at the
    // "1", but replace_matches tries again at the "2" and matches "23:45". For "9:30:15" the hours
    // take 1 digit, the minutes end at 4 and the seconds at 7.
    const std::size_t hours = run_length(s, i, 3, is_digit);
    if (hours == 0 || hours > 2 || at(s, i + hours) != U':') {
        return NO_MATCH;
    }
    std::size_t j = i + hours + 1;
    if (!is_digit(at(s, j)) || !is_digit(at(s, j + 1))) {
        return NO_MATCH;
    }
    j += 2;
    if (at(s, j) == U':' && is_digit(at(s, j + 1)) && is_digit(at(s, j + 2))) {
        j += 3;
    }
    return j;
}

// Optional "utc" or "ut" at i; returns the end either way.
std::size_t skip_ut(const Text& s, std::size_t i) {
    // The text is already case-folded, so only the lowercase forms are tested. "utc" is tried
    // first, because testing "ut" first would leave a stray "c".
    if (has_literal(s, i, U"utc")) {
        return i + 3;
    }
    if (has_literal(s, i, U"ut")) {
        return i + 2;
    }
    return i;
}

// A word of 3 to 9 letters a-z from i, then white space; returns the position after the white space.
std::size_t match_month_word(const Text& s, std::size_t i) {
    // Counting up to 10 makes a longer word fail instead of being cut at 9 letters.
    const std::size_t letters = run_length(s, i, 10, is_ascii_lower);
    if (letters < 3 || letters > 9 || !is_space(at(s, i + letters))) {
        return NO_MATCH;
    }
    return skip_spaces(s, i + letters);
}

std::size_t match_web_address(const Text& s, std::size_t i) {
    if ((s[i] != U'h' && s[i] != U'w') || !word_start(s, i)) {
        return NO_MATCH;
    }
    std::size_t j;
    if (has_literal(s, i, U"https://")) {
        j = i + 8;
    } else if (has_literal(s, i, U"http://")) {
        j = i + 7;
    } else if (has_literal(s, i, U"www.")) {
        j = i + 4;
    } else {
        return NO_MATCH;
    }
    while (j < s.size() && !is_space(s[j])) {
        ++j;
    }
    return j;
}

// Matches "added", "updated" or "published", white space, a month word, a day of 1 or 2 digits
// with an optional "." or "," plus up to 4 more digits, and an optional "ut"/"utc". Unlike
// match_fractional_day, the zone is optional: "published may 12 " is removed up to the end of its
// trailing blanks, and "updated jan 5.25 ut" is removed whole.
std::size_t match_added_date(const Text& s, std::size_t i) {
    std::size_t j;
    if (has_literal(s, i, U"added")) {
        j = i + 5;
    } else if (has_literal(s, i, U"updated")) {
        j = i + 7;
    } else if (has_literal(s, i, U"published")) {
        j = i + 9;
    } else {
        return NO_MATCH;
    }
    if (!is_space(at(s, j))) {
        return NO_MATCH;
    }
    j = match_month_word(s, skip_spaces(s, j));
    if (j == NO_MATCH) {
        return NO_MATCH;
    }
    // A third day digit is not taken: in "may 123" the match ends after "12".
    const std::size_t day = std::min<std::size_t>(run_length(s, j, 2, is_digit), 2);
    if (day == 0) {
        return NO_MATCH;
    }
    j += day;
    if ((at(s, j) == U'.' || at(s, j) == U',') && is_digit(at(s, j + 1))) {
        j += 1 + run_length(s, j + 1, 4, is_digit);
    }
    return skip_ut(s, skip_spaces(s, j));
}

// Requires a month word, a day of 1 or 2 digits, "." or ",", 1 to 4 fraction digits, and then a
// "ut" or "utc" that must be present. So "jan 5.25 ut" matches and "jan 5.25" does not, because
// end == j means no zone followed.
std::size_t match_fractional_day(const Text& s, std::size_t i) {
    if (!is_ascii_lower(s[i])) {
        return NO_MATCH;
    }
    std::size_t j = match_month_word(s, i);
    if (j == NO_MATCH) {
        return NO_MATCH;
    }
    const std::size_t day = run_length(s, j, 3, is_digit);
    if (day == 0 || day > 2) {
        return NO_MATCH;
    }
    j += day;
    if (at(s, j) != U'.' && at(s, j) != U',') {
        return NO_MATCH;
    }
    const std::size_t fraction = run_length(s, j + 1, 5, is_digit);
    if (fraction == 0 || fraction > 4) {
        return NO_MATCH;
    }
    j = skip_spaces(s, j + 1 + fraction);
    const std::size_t end = skip_ut(s, j);
    return end == j ? NO_MATCH : end;
}

// Removes "yyyy-mm-dd", together with a clock after "t" or a single white-space character, and a
// following "z", "+hhmm" or "+hh:mm" when present. A date whose clock does not follow is still
// removed on its own: "2024-01-05t10:30+02:00" goes whole, while "2024-01-05 news" loses only the
// date.
std::size_t match_iso_date(const Text& s, std::size_t i) {
    static constexpr std::u32string_view SHAPE = U"0000-00-00";
    // This check also keeps the shape loop below from reading past the end.
    if (s.size() - i < SHAPE.size()) {
        return NO_MATCH;
    }
    for (std::size_t k = 0; k < SHAPE.size(); ++k) {
        if (SHAPE[k] == U'-' ? s[i + k] != U'-' : !is_digit(s[i + k])) {
            return NO_MATCH;
        }
    }
    const std::size_t date_end = i + SHAPE.size();
    const char32_t separator = at(s, date_end);
    if (separator != U't' && !is_space(separator)) {
        return date_end;
    }
    std::size_t j = match_clock(s, date_end + 1);
    if (j == NO_MATCH) {
        return date_end;
    }
    if (at(s, j) == U'z') {
        return j + 1;
    }
    if ((at(s, j) == U'+' || at(s, j) == U'-') && is_digit(at(s, j + 1)) && is_digit(at(s, j + 2))) {
        std::size_t k = j + 3;
        if (at(s, k) == U':' && is_digit(at(s, k + 1)) && is_digit(at(s, k + 2))) {
            return k + 3;
        }
        if (is_digit(at(s, k)) && is_digit(at(s, k + 1))) {
            return k + 2;
        }
    }
    return j;
}

// Matches two runs of 1 or 2 digits, each followed by ".", then a year of at least 2 digits (at
// most 4 taken), and an optional clock after white space. "05.01.2024 10:30" goes whole; "5.1."
// fails for lack of a year. When no clock follows, the white space stays in the text.
std::size_t match_german_date(const Text& s, std::size_t i) {
    std::size_t j = i;
    for (int part = 0; part < 2; ++part) {
        const std::size_t digits = run_length(s, j, 3, is_digit);
        if (digits == 0 || digits > 2 || at(s, j + digits) != U'.') {
            return NO_MATCH;
        }
        j += digits + 1;
    }
    const std::size_t year = run_length(s, j, 4, is_digit);
    if (year < 2) {
        return NO_MATCH;
    }
    j += year;
    if (is_space(at(s, j))) {
        const std::size_t clock_end = match_clock(s, skip_spaces(s, j));
        if (clock_end != NO_MATCH) {
            return clock_end;
        }
    }
    return j;
}

std::size_t match_time(const Text& s, std::size_t i) {
    return match_clock(s, i);
}

// Optional white space, an optional ":" or "=", optional white space and a number of 1 or 2 digits with
// an optional decimal part.
std::size_t match_measured_value(const Text& s, std::size_t j) {
    j = skip_spaces(s, j);
    if (at(s, j) == U':' || at(s, j) == U'=') {
        ++j;
    }
    j = skip_spaces(s, j);
    // At most two digits come before the decimal part: in "v 123" only "v 12" is matched.
    const std::size_t digits = std::min<std::size_t>(run_length(s, j, 2, is_digit), 2);
    if (digits == 0) {
        return NO_MATCH;
    }
    j += digits;
    if (at(s, j) == U'.' || at(s, j) == U',') {
        ++j;
        while (j < s.size() && is_digit(s[j])) {
            ++j;
        }
    }
    return j;
}

// Matches a lone "u" or "v" at a word start followed directly by the value, as in "v 12.3" or
// "u=10". "value 12" fails because letters stand between the "v" and the number.
std::size_t match_brightness(const Text& s, std::size_t i) {
    if ((s[i] != U'u' && s[i] != U'v') || !word_start(s, i)) {
        return NO_MATCH;
    }
    return match_measured_value(s, i + 1);
}

// Matches "mag" followed by a value, as in "mag 4.5". When nothing numeric follows "mag" and the
// word is "magnitude", the value is looked for after the whole word, so "magnitude: 4.5" is
// removed whole.
std::size_t match_magnitude(const Text& s, std::size_t i) {
    if (s[i] != U'm' || !has_literal(s, i, U"mag") || !word_start(s, i)) {
        return NO_MATCH;
    }
    const std::size_t end = match_measured_value(s, i + 3);
    if (end != NO_MATCH || !has_literal(s, i, U"magnitude")) {
        return end;
    }
    return match_measured_value(s, i + 9);
}

// Replaces every non-overlapping match, leftmost first, by one blank. `out` is scratch space; the
// result ends up in `text`.
template <typename Matcher> void replace_matches(Text& text, Text& out, Matcher match) {
    out.clear();
    bool replaced = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = match(text, i);
        // The end > i test keeps a matcher that returns its own start from stalling the scan.
        if (end != NO_MATCH && end > i) {
            out.push_back(U' ');
            i = end;
            replaced = true;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    // When nothing matched, `out` is dropped and `text` stays as it was.
    if (replaced) {
        text.swap(out);
    }
}

bool contains(const Text& s, std::u32string_view needle) {
    return s.find(needle) != NO_MATCH;
}

// Only these characters survive into an identity. Every other character, including accented
// letters other than the umlauts, becomes a separator.
bool is_identity_char(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'ä' ||
           c == U'ö' || c == U'ü' || c == U'ß' || c == U'Ä' || c == U'Ö' || c == U'Ü';
}

// First 32 lowercase hex digits of SHA-256 over the UTF-8 bytes.
QString hash_hex32(const QByteArray& utf8) {
    // Only the first 16 of the digest bytes are used, two hex digits each, written straight into
    // the QString's UTF-16 buffer.
    static constexpr char HEX[] = "0123456789abcdef";
    const QByteArray digest = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256);
    QString hex(32, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(hex.data());
    for (int i = 0; i < 16; ++i) {
        const auto byte = static_cast<unsigned char>(digest[i]);
        out[2 * i] = static_cast<char16_t>(HEX[byte >> 4]);
        out[2 * i + 1] = static_cast<char16_t>(HEX[byte & 0x0F]);
    }
    return hex;
}

// Folded code points of a cleaned text; plain ASCII, the common case, is folded on the way.
void fold_into(const QString& cleaned, Text& s) {
    const char16_t* data = reinterpret_cast<const char16_t*>(cleaned.constData());
    qsizetype size = cleaned.size();
    // An all-ASCII text is lowered inline. Anything else goes through case_fold and then has its
    // surrogate pairs joined.
    bool ascii = true;
    for (qsizetype i = 0; i < size && ascii; ++i) {
        ascii = data[i] < 0x80;
    }
    QString folded;
    if (!ascii) {
        folded = case_fold(cleaned);
        data = reinterpret_cast<const char16_t*>(folded.constData());
        size = folded.size();
    }
    // Sized to the UTF-16 length, which is an upper bound because a pair becomes one code point,
    // and trimmed to the written length at the end. An unpaired surrogate is kept as its own
    // value.
    s.resize(static_cast<std::size_t>(size));
    char32_t* out = s.data();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i];
        if (ascii) {
            *out++ = c >= u'A' && c <= u'Z' ? c + (U'a' - U'A') : c;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(data[i + 1])) {
            *out++ = QChar::surrogateToUcs4(c, data[i + 1]);
            ++i;
        } else {
            *out++ = c;
        }
    }
    s.resize(static_cast<std::size_t>(out - s.data()));
}

// Compares by code point; UTF-16 order differs from it only for surrogates against U+E000..U+FFFF.
int compare_code_points(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y) {
            continue;
        }
        // Units at or above 0xD800 are remapped so surrogates land above 0xE000..0xFFFF: 0xE000
        // becomes 0xD800 and 0xD800 becomes 0xF800. A character beyond the BMP therefore sorts
        // after U+FFFF, as its code point does.
        if (x >= 0xD800 && y >= 0xD800) {
            x = static_cast<char16_t>(x >= 0xE000 ? x - 0x800 : x + 0x2000);
            y = static_cast<char16_t>(y >= 0xE000 ? y - 0x800 : y + 0x2000);
        }
        return x < y ? -1 : 1;
    }
    // With an equal prefix the shorter text comes first; equal texts give 0.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The publication time when the feed gave one, else the time the headline was fetched.
const QString& sort_time(const Headline& headline) {
    return headline.published_iso.isEmpty() ? headline.fetched_iso : headline.published_iso;
}

QString display_time(const QString& iso_text) {
    if (iso_text.isEmpty()) {
        return {};
    }
    const QDateTime time = parse_iso_datetime(iso_text, Qt::LocalTime);
    if (!time.isValid()) {
        return {};
    }
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

} // namespace

// Takes the cheapest path to the same result. A text with no uppercase ASCII and nothing beyond
// ASCII is returned as it is, an otherwise ASCII text is lowered by Qt, and anything else is fully
// folded by ICU into a buffer three times the input length. Texts too long for ICU's int32_t
// lengths, and ICU failures, fall back to QString::toCaseFolded.
QString case_fold(const QString& text) {
    const qsizetype size = text.size();
    const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype i = 0;
    while (i < size && data[i] < 0x80 && !(data[i] >= u'A' && data[i] <= u'Z')) {
        ++i;
    }
    if (i == size) {
        return text;
    }
    bool ascii = true;
    for (qsizetype k = i; k < size && ascii; ++k) {
        ascii = data[k] < 0x80;
    }
    if (ascii) {
        return text.toLower();
    }
    // size * 3 must fit in int32_t for the ICU call.
    if (size > std::numeric_limits<int32_t>::max() / 3) {
        return text.toCaseFolded(); // beyond what ICU can take in one call
    }
    // Full folding grows a text at most threefold ("ΐ" becomes three code points).
    QString folded(size * 3, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(
        reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()),
        reinterpret_cast<const UChar*>(data), static_cast<int32_t>(size), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
        return text.toCaseFolded();
    }
    folded.resize(length);
    return folded;
}

// Each stripping pass runs only when a cheap substring test finds what it needs, and each replaces
// its matches with a blank. Addresses go first so their digits are not read as dates. Labelled
// dates go before the bare date matchers, so the label word is removed together with its date.
QString _normalize_identity_text(const QString& text) {
    const QString cleaned = _clean_text(text);
    if (cleaned.isEmpty()) {
        return {};
    }
    // Reused per thread: this runs for every parsed item.
    thread_local Text s;
    thread_local Text scratch;
    fold_into(cleaned, s);
    if (contains(s, U"http") || contains(s, U"www.")) {
        replace_matches(s, scratch, match_web_address);
    }
    // Everything below needs a digit; most titles have none.
    if (std::any_of(s.begin(), s.end(), is_digit)) {
        if (contains(s, U"added") || contains(s, U"updated") || contains(s, U"published")) {
            replace_matches(s, scratch, match_added_date);
        }
        if (contains(s, U"ut")) {
            replace_matches(s, scratch, match_fractional_day);
        }
        if (contains(s, U"-")) {
            replace_matches(s, scratch, match_iso_date);
        }
        if (contains(s, U".")) {
            replace_matches(s, scratch, match_german_date);
        }
        // Clocks are removed only after the date matchers, so "2024-01-05t10:30" goes whole
        // instead of leaving its "t" behind.
        if (contains(s, U":")) {
            replace_matches(s, scratch, match_time);
        }
        if (contains(s, U"u") || contains(s, U"v")) {
            replace_matches(s, scratch, match_brightness);
        }
        if (contains(s, U"mag")) {
            replace_matches(s, scratch, match_magnitude);
        }
    }
    // Writes the identity characters with one blank for each run of other characters, and none at
    // either end: "update:   – storm" becomes "update storm". The result never exceeds s.size()
    // units, since each kept code point is a single BMP unit.
    QString out(static_cast<qsizetype>(s.size()), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* write = begin;
    bool pending_blank = false;
    for (const char32_t c : s) {
        if (!is_identity_char(c)) {
            pending_blank = true;
            continue;
        }
        if (pending_blank && write != begin) {
            *write++ = u' ';
        }
        pending_blank = false;
        *write++ = static_cast<char16_t>(c);
    }
    out.truncate(write - begin);
    // A huge summary must not pin its buffers to the thread for good.
    constexpr std::size_t KEEP_CAPACITY = 1 << 16;
    if (s.capacity() > KEEP_CAPACITY) {
        Text().swap(s);
        Text().swap(scratch);
    }
    return out;
}

QString _normalize_feed_identity(const QString& source, const QString& feed_url) {
    const QString source_key = _normalize_identity_text(source);
    QString address = case_fold(trim_unicode(feed_url));
    if (address.startsWith(QLatin1String("http://"))) {
        address.remove(0, 7);
    } else if (address.startsWith(QLatin1String("https://"))) {
        address.remove(0, 8);
    }
    qsizetype end = address.size();
    while (end > 0 && address[end - 1] == u'/') {
        --end;
    }
    address.truncate(end);
    QString joined = source_key + u'|' + address;
    qsizetype begin = 0;
    end = joined.size();
    while (begin < end && joined[begin] == u'|') {
        ++begin;
    }
    while (end > begin && joined[end - 1] == u'|') {
        --end;
    }
    return joined.mid(begin, end - begin);
}

// The hash input is the UTF-8 feed key, a line feed, and the title key. The summary key is used
// when the title normalizes to nothing, and a missing feed key or text gives "". Thanks to the
// cache, a run of headlines from one feed computes the feed key only once.
QString headline_identity_key(const Headline& headline) {
    // One feed's headlines share name and address; keep the last feed key per thread.
    thread_local QString last_source;
    thread_local QString last_feed_url;
    thread_local QByteArray last_source_key; // UTF-8, with the line feed that follows it
    // The flag forces the first call on a thread to compute the key even when source and address
    // are both empty, which would otherwise equal the empty cache.
    thread_local bool cached = false;
    if (!cached || headline.source != last_source || headline.feed_url != last_feed_url) {
        last_source = headline.source;
        last_feed_url = headline.feed_url;
        const QString source_key = _normalize_feed_identity(headline.source, headline.feed_url);
        // An empty feed key is stored as an empty array, which the check below turns into an empty
        // identity.
        last_source_key = source_key.isEmpty() ? QByteArray() : source_key.toUtf8() + '\n';
        cached = true;
    }
    if (last_source_key.isEmpty()) {
        return {};
    }
    QString title_key = _normalize_identity_text(headline.title);
    if (title_key.isEmpty()) {
        title_key = _normalize_identity_text(headline.summary);
    }
    if (title_key.isEmpty()) {
        return {};
    }
    return hash_hex32(last_source_key + title_key.toUtf8());
}

// Keeps the first headline of each identity key, in input order. A headline without a key falls
// back to its uid, so such headlines merge only on an equal uid; an empty uid counts as a key like
// any other.
QList<Headline> _dedupe(const QList<Headline>& headlines) {
    QList<Headline> kept;
    kept.reserve(headlines.size());
    QSet<QString> seen;
    for (const Headline& headline : headlines) {
        QString key = headline_identity_key(headline);
        if (key.isEmpty()) {
            key = headline.uid;
        }
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        kept.append(headline);
    }
    return kept;
}

// Orders newest first by sort time, then fetch time, then case-folded title. Each is compared as
// text by code point, not as a parsed time, and in descending order because the comparator returns
// order > 0. Titles are folded once up front rather than in every comparison, and stable_sort
// keeps the input order for full ties.
QList<Headline> sort_headlines(const QList<Headline>& headlines) {
    struct Entry {
        qsizetype index;
        QString folded_title;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(headlines.size()));
    for (qsizetype i = 0; i < headlines.size(); ++i) {
        entries.push_back({i, case_fold(headlines[i].title)});
    }
    std::stable_sort(entries.begin(), entries.end(), [&headlines](const Entry& a, const Entry& b) {
        const Headline& x = headlines[a.index];
        const Headline& y = headlines[b.index];
        int order = compare_code_points(sort_time(x), sort_time(y));
        if (order == 0) {
            order = compare_code_points(x.fetched_iso, y.fetched_iso);
        }
        if (order == 0) {
            order = compare_code_points(a.folded_title, b.folded_title);
        }
        return order > 0;
    });
    QList<Headline> sorted;
    sorted.reserve(headlines.size());
    for (const Entry& entry : entries) {
        sorted.append(headlines[entry.index]);
    }
    return sorted;
}

// Negated so that the later time gives a negative result, matching the descending order of
// sort_headlines.
int compare_headline_times(const Headline& a, const Headline& b) {
    const int order = compare_code_points(sort_time(a), sort_time(b));
    return order != 0 ? -order : -compare_code_points(a.fetched_iso, b.fetched_iso);
}

int compare_folded_titles(const QString& folded_a, const QString& folded_b) {
    // Negated for the same descending order: the greater folded title comes first.
    return -compare_code_points(folded_a, folded_b);
}

// The greatest sort time in code-point order, or "" for an empty list, since any non-empty time
// compares above "".
QString latest_headline_iso(const QList<Headline>& headlines) {
    QString latest;
    for (const Headline& headline : headlines) {
        if (compare_code_points(sort_time(headline), latest) > 0) {
            latest = sort_time(headline);
        }
    }
    return latest;
}

QString latest_headline_title(const QList<Headline>& headlines) {
    if (headlines.isEmpty()) {
        return {};
    }
    // Sorts the whole list to take the title that sort_headlines puts first.
    return sort_headlines(headlines).constFirst().title;
}

QString format_headline_time(const Headline& headline) {
    return display_time(sort_time(headline));
}

QString format_iso_for_display(const QString& iso_text) {
    return display_time(iso_text);
}

} // namespace merevane
