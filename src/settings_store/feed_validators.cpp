/*
 * Saves and loads the HTTP cache validators of each feed as a JSON file kept apart from the
 * settings. load_feed_validators reads and filters the file, keep_configured_feed_validators drops
 * addresses that are no longer configured, and feed_validators_payload with save_feed_validators
 * writes the map back through an atomic file write.
 */
#include "settings_store/feed_validators.h"

#include "app_logging/app_logging.h"
#include "json_io/atomic_file.h"
#include "json_io/json_io.h"

#include <QFileInfo>
#include <algorithm>

namespace merevane {

namespace {

constexpr int FEED_VALIDATORS_SCHEMA = 1;

QString text_member(const json::Value& object, const char* key) {
    const json::Value* value = json::member(object, key);
    return value != nullptr && value->IsString() ? json::to_text(*value) : QString();
}

} // namespace

QByteArray feed_validators_payload(const FeedValidatorMap& validators) {
    json::Document document(rapidjson::kObjectType);
    json::Allocator& allocator = document.GetAllocator();
    json::add_member(document, "schema", json::Value(FEED_VALIDATORS_SCHEMA), allocator);
    json::Value feeds(rapidjson::kObjectType);
    // Sorting the addresses makes the output the same for the same map, whatever the map's
    // iteration order.
    QStringList urls = validators.keys();
    std::sort(urls.begin(), urls.end());
    for (const QString& url : urls) {
        const FeedValidators& entry = validators[url];
        json::Value object(rapidjson::kObjectType);
        json::add_member(object, "etag", json::string_value(entry.etag, allocator), allocator);
        json::add_member(object, "last_modified", json::string_value(entry.last_modified, allocator),
                         allocator);
        json::add_member(feeds, url, std::move(object), allocator);
    }
    json::add_member(document, "feeds", std::move(feeds), allocator);
    return json::to_pretty_bytes(document);
}

FeedValidatorMap load_feed_validators(const QString& path) {
    FeedValidatorMap validators;
    if (!QFileInfo::exists(path)) {
        return validators;
    }
    // The size cap makes an oversized file fail here, so it is handled like an unreadable one.
    const FileReadResult file = read_whole_file(path, MAX_FEED_VALIDATORS_FILE_BYTES);
    if (!file.ok) {
        get_logger().warning(
            QStringLiteral("Feed-Validatoren nicht lesbar, Abrufe ohne Bedingung | fehler=%1")
                .arg(file.error));
        return validators;
    }
    const json::ParseResult parsed = json::parse(file.data);
    // The schema number is not checked on reading; only the "feeds" object matters.
    const json::Value* feeds = parsed.ok() ? json::member(parsed.document, "feeds") : nullptr;
    if (feeds == nullptr || !feeds->IsObject()) {
        get_logger().warning(QStringLiteral("Feed-Validatoren beschädigt, Abrufe ohne Bedingung | fehler=%1")
                                 .arg(parsed.ok() ? QStringLiteral("kein Objekt \"feeds\"") : parsed.error));
        return validators;
    }
    for (auto it = feeds->MemberBegin(); it != feeds->MemberEnd(); ++it) {
        // A member that is not an object is skipped without a log line; the other entries still
        // load.
        if (!it->value.IsObject()) {
            continue;
        }
        FeedValidators entry{_sendable_validator(text_member(it->value, "etag")),
                             _sendable_validator(text_member(it->value, "last_modified"))};
        const QString url = json::to_text(it->name);
        // An entry is kept only when entry.empty() is false after _sendable_validator has
        // processed both values, and the address is not empty.
        if (!entry.empty() && !url.isEmpty()) {
            validators.insert(url, entry);
        }
    }
    return validators;
}

bool keep_configured_feed_validators(FeedValidatorMap& validators, const QSet<QString>& configured) {
    bool dropped = false;
    for (auto it = validators.begin(); it != validators.end();) {
        if (configured.contains(it.key())) {
            ++it;
        } else {
            // erase returns the iterator to the next entry, so the loop goes on without skipping
            // one.
            it = validators.erase(it);
            dropped = true;
        }
    }
    return dropped;
}

bool save_feed_validators(const QString& path, const FeedValidatorMap& validators) {
    QString error;
    // A failed write is logged and reported to the caller; the map itself is not changed.
    if (!atomic_write_file(path, feed_validators_payload(validators), &error)) {
        get_logger().warning(
            QStringLiteral("Feed-Validatoren konnten nicht gespeichert werden | fehler=%1").arg(error));
        return false;
    }
    return true;
}

} // namespace merevane
