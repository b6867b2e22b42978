/*
 * Holds the archive in memory as a Model and applies each check to it. Entries and headline
 * references point either into a parsed JSON document or into records the model keeps, so the
 * document an entry came from must outlive it. The usual order is add_entries_of on a parsed
 * archive, then apply_op for each check, then write for the archive file or fill for the index.
 * apply_op reuses stored entries by URL and merges fresh headlines through merge_entry_refs, which
 * deduplicates by storage_key, sorts newest first and caps each feed. newest_part and
 * cut_to_newest_part keep a small recent copy that owns its objects.
 */
#include "settings_store/archive_store.h"

#include "app_metadata/app_metadata.h"
#include "settings_store/archive_internal.h"
#include "settings_store/archive_times.h"
#include "settings_store/seen_bookkeeping.h"

#include <algorithm>
#include <cstring>

namespace merevane {

using namespace archive_detail;

namespace {

// The remembered storage keys: twice the archive's headlines and this many more, at most the maximum.
constexpr qsizetype SPARE_CACHED_KEYS = 20000;
// Upper bound on remembered keys, used both as the cache limit and to clamp the archived count in
// bound_key_cache.
constexpr qsizetype MAX_CACHED_KEYS = 400000;
// Objects of dropped headlines the newest part may hold beyond twice the kept ones before it is copied.
constexpr std::size_t SPARE_OBJECTS = 1000;

// A sort time that does not parse counts as not older, so such a headline never ends a newest
// part.
bool older_than(const HeadlineRef& ref, qint64 cutoff) {
    const auto seconds = parse_iso_seconds(ref.sort_time());
    return seconds && *seconds < cutoff;
}

} // namespace

// ---- the model ---------------------------------------------------------------------------------------

void LocalArchiveStore::Model::add_entries_of(const json::Value& archive) {
    // saved_iso is taken even when the feed list is missing or not an array; then the model simply
    // has no entries.
    saved_iso = text_of(json::member(archive, "saved_iso"));
    const json::Value* feeds = json::member(archive, "feeds");
    if (feeds == nullptr || !feeds->IsArray()) {
        return;
    }
    for (const auto& stored : feeds->GetArray()) {
        if (!stored.IsObject()) {
            continue;
        }
        // The entry keeps a pointer to the stored object so write can copy it unchanged; the
        // pointer is only valid while the archive document lives.
        Entry entry{text_of(json::member(stored, "name")),
                    text_of(json::member(stored, "url")),
                    text_of(json::member(stored, "category")),
                    text_of(json::member(stored, "language")),
                    false,
                    &stored,
                    {}};
        const json::Value* active = json::member(stored, "active");
        // A missing "active" member means inactive.
        entry.active = active != nullptr && json::truthy(*active);
        const json::Value* headlines = json::member(stored, "headlines");
        if (headlines != nullptr && headlines->IsArray()) {
            entry.headlines.reserve(headlines->Size());
            for (const auto& headline : headlines->GetArray()) {
                if (!headline.IsObject()) {
                    continue;
                }
                // Canonical headlines are referenced in place; any other object is converted once
                // to a record the model keeps.
                entry.headlines.push_back(is_canonical_headline(headline)
                                              ? HeadlineRef{&headline, nullptr}
                                              : HeadlineRef{nullptr, keep(Headline::from_dict(headline))});
            }
        }
        entries.push_back(std::move(entry));
    }
}

// Each entry keeps its headlines up to and including the first one older than the cutoff, copied
// into the part's own pool. Example: headlines 1, 5, 40 and 50 days old with a 30-day cutoff keep
// 1, 5 and 40.
LocalArchiveStore::Model LocalArchiveStore::Model::newest_part(qint64 cutoff) const {
    Model part;
    part.saved_iso = saved_iso;
    part.own_objects = true;
    part.object_pool = std::make_unique<json::Document>();
    part.entries.reserve(entries.size());
    for (const Entry& entry : entries) {
        // No original pointer: the part owns copies, so a written entry is rebuilt field by field.
        Entry copy{entry.name, entry.url, entry.category, entry.language, entry.active, nullptr, {}};
        for (const HeadlineRef& ref : entry.headlines) {
            copy.headlines.push_back(part.keep_copy(ref));
            if (older_than(ref, cutoff)) {
                break;
            }
        }
        part.entries.push_back(std::move(copy));
    }
    return part;
}

// Only entries named in `urls` changed in this check; the others are already cut. The rebuild
// threshold is an example: with 3000 kept headlines the part is copied once its pool holds more
// than 7000 objects.
void LocalArchiveStore::Model::cut_to_newest_part(qint64 cutoff,
                                                  const QHash<QString, QList<Headline>>& urls) {
    for (Entry& entry : entries) {
        if (!urls.contains(QString::fromUtf8(entry.url))) {
            continue;
        }
        for (std::size_t i = 0; i < entry.headlines.size(); ++i) {
            if (older_than(entry.headlines[i], cutoff)) {
                entry.headlines.resize(i + 1);
                break;
            }
        }
    }
    // Copying keeps every entry's part up to its first headline older than the cutoff: the same rows.
    if (own_objects && objects.size() > 2 * headline_count() + SPARE_OBJECTS) {
        *this = newest_part(cutoff);
    }
}

std::size_t LocalArchiveStore::Model::headline_count() const {
    std::size_t count = 0;
    for (const Entry& entry : entries) {
        count += entry.headlines.size();
    }
    return count;
}

// Copies names and headline references into the index input; saved_iso is decoded from UTF-8.
void LocalArchiveStore::Model::fill(MergedArchive& merged) const {
    merged.saved_iso = QString::fromUtf8(saved_iso);
    merged.entries.reserve(entries.size());
    for (const Entry& entry : entries) {
        merged.entries.push_back({entry.name, entry.url, entry.category, entry.language, entry.headlines});
    }
}

// Keys come out in a fixed order: schema, saved_iso, note, then the feed entries.
void LocalArchiveStore::Model::write(LargeOutput& out) const {
    Writer writer(out);
    writer.SetIndent(' ', 2);
    writer.StartObject();
    writer.Key("schema");
    writer.Int(1);
    writer.Key("saved_iso");
    write_string(writer, saved_iso);
    writer.Key("note");
    writer.String(ARCHIVE_NOTE);
    writer.Key("feeds");
    writer.StartArray();
    for (const Entry& entry : entries) {
        writer.StartObject();
        if (entry.original != nullptr) {
            // An entry no check has touched, as it was read; only "active" follows the feed list.
            bool has_active = false;
            for (auto it = entry.original->MemberBegin(); it != entry.original->MemberEnd(); ++it) {
                writer.Key(it->name.GetString(), it->name.GetStringLength(), true);
                // strcmp stops at a NUL, so the length check keeps a key that only starts with
                // "active" from matching.
                if (std::strcmp(it->name.GetString(), "active") == 0 && it->name.GetStringLength() == 6) {
                    writer.Bool(entry.active);
                    has_active = true;
                } else {
                    it->value.Accept(writer);
                }
            }
            // Appended when the stored object lacked it, so every written entry carries the
            // current flag.
            if (!has_active) {
                writer.Key("active");
                writer.Bool(entry.active);
            }
            writer.EndObject();
            continue;
        }
        writer.Key("name");
        write_string(writer, entry.name);
        writer.Key("url");
        write_string(writer, entry.url);
        writer.Key("category");
        write_string(writer, entry.category);
        writer.Key("language");
        write_string(writer, entry.language);
        writer.Key("active");
        writer.Bool(entry.active);
        writer.Key("latest_item_iso");
        // The front headline is the newest after a merge; an entry without headlines gets an empty
        // string.
        write_string(writer, entry.headlines.empty() ? QByteArray() : entry.headlines.front().sort_time());
        writer.Key("headline_count");
        writer.Int(static_cast<int>(entry.headlines.size()));
        writer.Key("headlines");
        writer.StartArray();
        for (const HeadlineRef& ref : entry.headlines) {
            write_headline(writer, out, ref);
        }
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
}

// ---- merging -----------------------------------------------------------------------------------------

LocalArchiveStore::KeyHash LocalArchiveStore::storage_key(const HeadlineRef& ref) {
    // The storage key depends on source, feed address, title and summary (identity) or, without identity,
    // on the uid; a hash of those fields finds the key of a headline already met.
    KeyHash content{key_seed_high_, key_seed_low_};
    // Each field's size is mixed into the seed of both halves, keeping field boundaries in the
    // hash; two independent seeds make a clash of the full 128 bits unlikely.
    for (const Field field : {SOURCE, FEED_URL, TITLE, SUMMARY, UID}) {
        const QByteArray text = ref.field(field);
        const auto size = static_cast<size_t>(text.size());
        content.high = ::qHashBits(text.constData(), size, content.high ^ size);
        content.low = ::qHashBits(text.constData(), size, content.low + size);
    }
    // A hit skips building a Headline and computing the real storage key.
    if (const auto found = storage_key_cache_.constFind(content); found != storage_key_cache_.constEnd()) {
        return *found;
    }
    // A kept record is used directly; a canonical JSON value is converted first.
    const Headline headline = ref.record != nullptr ? *ref.record : Headline::from_dict(*ref.value);
    const QByteArray bytes = _headline_storage_key(headline).toUtf8();
    const KeyHash key{::qHashBits(bytes.constData(), static_cast<size_t>(bytes.size()), key_seed_high_),
                      ::qHashBits(bytes.constData(), static_cast<size_t>(bytes.size()), key_seed_low_)};
    // A full cache is cleared at once rather than trimmed; a limit of zero, before bound_key_cache
    // ran, means the maximum.
    if (storage_key_cache_.size() >= (key_cache_limit_ > 0 ? key_cache_limit_ : MAX_CACHED_KEYS)) {
        storage_key_cache_.clear();
    }
    storage_key_cache_.insert(content, key);
    return key;
}

void LocalArchiveStore::bound_key_cache(std::size_t archived_headlines) {
    const auto archived = static_cast<qsizetype>(std::min<std::size_t>(archived_headlines, MAX_CACHED_KEYS));
    // Example: 10000 archived headlines give a limit of 40000; 300000 give min(400000, 620000) =
    // 400000.
    key_cache_limit_ = std::min(MAX_CACHED_KEYS, 2 * archived + SPARE_CACHED_KEYS);
}

// The archived headlines by storage key in their order (a later duplicate replaces an earlier one in its
// place), then the fresh ones (replacing an archived one with the same key, or appended); newest first,
// at most the cap.
void LocalArchiveStore::merge_entry_headlines(Model& model, std::vector<HeadlineRef>& headlines,
                                              const QList<Headline>& fresh) {
    // Each fresh headline becomes a reference held by the model before the merge.
    std::vector<HeadlineRef> refs;
    refs.reserve(static_cast<std::size_t>(fresh.size()));
    for (const Headline& headline : fresh) {
        refs.push_back(model.keep_fresh(headline));
    }
    merge_entry_refs(headlines, refs);
}

void LocalArchiveStore::merge_entry_refs(std::vector<HeadlineRef>& headlines,
                                         const std::vector<HeadlineRef>& fresh) {
    struct Item {
        HeadlineRef ref;
        QByteArray sort_time;
    };
    std::vector<Item> items;
    items.reserve(headlines.size() + fresh.size());
    QHash<KeyHash, std::size_t> index_of_key;
    auto add = [&](const HeadlineRef& ref) {
        // A repeated key overwrites the earlier item in its slot, so the later headline wins and
        // no duplicate survives.
        const KeyHash key = storage_key(ref);
        const auto found = index_of_key.constFind(key);
        if (found == index_of_key.constEnd()) {
            index_of_key.insert(key, items.size());
            items.push_back({ref, ref.sort_time()});
        } else {
            items[*found] = {ref, ref.sort_time()};
        }
    };
    for (const HeadlineRef& ref : headlines) {
        add(ref);
    }
    for (const HeadlineRef& ref : fresh) {
        add(ref);
    }
    // Newest sort time first, with the title passed as the second key.
    sort_newest_first(
        items, [](const Item& item) -> const QByteArray& { return item.sort_time; },
        [](const Item& item) { return item.ref.field(TITLE); });
    // The cap is applied after sorting, so the oldest headlines are the ones dropped.
    if (items.size() > static_cast<std::size_t>(ARCHIVE_MAX_PER_FEED)) {
        items.resize(static_cast<std::size_t>(ARCHIVE_MAX_PER_FEED));
    }
    headlines.clear();
    for (const Item& item : items) {
        headlines.push_back(item.ref);
    }
}

// One check applied to the archive: the configured feeds first, in the order of the feed list, each with
// its merged headlines; then the entries of feeds no longer configured in their order, marked inactive.
// Entries without a URL are dropped; of several with one URL the last counts, in the first one's place.
// An entry without fresh headlines keeps its stored headlines as they are: they were merged when stored.
void LocalArchiveStore::apply_op(Model& model, const JournalOp& op, const MergeHook* hook) {
    // The stored entries are moved out and the vector cleared, so the model is rebuilt from
    // scratch in the order described above.
    std::vector<Model::Entry> stored = std::move(model.entries);
    model.entries.clear();
    std::vector<std::size_t> by_position;
    QHash<QByteArray, std::size_t> position_of_url;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // URLs are trimmed for matching; an entry with an empty URL is never placed and so is
        // dropped. Example: entries A(x), B(y), C(x) give by_position [2, 1]: slot 0 holds C.
        const QByteArray url = stored[i].url.trimmed();
        if (url.isEmpty()) {
            continue;
        }
        const auto found = position_of_url.constFind(url);
        if (found == position_of_url.constEnd()) {
            position_of_url.insert(url, by_position.size());
            by_position.push_back(i);
        } else {
            by_position[*found] = i;
        }
    }
    // A stored entry is reused by the first feed with its URL only; a second feed with the same
    // URL starts from an empty entry.
    std::vector<bool> taken(by_position.size(), false);
    model.entries.reserve(static_cast<std::size_t>(op.feeds.size()) + by_position.size());
    for (const FeedConfig& feed : op.feeds) {
        Model::Entry entry;
        const QByteArray url = feed.url.toUtf8();
        if (const auto found = position_of_url.constFind(url);
            found != position_of_url.constEnd() && !taken[*found]) {
            taken[*found] = true;
            entry = std::move(stored[by_position[*found]]);
        }
        entry.name = feed.name.toUtf8();
        entry.url = url;
        entry.category = feed.category.toUtf8();
        entry.language = feed.language.toUtf8();
        entry.active = feed.enabled;
        // Clearing the pointer makes write emit the entry from its fields and merged headlines.
        entry.original = nullptr;
        if (const auto fresh = op.headlines.constFind(feed.url);
            fresh != op.headlines.constEnd() && !fresh->isEmpty()) {
            // A hook replaces the default merge; without fresh headlines neither runs.
            if (hook != nullptr) {
                hook->merge(entry, *fresh);
            } else {
                merge_entry_headlines(model, entry.headlines, *fresh);
            }
        }
        model.entries.push_back(std::move(entry));
    }
    // Unclaimed entries keep their original pointer, so they are written as read with "active"
    // forced to false.
    for (std::size_t position = 0; position < by_position.size(); ++position) {
        if (!taken[position]) {
            Model::Entry& entry = stored[by_position[position]];
            entry.active = false;
            model.entries.push_back(std::move(entry));
        }
    }
    // The archive's saved time becomes the time of the last applied check.
    model.saved_iso = op.saved_iso;
}

} // namespace merevane
