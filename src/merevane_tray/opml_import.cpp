#include "app_logging/app_logging.h"
#include "feed_health/feed_health.h"
#include "merevane_tray/merevane_tray_app.h"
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

MerevaneTrayApp::OpmlImportSummary MerevaneTrayApp::import_opml_file(const QString& path) {
    const OpmlImportPlan plan = plan_opml_import(read_opml_file(path), settings_.feeds);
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
    const QString now_iso = utc_now_iso();
    for (const FeedConfig& feed : plan.added) {
        settings_.feeds.append(feed);
        FeedStatus status = settings_.feed_statuses.value(feed.url);
        status.last_checked_iso = now_iso;
        status.last_error = CHECK_RUNNING_TEXT;
        settings_.feed_statuses.insert(feed.url, status);
    }
    // The one save, and the refresh of what shows the list.
    _after_feed_list_changed();
    _start_opml_import_check(plan.added);
    return summary;
}

MerevaneTrayApp::OpmlExportResult MerevaneTrayApp::export_opml_file(const QString& path) {
    OpmlExportResult result;
    result.feeds = static_cast<int>(settings_.feeds.size());
    QString error;
    result.ok = write_opml_file(path, settings_.feeds, &error);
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

void MerevaneTrayApp::_start_opml_import_check(const QList<FeedConfig>& feeds) {
    QStringList urls;
    for (const FeedConfig& feed : feeds) {
        opml_check_urls_.insert(feed.url);
        urls.append(feed.url);
    }
    FeedFetchPassOptions options;
    options.thread_prefix = QStringLiteral("MerevaneFeedFetch-");
    options.fetch_timeout_seconds = timings_.fetch_timeout_seconds;
    options.global_timeout_seconds = timings_.global_timeout_seconds;
    // A pass sets its flag itself when it ends, so each pass has its own; quitting sets them all.
    opml_check_cancels_.removeIf([](const auto& flag) { return flag.use_count() == 1; });
    options.cancelled = std::make_shared<std::atomic<bool>>(quitting_);
    opml_check_cancels_.append(options.cancelled);
    // Nothing is known of these feeds yet; their answers bring the validators for the next check.
    options.validators = std::make_shared<const FeedValidatorMap>();
    options.host_slots = host_slots_;
    options.retry_times = host_retry_times_;
    const UiQueuePtr queue = ui_queue_;
    get_logger().info(QStringLiteral("Importierte Feeds werden geprüft | feeds=%1").arg(feeds.size()));
    workers_.start(QStringLiteral("MerevaneSingleFeedCheck"), [options, queue, feeds, urls] {
        const std::optional<QString> failure = _run_reporting_failure(
            [&] {
                run_feed_fetch_pass(feeds, options, [&](FeedFetchPassResult pass) {
                    queue->post(QStringLiteral("opml_import_check_finished"),
                                OpmlImportCheckPayload{std::move(pass), urls});
                });
            },
            QStringLiteral("Prüfung importierter Feeds intern fehlgeschlagen"));
        if (failure) {
            FeedFetchPassResult nothing;
            nothing.cancelled = true;
            queue->post(QStringLiteral("opml_import_check_finished"), OpmlImportCheckPayload{nothing, urls});
        }
    });
}

void MerevaneTrayApp::_cancel_opml_import_checks() {
    for (const auto& flag : opml_check_cancels_) {
        flag->store(true);
    }
}

void MerevaneTrayApp::_handle_opml_import_check_finished(const OpmlImportCheckPayload& payload) {
    for (const QString& url : payload.urls) {
        opml_check_urls_.remove(url);
    }
    const FeedFetchPassResult& pass = payload.pass;
    if (pass.cancelled || quitting_) {
        emit opml_import_check_finished();
        return;
    }
    QSet<QString> configured;
    for (const FeedConfig& feed : settings_.feeds) {
        configured.insert(feed.url);
    }
    // Statuses as a check from the main window computes them: counted, but no quarantine.
    const auto store_status = [&](const QString& url, const QString& started_iso,
                                  const QList<Headline>& headlines, const QString& error, double duration) {
        if (!configured.contains(url)) {
            return;
        }
        settings_.feed_statuses.insert(
            url, _updated_feed_status(settings_.feed_statuses.find(url), started_iso,
                                      latest_headline_iso(headlines), latest_headline_title(headlines),
                                      static_cast<int>(headlines.size()), error, duration, false));
    };
    OrderedMap<FeedConfig> upgrades;
    for (const FeedFetchOutcome& result : pass.results) {
        if (result.error.isEmpty() && result.effective.url != result.configured.url) {
            upgrades.insert(result.configured.url, result.effective);
        }
    }
    if (upgrades.size() > 0) {
        _apply_feed_url_upgrades(settings_.feeds, settings_.feed_statuses, upgrades);
        for (const FeedConfig& feed : settings_.feeds) {
            configured.insert(feed.url);
        }
    }
    QStringList errors;
    for (const FeedConfig& feed : pass.timed_out + pass.not_started) {
        const QString error = QStringLiteral("%1: Zeitlimit nach %2 Sekunden")
                                  .arg(feed.name)
                                  .arg(timings_.global_timeout_seconds);
        errors.append(error);
        store_status(feed.url, utc_now_iso(), {}, error, timings_.global_timeout_seconds);
    }
    QList<Headline> headlines;
    QHash<QString, QList<Headline>> headlines_by_url;
    FeedValidatorMap validators;
    for (const FeedFetchOutcome& result : pass.results) {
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
    _guarded("opml_seen", [&] {
        merge_recent(settings_, sort_headlines(headlines));
        mark_seen(settings_, headlines);
    });
    _guarded("opml_archive", [&] {
        _queue_archive_update(settings_.feeds, headlines_by_url, QStringLiteral("OPML-Import"));
    });
    _guarded("opml_validators", [&] { _remember_feed_validators(validators); });
    save_settings();
    get_logger().info(QStringLiteral("Importierte Feeds geprüft | feeds=%1 | meldungen=%2 | fehler=%3")
                          .arg(payload.urls.size())
                          .arg(headlines.size())
                          .arg(errors.size()));
    _guarded("main_window", [this] { _refresh_main_window_content_after_check(); });
    emit opml_import_check_finished();
}

} // namespace merevane
