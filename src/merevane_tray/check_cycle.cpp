/*
 * Runs the periodic RSS check on the UI side. A single-shot timer calls trigger_check, which takes
 * a snapshot of the active feeds and their statuses, arms a watchdog and hands a fetch pass to a
 * worker thread. The worker turns the pass into a CheckFinishedPayload or a CheckFailedPayload and
 * posts it through the UI queue. The handlers registered in the constructor apply a payload only
 * while its generation still equals check_generation_. Cancelling, the watchdog and a discarded
 * stale check all raise that counter, so results that arrive late are dropped. HTTP validators are
 * kept in feed_validators_ and saved to a file in the store's base directory.
 */
#include "app_logging/app_logging.h"
#include "feed_health/feed_health.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/check_rules.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/fetch_pass.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/newsticker_area.h"
#include "merevane_tray/opml_area.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/system_area.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/dates.h"
#include "rss_service/fetch.h"
#include "rss_service/identity.h"
#include "settings_store/seen_bookkeeping.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace merevane {

namespace {

// The check's outcome as the UI thread takes it: errors and new statuses of every feed, the headlines
// newest first, and the addresses that only worked under https.
CheckFinishedPayload _check_finished_payload(int generation, const FeedFetchPassResult& pass,
                                             const OrderedMap<FeedStatus>& status_copy,
                                             int global_timeout_seconds) {
    // Everything here is computed on the worker from the pass and the status snapshot alone. The
    // UI thread later decides which of these statuses it actually stores.
    CheckFinishedPayload payload;
    payload.generation = generation;
    const QString now_iso = utc_now_iso();
    // When not one fetched feed answered, the fault is most likely the connection, not the feeds: the
    // errors count, but quarantine would shut out every feed for an hour after the outage.
    const bool any_success =
        std::any_of(pass.results.cbegin(), pass.results.cend(),
                    [](const FeedFetchOutcome& result) { return result.error.isEmpty(); });
    // Given to _updated_feed_status for every failed or timed-out feed. With three feeds that all
    // fail it is false. With one success and two failures it is true.
    const bool quarantine_on_error = any_success;
    // An empty pass, with no feeds fetched and none timed out, logs nothing. The warning is only
    // for a pass where something was attempted and nothing answered.
    if (!any_success && (!pass.results.isEmpty() || !pass.timed_out.isEmpty())) {
        get_logger().warning(
            QStringLiteral("Alle abgerufenen Feeds fehlgeschlagen, keine Quarantäne | feeds=%1")
                .arg(pass.results.size() + pass.timed_out.size()));
    }
    // A timed-out feed gets an error status with no latest item, no title, a count of 0, and the
    // global limit as its duration. With a limit of 60 the message reads "Name: Zeitlimit nach 60
    // Sekunden…".
    for (const FeedConfig& feed : pass.timed_out) {
        const QString error =
            QStringLiteral("%1: Zeitlimit nach %2 Sekunden. Diese Quelle wurde übersprungen, die übrigen "
                           "Feeds wurden weiter geprüft.")
                .arg(feed.name, QString::number(global_timeout_seconds));
        payload.errors.append(error);
        payload.statuses.insert(feed.url,
                                _updated_feed_status(status_copy.find(feed.url), now_iso, {}, {}, 0, error,
                                                     global_timeout_seconds, quarantine_on_error));
        get_logger().warning(
            QStringLiteral("RSS-Feed Zeitlimit | feed=%1 | url=%2").arg(feed.name, feed.url));
    }
    // Feeds that never started get only an error line and no status entry, so their stored status
    // stays as it was when the payload is applied.
    for (const FeedConfig& feed : pass.not_started) {
        payload.errors.append(
            QStringLiteral("%1: nicht abgerufen, der Server war bis zum Zeitlimit mit anderen Feeds belegt")
                .arg(feed.name));
        get_logger().warning(
            QStringLiteral("RSS-Feed nicht abgerufen, Server belegt | feed=%1 | url=%2").arg(feed.name, feed.url));
    }
    // Failed results are keyed by the configured address. Successful ones are keyed by the
    // effective address, which may differ after an https upgrade.
    for (const FeedFetchOutcome& result : pass.results) {
        if (!result.error.isEmpty()) {
            payload.errors.append(result.error);
            const FeedStatus* previous = status_copy.find(result.configured.url);
            // A failure that carries a valid retry-after time goes through _postponed_feed_status
            // instead of being counted like an ordinary error with quarantine.
            payload.statuses.insert(
                result.configured.url,
                result.retry_after_utc.isValid()
                    ? _postponed_feed_status(previous, result.started_iso, result.error)
                    : _updated_feed_status(previous, result.started_iso, {}, {}, 0, result.error,
                                           result.duration_seconds, quarantine_on_error));
            continue;
        }
        // The configured-to-effective pairing lets the UI thread rewrite the feed entry before it
        // stores statuses under the new address.
        if (result.effective.url != result.configured.url) {
            payload.url_upgrades.insert(result.configured.url, result.effective);
        }
        // This is stored even when the validators are empty. _remember_feed_validators takes an
        // empty entry as the order to drop the old ones.
        payload.validators.insert(result.effective.url, result.validators);
        if (result.unchanged) {
            // Nothing new since the answer the validators came from: a success whose item counts stay.
            payload.unchanged_urls.insert(result.effective.url);
            // The first unchanged answer after an upgrade finds nothing under the new address yet.
            // It falls back to the configured address, so the item counts carry over.
            const FeedStatus* previous = status_copy.find(result.effective.url);
            if (previous == nullptr) {
                previous = status_copy.find(result.configured.url);
            }
            const FeedStatus kept = previous != nullptr ? *previous : FeedStatus();
            payload.statuses.insert(result.effective.url,
                                    _updated_feed_status(status_copy.find(result.effective.url),
                                                         result.started_iso, kept.latest_item_iso,
                                                         kept.latest_title, kept.headline_count, {},
                                                         result.duration_seconds));
            continue;
        }
        // All feeds' headlines are pooled for the popup and the seen bookkeeping. The per-address
        // copy feeds the archive update.
        payload.headlines.append(result.headlines);
        payload.headlines_by_url.insert(result.effective.url, result.headlines);
        payload.statuses.insert(
            result.effective.url,
            _updated_feed_status(status_copy.find(result.effective.url), result.started_iso,
                                 latest_headline_iso(result.headlines),
                                 latest_headline_title(result.headlines),
                                 static_cast<int>(result.headlines.size()), {}, result.duration_seconds));
    }
    // Sorting happens before preparation, so the parallel lists in `prepared` line up index by
    // index with payload.headlines and passing `true` below holds.
    payload.headlines = sort_headlines(payload.headlines);
    // The heavy part of the evaluation that needs nothing of the application's state.
    payload.prepared = prepare_check_evaluation(payload.headlines, true);
    return payload;
}

} // namespace

// Builds the list the worker fetches. A feed needs to be enabled, have a non-empty address and be
// out of quarantine at the current UTC time.
QList<FeedConfig> CheckArea::_active_feeds() const {
    QList<FeedConfig> feeds;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const FeedConfig& feed : ctx_.settings.feeds) {
        // A feed whose first check after an import still runs is left to that check.
        if (feed.enabled && !feed.url.isEmpty() && !areas_.opml->opml_check_urls().contains(feed.url) &&
            !_is_feed_quarantined(ctx_.settings.feed_statuses.find(feed.url), now)) {
            feeds.append(feed);
        }
    }
    return feeds;
}

// Returns the flag of the first feed with this exact address. An address that is no longer
// configured yields true.
bool CheckArea::_feed_speech_enabled(const QString& feed_url) const {
    for (const FeedConfig& feed : ctx_.settings.feeds) {
        if (feed.url == feed_url) {
            return feed.speech_enabled;
        }
    }
    return true;
}

// Stopping first keeps at most one pending check. While quitting, nothing is scheduled. The
// interval is in minutes, so 15 becomes 900000 ms.
void CheckArea::_schedule_next_check(bool immediate) {
    next_check_timer_.stop();
    if (ctx_.quitting) {
        return;
    }
    next_check_timer_.start(immediate ? IMMEDIATE_CHECK_DELAY_MS
                                      : ctx_.settings.check_interval_minutes * 60000);
}

// Seconds since the check began, from the nanosecond clock: 2500000000 ns gives 2.5. It is 0 once
// _end_check has invalidated the clock.
double CheckArea::_check_age_seconds() const {
    return check_clock_.isValid() ? static_cast<double>(check_clock_.nsecsElapsed()) / 1e9 : 0.0;
}

void CheckArea::trigger_check() {
    // Stopping the timer means a manual trigger is not followed by the scheduled one firing
    // shortly after.
    next_check_timer_.stop();
    // While inactive, no fetch runs. The tray shows the state and the timer is simply rearmed for
    // the normal interval.
    if (!ctx_.settings.active) {
        areas_.tray->_set_state(QStringLiteral("inactive"));
        _schedule_next_check(false);
        return;
    }
    // A running check younger than CHECK_STALE_SECONDS wins, and the new trigger is only reported.
    // An older one counts as hung and is ended here. Its result is then stale because the
    // generation rises below.
    if (check_running_) {
        const double age = _check_age_seconds();
        if (age <= CHECK_STALE_SECONDS) {
            areas_.tray->set_status_text(
                QStringLiteral("RSS-Prüfung läuft bereits (%1 s)").arg(static_cast<int>(age)));
            areas_.window->_sync_main_window();
            get_logger().info(QStringLiteral("RSS-Prüfung ignoriert, weil sie bereits läuft | sekunden=%1")
                                  .arg(static_cast<int>(age)));
            return;
        }
        get_logger().warning(
            QStringLiteral("Hängende RSS-Prüfung verworfen | sekunden=%1").arg(static_cast<int>(age)));
        _end_check();
    }
    // When every active feed is in quarantine, no worker starts. That function already set the
    // tray and rescheduled.
    if (_warn_if_all_feeds_quarantined()) {
        return;
    }
    check_running_ = true;
    // The worker and the watchdog both carry this number. The handlers compare it with
    // check_generation_ to tell the current check from discarded ones.
    const int generation = ++check_generation_;
    check_clock_.start();
    areas_.tray->_set_state(QStringLiteral("active"));
    areas_.tray->set_status_text(QStringLiteral("RSS-Prüfung läuft..."));
    areas_.window->_sync_main_window();
    const QList<FeedConfig> feeds = _active_feeds();
    // The worker reads this snapshot instead of ctx_.settings, which only the UI thread touches.
    const OrderedMap<FeedStatus> status_copy = ctx_.settings.feed_statuses;
    get_logger().info(QStringLiteral("RSS-Prüfung gestartet | aktive_feeds=%1").arg(feeds.size()));
    // The watchdog is armed before the worker starts, so there is no window in which a started
    // check is unwatched.
    _schedule_check_watchdog(generation);
    _start_check_worker(generation, feeds, status_copy);
}

// Looks up stored validators under both the configured address and its https form. A feed that was
// already upgraded then still sends its validators. The map is shared read-only with the worker.
std::shared_ptr<const FeedValidatorMap>
CheckArea::_validators_for_check(const QList<FeedConfig>& feeds) const {
    auto validators = std::make_shared<FeedValidatorMap>();
    for (const FeedConfig& feed : feeds) {
        for (const QString& url : {feed.url, https_upgrade_url(feed.url)}) {
            if (const auto it = feed_validators_.constFind(url); it != feed_validators_.cend()) {
                validators->insert(url, *it);
            }
        }
    }
    return validators;
}

// Merges the answered validators into feed_validators_ and drops entries for addresses no longer
// configured. The file is written only when something changed.
void CheckArea::_remember_feed_validators(const FeedValidatorMap& answered) {
    bool changed = false;
    for (auto it = answered.cbegin(); it != answered.cend(); ++it) {
        // A success without validators drops the old ones: the server no longer vouches for them.
        if (it.value().empty()) {
            // `remove` stands before `||`, so it always runs even when `changed` is already true.
            changed = feed_validators_.remove(it.key()) > 0 || changed;
        } else if (feed_validators_.value(it.key()) != it.value()) {
            feed_validators_.insert(it.key(), it.value());
            changed = true;
        }
    }
    QSet<QString> configured;
    for (const FeedConfig& feed : ctx_.settings.feeds) {
        configured.insert(feed.url);
    }
    changed = keep_configured_feed_validators(feed_validators_, configured) || changed;
    if (changed) {
        save_feed_validators(feed_validators_path_, feed_validators_);
    }
}

void CheckArea::_start_check_worker(int generation, const QList<FeedConfig>& feeds,
                                    const OrderedMap<FeedStatus>& status_copy) {
    // A pass still running from an older check gets its own flag set. This pass receives a fresh
    // flag that check_cancel_ then points to.
    if (check_cancel_) {
        // A discarded check stops its remaining requests.
        check_cancel_->store(true);
    }
    FeedFetchPassOptions options;
    options.thread_prefix = QStringLiteral("MerevaneFeedFetch-");
    options.fetch_timeout_seconds = ctx_.timings.fetch_timeout_seconds;
    options.global_timeout_seconds = ctx_.timings.global_timeout_seconds;
    options.cancelled = std::make_shared<std::atomic<bool>>(false);
    options.validators = _validators_for_check(feeds);
    options.host_slots = ctx_.host_slots;
    options.retry_times = ctx_.host_retry_times;
    check_cancel_ = options.cancelled;
    const UiQueuePtr queue = ctx_.ui_queue;
    // The task captures no `this`. It carries its own options, queue, feeds and snapshot and
    // reaches the UI thread only through queue messages, tagged with the generation.
    ctx_.workers.start(QStringLiteral("MerevaneFeedCheck"), [options, queue, feeds, status_copy, generation] {
        const std::optional<QString> failure = _run_reporting_failure(
            [&] {
                run_feed_fetch_pass(feeds, options, [&](const FeedFetchPassResult& pass) {
                    // A cancelled check has been given up by the UI thread: nothing of it counts.
                    if (pass.cancelled) {
                        return;
                    }
                    queue->post(QStringLiteral("check_finished"),
                                _check_finished_payload(generation, pass, status_copy,
                                                        options.global_timeout_seconds));
                });
            },
            QStringLiteral("RSS-Prüfung intern fehlgeschlagen"));
        // A failure reported by _run_reporting_failure becomes a check_failed message with the
        // same generation, which _handle_check_failed applies.
        if (failure) {
            queue->post(QStringLiteral("check_failed"), CheckFailedPayload{generation, *failure});
        }
    });
}

// Does nothing when no check runs. Raising the generation makes any result that is still posted
// stale. The log shows the generation just abandoned, hence the `- 1`.
void CheckArea::_cancel_running_check(const QString& reason) {
    if (!check_running_) {
        return;
    }
    ++check_generation_;
    if (check_cancel_) {
        check_cancel_->store(true);
    }
    _end_check();
    get_logger().info(QStringLiteral("RSS-Prüfung abgebrochen | generation=%1 | grund=%2")
                          .arg(check_generation_ - 1)
                          .arg(reason));
}

// Returns true when the caller must skip the check. The tray shows until when the feeds are shut
// out, the next regular check is scheduled and the main window is refreshed.
bool CheckArea::_warn_if_all_feeds_quarantined() {
    const std::optional<QDateTime> until =
        _all_active_feeds_quarantined_until(ctx_.settings.feeds, ctx_.settings.feed_statuses);
    if (!until) {
        return false;
    }
    get_logger().warning(QStringLiteral("RSS-Prüfung ausgesetzt, alle aktiven Feeds in Quarantäne | bis=%1")
                             .arg(until->toString(Qt::ISODate)));
    areas_.tray->_set_state(QStringLiteral("warning"), _all_feeds_quarantined_text(*until));
    _schedule_next_check(false);
    ctx_.guarded("main_window", [this] { areas_.window->_refresh_main_window_content_after_check(); });
    return true;
}

// Clears the running state but leaves check_generation_ alone. Callers that need late results
// dropped raise it themselves.
void CheckArea::_end_check() {
    check_running_ = false;
    check_clock_.invalidate();
    _cancel_check_watchdog();
}

void CheckArea::_schedule_check_watchdog(int generation) {
    check_watchdog_timer_.stop();
    // The timeout handler in the constructor passes watched_generation_. Restarting the
    // single-shot timer replaces any earlier watchdog.
    watched_generation_ = generation;
    check_watchdog_timer_.start(CHECK_WATCHDOG_SECONDS * 1000);
}

void CheckArea::_cancel_check_watchdog() {
    check_watchdog_timer_.stop();
}

void CheckArea::_handle_check_watchdog(int generation) {
    // A watchdog for an older generation, or one that fires after the check ended, is ignored.
    if (!check_running_ || generation != check_generation_) {
        return;
    }
    // The age is read before the clock is invalidated. Afterwards _check_age_seconds would return
    // 0.
    const int age = static_cast<int>(_check_age_seconds());
    ++check_generation_;
    check_running_ = false;
    check_clock_.invalidate();
    if (check_cancel_) {
        check_cancel_->store(true);
    }
    get_logger().warning(QStringLiteral("RSS-Prüfung per Watchdog verworfen | generation=%1 | sekunden=%2")
                             .arg(generation)
                             .arg(age));
    areas_.tray->_set_state(
        QStringLiteral("warning"),
        QStringLiteral("RSS-Prüfung nach %1 Sekunden ohne Rückmeldung verworfen. Bitte erneut prüfen.")
            .arg(age));
    _schedule_next_check(false);
}

void CheckArea::_handle_check_finished(const CheckFinishedPayload& payload) {
    // Results of discarded or cancelled generations are dropped without touching the running
    // state.
    if (payload.generation != check_generation_) {
        get_logger().info(QStringLiteral("Veraltetes RSS-Prüfergebnis ignoriert | generation=%1 | aktuell=%2")
                              .arg(payload.generation)
                              .arg(check_generation_));
        return;
    }
    _end_check();

    const QList<Headline>& headlines = payload.headlines;
    CheckSplit split;
    ctx_.guarded("statuses", [&] {
        // Upgrades are applied before the set of configured addresses is built. Statuses keyed by
        // an effective address then pass the `configured` test.
        if (!payload.url_upgrades.isEmpty()) {
            _apply_feed_url_upgrades(ctx_.settings.feeds, ctx_.settings.feed_statuses, payload.url_upgrades);
        }
        ctx_.settings.last_check_iso = utc_now_iso();
        // A feed deleted while the check ran does not come back with a status.
        QSet<QString> configured;
        for (const FeedConfig& feed : ctx_.settings.feeds) {
            configured.insert(feed.url);
        }
        for (const auto& [url, status] : payload.statuses) {
            // A single check of the feed that is under way or began after this check fetched it writes
            // the newer status; this older computation would overwrite its counts.
            const FeedStatus* stored = ctx_.settings.feed_statuses.find(url);
            const QDateTime stored_time = stored ? parse_iso_datetime(stored->last_checked_iso) : QDateTime();
            const QDateTime own_time = parse_iso_datetime(status.last_checked_iso);
            // This only holds when both timestamps parse. If either is missing or invalid, the
            // payload's status is stored.
            const bool newer_stored = stored_time.isValid() && own_time.isValid() && stored_time > own_time;
            if (configured.contains(url) && !areas_.feeds->feed_check_running_urls().contains(url) &&
                !newer_stored) {
                ctx_.settings.feed_statuses.insert(url, status);
            }
        }
    });
    ctx_.guarded("validators", [&] { _remember_feed_validators(payload.validators); });

    // A feed that answered "unchanged" was reached: failures of others are then no outage.
    if (headlines.isEmpty() && payload.unchanged_urls.isEmpty() && !payload.errors.isEmpty()) {
        ctx_.guarded("offline", [&] {
            areas_.tray->_set_state(QStringLiteral("offline"), payload.errors.first());
            ctx_.save_settings();
            get_logger().warning(
                QStringLiteral("RSS-Prüfung ohne Meldungen beendet | fehler=%1").arg(payload.errors.first()));
        });
        _schedule_next_check(false);
        ctx_.guarded("main_window", [this] { areas_.window->_refresh_main_window_content_after_check(); });
        emit check_evaluated();
        return;
    }

    ctx_.guarded("evaluation", [&] {
        // Without a prepared part, the preparation is redone here with `false`, so the split sorts
        // its fresh headlines itself.
        const std::shared_ptr<const CheckPreparation> prepared =
            payload.prepared ? payload.prepared : prepare_check_evaluation(headlines, false);
        // Split before marking: marking the check's headlines seen must not change what counts as new.
        split = split_check_headlines(headlines, *prepared, ctx_.settings.seen_uids,
                                      ctx_.settings.seen_content_keys);
        merge_recent(ctx_.settings, prepared->recent);
        mark_seen(ctx_.settings, headlines, prepared->identity_keys);
    });
    ctx_.guarded("archive", [&] {
        areas_.archive->_queue_archive_update(ctx_.settings.feeds, payload.headlines_by_url,
                                              QStringLiteral("RSS-Prüfung"));
    });
    // Read before the flag is set below, so the popup still knows this was the first completed
    // check.
    const bool first_run = !ctx_.settings.first_run_completed;
    ctx_.guarded("save", [&] {
        ctx_.settings.first_run_completed = true;
        ctx_.save_settings();
    });
    ctx_.guarded("signal", [&] {
        // The tray shows "new" before "warning": fresh headlines win even when some feeds failed.
        if (!split.fresh.isEmpty()) {
            areas_.tray->_set_state(QStringLiteral("new"));
        } else if (!payload.errors.isEmpty()) {
            areas_.tray->_set_state(QStringLiteral("warning"), payload.errors.first());
        } else {
            areas_.tray->_set_state(QStringLiteral("active"));
        }
    });
    ctx_.guarded("popup", [&] {
        // New headlines, or on the very first run everything fetched as an overview.
        QList<Headline> shown = split.fresh;
        if (shown.isEmpty() && first_run) {
            shown = headlines;
        }
        // The popup gets at most the tray's limit of headlines, along with the full count. For
        // example, 3 of 12 with the count 12.
        areas_.tray->_show_popup(shown.mid(0, areas_.tray->_popup_headline_limit()),
                                 static_cast<int>(shown.size()));
    });
    ctx_.guarded("speech", [&] { areas_.speech->_plan_speech_after_check(split); });
    get_logger().info(QStringLiteral("RSS-Prüfung beendet | meldungen=%1 | neu=%2 | fehler=%3")
                          .arg(headlines.size())
                          .arg(split.fresh.size())
                          .arg(payload.errors.size()));
    if (!payload.unchanged_urls.isEmpty()) {
        get_logger().info(
            QStringLiteral("RSS-Feeds unverändert | feeds=%1").arg(payload.unchanged_urls.size()));
    }
    ctx_.guarded("newsticker", [&] {
        // Fetched headlines reach the ticker even when none are new, as long as the ticker is on.
        if (ctx_.settings.newsticker_enabled && !headlines.isEmpty()) {
            areas_.newsticker->_merge_newsticker_headlines(headlines);
            areas_.newsticker->_schedule_newsticker_check(true);
        }
    });
    // At most once a day; an offline check does not get here.
    ctx_.guarded("update_check", [this] { areas_.system->queue_update_check(false); });
    _schedule_next_check(false);
    ctx_.guarded("main_window", [this] { areas_.window->_refresh_main_window_content_after_check(); });
    emit check_evaluated();
}

void CheckArea::_handle_check_failed(const CheckFailedPayload& payload) {
    // Same generation rule as for a finished check: a failure of a discarded check changes
    // nothing.
    if (payload.generation != check_generation_) {
        get_logger().info(QStringLiteral("Veralteten RSS-Prüffehler ignoriert | generation=%1 | aktuell=%2")
                              .arg(payload.generation)
                              .arg(check_generation_));
        return;
    }
    _end_check();
    areas_.tray->_set_state(QStringLiteral("warning"),
                            QStringLiteral("RSS-Prüfung fehlgeschlagen: %1").arg(payload.error));
    _schedule_next_check(false);
    get_logger().warning(QStringLiteral("RSS-Prüfung fehlgeschlagen | fehler=%1").arg(payload.error));
    emit check_evaluated();
}

// The text is sanitized, stored and saved. The pending check is rescheduled for the new interval
// and, if enabled, so is the newsticker.
void CheckArea::apply_interval(const QString& text) {
    ctx_.settings.check_interval_minutes = sanitize_interval(text);
    ctx_.save_settings();
    _schedule_next_check(false);
    if (ctx_.settings.newsticker_enabled) {
        areas_.newsticker->_schedule_newsticker_check();
    }
    get_logger().info(
        QStringLiteral("Intervall geändert | minuten=%1").arg(ctx_.settings.check_interval_minutes));
}

CheckArea::CheckArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {
    // Both timers are single-shot. Each is rearmed explicitly by _schedule_next_check or
    // _schedule_check_watchdog.
    for (QTimer* timer : {&next_check_timer_, &check_watchdog_timer_}) {
        timer->setSingleShot(true);
    }
    connect(&next_check_timer_, &QTimer::timeout, this,
            [this] { ctx_.guarded("trigger_check", [this] { trigger_check(); }); });
    connect(&check_watchdog_timer_, &QTimer::timeout, this,
            [this] { ctx_.guarded("watchdog", [this] { _handle_check_watchdog(watched_generation_); }); });
    // These message names match the ones posted by the worker in _start_check_worker.
    ctx_.on_ui_message<CheckFinishedPayload>(
        QStringLiteral("check_finished"),
        [this](const CheckFinishedPayload& payload) { _handle_check_finished(payload); });
    ctx_.on_ui_message<CheckFailedPayload>(
        QStringLiteral("check_failed"),
        [this](const CheckFailedPayload& payload) { _handle_check_failed(payload); });
}

CheckArea::~CheckArea() = default;

void CheckArea::_load_feed_validators() {
    // The validators live next to the settings, in the store's base directory under
    // FEED_VALIDATORS_FILENAME.
    feed_validators_path_ = QDir(ctx_.store.base_dir()).filePath(QLatin1String(FEED_VALIDATORS_FILENAME));
    feed_validators_ = load_feed_validators(feed_validators_path_);
}

// Only stops the running pass's requests. check_running_ and the generation stay, so a later
// result is still handled normally.
void CheckArea::cancel_background_work() {
    if (check_cancel_) {
        check_cancel_->store(true);
    }
}

// Cancelling first raises the generation, so a result posted during shutdown is ignored. Stopping
// the timer then drops the pending check.
void CheckArea::stop_for_quit() {
    _cancel_running_check(QStringLiteral("beenden"));
    next_check_timer_.stop();
}

} // namespace merevane
