/*
 * Window-side OPML import and export for OpmlArea. import_opml_file plans against
 * ctx_.settings.feeds, appends the new feeds with a running status, saves through the feeds area
 * and starts one background fetch pass for just those feeds. The pass result returns through the
 * UI queue under "opml_import_check_finished" to _handle_opml_import_check_finished, registered in
 * the constructor. opml_check_urls_ holds the addresses whose check is in flight, from the start
 * of the pass until the handler runs, and opml_check_cancels_ keeps each pass's cancel flag so
 * quitting can abort them all.
 */
#include "app_logging/app_logging.h"
#include "feed_health/feed_health.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/opml_area.h"
#include "merevane_tray/opml_exchange.h"
#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "settings_store/seen_bookkeeping.h"

#include <QFileInfo>

namespace merevane {

namespace {

// What the feed's status column shows while its first check runs.
const QString CHECK_RUNNING_TEXT = QStringLiteral("Wird geprüft...");

} // namespace

// The summary is filled before anything changes, so the error return leaves the settings as they
// were.
OpmlArea::OpmlImportSummary OpmlArea::import_opml_file(const QString& path) {
    const OpmlImportPlan plan = plan_opml_import(read_opml_file(path), ctx_.settings.feeds);
    OpmlImportSummary summary;
    summary.added = static_cast<int>(plan.added.size());
    summary.skipped = plan.skipped;
    summary.unreadable = plan.unreadable;
    summary.error = plan.error;
    summary.text = opml_import_summary_text(plan);
    const QString file_name = QFileInfo(path).fileName();
    if (!plan.error.isEmpty()) {
        get_logger().warning(
            QStringLiteral("OPML-Import abgelehnt | datei=%1 | fehler=%2").arg(file_name, plan.error));
        return summary;
    }
    get_logger().info(
        QStringLiteral("OPML importiert | hinzugefuegt=%1 | uebersprungen=%2 | nicht_lesbar=%3 | "
                       "datei=%4")
            .arg(summary.added)
            .arg(summary.skipped)
            .arg(summary.unreadable)
            .arg(file_name));
    if (plan.added.isEmpty()) {
        return summary;
    }
    // One timestamp for all new feeds of this import.
    const QString now_iso = utc_now_iso();
    for (const FeedConfig& feed : plan.added) {
        ctx_.settings.feeds.append(feed);
        // value() yields a default status when none is stored; last_error carries the running text
        // until the check's result replaces it.
        FeedStatus status = ctx_.settings.feed_statuses.value(feed.url);
        status.last_checked_iso = now_iso;
        status.last_error = CHECK_RUNNING_TEXT;
        ctx_.settings.feed_statuses.insert(feed.url, status);
    }
    // The one save, and the refresh of what shows the list.
    areas_.feeds->_after_feed_list_changed();
    // Started after the feeds are appended and saved, so they are in the settings when the result
    // arrives.
    _start_opml_import_check(plan.added);
    return summary;
}

OpmlArea::OpmlExportResult OpmlArea::export_opml_file(const QString& path) {
    OpmlExportResult result;
    // The count is taken before writing and is reported even when the write fails.
    result.feeds = static_cast<int>(ctx_.settings.feeds.size());
    QString error;
    result.ok = write_opml_file(path, ctx_.settings.feeds, &error);
    if (!result.ok) {
        result.text = error;
        get_logger().warning(
            QStringLiteral("OPML-Export fehlgeschlagen | datei=%1 | fehler=%2").arg(path, error));
        return result;
    }
    result.text = opml_export_summary_text(path, result.feeds);
    get_logger().info(QStringLiteral("OPML exportiert | feeds=%1 | datei=%2").arg(result.feeds).arg(path));
    return result;
}

void OpmlArea::_start_opml_import_check(const QList<FeedConfig>& feeds) {
    QStringList urls;
    for (const FeedConfig& feed : feeds) {
        // Addresses are recorded before the worker starts, so a periodic check beginning meanwhile
        // already leaves them out.
        opml_check_urls_.insert(feed.url);
        urls.append(feed.url);
    }
    FeedFetchPassOptions options;
    options.thread_prefix = QStringLiteral("MerevaneFeedFetch-");
    options.fetch_timeout_seconds = ctx_.timings.fetch_timeout_seconds;
    options.global_timeout_seconds = ctx_.timings.global_timeout_seconds;
    // A pass sets its flag itself when it ends, so each pass has its own; quitting sets them all.
    opml_check_cancels_.removeIf([](const auto& flag) { return flag.use_count() == 1; });
    // The flag starts as ctx_.quitting, so a check started while quitting begins cancelled.
    options.cancelled = std::make_shared<std::atomic<bool>>(ctx_.quitting);
    opml_check_cancels_.append(options.cancelled);
    // Nothing is known of these feeds yet; their answers bring the validators for the next check.
    options.validators = std::make_shared<const FeedValidatorMap>();
    options.host_slots = ctx_.host_slots;
    options.retry_times = ctx_.host_retry_times;
    const UiQueuePtr queue = ctx_.ui_queue;
    get_logger().info(QStringLiteral("Importierte Feeds werden geprüft | feeds=%1").arg(feeds.size()));
    // The worker lambda captures options, queue, feeds and urls by value and never touches this
    // object.
    ctx_.workers.start(QStringLiteral("MerevaneSingleFeedCheck"), [options, queue, feeds, urls] {
        const std::optional<QString> failure = _run_reporting_failure(
            [&] {
                run_feed_fetch_pass(feeds, options, [&](FeedFetchPassResult pass) {
                    queue->post(QStringLiteral("opml_import_check_finished"),
                                OpmlImportCheckPayload{std::move(pass), urls});
                });
            },
            QStringLiteral("Prüfung importierter Feeds intern fehlgeschlagen"));
        // When the pass fails internally, an empty, cancelled result is still posted with the same
        // urls, so the handler clears opml_check_urls_ and emits the finished signal.
        if (failure) {
            FeedFetchPassResult nothing;
            nothing.cancelled = true;
            queue->post(QStringLiteral("opml_import_check_finished"), OpmlImportCheckPayload{nothing, urls});
        }
    });
}

void OpmlArea::_cancel_opml_import_checks() {
    // Only sets the flags; each pass's result still arrives through the queue and is handled as
    // cancelled.
    for (const auto& flag : opml_check_cancels_) {
        flag->store(true);
    }
}

void OpmlArea::_handle_opml_import_check_finished(const OpmlImportCheckPayload& payload) {
    // Removed first on every path, including cancellation, so the periodic check takes these feeds
    // again.
    for (const QString& url : payload.urls) {
        opml_check_urls_.remove(url);
    }
    const FeedFetchPassResult& pass = payload.pass;
    // Cancelled or quitting: no statuses, seen marks, archive or validators are written; the feeds
    // keep the running status set at import.
    if (pass.cancelled || ctx_.quitting) {
        emit opml_import_check_finished();
        return;
    }
    // Statuses are stored only for addresses still configured, so a feed removed while its check
    // ran gets no status back.
    QSet<QString> configured;
    for (const FeedConfig& feed : ctx_.settings.feeds) {
        configured.insert(feed.url);
    }
    // Statuses as a check from the main window computes them: counted, but no quarantine.
    const auto store_status = [&](const QString& url, const QString& started_iso,
                                  const QList<Headline>& headlines, const QString& error, double duration) {
        if (!configured.contains(url)) {
            return;
        }
        ctx_.settings.feed_statuses.insert(
            url, _updated_feed_status(ctx_.settings.feed_statuses.find(url), started_iso,
                                      latest_headline_iso(headlines), latest_headline_title(headlines),
                                      static_cast<int>(headlines.size()), error, duration, false));
    };
    OrderedMap<FeedConfig> upgrades;
    for (const FeedFetchOutcome& result : pass.results) {
        // A successful fetch whose effective address differs from the configured one moves the
        // feed to the effective address.
        if (result.error.isEmpty() && result.effective.url != result.configured.url) {
            upgrades.insert(result.configured.url, result.effective);
        }
    }
    if (upgrades.size() > 0) {
        _apply_feed_url_upgrades(ctx_.settings.feeds, ctx_.settings.feed_statuses, upgrades);
        for (const FeedConfig& feed : ctx_.settings.feeds) {
            // Adds the moved addresses, so statuses stored under effective urls below are kept.
            configured.insert(feed.url);
        }
    }
    QStringList errors;
    // Timed-out and never-started feeds get the same error, with the global timeout as duration: a
    // 30-second limit gives "Name: Zeitlimit nach 30 Sekunden".
    for (const FeedConfig& feed : pass.timed_out + pass.not_started) {
        const QString error = QStringLiteral("%1: Zeitlimit nach %2 Sekunden")
                                  .arg(feed.name)
                                  .arg(ctx_.timings.global_timeout_seconds);
        errors.append(error);
        store_status(feed.url, utc_now_iso(), {}, error, ctx_.timings.global_timeout_seconds);
    }
    QList<Headline> headlines;
    QHash<QString, QList<Headline>> headlines_by_url;
    FeedValidatorMap validators;
    for (const FeedFetchOutcome& result : pass.results) {
        // A failed fetch is stored under its configured url with no headlines; a successful one
        // under its effective url, matching the upgrade above.
        if (!result.error.isEmpty()) {
            errors.append(result.error);
            store_status(result.configured.url, result.started_iso, {}, result.error,
                         result.duration_seconds);
            continue;
        }
        headlines.append(result.headlines);
        headlines_by_url.insert(result.effective.url, result.headlines);
        validators.insert(result.effective.url, result.validators);
        store_status(result.effective.url, result.started_iso, result.headlines, {}, result.duration_seconds);
    }
    // Known from now on, so the next check neither shows nor reads them as new.
    ctx_.guarded("opml_seen", [&] {
        // merge_recent receives the headlines sorted; mark_seen takes them as fetched.
        merge_recent(ctx_.settings, sort_headlines(headlines));
        mark_seen(ctx_.settings, headlines);
    });
    ctx_.guarded("opml_archive", [&] {
        areas_.archive->_queue_archive_update(ctx_.settings.feeds, headlines_by_url,
                                              QStringLiteral("OPML-Import"));
    });
    ctx_.guarded("opml_validators", [&] { areas_.check->_remember_feed_validators(validators); });
    // One save after upgrades, statuses and seen marks are all applied.
    ctx_.save_settings();
    get_logger().info(QStringLiteral("Importierte Feeds geprüft | feeds=%1 | meldungen=%2 | fehler=%3")
                          .arg(payload.urls.size())
                          .arg(headlines.size())
                          .arg(errors.size()));
    ctx_.guarded("main_window", [this] { areas_.window->_refresh_main_window_content_after_check(); });
    // Emitted after the refresh, on the success path as on the cancelled one.
    emit opml_import_check_finished();
}

OpmlArea::OpmlArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {
    // Results posted by the worker lambda reach the handler through ctx_'s UI messages under this
    // name.
    ctx_.on_ui_message<OpmlImportCheckPayload>(
        QStringLiteral("opml_import_check_finished"),
        [this](const OpmlImportCheckPayload& payload) { _handle_opml_import_check_finished(payload); });
}

OpmlArea::~OpmlArea() = default;

} // namespace merevane
