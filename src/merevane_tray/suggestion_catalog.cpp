// The daily refresh of the suggestion catalog of the application object.

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/suggestion_area.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/dates.h"

#include <QDir>

namespace merevane {

// Joins the store's base folder with the catalog file name, so the refresh writes into the data
// folder and not into the bundled resource.
QString SuggestionArea::suggestion_catalog_path() const {
    return QDir(ctx_.store.base_dir()).filePath(QLatin1String(feed_catalog::FEED_CATALOG_FILE_NAME));
}

// The single-shot timer delays the first refresh by SUGGESTION_CATALOG_REFRESH_DELAY_MS and calls
// it unforced, so it only runs when the day's refresh is due; setting refresh_after_checks_ lets
// later checks trigger refreshes too.
void SuggestionArea::_arm_suggestion_catalog_refresh() {
    suggestion_catalog_timer_.setSingleShot(true);
    connect(&suggestion_catalog_timer_, &QTimer::timeout, this, [this] {
        ctx_.guarded("suggestion_catalog", [this] { queue_suggestion_catalog_refresh(false); });
    });
    suggestion_catalog_timer_.start(SUGGESTION_CATALOG_REFRESH_DELAY_MS);
    refresh_after_checks_ = true;
}

// A due refresh wins; otherwise only an unreachable attempt is repeated, e.g. failed at 09:00 with
// 3600 s: a check at 09:30 (1800 s) does nothing, one at 10:05 (3900 s) forces a refresh.
void SuggestionArea::_refresh_suggestion_catalog_after_check() {
    if (suggestion_catalog_running_ || ctx_.quitting) {
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (feed_catalog::catalog_refresh_due(ctx_.settings.last_suggestion_catalog_refresh_iso, now)) {
        queue_suggestion_catalog_refresh(false);
        return;
    }
    // The attempt counted as the day's refresh although it reached nothing (no network at login): now
    // that a check got through, it is repeated, at most once per retry interval.
    if (suggestion_catalog_unreachable_at_ &&
        suggestion_catalog_unreachable_at_->secsTo(now) >= suggestion_catalog_retry_seconds_) {
        get_logger().info(QStringLiteral("RSS-Vorschlagskatalog wird erneut aktualisiert; der letzte Versuch "
                                         "erreichte keinen Feed | versuch=%1")
                              .arg(to_utc_iso(*suggestion_catalog_unreachable_at_)));
        queue_suggestion_catalog_refresh(true);
    }
}

// Returns at once while a refresh runs or the application quits; `force` skips only the due test,
// never these two.
void SuggestionArea::queue_suggestion_catalog_refresh(bool force) {
    if (suggestion_catalog_running_ || ctx_.quitting) {
        return;
    }
    if (!force && !feed_catalog::catalog_refresh_due(ctx_.settings.last_suggestion_catalog_refresh_iso,
                                                     QDateTime::currentDateTimeUtc())) {
        return;
    }
    // The attempt counts from its start: a run cut short by quitting is not repeated at the next start.
    ctx_.settings.last_suggestion_catalog_refresh_iso = utc_now_iso();
    ctx_.save_settings();
    suggestion_catalog_running_ = true;
    // A fresh flag per run, so a flag set for an earlier run cannot stop this one.
    suggestion_catalog_cancel_ = std::make_shared<std::atomic_bool>(false);

    // The lambda takes copies of the feeds and statuses and a share of the lock, so the thread
    // never reads the settings or this object, which may change or go away meanwhile.
    ctx_.workers.start(
        QStringLiteral("MerevaneFeedCatalog"),
        [queue = ctx_.ui_queue, lock = catalog_lock_, cancel = suggestion_catalog_cancel_,
         options = suggestion_catalog_options_, path = suggestion_catalog_path(),
         fallback = resource_path(QLatin1String(feed_catalog::FEED_CATALOG_FILE_NAME)),
         feeds = ctx_.settings.feeds, statuses = ctx_.settings.feed_statuses]() mutable {
            // Points into the flag owned by the captured shared_ptr, which lives as long as the
            // lambda.
            options.cancelled = cancel.get();
            const auto failed = [&queue](const QString& error, bool unreachable) {
                queue->post(QStringLiteral("suggestion_catalog_failed"), SuggestionCatalogFailure{error, unreachable});
            };
            try {
                feed_catalog::refresh_feed_catalog(path, *lock, options);
                // A cancel that arrives during the fetch stops the run before the merge and is
                // reported as an ordinary failure, not as unreachable.
                if (cancel->load()) {
                    throw std::runtime_error("Aktualisierung abgebrochen");
                }
                feed_catalog::MergeResult merged =
                    feed_catalog::merge_user_feeds_into_catalog_file(path, feeds, statuses, fallback, *lock);
                queue->post(QStringLiteral("suggestion_catalog_refreshed"),
                            SuggestionCatalogPayload{
                                std::make_shared<const json::Document>(std::move(merged.document))});
            } catch (const feed_catalog::CatalogUnreachable& error) {
                // Only this exception sets `unreachable`, which later allows the repetition before
                // the day is over.
                failed(QString::fromUtf8(error.what()), true);
            } catch (const std::exception& error) {
                failed(QString::fromUtf8(error.what()), false);
            } catch (...) {
                failed(QStringLiteral("Unbekannter Fehler"), false);
            }
        });
}

// Runs on the UI thread via the queued message; clearing the unreachable time ends any pending
// repetition.
void SuggestionArea::_handle_suggestion_catalog_refreshed(const SuggestionCatalogPayload& payload) {
    suggestion_catalog_running_ = false;
    suggestion_catalog_unreachable_at_.reset();
    // The end time overwrites the start time recorded when the run was queued.
    ctx_.settings.last_suggestion_catalog_refresh_iso = utc_now_iso();
    ctx_.save_settings();
    int count = 0;
    // A missing document or a "feeds" member that is absent or not an array leaves the logged
    // count at 0.
    if (payload.document) {
        if (const json::Value* feeds = json::member(*payload.document, "feeds"); feeds && feeds->IsArray()) {
            count = static_cast<int>(feeds->Size());
        }
    }
    // The suggestions table reads the new file the next time it is filled, which is now when it is shown.
    _drop_suggestion_catalog();
    _populate_feed_suggestions_if_ready();
    emit suggestion_catalog_refreshed();
    get_logger().info(QStringLiteral("RSS-Vorschlagskatalog im Hintergrund aktualisiert | anzahl=%1").arg(count));
    emit suggestion_catalog_refresh_done();
}

// Sets or clears the unreachable time by the outcome, so only the latest failure decides whether a
// repetition is allowed.
void SuggestionArea::_handle_suggestion_catalog_failed(const QString& error, bool unreachable) {
    suggestion_catalog_running_ = false;
    // Any failure counts as the day's attempt; one that reached nothing may be repeated sooner.
    suggestion_catalog_unreachable_at_ =
        unreachable ? std::optional<QDateTime>(QDateTime::currentDateTimeUtc()) : std::nullopt;
    ctx_.settings.last_suggestion_catalog_refresh_iso = utc_now_iso();
    ctx_.save_settings();
    get_logger().warning(QStringLiteral("RSS-Vorschlagskatalog konnte nicht aktualisiert werden | fehler=%1").arg(error));
    emit suggestion_catalog_refresh_done();
}

// Stopping the timer first keeps the delayed first refresh from starting after quitting has begun;
// without a refresh ever started there is nothing to wait for.
void SuggestionArea::_cancel_suggestion_catalog_refresh() {
    suggestion_catalog_timer_.stop();
    if (!suggestion_catalog_cancel_) {
        return;
    }
    suggestion_catalog_cancel_->store(true);
    // The wait is bounded by QUIT_SUGGESTION_CATALOG_WAIT_MS; on time-out quitting goes on and
    // only a warning is logged.
    if (!ctx_.workers.wait_for(QStringLiteral("MerevaneFeedCatalog"),
                               std::chrono::milliseconds(QUIT_SUGGESTION_CATALOG_WAIT_MS))) {
        get_logger().warning(QStringLiteral("RSS-Vorschlagskatalog beim Beenden nicht abgeschlossen"));
    }
}

SuggestionArea::SuggestionArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {
    // A program that runs for weeks refreshes once a day too, but only while the network is there.
    connect(areas_.check, &CheckArea::check_evaluated, this, [this] {
        // Triggers only once armed, not while the tray shows "offline", and not while the delayed
        // first refresh is still pending.
        if (refresh_after_checks_ && areas_.tray->state() != QLatin1String("offline") &&
            !suggestion_catalog_timer_.isActive()) {
            ctx_.guarded("suggestion_catalog", [this] { _refresh_suggestion_catalog_after_check(); });
        }
    });
    ctx_.on_ui_message<SuggestionCatalogPayload>(
        QStringLiteral("suggestion_catalog_refreshed"),
        [this](const SuggestionCatalogPayload& payload) { _handle_suggestion_catalog_refreshed(payload); });
    // Accepts a SuggestionCatalogFailure or a bare QString, which counts as reachable; any other
    // payload type is ignored.
    ctx_.register_ui_handler(QStringLiteral("suggestion_catalog_failed"), [this](const std::any& payload) {
        if (const auto* failure = std::any_cast<SuggestionCatalogFailure>(&payload)) {
            _handle_suggestion_catalog_failed(failure->error, failure->unreachable);
        } else if (const auto* error = std::any_cast<QString>(&payload)) {
            _handle_suggestion_catalog_failed(*error);
        }
    });
}

SuggestionArea::~SuggestionArea() = default;

// Only raises the flag and does not wait, unlike _cancel_suggestion_catalog_refresh.
void SuggestionArea::cancel_background_work() {
    if (suggestion_catalog_cancel_) {
        suggestion_catalog_cancel_->store(true);
    }
}

} // namespace merevane
