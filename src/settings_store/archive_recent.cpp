/*
 * Builds, caches and reloads the recent-headlines index. recent_index_of walks the merged
 * archive's entries and keeps each headline whose sort time lies within ARCHIVE_RECENT_DAYS of the
 * store clock. It orders those rows newest first and emits a JSON document with metadata and at
 * most ARCHIVE_RECENT_MAX_ROWS rows. load_recent_index reuses the index file when it is not older
 * than the archive and the journal; otherwise it rebuilds the index from load() and writes it,
 * only logging a failed write. write_recent_index builds from a given archive and lets a failed
 * write throw; both public methods hold lock_ for their whole run.
 */
#include "settings_store/archive_store.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "json_io/atomic_file.h"
#include "settings_store/archive_internal.h"
#include "settings_store/archive_times.h"
#include "settings_store/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>

namespace merevane {

using namespace archive_detail;

json::Document LocalArchiveStore::recent_index_of(const MergedArchive& merged,
                                                  const QString& source_saved_iso) const {
    // One candidate row. entry points into merged.entries, so it is valid only while `merged`
    // lives. date_iso keeps the headline's own sort text for output, seconds is the parsed time
    // used for the cutoff and the threshold, and sort_value is the normalized UTC text filled in
    // later for the sort.
    struct Row {
        const EntryView* entry;
        HeadlineRef ref;
        QByteArray date_iso;
        qint64 seconds;
        QByteArray sort_value;
    };
    // Cutoff in epoch seconds. With a two-day window (172,800 seconds) and a clock at 1,000,000,
    // the cutoff is 827,200.
    const qint64 cutoff = now_utc().toSecsSinceEpoch() - ARCHIVE_RECENT_DAYS * SECONDS_PER_DAY;
    std::vector<Row> rows;
    for (const EntryView& entry : merged.entries) {
        for (const HeadlineRef& ref : entry.headlines) {
            const QByteArray sort_time = ref.sort_time();
            const auto seconds = parse_iso_seconds(sort_time);
            // A headline whose sort time does not parse is skipped; it does not end the scan of
            // its entry.
            if (!seconds) {
                continue;
            }
            // The comparison is strict, so a headline exactly at the cutoff stays in.
            if (*seconds < cutoff) {
                break; // stored newest first: everything after it is older as well
            }
            // sort_value stays empty here and is filled only for rows that survive the threshold
            // step.
            rows.push_back({&entry, ref, sort_time, *seconds, {}});
        }
    }
    // total_recent counts every headline in the window before trimming, so the index reports how
    // many were recent even when only the newest are listed.
    const std::size_t total_recent = rows.size();
    // Only rows at least as new as the newest few hundred can be among the rows kept; the others are
    // counted, not sorted. Removing rows keeps the order of the rest, so the sort gives the same rows.
    if (rows.size() > static_cast<std::size_t>(ARCHIVE_RECENT_MAX_ROWS)) {
        std::vector<qint64> times;
        times.reserve(rows.size());
        for (const Row& row : rows) {
            times.push_back(row.seconds);
        }
        // nth_element with greater<> puts the ARCHIVE_RECENT_MAX_ROWS-th largest time at nth. With
        // a limit of 3 and times 50, 40, 40, 30, the threshold is 40, and both rows at 40 survive
        // the erase. Rows can therefore still exceed the limit, which the output loop caps.
        const auto nth = times.begin() + (ARCHIVE_RECENT_MAX_ROWS - 1);
        std::nth_element(times.begin(), nth, times.end(), std::greater<>());
        const qint64 threshold = *nth;
        std::erase_if(rows, [threshold](const Row& row) { return row.seconds < threshold; });
    }
    for (Row& row : rows) {
        // The sort compares UTC text rebuilt from the parsed seconds, so headlines stored with
        // different ISO spellings or offsets still order by their actual time.
        row.sort_value = utc_iso_text(row.seconds);
    }
    sort_newest_first(
        rows, [](const Row& row) -> const QByteArray& { return row.sort_value; },
        [](const Row& row) { return row.ref.field(TITLE); });

    json::Document index;
    index.SetObject();
    auto& allocator = index.GetAllocator();
    // The length-taking rapidjson constructor copies the bytes into the document's allocator, so
    // values stay valid after the local QByteArrays are gone.
    auto text = [&](const QByteArray& bytes) {
        return json::Value(bytes.constData(), static_cast<rapidjson::SizeType>(bytes.size()), allocator);
    };
    json::add_member(index, "schema", json::Value(1), allocator);
    json::add_member(index, "kind", json::string_value("recent_archive_index", allocator), allocator);
    // saved_iso is the time this index was built; source_saved_iso is the stamp of the archive it
    // was built from.
    json::add_member(index, "saved_iso", text(utc_iso_text(now_utc().toSecsSinceEpoch())), allocator);
    json::add_member(index, "source_saved_iso", json::string_value(source_saved_iso, allocator), allocator);
    json::add_member(index, "max_rows", json::Value(ARCHIVE_RECENT_MAX_ROWS), allocator);
    json::add_member(index, "max_days", json::Value(ARCHIVE_RECENT_DAYS), allocator);
    json::add_member(index, "total_recent", json::Value(static_cast<int64_t>(total_recent)), allocator);
    json::Value list(rapidjson::kArrayType);
    // The cap is needed because ties at the threshold can leave more rows than the limit.
    const std::size_t kept = std::min(rows.size(), static_cast<std::size_t>(ARCHIVE_RECENT_MAX_ROWS));
    list.Reserve(static_cast<rapidjson::SizeType>(kept), allocator);
    for (std::size_t i = 0; i < kept; ++i) {
        const Row& row = rows[i];
        // For category the entry's value wins and the headline's own is the fallback; for
        // language, just below, the headline's own value wins over the entry's.
        const QByteArray category =
            row.entry->category.isEmpty() ? row.ref.field(CATEGORY) : row.entry->category;
        const QByteArray own_language = row.ref.field(LANGUAGE);
        json::Value item(rapidjson::kObjectType);
        json::add_member(item, "date_iso", text(row.date_iso), allocator);
        json::add_member(item, "feed", text(row.entry->name), allocator);
        json::add_member(item, "feed_url", text(row.entry->url), allocator);
        json::add_member(item, "category", text(category), allocator);
        json::add_member(item, "language", text(own_language.isEmpty() ? row.entry->language : own_language),
                         allocator);
        json::add_member(item, "title", text(row.ref.field(TITLE)), allocator);
        json::add_member(item, "summary", text(row.ref.field(SUMMARY)), allocator);
        json::add_member(item, "link", text(row.ref.field(LINK)), allocator);
        list.PushBack(item, allocator);
    }
    json::add_member(index, "rows", std::move(list), allocator);
    return index;
}

// A write failure in both folders is logged instead of thrown, so callers still get the index they
// built.
void LocalArchiveStore::write_index_logged(const json::Document& index) {
    try {
        write_with_fallback(&LocalArchiveStore::recent_index_path, json::to_pretty_bytes(index));
    } catch (const ArchiveFileError& error) {
        // The index is only a quick view of the archive; it is rebuilt on the next read.
        get_logger().warning(
            QStringLiteral("Archivindex konnte nicht geschrieben werden | fehler=%1").arg(error.message()));
    }
}

json::Document LocalArchiveStore::load_recent_index() {
    std::lock_guard guard(lock_);
    const QFileInfo index_info(recent_index_path());
    const QFileInfo archive_info(effective_archive_path());
    const QFileInfo journal_info(journal_path());
    // The cached file is used only when it is at least as new as the archive actually read
    // (possibly from the fallback folder) and as the journal. A missing archive or journal does
    // not count against it, and equal times count as fresh.
    if (index_info.isFile() &&
        (!archive_info.exists() || index_info.lastModified() >= archive_info.lastModified()) &&
        (!journal_info.exists() || index_info.lastModified() >= journal_info.lastModified())) {
        // A read failure, a parse error or a missing "rows" array falls through to a rebuild
        // instead of failing.
        const FileReadResult read = read_whole_file(index_info.filePath(), MAX_ARCHIVE_FILE_BYTES);
        if (read.ok) {
            json::ParseResult parsed = json::parse(read.data);
            const json::Value* rows = parsed.ok() ? json::member(parsed.document, "rows") : nullptr;
            if (rows != nullptr && rows->IsArray()) {
                return std::move(parsed.document);
            }
        }
    }
    // On the rebuild path, the archive's saved_iso stamp is carried into the index as
    // source_saved_iso.
    const json::Document archive = load();
    MergedArchive merged;
    merged.add_entries_of(archive);
    json::Document index =
        recent_index_of(merged, QString::fromUtf8(text_of(json::member(archive, "saved_iso"))));
    // Writing refreshes the cache for the next call. Because errors are only logged, a folder that
    // cannot be written costs a rebuild on every call.
    write_index_logged(index);
    return index;
}

// Does not consult the cached file, and lets ArchiveFileError from the write reach the caller.
json::Document LocalArchiveStore::write_recent_index(const json::Value& archive) {
    std::lock_guard guard(lock_);
    MergedArchive merged;
    merged.add_entries_of(archive);
    json::Document index =
        recent_index_of(merged, QString::fromUtf8(text_of(json::member(archive, "saved_iso"))));
    write_with_fallback(&LocalArchiveStore::recent_index_path, json::to_pretty_bytes(index));
    return index;
}

} // namespace merevane
