#pragma once

// The Newsticker's data: its cache of headlines (newest first, unique by Newsticker key), the merge that
// marks what is new, the per-source limit that makes the display list, the search filter, and the
// result of one fetch pass. Pure functions on values; the application object holds the state.

#include "merevane_tray/fetch_pass.h"
#include "rss_service/records.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace merevane {

inline constexpr int NEWSTICKER_CACHE_LIMIT = 3000;
inline constexpr int NEWSTICKER_DISPLAY_LIMIT = 1200;
// Delay of a pass asked for "at once" (switching on, after a check) and of the start at launch.
inline constexpr int NEWSTICKER_IMMEDIATE_DELAY_MS = 1000;
inline constexpr int NEWSTICKER_STARTUP_DELAY_MS = 900;

// What the Newsticker worker reports: its generation, all fetched headlines newest first, the errors.
struct NewstickerFinishedPayload {
    int generation = 0;
    QList<Headline> headlines;
    QStringList errors;
    // The Newsticker key of each headline, worked out on the worker so the UI thread need not.
    QStringList keys;
};

// The identity key, or the uid when the headline has no identity key; "" keeps it out of the cache.
QString _newsticker_headline_key(const Headline& headline);

// "Ticker-Begrenzung: {n} je Quelle", or "Ticker-Begrenzung: keine" for 0.
QString _newsticker_limit_menu_text(int limit);

// The cache with each headline's key beside it, so a merge computes keys only for what arrives.
struct NewstickerCache {
    QList<Headline> headlines;
    QStringList keys;

    bool isEmpty() const { return headlines.isEmpty(); }
    qsizetype size() const { return headlines.size(); }
};

// The start-up cache: `headlines` newest first, keyless ones left out, one per key, at most 3000.
NewstickerCache _newsticker_cache_from(const QList<Headline>& headlines);

struct NewstickerMerge {
    NewstickerCache cache;
    // Keys of the incoming headlines that the previous cache did not hold; empty when that cache was
    // empty (a first fill marks nothing).
    QSet<QString> new_keys;
};

// Incoming headlines replace cached ones with the same key; the result is sorted newest first and cut
// to 3000. `incoming` need not be sorted; `incoming_keys`, when given, are the keys of `incoming`.
NewstickerMerge _merge_newsticker(const NewstickerCache& current, const QList<Headline>& incoming,
                                  const QStringList& incoming_keys = {});

// At most `limit` headlines per source (the feed address, or the source name when it has none), newest
// first; 0 means no limit. The result is sorted newest first.
QList<Headline> _apply_newsticker_source_limit(const QList<Headline>& headlines, int limit);

// The display list of a cache that is already newest first: the per-source limit, then the first 1200.
QList<Headline> _newsticker_display_list(const QList<Headline>& sorted_cache, int limit);

// With an empty (trimmed) query the display list; otherwise every cached headline whose title, summary,
// source, category and feed address contain the query, ignoring case, in cache order. At most 1200.
QList<Headline> _filter_newsticker_headlines(const QList<Headline>& display_list,
                                             const QList<Headline>& cache, const QString& query);

// The payload of a finished pass: the headlines of all successful fetches newest first, then the errors:
// "{name}: Zeitlimit nach {seconds} Sekunden" for feeds without result, the fetch errors, and one line for
// each feed skipped because its previous fetch still runs.
NewstickerFinishedPayload _newsticker_pass_payload(int generation, const FeedFetchPassResult& result,
                                                   int global_timeout_seconds);

} // namespace merevane
