/*
 * Pins down the date parsing with table tests. Mail-style and ISO 8601 dates both become a UTC ISO
 * string ending in +00:00, or an empty string when unreadable. The ISO helpers read and write
 * stored times. A fractional "Added ... UT" phrase is read relative to a fetch time, and English
 * month names map to numbers. Each row is checked on its own, with its input streamed alongside
 * any failure.
 */
#include "rss_service/dates.h"

#include <gtest/gtest.h>

namespace merevane {
namespace {

// Converts the UTF-8 literals, including the non-ASCII rows, to QString.
QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

struct DateCase {
    const char* input;
    const char* expected;
};

// Known zones are converted (EST adds five hours, PDT seven), while an unknown zone such as CEST,
// or no zone at all, is read as UTC. Two-digit years 69 to 99 land in the 1900s and 00 to 68 in
// the 2000s. Offsets can cross a day: 23:30 at -0130 is 01:00 UTC the next day. Impossible fields,
// an unknown month or a missing time give an empty string.
TEST(ParseDate, ReadsMailDates) {
    const DateCase cases[] = {
        {"Sat, 16 May 2026 12:00:00 GMT", "2026-05-16T12:00:00+00:00"},
        {"16 May 2026 12:00:00 +0200", "2026-05-16T10:00:00+00:00"},
        {"Sat, 16 May 26 12:00 EST", "2026-05-16T17:00:00+00:00"},
        {"sat,16 may 2026 12:00:00 gmt", "2026-05-16T12:00:00+00:00"},
        {"Sat 16 May 2026 12:00:00 UT", "2026-05-16T12:00:00+00:00"},
        {"Saturday, 16 May 2026 12:00:00 Z", "2026-05-16T12:00:00+00:00"},
        {"Sat, 16 May 99 12:00:00 GMT", "1999-05-16T12:00:00+00:00"},
        {"Sat, 16 May 69 12:00:00 GMT", "1969-05-16T12:00:00+00:00"},
        {"Sat, 16 May 68 12:00:00 GMT", "2068-05-16T12:00:00+00:00"},
        {"Sat, 16 May 00 12:00:00 GMT", "2000-05-16T12:00:00+00:00"},
        {"Sat, 16 May 2026 12:00:00 -0000", "2026-05-16T12:00:00+00:00"},
        {"Sat, 16 May 2026 12:00:00 CEST", "2026-05-16T12:00:00+00:00"},
        {"Sat, 16 May 2026 12:00:00 +02:00", "2026-05-16T12:00:00+00:00"},
        {"Sat, 16 May 2026 12:00:00", "2026-05-16T12:00:00+00:00"},
        {"Sat, 16 May 2026 12:00:00+0200", "2026-05-16T10:00:00+00:00"},
        {"Saturday, 16-May-26 12:00:00 GMT", "2026-05-16T12:00:00+00:00"},
        {"May 16 2026 12:00:00 PDT", "2026-05-16T19:00:00+00:00"},
        {"16 September 2026 12.30 CDT", "2026-09-16T17:30:00+00:00"},
        {"Sat, 16 May 2026 23:30:00 -0130", "2026-05-17T01:00:00+00:00"},
        {"Fri, 01 Jan 2027 00:30:00 +0100", "2026-12-31T23:30:00+00:00"},
        {"Fri, 02 Jan 2027 00:30:00 MST", "2027-01-02T07:30:00+00:00"},
        {"  Sat, 16 May 2026 12:00:00 GMT\n", "2026-05-16T12:00:00+00:00"},
        {"31 Apr 2026 12:00:00 GMT", ""},
        {"Sat, 16 May 2026 24:00:00 GMT", ""},
        {"Sat, 16 May 2026 12:60:00 GMT", ""},
        {"Sat, 16 Foo 2026 12:00:00 GMT", ""},
        {"Sat, 16 May 2026 GMT", ""},
        {"16 May 2026", ""},
    };
    for (const DateCase& c : cases) {
        EXPECT_EQ(_parse_date(q(c.input)).toStdString(), c.expected) << c.input;
    }
}

// Fractional seconds are dropped, a missing offset means UTC and a bare date means midnight UTC.
// Offsets may be +HH, +HHMM or +HH:MM, but not with seconds or at 24 hours. A result before year 1
// is rejected.
TEST(ParseDate, ReadsIsoDatesAndNothingElse) {
    const DateCase cases[] = {
        {"2026-05-16T12:00:00Z", "2026-05-16T12:00:00+00:00"},
        {"2026-05-16t12:00:00z", "2026-05-16T12:00:00+00:00"},
        {"2026-05-16 12:00", "2026-05-16T12:00:00+00:00"},
        {"2026-05-16T12:00:00.987654321+02:00", "2026-05-16T10:00:00+00:00"},
        {"2026-05-16T12:00:00+0200", "2026-05-16T10:00:00+00:00"},
        {"2026-05-16T12:00:00-05", "2026-05-16T17:00:00+00:00"},
        {"2026-05-16T23:30-01:30", "2026-05-17T01:00:00+00:00"},
        {"2026-05-16T12:00:59", "2026-05-16T12:00:59+00:00"},
        {"2026-05-16", "2026-05-16T00:00:00+00:00"},
        {" 2026-05-16T12:00:00Z ", "2026-05-16T12:00:00+00:00"},
        {"0001-01-01T00:30:00+01:00", ""},
        {"2026-05-16T24:00:00Z", ""},
        {"2026-05-16T12:00:60Z", ""},
        {"2026-05-16T12", ""},
        {"2026-05-16T12:00:00.Z", ""},
        {"2026-05-16T12:00:00 GMT", ""},
        {"2026-05-16T12:00:00+02:00:00", ""},
        {"2026-05-16T12:00:00+24:00", ""},
        {"2026-05-16Z", ""},
        {"2026-13-01", ""},
        {"2026-02-29", ""},
        {"20260516", ""},
        {"2026-05-16X12:00", ""},
        {"gestern", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const DateCase& c : cases) {
        EXPECT_EQ(_parse_date(q(c.input)).toStdString(), c.expected) << c.input;
    }
}

TEST(IsoHelpers, ParseAndWriteStoredTimes) {
    const QDateTime utc(QDate(2026, 5, 17), QTime(4, 48), Qt::UTC);
    EXPECT_EQ(parse_iso_datetime(QStringLiteral("2026-05-17T04:48:00+00:00")), utc);
    EXPECT_EQ(parse_iso_datetime(QStringLiteral("2026-05-17T04:48:00Z")), utc);
    // A time without offset is read as UTC unless another time spec is passed.
    EXPECT_EQ(parse_iso_datetime(QStringLiteral("2026-05-17T04:48:00")), utc);
    EXPECT_EQ(parse_iso_datetime(QStringLiteral("2026-05-17T06:48:00+02:00")), utc);
    // With Qt::LocalTime the wall-clock time is kept as written, not shifted.
    const QDateTime local = parse_iso_datetime(QStringLiteral("2026-05-17T04:48:00"), Qt::LocalTime);
    EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(local.time(), QTime(4, 48));
    EXPECT_FALSE(parse_iso_datetime(QStringLiteral("17.05.2026")).isValid());
    EXPECT_FALSE(parse_iso_datetime(QString()).isValid());

    EXPECT_EQ(to_utc_iso(utc), QStringLiteral("2026-05-17T04:48:00+00:00"));
    // Milliseconds are cut, not rounded: 06:48:30.999 at +7200 seconds becomes 04:48:30 UTC.
    EXPECT_EQ(to_utc_iso(QDateTime(QDate(2026, 5, 17), QTime(6, 48, 30, 999), Qt::OffsetFromUTC, 7200)),
              QStringLiteral("2026-05-17T04:48:30+00:00"));
    EXPECT_EQ(to_utc_iso(QDateTime()), QString());
    // 19 characters of date and time plus the six-character +00:00 suffix.
    EXPECT_EQ(utc_now_iso().size(), 25);
    EXPECT_TRUE(utc_now_iso().endsWith(QStringLiteral("+00:00")));
}

struct EmbeddedCase {
    const char* text;
    const char* fetched;
    const char* expected;
};

// The fraction is part of a day: .20 is 4.8 hours, giving 04:48, and .13 is 3.12 hours, giving
// 03:07:12. Seconds are rounded, so .0001 day (8.64 s) gives 9 s. A comma works as a decimal point
// and case is ignored. More than four fraction digits, non-ASCII digits, a glued or longer zone
// word, or an impossible day give an empty string. A bad first phrase is not skipped for a later
// one.
TEST(EmbeddedFractionalDate, ReadsAddedDayWithFraction) {
    const char* june = "2026-06-01T00:00:00+00:00";
    const EmbeddedCase cases[] = {
        {"Added May 17.20 UT", june, "2026-05-17T04:48:00+00:00"},
        {"Added May 17.13 UT", june, "2026-05-17T03:07:12+00:00"},
        {"Updated May 17 UT", june, "2026-05-17T00:00:00+00:00"},
        {"2026 AB1 Added May 17.20 UT. magnitude 19.2", june, "2026-05-17T04:48:00+00:00"},
        {"Object. added   MAY 17,5 ut, mag 19", june, "2026-05-17T12:00:00+00:00"},
        {"Added\u00A0Sept 5 UT", june, "2025-09-05T00:00:00+00:00"},
        {"Added May 1.0001 UT", june, "2026-05-01T00:00:09+00:00"},
        {"Added May 1.9999 UT", june, "2026-05-01T23:59:51+00:00"},
        {"Added May 1.5 UT", june, "2026-05-01T12:00:00+00:00"},
        {"Added Foo 17.2 UT", june, ""},
        {"Added May 17.20 UTC", june, ""},
        {"Added May 17.20UT", june, ""},
        {"Added May 17.12345 UT", june, ""},
        {"Added May 117 UT", june, ""},
        {"xAdded May 17.2 UT", june, ""},
        {"Added May \u0661\u0667 UT", june, ""},
        {"Added Foo 1 UT; Added May 2 UT", june, ""},
        {"Added Apr 31 UT", june, ""},
        {"Added May 0 UT", june, ""},
        {"Published May 17 UT", june, ""},
        {"", june, ""},
        // Around the turn of the year the listing may talk about last December.
        {"Added Dec 31.5 UT", "2027-01-01T03:00:00+00:00", "2026-12-31T12:00:00+00:00"},
        {"Added Jan 2 UT", "2027-01-01T03:00:00+00:00", "2027-01-02T00:00:00+00:00"},
        {"Added Jan 3 UT", "2027-01-01T03:00:00+00:00", "2026-01-03T00:00:00+00:00"},
        {"Added Feb 29 UT", "2028-03-01T00:00:00+00:00", "2028-02-29T00:00:00+00:00"},
        {"Added Feb 29 UT", "2027-03-01T00:00:00+00:00", ""},
    };
    // With a fetch at 03:00 on the first day of a year, a date 21 hours ahead stays in that year,
    // while one 45 hours ahead moves back a year. Feb 29 is kept only when the chosen year is a
    // leap year.
    for (const EmbeddedCase& c : cases) {
        EXPECT_EQ(_parse_embedded_fractional_utc_date(q(c.text), q(c.fetched)).toStdString(), c.expected)
            << c.text << " @ " << c.fetched;
    }
}

// The clock is read separately from the parser, so either this year or the previous one is
// accepted.
TEST(EmbeddedFractionalDate, UnreadableFetchTimeUsesTheClock) {
    const QString result =
        _parse_embedded_fractional_utc_date(QStringLiteral("Added Jan 1 UT"), QStringLiteral("?"));
    const int year = QDateTime::currentDateTimeUtc().date().year();
    EXPECT_TRUE(result == QStringLiteral("%1-01-01T00:00:00+00:00").arg(year) ||
                result == QStringLiteral("%1-01-01T00:00:00+00:00").arg(year - 1))
        << result.toStdString();
}

// Full names, three-letter abbreviations and "sept" match regardless of case. Other words,
// including German forms and partial names, give 0.
TEST(MonthNames, EnglishWordsOnly) {
    const std::pair<const char*, int> cases[] = {
        {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},    {"march", 3},
        {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6},   {"jul", 7},
        {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9},   {"september", 9},
        {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12},   {"december", 12},
        {"MAY", 5},  {"mai", 0},      {"januar", 0}, {"", 0},          {"septem", 0},
    };
    for (const auto& [word, month] : cases) {
        EXPECT_EQ(month_number(q(word)), month) << word;
    }
}

} // namespace
} // namespace merevane
