/*
 * Builds an ArchiveViewPayload, a flat in-memory form of either the recent-rows index or the full
 * stored archive, and answers filtered, searched and sorted row queries against it. Builders
 * append groups, each a run of items from one feed and category, and items that point by byte
 * offset into the payload's shared texts and search buffers; FullViewBuilder also counts recent
 * items as it goes. compute_archive_rows has matching_items walk the groups, or narrow the
 * previous result kept in search_memo, possibly on two threads, then keeps the newest
 * ARCHIVE_RECENT_MAX_ROWS matches and orders them by the chosen column. append_case_folded
 * case-folds UTF-8 through a table built once for two-byte code points.
 */
#include "settings_store/archive_view.h"

#include "app_metadata/app_metadata.h"
#include "rss_service/identity.h"
#include "rss_service/parse.h"
#include "settings_store/archive_internal.h"
#include "settings_store/archive_search.h"
#include "settings_store/archive_times.h"
#include "settings_store/archive_view_build.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

namespace merevane {

using namespace archive_detail;

namespace {

QString text_field(const json::Value& object, const char* key) {
    return QString::fromUtf8(text_of(json::member(object, key)));
}

// The text of a string member without a copy (valid while the document lives); other values as JSON text.
QByteArray bytes_of(const json::Value& object, const char* key) {
    const json::Value* value = json::member(object, key);
    if (value != nullptr && value->IsString()) {
        // fromRawData shares the document's buffer, so the array must not outlive the JSON value;
        // concatenating it, as add_stored_entry does, produces a separate array.
        return QByteArray::fromRawData(value->GetString(), static_cast<qsizetype>(value->GetStringLength()));
    }
    return text_of(value);
}

// start and size are byte offsets into texts, which holds each item's UTF-8 display bytes;
// compute_archive_rows reads the link as directly following the title.
QString item_text(const ArchiveViewPayload& payload, quint32 start, quint32 size) {
    return QString::fromUtf8(payload.texts.data() + start, static_cast<qsizetype>(size));
}

// The title's slice of the search buffer, used as the tie-break in newest-first ordering and as
// the title sort key.
std::string_view folded_title(const ArchiveViewPayload& payload, const ArchiveViewPayload::Item& item) {
    return std::string_view(payload.search).substr(item.title_start, item.title_size);
}

// Makes one QDateTime per call; compute_archive_rows calls it only for the rows it keeps.
QString display_date(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// Indexes of the items of `group` that pass the times and hold `needle`, in stored order.
void walk_group(const ArchiveViewPayload& payload, const ArchiveViewPayload::Group& group, qint64 threshold,
                std::vector<int>& out, const std::string& needle) {
    // In walk_ends mode with a real threshold, the walk stops at the first timed item older than
    // the threshold and skips the rest of the group, which is correct only when a group's timed
    // items run newest first. With threshold 1000 and times 1500, 1200, 900, 1100, end becomes the
    // third item and 1100 is never looked at.
    int end = group.end;
    if (payload.walk_ends && threshold != ARCHIVE_NO_CUTOFF) {
        for (int i = group.first; i < group.end; ++i) {
            const auto& item = payload.items[static_cast<std::size_t>(i)];
            if (item.has_time && item.seconds < threshold) {
                end = i;
                break;
            }
        }
    }
    // Items without a time never pass, even when there is no cutoff.
    auto passes_time = [&](const ArchiveViewPayload::Item& item) {
        return item.has_time && (threshold == ARCHIVE_NO_CUTOFF || item.seconds >= threshold);
    };
    if (needle.empty()) {
        for (int i = group.first; i < end; ++i) {
            if (passes_time(payload.items[static_cast<std::size_t>(i)])) {
                out.push_back(i);
            }
        }
        return;
    }
    // With an empty range, begin_item and prev(end_item) would point outside the group.
    if (end <= group.first) {
        return;
    }
    // One scan over the group's search texts; a hit belongs to the item whose text holds it.
    const char* base = payload.search.data();
    const auto begin_item = payload.items.begin() + group.first;
    const auto end_item = payload.items.begin() + end;
    // Scans the group's search texts as one block from the first item's start to the last item's
    // end, which relies on those texts lying in item order.
    std::size_t pos = begin_item->search_start;
    const std::size_t limit = std::prev(end_item)->search_end;
    auto found = begin_item;
    while (pos < limit) {
        const char* hit = archive_detail::find_bytes(base + pos, limit - pos, needle.data(), needle.size());
        if (hit == nullptr) {
            break;
        }
        // Hits come in text order, so the item holding one is found by walking on.
        const auto offset = static_cast<quint32>(hit - base);
        // Every hit starts before limit, the last item's search_end, so this walk never runs past
        // the group's last item.
        while (found->search_end < offset) {
            ++found;
        }
        if (passes_time(*found)) {
            out.push_back(static_cast<int>(found - payload.items.begin()));
        }
        // After a hit the scan resumes past the holder's text, so an item with several hits is
        // reported once.
        pos = found->search_end + 1;
        ++found;
    }
}

// Searches only this item's own slice, from search_start to search_end.
bool holds(const ArchiveViewPayload& payload, int index, const std::string& needle) {
    const auto& item = payload.items[static_cast<std::size_t>(index)];
    return archive_detail::find_bytes(payload.search.data() + item.search_start,
                                      item.search_end - item.search_start, needle.data(),
                                      needle.size()) != nullptr;
}

// The candidates of a narrowed search lie apart; their texts are asked for a few candidates ahead.
constexpr std::size_t NARROW_AHEAD = 6;

// Hints the first 192 bytes of the candidate's search text into cache; results are the same
// whether or not it runs.
void prefetch_text(const ArchiveViewPayload& payload, int index) {
#if defined(__GNUC__) || defined(__clang__)
    const char* text = payload.search.data() + payload.items[static_cast<std::size_t>(index)].search_start;
    __builtin_prefetch(text);
    __builtin_prefetch(text + 64);
    __builtin_prefetch(text + 128);
#else
    static_cast<void>(payload);
    static_cast<void>(index);
#endif
}

// Below this much search text a second thread costs more than it saves.
constexpr std::size_t SPLIT_BYTES = std::size_t(4) << 20;

// Runs `work(begin, end, out, stop)` over `[0, count)`, split at `split` into two halves that run at the same
// time when `split` lies inside; the results are joined in order. `cancelled` is asked on this thread only.
// False when cancelled.
template <typename Work>
bool run_split(std::size_t count, std::size_t split, Work work, std::vector<int>& out,
               const std::function<bool()>& cancelled) {
    // stop is the one flag both halves read. Only this thread's cancel_check asks cancelled and
    // sets stop; the helper only loads it.
    std::atomic<bool> stop{false};
    auto cancel_check = [&] {
        if (cancelled && cancelled()) {
            stop = true;
        }
        return stop.load();
    };
    // With no split inside the range, the work runs on the calling thread alone.
    if (split == 0 || split >= count) {
        return work(std::size_t(0), count, out, cancel_check);
    }
    std::vector<int> second;
    // The helper fills its own vector, which is read only after join, so the halves never write
    // the same vector.
    std::thread helper([&] { work(split, count, second, [&] { return stop.load(); }); });
    const bool done = work(std::size_t(0), split, out, cancel_check);
    helper.join();
    // A cancelled run drops both halves, whatever the helper found.
    if (!done || stop) {
        return false;
    }
    // Appending the second half after the first keeps the order a single thread would give.
    out.insert(out.end(), second.begin(), second.end());
    return true;
}

// The items that pass the filters and hold `needle`, in walk order; nullopt when cancelled.
std::optional<std::vector<int>> matching_items(const ArchiveViewPayload& payload,
                                               const ArchiveRowQuery& query, qint64 threshold,
                                               const std::string& needle,
                                               const std::function<bool()>& cancelled) {
    std::vector<int> matched;
    ArchiveSearchMemo& memo = *payload.search_memo;
    std::vector<int> candidates;
    bool narrowing = false;
    if (!needle.empty()) {
        // The memo is shared between calls and guarded by its mutex. If the last search had the
        // same feed, category and threshold, and its needle lies inside the new one, only its
        // matches are rechecked: after "rain", a search for "brain" looks only at the items that
        // held "rain". memo.needle is never empty here, because the memo is written only for a
        // non-empty needle.
        const std::lock_guard guard(memo.mutex);
        if (memo.valid && memo.threshold == threshold && memo.feed == query.feed &&
            memo.category == query.category && needle.find(memo.needle) != std::string::npos) {
            // Every text holding the longer needle holds the shorter one.
            candidates = memo.matched;
            narrowing = true;
        }
    }
    bool done = false;
    if (narrowing) {
        const std::size_t count = candidates.size();
        // Splits candidates by count, half each, and only when the whole search buffer reaches
        // SPLIT_BYTES.
        const std::size_t split = payload.search.size() >= SPLIT_BYTES ? count / 2 : 0;
        done = run_split(
            count, split,
            [&](std::size_t begin, std::size_t end, std::vector<int>& out, const auto& stopped) {
                for (std::size_t i = begin; i < end; ++i) {
                    // Each half asks for cancellation on its first candidate and then on every
                    // 4096th.
                    if ((i - begin) % 4096 == 0 && stopped()) {
                        return false;
                    }
                    if (i + NARROW_AHEAD < end) {
                        prefetch_text(payload, candidates[i + NARROW_AHEAD]);
                    }
                    if (holds(payload, candidates[i], needle)) {
                        out.push_back(candidates[i]);
                    }
                }
                return true;
            },
            matched, cancelled);
    } else {
        std::vector<const ArchiveViewPayload::Group*> groups;
        std::size_t bytes = 0;
        for (const auto& group : payload.groups) {
            // An empty feed or category in the query leaves that filter off.
            if ((!query.feed.isEmpty() && group.name != query.feed) ||
                (!query.category.isEmpty() && group.category != query.category)) {
                continue;
            }
            groups.push_back(&group);
            // A group's weight is the span of its search text; empty groups add nothing.
            if (group.end > group.first) {
                bytes += payload.items[static_cast<std::size_t>(group.end - 1)].search_end -
                         payload.items[static_cast<std::size_t>(group.first)].search_start;
            }
        }
        // The halves hold about the same amount of text.
        std::size_t split = 0;
        if (!needle.empty() && bytes >= SPLIT_BYTES) {
            std::size_t so_far = 0;
            // split is the number of groups taken before the running total reaches half. Sizes 3,
            // 1 and 4 MiB give a total of 8; the loop stops after two groups at 4, so each half
            // holds 4 MiB. With an empty needle, split stays 0 and one thread does the walk.
            while (split < groups.size() && so_far < bytes / 2) {
                const auto& group = *groups[split];
                if (group.end > group.first) {
                    so_far += payload.items[static_cast<std::size_t>(group.end - 1)].search_end -
                              payload.items[static_cast<std::size_t>(group.first)].search_start;
                }
                ++split;
            }
        }
        done = run_split(
            groups.size(), split,
            [&](std::size_t begin, std::size_t end, std::vector<int>& out, const auto& stopped) {
                for (std::size_t i = begin; i < end; ++i) {
                    // Cancellation is checked before every group.
                    if (stopped()) {
                        return false;
                    }
                    walk_group(payload, *groups[i], threshold, out, needle);
                }
                return true;
            },
            matched, cancelled);
    }
    // A cancelled run returns nullopt and leaves the memo unchanged.
    if (!done) {
        return std::nullopt;
    }
    // The memo is replaced by this search, whether narrowed or not, so each longer needle narrows
    // from the latest result; an empty needle leaves the memo untouched.
    if (!needle.empty()) {
        const std::lock_guard guard(memo.mutex);
        memo.valid = true;
        memo.needle = needle;
        memo.feed = query.feed;
        memo.category = query.category;
        memo.threshold = threshold;
        memo.matched = matched;
    }
    return matched;
}

} // namespace

namespace {

// The folding of every code point below U+0800 (Latin, Greek, Cyrillic and more), computed once: German
// text has an umlaut every few words, and asking ICU for each one costs more than the rest of the load.
struct TwoByteFolding {
    // A folding longer than 11 bytes is cut to 11; size records how many bytes are used.
    struct Folded {
        char bytes[11];
        unsigned char size;
    };
    // Indexed by code point; entries below 0x80 stay zero because ASCII is folded inline.
    std::array<Folded, 0x800> table{};

    // Asks case_fold once for each code point from U+0080 to U+07FF.
    TwoByteFolding() {
        for (char32_t code = 0x80; code < 0x800; ++code) {
            const QByteArray folded = case_fold(QString::fromUcs4(&code, 1)).toUtf8();
            Folded& entry = table[code];
            entry.size = static_cast<unsigned char>(std::min<qsizetype>(folded.size(), sizeof entry.bytes));
            std::memcpy(entry.bytes, folded.constData(), entry.size);
        }
    }
};

// A function-local static, so the table is built on the first call, and only once even when
// several threads call.
const TwoByteFolding& two_byte_folding() {
    static const TwoByteFolding folding;
    return folding;
}

} // namespace

void append_case_folded(std::string& out, const char* text, std::size_t size) {
    const TwoByteFolding& folding = two_byte_folding();
    std::size_t i = 0;
    while (i < size) {
        const auto c = static_cast<unsigned char>(text[i]);
        // In ASCII only A to Z change.
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
            ++i;
            continue;
        }
        // A lead byte C2 to DF followed by a continuation byte is a two-byte sequence whose code
        // point indexes the table: C3 84 gives (0x03 << 6) | 0x04 = 0xC4. A lead at the end of the
        // text, or one without a continuation, falls through to the general path.
        if (c >= 0xC2 && c <= 0xDF && i + 1 < size && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            const auto& entry = folding.table[((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)];
            out.append(entry.bytes, entry.size);
            i += 2;
            continue;
        }
        // Full case folding maps each code point on its own, so a run of longer sequences folds alone.
        std::size_t end = i + 1;
        // The run takes every following byte from 0x80 up that is not a two-byte lead, so three-
        // and four-byte sequences and stray continuation bytes reach case_fold together. It stops
        // at ASCII or at the next two-byte lead.
        while (end < size && static_cast<unsigned char>(text[end]) >= 0x80 &&
               !(static_cast<unsigned char>(text[end]) >= 0xC2 && static_cast<unsigned char>(text[end]) <= 0xDF)) {
            ++end;
        }
        const QByteArray folded =
            case_fold(QString::fromUtf8(text + i, static_cast<qsizetype>(end - i))).toUtf8();
        out.append(folded.constData(), static_cast<std::size_t>(folded.size()));
        i = end;
    }
}

ArchiveViewPayload empty_archive_view(ArchiveViewMode mode) {
    ArchiveViewPayload payload;
    payload.mode = mode;
    // walk_ends is set only for the full archive.
    payload.walk_ends = mode == ArchiveViewMode::Full;
    return payload;
}

ArchiveViewPayload archive_view_from_recent_index(const json::Value& index) {
    ArchiveViewPayload payload = empty_archive_view(ArchiveViewMode::Recent);
    // A missing or non-array rows member gives an empty Recent payload.
    const json::Value* rows = index.IsObject() ? json::member(index, "rows") : nullptr;
    if (rows == nullptr || !rows->IsArray()) {
        return payload;
    }
    PayloadBuilder builder(payload);
    QString last_feed;
    QString last_category;
    bool first = true;
    for (const auto& row : rows->GetArray()) {
        if (!row.IsObject()) {
            continue;
        }
        const QString feed = text_field(row, "feed");
        const QString category = text_field(row, "category");
        // A new group starts whenever the feed or category differs from the previous object row,
        // so one feed in two separate runs forms two groups. Non-object rows are skipped without
        // ending a run.
        if (first || feed != last_feed || category != last_category) {
            builder.start_group(feed, category);
            last_feed = feed;
            last_category = category;
            first = false;
        }
        builder.add_item(bytes_of(row, "date_iso"), bytes_of(row, "language"), bytes_of(row, "title"),
                         bytes_of(row, "summary"), bytes_of(row, "link"));
    }
    builder.finish();
    // The title count: "total_recent", else the number of rows; at most 300.
    const json::Value* total = json::member(index, "total_recent");
    // A total_recent that is not a 64-bit integer falls back to rows->Size(), which counts
    // non-object rows as well. Negative counts become 0, and recent_total keeps counts up to the
    // int limit, unlike recent_count.
    qint64 count = total != nullptr && total->IsInt64() ? total->GetInt64() : static_cast<qint64>(rows->Size());
    payload.recent_count = static_cast<int>(std::clamp<qint64>(count, 0, ARCHIVE_RECENT_MAX_ROWS));
    payload.recent_total = static_cast<int>(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
    return payload;
}

ArchiveViewPayload archive_view_from_archive(const json::Value& archive, qint64 now_utc_seconds) {
    ArchiveViewPayload payload = empty_archive_view(ArchiveViewMode::Full);
    const json::Value* feeds = archive.IsObject() ? json::member(archive, "feeds") : nullptr;
    if (feeds == nullptr || !feeds->IsArray()) {
        return payload;
    }
    // A first pass sums the string lengths of title, summary and link over all object headlines,
    // so the buffers are reserved once, with 48 extra search bytes per item. These are only
    // reservations, so a wrong estimate costs a reallocation, not data.
    std::size_t text_size = 0;
    std::size_t item_count = 0;
    for (const auto& entry : feeds->GetArray()) {
        const json::Value* headlines = entry.IsObject() ? json::member(entry, "headlines") : nullptr;
        if (headlines == nullptr || !headlines->IsArray()) {
            continue;
        }
        for (const auto& headline : headlines->GetArray()) {
            if (!headline.IsObject()) {
                continue;
            }
            ++item_count;
            for (const char* key : {"title", "summary", "link"}) {
                const json::Value* value = json::member(headline, key);
                text_size += value != nullptr && value->IsString() ? value->GetStringLength() : 0;
            }
        }
    }
    payload.items.reserve(item_count);
    payload.search.reserve(text_size + item_count * 48);
    payload.texts.reserve(text_size);

    FullViewBuilder builder(payload, now_utc_seconds);
    // Non-object entries are skipped here; add_stored_entry skips entries without a headlines
    // array.
    for (const auto& entry : feeds->GetArray()) {
        if (entry.IsObject()) {
            builder.add_stored_entry(entry);
        }
    }
    builder.finish();
    return payload;
}

namespace archive_detail {

FullViewBuilder::FullViewBuilder(ArchiveViewPayload& payload, qint64 now_utc_seconds)
    : payload_(payload), builder_(payload),
      recent_cutoff_(now_utc_seconds - qint64(ARCHIVE_RECENT_DAYS) * SECONDS_PER_DAY) {}

void FullViewBuilder::count_recent() {
    // Reads the last item, so it belongs right after each add_item. It ignores untimed items and
    // stops counting at ARCHIVE_RECENT_MAX_ROWS.
    const auto& item = payload_.items.back();
    if (recent_ < ARCHIVE_RECENT_MAX_ROWS && item.has_time && item.seconds >= recent_cutoff_) {
        ++recent_;
    }
}

void FullViewBuilder::add_stored_entry(const json::Value& entry) {
    const json::Value* headlines = json::member(entry, "headlines");
    if (headlines == nullptr || !headlines->IsArray()) {
        return;
    }
    builder_.start_group(text_field(entry, "name"), text_field(entry, "category"));
    const QByteArray entry_language = bytes_of(entry, "language") + ' ';
    for (const auto& headline : headlines->GetArray()) {
        if (!headline.IsObject()) {
            continue;
        }
        // Uses published_iso when it is non-empty, else fetched_iso.
        QByteArray time_text = bytes_of(headline, "published_iso");
        if (time_text.isEmpty()) {
            time_text = bytes_of(headline, "fetched_iso");
        }
        // Joins the entry and headline languages with a space into one field, so "de" and "en"
        // become "de en".
        builder_.add_item(time_text, entry_language + bytes_of(headline, "language"),
                          bytes_of(headline, "title"), bytes_of(headline, "summary"),
                          bytes_of(headline, "link"));
        count_recent();
    }
}

void FullViewBuilder::add_written_entry(const QByteArray& name, const QByteArray& category,
                                        const QByteArray& language,
                                        const std::vector<HeadlineRef>& headlines) {
    builder_.start_group(QString::fromUtf8(name), QString::fromUtf8(category));
    const QByteArray entry_language = language + ' ';
    for (const HeadlineRef& ref : headlines) {
        // Same joining as for stored entries; the time comes from sort_time.
        builder_.add_item(ref.sort_time(), entry_language + ref.field(LANGUAGE), ref.field(TITLE),
                          ref.field(SUMMARY), ref.field(LINK));
        count_recent();
    }
}

void FullViewBuilder::finish(const std::vector<int>* order, bool shrink) {
    // order lists old group indexes in their new order. Groups are moved into that order and each
    // of their items is given the group's new index, while the items themselves stay in place.
    if (order != nullptr) {
        std::vector<ArchiveViewPayload::Group> groups;
        groups.reserve(order->size());
        for (const int index : *order) {
            groups.push_back(std::move(payload_.groups[static_cast<std::size_t>(index)]));
            const auto& group = groups.back();
            for (int i = group.first; i < group.end; ++i) {
                payload_.items[static_cast<std::size_t>(i)].group = static_cast<int>(groups.size()) - 1;
            }
        }
        payload_.groups = std::move(groups);
    }
    builder_.finish(shrink);
    // Taken from the count made while items were added, and set after the builder finishes.
    payload_.recent_count = recent_;
}

} // namespace archive_detail

ArchiveRowsResult compute_archive_rows(const ArchiveViewPayload& payload, const ArchiveRowQuery& query,
                                       const std::function<bool()>& cancelled) {
    ArchiveRowsResult result;
    // The larger of cutoff and today_start applies.
    const qint64 threshold = std::max(query.cutoff, query.today_start);
    std::string needle;
    {
        // The search text is used as raw UTF-8 bytes; nothing here folds it.
        const QByteArray search = query.search.toUtf8();
        needle.assign(search.constData(), static_cast<std::size_t>(search.size()));
    }
    std::optional<std::vector<int>> found = matching_items(payload, query, threshold, needle, cancelled);
    if (!found) {
        result.cancelled = true;
        return result;
    }
    const std::vector<int> walked = std::move(*found);
    // matches counts every match, before the row cap applies.
    result.matches = static_cast<int>(walked.size());

    // Positions in walk order, so that equal pairs keep the order of the walk.
    std::vector<int> positions(walked.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        positions[i] = static_cast<int>(i);
    }
    // Orders newest first, then by the larger folded title, then by walk order, so the ordering is
    // strict and the same matches always give the same rows.
    auto newer = [&](int a, int b) {
        const auto& left = payload.items[static_cast<std::size_t>(walked[static_cast<std::size_t>(a)])];
        const auto& right = payload.items[static_cast<std::size_t>(walked[static_cast<std::size_t>(b)])];
        if (left.seconds != right.seconds) {
            return left.seconds > right.seconds;
        }
        const int by_title = folded_title(payload, left).compare(folded_title(payload, right));
        if (by_title != 0) {
            return by_title > 0;
        }
        return a < b;
    };
    // Only the first kept positions are sorted into place and the rest are dropped, so beyond
    // ARCHIVE_RECENT_MAX_ROWS matches only the newest are shown.
    const std::size_t kept = std::min(positions.size(), static_cast<std::size_t>(ARCHIVE_RECENT_MAX_ROWS));
    std::partial_sort(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(kept),
                      positions.end(), newer);
    std::vector<int> matched;
    matched.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        matched.push_back(walked[static_cast<std::size_t>(positions[i])]);
    }

    struct Keyed {
        ArchiveRow row;
        QString key;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(kept);
    const QString column = query.sort_column;
    for (const int index : matched) {
        const auto& item = payload.items[static_cast<std::size_t>(index)];
        const auto& group = payload.groups[static_cast<std::size_t>(item.group)];
        ArchiveRow row;
        row.feed = group.name;
        row.category = group.category;
        row.seconds = item.seconds;
        row.date = display_date(item.seconds);
        row.title = item_text(payload, item.text_start, item.title_bytes);
        const QString link = item_text(payload, item.text_start + item.title_bytes, item.link_bytes);
        // A link that _is_json_reference accepts is shown empty.
        row.link = _is_json_reference(link) ? QString() : link;
        // Feed and category keys are case-folded from the display text; the title key comes
        // already folded from the search buffer.
        QString key;
        if (column == QLatin1String("feed")) {
            key = case_fold(row.feed);
        } else if (column == QLatin1String("category")) {
            key = case_fold(row.category);
        } else if (column == QLatin1String("title")) {
            const std::string_view title = folded_title(payload, item);
            key = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
        }
        keyed.push_back({std::move(row), std::move(key)});
    }
    // Any other column, including an empty one, sorts by time.
    const bool by_date = column != QLatin1String("feed") && column != QLatin1String("category") &&
                         column != QLatin1String("title");
    // The sort is stable, so equal keys keep the newest-first order. By date, times ascend unless
    // sort_reverse is set: 300, 100, 200 become 100, 200, 300.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (by_date) {
            return query.sort_reverse ? a.row.seconds > b.row.seconds : a.row.seconds < b.row.seconds;
        }
        const int order = a.key.compare(b.key);
        return query.sort_reverse ? order > 0 : order < 0;
    });
    result.rows.reserve(keyed.size());
    for (Keyed& item : keyed) {
        result.rows.push_back(std::move(item.row));
    }
    return result;
}

} // namespace merevane
