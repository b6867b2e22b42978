/*
 * Merges the user's own feeds into the catalog JSON and writes the result back.
 * merge_user_feeds_into_catalog_file holds the caller's lock while it reads the catalog (or the
 * fallback) through read_catalog_document, passes it to merge_user_feeds_into_payload and writes
 * it with write_catalog. The merge indexes the existing items by a normalized URL key. It appends
 * user feeds that are absent, refreshes entries marked as user-owned, and leaves other catalog
 * entries with the same key alone. The detail helpers for times, ages, empty documents and member
 * updates are shared with the refresh.
 */
#include "feed_catalog/catalog_items.h"
#include "feed_catalog/feed_catalog.h"

#include "json_io/atomic_file.h"
#include "rss_service/dates.h"

#include <QHash>
#include <cmath>
#include <stdexcept>

namespace merevane::feed_catalog {

namespace detail {

// Blank text returns none without being parsed; any valid result is converted to UTC before it is
// returned.
std::optional<QDateTime> read_time(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QDateTime time = parse_iso_datetime(trimmed, Qt::UTC);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time.toUTC();
}

// Example: newest 10:00 and reference 13:20 give 12,000,000 ms, or 3.333 h; round(33.33) / 10
// gives 3.3. A newest time after the reference gives 0.
double age_hours(const QDateTime& reference, const QDateTime& newest) {
    const double hours = static_cast<double>(newest.msecsTo(reference)) / 3'600'000.0;
    return hours <= 0.0 ? 0.0 : std::round(hours * 10.0) / 10.0;
}

json::Document empty_catalog(const QString& generated_at) {
    json::Document document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    json::add_member(document, "schema", json::Value(1), allocator);
    json::add_member(document, "generated_at", json::string_value(generated_at, allocator), allocator);
    json::add_member(document, "feeds", json::Value(rapidjson::kArrayType), allocator);
    return document;
}

// The file is replaced through atomic_write_file, and its error text goes into the exception
// message.
void write_catalog(const QString& path, const json::Value& document) {
    QString error;
    if (!atomic_write_file(path, json::to_pretty_bytes(document), &error)) {
        throw std::runtime_error(
            QStringLiteral("Katalogdatei %1 konnte nicht geschrieben werden: %2").arg(path, error).toStdString());
    }
}

// An existing key keeps its position; only new keys go to the end of the object.
void set_member(json::Value& object, const char* key, json::Value value, json::Allocator& allocator) {
    const auto found = object.FindMember(key);
    if (found != object.MemberEnd()) {
        found->value = std::move(value);
        return;
    }
    json::add_member(object, key, std::move(value), allocator);
}

} // namespace detail

namespace {

using detail::read_time;

// Either marker makes an item user-owned: local_user_feed set to true, or source equal to
// USER_FEED_CATALOG_SOURCE. Only such items are overwritten by the merge.
bool is_user_item(const json::Value& item) {
    const json::Value* local = json::member(item, "local_user_feed");
    if (local != nullptr && local->IsBool() && local->GetBool()) {
        return true;
    }
    const json::Value* source = json::member(item, "source");
    return source != nullptr && source->IsString() &&
           QString::fromUtf8(source->GetString(), static_cast<qsizetype>(source->GetStringLength())) ==
               QLatin1String(USER_FEED_CATALOG_SOURCE);
}

// A missing or non-string member gives an empty string, which callers treat as "no value".
QString text_of(const json::Value& item, const char* key) {
    const json::Value* value = json::member(item, key);
    return value != nullptr && value->IsString()
               ? QString::fromUtf8(value->GetString(), static_cast<qsizetype>(value->GetStringLength()))
               : QString();
}

// Starts from the feed's own dict and appends the catalog fields; with no status a default
// FeedStatus is used. An error outranks a check, so the state is "Fehler", then "OK", then
// "Ungeprüft". An unchecked feed takes the reference time as checked_iso, a negative
// headline_count is stored as 0, and latest_age_hours is null when the latest time is unreadable.
json::Value user_feed_item(const FeedConfig& feed, const FeedStatus* status, const QDateTime& reference,
                           json::Allocator& allocator) {
    json::Value item = feed.as_dict(allocator);
    const FeedStatus empty;
    const FeedStatus& known = status != nullptr ? *status : empty;
    const QString checked =
        known.last_checked_iso.isEmpty() ? to_utc_iso(reference) : known.last_checked_iso;
    QString state = QStringLiteral("Ungeprüft");
    if (!known.last_error.isEmpty()) {
        state = QStringLiteral("Fehler");
    } else if (!known.last_checked_iso.isEmpty()) {
        state = QStringLiteral("OK");
    }
    json::add_member(item, "source", json::string_value(USER_FEED_CATALOG_SOURCE, allocator), allocator);
    json::add_member(item, "checked_iso", json::string_value(checked, allocator), allocator);
    json::add_member(item, "local_user_feed", json::Value(true), allocator);
    json::add_member(item, "status", json::string_value(state, allocator), allocator);
    json::add_member(item, "headline_count", json::Value(qMax(0, known.headline_count)), allocator);
    json::add_member(item, "items_last_24h", json::Value(rapidjson::kNullType), allocator);
    json::add_member(item, "latest_item_iso", json::string_value(known.latest_item_iso, allocator), allocator);
    json::Value age(rapidjson::kNullType);
    if (const auto latest = read_time(known.latest_item_iso)) {
        age.SetDouble(detail::age_hours(reference, *latest));
    }
    json::add_member(item, "latest_age_hours", std::move(age), allocator);
    json::add_member(item, "latest_title", json::string_value(known.latest_title, allocator), allocator);
    json::add_member(item, "error", json::string_value(known.last_error, allocator), allocator);
    return item;
}

// An empty feeds array, or one with no object that has a non-blank url, counts as unusable, so the
// file merge moves on to the fallback file.
bool usable_catalog(const json::Value& document) {
    const json::Value* feeds = json::member(document, "feeds");
    if (feeds == nullptr || !feeds->IsArray()) {
        return false;
    }
    for (const json::Value& item : feeds->GetArray()) {
        if (item.IsObject() && !text_of(item, "url").trimmed().isEmpty()) {
            return true;
        }
    }
    return false;
}

} // namespace

// Due when there is no readable last time, when 24 hours have passed, or when the last time lies
// more than 300 s in the future. Example: last 12:00 and now 11:56 give −240, so it is not due;
// now 11:54 gives −360 < −300, so it is due.
bool catalog_refresh_due(const QString& last_refresh_iso, const QDateTime& now) {
    constexpr qint64 DAY_SECONDS = 24 * 3600;
    constexpr qint64 CLOCK_TOLERANCE_SECONDS = 300;
    const std::optional<QDateTime> last = read_time(last_refresh_iso);
    if (!last) {
        return true;
    }
    const qint64 since = last->secsTo(now.toUTC());
    return since >= DAY_SECONDS || since < -CLOCK_TOLERANCE_SECONDS;
}

QString _catalog_key(const QString& url) {
    QString key = url.trimmed();
    while (key.endsWith(u'/')) {
        key.chop(1);
    }
    return key.toCaseFolded();
}

// Returns none for an empty path, a failed read (read with a 64 MiB cap passed to
// read_whole_file), invalid JSON, a non-object root or an unusable feed list.
std::optional<json::Document> read_catalog_document(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const FileReadResult file = read_whole_file(path, 64LL * 1024 * 1024);
    if (!file.ok) {
        return std::nullopt;
    }
    json::ParseResult parsed = json::parse(file.data);
    if (!parsed.ok() || !parsed.document.IsObject() || !usable_catalog(parsed.document)) {
        return std::nullopt;
    }
    return std::move(parsed.document);
}

MergeResult merge_user_feeds_into_payload(json::Document payload, const QList<FeedConfig>& feeds,
                                          const OrderedMap<FeedStatus>& statuses) {
    // This time is used only for a missing generated_at or for a replacement empty catalog.
    const QString now = utc_now_iso();
    if (!payload.IsObject()) {
        payload = detail::empty_catalog(now);
    }
    auto& allocator = payload.GetAllocator();
    // Ages are measured against the catalog's own generated_at, or against the current time when
    // that is unreadable.
    const QDateTime reference =
        read_time(text_of(payload, "generated_at")).value_or(QDateTime::currentDateTimeUtc());

    json::Value items(rapidjson::kArrayType);
    // Old items are moved into the new array, not copied; entries that are not objects are
    // dropped.
    if (json::Value* old = payload.HasMember("feeds") ? &payload["feeds"] : nullptr; old && old->IsArray()) {
        for (json::Value& item : old->GetArray()) {
            if (item.IsObject()) {
                items.PushBack(std::move(item), allocator);
            }
        }
    }
    // The first item with a key wins; later duplicates stay in the list but are never updated.
    QHash<QString, rapidjson::SizeType> index;
    for (rapidjson::SizeType i = 0; i < items.Size(); ++i) {
        const QString key = _catalog_key(text_of(items[i], "url"));
        if (!key.isEmpty() && !index.contains(key)) {
            index.insert(key, i);
        }
    }

    MergeResult result;
    for (const FeedConfig& feed : feeds) {
        const QString key = _catalog_key(feed.url);
        // Feeds with a blank URL count neither as added nor as updated.
        if (key.isEmpty()) {
            continue;
        }
        // Statuses are looked up by the raw URL, not by the normalized key.
        json::Value user_item = user_feed_item(feed, statuses.find(feed.url), reference, allocator);
        const auto found = index.constFind(key);
        if (found == index.cend()) {
            // The new key is indexed at once, so a later user feed with the same key updates this
            // entry instead of adding a duplicate, and is counted as updated.
            index.insert(key, items.Size());
            items.PushBack(std::move(user_item), allocator);
            ++result.added;
            continue;
        }
        json::Value& existing = items[*found];
        // A catalog entry wins: a user feed that matches one is neither added nor counted.
        if (!is_user_item(existing)) {
            continue;
        }
        // Each generated member replaces or extends the existing item; members the generated item
        // lacks stay as they were.
        for (auto& member : user_item.GetObject()) {
            detail::set_member(existing, member.name.GetString(), std::move(member.value), allocator);
        }
        ++result.updated;
    }

    // Counts every item marked local, including older user entries whose feed is no longer in
    // `feeds`.
    int local_count = 0;
    for (const json::Value& item : items.GetArray()) {
        const json::Value* local = json::member(item, "local_user_feed");
        local_count += local != nullptr && local->IsBool() && local->GetBool() ? 1 : 0;
    }

    // The top-level keys in the file's order; anything else a newer version wrote stays behind them.
    json::Document merged;
    // A new document with its own allocator; each value is deep-copied into `out` so that nothing
    // still points into payload's allocator.
    merged.SetObject();
    auto& out = merged.GetAllocator();
    const json::Value* schema = json::member(payload, "schema");
    // The schema is copied as it stands, or set to 1 when it is missing.
    json::add_member(merged, "schema", schema != nullptr ? json::Value(*schema, out) : json::Value(1), out);
    const json::Value* generated = json::member(payload, "generated_at");
    json::add_member(merged, "generated_at",
                     generated != nullptr ? json::Value(*generated, out) : json::string_value(now, out), out);
    json::add_member(merged, "feeds", json::Value(items, out), out);
    json::add_member(merged, "local_user_feed_count", json::Value(local_count), out);
    for (const auto& member : payload.GetObject()) {
        const QString name = QString::fromUtf8(member.name.GetString());
        if (name != QLatin1String("schema") && name != QLatin1String("generated_at") &&
            name != QLatin1String("feeds") && name != QLatin1String("local_user_feed_count")) {
            json::add_member(merged, name, json::Value(member.value, out), out);
        }
    }
    result.document = std::move(merged);
    return result;
}

MergeResult merge_user_feeds_into_catalog_file(const QString& catalog_path, const QList<FeedConfig>& feeds,
                                               const OrderedMap<FeedStatus>& statuses,
                                               const QString& fallback_path, CatalogFileLock& lock) {
    // The lock spans the read, the merge and the write, so two merges cannot interleave and lose
    // one of the updates.
    const std::lock_guard guard(lock.mutex);
    std::optional<json::Document> loaded = read_catalog_document(catalog_path);
    if (!loaded) {
        loaded = read_catalog_document(fallback_path);
    }
    // If both files are unusable, the merge starts from an empty catalog, and the written file
    // then holds only the user feeds.
    json::Document payload = loaded ? std::move(*loaded) : detail::empty_catalog(utc_now_iso());
    MergeResult result = merge_user_feeds_into_payload(std::move(payload), feeds, statuses);
    // The result is always written to catalog_path, even when the content came from the fallback;
    // a failed write throws and no result is returned.
    detail::write_catalog(catalog_path, result.document);
    return result;
}

} // namespace merevane::feed_catalog
