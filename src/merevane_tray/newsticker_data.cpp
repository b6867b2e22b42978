#include "merevane_tray/newsticker_data.h"

#include "app_logging/app_logging.h"
#include "rss_service/identity.h"
#include "settings_store/app_settings.h"

#include <QHash>
#include <unordered_map>

namespace merevane {

namespace {

// Equal headlines have equal keys, so the key of a sorted headline can be looked up by its content.
struct HeadlineHash {
    size_t operator()(const Headline& headline) const {
        return qHashMulti(0, headline.uid, headline.title, headline.feed_url, headline.published_iso);
    }
};

// Sorts newest first and carries each headline's key along.
NewstickerCache sorted_cache(const QList<Headline>& headlines, const QStringList& keys, qsizetype limit) {
    std::unordered_map<Headline, QString, HeadlineHash> key_of;
    key_of.reserve(static_cast<size_t>(headlines.size()));
    for (qsizetype i = 0; i < headlines.size(); ++i) {
        key_of.emplace(headlines[i], keys[i]);
    }
    NewstickerCache cache;
    cache.headlines = sort_headlines(headlines);
    if (cache.headlines.size() > limit) {
        cache.headlines.resize(limit);
    }
    cache.keys.reserve(cache.headlines.size());
    for (const Headline& headline : std::as_const(cache.headlines)) {
        cache.keys.append(key_of.at(headline));
    }
    return cache;
}

const QString& source_of(const Headline& headline) {
    return headline.feed_url.isEmpty() ? headline.source : headline.feed_url;
}

QList<Headline> limit_sorted_per_source(const QList<Headline>& sorted, int limit, qsizetype at_most) {
    if (limit <= 0) {
        return sorted.size() > at_most ? sorted.first(at_most) : sorted;
    }
    QList<Headline> kept;
    kept.reserve(std::min(sorted.size(), at_most));
    QHash<QString, int> counts;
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
        if (unique.size() >= NEWSTICKER_CACHE_LIMIT) {
            break;
        }
    }
    return NewstickerCache{std::move(unique), std::move(keys)};
}

NewstickerMerge _merge_newsticker(const NewstickerCache& current, const QList<Headline>& incoming) {
    NewstickerMerge merge;
    if (incoming.isEmpty()) {
        merge.cache = current;
        return merge;
    }
    QList<Headline> combined = current.headlines;
    QStringList keys = current.keys;
    QHash<QString, qsizetype> position;
    position.reserve(current.size() + incoming.size());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        position.insert(keys[i], i);
    }
    const bool first_fill = current.isEmpty();
    for (const Headline& headline : incoming) {
        QString key = _newsticker_headline_key(headline);
        if (key.isEmpty()) {
            continue;
        }
        const auto found = position.constFind(key);
        if (found != position.cend()) {
            combined[*found] = headline;
            continue;
        }
        if (!first_fill) {
            merge.new_keys.insert(key);
        }
        position.insert(key, combined.size());
        combined.append(headline);
        keys.append(std::move(key));
    }
    merge.cache = sorted_cache(combined, keys, NEWSTICKER_CACHE_LIMIT);
    return merge;
}

QList<Headline> _apply_newsticker_source_limit(const QList<Headline>& headlines, int limit) {
    const int sanitised = sanitize_newsticker_source_limit(static_cast<double>(limit));
    return limit_sorted_per_source(sort_headlines(headlines), sanitised, headlines.size());
}

QList<Headline> _newsticker_display_list(const QList<Headline>& sorted_cache, int limit) {
    const int sanitised = sanitize_newsticker_source_limit(static_cast<double>(limit));
    return limit_sorted_per_source(sorted_cache, sanitised, NEWSTICKER_DISPLAY_LIMIT);
}

QList<Headline> _filter_newsticker_headlines(const QList<Headline>& display_list,
                                             const QList<Headline>& cache, const QString& query) {
    const QString needle = case_fold(query.trimmed());
    if (needle.isEmpty()) {
        return display_list.size() > NEWSTICKER_DISPLAY_LIMIT ? display_list.first(NEWSTICKER_DISPLAY_LIMIT)
                                                              : display_list;
    }
    QList<Headline> found;
    QString text;
    for (const Headline& headline : cache) {
        text.clear();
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
    for (const FeedConfig& feed : result.timed_out) {
        payload.errors.append(
            QStringLiteral("%1: Zeitlimit nach %2 Sekunden").arg(feed.name).arg(global_timeout_seconds));
    }
    QList<Headline> headlines;
    for (const FeedFetchOutcome& outcome : result.results) {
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
    payload.headlines = sort_headlines(headlines);
    return payload;
}

} // namespace merevane
