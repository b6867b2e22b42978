#pragma once

// The Newsticker's virtual rows: the list is not made of widgets but of small records with a type and a
// height, so up to 1200 headlines cost one text layout each and only the rows in view are painted.
// Everything here is free of widgets; text widths come from a measuring function.

#include "rss_service/records.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace merevane {

inline constexpr int NEWSTICKER_SEARCH_DELAY_MS = 450;
// How long the pointer must stay outside before the hover pause ends.
inline constexpr int NEWSTICKER_HOVER_RESUME_MS = 120;
// At most this many headlines become rows.
inline constexpr int NEWSTICKER_MAX_ROWS_HEADLINES = 1200;
// Rows this far above and below the visible area are painted as well.
inline constexpr int NEWSTICKER_PAINT_MARGIN = 80;

inline constexpr int NEWSTICKER_MESSAGE_ROW_HEIGHT = 30;
inline constexpr int NEWSTICKER_DAY_ROW_HEIGHT = 20;
inline constexpr int NEWSTICKER_SEPARATOR_ROW_HEIGHT = 2;
inline constexpr int NEWSTICKER_MIN_HEADLINE_ROW_HEIGHT = 34;
// Distance of title lines; a font whose lines are taller (another font, a higher resolution) gets its own.
inline constexpr int NEWSTICKER_TITLE_LINE_STEP = 14;
inline constexpr int NEWSTICKER_MAX_TITLE_LINES = 5;

// What the Newsticker knows about the configured feed of a headline. A headline whose feed is not
// configured (known false) counts as active and read aloud.
struct NewstickerFeedFlags {
    bool known = false;
    bool active = true;
    bool speech = true;

    bool operator==(const NewstickerFeedFlags&) const = default;
};
using NewstickerFeedLookup = std::function<NewstickerFeedFlags(const Headline&)>;

enum class NewstickerRowType { message, day, headline, separator };

struct NewstickerRow {
    NewstickerRowType type = NewstickerRowType::message;
    int height = 0;
    // The message text or the day label.
    QString text;
    // Headline rows: the position in the shown list, and the wrapped title.
    int headline_index = -1;
    QStringList lines;
};

struct NewstickerRows {
    QList<NewstickerRow> rows;
    // Top of each row, ascending from 0.
    QList<int> tops;
    // Sum of the heights, at least 1.
    int total_height = 1;
};

// Width of a text in pixels in some font.
using TextWidth = std::function<int(const QString&)>;
TextWidth text_width_of(const QFontMetrics& metrics);

// Greedy word wrap to `max_width` with at most `max_lines` lines; a word wider than the width stands
// alone, and a text that does not fit ends in "...". Never returns an empty list.
QStringList _wrap_text_for_font(const QString& text, const TextWidth& width, int max_width, int max_lines);

// The published time (or fetch time) in local time; nothing when both are empty or unreadable.
std::optional<QDateTime> newsticker_local_time(const Headline& headline);

struct NewstickerDay {
    QString key;   // "YYYY-MM-DD" in local time, or "ohne-datum"
    QString label; // "Freitag, 22.05.2026", or "Ohne Datum"
};
NewstickerDay _newsticker_day_label(const Headline& headline);

// "(Quelle)" from the source, else the feed address, else "Quelle"; over 34 characters shortened.
QString _newsticker_source_text(const Headline& headline);
// "%H:%M" in local time, "" without a time.
QString _newsticker_time_text(const Headline& headline);
QString _newsticker_state_background(const NewstickerFeedFlags& flags);
// Title, summary, "source · time" and the feed's restrictions, one per line, empty ones left out.
QString _newsticker_tooltip_text(const Headline& headline, const NewstickerFeedFlags& flags);

// Width left for the title lines of a canvas of this width.
int newsticker_title_width(int canvas_width);
int newsticker_headline_row_height(int line_count, int line_step = NEWSTICKER_TITLE_LINE_STEP);

struct NewstickerRowInput {
    // The headlines to show, newest first (only the first 1200 become rows).
    QList<Headline> headlines;
    // Rows ending a run of these keys get a separator below.
    QSet<QString> new_keys;
    // Picks the message when nothing is shown: "Keine Treffer." needs a query and a non-empty list.
    bool display_list_empty = true;
    bool query_set = false;
    int line_step = NEWSTICKER_TITLE_LINE_STEP;
};

// The key marking a headline new: its identity key, else its uid.
QString newsticker_row_key(const Headline& headline);

// `wrap_title` turns a title into its lines for the given title width.
NewstickerRows _build_newsticker_virtual_rows(
    const NewstickerRowInput& input, int canvas_width,
    const std::function<QStringList(const QString& title, int title_width)>& wrap_title);

// Index of the row containing canvas coordinate `y`, or -1 outside every row.
int _newsticker_row_at_canvas_y(const NewstickerRows& rows, int y);

// Rows to paint for the visible band [top, bottom]: every row reaching into [top - margin,
// bottom + margin], as [first, last) indexes.
struct RowRange {
    int first = 0;
    int last = 0;
};
RowRange newsticker_rows_to_paint(const NewstickerRows& rows, int top, int bottom,
                                  int margin = NEWSTICKER_PAINT_MARGIN);

} // namespace merevane
