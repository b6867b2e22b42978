/*
 * Converts between seconds since 1970-01-01 UTC and calendar text, doing the calendar arithmetic
 * itself rather than building a QDateTime per value. days_from_civil and civil_from_seconds are
 * inverse conversions on the Gregorian calendar applied to all years, using years that begin in
 * March. parse_iso_seconds moves an IsoScanner cursor through the date, the time and the offset,
 * checking each field, and subtracts the offset. utc_iso_text and LocalTimeFormatter::format go
 * the other way. The formatter is the only stateful part: it keeps the local zone offset of each
 * 900-second bucket in a hash.
 */
#include "settings_store/archive_times.h"

#include <QDateTime>

#include <cstdio>

namespace merevane::archive_detail {

namespace {

// Counts days from 1970-01-01 using years that start in March, so the leap day falls at the end of
// the year. Trace for 1970-01-01: year becomes 1969, era 4, year_of_era 369, day_of_year 306,
// day_of_era 135080, and 4*146097 + 135080 - 719468 = 0.
qint64 days_from_civil(qint64 year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    // Subtracting 399 first makes the division round down for negative years, so each era is a
    // whole 400-year block.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<qint64>(day_of_era) - 719468;
}

struct CivilTime {
    qint64 year;
    unsigned month, day, hour, minute, second;
};

CivilTime civil_from_seconds(qint64 seconds) {
    qint64 days = seconds / SECONDS_PER_DAY;
    qint64 rest = seconds % SECONDS_PER_DAY;
    // Division truncates toward zero, so a negative remainder is moved into [0, 86400) and the day
    // stepped back. For example, -1 gives day -1 with rest 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += SECONDS_PER_DAY;
        --days;
    }
    // Shifts the count to the same March-based origin that days_from_civil subtracts.
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    // Turns the March-based month index back into 1..12; January and February belong to the
    // following calendar year, hence the +1 on the year.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = static_cast<qint64>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<unsigned>(rest / 3600),
            static_cast<unsigned>(rest % 3600 / 60),
            static_cast<unsigned>(rest % 60)};
}

bool is_leap(qint64 year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Expects month 1..12 and does not check it; parse_iso_seconds checks the range before calling.
unsigned days_in_month(qint64 year, unsigned month) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// Forward-only cursor over [text, text + size). At the end peek yields '\0', so take and digits
// fail there instead of reading past the end. skip has no bound check and is only called after
// peek has seen a character.
class IsoScanner {
public:
    IsoScanner(const char* text, qsizetype size) : pos_(text), end_(text + size) {}
    bool at_end() const { return pos_ == end_; }
    char peek() const { return at_end() ? '\0' : *pos_; }
    void skip() { ++pos_; }
    bool take(char c) {
        if (peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }
    // Reads exactly count digits. On a non-digit it returns nullopt with the earlier digits
    // already consumed, and every caller then gives up.
    std::optional<int> digits(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = peek();
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
            ++pos_;
        }
        return value;
    }
    bool next_is_digit() const { return peek() >= '0' && peek() <= '9'; }

private:
    const char* pos_;
    const char* end_;
};

// Accepts Z or z, or a sign with two-digit hours and optional minutes as "+HHMM" or "+HH:MM".
// Seconds are read only in the colon form "+HH:MM:SS". The result is seconds east of UTC: "-05:30"
// gives -19800.
std::optional<int> read_offset_seconds(IsoScanner& scan) {
    if (scan.take('Z') || scan.take('z')) {
        return 0;
    }
    const char sign = scan.peek();
    if (sign != '+' && sign != '-') {
        return std::nullopt;
    }
    scan.skip();
    const auto hours = scan.digits(2);
    if (!hours || *hours > 23) {
        return std::nullopt;
    }
    int minutes = 0;
    int seconds = 0;
    const bool colon = scan.take(':');
    if (colon || scan.next_is_digit()) {
        const auto read = scan.digits(2);
        if (!read || *read > 59) {
            return std::nullopt;
        }
        minutes = *read;
        if (colon && scan.take(':')) {
            const auto secs = scan.digits(2);
            if (!secs || *secs > 59) {
                return std::nullopt;
            }
            seconds = *secs;
        }
    }
    const int total = *hours * 3600 + minutes * 60 + seconds;
    return sign == '-' ? -total : total;
}

} // namespace

// Seconds since the epoch (UTC) of an ISO 8601 date or date-time; a missing offset means UTC.
std::optional<qint64> parse_iso_seconds(const char* text, qsizetype size) {
    // Spaces, tabs, CR and LF at either end are trimmed before scanning.
    while (size > 0 && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')) {
        ++text;
        --size;
    }
    while (size > 0 && (text[size - 1] == ' ' || text[size - 1] == '\t' || text[size - 1] == '\n' ||
                        text[size - 1] == '\r')) {
        --size;
    }
    IsoScanner scan(text, size);
    const auto year = scan.digits(4);
    if (!year || !scan.take('-')) {
        return std::nullopt;
    }
    const auto month = scan.digits(2);
    if (!month || !scan.take('-')) {
        return std::nullopt;
    }
    const auto day = scan.digits(2);
    // The year must be four digits and at least 1, and the day must fit its month, so 2023-02-29
    // fails while 2024-02-29 passes.
    if (!day || *year < 1 || *month < 1 || *month > 12 || *day < 1 ||
        static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month))) {
        return std::nullopt;
    }
    qint64 seconds =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * SECONDS_PER_DAY;
    // A bare date means midnight UTC of that day.
    if (scan.at_end()) {
        return seconds;
    }
    // Minutes and seconds are optional, so "2024-01-01T12" alone means 12:00:00.
    if (!(scan.take('T') || scan.take('t') || scan.take(' '))) {
        return std::nullopt;
    }
    const auto hour = scan.digits(2);
    if (!hour || *hour > 23) {
        return std::nullopt;
    }
    int minute = 0;
    int second = 0;
    if (scan.take(':')) {
        const auto read_minute = scan.digits(2);
        if (!read_minute || *read_minute > 59) {
            return std::nullopt;
        }
        minute = *read_minute;
        if (scan.take(':')) {
            const auto read_second = scan.digits(2);
            if (!read_second || *read_second > 59) {
                return std::nullopt;
            }
            second = *read_second;
            // A fraction is allowed only after seconds and needs at least one digit.
            if (scan.take('.') || scan.take(',')) {
                if (!scan.next_is_digit()) {
                    return std::nullopt;
                }
                while (scan.next_is_digit()) {
                    scan.skip(); // whole seconds only; the fraction is dropped
                }
            }
        }
    }
    seconds += *hour * 3600 + minute * 60 + second;
    if (scan.at_end()) {
        return seconds;
    }
    const auto offset = read_offset_seconds(scan);
    if (!offset || !scan.at_end()) {
        return std::nullopt;
    }
    // Subtracting the offset turns local into UTC: 12:00 at -05:30 gives 17:30 UTC.
    return seconds - *offset;
}

std::optional<qint64> parse_iso_seconds(const QByteArray& text) {
    return parse_iso_seconds(text.constData(), text.size());
}

QByteArray utc_iso_text(qint64 seconds) {
    const CivilTime t = civil_from_seconds(seconds);
    char buffer[48];
    const int length =
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u+00:00",
                      static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
    return QByteArray(buffer, length);
}

QByteArray LocalTimeFormatter::format(qint64 utc_seconds) {
    // Floor-divides into 900-second buckets; the -899 rounds negatives down, so -1 lands in bucket
    // -1 starting at -900, not in bucket 0.
    const qint64 bucket = utc_seconds >= 0 ? utc_seconds / 900 : (utc_seconds - 899) / 900;
    auto found = offsets_.constFind(bucket);
    if (found == offsets_.constEnd()) {
        // The offset is taken at the bucket's start and kept in offsets_ as long as the formatter
        // lives, so all times in one quarter hour share one QDateTime lookup.
        const int offset = QDateTime::fromSecsSinceEpoch(bucket * 900, Qt::LocalTime).offsetFromUtc();
        found = offsets_.insert(bucket, offset);
    }
    // Applies the offset and reuses the UTC civil split; seconds are not printed.
    const CivilTime t = civil_from_seconds(utc_seconds + *found);
    char buffer[48];
    const int length = std::snprintf(buffer, sizeof buffer, "%02u.%02u.%04lld %02u:%02u", t.day, t.month,
                                     static_cast<long long>(t.year), t.hour, t.minute);
    return QByteArray(buffer, length);
}

} // namespace merevane::archive_detail
