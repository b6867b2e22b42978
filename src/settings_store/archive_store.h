#pragma once

// The local headline archive: every fetched headline per feed (at most 1000 per feed) in
// "headline-archive.json", a small index of the last two days in "headline-archive-recent.json" and the
// whole archive as one static page in "headline-archive.html".
//
// A check does not rewrite the archive: its headlines are appended, flushed to disk, to the journal
// "headline-archive.journal" beside it, and the journal is folded into the archive file when it has grown
// past a share of the archive, when its oldest record is some hours old, at quit and when a whole copy of
// the file is asked for. The page is written only when it is asked for. Every reader sees the archive with the journal
// applied; a journal left by a crash is applied at the next read, and its torn last record is ignored.

#include "json_io/json_io.h"
#include "rss_service/records.h"
#include "settings_store/archive_view.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace merevane {

namespace archive_detail {
struct HeadlineRef;
}

inline constexpr const char* ARCHIVE_FILENAME = "headline-archive.json";
inline constexpr const char* ARCHIVE_RECENT_FILENAME = "headline-archive-recent.json";
inline constexpr const char* ARCHIVE_HTML_FILENAME = "headline-archive.html";
inline constexpr const char* ARCHIVE_JOURNAL_FILENAME = "headline-archive.journal";
// An archive file that cannot be read is kept under this name before a new archive replaces it.
inline constexpr const char* ARCHIVE_DEFECT_FILENAME = "headline-archive.defekt.json";
inline constexpr const char* ARCHIVE_NOTE =
    "Lokales Archiv; Reihenfolge folgt zuerst der aktuellen Feedliste.";

// A write of an archive file that failed in the current folder and, where that applies, in the fallback
// folder too; also raised when an existing archive cannot be read or kept safe before it would be replaced.
class ArchiveFileError : public std::runtime_error {
public:
    explicit ArchiveFileError(const QString& message);
    QString message() const { return message_; }

private:
    QString message_;
};

// `_parse_archive_iso`: an ISO 8601 date or date-time ("Z" is UTC, no offset is UTC) as a UTC time;
// an invalid QDateTime for empty or unreadable text.
QDateTime _parse_archive_iso(const QString& text);

// HTML escape of & < > " ' for texts and link targets of the archive page.
QString _archive_html_escape(const QString& text);

// The store of the archive files: the archive, the journal of the checks not yet folded into it, the
// recent index and the page.
//
// Locking: the store owns the archive write lock, a recursive mutex returned by write_lock(). Every public
// operation takes it for its whole run, so each one may be called from any worker thread as it is. A job
// that needs several operations as one step holds write_lock() around all of them; being recursive, the
// lock lets the operations take it again inside.
class LocalArchiveStore {
public:
    // `base_dir` empty: the primary data folder. `fallback_dir` empty: the fallback data folder beside the
    // executable; a write that fails in the current folder moves the store there for the rest of the process.
    explicit LocalArchiveStore(const QString& base_dir = {}, const QString& fallback_dir = {});
    ~LocalArchiveStore();

    LocalArchiveStore(const LocalArchiveStore&) = delete;
    LocalArchiveStore& operator=(const LocalArchiveStore&) = delete;

    std::recursive_mutex& write_lock() const { return lock_; }

    // The folder and the three files the store currently uses (they change when writes fall back). They
    // never wait for the write lock, so the UI thread may ask while a job writes.
    QString base_dir() const;
    QString path() const;
    QString recent_index_path() const;
    QString html_path() const;
    QString defect_path() const;
    QString journal_path() const;

    // The full archive object. Missing, unreadable or unparseable files, or a top level that is no object,
    // give {"schema": 1, "feeds": []}. An existing file that cannot be used is first copied to
    // "headline-archive.defekt.json".
    json::Document load();

    // Merges the headlines (by feed URL) of the configured feeds into the archive: appends them to the
    // journal (on disk before it returns), writes the recent index (a failure there is only logged) and
    // folds the journal when that is due. Returns the recent index. Throws ArchiveFileError when the
    // headlines could not be kept.
    json::Document add_headlines(const QList<FeedConfig>& feeds,
                                 const QHash<QString, QList<Headline>>& headlines);

    // Folds the journal into the archive file and rewrites the index; nothing when there is no journal.
    // A fold that fails keeps the journal. Throws ArchiveFileError.
    void fold_journal();

    // When the journal is folded: past `min_bytes` and past the archive file's size divided by
    // `share_divisor`, or when its oldest record is `max_age_seconds` old.
    struct FoldPolicy {
        qint64 min_bytes = qint64(1) << 20;
        qint64 share_divisor = 4;
        qint64 max_age_seconds = 12 * 3600;
    };
    void set_fold_policy(const FoldPolicy& policy);

    // add_headlines followed by the page of the whole archive. Returns the recent index and the page path.
    std::pair<json::Document, QString>
    add_headlines_and_write_html(const QList<FeedConfig>& feeds,
                                 const QHash<QString, QList<Headline>>& headlines);

    // The recent index file when it is not older than the archive and has a "rows" list; else the index is
    // rebuilt from the archive and written (a failed write is logged, the rebuilt index still returned).
    json::Document load_recent_index();

    // Builds the recent index of `archive`, writes it and returns it. Throws ArchiveFileError.
    json::Document write_recent_index(const json::Value& archive);

    // Loads the archive, writes index and page; returns the index and the page path. Throws ArchiveFileError.
    std::pair<json::Document, QString> rebuild_indexes();

    // Writes the page of `archive` (nullptr: of the archive file) and returns its path. Throws
    // ArchiveFileError.
    QString write_html_archive(const json::Value* archive = nullptr);

    // The archive tab's payload for `mode`: the recent index (as load_recent_index) or the full archive.
    // The files are read under the lock, the payload is built after it is released. `abandoned` is asked
    // before the read and after it; once it says yes, the empty payload of the mode comes back at once.
    ArchiveViewPayload load_view(ArchiveViewMode mode, const std::function<bool()>& abandoned = {});

    // What the store keeps in memory from one check to the next: the headlines of the entries' newest
    // parts, the headline objects held for them (the kept ones and those dropped but not yet given back)
    // and the remembered storage keys. Each stays bounded however long the program runs.
    struct MemoryFigures {
        std::size_t newest_headlines = 0;
        std::size_t newest_objects = 0;
        qsizetype cached_keys = 0;
    };
    MemoryFigures memory_figures() const;

    // The clock of the "saved_iso" stamps and of the two-day window; tests set a fixed one.
    void set_clock(std::function<QDateTime()> clock);

    struct KeyHash {
        quint64 high = 0;
        quint64 low = 0;
        bool operator==(const KeyHash&) const = default;
    };

private:
    struct Paths;
    struct LoadedArchive;
    struct MergedArchive;
    struct JournalOp;
    struct JournalRead;
    struct Model;
    struct JournalState;

    QDateTime now_utc() const;
    void use_folder(const QString& folder);
    QString effective_archive_path() const;
    void read_archive(LoadedArchive& loaded, bool for_replacement);
    bool keep_defect_copy(const QString& source, QString* error);
    void write_with_fallback(QString (LocalArchiveStore::*target)() const, const QByteArray& data);
    KeyHash storage_key(const archive_detail::HeadlineRef& ref);
    void bound_key_cache(std::size_t archived_headlines);
    void merge_entry_headlines(Model& model, std::vector<archive_detail::HeadlineRef>& items,
                                const QList<Headline>& fresh);
    void merge_entry_refs(std::vector<archive_detail::HeadlineRef>& items,
                          const std::vector<archive_detail::HeadlineRef>& fresh);
    struct JournalView;
    JournalView read_journal_view();
    struct MergeHook;
    void apply_op(Model& model, const JournalOp& op, const MergeHook* hook = nullptr);
    JournalRead read_journal(bool tolerant) const;
    // The whole records at the start of the journal, each handed over as its JSON text; false from `take`
    // ends the reading there. Returns the length of the records taken.
    qint64 for_each_journal_record(bool tolerant, const std::function<bool(const QByteArray&)>& take) const;
    void set_aside_unusable(const QString& file_path, const QString& problem, bool for_replacement);
    ArchiveViewPayload load_full_view(qint64 now, const std::function<bool()>& abandoned);
    void ensure_journal_state();
    bool fold_due() const;
    json::Document fold_locked(const JournalOp* extra);
    json::Document merged_document(const LoadedArchive& loaded, const JournalRead& journal);
    json::Document recent_index_of(const MergedArchive& merged, const QString& source_saved_iso) const;
    void write_index_logged(const json::Document& index);
    QString write_html_of(const MergedArchive& merged, const QString& saved_iso);

    mutable std::recursive_mutex lock_;
    // Guards base_dir_ alone; it changes only under lock_ as well.
    mutable std::mutex paths_mutex_;
    QString base_dir_;
    QString primary_dir_;
    QString fallback_dir_;
    bool on_fallback_ = false;
    std::function<QDateTime()> clock_;
    // Storage keys of headlines already met, by a hash of the fields the key depends on, so a merge only
    // computes the identity of headlines it has not met before. It starts again when it holds twice the
    // archive's headlines and some spare (the keys of headlines that left the archive add up over months).
    QHash<KeyHash, KeyHash> storage_key_cache_;
    qsizetype key_cache_limit_ = 0;
    quint64 key_seed_high_ = 0;
    quint64 key_seed_low_ = 0;
    FoldPolicy fold_policy_;
    // What a check needs without reading the archive: the newest part of every entry and the journal's
    // length; built at the first check, rebuilt at every fold.
    std::unique_ptr<JournalState> journal_;
};

size_t qHash(const LocalArchiveStore::KeyHash& key, size_t seed = 0) noexcept;

} // namespace merevane
