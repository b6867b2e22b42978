/*
 * Tests the pure layout rules behind the Newsticker list with no window and no real font. They
 * cover wrapping titles to a width, the bracketed source text, the state tints, the day labels and
 * times, and the tooltip text. They also cover building the virtual rows: message, day, headline
 * and separator rows with their heights and tops. Width is always measured by a
 * six-pixel-per-character rule or a word-per-line wrapper, so every expected size can be counted
 * by hand. A fixture of 200 alternating rows checks finding a row by canvas y and choosing the
 * rows to paint around a visible band.
 */
#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "ui/overlays/newsticker_rows.h"

#include <gtest/gtest.h>

namespace merevane {
namespace {

// Every character 6 pixels wide: widths are easy to reason about.
const TextWidth SIX_PER_CHAR = [](const QString& text) { return static_cast<int>(text.size()) * 6; };

// A stored UTC time for a wall-clock time in the computer's zone, so day and time texts do not
// depend on where the tests run.
QString iso_for_local(int year, int month, int day, int hour, int minute) {
    // Qt::LocalTime makes the arguments a wall-clock time in the machine's zone, and to_utc_iso
    // stores the matching UTC instant, which the code under test turns back into local time for
    // labels.
    return to_utc_iso(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime));
}

// The uid is the title, so distinct titles give distinct row keys, and the link varies with qHash
// of the title. Summary and fetch time stay empty.
Headline headline(const QString& title, const QString& published_iso, const QString& source = "Quelle A",
                  const QString& feed_url = "https://a.example/feed") {
    Headline h;
    h.uid = title;
    h.title = title;
    h.source = source;
    h.feed_url = feed_url;
    h.published_iso = published_iso;
    h.link = "https://a.example/" + QString::number(qHash(title));
    return h;
}

// Ignores the width and puts each word on its own line, so a title's word count alone fixes its
// line count and its row height.
QStringList one_line_per_word(const QString& title, int) {
    return title.split(u' ', Qt::SkipEmptyParts);
}

// Traced at 6 px per character in the first shortening case: "aaaa bbbb" (54 px) fills line one,
// "cccc dddd" fills line two, and "eeee" is left over. Line two is therefore cut to "cccc dd" plus
// "...", 10 characters or exactly 60 px. Empty or blank text still yields one empty line, not an
// empty list.
TEST(NewstickerWrap, FillsLinesGreedilyAndShortensWhatDoesNotFit) {
    struct Case {
        const char* text;
        int max_width;
        int max_lines;
        QStringList expected;
    };
    const Case cases[] = {
        {"", 60, 5, {""}},
        {"  \n ", 60, 5, {""}},
        {"eins zwei", 60, 5, {"eins zwei"}},
        // "eins zwei" is 54 px; "eins zwei drei" would be 84 px.
        {"eins zwei drei vier", 60, 5, {"eins zwei", "drei vier"}},
        {"Zeilen\numbruch\r\nweg", 200, 5, {"Zeilen umbruch weg"}},
        // A word wider than the line stands alone, unbroken.
        {"a Donaudampfschifffahrt b", 60, 5, {"a", "Donaudampfschifffahrt", "b"}},
        // Left-over words: the last line is shortened until it fits with "...".
        {"aaaa bbbb cccc dddd eeee", 60, 2, {"aaaa bbbb", "cccc dd..."}},
        {"aaaa bbbb cccc dddd", 54, 1, {"aaaa b..."}},
        // Nothing of the line fits beside "...": the first half of it is kept.
        {"abcdefghij rest", 12, 1, {"abcde..."}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_wrap_text_for_font(QString::fromUtf8(c.text), SIX_PER_CHAR, c.max_width, c.max_lines),
                  c.expected)
            << c.text;
    }
}

// Blank space around the source is trimmed, an empty source falls back to the feed address, and
// then to "Quelle". Inside the brackets at most 34 characters stay: the 40-character source keeps
// its first 31 and adds "...", 31 + 3 = 34. The umlaut source is cut at the same count, so length
// is measured in QString characters, not UTF-8 bytes.
TEST(NewstickerTexts, SourceTextIsBracketedAndShortened) {
    struct Case {
        const char* source;
        const char* feed_url;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", "https://x", "(abc)"},
        {"  tagesschau  ", "", "(tagesschau)"},
        {"", "https://feed.example/rss", "(https://feed.example/rss)"},
        {"", "", "(Quelle)"},
        {"1234567890123456789012345678901234", "", "(1234567890123456789012345678901234)"},
        {"Eine sehr lange Quelle mit vierzig Zeich", "", "(Eine sehr lange Quelle mit vier...)"},
        {"Ünïcödé Nachrichten aus Österreich und Süd", "", "(Ünïcödé Nachrichten aus Österre...)"},
    };
    for (const Case& c : cases) {
        Headline h;
        h.source = QString::fromUtf8(c.source);
        h.feed_url = QString::fromUtf8(c.feed_url);
        EXPECT_EQ(_newsticker_source_text(h), QString::fromUtf8(c.expected)) << c.source;
    }
}

// Each of the four combinations that have the first flag set gets its own tint. The tooltip test
// below shows what the flags mean: {true, true, false} adds "nicht vorlesen", and {true, false,
// false} adds "inaktiv, nicht vorlesen".
TEST(NewstickerTexts, StateBackgroundFollowsTheFeedFlags) {
    EXPECT_EQ(_newsticker_state_background({true, true, true}), "#FFFFFF");
    EXPECT_EQ(_newsticker_state_background({true, true, false}), "#DCFCE7");
    EXPECT_EQ(_newsticker_state_background({true, false, true}), "#FCA5A5");
    EXPECT_EQ(_newsticker_state_background({true, false, false}), "#D4B58F");
    // A feed that is no longer configured is drawn as active and read aloud.
    EXPECT_EQ(_newsticker_state_background(NewstickerFeedFlags{}), "#FFFFFF");
}

TEST(NewstickerTexts, DayLabelAndTimeInLocalTime) {
    struct Case {
        QString published;
        QString fetched;
        QString key;
        QString label;
        QString time;
    };
    // The expected values for the UTC cases are computed with the machine's own zone, because
    // 10:15 UTC can fall on another date or weekday depending on where the tests run.
    const QDateTime friday_utc = QDateTime(QDate(2026, 5, 22), QTime(10, 15), Qt::UTC);
    const QDateTime friday_local = friday_utc.toLocalTime();
    // Indexed by dayOfWeek() - 1, since Qt numbers Monday 1 through Sunday 7.
    const std::array weekdays = {"Montag",  "Dienstag", "Mittwoch", "Donnerstag",
                                 "Freitag", "Samstag",  "Sonntag"};
    const QString local_label = QString::fromUtf8(weekdays.at(friday_local.date().dayOfWeek() - 1)) + ", " +
                                friday_local.date().toString("dd.MM.yyyy");
    const QString local_key = friday_local.date().toString("yyyy-MM-dd");
    const QString local_time = friday_local.toString("HH:mm");
    // The first two cases sit one minute either side of a midnight in local wall-clock time, so
    // the date has to come from local time. An unparseable text such as "gestern abend" is treated
    // like no date at all.
    const Case cases[] = {
        {iso_for_local(2026, 5, 22, 23, 59), "", "2026-05-22", "Freitag, 22.05.2026", "23:59"},
        {iso_for_local(2026, 5, 25, 0, 1), "", "2026-05-25", "Montag, 25.05.2026", "00:01"},
        // No published time: the fetch time counts.
        {"", iso_for_local(2026, 5, 24, 8, 5), "2026-05-24", "Sonntag, 24.05.2026", "08:05"},
        // "Z" and a time without offset are both UTC.
        {"2026-05-22T10:15:00Z", "", local_key, local_label, local_time},
        {"2026-05-22T10:15:00", "", local_key, local_label, local_time},
        {"", "", "ohne-datum", "Ohne Datum", ""},
        {"gestern abend", "", "ohne-datum", "Ohne Datum", ""},
    };
    for (const Case& c : cases) {
        Headline h;
        h.published_iso = c.published;
        h.fetched_iso = c.fetched;
        const NewstickerDay day = _newsticker_day_label(h);
        EXPECT_EQ(day.key, c.key) << c.published.toStdString();
        EXPECT_EQ(day.label, c.label) << c.published.toStdString();
        EXPECT_EQ(_newsticker_time_text(h), c.time) << c.published.toStdString();
    }
}

// The title and source come out trimmed. The third line joins the source with the local date and
// time through a middle dot, and the restriction flags add a closing "Einschränkung" line.
TEST(NewstickerTexts, TooltipListsDetailsAndRestrictions) {
    Headline h = headline("  Vulkan bricht aus  ", iso_for_local(2026, 5, 22, 9, 30), " Wetterdienst ");
    h.summary = "Asche über Island.";
    EXPECT_EQ(_newsticker_tooltip_text(h, {true, true, true}),
              "Vulkan bricht aus\nAsche über Island.\nWetterdienst · 22.05.2026 09:30");
    EXPECT_EQ(_newsticker_tooltip_text(h, {true, false, false}),
              "Vulkan bricht aus\nAsche über Island.\nWetterdienst · 22.05.2026 09:30\n"
              "Einschränkung: inaktiv, nicht vorlesen");
    EXPECT_EQ(_newsticker_tooltip_text(h, {true, true, false}),
              "Vulkan bricht aus\nAsche über Island.\nWetterdienst · 22.05.2026 09:30\n"
              "Einschränkung: nicht vorlesen");

    // A summary that only repeats the title, an empty source and no time leave their parts out.
    Headline bare = headline("Titel", "", "");
    bare.summary = " Titel ";
    // An empty flag set adds no restriction line, just as it gets the plain white background
    // above.
    EXPECT_EQ(_newsticker_tooltip_text(bare, {}), "Titel");
    // Markup stays text.
    Headline markup = headline("<b>Fett</b> & <i>kursiv</i>", "", "<script>");
    // Markup in the title and the source comes back character for character, neither escaped nor
    // stripped.
    EXPECT_EQ(_newsticker_tooltip_text(markup, {}), "<b>Fett</b> & <i>kursiv</i>\n<script>");
}

// Only a non-empty display list together with a set query counts as no matches. Every other
// combination still reads as loading, and the lone 30 px message row makes up the whole height.
TEST(NewstickerRows, MessageRowWhenNothingIsShown) {
    struct Case {
        bool display_list_empty;
        bool query_set;
        const char* message;
    };
    const Case cases[] = {
        {true, false, "Newsticker lädt..."},
        {true, true, "Newsticker lädt..."},
        {false, false, "Newsticker lädt..."},
        {false, true, "Keine Treffer."},
    };
    for (const Case& c : cases) {
        NewstickerRowInput input;
        input.display_list_empty = c.display_list_empty;
        input.query_set = c.query_set;
        const NewstickerRows rows = _build_newsticker_virtual_rows(input, 400, one_line_per_word);
        ASSERT_EQ(rows.rows.size(), 1);
        EXPECT_EQ(rows.rows[0].type, NewstickerRowType::message);
        EXPECT_EQ(rows.rows[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(rows.rows[0].height, 30);
        EXPECT_EQ(rows.total_height, 30);
    }
}

// Headlines keep their given order, and a day row opens whenever the day changes. With one line
// per word, "eins" needs 10 + 14 = 24 px and is raised to the 34 px minimum. An unparseable time
// lands under "Ohne Datum".
TEST(NewstickerRows, DayRowsHeightsAndTops) {
    NewstickerRowInput input;
    input.display_list_empty = false;
    input.headlines = {
        headline("eins", iso_for_local(2026, 5, 22, 18, 0)),
        headline("zwei Zeilen", iso_for_local(2026, 5, 22, 7, 0)),
        headline("a b c d e f g", iso_for_local(2026, 5, 21, 23, 0)),
        headline("ohne", "kaputt"),
    };
    const NewstickerRows rows = _build_newsticker_virtual_rows(input, 400, one_line_per_word);
    struct Expected {
        NewstickerRowType type;
        int height;
        QString text;
    };
    const QList<Expected> expected = {
        {NewstickerRowType::day, 20, "Freitag, 22.05.2026"},
        {NewstickerRowType::headline, 34, ""},
        // Above the 34 px minimum every line adds 14 px: 10 + 14 x 2, and 10 + 14 x 7.
        {NewstickerRowType::headline, 38, ""},
        {NewstickerRowType::day, 20, "Donnerstag, 21.05.2026"},
        {NewstickerRowType::headline, 108, ""},
        {NewstickerRowType::day, 20, "Ohne Datum"},
        {NewstickerRowType::headline, 34, ""},
    };
    ASSERT_EQ(rows.rows.size(), expected.size());
    int top = 0;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows.rows[i].type, expected[i].type) << i;
        EXPECT_EQ(rows.rows[i].height, expected[i].height) << i;
        if (expected[i].type == NewstickerRowType::day) {
            EXPECT_EQ(rows.rows[i].text, expected[i].text) << i;
        }
        // Each top is the sum of the heights above the row, and the total height is the last top
        // plus the last height.
        EXPECT_EQ(rows.tops[i], top) << i;
        top += expected[i].height;
    }
    EXPECT_EQ(rows.total_height, top);
    // headline_index points into input.headlines, not into rows: row 4 is the third headline.
    EXPECT_EQ(rows.rows[4].headline_index, 2);
    EXPECT_EQ(rows.rows[4].lines.size(), 7);
}

// At canvas 260 the title width is 170 px, so one line holds at most 28 characters at 6 px. The
// long title therefore needs more than five lines, and even its cut fifth line stays within 170
// px.
TEST(NewstickerRows, HeightFollowsTheWrappedTitleAtTheCanvasWidth) {
    // Five lines at most; the fifth ends in "..." and the row is 80 px high.
    const QString long_title =
        "Regierung beschließt nach langer Debatte ein umfangreiches Paket zur Förderung "
        "der Forschung an Hochschulen und außeruniversitären Einrichtungen im ganzen Land "
        "mit vielen weiteren Worten";
    const auto wrap = [](const QString& title, int width) {
        return _wrap_text_for_font(title, SIX_PER_CHAR, width, NEWSTICKER_MAX_TITLE_LINES);
    };
    NewstickerRowInput input;
    input.display_list_empty = false;
    input.headlines = {headline(long_title, ""), headline("Kurz", "")};

    const NewstickerRows narrow = _build_newsticker_virtual_rows(input, 260, wrap);
    ASSERT_EQ(narrow.rows.size(), 3);
    EXPECT_EQ(narrow.rows[1].lines.size(), 5);
    EXPECT_TRUE(narrow.rows[1].lines.last().endsWith("..."));
    EXPECT_EQ(narrow.rows[1].height, 80);
    EXPECT_EQ(narrow.rows[2].height, 34);
    for (const QString& line : narrow.rows[1].lines) {
        EXPECT_LE(SIX_PER_CHAR(line), newsticker_title_width(260)) << line.toStdString();
    }

    // Wider: fewer lines, a lower row.
    const NewstickerRows wide = _build_newsticker_virtual_rows(input, 1200, wrap);
    EXPECT_LT(wide.rows[1].lines.size(), 5);
    // Row height is 10 px plus 14 px per line, but never under 34 px.
    EXPECT_EQ(wide.rows[1].height, std::max(34, 10 + 14 * static_cast<int>(wide.rows[1].lines.size())));

    // A font with taller lines spaces them by its own line distance.
    input.line_step = 17;
    const NewstickerRows tall = _build_newsticker_virtual_rows(input, 260, wrap);
    EXPECT_EQ(tall.rows[1].height, 10 + 17 * 5);
    EXPECT_EQ(tall.rows[2].height, 34);

    // Title width: canvas less 90 px, but never below 150 (a canvas counts as at least 260 wide).
    EXPECT_EQ(newsticker_title_width(0), 170);
    // Canvas 0 and canvas 260 both give 260 - 90 = 170, and 500 gives 410.
    EXPECT_EQ(newsticker_title_width(260), 170);
    EXPECT_EQ(newsticker_title_width(500), 410);
}

// Marks n1 to n4 as new by their row key. A 2 px separator follows the last headline of each run
// of consecutive new headlines, including the run that ends the list. No separator ever opens a
// run.
TEST(NewstickerRows, SeparatorEndsEachRunOfNewHeadlines) {
    NewstickerRowInput input;
    input.display_list_empty = false;
    const QString day = iso_for_local(2026, 5, 22, 12, 0);
    for (const char* title : {"n1", "n2", "alt1", "n3", "alt2", "n4"}) {
        input.headlines.append(headline(title, day));
    }
    for (const Headline& h : input.headlines) {
        if (h.title.startsWith(u'n')) {
            input.new_keys.insert(newsticker_row_key(h));
        }
    }
    const NewstickerRows rows = _build_newsticker_virtual_rows(input, 400, one_line_per_word);
    QStringList shape;
    for (const NewstickerRow& row : rows.rows) {
        switch (row.type) {
        case NewstickerRowType::day:
            shape.append("day");
            break;
        case NewstickerRowType::separator:
            EXPECT_EQ(row.height, 2);
            shape.append("---");
            break;
        case NewstickerRowType::headline:
            shape.append(input.headlines[row.headline_index].title);
            break;
        case NewstickerRowType::message:
            shape.append("message");
            break;
        }
    }
    EXPECT_EQ(shape, QStringList({"day", "n1", "n2", "---", "alt1", "n3", "---", "alt2", "n4", "---"}));
}

TEST(NewstickerRows, RowKeyIsTheIdentityKeyElseTheUid) {
    const Headline h = headline("Ein Titel", "");
    // A headline with an identity key is keyed by that key, not by its uid.
    EXPECT_EQ(newsticker_row_key(h), headline_identity_key(h));
    Headline keyless;
    keyless.uid = "uid-1";
    ASSERT_TRUE(headline_identity_key(keyless).isEmpty());
    EXPECT_EQ(newsticker_row_key(keyless), "uid-1");
}

// All 1300 fall on one day, so the rows are one day row plus 1200 headline rows. A last index of
// 1199 shows the first 1200 are kept, in order.
TEST(NewstickerRows, AtMost1200HeadlinesBecomeRows) {
    NewstickerRowInput input;
    input.display_list_empty = false;
    for (int i = 0; i < 1300; ++i) {
        input.headlines.append(headline(QString("t%1").arg(i), iso_for_local(2026, 5, 22, 12, 0)));
    }
    const NewstickerRows rows = _build_newsticker_virtual_rows(input, 400, one_line_per_word);
    EXPECT_EQ(rows.rows.size(), 1201);
    EXPECT_EQ(rows.rows.last().headline_index, 1199);
}

class NewstickerRowLookup : public ::testing::Test {
protected:
    // The 200 rows total 100 x (20 + 34) = 5400 px. Each top is the previous top plus the previous
    // height, and the first top is 0.
    void SetUp() override {
        // Alternating 20 px day rows and 34 px headline rows: tops 0, 20, 54, 74, 108, ...
        for (int i = 0; i < 200; ++i) {
            NewstickerRow row;
            row.type = i % 2 == 0 ? NewstickerRowType::day : NewstickerRowType::headline;
            row.height = i % 2 == 0 ? 20 : 34;
            rows.tops.append(rows.rows.isEmpty() ? 0 : rows.tops.last() + rows.rows.last().height);
            rows.rows.append(row);
        }
        rows.total_height = rows.tops.last() + rows.rows.last().height;
    }

    NewstickerRows rows;
};

TEST_F(NewstickerRowLookup, RowAtCanvasY) {
    // A row covers [top, top + height): y 19 is still row 0 and y 20 starts row 1. At 5400, the
    // total height, y is past the last row. Negative y and an empty row list both give -1.
    const std::pair<int, int> cases[] = {{-1, -1}, {0, 0},      {19, 0},    {20, 1},     {53, 1},
                                         {54, 2},  {5399, 199}, {5400, -1}, {100000, -1}};
    for (const auto& [y, row] : cases) {
        EXPECT_EQ(_newsticker_row_at_canvas_y(rows, y), row) << y;
    }
    EXPECT_EQ(_newsticker_row_at_canvas_y(NewstickerRows{}, 0), -1);
}

// A row is painted when its bottom reaches down to 80 px above the band and its top lies at most
// 80 px below it, touching edges included. The range is half-open. For the band 37 to 38, rows
// with tops 0 to 108 qualify (108 <= 118) and row 5 at 128 does not, giving first 0 and last 5.
TEST_F(NewstickerRowLookup, PaintsOnlyTheRowsNearTheVisibleBand) {
    const std::pair<int, int> bands[] = {{0, 300}, {2000, 2300}, {5200, 5500}, {37, 38}};
    for (const auto& [top, bottom] : bands) {
        const RowRange range = newsticker_rows_to_paint(rows, top, bottom);
        for (int i = 0; i < rows.rows.size(); ++i) {
            const bool reaches_band =
                rows.tops[i] + rows.rows[i].height >= top - 80 && rows.tops[i] <= bottom + 80;
            EXPECT_EQ(i >= range.first && i < range.last, reaches_band) << top << " row " << i;
        }
    }
    // With no rows the range ends at 0, so nothing is painted.
    EXPECT_EQ(newsticker_rows_to_paint(NewstickerRows{}, 0, 100).last, 0);
}

} // namespace
} // namespace merevane
