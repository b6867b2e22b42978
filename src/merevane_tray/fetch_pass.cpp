/*
 * Runs one pass of parallel feed fetches. It starts a thread per distinct feed address, and each
 * thread waits for a slot of its host, fetches, and appends its outcome to the shared PassState
 * under its mutex. The calling thread waits until every thread has finished, the deadline has
 * passed or the cancel flag is set. It then closes intake, sorts feeds without a result into not
 * started or timed out, sets the cancel flag to abort what still runs, delivers, and joins the
 * threads. FetchesInFlight is a mutex-guarded address set that lets successive passes avoid
 * fetching one address twice at once.
 */
#include "merevane_tray/fetch_pass.h"

#include "app_logging/app_logging.h"
#include "rss_service/dates.h"
#include "rss_service/fetch.h"

#include <QElapsedTimer>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>
#include <vector>

namespace merevane {

namespace {

// How often the waiting thread looks at the owner's cancel flag.
constexpr auto CANCEL_LOOK_INTERVAL = std::chrono::milliseconds(100);

// What one pass shares with its fetch threads; each of them holds it, so it lives as long as the last.
struct PassState {
    std::mutex mutex;
    std::condition_variable changed;
    // Cleared at the cut-off under the mutex; a thread that finishes afterwards drops its outcome.
    bool accepting = true;
    // Threads not yet finished; the waiting loop ends once this reaches zero.
    int running = 0;
    QList<FeedFetchOutcome> results;
    // Addresses whose outcome was taken, read at the cut-off to tell which feeds got nothing.
    QSet<QString> with_result;
    // Feeds waiting for a slot of their host.
    QSet<QString> waiting;
    // Either the owner's flag or a fresh one; the pass itself sets it at the cut-off.
    std::shared_ptr<std::atomic<bool>> cancelled;
};

// Waits for a slot of `host` until the pass is cancelled, which it is at its cut-off; the pass sees the
// feed as waiting meanwhile, and lists it as never asked when the cut-off finds it so. (The pass's own
// deadline is no bound here: a waiter giving up at it could leave the list before the cut-off reads it.)
bool _acquire_host_slot(PassState& state, HostSlots& host_slots, const QString& host, const QString& url,
                        QDeadlineTimer deadline) {
    {
        const std::lock_guard lock(state.mutex);
        // Inserted before the blocking acquire, so a cut-off during the wait lists the feed as not
        // started.
        state.waiting.insert(url);
    }
    const bool acquired = host_slots.acquire(host, *state.cancelled, deadline);
    const std::lock_guard lock(state.mutex);
    // Removed whether or not a slot was won, so a feed whose fetch has begun counts as timed out
    // at the cut-off.
    state.waiting.remove(url);
    return acquired;
}

// Turns every exception into an error text, so a fetch thread never throws; effective starts as
// the configured feed, so a failed fetch still reports an address.
FeedFetchOutcome fetch_one(const FeedConfig& feed, const FeedFetchPassOptions& options,
                           const std::atomic<bool>* cancelled, QDeadlineTimer hard_deadline) {
    FeedFetchOutcome outcome;
    outcome.configured = feed;
    outcome.effective = feed;
    outcome.started_iso = utc_now_iso();
    QElapsedTimer clock;
    clock.start();
    try {
        FetchControl control;
        control.cancelled = cancelled;
        control.deadline = hard_deadline;
        if (options.validators) {
            ConditionalFetchResult result = fetch_feed_with_https_upgrade_conditional(
                feed, *options.validators, nullptr, options.fetch_timeout_seconds, control);
            outcome.headlines = std::move(result.headlines);
            outcome.effective = std::move(result.effective);
            outcome.unchanged = result.unchanged;
            outcome.validators = std::move(result.validators);
        } else {
            auto [headlines, effective] =
                fetch_feed_with_https_upgrade(feed, nullptr, options.fetch_timeout_seconds, control);
            outcome.headlines = std::move(headlines);
            outcome.effective = std::move(effective);
        }
    } catch (const FeedBusyError& error) {
        // Only this error carries a retry time, which the thread then records as a pause for the
        // whole host.
        outcome.error = error.message();
        outcome.retry_after_utc = error.retry_after_utc();
    } catch (const FeedError& error) {
        outcome.error = error.message();
    } catch (const std::exception& error) {
        outcome.error = QString::fromUtf8(error.what());
    } catch (...) {
        outcome.error = QStringLiteral("Unbekannter Fehler");
    }
    if (!outcome.error.isEmpty()) {
        // Prefixed once: an error already starting with the feed name and a colon is kept as it
        // is.
        outcome.error = _prefixed_feed_error(feed.name, outcome.error);
    }
    // Measured on success and failure alike, from the start of this call.
    outcome.duration_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return outcome;
}

} // namespace

// Builds an outcome without any request: an error naming the end of the pause in local time, and
// the retry time kept so callers can tell the pause of the host from a fault of the feed.
FeedFetchOutcome _held_off_outcome(const FeedConfig& feed, const QDateTime& until_utc) {
    FeedFetchOutcome outcome;
    outcome.configured = feed;
    outcome.effective = feed;
    outcome.started_iso = utc_now_iso();
    outcome.retry_after_utc = until_utc;
    outcome.error = _prefixed_feed_error(
        feed.name, QStringLiteral("Server bat um eine Pause bis %1; nicht abgerufen")
                       .arg(until_utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"))));
    return outcome;
}

bool FetchesInFlight::try_claim(const QString& url) {
    // Check and insert happen under one lock, so two passes can never both claim one address.
    const std::lock_guard lock(mutex_);
    if (urls_.contains(url)) {
        return false;
    }
    urls_.insert(url);
    return true;
}

void FetchesInFlight::release(const QString& url) {
    const std::lock_guard lock(mutex_);
    urls_.remove(url);
}

bool FetchesInFlight::contains(const QString& url) const {
    const std::lock_guard lock(mutex_);
    return urls_.contains(url);
}

QString _prefixed_feed_error(const QString& feed_name, const QString& error) {
    // With name "Nachrichten", the error "Nachrichten: timeout" is returned unchanged, while
    // "timeout" becomes "Nachrichten: timeout".
    if (error.startsWith(feed_name + u':')) {
        return error;
    }
    return feed_name + QStringLiteral(": ") + error;
}

void run_feed_fetch_pass(const QList<FeedConfig>& feeds, const FeedFetchPassOptions& options,
                         const std::function<void(FeedFetchPassResult)>& deliver) {
    auto state = std::make_shared<PassState>();
    // When the owner passes a flag, the cut-off below stores true into it, so it ends every pass
    // set.
    state->cancelled = options.cancelled ? options.cancelled : std::make_shared<std::atomic<bool>>(false);
    const QDeadlineTimer deadline(static_cast<qint64>(options.global_timeout_seconds) * 1000);
    // With 90 s and a 5000 ms margin, the pass stops waiting after 90 s and requests may run until
    // 95 s.
    const QDeadlineTimer hard_deadline = deadline + options.hard_deadline_margin_ms;
    const std::shared_ptr<HostSlots> host_slots =
        options.host_slots ? options.host_slots : std::make_shared<HostSlots>();

    FeedFetchPassResult result;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(feeds.size()));
    QSet<QString> claimed;
    for (const FeedConfig& feed : feeds) {
        // Two entries with one address are one fetch: the first entry's.
        if (claimed.contains(feed.url)) {
            continue;
        }
        claimed.insert(feed.url);
        // A claim held by another pass means no thread for this feed; it is only listed as
        // skipped.
        if (options.in_flight && !options.in_flight->try_claim(feed.url)) {
            result.skipped.append(feed);
            continue;
        }
        // Only a pass that claimed through in_flight releases the claim when its thread ends.
        const bool owns_claim = options.in_flight != nullptr;
        {
            const std::lock_guard lock(state->mutex);
            ++state->running;
        }
        // The thread holds its own copies of feed and options and a share of the state, so nothing
        // it reads belongs to this stack frame.
        threads.emplace_back([state, feed, options, hard_deadline, owns_claim, host_slots] {
            set_current_thread_name(options.thread_prefix + feed.name.left(24));
            const QString host = host_slot_key(feed.url);
            std::optional<FeedFetchOutcome> outcome;
            const QDateTime held_off =
                options.retry_times ? options.retry_times->held_off_until(host, QDateTime::currentDateTimeUtc())
                                    : QDateTime();
            // A host still in its pause is neither asked nor given a slot.
            if (held_off.isValid()) {
                outcome = _held_off_outcome(feed, held_off);
            } else if (_acquire_host_slot(*state, *host_slots, host, feed.url, hard_deadline)) {
                outcome = fetch_one(feed, options, state->cancelled.get(), hard_deadline);
                host_slots->release(host);
                // Later feeds of this host, in this pass or in later ones sharing retry_times, are
                // held off until then.
                if (options.retry_times && outcome->retry_after_utc.isValid()) {
                    options.retry_times->hold_off(host, outcome->retry_after_utc);
                }
            }
            // Released even when nothing was fetched, so the address is free for the next pass.
            if (owns_claim) {
                options.in_flight->release(feed.url);
            }
            {
                const std::lock_guard lock(state->mutex);
                // A cancelled pass takes nothing more, also not the error of a request the cancel ended
                // before the pass itself saw the flag.
                if (outcome && state->accepting && !state->cancelled->load()) {
                    state->with_result.insert(feed.url);
                    state->results.append(std::move(*outcome));
                }
                --state->running;
            }
            state->changed.notify_all();
        });
    }

    {
        std::unique_lock lock(state->mutex);
        // Waits in slices of at most 100 ms because the owner sets the cancel flag without
        // notifying; with 40 ms left the slice is 40 ms.
        while (state->running > 0 && !deadline.hasExpired() && !state->cancelled->load()) {
            const auto slice = std::min<std::chrono::milliseconds>(
                CANCEL_LOOK_INTERVAL, std::chrono::milliseconds(deadline.remainingTime()));
            state->changed.wait_for(lock, slice);
        }
        // From here on, the appending threads see the pass closed and drop their outcomes.
        state->accepting = false;
        result.cancelled = state->cancelled->load();
        result.results = state->results;
        QSet<QString> listed;
        // Each address is judged once (listed) in list order; skipped feeds and those with a
        // result are left out, and a cancelled pass lists none.
        for (const FeedConfig& feed : feeds) {
            if (!result.cancelled && !listed.contains(feed.url) && !state->with_result.contains(feed.url) &&
                !result.skipped.contains(feed)) {
                (state->waiting.contains(feed.url) ? result.not_started : result.timed_out).append(feed);
            }
            listed.insert(feed.url);
        }
    }
    // Nothing that arrives now counts: abort the rest.
    state->cancelled->store(true);
    // Delivered before the join, so the results do not wait for threads that are still being
    // aborted.
    deliver(std::move(result));
    for (std::thread& thread : threads) {
        thread.join();
    }
}

} // namespace merevane
