#pragma once

// The validators of the last answer of each feed ("ETag", "Last-Modified") in a file of their own in the
// data folder, so the periodic check can ask for a changed body only. settings.json does not hold them.

#include "rss_service/fetch.h"

#include <QSet>
#include <QString>

namespace merevane {

inline constexpr const char* FEED_VALIDATORS_FILENAME = "feed-validatoren.json";
// A larger file is taken as damaged; the validators of a few thousand feeds need far less.
inline constexpr qint64 MAX_FEED_VALIDATORS_FILE_BYTES = 4LL * 1024 * 1024;

// The file's text: {"schema": 1, "feeds": {address: {"etag": ..., "last_modified": ...}}}, the entries in
// address order so the same validators give the same file.
QByteArray feed_validators_payload(const FeedValidatorMap& validators);

// The validators in `path`. A missing file gives none; an oversized or damaged one gives none and is
// logged (the next save replaces it). Entries whose values cannot go into a request header are left out.
FeedValidatorMap load_feed_validators(const QString& path);

// Only the entries of `configured` addresses (an empty set keeps none); false when nothing was dropped.
bool keep_configured_feed_validators(FeedValidatorMap& validators, const QSet<QString>& configured);

// Writes the file atomically; a failure is logged and returns false.
bool save_feed_validators(const QString& path, const FeedValidatorMap& validators);

} // namespace merevane
