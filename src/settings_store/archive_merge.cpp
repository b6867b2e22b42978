#include "settings_store/archive_store.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "json_io/atomic_file.h"
#include "settings_store/archive_internal.h"
#include "settings_store/archive_times.h"
#include "settings_store/seen_bookkeeping.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cstring>

namespace merevane {

using namespace archive_detail;

void LocalArchiveStore::write_merged_archive(const LoadedArchive& loaded, const QList<FeedConfig>& feeds,
                                             const QHash<QString, QList<Headline>>& headlines,
                                             MergedArchive& merged) {
    // Entries by URL; a later entry with the same URL wins and keeps the first one's place.
    std::vector<const json::Value*> by_position;
    QHash<QString, qsizetype> position_of_url;
    const json::Value* stored_feeds = json::member(*loaded.document, "feeds");
    if (stored_feeds != nullptr && stored_feeds->IsArray()) {
        for (const auto& entry : stored_feeds->GetArray()) {
            if (!entry.IsObject()) {
                continue;
            }
            const QString url = QString::fromUtf8(text_of(json::member(entry, "url"))).trimmed();
            if (url.isEmpty()) {
                continue;
            }
            const auto found = position_of_url.constFind(url);
            if (found == position_of_url.constEnd()) {
                position_of_url.insert(url, static_cast<qsizetype>(by_position.size()));
                by_position.push_back(&entry);
            } else {
                by_position[static_cast<std::size_t>(*found)] = &entry;
            }
        }
    }

    const quint64 seed_high = QRandomGenerator::global()->generate64();
    const quint64 seed_low = QRandomGenerator::global()->generate64();
    auto hash_of = [&](const QByteArray& bytes) {
        return KeyHash{::qHashBits(bytes.constData(), static_cast<size_t>(bytes.size()), seed_high),
                       ::qHashBits(bytes.constData(), static_cast<size_t>(bytes.size()), seed_low)};
    };
    // The storage key depends on source, feed address, title and summary (identity) or, without identity,
    // on the uid; a hash of those fields finds the key of a headline already met.
    auto content_hash = [&](const HeadlineRef& ref) {
        KeyHash hash{seed_high, seed_low};
        for (const Field field : {SOURCE, FEED_URL, TITLE, SUMMARY, UID}) {
            const QByteArray text = ref.field(field);
            const auto size = static_cast<size_t>(text.size());
            hash.high = ::qHashBits(text.constData(), size, hash.high ^ size);
            hash.low = ::qHashBits(text.constData(), size, hash.low + size);
        }
        return hash;
    };
    QHash<KeyHash, KeyHash> next_cache;
    auto storage_key_of = [&](const HeadlineRef& ref, const KeyHash& content) {
        auto found = storage_key_cache_.constFind(content);
        KeyHash key;
        if (found != storage_key_cache_.constEnd()) {
            key = *found;
        } else {
            const Headline headline = ref.record != nullptr ? *ref.record : Headline::from_dict(*ref.value);
            key = hash_of(_headline_storage_key(headline).toUtf8());
        }
        next_cache.insert(content, key);
        return key;
    };

    qsizetype new_count = 0;
    for (const auto& list : headlines) {
        new_count += list.size();
    }
    LargeOutput out(static_cast<std::size_t>(loaded.size) + static_cast<std::size_t>(new_count) * 4096 +
                    (1 << 20));
    Writer writer(out);
    writer.SetIndent(' ', 2);
    const QDateTime now = now_utc();
    const QByteArray saved_iso = utc_iso_text(now.toSecsSinceEpoch());
    merged.saved_iso = QString::fromUtf8(saved_iso);
    writer.StartObject();
    writer.Key("schema");
    writer.Int(1);
    writer.Key("saved_iso");
    write_string(writer, saved_iso);
    writer.Key("note");
    writer.String(ARCHIVE_NOTE);
    writer.Key("feeds");
    writer.StartArray();

    QSet<qsizetype> taken;
    for (const FeedConfig& feed : feeds) {
        struct Item {
            HeadlineRef ref;
            QByteArray sort_time;
        };
        std::vector<Item> items;
        QHash<KeyHash, std::size_t> index_of_key;
        auto add = [&](const HeadlineRef& ref) {
            const KeyHash key = storage_key_of(ref, content_hash(ref));
            const auto found = index_of_key.constFind(key);
            if (found == index_of_key.constEnd()) {
                index_of_key.insert(key, items.size());
                items.push_back({ref, ref.sort_time()});
            } else {
                items[*found] = {ref, ref.sort_time()};
            }
        };
        if (const auto found = position_of_url.constFind(feed.url);
            found != position_of_url.constEnd() && !taken.contains(*found)) {
            taken.insert(*found);
            const json::Value* stored =
                json::member(*by_position[static_cast<std::size_t>(*found)], "headlines");
            if (stored != nullptr && stored->IsArray()) {
                items.reserve(stored->Size() + 64);
                for (const auto& headline : stored->GetArray()) {
                    if (headline.IsObject()) {
                        add(merged.ref_of(headline));
                    }
                }
            }
        }
        if (const auto fresh = headlines.constFind(feed.url); fresh != headlines.constEnd()) {
            for (const Headline& headline : *fresh) {
                add({nullptr, merged.keep(headline)});
            }
        }
        sort_newest_first(
            items, [](const Item& item) -> const QByteArray& { return item.sort_time; },
            [](const Item& item) { return item.ref.field(TITLE); });
        if (items.size() > static_cast<std::size_t>(ARCHIVE_MAX_PER_FEED)) {
            items.resize(static_cast<std::size_t>(ARCHIVE_MAX_PER_FEED));
        }

        EntryView view{
            feed.name.toUtf8(), feed.url.toUtf8(), feed.category.toUtf8(), feed.language.toUtf8(), {}};
        writer.StartObject();
        writer.Key("name");
        write_string(writer, view.name);
        writer.Key("url");
        write_string(writer, view.url);
        writer.Key("category");
        write_string(writer, view.category);
        writer.Key("language");
        write_string(writer, view.language);
        writer.Key("active");
        writer.Bool(feed.enabled);
        writer.Key("latest_item_iso");
        write_string(writer, items.empty() ? QByteArray() : items.front().sort_time);
        writer.Key("headline_count");
        writer.Int(static_cast<int>(items.size()));
        writer.Key("headlines");
        writer.StartArray();
        view.headlines.reserve(items.size());
        for (const Item& item : items) {
            write_headline(writer, out, item.ref);
            view.headlines.push_back(item.ref);
        }
        writer.EndArray();
        writer.EndObject();
        merged.entries.push_back(std::move(view));
    }

    // Entries of feeds no longer configured stay as they are, marked inactive.
    for (std::size_t position = 0; position < by_position.size(); ++position) {
        if (taken.contains(static_cast<qsizetype>(position))) {
            continue;
        }
        const json::Value& entry = *by_position[position];
        writer.StartObject();
        bool has_active = false;
        for (auto it = entry.MemberBegin(); it != entry.MemberEnd(); ++it) {
            writer.Key(it->name.GetString(), it->name.GetStringLength(), true);
            if (std::strcmp(it->name.GetString(), "active") == 0 && it->name.GetStringLength() == 6) {
                writer.Bool(false);
                has_active = true;
            } else {
                it->value.Accept(writer);
            }
        }
        if (!has_active) {
            writer.Key("active");
            writer.Bool(false);
        }
        writer.EndObject();
        merged.add_entry_of(entry);
    }
    writer.EndArray();
    writer.EndObject();
    storage_key_cache_ = std::move(next_cache);
    // The buffer is written as it is; a copy would double the memory of the update.
    write_with_fallback(&LocalArchiveStore::path, out.bytes());
}

} // namespace merevane
