#pragma once

// The seen maps (uid and content identity to the time a headline was last marked seen) and the short
// list of recent headlines. Plain functions on the settings record; the caller saves.

#include "settings_store/app_settings.h"

#include <QList>
#include <QSet>
#include <QString>

namespace merevane {

// Marks every headline as seen now by uid and identity key, then trims. `now_iso` (the stored UTC form)
// stands in for the clock; empty means the current time.
void mark_seen(AppSettings& settings, const QList<Headline>& headlines, const QString& now_iso = {});
// The same with the headlines' identity keys worked out before (parallel to `headlines`).
void mark_seen(AppSettings& settings, const QList<Headline>& headlines, const QStringList& identity_keys,
               const QString& now_iso = {});

// Merges the headlines into `recent_headlines`: one per storage key, newest first, at most 120.
void merge_recent(AppSettings& settings, const QList<Headline>& headlines);

// The part of a recent-list merge that depends on the new headlines alone, so it can be worked out away
// from the settings record: the storage keys of all of them, and the newest MAX_RECENT_HEADLINES of them
// (one per storage key, a later duplicate replacing an earlier one in its place), newest first.
struct RecentMergeInput {
    QSet<QString> keys;
    QList<Headline> newest;
};
// `identity_keys` parallel to `headlines`, or empty to work them out here.
RecentMergeInput prepare_recent_merge(const QList<Headline>& headlines,
                                      const QStringList& identity_keys = {});
// Gives the same list as merging the headlines the input was prepared from.
void merge_recent(AppSettings& settings, const RecentMergeInput& input);

// Trims both seen maps to MAX_SEEN_HEADLINES entries.
void trim_seen(AppSettings& settings);

// The `limit` newest entries, newest first; equal times keep their map order. Two kinds of entries are
// never dropped, even beyond the limit: the `protected_keys` (the headlines a caller has just marked),
// and those carrying the newest time of the map (one check stamps all its headlines with one time, so
// the save after a huge check keeps the whole batch). Dropping part of a batch would report those
// headlines as new at every following check; protecting keys rather than times also holds after the
// clock stepped back, when entries stamped in the future are newer than the current batch.
OrderedMap<QString> _trim_timestamp_mapping(const OrderedMap<QString>& mapping, qsizetype limit,
                                            const QSet<QString>& protected_keys = {});

// The identity key when there is one, else the uid.
QString _headline_storage_key(const Headline& headline);

// Adds missing seen entries for the stored recent and deferred headlines, then trims.
void _seed_seen_content_keys(AppSettings& settings, const QString& now_iso = {});

} // namespace merevane
