/*
 * Converts the two shared records to and from JSON objects, loads the configured feed list from a
 * JSON file and derives headline ids. as_dict and from_dict mirror each other's keys, with
 * from_dict tolerating missing ones. load_feeds reads the whole file, parses it, and keeps only
 * array entries that are objects and yield an address through FeedConfig::from_dict. Problems with
 * the file are logged and, when the caller passes a string, reported through it rather than
 * thrown.
 */
#include "rss_service/records.h"

#include "app_logging/app_logging.h"
#include "json_io/atomic_file.h"
#include "rss_service/text_clean.h"

#include <QCryptographicHash>

namespace merevane {

namespace {

// A missing key yields the fallback, and a present key of any type goes through json::to_text.
QString text_member(const json::Value& value, const char* key, const QString& fallback) {
    const json::Value* stored = json::member(value, key);
    return stored == nullptr ? fallback : json::to_text(*stored);
}

// The same rule for switches, with json::truthy deciding the value.
bool flag_member(const json::Value& value, const char* key, bool fallback) {
    const json::Value* stored = json::member(value, key);
    return stored == nullptr ? fallback : json::truthy(*stored);
}

} // namespace

json::Value FeedConfig::as_dict(json::Allocator& allocator) const {
    json::Value object(rapidjson::kObjectType);
    json::add_member(object, "name", json::string_value(name, allocator), allocator);
    json::add_member(object, "url", json::string_value(url, allocator), allocator);
    json::add_member(object, "category", json::string_value(category, allocator), allocator);
    json::add_member(object, "language", json::string_value(language, allocator), allocator);
    json::add_member(object, "enabled", json::Value(enabled), allocator);
    json::add_member(object, "speech_enabled", json::Value(speech_enabled), allocator);
    return object;
}

FeedConfig FeedConfig::from_dict(const json::Value& value) {
    FeedConfig feed;
    // Because of the trimming, a URL of only white space counts as missing in load_feeds.
    feed.name = trim_unicode(text_member(value, "name", {}));
    feed.url = trim_unicode(text_member(value, "url", {}));
    // A missing category becomes "Nachrichten", unlike a default-constructed FeedConfig, whose
    // category is empty.
    feed.category = trim_unicode(text_member(value, "category", QStringLiteral("Nachrichten")));
    feed.language = trim_unicode(text_member(value, "language", QStringLiteral("de")));
    feed.enabled = flag_member(value, "enabled", true);
    feed.speech_enabled = flag_member(value, "speech_enabled", true);
    return feed;
}

json::Value Headline::as_dict(json::Allocator& allocator) const {
    json::Value object(rapidjson::kObjectType);
    json::add_member(object, "uid", json::string_value(uid, allocator), allocator);
    json::add_member(object, "title", json::string_value(title, allocator), allocator);
    json::add_member(object, "link", json::string_value(link, allocator), allocator);
    json::add_member(object, "source", json::string_value(source, allocator), allocator);
    json::add_member(object, "feed_url", json::string_value(feed_url, allocator), allocator);
    json::add_member(object, "category", json::string_value(category, allocator), allocator);
    json::add_member(object, "language", json::string_value(language, allocator), allocator);
    json::add_member(object, "published_iso", json::string_value(published_iso, allocator), allocator);
    json::add_member(object, "summary", json::string_value(summary, allocator), allocator);
    json::add_member(object, "fetched_iso", json::string_value(fetched_iso, allocator), allocator);
    return object;
}

Headline Headline::from_dict(const json::Value& value) {
    Headline headline;
    // Unlike FeedConfig, nothing is trimmed, and every missing key becomes an empty string.
    headline.uid = text_member(value, "uid", {});
    headline.title = text_member(value, "title", {});
    headline.link = text_member(value, "link", {});
    headline.source = text_member(value, "source", {});
    headline.feed_url = text_member(value, "feed_url", {});
    headline.category = text_member(value, "category", {});
    headline.language = text_member(value, "language", {});
    headline.published_iso = text_member(value, "published_iso", {});
    headline.summary = text_member(value, "summary", {});
    headline.fetched_iso = text_member(value, "fetched_iso", {});
    return headline;
}

// what() gets the std::string conversion, while message() returns the original QString.
FeedError::FeedError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

QList<FeedConfig> load_feeds(const QString& path, bool enabled_only) {
    // Delegates with no error out-parameter.
    return load_feeds(path, enabled_only, nullptr);
}

QList<FeedConfig> load_feeds(const QString& path, bool enabled_only, QString* error) {
    QList<FeedConfig> feeds;
    // The lambda returns `feeds`, which is still empty at every place it is used.
    const auto fail = [&](const QString& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return feeds;
    };
    if (error != nullptr) {
        // Cleared first, so a successful read leaves an empty error even when no feed passes the
        // filters.
        error->clear();
    }
    const FileReadResult file = read_whole_file(path);
    if (!file.ok) {
        get_logger().warning(QStringLiteral("Feedliste konnte nicht gelesen werden | pfad=%1 | fehler=%2")
                                 .arg(path, file.error));
        return fail(file.error);
    }
    const json::ParseResult parsed = json::parse(file.data);
    if (!parsed.ok() || !parsed.document.IsArray()) {
        // A valid JSON document that is not an array reports "keine Liste" as its reason.
        const QString reason = parsed.ok() ? QStringLiteral("keine Liste") : parsed.error;
        get_logger().warning(
            QStringLiteral("Feedliste ist keine JSON-Liste | pfad=%1 | fehler=%2").arg(path, reason));
        return fail(reason);
    }
    for (const auto& item : parsed.document.GetArray()) {
        // Non-object entries are skipped without a log line.
        if (!item.IsObject()) {
            continue;
        }
        const FeedConfig feed = FeedConfig::from_dict(item);
        // Example: a feed with "enabled": false is kept only when enabled_only is false, and one
        // with no usable "url" is never kept.
        if (!feed.url.isEmpty() && (feed.enabled || !enabled_only)) {
            feeds.append(feed);
        }
    }
    return feeds;
}

QString _stable_uid(const QString& source, const QString& raw_uid, const QString& title) {
    // The newlines keep ("ab", "c") and ("a", "bc") from hashing alike.
    QByteArray text = source.toUtf8();
    text += '\n';
    text += raw_uid.toUtf8();
    text += '\n';
    text += title.toUtf8();
    // 32 hex digits are the first 16 bytes of the 32-byte digest.
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace merevane
