#pragma once

// The seen maps (uid and content identity to the time a headline was last marked seen) and the short
// list of recent headlines. Plain functions on the settings record; the caller saves.

#include "settings_store/app_settings.h"

#include <QList>
#include <QString>

namespace merevane {

// Marks every headline as seen now by uid and identity key, then trims. `now_iso` (the stored UTC form)
// stands in for the clock; empty means the current time.
void mark_seen(AppSettings& settings, const QList<Headline>& headlines, const QString& now_iso = {});

// Merges the headlines into `recent_headlines`: one per storage key, newest first, at most 120.
void merge_recent(AppSettings& settings, const QList<Headline>& headlines);

// Trims both seen maps to MAX_SEEN_HEADLINES entries.
void trim_seen(AppSettings& settings);

// The `limit` newest entries, newest first; equal times keep their map order. Entries carrying the
// newest time of the map are never dropped: one check stamps all its headlines with one time, and
// dropping part of that batch would report those headlines as new at every following check.
OrderedMap<QString> _trim_timestamp_mapping(const OrderedMap<QString>& mapping, qsizetype limit);

// The identity key when there is one, else the uid.
QString _headline_storage_key(const Headline& headline);

// Adds missing seen entries for the stored recent and deferred headlines, then trims.
void _seed_seen_content_keys(AppSettings& settings, const QString& now_iso = {});

} // namespace merevane
