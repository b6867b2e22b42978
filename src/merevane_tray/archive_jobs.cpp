/*
 * Runs the archive's background jobs on workers and handles their results on the UI thread through
 * named messages on the UI queue. An update first copies the non-empty headline lists. It then
 * takes the archive write lock, adds the headlines and builds both the recent index and its tab
 * view, and posts "archive_update_finished"; the handler passes the result on to the archive tab.
 * Single-check updates run one at a time, and those arriving meanwhile are merged into one pending
 * batch. HTML refreshes are collapsed into at most one follow-up run. Quitting marks the tab's
 * jobs as given up, archives what is pending and folds the journal.
 */
#include "app_logging/app_logging.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/feeds_area.h"
#include "ui/main_window/archive_tab.h"

#include <mutex>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace merevane {

namespace {

// The reason of the archive updates of single checks.
QString single_check_reason() {
    // Both the queueing and the finish handler compare reasons against this value, so updates with
    // any other reason never wait for or clear the single-check flag.
    return QStringLiteral("Einzelabruf");
}

// The archive jobs build documents of many megabytes; give that memory back to the system afterwards so
// the program stays small while it idles for the rest of the interval.
void release_free_memory() {
#ifdef __GLIBC__
    // With a pad of zero glibc returns as much free heap to the system as it can; on other C
    // libraries nothing is released.
    malloc_trim(0);
#endif
}

} // namespace

// Only feeds with a non-empty name and at least one headline are copied. For example, {"A": [h1],
// "": [h2], "B": []} becomes {"A": [h1]}. An all-empty input starts no job and leaves the flags
// untouched. While a single-check job runs, two more checks of A bringing [h2] and [h3] wait as A:
// [h2, h3].
void ArchiveArea::_queue_archive_update(const QList<FeedConfig>& feeds,
                                        const QHash<QString, QList<Headline>>& headlines,
                                        const QString& reason) {
    QHash<QString, QList<Headline>> copied;
    for (auto it = headlines.cbegin(); it != headlines.cend(); ++it) {
        if (!it.key().isEmpty() && !it.value().isEmpty()) {
            copied.insert(it.key(), it.value());
        }
    }
    if (copied.isEmpty()) {
        return;
    }
    if (reason == single_check_reason() && single_archive_running_) {
        // A burst of single checks: one job runs, the rest waits as one merged update.
        for (auto it = copied.cbegin(); it != copied.cend(); ++it) {
            single_archive_pending_[it.key()].append(it.value());
        }
        return;
    }
    // The flag is set before the job starts so that the next single check of a burst waits.
    // Updates with other reasons neither set nor test it; they are serialized with it only by the
    // archive write lock.
    if (reason == single_check_reason()) {
        single_archive_running_ = true;
    }
    _start_archive_update(feeds, copied, reason);
}

void ArchiveArea::_start_archive_update(const QList<FeedConfig>& feeds,
                                        const QHash<QString, QList<Headline>>& copied,
                                        const QString& reason) {
    _set_archive_info(QStringLiteral("Archiv wird im Hintergrund aktualisiert..."));
    // The worker captures copies of the shared pointers, feeds and headlines, never this, so it
    // reads none of the area's state.
    const std::shared_ptr<LocalArchiveStore> archive = ctx_.archive;
    const UiQueuePtr queue = ctx_.ui_queue;
    ctx_.workers.start(QStringLiteral("MerevaneArchiveUpdate"), [archive, queue, feeds, copied, reason] {
        ArchiveUpdatePayload payload;
        payload.reason = reason;
        try {
            // The same lock is taken by the HTML, fold and rebuild jobs, so no two of them change
            // the archive files at once.
            const std::lock_guard lock(archive->write_lock());
            // The page is written only when it is asked for (opened in the browser, rebuilt).
            payload.recent_index = std::make_shared<json::Document>(archive->add_headlines(feeds, copied));
            payload.html_path = archive->html_path();
            payload.recent_view =
                std::make_shared<const ArchiveViewPayload>(archive_view_from_recent_index(*payload.recent_index));
        } catch (const std::exception& error) {
            get_logger().error(QStringLiteral("Archiv konnte nicht im Hintergrund aktualisiert werden"),
                               QString::fromUtf8(error.what()));
            payload.error = QString::fromUtf8(error.what());
        }
        release_free_memory();
        queue->post(QStringLiteral("archive_update_finished"), std::move(payload));
    });
}

// The flag is cleared before the error check, so a waiting batch starts even after a failed
// update. _queue_archive_update sets the flag again for that batch. While quitting, no batch is
// started from here.
void ArchiveArea::_handle_archive_update_finished(const ArchiveUpdatePayload& payload) {
    if (payload.reason == single_check_reason()) {
        single_archive_running_ = false;
        if (!single_archive_pending_.isEmpty() && !ctx_.quitting) {
            // std::exchange empties the pending map in the same step, so headlines arriving
            // afterwards form a new batch.
            _queue_archive_update(ctx_.settings.feeds, std::exchange(single_archive_pending_, {}),
                                  single_check_reason());
        }
    }
    // Both branches pass the payload to _archive_after_update; only the log entry differs.
    if (!payload.error.isEmpty()) {
        get_logger().warning(QStringLiteral("Archivaktualisierung fehlgeschlagen | grund=%1 | fehler=%2")
                                 .arg(payload.reason, payload.error));
        _archive_after_update(payload);
        return;
    }
    get_logger().info(QStringLiteral("Archiv im Hintergrund aktualisiert | grund=%1 | html=%2")
                          .arg(payload.reason, payload.html_path));
    _archive_after_update(payload);
}

// Requests that arrive during a run set only one flag. Three requests during a run therefore cause
// exactly one more run once it ends.
void ArchiveArea::_refresh_archive_html_async() {
    if (archive_html_running_) {
        archive_html_pending_ = true;
        return;
    }
    archive_html_running_ = true;
    const std::shared_ptr<LocalArchiveStore> archive = ctx_.archive;
    const UiQueuePtr queue = ctx_.ui_queue;
    ctx_.workers.start(QStringLiteral("MerevaneArchiveHtml"), [archive, queue] {
        ArchiveHtmlPayload payload;
        try {
            const std::lock_guard lock(archive->write_lock());
            // write_html_archive returns the path it wrote, which the handler may open.
            payload.html_path = archive->write_html_archive();
        } catch (const std::exception& error) {
            get_logger().error(QStringLiteral("Lokales HTML-Archiv konnte nicht aktualisiert werden"),
                               QString::fromUtf8(error.what()));
            payload.error = QString::fromUtf8(error.what());
        }
        release_free_memory();
        queue->post(QStringLiteral("archive_html_ready"), std::move(payload));
    });
}

void ArchiveArea::_handle_archive_html_ready(const ArchiveHtmlPayload& payload) {
    // The running flag is cleared first so that the pending follow-up below can actually start.
    archive_html_running_ = false;
    if (!payload.error.isEmpty()) {
        get_logger().warning(QStringLiteral("HTML-Archiv nicht aktualisiert | fehler=%1").arg(payload.error));
    } else {
        get_logger().info(QStringLiteral("HTML-Archiv aktualisiert | datei=%1").arg(payload.html_path));
    }
    // The page was asked for before it existed; it opens now that it is written.
    if (std::exchange(archive_open_when_ready_, false) && !ctx_.quitting) {
        if (!payload.error.isEmpty()) {
            get_logger().error(QStringLiteral("Lokales Archiv konnte nicht als HTML geschrieben werden"),
                               payload.error);
            if (ui::ArchiveTab* tab = _archive_tab()) {
                tab->show_error(QStringLiteral("Das Archiv konnte nicht geschrieben werden.\n\n") + payload.error);
            }
        } else {
            _open_archive_page(payload.html_path);
        }
    }
    // While quitting a pending refresh is dropped.
    if (archive_html_pending_ && !ctx_.quitting) {
        archive_html_pending_ = false;
        _refresh_archive_html_async();
    }
}

void ArchiveArea::_archive_pending_for_quit() {
    // Started before the quit's bounded wait for the archive jobs: the single-check results not yet
    // archived, then the fold of the journal. Each job takes the archive lock; whichever order they get
    // it in, nothing is lost: an update after the fold stays in the journal, and a fold cut short by the
    // end of the process leaves the journal too, which the next start reads.
    const QHash<QString, QList<Headline>> batch = areas_.feeds->take_single_check_archive_batch();
    for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
        single_archive_pending_[it.key()].append(it.value());
    }
    if (!single_archive_pending_.isEmpty()) {
        _start_archive_update(ctx_.settings.feeds, std::exchange(single_archive_pending_, {}),
                              single_check_reason());
    }
    const std::shared_ptr<LocalArchiveStore> archive = ctx_.archive;
    // The fold starts even when no update was started. It posts no message, so the UI hears
    // nothing of it.
    ctx_.workers.start(QStringLiteral("MerevaneArchiveFold"), [archive] {
        try {
            const std::lock_guard lock(archive->write_lock());
            archive->fold_journal();
        } catch (const std::exception& error) {
            get_logger().warning(QStringLiteral("Archivjournal beim Beenden nicht eingearbeitet | fehler=%1")
                                     .arg(QString::fromUtf8(error.what())));
        }
    });
}

// The handlers capture this and run on the UI thread when the matching message name is taken from
// the queue.
ArchiveArea::ArchiveArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {
    ctx_.on_ui_message<ArchiveUpdatePayload>(
        QStringLiteral("archive_update_finished"),
        [this](const ArchiveUpdatePayload& payload) { _handle_archive_update_finished(payload); });
    ctx_.on_ui_message<ArchiveHtmlPayload>(
        QStringLiteral("archive_html_ready"),
        [this](const ArchiveHtmlPayload& payload) { _handle_archive_html_ready(payload); });
    ctx_.on_ui_message<ArchiveLoadedPayload>(
        QStringLiteral("archive_loaded"),
        [this](const ArchiveLoadedPayload& payload) { _handle_archive_loaded(payload); });
    ctx_.on_ui_message<ArchiveRowsPayload>(
        QStringLiteral("archive_rows_ready"),
        [this](const ArchiveRowsPayload& payload) { _handle_archive_rows_ready(payload); });
    ctx_.on_ui_message<ArchiveRebuiltPayload>(
        QStringLiteral("archive_rebuilt"),
        [this](const ArchiveRebuiltPayload& payload) { _handle_archive_rebuilt(payload); });
}

ArchiveArea::~ArchiveArea() = default;

void ArchiveArea::stop_for_quit() {
    // Load and rows generations count up from 1, so -1 matches no running job. Both workers see
    // themselves as given up at their next check.
    archive_current_load_->store(-1);
    archive_current_rows_->store(-1);
    _archive_pending_for_quit();
}

} // namespace merevane
