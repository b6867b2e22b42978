/*
 * Keeps the seen-headline bookkeeping in AppSettings: two timestamp maps, seen_uids and
 * seen_content_keys, each trimmed to MAX_SEEN_HEADLINES, and the recent_headlines list, capped at
 * MAX_RECENT_HEADLINES. mark_seen stamps headlines and then trims while protecting what it just
 * stamped. prepare_recent_merge deduplicates a new batch, and merge_recent puts it before the
 * stored list and reorders the whole. Trimming and ordering both compare text through
 * compare_code_points.
 */
#include "settings_store/seen_bookkeeping.h"

#include "app_metadata/app_metadata.h"
#include "rss_service/dates.h"
#include "rss_service/identity.h"

#include <QHash>
#include <algorithm>
#include <numeric>
#include <vector>

namespace merevane {

namespace {

// An empty argument takes utc_now_iso().
QString now_or(const QString& now_iso) {
    return now_iso.isEmpty() ? utc_now_iso() : now_iso;
}

// Text order by code point, as stored times and folded titles are compared; plain UTF-16 order would
// put characters above U+E000 before those outside the basic plane.
int compare_code_points(const QString& left, const QString& right) {
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        char16_t a = left[i].unicode();
        char16_t b = right[i].unicode();
        if (a == b) {
            continue;
        }
        // Example: U+FF01 against the high surrogate 0xD83D: plain UTF-16 order puts the surrogate
        // first, but rank gives 0x1D83D, so it sorts after U+FF01, as its code point above U+FFFF
        // does.
        const auto rank = [](char16_t c) -> char32_t {
            // Surrogates stand for code points above the basic plane: lift them above U+FFFF.
            return (c >= 0xD800 && c <= 0xDFFF) ? char32_t(c) + 0x10000 : char32_t(c);
        };
        return rank(a) < rank(b) ? -1 : 1;
    }
    if (left.size() == right.size()) {
        return 0;
    }
    // When one text is a proper prefix of the other, the shorter one sorts first.
    return left.size() < right.size() ? -1 : 1;
}

QString sort_time(const Headline& headline) {
    // A headline without a publish time sorts by its fetch time.
    return headline.published_iso.isEmpty() ? headline.fetched_iso : headline.published_iso;
}

} // namespace

// The identity key, or the uid when the identity key is empty.
QString _headline_storage_key(const Headline& headline) {
    const QString key = headline_identity_key(headline);
    return key.isEmpty() ? headline.uid : key;
}

// Keeps the newest entries up to limit, newest first by code-point order of the timestamp text;
// the map's original order is not kept. Entries carrying the newest timestamp and protected keys
// always stay, even past the limit. Example: limit 2, a:"3", b:"2", c:"3", d:"1", d protected: a
// and c share the newest time, kept_anyway is 3 and room 0, so a, c and d remain and b goes.
OrderedMap<QString> _trim_timestamp_mapping(const OrderedMap<QString>& mapping, qsizetype limit,
                                            const QSet<QString>& protected_keys) {
    if (mapping.size() <= limit) {
        return mapping;
    }
    const auto& entries = mapping.entries();
    std::vector<qsizetype> order(static_cast<size_t>(entries.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    // stable_sort keeps the map's order among equal timestamps.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return compare_code_points(entries[a].second, entries[b].second) > 0;
    });
    const QString& newest = entries[order.front()].second;
    const auto must_keep = [&](qsizetype index) {
        return entries[index].second == newest || protected_keys.contains(entries[index].first);
    };
    qsizetype kept_anyway = 0;
    for (qsizetype index = 0; index < qsizetype(entries.size()); ++index) {
        kept_anyway += must_keep(index) ? 1 : 0;
    }
    // Room for ordinary entries is whatever the limit leaves after the must-keep ones; it never
    // goes below zero.
    qsizetype room = std::max<qsizetype>(0, limit - kept_anyway);
    OrderedMap<QString> trimmed;
    trimmed.reserve(std::max(limit, kept_anyway));
    for (const qsizetype index : order) {
        if (must_keep(index)) {
            trimmed.insert(entries[index].first, entries[index].second);
        } else if (room > 0) {
            --room;
            trimmed.insert(entries[index].first, entries[index].second);
        }
    }
    return trimmed;
}

namespace {

void trim_map(OrderedMap<QString>& map, const QSet<QString>& protected_keys = {}) {
    if (map.size() > MAX_SEEN_HEADLINES) {
        map = _trim_timestamp_mapping(map, MAX_SEEN_HEADLINES, protected_keys);
    }
}

} // namespace

void trim_seen(AppSettings& settings) {
    trim_map(settings.seen_uids);
    trim_map(settings.seen_content_keys);
}

// identity_keys runs in step with headlines and must hold at least as many entries; an empty key
// marks only the uid. Every marked uid and key gets the same time, and the trim afterwards
// protects all of them.
void mark_seen(AppSettings& settings, const QList<Headline>& headlines, const QStringList& identity_keys,
               const QString& now_iso) {
    const QString now = now_or(now_iso);
    QSet<QString> uids;
    QSet<QString> keys;
    uids.reserve(headlines.size());
    keys.reserve(headlines.size());
    for (qsizetype i = 0; i < headlines.size(); ++i) {
        const Headline& headline = headlines[i];
        settings.seen_uids.insert(headline.uid, now);
        uids.insert(headline.uid);
        const QString& key = identity_keys[i];
        if (!key.isEmpty()) {
            settings.seen_content_keys.insert(key, now);
            keys.insert(key);
        }
    }
    trim_map(settings.seen_uids, uids);
    trim_map(settings.seen_content_keys, keys);
}

void mark_seen(AppSettings& settings, const QList<Headline>& headlines, const QString& now_iso) {
    QStringList identity_keys;
    identity_keys.reserve(headlines.size());
    for (const Headline& headline : headlines) {
        identity_keys.append(headline_identity_key(headline));
    }
    mark_seen(settings, headlines, identity_keys, now_iso);
}

namespace {

struct RecentSortKey {
    QString time;
    QString folded_title;
};

// Positions of `headlines` in recent-list order: newest first, then by folded title (highest first);
// equal ones keep their order.
std::vector<qsizetype> recent_order(const QList<Headline>& headlines) {
    std::vector<RecentSortKey> keys;
    keys.reserve(static_cast<size_t>(headlines.size()));
    for (const Headline& headline : headlines) {
        keys.push_back({sort_time(headline), case_fold(headline.title)});
    }
    std::vector<qsizetype> order(keys.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const RecentSortKey& left = keys[static_cast<size_t>(a)];
        const RecentSortKey& right = keys[static_cast<size_t>(b)];
        // Comparing with > 0 sorts both keys from highest to lowest.
        const int by_time = compare_code_points(left.time, right.time);
        if (by_time != 0) {
            return by_time > 0;
        }
        return compare_code_points(left.folded_title, right.folded_title) > 0;
    });
    return order;
}

// At most MAX_RECENT_HEADLINES headlines, in recent-list order.
QList<Headline> newest_in_order(const QList<Headline>& headlines) {
    const std::vector<qsizetype> order = recent_order(headlines);
    QList<Headline> newest;
    const qsizetype count = std::min<qsizetype>(MAX_RECENT_HEADLINES, qsizetype(order.size()));
    newest.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        newest.append(headlines[order[static_cast<size_t>(i)]]);
    }
    return newest;
}

} // namespace

RecentMergeInput prepare_recent_merge(const QList<Headline>& headlines, const QStringList& identity_keys) {
    RecentMergeInput input;
    QList<Headline> merged;
    QHash<QString, qsizetype> position;
    merged.reserve(headlines.size());
    position.reserve(headlines.size());
    for (qsizetype i = 0; i < headlines.size(); ++i) {
        const Headline& headline = headlines[i];
        // Without identity_keys each headline gets its storage key; with them, an empty key falls
        // back to the uid. A non-empty identity_keys must be at least as long as headlines.
        const QString key = identity_keys.isEmpty()      ? _headline_storage_key(headline)
                            : identity_keys[i].isEmpty() ? headline.uid
                                                         : identity_keys[i];
        const auto it = position.constFind(key);
        if (it != position.cend()) {
            // A repeated key replaces the earlier headline at the earlier position: keys k1, k2,
            // k1 give [third, second].
            merged[*it] = headline;
        } else {
            position.insert(key, merged.size());
            merged.append(headline);
        }
    }
    // Every deduplicated key goes into keys, including those whose headlines fall outside newest,
    // so merge_recent drops their stored copies as well.
    input.keys.reserve(position.size());
    for (auto it = position.cbegin(); it != position.cend(); ++it) {
        input.keys.insert(it.key());
    }
    input.newest = newest_in_order(merged);
    return input;
}

void merge_recent(AppSettings& settings, const RecentMergeInput& input) {
    // The new headlines come before the stored ones, so among equal ones they keep the lead; the newest
    // of the list can only be among the newest of each part.
    QList<Headline> merged = input.newest;
    QSet<QString> taken;
    for (const Headline& headline : settings.recent_headlines) {
        const QString key = _headline_storage_key(headline);
        // Stored headlines whose key came with the new batch are dropped, and among stored
        // duplicates the first one stays.
        if (!input.keys.contains(key) && !taken.contains(key)) {
            taken.insert(key);
            merged.append(headline);
        }
    }
    settings.recent_headlines = newest_in_order(merged);
}

void merge_recent(AppSettings& settings, const QList<Headline>& headlines) {
    merge_recent(settings, prepare_recent_merge(headlines));
}

// Adds the uids and identity keys of the recent and deferred speech headlines to the seen maps;
// entries already present keep their time, and empty uids or keys are skipped. The trim afterwards
// protects no key.
void _seed_seen_content_keys(AppSettings& settings, const QString& now_iso) {
    const QString now = now_or(now_iso);
    const auto seed = [&](const QList<Headline>& headlines) {
        for (const Headline& headline : headlines) {
            if (!headline.uid.isEmpty() && !settings.seen_uids.contains(headline.uid)) {
                settings.seen_uids.insert(headline.uid, now);
            }
            const QString key = headline_identity_key(headline);
            if (!key.isEmpty() && !settings.seen_content_keys.contains(key)) {
                settings.seen_content_keys.insert(key, now);
            }
        }
    };
    seed(settings.recent_headlines);
    seed(settings.deferred_speech_headlines);
    trim_seen(settings);
}

} // namespace merevane
