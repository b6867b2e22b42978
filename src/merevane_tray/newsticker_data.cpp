/*
 * Keeps the Newsticker's data as plain functions: a cache of unique headlines with one key each,
 * sorted newest first and capped at a fixed size, built from saved headlines and merged with new
 * fetch results. A merge replaces cached stories whose key arrives again, marks keys not seen
 * before as new, and walks the sorted cache and the sorted arrivals in one pass. From the cache
 * come the display list, capped per source and in total, and a search over all cached stories.
 * `_newsticker_pass_payload` turns a fetch pass result into sorted headlines, their keys and error
 * texts.
 */
#include "merevane_tray/newsticker_data.h"

#include "app_logging/app_logging.h"
#include "rss_service/identity.h"
#include "settings_store/app_settings.h"

#include <QHash>
#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace merevane {

namespace {

// The sort_headlines order over a list, with each title folded once and only when its time ties.
class HeadlineOrder {
public:
    // The list is held by reference and the cached folded titles by index, so the list must
    // outlive this object and keep its order while it is used.
    explicit HeadlineOrder(const QList<Headline>& headlines)
        : headlines_(headlines), folded_(static_cast<size_t>(headlines.size())) {}

    // Taking a second order lets one list be compared with another, as the merge does between
    // cache and arrivals; each side folds only its own titles.
    int compare(qsizetype a, const HeadlineOrder& other, qsizetype b) const {
        const int order = compare_headline_times(headlines_[a], other.headlines_[b]);
        return order != 0 ? order : compare_folded_titles(folded(a), other.folded(b));
    }

private:
    const QString& folded(qsizetype index) const {
        // Titles are folded on first need only, which is when two times tie.
        std::optional<QString>& title = folded_[static_cast<size_t>(index)];
        if (!title) {
            title = case_fold(headlines_[index].title);
        }
        return *title;
    }

    const QList<Headline>& headlines_;
    mutable std::vector<std::optional<QString>> folded_;
};

// Sorts headlines and their keys newest first, stable.
void sort_by_order(QList<Headline>& headlines, QStringList& keys) {
    // The sort works on indices so each headline and its key move together; `keys` must have at
    // least as many entries as `headlines`.
    std::vector<qsizetype> order(static_cast<size_t>(headlines.size()));
    std::iota(order.begin(), order.end(), 0);
    {
        // The block ends the comparer before its list is moved from below.
        const HeadlineOrder compare(headlines);
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return compare.compare(a, compare, b) < 0; });
    }
    QList<Headline> sorted_headlines;
    QStringList sorted_keys;
    sorted_headlines.reserve(headlines.size());
    sorted_keys.reserve(keys.size());
    for (const qsizetype index : order) {
        sorted_headlines.append(std::move(headlines[index]));
        sorted_keys.append(std::move(keys[index]));
    }
    headlines = std::move(sorted_headlines);
    keys = std::move(sorted_keys);
}

const QString& source_of(const Headline& headline) {
    // Headlines are grouped by feed address, or by the source name when no address is known.
    return headline.feed_url.isEmpty() ? headline.source : headline.feed_url;
}

QList<Headline> limit_sorted_per_source(const QList<Headline>& sorted, int limit, qsizetype at_most) {
    // A limit of 0 or less means no per-source limit; only the total cap applies.
    if (limit <= 0) {
        return sorted.size() > at_most ? sorted.first(at_most) : sorted;
    }
    QList<Headline> kept;
    kept.reserve(std::min(sorted.size(), at_most));
    QHash<QString, int> counts;
    // Example: limit 2 and sources A, A, A, B keep A, A, B; the third A is skipped and scanning
    // goes on, so later sources still get their share until `at_most` entries are kept.
    for (const Headline& headline : sorted) {
        if (kept.size() >= at_most) {
            break;
        }
        int& count = counts[source_of(headline)];
        if (count < limit) {
            ++count;
            kept.append(headline);
        }
    }
    return kept;
}

} // namespace

QString _newsticker_headline_key(const Headline& headline) {
    // Falls back to the uid when no identity key can be built; when both are empty callers skip
    // the headline.
    QString key = headline_identity_key(headline);
    return key.isEmpty() ? headline.uid : key;
}

QString _newsticker_limit_menu_text(int limit) {
    const int sanitised = sanitize_newsticker_source_limit(static_cast<double>(limit));
    if (sanitised > 0) {
        return QStringLiteral("Ticker-Begrenzung: %1 je Quelle").arg(sanitised);
    }
    return QStringLiteral("Ticker-Begrenzung: keine");
}

NewstickerCache _newsticker_cache_from(const QList<Headline>& headlines) {
    QList<Headline> unique;
    QStringList keys;
    QSet<QString> seen;
    unique.reserve(headlines.size());
    keys.reserve(headlines.size());
    // A damaged settings file may hold one story twice; the newest copy stays.
    for (const Headline& headline : sort_headlines(headlines)) {
        QString key = _newsticker_headline_key(headline);
        if (key.isEmpty() || seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        unique.append(headline);
        keys.append(std::move(key));
        // The cap stops the walk, so only the newest entries up to the cache limit are kept.
        if (unique.size() >= NEWSTICKER_CACHE_LIMIT) {
            break;
        }
    }
    return NewstickerCache{std::move(unique), std::move(keys)};
}

NewstickerMerge _merge_newsticker(const NewstickerCache& current, const QList<Headline>& incoming,
                                  const QStringList& incoming_keys) {
    NewstickerMerge merge;
    if (incoming.isEmpty()) {
        merge.cache = current;
        return merge;
    }
    QHash<QString, qsizetype> cached_at;
    cached_at.reserve(current.size());
    for (qsizetype i = 0; i < current.size(); ++i) {
        cached_at.insert(current.keys[i], i);
    }
    // On a first fill nothing is marked new, so the initial load does not highlight every story.
    const bool first_fill = current.isEmpty();
    // What arrives, one record per key (the last one wins), and which cached entries it replaces.
    QList<Headline> arrived;
    QStringList arrived_keys;
    QHash<QString, qsizetype> arrived_at;
    std::vector<bool> replaced(static_cast<size_t>(current.size()), false);
    // Keys are taken from the caller only when there is one per headline; otherwise each is
    // computed here.
    const bool keys_given = incoming_keys.size() == incoming.size();
    // Most of what arrives is cached already; the key (made of source, address, title and summary, or
    // the uid) of an unchanged story is taken from the cache.
    QHash<QString, qsizetype> cached_uid;
    if (!keys_given) {
        cached_uid.reserve(current.size());
        for (qsizetype i = 0; i < current.size(); ++i) {
            cached_uid.insert(current.headlines[i].uid, i);
        }
    }
    const auto key_of = [&](const Headline& headline) {
        // A cached key is reused only when the uid matches and title, summary, source and address
        // are unchanged; otherwise a fresh key is built.
        if (const auto found = cached_uid.constFind(headline.uid); found != cached_uid.cend()) {
            const Headline& cached = current.headlines[*found];
            if (cached.title == headline.title && cached.summary == headline.summary &&
                cached.source == headline.source && cached.feed_url == headline.feed_url) {
                return current.keys[*found];
            }
        }
        return _newsticker_headline_key(headline);
    };
    for (qsizetype i = 0; i < incoming.size(); ++i) {
        const Headline& headline = incoming[i];
        QString key = keys_given ? incoming_keys[i] : key_of(headline);
        if (key.isEmpty()) {
            continue;
        }
        // A key arriving twice keeps the first slot but takes the later record; it is counted only
        // once.
        if (const auto seen = arrived_at.constFind(key); seen != arrived_at.cend()) {
            arrived[*seen] = headline;
            continue;
        }
        if (const auto cached = cached_at.constFind(key); cached != cached_at.cend()) {
            // A cached entry with the same key is skipped in the merge walk below, so the arrival
            // takes its place in sorted order.
            replaced[static_cast<size_t>(*cached)] = true;
        } else if (!first_fill) {
            merge.new_keys.insert(key);
        }
        arrived_at.insert(key, arrived.size());
        arrived.append(headline);
        arrived_keys.append(std::move(key));
    }
    sort_by_order(arrived, arrived_keys);
    const HeadlineOrder old_order(current.headlines);
    const HeadlineOrder new_order(arrived);

    // The cache is sorted already: merging it with the sorted arrivals costs one pass, not a new sort.
    NewstickerCache& merged = merge.cache;
    const qsizetype limit = NEWSTICKER_CACHE_LIMIT;
    merged.headlines.reserve(std::min(limit, current.size() + arrived.size()));
    merged.keys.reserve(merged.headlines.capacity());
    qsizetype old_index = 0;
    qsizetype new_index = 0;
    // Example with times: cache 10, 5 and arrival 7 give 10, 7, 5. Entries beyond the cache limit,
    // the oldest, are dropped.
    while (merged.headlines.size() < limit) {
        // Replaced cached entries are skipped here instead of being removed beforehand, so indices
        // match `replaced`.
        while (old_index < current.size() && replaced[static_cast<size_t>(old_index)]) {
            ++old_index;
        }
        const bool old_left = old_index < current.size();
        const bool new_left = new_index < arrived.size();
        if (!old_left && !new_left) {
            break;
        }
        // On a tie the cached entry stays in front, as a stable sort of cache-then-arrivals would keep it.
        const bool take_old =
            old_left && (!new_left || old_order.compare(old_index, new_order, new_index) <= 0);
        if (take_old) {
            merged.headlines.append(current.headlines[old_index]);
            merged.keys.append(current.keys[old_index]);
            ++old_index;
        } else {
            merged.headlines.append(arrived[new_index]);
            merged.keys.append(arrived_keys[new_index]);
            ++new_index;
        }
    }
    return merge;
}

QList<Headline> _apply_newsticker_source_limit(const QList<Headline>& headlines, int limit) {
    const int sanitised = sanitize_newsticker_source_limit(static_cast<double>(limit));
    // The input is sorted first and the total cap is its own size, so only the per-source limit
    // removes entries.
    return limit_sorted_per_source(sort_headlines(headlines), sanitised, headlines.size());
}

// Expects the cache order, newest first; the result is capped at the display limit.
QList<Headline> _newsticker_display_list(const QList<Headline>& sorted_cache, int limit) {
    const int sanitised = sanitize_newsticker_source_limit(static_cast<double>(limit));
    return limit_sorted_per_source(sorted_cache, sanitised, NEWSTICKER_DISPLAY_LIMIT);
}

QList<Headline> _filter_newsticker_headlines(const QList<Headline>& display_list,
                                             const QList<Headline>& cache, const QString& query) {
    const QString needle = case_fold(query.trimmed());
    if (needle.isEmpty()) {
        // Without a query the display list is shown as is, capped at the display limit.
        return display_list.size() > NEWSTICKER_DISPLAY_LIMIT ? display_list.first(NEWSTICKER_DISPLAY_LIMIT)
                                                              : display_list;
    }
    QList<Headline> found;
    QString text;
    // A query searches the whole cache, so stories hidden by the per-source limit can still be
    // found; the first matches in cache order up to the display limit are kept.
    for (const Headline& headline : cache) {
        text.clear();
        // Spaces between the fields keep a match from joining the end of one field with the start
        // of the next.
        text.append(headline.title)
            .append(u' ')
            .append(headline.summary)
            .append(u' ')
            .append(headline.source)
            .append(u' ')
            .append(headline.category)
            .append(u' ')
            .append(headline.feed_url);
        if (case_fold(text).contains(needle)) {
            found.append(headline);
            if (found.size() >= NEWSTICKER_DISPLAY_LIMIT) {
                break;
            }
        }
    }
    return found;
}

NewstickerFinishedPayload _newsticker_pass_payload(int generation, const FeedFetchPassResult& result,
                                                   int global_timeout_seconds) {
    NewstickerFinishedPayload payload;
    payload.generation = generation;
    // Feeds that timed out or never started get one error each, naming the global timeout in
    // seconds.
    for (const FeedConfig& feed : result.timed_out + result.not_started) {
        payload.errors.append(
            QStringLiteral("%1: Zeitlimit nach %2 Sekunden").arg(feed.name, QString::number(global_timeout_seconds)));
    }
    QList<Headline> headlines;
    for (const FeedFetchOutcome& outcome : result.results) {
        // A failed feed contributes its error text and no headlines.
        if (outcome.error.isEmpty()) {
            headlines.append(outcome.headlines);
        } else {
            payload.errors.append(outcome.error);
        }
    }
    for (const FeedConfig& feed : result.skipped) {
        payload.errors.append(_prefixed_feed_error(feed.name, QStringLiteral("Vorheriger Abruf läuft noch")));
        get_logger().info(
            QStringLiteral("Newsticker-Feed übersprungen, vorheriger Abruf läuft noch | feed=%1")
                .arg(feed.name));
    }
    // Keys are computed here, one per sorted headline, so `_merge_newsticker` receives them and
    // need not build them itself.
    payload.headlines = sort_headlines(headlines);
    payload.keys.reserve(payload.headlines.size());
    for (const Headline& headline : std::as_const(payload.headlines)) {
        payload.keys.append(_newsticker_headline_key(headline));
    }
    return payload;
}

} // namespace merevane
