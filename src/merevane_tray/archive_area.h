#pragma once

// The archive: the update jobs after checks, the HTML page, and the archive tab's loads, rows and rebuild.

#include "merevane_tray/app_context.h"
#include "settings_store/archive_view.h"

#include <QHash>
#include <QObject>
#include <atomic>

namespace merevane::ui {
class ArchiveTab;
} // namespace merevane::ui

namespace merevane {

struct AppAreas;

struct ArchiveUpdatePayload {
    QString reason;
    std::shared_ptr<json::Document> recent_index;
    // The same index as the archive tab shows it, built on the worker.
    ArchiveViewPayloadPtr recent_view;
    QString html_path;
    QString error;
};

struct ArchiveHtmlPayload {
    QString html_path;
    QString error;
};

// ---- archive tab: what its workers report ----
struct ArchiveLoadedPayload {
    int generation = 0;
    ArchiveViewMode mode = ArchiveViewMode::Recent;
    ArchiveViewPayloadPtr payload;
    // The load was given up for a newer one before it finished.
    bool abandoned = false;
};

struct ArchiveRowsPayload {
    int generation = 0;
    ArchiveViewMode mode = ArchiveViewMode::Recent;
    ArchiveRowsResult result;
    // What the information line needs of the request.
    bool today_only = false;
    // No search text and no feed, category or day filter.
    bool unfiltered = false;
    // How many headlines the recent index counted before it was cut to 300 rows.
    int recent_total = 0;
};

// The archive tab's information line: shown rows, the true number of hits and where they were sought.
// Without any filter the recent index's own count of the last two days is the number of hits, also when
// the index holds only 300 of them.
QString archive_info_text(const ArchiveRowsPayload& payload);

struct ArchiveRebuiltPayload {
    ArchiveViewPayloadPtr index;
    QString html_path;
    QString error;
};
// ---- end archive tab ----

class ArchiveArea : public QObject {
public:
    ArchiveArea(AppContext& ctx, const AppAreas& areas);
    ~ArchiveArea() override;
    // Quitting: the archive tab's jobs are given up and what waits to be archived is written.
    void stop_for_quit();

    struct ArchiveRowsRequest {
        int generation = 0;
        ArchiveViewMode mode = ArchiveViewMode::Recent;
        ArchiveRowQuery query;
        ArchiveViewPayloadPtr payload;
    };
    // Archive jobs.
    void _queue_archive_update(const QList<FeedConfig>& feeds,
                               const QHash<QString, QList<Headline>>& headlines, const QString& reason);
    // ---- archive tab (archive_tab.cpp) ----
    // Builds the archive tab of the open window and starts a load.
    void _populate_archive_tab();
    // Loads the payload of the current mode on a worker (`force`: also when one is present or loading).
    void _load_archive_async(bool force = false);
    // Computes the rows for the current search, filters and sort on a worker.
    void _refresh_archive_rows();
    void _refresh_archive_filter_choices();
    void clear_archive_filters();
    void open_archive_browser();
    void rebuild_archive_index();
    // The archive tab's title count; none until a payload is loaded.
    std::optional<int> _archive_headline_count() const;
    // State visible to tests.
    const ArchiveViewPayloadPtr& archive_payload() const { return archive_payload_; }
    void drop_archive_payload() { archive_payload_.reset(); }
    bool archive_load_running() const { return archive_load_running_; }
    bool archive_rebuild_running() const { return archive_rebuild_running_; }
    int archive_load_jobs_started() const { return archive_load_jobs_started_; }
    int archive_rows_jobs_started() const { return archive_rows_jobs_started_; }
    bool archive_jobs_idle() const { return !archive_load_job_busy_ && !archive_rows_job_busy_; }
    // Runs first in each of the archive tab's workers with the worker's name; tests hold workers back
    // there to line up races, or throw to make a job fail.
    void set_archive_job_gate(std::function<void(const QString& job)> gate) {
        archive_job_gate_ = std::move(gate);
    }
    ui::ArchiveTab* _archive_tab() const;
    std::function<void(const QString&)> archive_job_gate_;

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    void _refresh_archive_html_async();
    void _start_archive_update(const QList<FeedConfig>& feeds,
                               const QHash<QString, QList<Headline>>& headlines, const QString& reason);
    void _archive_pending_for_quit();
    void _handle_archive_update_finished(const ArchiveUpdatePayload& payload);
    void _handle_archive_html_ready(const ArchiveHtmlPayload& payload);
    void clear_archive_search();
    void sort_archive_table(const QString& column);
    void _handle_archive_loaded(const ArchiveLoadedPayload& payload);
    void _handle_archive_rows_ready(const ArchiveRowsPayload& payload);
    void _handle_archive_rebuilt(const ArchiveRebuiltPayload& payload);

    bool archive_html_running_ = false;
    bool archive_html_pending_ = false;
    // Single checks archive through one job at a time; what arrives meanwhile waits here, merged.
    bool single_archive_running_ = false;
    QHash<QString, QList<Headline>> single_archive_pending_;
    ArchiveViewMode _archive_mode() const;
    void _archive_search_edited();
    void _archive_filter_changed();
    void _archive_full_search_changed();
    void _open_archive_row(const QString& link);
    void _set_archive_info(const QString& text);
    void _start_archive_load_job();
    void _start_archive_rows_job(ArchiveRowsRequest request);
    // A payload from an update or a rebuild: newer than any load still under way.
    void _install_archive_payload(ArchiveViewPayloadPtr payload);
    void _archive_after_update(const ArchiveUpdatePayload& payload);
    void _open_archive_page(const QString& path);
    ArchiveViewPayloadPtr archive_payload_;
    bool archive_load_running_ = false;
    int archive_load_generation_ = 0;
    // The newest load generation, read by the load worker to notice that it was given up.
    std::shared_ptr<std::atomic<int>> archive_current_load_ = std::make_shared<std::atomic<int>>(0);
    bool archive_load_job_busy_ = false;
    int archive_rows_generation_ = 0;
    std::shared_ptr<std::atomic<int>> archive_current_rows_ = std::make_shared<std::atomic<int>>(0);
    bool archive_rows_job_busy_ = false;
    // The newest request that waits for the running rows job; a newer one replaces it.
    std::optional<ArchiveRowsRequest> archive_rows_pending_;
    bool archive_rebuild_running_ = false;
    // The page was asked for before it existed: open it once the refresh wrote it.
    bool archive_open_when_ready_ = false;
    int archive_load_jobs_started_ = 0;
    int archive_rows_jobs_started_ = 0;
};

} // namespace merevane
