/*
 * Reads the dates that feeds carry, in mail (RFC 822) form or as ISO 8601, and writes every result
 * as UTC text of the fixed form "YYYY-MM-DDThh:mm:ss+00:00". _parse_date trims the text and tries
 * read_mail_date first, then read_iso. Either way the wall clock is shifted by the zone the text
 * names, and a zone-less ISO time counts as UTC. _parse_embedded_fractional_utc_date instead scans
 * free text for phrases like "added Jan 16.5 UT", where the day has a decimal fraction and no
 * year, and takes the year from the time the text was fetched.
 */
#include "rss_service/dates.h"

#include "rss_service/text_clean.h"

#include <QStringList>
#include <array>
#include <optional>

namespace merevane {

namespace {

// Turns a decimal day fraction into seconds, and sets how far ahead of the fetch time an embedded
// date may lie.
constexpr qint64 SECONDS_PER_DAY = 86400;

struct MonthWord {
    const char* word;
    int month;
};

// Month words for embedded phrases, read by month_number; unlike the mail table, it also accepts
// "sept".
constexpr std::array<MonthWord, 24> MONTH_NAMES = {{
    {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},  {"march", 3},
    {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6}, {"jul", 7},
    {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9}, {"september", 9},
    {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12},
}};

// Mail software knows the three-letter and the full English month names, nothing in between.
constexpr std::array<const char*, 24> MAIL_MONTH_NAMES = {
    "jan", "feb",  "mar",  "apr",    "may",       "jun",      "jul",      "aug",
    "sep", "oct",  "nov",  "dec",    "january",   "february", "march",    "april",
    "may", "june", "july", "august", "september", "october",  "november", "december",
};

// Weekday prefixes that read_mail_date drops even without a trailing comma; the first token is
// lower-cased before the comparison.
constexpr std::array<const char*, 7> DAY_NAMES = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

struct ZoneName {
    const char* name;
    int hours;
};

// Named zones with whole-hour offsets; zone_offset tries these first, then the numeric form, and
// otherwise reads UTC.
constexpr std::array<ZoneName, 12> ZONE_NAMES = {{
    {"UT", 0},
    {"UTC", 0},
    {"GMT", 0},
    {"Z", 0},
    {"EST", -5},
    {"EDT", -4},
    {"CST", -6},
    {"CDT", -5},
    {"MST", -7},
    {"MDT", -6},
    {"PST", -8},
    {"PDT", -7},
}};

// ASCII only, so other Unicode digits are refused and read_number can simply subtract '0'.
bool is_ascii_digit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool is_ascii_letter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// A whole text of ASCII digits as a number; nullopt for anything else or absurd lengths.
std::optional<int> read_number(QStringView text) {
    // At most 9 digits keeps the value below 1,000,000,000, which always fits in int.
    if (text.isEmpty() || text.size() > 9) {
        return std::nullopt;
    }
    int value = 0;
    for (const QChar c : text) {
        if (!is_ascii_digit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// Exactly `count` ASCII digits at `pos`.
std::optional<int> read_digits(QStringView text, qsizetype pos, int count) {
    // The bounds check lets callers probe fixed positions of short texts without reading past the
    // end; read_number then rejects any non-digit, so "5-" in a two-digit month slot fails.
    if (pos + count > text.size()) {
        return std::nullopt;
    }
    return read_number(text.mid(pos, count));
}

// Writes value right to left as width zero-padded digits and moves out past them: 7 at width 2
// gives "07". Digits beyond width are lost, so format_utc limits the year to four digits.
void put_digits(char16_t*& out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    }
    out += width;
}

// Fills a preallocated buffer of 25 units: 19 for the date and time plus 6 for "+00:00". The loop
// skips the literal's closing NUL, so exactly 25 units are written. Invalid times and years
// outside 1 to 9999 give an empty text; the suffix is fixed, so the time passed in must already be
// UTC.
QString format_utc(const QDateTime& utc) {
    if (!utc.isValid()) {
        return {};
    }
    int year = 0;
    int month = 0;
    int day = 0;
    utc.date().getDate(&year, &month, &day);
    if (year < 1 || year > 9999) {
        return {};
    }
    const QTime time = utc.time();
    QString text(25, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    put_digits(out, year, 4);
    *out++ = u'-';
    put_digits(out, month, 2);
    *out++ = u'-';
    put_digits(out, day, 2);
    *out++ = u'T';
    put_digits(out, time.hour(), 2);
    *out++ = u':';
    put_digits(out, time.minute(), 2);
    *out++ = u':';
    put_digits(out, time.second(), 2);
    for (const char16_t c : u"+00:00") {
        if (c != 0) {
            *out++ = c;
        }
    }
    return text;
}

// A wall-clock time at a fixed offset east of UTC, as a UTC time.
QDateTime utc_from_wall_clock(const QDate& date, const QTime& time, int offset_seconds) {
    // Subtracts the offset: 12:00 at +02:00 (7200 seconds) is 10:00 UTC, and 12:00 at -05:00 is
    // 17:00 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offset_seconds);
}

struct IsoTime {
    QDate date;
    QTime time;
    std::optional<int> offset_seconds; // none: the text names no offset
};

// YYYY-MM-DD, optionally "T", "t" or a blank and hh:mm[:ss[.fraction]], then optionally "Z", "z",
// +-hh:mm, +-hhmm or +-hh. Nothing else is accepted.
std::optional<IsoTime> read_iso(QStringView text) {
    // Each field must have exactly its number of digits at a fixed position, so a one-digit month
    // or day is refused. A day that reads successfully also means the text has at least 10
    // characters, so the '-' tests stay in range.
    const auto year = read_digits(text, 0, 4);
    const auto month = read_digits(text, 5, 2);
    const auto day = read_digits(text, 8, 2);
    if (!year || !month || !day || text[4] != u'-' || text[7] != u'-') {
        return std::nullopt;
    }
    IsoTime result;
    result.date = QDate(*year, *month, *day);
    result.time = QTime(0, 0);
    // QDate checks month lengths and leap years, so February 30 is refused; year 0 is refused as
    // well.
    if (!result.date.isValid() || *year < 1) {
        return std::nullopt;
    }
    // A date alone means midnight with no offset.
    if (text.size() == 10) {
        return result;
    }
    const QChar separator = text[10];
    if (separator != u'T' && separator != u't' && separator != u' ') {
        return std::nullopt;
    }
    const auto hour = read_digits(text, 11, 2);
    const auto minute = read_digits(text, 14, 2);
    // Hours and minutes are required and seconds are optional; 24:00 and a second of 60 are
    // refused.
    if (!hour || !minute || text.size() < 16 || text[13] != u':' || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    int second = 0;
    qsizetype pos = 16;
    if (pos < text.size() && text[pos] == u':') {
        const auto seconds = read_digits(text, pos + 1, 2);
        if (!seconds || *seconds > 59) {
            return std::nullopt;
        }
        second = *seconds;
        pos += 3;
        // A '.' must be followed by fraction digits, but they are skipped: the time keeps whole
        // seconds only.
        if (pos < text.size() && text[pos] == u'.') {
            const qsizetype fraction_start = ++pos;
            while (pos < text.size() && is_ascii_digit(text[pos])) {
                ++pos;
            }
            if (pos == fraction_start) {
                return std::nullopt;
            }
        }
    }
    result.time = QTime(*hour, *minute, second);
    const QStringView zone = text.mid(pos);
    if (zone.isEmpty()) {
        return result;
    }
    if (zone == u"Z" || zone == u"z") {
        result.offset_seconds = 0;
        return result;
    }
    if (zone[0] != u'+' && zone[0] != u'-') {
        return std::nullopt;
    }
    // The offset form is chosen by length: "+hh" has 3 characters, "+hhmm" 5 and "+hh:mm" 6, and
    // any other length fails. "+05:30" gives 5·3600 + 30·60 = 19800 seconds, and "-05" gives
    // -18000.
    const auto zone_hours = read_digits(zone, 1, 2);
    std::optional<int> zone_minutes = 0;
    if (zone.size() == 6 && zone[3] == u':') {
        zone_minutes = read_digits(zone, 4, 2);
    } else if (zone.size() == 5) {
        zone_minutes = read_digits(zone, 3, 2);
    } else if (zone.size() != 3) {
        return std::nullopt;
    }
    if (!zone_hours || !zone_minutes || *zone_hours > 23 || *zone_minutes > 59) {
        return std::nullopt;
    }
    const int offset = *zone_hours * 3600 + *zone_minutes * 60;
    result.offset_seconds = zone[0] == u'-' ? -offset : offset;
    return result;
}

// The comparison is exact, so the caller must lower-case the word first.
bool in_list(const QString& word, const auto& list) {
    for (const char* entry : list) {
        if (word == QLatin1String(entry)) {
            return true;
        }
    }
    return false;
}

// The second dozen repeats the months in long form, so the index modulo 12 gives the month: "jan"
// at index 0 and "january" at index 12 both give 1. Zero means no month.
int mail_month(const QString& word) {
    for (std::size_t i = 0; i < MAIL_MONTH_NAMES.size(); ++i) {
        if (word == QLatin1String(MAIL_MONTH_NAMES[i])) {
            return static_cast<int>(i % 12) + 1;
        }
    }
    return 0;
}

// Splits on any Unicode space and never yields empty tokens; the loop runs one step past the end
// so that the last token is flushed, and " a  b " gives "a" and "b".
QStringList split_on_spaces(const QString& text) {
    QStringList tokens;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || is_unicode_space(text[i].unicode());
        if (space && start >= 0) {
            tokens.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return tokens;
}

void chop_comma(QString& token) {
    if (token.endsWith(u',')) {
        token.chop(1);
    }
}

// The offset of a zone text in seconds; unknown zones and "-0000" read as UTC.
int zone_offset(const QString& zone) {
    // Named zones are matched ignoring case. Otherwise a signed five-character form is read:
    // "+0530" gives 19800 and "-0800" gives -28800.
    const QString upper = zone.toUpper();
    for (const ZoneName& entry : ZONE_NAMES) {
        if (upper == QLatin1String(entry.name)) {
            return entry.hours * 3600;
        }
    }
    if (zone.size() == 5 && (zone[0] == u'+' || zone[0] == u'-')) {
        const auto hours = read_number(QStringView(zone).mid(1, 2));
        const auto minutes = read_number(QStringView(zone).mid(3, 2));
        if (hours && minutes && *minutes < 60) {
            const int offset = *hours * 3600 + *minutes * 60;
            return zone[0] == u'-' ? -offset : offset;
        }
    }
    return 0;
}

// Dates as mail software reads them: "Sat, 16 May 2026 12:00:00 GMT", weekday optional, day and month in
// either order, two-digit years, the time with ":" (or "."), the zone attached to the time or missing.
QDateTime read_mail_date(const QString& text) {
    QStringList data = split_on_spaces(text);
    if (data.isEmpty()) {
        return {};
    }
    // A first token ending in a comma, or a bare weekday name, is taken as the weekday and
    // dropped; "Sat,16" keeps only what follows the comma.
    if (data[0].endsWith(u',') || in_list(data[0].toLower(), DAY_NAMES)) {
        data.removeFirst();
    } else {
        const qsizetype comma = data[0].lastIndexOf(u',');
        if (comma >= 0) {
            data[0] = data[0].mid(comma + 1);
        }
    }
    if (data.size() == 3) {
        // "16-May-26 12:00:00 GMT", the old Usenet form.
        const QStringList parts = data[0].split(u'-');
        // Only a dashed first token with exactly three parts is split, so "16-May-26" plus the
        // time and zone becomes five tokens.
        if (parts.size() == 3) {
            data = parts + data.mid(1);
        }
    }
    // With four tokens, the zone may be glued to the time, as in "12:00:00+0200". A sign after the
    // first position splits it off; otherwise an empty zone is appended, which later reads as UTC.
    if (data.size() == 4) {
        const QString last = data[3];
        qsizetype sign = last.indexOf(u'+');
        if (sign < 0) {
            sign = last.indexOf(u'-');
        }
        if (sign > 0) {
            data[3] = last.left(sign);
            data.append(last.mid(sign));
        } else {
            data.append(QString());
        }
    }
    if (data.size() < 5) {
        return {};
    }
    QString dd = data[0];
    QString mm = data[1].toLower();
    QString yy = data[2];
    QString tm = data[3];
    QString tz = data[4];
    if (dd.isEmpty() || mm.isEmpty() || yy.isEmpty()) {
        return {};
    }
    // When the second token is no month, the first two are swapped, so "May 16 2026" is read like
    // "16 May 2026".
    int month = mail_month(mm);
    if (month == 0) {
        std::swap(dd, mm);
        mm = mm.toLower();
        month = mail_month(mm);
        if (month == 0) {
            return {};
        }
    }
    chop_comma(dd);
    // A year token holding ':' is really the time, and a year starting with a letter is really the
    // zone. So "May 16 12:00:00 2026 GMT" ends with yy "2026", and "16 May 12:00:00 GMT 2026" ends
    // with yy "2026" and tz "GMT".
    if (yy.indexOf(u':') > 0) {
        std::swap(yy, tm);
    }
    chop_comma(yy);
    if (yy.isEmpty()) {
        return {};
    }
    if (!is_ascii_digit(yy[0])) {
        std::swap(yy, tz);
    }
    chop_comma(tm);
    QStringList clock = tm.split(u':');
    // '.' is used as the separator only when there is no ':'. A missing seconds part becomes "0",
    // so "12.30" reads as 12:30:00.
    if (clock.size() == 1 && tm.contains(u'.')) {
        clock = tm.split(u'.');
    }
    if (clock.size() == 2) {
        clock.append(QStringLiteral("0"));
    }
    if (clock.size() != 3) {
        return {};
    }
    const auto year = read_number(yy);
    const auto day = read_number(dd);
    const auto hour = read_number(clock[0]);
    const auto minute = read_number(clock[1]);
    const auto second = read_number(clock[2]);
    if (!year || !day || !hour || !minute || !second) {
        return {};
    }
    int full_year = *year;
    // Two-digit years pivot at 68: 69 to 99 become 1969 to 1999, and 0 to 68 become 2000 to 2068.
    if (full_year < 100) {
        full_year += full_year > 68 ? 1900 : 2000;
    }
    const QDate date(full_year, month, *day);
    // read_number lets up to nine-digit years through, so the year is capped here; QDate refuses
    // impossible days.
    if (!date.isValid() || full_year > 9999 || *hour > 23 || *minute > 59 || *second > 59) {
        return {};
    }
    return utc_from_wall_clock(date, QTime(*hour, *minute, *second), zone_offset(tz));
}

// "added"/"updated" at a word start, white space, a month word, white space, a day of 1 or 2 digits with
// an optional fraction, white space and the word "UT".
struct EmbeddedMatch {
    QString month_word;
    int day = 0;
    // "16.25" gives day 16, fraction_value 25 and fraction_digits 2, that is 25/100 of a day.
    int fraction_value = 0;
    int fraction_digits = 0;
};

// Returns false instead of reading past the end when fewer characters remain than the word has.
bool has_ascii_word_ci(QStringView text, qsizetype pos, QLatin1String word) {
    if (text.size() - pos < word.size()) {
        return false;
    }
    return text.mid(pos, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// The code point ending just before pos, with a surrogate pair joined so that is_word_char sees
// the whole character; 0 at the start of the text.
char32_t code_point_before(QStringView text, qsizetype pos) {
    if (pos <= 0) {
        return 0;
    }
    const char16_t c = text[pos - 1].unicode();
    if (QChar::isLowSurrogate(c) && pos >= 2 && QChar::isHighSurrogate(text[pos - 2].unicode())) {
        return QChar::surrogateToUcs4(text[pos - 2].unicode(), c);
    }
    return c;
}

// The code point starting at pos, with a surrogate pair joined; 0 at the end of the text.
char32_t code_point_at(QStringView text, qsizetype pos) {
    if (pos >= text.size()) {
        return 0;
    }
    const char16_t c = text[pos].unicode();
    if (QChar::isHighSurrogate(c) && pos + 1 < text.size() &&
        QChar::isLowSurrogate(text[pos + 1].unicode())) {
        return QChar::surrogateToUcs4(c, text[pos + 1].unicode());
    }
    return c;
}

qsizetype skip_spaces(QStringView text, qsizetype pos) {
    while (pos < text.size() && is_unicode_space(text[pos].unicode())) {
        ++pos;
    }
    return pos;
}

// Counts up to limit matching characters. Callers pass one more than the longest allowed length,
// so an overlong run shows up and can be refused.
qsizetype count_while(QStringView text, qsizetype pos, qsizetype limit, bool (*pred)(QChar)) {
    qsizetype n = 0;
    while (n < limit && pos + n < text.size() && pred(text[pos + n])) {
        ++n;
    }
    return n;
}

std::optional<EmbeddedMatch> match_embedded_at(QStringView text, qsizetype pos) {
    qsizetype j;
    if (has_ascii_word_ci(text, pos, QLatin1String("added"))) {
        j = pos + 5;
    } else if (has_ascii_word_ci(text, pos, QLatin1String("updated"))) {
        j = pos + 7;
    } else {
        return std::nullopt;
    }
    // The keyword must not follow a word character, so "readded" does not match, and white space
    // must come right after it.
    if (is_word_char(code_point_before(text, pos)) || j >= text.size() ||
        !is_unicode_space(text[j].unicode())) {
        return std::nullopt;
    }
    j = skip_spaces(text, j);
    const qsizetype letters = count_while(text, j, 10, is_ascii_letter);
    // The month word must be 3 to 9 ASCII letters followed by white space; month_number decides
    // later whether it is a real month.
    if (letters < 3 || letters > 9 || j + letters >= text.size() ||
        !is_unicode_space(text[j + letters].unicode())) {
        return std::nullopt;
    }
    EmbeddedMatch match;
    match.month_word = text.mid(j, letters).toString().toLower();
    j = skip_spaces(text, j + letters);
    const qsizetype day_digits = count_while(text, j, 3, is_ascii_digit);
    // The day has 1 or 2 digits; counting up to 3 lets "123" be refused rather than read as 12.
    if (day_digits == 0 || day_digits > 2) {
        return std::nullopt;
    }
    match.day = *read_number(text.mid(j, day_digits));
    j += day_digits;
    if (j < text.size() && (text[j] == u'.' || text[j] == u',')) {
        // A '.' or ',' must be followed by 1 to 4 fraction digits; a bare "16." fails the whole
        // match.
        const qsizetype fraction_digits = count_while(text, j + 1, 5, is_ascii_digit);
        if (fraction_digits == 0 || fraction_digits > 4) {
            return std::nullopt;
        }
        match.fraction_value = *read_number(text.mid(j + 1, fraction_digits));
        match.fraction_digits = static_cast<int>(fraction_digits);
        j += 1 + fraction_digits;
    }
    if (j >= text.size() || !is_unicode_space(text[j].unicode())) {
        return std::nullopt;
    }
    j = skip_spaces(text, j);
    // "UT" must end at a word boundary, so "UTC" does not match.
    if (!has_ascii_word_ci(text, j, QLatin1String("ut")) || is_word_char(code_point_at(text, j + 2))) {
        return std::nullopt;
    }
    return match;
}

std::optional<EmbeddedMatch> find_embedded(QStringView text) {
    const char16_t* data = text.utf16();
    const qsizetype last = text.size() - 1;
    for (qsizetype pos = 0; pos < last; ++pos) {
        // Only "ad..." and "up..." can start a match; the two-letter test keeps the scan cheap.
        const char16_t first = data[pos] | 0x20;
        const char16_t second = data[pos + 1] | 0x20;
        if (!((first == u'a' && second == u'd') || (first == u'u' && second == u'p'))) {
            continue;
        }
        if (auto match = match_embedded_at(text, pos)) {
            return match;
        }
    }
    return std::nullopt;
}

} // namespace

// Invalid times give an empty text; others are converted to UTC and then formatted.
QString to_utc_iso(const QDateTime& time) {
    return time.isValid() ? format_utc(time.toUTC()) : QString();
}

QString utc_now_iso() {
    return to_utc_iso(QDateTime::currentDateTimeUtc());
}

// A zone-less text takes default_spec, where any spec other than LocalTime means UTC. A zero
// offset is stored as UTC, and any other offset as a fixed offset that is kept, not converted.
QDateTime parse_iso_datetime(const QString& text, Qt::TimeSpec default_spec) {
    const std::optional<IsoTime> iso = read_iso(QStringView(text));
    if (!iso) {
        return {};
    }
    if (!iso->offset_seconds) {
        return QDateTime(iso->date, iso->time, default_spec == Qt::LocalTime ? Qt::LocalTime : Qt::UTC);
    }
    if (*iso->offset_seconds == 0) {
        return QDateTime(iso->date, iso->time, Qt::UTC);
    }
    return QDateTime(iso->date, iso->time, Qt::OffsetFromUTC, *iso->offset_seconds);
}

// The mail form is tried first, then ISO; an ISO time without a zone is read as UTC here, whatever
// the local zone. Text that neither reader accepts gives an empty text.
QString _parse_date(const QString& raw) {
    const QString text = trim_unicode(raw);
    if (text.isEmpty()) {
        return {};
    }
    const QDateTime mail = read_mail_date(text);
    if (mail.isValid()) {
        return format_utc(mail);
    }
    const std::optional<IsoTime> iso = read_iso(QStringView(text));
    if (!iso) {
        return {};
    }
    return format_utc(utc_from_wall_clock(iso->date, iso->time, iso->offset_seconds.value_or(0)));
}

// Lower-cases the word and looks it up in MONTH_NAMES; 0 means no month.
int month_number(const QString& word) {
    const QString folded = word.toLower();
    for (const MonthWord& entry : MONTH_NAMES) {
        if (folded == QLatin1String(entry.word)) {
            return entry.month;
        }
    }
    return 0;
}

QString _parse_embedded_fractional_utc_date(const QString& text, const QString& fetched_iso) {
    const std::optional<EmbeddedMatch> match = find_embedded(QStringView(text));
    if (!match) {
        return {};
    }
    const int month = month_number(match->month_word);
    if (month == 0) {
        return {};
    }
    // Without a readable fetch time, the current UTC time is used, so the year can still be
    // chosen.
    QDateTime fetched = parse_iso_datetime(fetched_iso, Qt::UTC);
    if (!fetched.isValid()) {
        fetched = QDateTime::currentDateTimeUtc();
    }
    fetched = fetched.toUTC();
    qint64 power = 1;
    for (int i = 0; i < match->fraction_digits; ++i) {
        power *= 10;
    }
    // n / 10^d of a day, rounded to the nearest second (no value lands exactly on a half).
    const qint64 seconds = (match->fraction_value * SECONDS_PER_DAY * 2 + power) / (2 * power);
    const auto at_year = [&](int year) -> QDateTime {
        // An impossible day, such as February 29 of a common year, gives an invalid time and so an
        // empty result.
        const QDate date(year, month, match->day);
        return date.isValid() ? QDateTime(date, QTime(0, 0), Qt::UTC).addSecs(seconds) : QDateTime();
    };
    QDateTime when = at_year(fetched.date().year());
    if (!when.isValid()) {
        return {};
    }
    // A listing read early in January still talks about last December.
    if (fetched.secsTo(when) > SECONDS_PER_DAY) {
        when = at_year(fetched.date().year() - 1);
    }
    return to_utc_iso(when);
}

} // namespace merevane
