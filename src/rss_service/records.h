#pragma once

// The records every part of the program passes around: one configured feed and one fetched headline.

#include "json_io/json_io.h"

#include <QList>
#include <QString>

#include <stdexcept>

namespace merevane {

struct FeedConfig {
    QString name;
    QString url;
    QString category;
    QString language = QStringLiteral("de");
    bool enabled = true;
    bool speech_enabled = true;

    bool operator==(const FeedConfig&) const = default;

    // Object with "name", "url", "category", "language", "enabled", "speech_enabled" in this order.
    json::Value as_dict(json::Allocator& allocator) const;
    // Tolerant reader: texts trimmed, missing keys take their defaults, switches by truth value.
    static FeedConfig from_dict(const json::Value& value);
};

struct Headline {
    QString uid;
    QString title;
    QString link;
    QString source;
    QString feed_url;
    QString category;
    QString language;
    QString published_iso;
    QString summary;
    QString fetched_iso;

    bool operator==(const Headline&) const = default;

    // Object with the ten field names as keys, in field order.
    json::Value as_dict(json::Allocator& allocator) const;
    static Headline from_dict(const json::Value& value);
};

// A feed problem; the message begins with the feed's name and ": ".
class FeedError : public std::runtime_error {
public:
    explicit FeedError(const QString& message);
    QString message() const { return message_; }

private:
    QString message_;
};

// The feeds of a JSON list of feed objects; feeds without address are dropped, disabled ones too
// unless `enabled_only` is false. A missing or unreadable file gives an empty list.
QList<FeedConfig> load_feeds(const QString& path, bool enabled_only = true);
// The same; `error` (when given) receives why a missing, unreadable or broken file gave no list, and is
// cleared when the file was a JSON list (even an empty one).
QList<FeedConfig> load_feeds(const QString& path, bool enabled_only, QString* error);

// First 32 hex digits of SHA-256 over "name\nraw uid\ntitle".
QString _stable_uid(const QString& source, const QString& raw_uid, const QString& title);

} // namespace merevane
