/*
 * Pins the headline identity rules of rss_service/identity. It covers Unicode case folding, the
 * normalization that strips changing parts such as dates, times, magnitudes, markup and web
 * addresses, the feed identity built from source name and address, the hashed identity key,
 * de-duplication, headline ordering and the local display of times. Each table pairs inputs with
 * their exact expected outputs, and the loops print the failing input. The headline() helper fills
 * uid, title, summary, source and feed address, so cases differ only where a test changes a field.
 */
#include "rss_service/identity.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace merevane {
namespace {

// Test literals are UTF-8 source text, and fromUtf8 keeps their non-ASCII characters intact.
QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

struct TextCase {
    const char* input;
    const char* expected;
};

// The uid is derived from the title, so headlines with different titles also have different uids
// unless a test sets them.
Headline headline(const char* title, const char* summary = "", const char* source = "Tagesschau",
                  const char* feed_url = "https://www.tagesschau.de/xml/rss2/") {
    Headline h;
    h.uid = QStringLiteral("uid-") + q(title);
    h.title = q(title);
    h.summary = q(summary);
    h.source = q(source);
    h.feed_url = q(feed_url);
    return h;
}

TEST(CaseFold, FullUnicodeFolding) {
    const TextCase cases[] = {
        {"Straße", "strasse"},
        {"STRASSE", "strasse"},
        {"ẞ", "ss"},
        {"ΐ", "\u03B9\u0308\u0301"},
        {"İstanbul", "i\u0307stanbul"},
        {"ÄÖÜ", "äöü"},
        {"ABC xyz", "abc xyz"},
        {"Ǆ", "ǆ"},
        {"ﬁ", "fi"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(case_fold(q(c.input)).toStdString(), c.expected) << c.input;
    }
}

// The outputs record the exact normalized text. Entities are decoded and tags dropped, punctuation
// turns into blanks, and dates, times, brightness and magnitude values and web addresses vanish.
// Tokens that mix letters and digits, like "U2", go, while bare numbers such as "2026" stay. Some
// letters are kept (ä, ö, ü) while others, such as é or Cyrillic, are removed. The first two cases
// differ only in magnitude and give the same text, which is what lets their headlines share a key.
TEST(NormalizeIdentityText, RemovesVaryingPartsOfTitles) {
    const TextCase cases[] = {
        {"ZTF10Du (NEOCP): V 19.2", "ztf10du neocp"},
        {"ZTF10Du (NEOCP): V 19.4", "ztf10du neocp"},
        {"Straße &amp; Brücke &lt;b&gt;gesperrt&lt;/b&gt; 12.05.2026 14:30", "strasse brücke gesperrt"},
        {"U2 spielt in Köln", "spielt in köln"},
        {"Added May 17.20 UT. magnitude 19.2", ""},
        {"Élection présidentielle", "lection pr sidentielle"},
        // web addresses
        {"Siehe https://example.org/a?b=1 jetzt", "siehe jetzt"},
        {"Mehr: www.Example.org/x", "mehr"},
        {"xhttp://foo bar", "xhttp foo bar"},
        // "added"/"updated"/"published" dates; no word start needed, "utc" before "ut"
        {"Added May 3 UTC Rest", "rest"},
        {"Updated June 3,5 ut: Lage", "lage"},
        {"Republished May 3 Text", "re text"},
        {"Added Mayflowers 3 Text", "added mayflowers 3 text"},
        {"Added May 123 Text", "3 text"},
        // fractional days without a keyword
        {"Discovered May 17.2 UTC hallo", "discovered hallo"},
        {"Position xyz 17,5 ut", "position"},
        {"Wert may 17 ut", "wert may 17 ut"},
        {"Wert may 17.12345 ut", "wert may 17 12345 ut"},
        // ISO dates, German dates, times
        {"Meldung 2026-05-17T04:48:00+02:00 Text", "meldung text"},
        {"Stand 2026-05-17 Text", "stand text"},
        {"Stand 2026-05-17 9:05z Text", "stand text"},
        {"Stand 12.05.26 und 1.1.2026 08:00:59 Uhr", "stand und uhr"},
        {"Um 9:05 Uhr, um 23:59:01", "um uhr um"},
        {"Nummer 123:45", "nummer 1"},
        {"Version 123.45", "version 123 45"},
        // brightness and magnitude values at a word start
        {"Linie U 7 fällt aus", "linie fällt aus"},
        {"Wert v=12,345 hoch", "wert hoch"},
        {"Beben mag 4.5 vor Küste", "beben vor küste"},
        {"Magnitude: 5,3", ""},
        {"Dämag 5", "dämag 5"},
        {"Linie u\u0663 heute", "linie heute"},
        // white space and letters of other scripts
        {"Added\u00A0May\u00A017.20\u00A0UT", ""},
        {"Привет мир 2026", "2026"},
        {"<b></b>&nbsp;", ""},
        {"", ""},
    };
    // The input follows each failure message, so a failing row in the long table is easy to find.
    for (const TextCase& c : cases) {
        EXPECT_EQ(_normalize_identity_text(q(c.input)).toStdString(), c.expected) << c.input;
    }
}

// The expected key is the folded name and the address without its scheme, surrounding blanks and
// trailing slashes, joined by '|'. Either half alone appears without the bar, and an address that
// is only a scheme counts as empty. Only an http or https scheme is removed, and only once: ftp
// keeps its scheme, and a doubled https loses only the first.
TEST(NormalizeFeedIdentity, JoinsNameAndAddress) {
    struct Case {
        const char* source;
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"Tagesschau", "https://www.tagesschau.de/xml/rss2/", "tagesschau|www.tagesschau.de/xml/rss2"},
        {"Tagesschau", " HTTP://WWW.Tagesschau.de/xml/rss2// ", "tagesschau|www.tagesschau.de/xml/rss2"},
        {"", "https://example.org/", "example.org"},
        {"Name", "", "name"},
        {"", "", ""},
        {"", "https://", ""},
        {"Feed", "ftp://x.org/", "feed|ftp://x.org"},
        {"Feed", "https://https://x.org", "feed|https://x.org"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_normalize_feed_identity(q(c.source), q(c.url)).toStdString(), c.expected) << c.source;
    }
}

// The 32-character hex value is fixed, so any change to how this headline is normalized or hashed
// shows up here. The key ignores uid, link, both times, category, language, the title's date and
// time, and http versus https in the feed address. Changing the source name or the feed path
// changes it.
TEST(HeadlineIdentityKey, HashesFeedAndTitleKey) {
    const Headline h = headline("Straße &amp; Brücke &lt;b&gt;gesperrt&lt;/b&gt; 12.05.2026 14:30");
    EXPECT_EQ(headline_identity_key(h), QStringLiteral("684f87ef74e50c2ec908a48c617048db"));

    Headline changed = h;
    changed.uid = QStringLiteral("other");
    changed.link = QStringLiteral("https://example.org/other");
    changed.published_iso = QStringLiteral("2026-05-18T00:00:00+00:00");
    changed.fetched_iso = QStringLiteral("2026-05-18T00:00:00+00:00");
    changed.category = QStringLiteral("Sport");
    changed.language = QStringLiteral("en");
    changed.title = q("Straße & Brücke gesperrt 13.05.2026 09:00");
    EXPECT_EQ(headline_identity_key(changed), headline_identity_key(h));

    Headline plain_http = h;
    plain_http.feed_url = QStringLiteral("http://www.tagesschau.de/xml/rss2");
    EXPECT_EQ(headline_identity_key(plain_http), headline_identity_key(h));

    Headline other_feed = h;
    other_feed.source = QStringLiteral("Tagesschau Eilmeldungen");
    EXPECT_NE(headline_identity_key(other_feed), headline_identity_key(h));
    other_feed = h;
    other_feed.feed_url = QStringLiteral("https://www.tagesschau.de/xml/atom/");
    EXPECT_NE(headline_identity_key(other_feed), headline_identity_key(h));
}

// When the title normalizes to nothing, the summary is used instead, so the two headlines share a
// key despite different titles. If both normalize to nothing, or the source and address are both
// empty, the key is empty; an address alone is enough for a key.
TEST(HeadlineIdentityKey, FallsBackToSummaryThenToNothing) {
    const Headline only_numbers = headline("Added May 17.20 UT. magnitude 19.2", "Neues Objekt ZTF10Du");
    const Headline summary_twin = headline("12:00", "Neues Objekt ZTF10Du");
    EXPECT_EQ(headline_identity_key(only_numbers).size(), 32);
    EXPECT_EQ(headline_identity_key(only_numbers), headline_identity_key(summary_twin));

    EXPECT_EQ(headline_identity_key(headline("V 19.2", "mag 4")), QString());
    EXPECT_EQ(headline_identity_key(headline("Titel", "", "", "")), QString());
    EXPECT_EQ(headline_identity_key(headline("Titel", "", "", "https://x.org")).size(), 32);
}

// The input order is kept and the first of each group wins. Headlines whose key is empty fall back
// to their uid, so keyless_a_again goes as a repeat of keyless_a's uid while keyless_b stays. The
// same title from another source has another key and stays.
TEST(Dedupe, KeepsFirstOfEachIdentityOrUid) {
    Headline first = headline("ZTF10Du (NEOCP): V 19.2");
    Headline second = headline("ZTF10Du (NEOCP): V 19.4");
    Headline other = headline("Anderes Objekt");
    Headline keyless_a = headline("V 19.2");
    keyless_a.uid = QStringLiteral("u1");
    Headline keyless_b = headline("12:00");
    keyless_b.uid = QStringLiteral("u2");
    Headline keyless_a_again = headline("mag 3");
    keyless_a_again.uid = QStringLiteral("u1");
    Headline same_title_other_feed = headline("ZTF10Du (NEOCP): V 19.2", "", "Andere Quelle");

    const QList<Headline> result =
        _dedupe({first, second, other, keyless_a, keyless_b, keyless_a_again, same_title_other_feed});
    EXPECT_EQ(result, (QList<Headline>{first, other, keyless_a, keyless_b, same_title_other_feed}));
}

// Sets both times, since sorting and the latest helpers read them.
Headline timed(const char* title, const char* published, const char* fetched) {
    Headline h = headline(title);
    h.published_iso = q(published);
    h.fetched_iso = q(fetched);
    return h;
}

// Expected order: newest published time first, and a headline without one ranks by its fetch time,
// which puts "ohne Datum" second. Equal published times go to the later fetch first. Equal fetches
// then go by folded title in descending order, so "BIRNE" comes before "Apfel". Exact twins keep
// their input order.
TEST(SortHeadlines, NewestFirstByTimeThenFetchThenFoldedTitle) {
    const Headline old_item = timed("alt", "2026-05-16T10:00:00+00:00", "2026-05-17T10:00:00+00:00");
    const Headline unpublished = timed("ohne Datum", "", "2026-05-17T09:00:00+00:00");
    const Headline newest = timed("neu", "2026-05-17T11:00:00+00:00", "2026-05-17T10:00:00+00:00");
    const Headline same_time_later_fetch =
        timed("gleich b", "2026-05-16T10:00:00+00:00", "2026-05-17T12:00:00+00:00");
    const Headline title_lower = timed("Apfel", "2026-05-15T00:00:00+00:00", "2026-05-17T00:00:00+00:00");
    const Headline title_upper = timed("BIRNE", "2026-05-15T00:00:00+00:00", "2026-05-17T00:00:00+00:00");
    Headline twin_a = timed("Zwilling", "2026-05-14T00:00:00+00:00", "2026-05-17T00:00:00+00:00");
    Headline twin_b = twin_a;
    twin_a.uid = QStringLiteral("a");
    twin_b.uid = QStringLiteral("b");

    const QList<Headline> input{twin_a, title_lower, old_item,    unpublished,
                                newest, twin_b,      title_upper, same_time_later_fetch};
    const QList<Headline> expected{
        newest, unpublished, same_time_later_fetch, old_item, title_upper, title_lower, twin_a, twin_b};
    EXPECT_EQ(sort_headlines(input), expected);
    // sort_headlines returns a new list and leaves its argument in its original order.
    EXPECT_EQ(input.first().uid, QStringLiteral("a")); // input untouched
    EXPECT_EQ(sort_headlines({}), QList<Headline>{});

    // Both latest helpers report the headline that sorts first, and give empty strings for an
    // empty list. A headline without a published time reports its fetch time.
    EXPECT_EQ(latest_headline_iso(input), QStringLiteral("2026-05-17T11:00:00+00:00"));
    EXPECT_EQ(latest_headline_title(input), QStringLiteral("neu"));
    EXPECT_EQ(latest_headline_iso({}), QString());
    EXPECT_EQ(latest_headline_title({}), QString());
    EXPECT_EQ(latest_headline_iso({unpublished}), QStringLiteral("2026-05-17T09:00:00+00:00"));
}

TEST(SortHeadlines, ComparesTitlesByCodePoint) {
    // U+FF21 sorts before U+1F600 by code point, but after it in UTF-16 units.
    const Headline wide = timed("\xEF\xBC\xA1", "2026-05-15T00:00:00+00:00", "");
    const Headline emoji = timed("😀", "2026-05-15T00:00:00+00:00", "");
    // The emoji comes first, so titles really are compared by code point and in the same
    // descending order as above.
    EXPECT_EQ(sort_headlines({wide, emoji}), (QList<Headline>{emoji, wide}));
}

// Builds expectations in the test machine's own time zone, so the tests do not depend on where
// they run.
QString local_display(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// Offsets and 'Z' are converted to local time. Strings that are not ISO date-times, including one
// with hour 25, give an empty string.
TEST(FormatTimes, ShowsLocalTime) {
    const QDateTime utc(QDate(2026, 5, 17), QTime(4, 48), Qt::UTC);
    EXPECT_EQ(format_iso_for_display(QStringLiteral("2026-05-17T04:48:00+00:00")), local_display(utc));
    EXPECT_EQ(format_iso_for_display(QStringLiteral("2026-05-17T04:48:00Z")), local_display(utc));
    EXPECT_EQ(format_iso_for_display(QStringLiteral("2026-05-17T06:48:00+02:00")), local_display(utc));
    // A time without offset is already local time.
    EXPECT_EQ(format_iso_for_display(QStringLiteral("2026-05-17T06:48:00")),
              QStringLiteral("17.05.2026 06:48"));
    for (const char* bad : {"", "gestern", "2026-05-17T25:00:00", "17.05.2026 06:48"}) {
        EXPECT_EQ(format_iso_for_display(q(bad)), QString()) << bad;
    }

    // format_headline_time prefers the published time over the fetch time. It gives an empty
    // string when the published time cannot be parsed, even if a fetch time is set, and also when
    // both are missing.
    Headline h = headline("x");
    h.fetched_iso = QStringLiteral("2026-05-17T04:48:00+00:00");
    EXPECT_EQ(format_headline_time(h), local_display(utc));
    h.published_iso = QStringLiteral("2026-05-16T04:48:00+00:00");
    EXPECT_EQ(format_headline_time(h), local_display(utc.addDays(-1)));
    h.published_iso = QStringLiteral("kaputt");
    EXPECT_EQ(format_headline_time(h), QString());
    EXPECT_EQ(format_headline_time(headline("x")), QString());
}

} // namespace
} // namespace merevane
