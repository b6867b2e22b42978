/*
 * Turns a list of headlines into virtual rows for the Newsticker canvas: a day label wherever the
 * day changes, a wrapped row per headline, a separator after each run of new headlines, or one
 * message row when there are none. Each row's top is the sum of the heights before it, so
 * hit-testing and the choice of rows to paint are binary searches over the tops. Times come from
 * the published or fetched ISO text and are moved to local time through a per-thread cache of UTC
 * offsets per quarter hour, which every build clears. Smaller helpers build source text, tooltips
 * and state colours.
 */
#include "ui/overlays/newsticker_rows.h"

#include "rss_service/dates.h"
#include "rss_service/identity.h"

#include <QHash>
#include <algorithm>
#include <array>

namespace merevane {

namespace {

// A source longer than 34 characters keeps 31 and gains "...", so the shortened text is again 34
// characters long.
constexpr int SOURCE_TEXT_MAX_CHARS = 34;
constexpr int SOURCE_TEXT_KEPT_CHARS = 31;
const QString ELLIPSIS = QStringLiteral("...");

// The first `count` characters, never splitting a surrogate pair.
QString left_characters(const QString& text, int count) {
    qsizetype end = 0;
    for (int seen = 0; seen < count && end < text.size(); ++seen) {
        // A high surrogate with a unit after it steps over two units, so a pair counts as one
        // character; a lone high surrogate at the end steps over one.
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size()) ? 2 : 1;
    }
    return text.left(end);
}

int character_count(const QString& text) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A low surrogate right after a high one belongs to the same character and is not counted;
        // "a" plus one emoji is three units but two characters.
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())) {
            ++count;
        }
    }
    return count;
}

QStringList split_words(const QString& text) {
    QStringList words;
    qsizetype start = -1;
    // The loop runs one step past the end so that a word reaching the end of the text is still
    // appended.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool blank = i == text.size() || text.at(i).isSpace();
        if (blank && start >= 0) {
            words.append(text.mid(start, i - start));
            start = -1;
        } else if (!blank && start < 0) {
            start = i;
        }
    }
    return words;
}

void chop_trailing_spaces(QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) {
        --end;
    }
    text.truncate(end);
}

// The line that ends a wrapped text which did not fit: shortened until it fits with "...".
QString ellipsize_line(const QString& line, const TextWidth& width, int max_width) {
    QString shortened = line;
    chop_trailing_spaces(shortened);
    while (!shortened.isEmpty() && width(shortened + ELLIPSIS) > max_width) {
        // Each step drops one character (two units when a surrogate pair ends the text), and
        // trailing blanks are dropped too, so "..." never follows a space.
        shortened.chop(shortened.size() >= 2 && shortened.back().isLowSurrogate() ? 2 : 1);
        chop_trailing_spaces(shortened);
    }
    // When not even one character fits with "...", the width is ignored and half of the line's
    // characters are kept, at least one; a 10-character line keeps 5.
    if (shortened.isEmpty()) {
        shortened = left_characters(line, std::max(1, character_count(line) / 2));
        chop_trailing_spaces(shortened);
    }
    return shortened + ELLIPSIS;
}

// Once the cache holds more than this many quarter hours, it is emptied completely before the next
// insert.
constexpr int OFFSET_CACHE_LIMIT = 10000;

// UTC offset of the local zone per quarter hour since the epoch.
QHash<qint64, int>& local_offsets() {
    // Each thread has its own cache, so no locking is needed.
    thread_local QHash<qint64, int> offsets;
    return offsets;
}

NewstickerDay day_of(const QDate& date) {
    static const std::array<QString, 7> WEEKDAYS = {QStringLiteral("Montag"),   QStringLiteral("Dienstag"),
                                                    QStringLiteral("Mittwoch"), QStringLiteral("Donnerstag"),
                                                    QStringLiteral("Freitag"),  QStringLiteral("Samstag"),
                                                    QStringLiteral("Sonntag")};
    // Headlines with no usable time share this fixed key and label.
    if (!date.isValid()) {
        return {QStringLiteral("ohne-datum"), QStringLiteral("Ohne Datum")};
    }
    // The key is the ISO date. Qt's dayOfWeek is 1 for Monday, so index 0 holds "Montag".
    return {date.toString(QStringLiteral("yyyy-MM-dd")),
            WEEKDAYS.at(static_cast<std::size_t>(date.dayOfWeek() - 1)) + QStringLiteral(", ") +
                date.toString(QStringLiteral("dd.MM.yyyy"))};
}

} // namespace

TextWidth text_width_of(const QFontMetrics& metrics) {
    // The metrics are captured by value, so the returned function does not depend on the caller's
    // object.
    return [metrics](const QString& text) { return metrics.horizontalAdvance(text); };
}

QStringList _wrap_text_for_font(const QString& text, const TextWidth& width, int max_width, int max_lines) {
    const QStringList words = split_words(text);
    // Text that is empty or only blanks yields one empty line, so callers always get at least one
    // line.
    if (words.isEmpty()) {
        return {QString()};
    }
    max_lines = std::max(1, max_lines);
    // Each word is measured once; a line's width is the sum of its words and the blanks between them.
    const int space = width(QStringLiteral(" "));
    QStringList lines;
    QString current;
    int current_width = 0;
    qsizetype next = 0;
    for (; next < words.size(); ++next) {
        const QString& word = words.at(next);
        const int word_width = width(word);
        // The first word of a line is placed even when it is wider than max_width; words are never
        // broken.
        if (current.isEmpty()) {
            current = word;
            current_width = word_width;
            continue;
        }
        if (current_width + space + word_width <= max_width) {
            current += u' ';
            current += word;
            current_width += space + word_width;
            continue;
        }
        lines.append(current);
        // On reaching max_lines, the loop stops with `next` on the word that did not fit. With
        // max_lines 2 and three words that each need a line, it stops at the third word.
        if (lines.size() == max_lines) {
            break;
        }
        current = word;
        current_width = word_width;
    }
    const bool left_over = next < words.size();
    if (!left_over) {
        lines.append(current);
    } else {
        // The words left over are dropped and the last full line ends in "..." instead.
        lines.last() = ellipsize_line(lines.last(), width, max_width);
    }
    return lines;
}

std::optional<QDateTime> newsticker_local_time(const Headline& headline) {
    // The fetched time is used only when the published text is empty, not when it fails to parse.
    const QString& text = headline.published_iso.isEmpty() ? headline.fetched_iso : headline.published_iso;
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QDateTime time = parse_iso_datetime(text.trimmed(), Qt::UTC);
    if (!time.isValid()) {
        return std::nullopt;
    }
    // Asking the C library for every row costs a look at the zone file each time; the offset only
    // changes at quarter-hour boundaries, so it is asked once per quarter hour seen.
    const qint64 bucket = time.toSecsSinceEpoch() / (15 * 60);
    QHash<qint64, int>& offsets = local_offsets();
    auto known = offsets.constFind(bucket);
    if (known == offsets.constEnd()) {
        // The check runs before the insert, so the cache can reach one entry above the limit.
        if (offsets.size() > OFFSET_CACHE_LIMIT) {
            offsets.clear();
        }
        const QDateTime start = QDateTime::fromSecsSinceEpoch(bucket * 15 * 60, Qt::UTC).toLocalTime();
        known = offsets.insert(bucket, start.offsetFromUtc());
    }
    // A fixed offset gives the local wall clock without asking the zone again.
    return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), Qt::OffsetFromUTC, known.value());
}

// Without a usable time the date is invalid, which gives the "Ohne Datum" label.
NewstickerDay _newsticker_day_label(const Headline& headline) {
    const std::optional<QDateTime> time = newsticker_local_time(headline);
    return day_of(time ? time->date() : QDate());
}

QString _newsticker_source_text(const Headline& headline) {
    // The source name is preferred, then the feed address, then "Quelle". A 40-character name
    // becomes 31 characters plus "...", all inside parentheses.
    QString text = headline.source.trimmed();
    if (text.isEmpty()) {
        text = headline.feed_url.trimmed();
    }
    if (text.isEmpty()) {
        text = QStringLiteral("Quelle");
    }
    if (character_count(text) > SOURCE_TEXT_MAX_CHARS) {
        text = left_characters(text, SOURCE_TEXT_KEPT_CHARS) + ELLIPSIS;
    }
    return u'(' + text + u')';
}

QString _newsticker_time_text(const Headline& headline) {
    const std::optional<QDateTime> time = newsticker_local_time(headline);
    // The text is empty when the headline has no usable time.
    return time ? time->toString(QStringLiteral("HH:mm")) : QString();
}

QString _newsticker_state_background(const NewstickerFeedFlags& flags) {
    // Each of the four combinations of active and speech picks its own fixed colour.
    if (flags.active) {
        return flags.speech ? QStringLiteral("#FFFFFF") : QStringLiteral("#DCFCE7");
    }
    return flags.speech ? QStringLiteral("#FCA5A5") : QStringLiteral("#D4B58F");
}

QString _newsticker_tooltip_text(const Headline& headline, const NewstickerFeedFlags& flags) {
    QStringList lines;
    const QString title = headline.title.trimmed();
    lines.append(title);
    const QString summary = headline.summary.trimmed();
    // A summary that merely repeats the title is left out.
    if (!summary.isEmpty() && summary != title) {
        lines.append(summary);
    }
    QStringList origin;
    origin.append(headline.source.trimmed());
    origin.append(format_headline_time(headline));
    // Dropping the empty parts keeps a lone source or time from trailing " · ".
    origin.removeAll(QString());
    lines.append(origin.join(QStringLiteral(" · ")));
    QStringList limits;
    if (!flags.active) {
        limits.append(QStringLiteral("inaktiv"));
    }
    if (!flags.speech) {
        limits.append(QStringLiteral("nicht vorlesen"));
    }
    if (!limits.isEmpty()) {
        lines.append(QStringLiteral("Einschränkung: ") + limits.join(QStringLiteral(", ")));
    }
    // Drops lines that came out empty, such as a blank title or an origin with no parts.
    lines.removeAll(QString());
    return lines.join(u'\n');
}

int newsticker_title_width(int canvas_width) {
    // A canvas of 500 gives 496 and then a title width of 410. Canvases narrower than 260 are
    // treated as 260, which gives 170.
    const int content_width = std::max(180, std::max(260, canvas_width) - 4);
    return std::max(150, content_width - 86);
}

int newsticker_headline_row_height(int line_count, int line_step) {
    // With a line step of 18, two lines need 46, and this is raised to the minimum row height when
    // that is larger.
    return std::max(NEWSTICKER_MIN_HEADLINE_ROW_HEIGHT, 10 + line_step * line_count);
}

QString newsticker_row_key(const Headline& headline) {
    const QString key = headline_identity_key(headline);
    // The uid stands in when the identity key is empty.
    return key.isEmpty() ? headline.uid : key;
}

NewstickerRows _build_newsticker_virtual_rows(
    const NewstickerRowInput& input, int canvas_width,
    const std::function<QStringList(const QString& title, int title_width)>& wrap_title) {
    NewstickerRows result;
    // The zone may have changed since the last build (the user travels, the clock is reset).
    local_offsets().clear();
    const qsizetype count = std::min<qsizetype>(input.headlines.size(), NEWSTICKER_MAX_ROWS_HEADLINES);
    // Each top is the previous top plus the previous height, so tops ascend, which the two lookups
    // below rely on.
    auto add = [&result](NewstickerRow row) {
        result.tops.append(result.rows.isEmpty() ? 0
                                                 : result.tops.constLast() + result.rows.constLast().height);
        result.rows.append(std::move(row));
    };
    if (count == 0) {
        NewstickerRow message;
        message.type = NewstickerRowType::message;
        message.height = NEWSTICKER_MESSAGE_ROW_HEIGHT;
        // "Keine Treffer." is shown only when the display list is non-empty and a query is set;
        // every other case shows the loading text.
        message.text = (!input.display_list_empty && input.query_set) ? QStringLiteral("Keine Treffer.")
                                                                      : QStringLiteral("Newsticker lädt...");
        add(std::move(message));
        result.total_height = NEWSTICKER_MESSAGE_ROW_HEIGHT;
        return result;
    }

    // Keys cost a hash each, so they are only computed when some rows are marked new.
    QList<bool> is_new(count, false);
    if (!input.new_keys.isEmpty()) {
        for (qsizetype i = 0; i < count; ++i) {
            is_new[i] = input.new_keys.contains(newsticker_row_key(input.headlines.at(i)));
        }
    }

    const int title_width = newsticker_title_width(canvas_width);
    result.rows.reserve(count * 2);
    result.tops.reserve(count * 2);
    // Days are compared as dates; a label is only written where a new day starts.
    QDate previous_day;
    for (qsizetype i = 0; i < count; ++i) {
        const Headline& headline = input.headlines.at(i);
        const std::optional<QDateTime> time = newsticker_local_time(headline);
        const QDate day = time ? time->date() : QDate();
        // Undated headlines compare equal as invalid dates, so a run of them shares one "Ohne
        // Datum" label.
        if (i == 0 || day != previous_day) {
            NewstickerRow day_row;
            day_row.type = NewstickerRowType::day;
            day_row.height = NEWSTICKER_DAY_ROW_HEIGHT;
            day_row.text = day_of(day).label;
            add(std::move(day_row));
            previous_day = day;
        }
        NewstickerRow row;
        row.type = NewstickerRowType::headline;
        row.headline_index = static_cast<int>(i);
        row.lines = wrap_title(headline.title, title_width);
        row.height = newsticker_headline_row_height(static_cast<int>(row.lines.size()), input.line_step);
        add(std::move(row));
        // A separator follows the last row of each run of new headlines; the flags new, new, old,
        // new give separators after rows 1 and 3.
        if (is_new.at(i) && (i + 1 == count || !is_new.at(i + 1))) {
            NewstickerRow separator;
            separator.type = NewstickerRowType::separator;
            separator.height = NEWSTICKER_SEPARATOR_ROW_HEIGHT;
            add(std::move(separator));
        }
    }
    // The total is the bottom of the last row, and at least 1.
    result.total_height = std::max(1, result.tops.constLast() + result.rows.constLast().height);
    return result;
}

int _newsticker_row_at_canvas_y(const NewstickerRows& rows, int y) {
    if (rows.rows.isEmpty()) {
        return -1;
    }
    // upper_bound finds the first top above y, so only the row just before it can contain y.
    const auto after = std::upper_bound(rows.tops.cbegin(), rows.tops.cend(), y);
    if (after == rows.tops.cbegin()) {
        return -1;
    }
    const int index = static_cast<int>(after - rows.tops.cbegin()) - 1;
    // A y past the bottom of that row, which is only possible below the last row, hits nothing.
    if (y >= rows.tops.at(index) + rows.rows.at(index).height) {
        return -1;
    }
    return index;
}

RowRange newsticker_rows_to_paint(const NewstickerRows& rows, int top, int bottom, int margin) {
    const int count = static_cast<int>(rows.rows.size());
    if (count == 0) {
        return {};
    }
    // The first row reaching into the band above the visible area.
    const auto after = std::upper_bound(rows.tops.cbegin(), rows.tops.cend(), top - margin);
    // The row starting at or before top - margin is the first candidate. Rows are skipped while
    // their bottom still lies above that line.
    int first = std::max(0, static_cast<int>(after - rows.tops.cbegin()) - 1);
    while (first < count && rows.tops.at(first) + rows.rows.at(first).height < top - margin) {
        ++first;
    }
    int last = first;
    // `last` ends one past the final row whose top lies within bottom + margin, so the returned
    // range is half-open.
    while (last < count && rows.tops.at(last) <= bottom + margin) {
        ++last;
    }
    return {first, last};
}

} // namespace merevane
