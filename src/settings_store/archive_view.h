#pragma once

// What the archive tab shows: the recent index or the full archive as compact, read-only rows whose
// search text is case-folded once per load, and the rows shown for a search, filters and a sort.
// Loading builds an ArchiveViewPayload on a worker; every keystroke then costs one substring scan.

#include "json_io/json_io.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace merevane {

enum class ArchiveViewMode { Recent, Full };

inline constexpr qint64 ARCHIVE_NO_CUTOFF = std::numeric_limits<qint64>::min();

// The column keys of the archive table, in their order.
inline constexpr const char* ARCHIVE_COLUMNS[] = {"feed", "category", "date", "title"};

// The last search over one payload: a keystroke that only adds to the text looks in its matches alone.
struct ArchiveSearchMemo {
    std::mutex mutex;
    bool valid = false;
    std::string needle;
    QString feed;
    QString category;
    qint64 threshold = 0;
    std::vector<int> matched; // in walk order
};

struct ArchiveViewPayload {
    // A feed entry of the full archive, or a run of index rows of the same feed and category. Its items
    // are `items[first, end)`, in stored order.
    struct Group {
        QString name;
        QString category;
        int first = 0;
        int end = 0;
    };
    struct Item {
        qint64 seconds = 0; // UTC; only meaningful with has_time
        bool has_time = false;
        int group = 0;
        // The folded search text is `search[search_start, search_end)`; the folded title is the part
        // `[title_start, title_start + title_size)` of it.
        quint32 search_start = 0;
        quint32 search_end = 0;
        quint32 title_start = 0;
        quint32 title_size = 0;
        // Title and link as stored (UTF-8), one after the other in `texts`.
        quint32 text_start = 0;
        quint32 title_bytes = 0;
        quint32 link_bytes = 0;
    };

    ArchiveViewMode mode = ArchiveViewMode::Recent;
    // Whether an item older than the cutoff ends its group's walk (the full archive is stored newest
    // first per feed; the index rows are not grouped by feed).
    bool walk_ends = false;
    std::vector<Group> groups;
    std::vector<Item> items;
    // Every item's search text (feed, category, language text, title and summary joined by blanks,
    // case-folded), each followed by a NUL byte that no search text can match across.
    std::string search;
    std::string texts;
    // The archive tab's title count: headlines of the last two days, at most 300.
    int recent_count = 0;
    // Recent index: how many headlines of the last two days exist ("total_recent"); the index holds at
    // most 300 of them. 0 for the full archive.
    int recent_total = 0;
    // Trimmed, non-empty feed names and categories, each once, for the filter choices.
    QStringList feed_names;
    QStringList categories;
    // Shared by copies of the payload, which hold the same rows.
    std::shared_ptr<ArchiveSearchMemo> search_memo = std::make_shared<ArchiveSearchMemo>();
};

using ArchiveViewPayloadPtr = std::shared_ptr<const ArchiveViewPayload>;

// The payload of a recent index object or of a full archive object. `now_utc_seconds` places the
// two-day window of the title count.
ArchiveViewPayload archive_view_from_recent_index(const json::Value& index);
ArchiveViewPayload archive_view_from_archive(const json::Value& archive, qint64 now_utc_seconds);

// The empty payload of a mode: what a failed load shows.
ArchiveViewPayload empty_archive_view(ArchiveViewMode mode);

struct ArchiveRowQuery {
    QString search;   // trimmed and case-folded; empty: no search
    QString feed;     // empty: all feeds
    QString category; // empty: all categories
    qint64 cutoff = ARCHIVE_NO_CUTOFF;      // older items are skipped (and end a feed's walk)
    qint64 today_start = ARCHIVE_NO_CUTOFF; // "Nur heute": local midnight as UTC seconds
    QString sort_column = QStringLiteral("date");
    bool sort_reverse = true;
};

struct ArchiveRow {
    QString feed;
    QString category;
    QString date; // "%d.%m.%Y %H:%M" in local time
    QString title;
    QString link; // empty for none and for JSON resources
    qint64 seconds = 0;
};

struct ArchiveRowsResult {
    std::vector<ArchiveRow> rows;
    int matches = 0;
    bool cancelled = false;
};

// Filters, limits to the 300 newest and sorts by the chosen column. `cancelled` is polled now and then;
// once it returns true the result is incomplete and marked so.
ArchiveRowsResult compute_archive_rows(const ArchiveViewPayload& payload, const ArchiveRowQuery& query,
                                       const std::function<bool()>& cancelled = {});

// Appends `text` case-folded (full Unicode folding) as UTF-8; ASCII is folded without leaving UTF-8.
void append_case_folded(std::string& out, const char* text, std::size_t size);

} // namespace merevane
