#pragma once

// Shared pieces of the archive store's source files: the headline views the writers work on, the
// newest-first sort and the in-memory shapes of a read and a merged archive. Not part of the module's
// interface.

#include "json_io/json_io.h"
#include "rss_service/records.h"
#include "settings_store/archive_buffers.h"
#include "settings_store/archive_store.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <rapidjson/prettywriter.h>
#include <vector>

namespace merevane::archive_detail {

// Our own archive of a few hundred feeds stays far below this; anything larger is not one of our files
// and would only exhaust memory.
inline constexpr qint64 MAX_ARCHIVE_FILE_BYTES = qint64(1) << 30;

using Writer = rapidjson::PrettyWriter<LargeOutput>;

inline constexpr std::array<const char*, 10> HEADLINE_KEYS = {
    "uid", "title", "link", "source", "feed_url", "category", "language", "published_iso", "summary",
    "fetched_iso"};
enum Field { UID, TITLE, LINK, SOURCE, FEED_URL, CATEGORY, LANGUAGE, PUBLISHED, SUMMARY, FETCHED };

QByteArray folded_utf8(const QByteArray& title);
// The text of a JSON value: a string as it is, anything else as JSON text; empty for none.
QByteArray text_of(const json::Value* value);
// The deepest nesting of a parsed document, walked without recursion so that a hostile file cannot
// exhaust the stack here; writers and converters recurse, so deep files are refused before they run.
bool nesting_exceeds(const json::Value& root, int limit);
// An object with exactly the ten string members of a headline, in their order.
bool is_canonical_headline(const json::Value& value);
QByteArray record_field(const Headline& headline, Field field);

// A headline in the archive being written: either an object of the file as read (already in the exact
// JSON form of a Headline, written back as it is) or a record.
struct HeadlineRef {
    const json::Value* value = nullptr;
    const Headline* record = nullptr;

    QByteArray field(Field which) const {
        if (value != nullptr) {
            const json::Value& text = (value->MemberBegin() + which)->value;
            return QByteArray::fromRawData(text.GetString(), static_cast<qsizetype>(text.GetStringLength()));
        }
        return record_field(*record, which);
    }
    QByteArray sort_time() const {
        const QByteArray published = field(PUBLISHED);
        return published.isEmpty() ? field(FETCHED) : published;
    }
};

struct EntryView {
    QByteArray name;
    QByteArray url;
    QByteArray category;
    QByteArray language;
    std::vector<HeadlineRef> headlines;
};

// Rows sorted newest first by (time, case-folded title); the folded titles are only computed for rows whose
// times tie.
// The first 16 bytes of a time text as two numbers in byte order: most comparisons end there, without
// a call to memcmp.
struct TimePrefix {
    quint64 high = 0;
    quint64 low = 0;
    explicit TimePrefix(const QByteArray& text) {
        for (qsizetype i = 0; i < 16; ++i) {
            const quint64 byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
            (i < 8 ? high : low) |= byte << (8 * (7 - (i % 8)));
        }
    }
};

// Rows sorted newest first by (time text, case-folded title); the folded titles are only computed for rows
// whose times tie.
template <typename Row, typename TimeOf, typename TitleOf>
void sort_newest_first(std::vector<Row>& rows, TimeOf time_of, TitleOf title_of) {
    std::vector<std::optional<QByteArray>> folded(rows.size());
    std::vector<TimePrefix> prefixes;
    prefixes.reserve(rows.size());
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        prefixes.emplace_back(time_of(rows[i]));
    }
    auto folded_title = [&](std::size_t index) -> const QByteArray& {
        if (!folded[index]) {
            folded[index] = folded_utf8(title_of(rows[index]));
        }
        return *folded[index];
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const TimePrefix& left = prefixes[a];
        const TimePrefix& right = prefixes[b];
        if (left.high != right.high) {
            return left.high > right.high;
        }
        if (left.low != right.low) {
            return left.low > right.low;
        }
        const int by_time = time_of(rows[a]).compare(time_of(rows[b]));
        if (by_time != 0) {
            return by_time > 0;
        }
        return folded_title(a).compare(folded_title(b)) > 0;
    });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (const std::size_t index : order) {
        sorted.push_back(std::move(rows[index]));
    }
    rows = std::move(sorted);
}

// One headline object of the full archive, where the writer puts it (inside a feed entry's "headlines"),
// written straight from its fields; the same text the writer would give, in a fraction of the time.
void write_headline(Writer& writer, LargeOutput& out, const HeadlineRef& ref);
void write_string(Writer& writer, const QByteArray& text);
void make_empty_archive(json::Document& document);
QString key_text(const QString& path, const QString& error);

} // namespace merevane::archive_detail

namespace merevane {

using archive_detail::EntryView;
using archive_detail::HeadlineRef;
using archive_detail::is_canonical_headline;
using archive_detail::text_of;
using archive_detail::LargeBuffer;
using archive_detail::LargeOutput;

struct LocalArchiveStore::LoadedArchive {
    LargeBuffer text;  // the file; strings of the in-place parse point into it
    LargeBuffer nodes; // first chunk of the node pool, sized for the file
    std::optional<json::Allocator> pool;
    std::optional<json::Document> document;
    qsizetype size = 0;
    bool unusable = false; // the file exists but could not be used; the document is the empty archive
};

struct LocalArchiveStore::MergedArchive {
    QString saved_iso;
    std::deque<Headline> records;
    std::vector<EntryView> entries;

    const Headline* keep(Headline headline) {
        records.push_back(std::move(headline));
        return &records.back();
    }
    HeadlineRef ref_of(const json::Value& value) {
        if (is_canonical_headline(value)) {
            return {&value, nullptr};
        }
        return {nullptr, keep(Headline::from_dict(value))};
    }
    // Entries as a reader finds them: objects only, headline objects only.
    void add_entries_of(const json::Value& archive) {
        const json::Value* feeds = json::member(archive, "feeds");
        if (feeds == nullptr || !feeds->IsArray()) {
            return;
        }
        for (const auto& entry : feeds->GetArray()) {
            if (!entry.IsObject()) {
                continue;
            }
            add_entry_of(entry);
        }
    }
    void add_entry_of(const json::Value& entry) {
        EntryView view{text_of(json::member(entry, "name")),
                       text_of(json::member(entry, "url")),
                       text_of(json::member(entry, "category")),
                       text_of(json::member(entry, "language")),
                       {}};
        const json::Value* headlines = json::member(entry, "headlines");
        if (headlines != nullptr && headlines->IsArray()) {
            view.headlines.reserve(headlines->Size());
            for (const auto& headline : headlines->GetArray()) {
                if (headline.IsObject()) {
                    view.headlines.push_back(ref_of(headline));
                }
            }
        }
        entries.push_back(std::move(view));
    }
};

// One check's contribution as the journal keeps it: the feed list of that moment and the headlines by
// feed URL.
struct LocalArchiveStore::JournalOp {
    QByteArray saved_iso;
    QList<FeedConfig> feeds;
    QHash<QString, QList<Headline>> headlines;
};

struct LocalArchiveStore::JournalRead {
    std::vector<JournalOp> ops;
    qint64 valid_bytes = 0; // the whole records at the start of the file
};

// The archive as entries of headline references, the shape the journal is applied to. Headlines point
// into the parsed file or into `records`.
struct LocalArchiveStore::Model {
    struct Entry {
        QByteArray name;
        QByteArray url;
        QByteArray category;
        QByteArray language;
        bool active = false;
        // The object as read, written back as it is (marked inactive) while no check touched the entry.
        const json::Value* original = nullptr;
        std::vector<HeadlineRef> headlines;
        // Which entry this is, for a reader that follows the entries through the journal without their
        // headlines; -1 when nobody asks.
        int source = -1;
    };
    QByteArray saved_iso;
    std::deque<Headline> records;
    std::vector<Entry> entries;
    // The newest part keeps its headlines as JSON objects of their own, whose fields are read without
    // conversion; a whole archive points into the file as read and keeps only fresh headlines as records.
    bool own_objects = false;
    std::unique_ptr<json::Document> object_pool;
    std::deque<json::Value> objects;

    const Headline* keep(Headline headline) {
        records.push_back(std::move(headline));
        return &records.back();
    }
    HeadlineRef keep_fresh(const Headline& headline) {
        if (!own_objects) {
            return {nullptr, keep(headline)};
        }
        objects.push_back(headline.as_dict(object_pool->GetAllocator()));
        return {&objects.back(), nullptr};
    }
    HeadlineRef keep_copy(const HeadlineRef& ref) {
        if (ref.record != nullptr) {
            return keep_fresh(*ref.record);
        }
        // Member by member: a plain copy would keep pointing into the text of an in-place parse.
        json::Allocator& allocator = object_pool->GetAllocator();
        json::Value copy(rapidjson::kObjectType);
        for (auto it = ref.value->MemberBegin(); it != ref.value->MemberEnd(); ++it) {
            copy.AddMember(json::Value(it->name.GetString(), it->name.GetStringLength(), allocator),
                           json::Value(it->value.GetString(), it->value.GetStringLength(), allocator), allocator);
        }
        objects.push_back(std::move(copy));
        return {&objects.back(), nullptr};
    }
    // Entries of a parsed archive: objects only, headline objects only.
    void add_entries_of(const json::Value& archive);
    // The same entries with only their newest part: the headlines up to and including the first one
    // older than `cutoff`, copied. Rows of the recent index come from that part alone.
    Model newest_part(qint64 cutoff) const;
    // Cuts the entries of `urls` back to their newest part (the others only grow by checks that touch them).
    // The objects of the headlines cut off or replaced stay in the pool until it is copied afresh, which
    // happens once they outnumber the kept ones: memory stays in proportion to the newest part, not to
    // the checks since the last fold.
    void cut_to_newest_part(qint64 cutoff, const QHash<QString, QList<Headline>>& urls);
    // Headlines the entries point to.
    std::size_t headline_count() const;
    // Entry views for the index and the page; they point into this model.
    void fill(MergedArchive& merged) const;
    // The archive file's text.
    void write(LargeOutput& out) const;
};

struct LocalArchiveStore::JournalView {
    std::vector<JournalOp> ops; // the lists stand in for `fresh`; never moved once read
    std::deque<json::Document> documents;
    std::deque<Headline> records;
    std::vector<QHash<QString, std::vector<HeadlineRef>>> refs;
    QHash<const QList<Headline>*, const std::vector<HeadlineRef>*> fresh;
    qint64 valid_bytes = 0;

    const Headline* keep(Headline headline) {
        records.push_back(std::move(headline));
        return &records.back();
    }
};

// Replaces the merge of fresh headlines into an entry while a journal record is applied.
struct LocalArchiveStore::MergeHook {
    std::function<void(Model::Entry& entry, const QList<Headline>& fresh)> merge;
};

struct LocalArchiveStore::JournalState {
    Model newest;
    bool archive_unusable = false; // replaced by the next fold, so its defect copy is made once
    qint64 journal_bytes = 0;
    qint64 oldest_record_secs = -1;
};

} // namespace merevane
