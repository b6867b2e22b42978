#pragma once

// One pass of parallel feed fetches: a thread per feed, a common deadline, and a cut-off after which
// late results are dropped. Everything the fetch threads touch is shared-owned by them, so a thread
// that outlives its pass never writes into freed memory, and every request carries a hard deadline and
// the pass's cancel flag so no thread hangs on forever.

#include "merevane_tray/host_slots.h"
#include "rss_service/fetch.h"
#include "rss_service/records.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace merevane {

// Feed addresses fetched right now. Shared by successive passes, so a feed whose previous fetch still
// runs is not fetched a second time in parallel.
class FetchesInFlight {
public:
    // True when `url` was free and is now held by the caller.
    bool try_claim(const QString& url);
    void release(const QString& url);
    bool contains(const QString& url) const;

private:
    mutable std::mutex mutex_;
    QSet<QString> urls_;
};

struct FeedFetchOutcome {
    FeedConfig configured;
    FeedConfig effective;
    QList<Headline> headlines;
    QString started_iso;
    QString error; // begins with "{feed name}: "; empty on success
    double duration_seconds = 0.0;
    // A conditional fetch found the feed unchanged (no headlines, no error).
    bool unchanged = false;
    // Of a conditional fetch that succeeded: the validators to keep for the effective address.
    FeedValidators validators;
    // With `error`: the server is busy and asked not to be asked before this time (429 or 503 with a
    // "Retry-After", now or on an earlier fetch of the same host). Not the feed's fault.
    QDateTime retry_after_utc;
};

struct FeedFetchPassOptions {
    // Thread names are this prefix plus the first 24 characters of the feed name.
    QString thread_prefix;
    int fetch_timeout_seconds = 12;
    int global_timeout_seconds = 90;
    // Requests keep running at most this long past the pass's deadline.
    int hard_deadline_margin_ms = 5000;
    // The pass's cancel flag: the owner sets it to end the pass early (switched off, quitting), the pass
    // sets it at the cut-off to abort requests still running. Null: the pass makes its own.
    std::shared_ptr<std::atomic<bool>> cancelled;
    // May be null: then feeds are not guarded against parallel fetches.
    std::shared_ptr<FetchesInFlight> in_flight;
    // Null: plain fetches. Otherwise every fetch is conditional on the validators known for its address
    // (none for an address not in the map) and reports the validators to keep.
    std::shared_ptr<const FeedValidatorMap> validators;
    // Caps the requests to one host at once; shared by passes that run side by side. Null: the pass
    // makes its own with MAX_REQUESTS_PER_HOST. A feed's timeouts count from its own request, not
    // from when it started to wait for a slot.
    std::shared_ptr<HostSlots> host_slots;
    // Hosts that asked for a pause: their feeds are not fetched before it ends. Null: none kept.
    std::shared_ptr<HostRetryTimes> retry_times;
};

struct FeedFetchPassResult {
    // Results that arrived before the cut-off, in the order they arrived.
    QList<FeedFetchOutcome> results;
    // Feeds without a result at the cut-off, in list order: their fetch was still running, or it ended
    // just after the cut-off; either way nothing of it counts. Empty for a cancelled pass: its feeds
    // ran out of nothing but the owner's patience.
    QList<FeedConfig> timed_out;
    // Feeds still waiting for a free slot of their host at the cut-off, in list order: never asked, so
    // they are no failure of the feed. Empty for a cancelled pass.
    QList<FeedConfig> not_started;
    // The owner cancelled the pass before its deadline.
    bool cancelled = false;
    // Feeds not fetched because their previous fetch still runs, in list order.
    QList<FeedConfig> skipped;
};

// "{name}: " + error unless the error already begins with the feed name and a colon.
QString _prefixed_feed_error(const QString& feed_name, const QString& error);

// The outcome of a feed whose host asked for a pause until `until_utc`: not fetched, an error that is no
// fault of the feed.
FeedFetchOutcome _held_off_outcome(const FeedConfig& feed, const QDateTime& until_utc);

// Fetches `feeds` in parallel (at most a few requests per host at once) and blocks until all have answered, the global deadline has passed or
// the pass was cancelled. Then it stops accepting results, hands what arrived to `deliver` at once,
// aborts the requests still running and returns when their threads have ended (bounded by the hard
// deadline).
void run_feed_fetch_pass(const QList<FeedConfig>& feeds, const FeedFetchPassOptions& options,
                         const std::function<void(FeedFetchPassResult)>& deliver);

} // namespace merevane
