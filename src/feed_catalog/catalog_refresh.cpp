/*
 * Rebuilds the feed suggestion catalog. It reads the previous catalog under the file lock, tests
 * every built-in suggestion and then up to MAX_DISCOVERED_FEEDS feeds found on directory pages,
 * and writes the new document back under the lock. Refresh holds what one run shares: the network
 * client, the request limits, the refresh time and the count of successful tests.
 * refresh_feed_catalog calls test for each suggestion, calls discover once with the set of
 * addresses already tested, then calls test for each discovered candidate. Earlier OK results are
 * indexed by address, so a network-level failure can carry the last good measurements forward.
 * Cancellation throws between steps, and a run in which items were tested but none succeeded
 * leaves the file untouched.
 */
#include "feed_catalog/catalog_items.h"
#include "feed_catalog/catalog_request.h"
#include "feed_catalog/feed_catalog.h"

#include "app_logging/app_logging.h"
#include "rss_service/dates.h"
#include "rss_service/fetch.h"
#include "rss_service/parse.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QSet>
#include <cmath>
#include <stdexcept>

namespace merevane::feed_catalog {

namespace {

using detail::read_time;
using detail::RequestError;

// One feed to test, together with the source label that is written into its catalog item.
struct Candidate {
    FeedConfig feed;
    QString source;
    // Found on a directory page: third-party text, so neither the address nor any redirect it answers
    // with may lead into the user's own network.
    bool discovered = false;
};

// Everything one refresh shares: the client, the limits and the tested addresses.
class Refresh {
public:
    // options is kept by reference, so the RefreshOptions must outlive this object.
    // timeout_seconds_ rounds the configured timeout up to whole seconds, with a floor of 1: 2.3
    // becomes 3 and 0.2 becomes 1.
    Refresh(const RefreshOptions& options, QDateTime refresh_time)
        : options_(options), refresh_time_(std::move(refresh_time)),
          timeout_seconds_(qMax(1, static_cast<int>(std::ceil(options.timeout_seconds)))) {}

    void throw_if_cancelled() const {
        if (options_.cancelled != nullptr && options_.cancelled->load()) {
            throw std::runtime_error("Aktualisierung des RSS-Vorschlagskatalogs abgebrochen");
        }
    }

    // Each call builds a fresh deadline of timeout × deadline_factor, at least one second. With 10
    // s and a factor of 3 that is 30000 ms. The per-wait timeout stays timeout_seconds_, and the
    // cancel flag is passed on so http_get can abort in the middle of a transfer.
    detail::RequestLimits limits(qint64 max_bytes) const {
        const auto total_ms = static_cast<qint64>(options_.timeout_seconds * options_.deadline_factor * 1000.0);
        return detail::RequestLimits{timeout_seconds_, QDeadlineTimer(qMax<qint64>(1000, total_ms)), max_bytes,
                                     options_.cancelled};
    }

    // The measurements of one feed, or the failure that prevented them.
    json::Value test(const Candidate& candidate, const json::Value* previous_ok, json::Allocator& allocator) {
        // The item starts with the feed's own fields plus source and check time. Exactly one of
        // add_measurements, add_failure or keep_previous then adds the result fields.
        json::Value item = candidate.feed.as_dict(allocator);
        json::add_member(item, "source", json::string_value(candidate.source, allocator), allocator);
        json::add_member(item, "checked_iso", json::string_value(to_utc_iso(refresh_time_), allocator), allocator);
        try {
            detail::RequestLimits request_limits = limits(MAX_FEED_BODY_BYTES);
            // Only discovered candidates get the local-network check, which covers their first
            // address and every redirect. Built-in suggestions are fetched without it.
            if (candidate.discovered) {
                request_limits.refuse_address = [this](const QUrl& url) {
                    return local_network_refusal(url);
                };
            }
            // A status of 400 or above, an oversized body, a refused redirect and an aborted
            // transfer all arrive below as RequestError.
            const detail::Response response = detail::http_get(
                client_, QUrl(candidate.feed.url.trimmed()),
                {{"User-Agent", USER_AGENT}, {"Accept", FEED_ACCEPT_HEADER}}, request_limits);
            // A parse failure raises FeedError, which is handled below. ok_count_ grows only after
            // parsing succeeded.
            add_measurements(item, parse_feed(response.body, candidate.feed), allocator);
            ++ok_count_;
        } catch (const RequestError& error) {
            // If the run was cancelled, this failure is a consequence of that, so the whole
            // refresh stops here instead of recording an error for the feed.
            throw_if_cancelled();
            // previous_ok is null unless the last catalog listed this exact address with status
            // OK. HTTP status, size and refusal errors are not network-level, so they are always
            // recorded as failures.
            if (error.network_level() && previous_ok != nullptr) {
                // Unreachable now (offline, a dead resolver) is no news about the feed: keep what the
                // last successful test found.
                return keep_previous(std::move(item), *previous_ok, allocator);
            }
            // A request error does not name the feed, so the name is prefixed here. FeedError
            // messages below are used as they are.
            add_failure(item, candidate.feed.name + QStringLiteral(": ") + error.text(), allocator);
        } catch (const FeedError& error) {
            add_failure(item, error.message(), allocator);
        }
        return item;
    }

    // Feed links of the directory pages that were not tested yet, at most MAX_DISCOVERED_FEEDS.
    QList<Candidate> discover(QSet<QString>& tested) {
        // The cap is checked before fetching each page and after each added link, so no further
        // page is fetched once it is reached.
        QList<Candidate> found;
        // RefreshOptions can replace the built-in list of directory pages.
        const QList<feed_suggestions::DiscoveryPage> pages =
            options_.pages.value_or(feed_suggestions::FEED_DISCOVERY_PAGES());
        for (const feed_suggestions::DiscoveryPage& page : pages) {
            if (found.size() >= MAX_DISCOVERED_FEEDS) {
                break;
            }
            throw_if_cancelled();
            detail::Response response;
            try {
                // A page that fails is logged and skipped. The remaining pages and the already
                // tested suggestions are unaffected.
                response = detail::http_get(client_, QUrl(page.url), {{"User-Agent", DISCOVERY_USER_AGENT}},
                                            limits(options_.max_page_bytes));
            } catch (const RequestError& error) {
                throw_if_cancelled();
                get_logger().info(QStringLiteral("RSS-Verzeichnisseite übersprungen | seite=%1 | fehler=%2")
                                      .arg(page.name, error.text()));
                continue;
            }
            const QString source = QStringLiteral("RSS-Autodiscovery: %1").arg(page.name);
            // Links are resolved against the URL reached after redirects, so relative links on a
            // redirected page point at the site that actually served it.
            for (const FoundLink& link : collect_feed_links(response.body, response.final_url, response.content_type)) {
                // tested already holds every suggestion address, so an identical string is never
                // tested twice. Addresses that differ only in spelling count as different.
                if (tested.contains(link.url) || !_looks_like_feed_url(link.url)) {
                    continue;
                }
                // This check runs before the link is queued. test checks the address again at
                // fetch time, along with every redirect.
                if (const QString refusal = local_network_refusal(QUrl(link.url)); !refusal.isEmpty()) {
                    get_logger().info(QStringLiteral("Gefundener RSS-Feed übersprungen | seite=%1 | grund=%2")
                                          .arg(page.name, refusal));
                    continue;
                }
                // An address is marked only after it passed both filters. A refused link that
                // appears again is therefore checked again rather than silently skipped.
                tested.insert(link.url);
                // The link's label is preferred. When cleaning leaves nothing, a name is built
                // from the URL path and the page name.
                QString name = _clean_discovered_name(link.label);
                if (name.isEmpty()) {
                    name = _feed_name_from_url(link.url, page.name);
                }
                // Category and language come from the directory page. The final true marks the
                // candidate as discovered, which switches on the address check in test.
                found.append(Candidate{FeedConfig{name, link.url, page.category, page.language, true, true},
                                       source, true});
                if (found.size() >= MAX_DISCOVERED_FEEDS) {
                    break;
                }
            }
        }
        return found;
    }

    int ok_count() const { return ok_count_; }

private:
    // Hosts in local_hosts_allowed pass. resolve_host, when set, replaces the system lookup.
    QString local_network_refusal(const QUrl& url) const {
        return _local_network_refusal(url, options_.local_hosts_allowed, options_.resolve_host);
    }

    // Counts headlines published in the 24 hours before the refresh time and picks the newest one.
    // A headline with no published time falls back to its fetched time for "newest" but never
    // counts toward last_24h. A published time that is present but unreadable counts for neither.
    void add_measurements(json::Value& item, const QList<Headline>& headlines, json::Allocator& allocator) const {
        const QDateTime day_before = refresh_time_.addSecs(-24 * 3600);
        int last_24h = 0;
        std::optional<QDateTime> newest;
        QString newest_title;
        for (const Headline& headline : headlines) {
            const std::optional<QDateTime> published = read_time(headline.published_iso);
            // Inclusive bound: with a refresh at 12:00, a headline published at 12:00 the previous
            // day counts, and one at 11:59 does not.
            if (published && *published >= day_before) {
                ++last_24h;
            }
            const std::optional<QDateTime> time =
                headline.published_iso.isEmpty() ? read_time(headline.fetched_iso) : published;
            // The comparison is strict, so among equal times the first headline in list order
            // keeps the title.
            if (time && (!newest || *time > *newest)) {
                newest = time;
                newest_title = headline.title;
            }
        }
        json::add_member(item, "status", json::string_value("OK", allocator), allocator);
        json::add_member(item, "headline_count", json::Value(static_cast<int>(headlines.size())), allocator);
        json::add_member(item, "items_last_24h", json::Value(last_24h), allocator);
        json::add_member(item, "latest_item_iso",
                         json::string_value(newest ? to_utc_iso(*newest) : QString(), allocator), allocator);
        // The age stays null when no headline had a readable time. In that case the ISO time and
        // the title are empty as well.
        json::Value age(rapidjson::kNullType);
        if (newest) {
            age.SetDouble(detail::age_hours(refresh_time_, *newest));
        }
        json::add_member(item, "latest_age_hours", std::move(age), allocator);
        json::add_member(item, "latest_title", json::string_value(newest ? newest_title : QString(), allocator),
                         allocator);
        // An empty error marks success. add_failure writes the same keys, so every item has the
        // same shape whatever produced it.
        json::add_member(item, "error", json::string_value("", allocator), allocator);
    }

    // Writes the same keys as add_measurements, with zero counts and a null age, plus the error
    // text.
    static void add_failure(json::Value& item, const QString& error, json::Allocator& allocator) {
        json::add_member(item, "status", json::string_value("Fehler", allocator), allocator);
        json::add_member(item, "headline_count", json::Value(0), allocator);
        json::add_member(item, "items_last_24h", json::Value(0), allocator);
        json::add_member(item, "latest_item_iso", json::string_value("", allocator), allocator);
        json::add_member(item, "latest_age_hours", json::Value(rapidjson::kNullType), allocator);
        json::add_member(item, "latest_title", json::string_value("", allocator), allocator);
        json::add_member(item, "error", json::string_value(error, allocator), allocator);
    }

    // Copies the result fields, checked_iso included, from the last good item over the fresh ones,
    // so the item shows when it was really last measured. A key missing from the previous item
    // becomes null rather than being left out.
    static json::Value keep_previous(json::Value item, const json::Value& previous, json::Allocator& allocator) {
        for (const char* key : {"checked_iso", "status", "headline_count", "items_last_24h", "latest_item_iso",
                                "latest_age_hours", "latest_title", "error"}) {
            const json::Value* value = json::member(previous, key);
            detail::set_member(item, key, value != nullptr ? json::Value(*value, allocator) : json::Value(), allocator);
        }
        return item;
    }

    const RefreshOptions& options_;
    QDateTime refresh_time_;
    int timeout_seconds_;
    // Lives as long as this Refresh and is used for all of its requests. http_get blocks and runs
    // its loop on the calling thread, which must own this manager.
    QNetworkAccessManager client_;
    // Counts tests whose feed parsed. Results carried over by keep_previous do not count, so a
    // fully offline run ends with zero.
    int ok_count_ = 0;
};

// A missing member or a non-string member reads as an empty string.
QString text_of(const json::Value& item, const char* key) {
    const json::Value* value = json::member(item, key);
    return value != nullptr && value->IsString()
               ? QString::fromUtf8(value->GetString(), static_cast<qsizetype>(value->GetStringLength()))
               : QString();
}

// Items of the last catalog that tested "OK", by exact address.
QHash<QString, rapidjson::SizeType> previous_ok_items(const json::Document& previous) {
    // Maps each OK item's url to its index in the feeds array. Items marked local_user_feed are
    // skipped. For duplicate urls the last one wins, because insert replaces.
    QHash<QString, rapidjson::SizeType> index;
    const json::Value* feeds = json::member(previous, "feeds");
    // An absent or malformed previous catalog gives an empty index, so nothing is carried forward.
    if (feeds == nullptr || !feeds->IsArray()) {
        return index;
    }
    for (rapidjson::SizeType i = 0; i < feeds->Size(); ++i) {
        const json::Value& item = (*feeds)[i];
        if (item.IsObject() && text_of(item, "status") == QLatin1String("OK") &&
            json::member(item, "local_user_feed") == nullptr) {
            index.insert(text_of(item, "url"), i);
        }
    }
    return index;
}

} // namespace

json::Document refresh_feed_catalog(const QString& output_path, CatalogFileLock& lock,
                                    const RefreshOptions& options) {
    // One timestamp serves for check times, ages, the 24-hour window and the document header, so
    // all items agree.
    const QDateTime refresh_time = QDateTime::currentDateTimeUtc();
    // Starts as an empty object, so previous_ok_items also works when no catalog file exists or it
    // cannot be read.
    json::Document previous;
    previous.SetObject();
    {
        // The lock is held only while reading here and while writing at the end, not during the
        // network tests.
        const std::lock_guard guard(lock.mutex);
        if (std::optional<json::Document> loaded = read_catalog_document(output_path)) {
            previous = std::move(*loaded);
        }
    }
    const QHash<QString, rapidjson::SizeType> previous_ok = previous_ok_items(previous);
    // Returns a pointer into previous. Those indexes stay valid because previous is not modified
    // after the index is built.
    const auto previous_item = [&](const QString& url) -> const json::Value* {
        const auto found = previous_ok.constFind(url);
        return found == previous_ok.cend() ? nullptr : &previous["feeds"][*found];
    };

    json::Document document = detail::empty_catalog(to_utc_iso(refresh_time));
    auto& allocator = document.GetAllocator();
    // Items use the new document's allocator so they can be moved into it at the end.
    json::Value items(rapidjson::kArrayType);
    Refresh refresh(options, refresh_time);
    QSet<QString> tested;

    const QList<FeedConfig> suggestions = options.suggestions.value_or(feed_suggestions::FEED_SUGGESTIONS());
    for (const FeedConfig& feed : suggestions) {
        refresh.throw_if_cancelled();
        // Suggestion addresses enter tested before discover runs, so discovery skips them.
        tested.insert(feed.url);
        items.PushBack(refresh.test(Candidate{feed, QString::fromUtf8(BUILT_IN_CATALOG_SOURCE)},
                                    previous_item(feed.url), allocator),
                       allocator);
    }
    // Discovery starts only after every suggestion was tested, and it receives the complete set of
    // their addresses.
    for (const Candidate& candidate : refresh.discover(tested)) {
        refresh.throw_if_cancelled();
        items.PushBack(refresh.test(candidate, previous_item(candidate.feed.url), allocator), allocator);
    }
    refresh.throw_if_cancelled();
    // The catalog is kept only when items were tested and none succeeded. With no items at all,
    // the empty catalog is still written.
    if (refresh.ok_count() == 0 && !items.Empty()) {
        // Typically no network yet (a start at login): the catalog on disk stays as it was.
        throw CatalogUnreachable("Kein Vorschlag war erreichbar; der Katalog bleibt unverändert");
    }
    document["feeds"] = std::move(items);
    {
        const std::lock_guard guard(lock.mutex);
        // The write happens under the same mutex as the read, so other holders of the lock never
        // see a half-written file from this process.
        detail::write_catalog(output_path, document);
    }
    return document;
}

} // namespace merevane::feed_catalog
