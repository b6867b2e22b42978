// The archive tab of the main window: loading the recent index or the full archive, computing the rows
// shown, opening rows and the archive page, and rebuilding the index. Loads and row computations run on
// workers, one at a time each, and are matched to the newest request by generation.

#include "ui/main_window/archive_tab.h"

#include "app_logging/app_logging.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/identity.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/tooltips.h"
#include "ui/overlays/overlay_window.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace merevane {

namespace {

// The shown text of the no-filter choice; filter_value turns it into the empty string, which is
// how settings store "no filter".
const QString ALL = QStringLiteral("Alle");

QString filter_value(const QString& shown) {
    return shown == ALL ? QString() : shown;
}

// "Alle" followed by the names sorted by their case folding.
QStringList sorted_names(QSet<QString> names) {
    // Each name is paired with its case_fold key and the pairs are sorted. Names are ordered by
    // folded key, and by the name itself when two keys are equal.
    QStringList list(names.begin(), names.end());
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& name : list) {
        keyed.emplace_back(case_fold(name), name);
    }
    std::sort(keyed.begin(), keyed.end());
    QStringList sorted;
    for (auto& [key, name] : keyed) {
        sorted.append(name);
    }
    return sorted;
}

bool valid_column(const QString& column) {
    // Stored sort columns are checked against ARCHIVE_COLUMNS; an unknown stored column falls back
    // to "date", and an unknown sort request is ignored.
    return std::any_of(std::begin(ARCHIVE_COLUMNS), std::end(ARCHIVE_COLUMNS),
                       [&](const char* key) { return column == QLatin1String(key); });
}

QString loading_text(ArchiveViewMode mode) {
    return mode == ArchiveViewMode::Full ? QStringLiteral("Vollständiges Archiv wird im Hintergrund geladen...")
                                         : QStringLiteral("Lokaler Archivindex wird im Hintergrund geladen...");
}

bool matches_mode(const ArchiveViewPayloadPtr& payload, ArchiveViewMode mode) {
    // A null payload matches no mode, so callers treat it like a payload of the wrong mode.
    return payload != nullptr && payload->mode == mode;
}

} // namespace

// The count of hits is the result's matches, except in the recent mode without filters, where the
// larger of it and recent_total is used. For example, 300 rows, 300 matches and recent_total 1200
// give "Anzeige: 300 von 1200 Treffern aus den letzten 2 Tagen".
QString archive_info_text(const ArchiveRowsPayload& payload) {
    const int shown = static_cast<int>(payload.result.rows.size());
    int matches = payload.result.matches;
    if (payload.mode == ArchiveViewMode::Recent && payload.unfiltered) {
        matches = std::max(matches, payload.recent_total);
    }
    QString scope;
    if (payload.mode == ArchiveViewMode::Full) {
        scope = payload.today_only ? QStringLiteral("Treffern von heute im vollständigen Archiv")
                                   : QStringLiteral("Treffern im vollständigen Archiv");
    } else {
        scope = payload.today_only ? QStringLiteral("Treffern von heute")
                                   : QStringLiteral("Treffern aus den letzten 2 Tagen");
    }
    return QStringLiteral("Anzeige: %1 von %2 %3 (maximal 300 Zeilen). Das vollständige Archiv liegt auf der "
                          "Festplatte.")
        .arg(shown)
        .arg(matches)
        .arg(scope);
}

ui::ArchiveTab* ArchiveArea::_archive_tab() const {
    const ui::MainWindow* window = areas_.window->main_window();
    ui::ArchiveTab* tab = window != nullptr ? window->archive_tab() : nullptr;
    // Only a tab that is already built is returned; every method that goes through here does
    // nothing to the tab before it is built.
    return tab != nullptr && tab->built() ? tab : nullptr;
}

ArchiveViewMode ArchiveArea::_archive_mode() const {
    return ctx_.settings.archive_full_search ? ArchiveViewMode::Full : ArchiveViewMode::Recent;
}

std::optional<int> ArchiveArea::_archive_headline_count() const {
    if (archive_payload_ == nullptr) {
        return std::nullopt;
    }
    // Reports the payload's recent_count whatever mode the payload was loaded for.
    return archive_payload_->recent_count;
}

void ArchiveArea::_set_archive_info(const QString& text) {
    if (ui::ArchiveTab* tab = _archive_tab()) {
        tab->set_info(text);
    }
}

void ArchiveArea::_populate_archive_tab() {
    ui::MainWindow* window = areas_.window->main_window();
    // Unlike _archive_tab, this needs only an existing tab, not a built one, since it builds the
    // tab itself.
    if (window == nullptr || window->archive_tab() == nullptr) {
        return;
    }
    ui::ArchiveTab* tab = window->archive_tab();
    if (!valid_column(ctx_.settings.archive_sort_column)) {
        ctx_.settings.archive_sort_column = QStringLiteral("date");
    }
    tab->build(ctx_.settings.archive_search, ctx_.settings.archive_today_only,
               ctx_.settings.archive_full_search);
    tab->set_sort(ctx_.settings.archive_sort_column, ctx_.settings.archive_sort_reverse);
    tab->set_path(QDir::toNativeSeparators(ctx_.archive->html_path()));
    // UniqueConnection keeps a second populate of the same tab from connecting each signal twice.
    connect(tab, &ui::ArchiveTab::searchEdited, this, &ArchiveArea::_archive_search_edited,
            Qt::UniqueConnection);
    connect(tab, &ui::ArchiveTab::clearSearchClicked, this, &ArchiveArea::clear_archive_search,
            Qt::UniqueConnection);
    connect(tab, &ui::ArchiveTab::filterChanged, this, &ArchiveArea::_archive_filter_changed,
            Qt::UniqueConnection);
    connect(tab, &ui::ArchiveTab::fullSearchToggled, this, &ArchiveArea::_archive_full_search_changed,
            Qt::UniqueConnection);
    connect(tab, &ui::ArchiveTab::resetFiltersClicked, this, &ArchiveArea::clear_archive_filters,
            Qt::UniqueConnection);
    connect(tab, &ui::ArchiveTab::sortRequested, this, &ArchiveArea::sort_archive_table,
            Qt::UniqueConnection);
    connect(tab, &ui::ArchiveTab::rowOpened, this, &ArchiveArea::_open_archive_row, Qt::UniqueConnection);
    connect(tab, &ui::ArchiveTab::openBrowserClicked, this, &ArchiveArea::open_archive_browser,
            Qt::UniqueConnection);
    connect(tab, &ui::ArchiveTab::rebuildClicked, this, &ArchiveArea::rebuild_archive_index,
            Qt::UniqueConnection);
    areas_.window->tooltips().install_text_tooltips(tab);
    // Without a payload the rows refresh clears the table and starts the load, and the call below
    // then returns because a load is running. With a payload of the current mode, the call below
    // asks for rows once more.
    _refresh_archive_filter_choices();
    _refresh_archive_rows();
    areas_.window->_set_main_tab_titles();
    _load_archive_async(false);
}

// Choices combine the payload's names with the configured feeds' trimmed names and categories.
// Empty configured names are skipped, so a feed removed from settings stays a choice while the
// archive still holds it.
void ArchiveArea::_refresh_archive_filter_choices() {
    QSet<QString> feeds;
    QSet<QString> categories;
    if (archive_payload_ != nullptr) {
        for (const QString& name : archive_payload_->feed_names) {
            feeds.insert(name);
        }
        for (const QString& name : archive_payload_->categories) {
            categories.insert(name);
        }
    }
    for (const FeedConfig& feed : ctx_.settings.feeds) {
        if (const QString name = feed.name.trimmed(); !name.isEmpty()) {
            feeds.insert(name);
        }
        if (const QString category = feed.category.trimmed(); !category.isEmpty()) {
            categories.insert(category);
        }
    }
    // A stored filter that names nothing any more falls back to "Alle".
    if (!feeds.contains(ctx_.settings.archive_feed_filter)) {
        ctx_.settings.archive_feed_filter.clear();
    }
    if (!categories.contains(ctx_.settings.archive_category_filter)) {
        ctx_.settings.archive_category_filter.clear();
    }
    if (ui::ArchiveTab* tab = _archive_tab()) {
        tab->set_filter_choices(sorted_names(feeds), sorted_names(categories),
                                ctx_.settings.archive_feed_filter, ctx_.settings.archive_category_filter);
    }
}

// A forced call during a running load bumps the generation twice. With load 3 running, generation
// 4 gives it up and 5 is the new request. The busy job is not restarted here; its handler starts
// the next job. An unforced call with a payload of the current mode only refreshes the rows.
void ArchiveArea::_load_archive_async(bool force) {
    if (archive_load_running_) {
        if (!force) {
            return;
        }
        // The running load is given up; it notices through the generation and stops early.
        ++archive_load_generation_;
        archive_current_load_->store(archive_load_generation_);
        archive_load_running_ = false;
    }
    const ArchiveViewMode mode = _archive_mode();
    if (!force && matches_mode(archive_payload_, mode)) {
        _refresh_archive_rows();
        return;
    }
    ++archive_load_generation_;
    archive_current_load_->store(archive_load_generation_);
    archive_load_running_ = true;
    _set_archive_info(loading_text(mode));
    // At most one load job at a time: a newer request waits for it and then starts with the newest mode.
    if (!archive_load_job_busy_) {
        _start_archive_load_job();
    }
}

void ArchiveArea::_start_archive_load_job() {
    archive_load_job_busy_ = true;
    ++archive_load_jobs_started_;
    // The generation and mode are read when the job starts, so a request that waited for a busy
    // job runs with the newest mode.
    const int generation = archive_load_generation_;
    const ArchiveViewMode mode = _archive_mode();
    const std::shared_ptr<LocalArchiveStore> archive = ctx_.archive;
    const UiQueuePtr queue = ctx_.ui_queue;
    const std::shared_ptr<std::atomic<int>> current = archive_current_load_;
    const std::function<void(const QString&)> gate = archive_job_gate_;
    ctx_.workers.start(QStringLiteral("MerevaneArchiveLoad"), [=] {
        ArchiveLoadedPayload result;
        result.generation = generation;
        result.mode = mode;
        // load_view receives the check so that a given-up load can stop early; it is checked again
        // after loading.
        const auto abandoned = [&] { return current->load() != generation; };
        try {
            if (gate) {
                gate(QStringLiteral("MerevaneArchiveLoad"));
            }
            result.payload = std::make_shared<const ArchiveViewPayload>(archive->load_view(mode, abandoned));
        } catch (const std::exception& error) {
            get_logger().error(QStringLiteral("Lokales Archiv konnte nicht geladen werden"),
                               QString::fromUtf8(error.what()));
            // The empty payload of the mode asked for, so the tab does not ask again and again.
            result.payload = std::make_shared<const ArchiveViewPayload>(empty_archive_view(mode));
        }
        // Recorded after the load, so a load that finished but was given up meanwhile is dropped
        // as well.
        result.abandoned = abandoned();
        queue->post(QStringLiteral("archive_loaded"), std::move(result));
    });
}

void ArchiveArea::_handle_archive_loaded(const ArchiveLoadedPayload& payload) {
    // The job is free whatever the result, so a waiting request can start below.
    archive_load_job_busy_ = false;
    if (payload.generation == archive_load_generation_ && !payload.abandoned) {
        archive_load_running_ = false;
        // A result of the current generation but for a mode left since then triggers a forced
        // reload instead of being installed.
        if (payload.mode != _archive_mode()) {
            // Loaded for the mode that was left: load again for the mode shown now.
            _load_archive_async(true);
            return;
        }
        // A null payload is replaced by the empty view of its mode, so after a load
        // archive_payload_ is never null.
        archive_payload_ = payload.payload != nullptr
                               ? payload.payload
                               : std::make_shared<const ArchiveViewPayload>(empty_archive_view(payload.mode));
        _refresh_archive_filter_choices();
        areas_.window->_set_main_tab_titles();
        _refresh_archive_rows();
        return;
    }
    // A result of a load given up; a newer request waits for the job to be free.
    if (archive_load_running_ && !ctx_.quitting) {
        _start_archive_load_job();
    }
}

void ArchiveArea::_refresh_archive_rows() {
    // Without a built tab nothing is computed, and no load is started either.
    ui::ArchiveTab* tab = _archive_tab();
    if (tab == nullptr) {
        return;
    }
    const ArchiveViewMode mode = _archive_mode();
    if (archive_payload_ == nullptr) {
        tab->clear_rows();
        _set_archive_info(loading_text(mode));
        _load_archive_async(false);
        return;
    }
    // A payload of the other mode forces a reload; the rows follow once it is installed.
    if (!matches_mode(archive_payload_, mode)) {
        _load_archive_async(true);
        return;
    }
    ArchiveRowsRequest request;
    // The new generation is stored in the shared atomic, so a rows job still running sees that it
    // is outdated and may stop early.
    request.generation = ++archive_rows_generation_;
    archive_current_rows_->store(request.generation);
    request.mode = mode;
    request.payload = archive_payload_;
    ArchiveRowQuery& query = request.query;
    // The search is trimmed and case folded once here, not for each row.
    query.search = case_fold(ctx_.settings.archive_search.trimmed());
    query.feed = ctx_.settings.archive_feed_filter;
    query.category = ctx_.settings.archive_category_filter;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (mode == ArchiveViewMode::Recent) {
        // Only the recent mode cuts by age: ARCHIVE_RECENT_DAYS times 86400 seconds before now, so
        // 2 days give 172800 seconds.
        query.cutoff = now.toSecsSinceEpoch() - qint64(ARCHIVE_RECENT_DAYS) * 86400;
    }
    if (ctx_.settings.archive_today_only) {
        // Local midnight as epoch seconds; in the full mode this is the only time limit.
        query.today_start = QDateTime(QDate::currentDate(), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
    }
    query.sort_column = ctx_.settings.archive_sort_column;
    query.sort_reverse = ctx_.settings.archive_sort_reverse;
    _set_archive_info(mode == ArchiveViewMode::Full
                          ? QStringLiteral("Archivzeilen aus dem vollständigen Archiv werden vorbereitet...")
                          : QStringLiteral("Archivzeilen werden vorbereitet..."));
    // One rows job at a time; while it runs only the newest request waits (a held key must not start a
    // scan per repeat).
    if (archive_rows_job_busy_) {
        // Only the newest request waits; an older waiting one is replaced and never runs.
        archive_rows_pending_ = std::move(request);
        return;
    }
    _start_archive_rows_job(std::move(request));
}

void ArchiveArea::_start_archive_rows_job(ArchiveRowsRequest request) {
    archive_rows_job_busy_ = true;
    ++archive_rows_jobs_started_;
    const UiQueuePtr queue = ctx_.ui_queue;
    const std::shared_ptr<std::atomic<int>> current = archive_current_rows_;
    const std::function<void(const QString&)> gate = archive_job_gate_;
    // The request is moved into the worker, which also keeps the payload it points to alive while
    // rows are computed.
    ctx_.workers.start(QStringLiteral("MerevaneArchiveRows"), [queue, current, gate,
                                                               request = std::move(request)] {
        if (gate) {
            gate(QStringLiteral("MerevaneArchiveRows"));
        }
        ArchiveRowsPayload result;
        result.generation = request.generation;
        result.mode = request.mode;
        // The recent cutoff is not counted as a filter. A recent-mode request with an empty search
        // and no feed, category or today filter is therefore unfiltered.
        result.today_only = request.query.today_start != ARCHIVE_NO_CUTOFF;
        result.unfiltered = request.query.search.isEmpty() && request.query.feed.isEmpty() &&
                            request.query.category.isEmpty() && !result.today_only;
        result.recent_total = request.payload->recent_total;
        result.result = compute_archive_rows(*request.payload, request.query,
                                             [&] { return current->load() != request.generation; });
        queue->post(QStringLiteral("archive_rows_ready"), std::move(result));
    });
}

void ArchiveArea::_handle_archive_rows_ready(const ArchiveRowsPayload& payload) {
    archive_rows_job_busy_ = false;
    // The waiting request starts before this result is checked, even when this result is outdated.
    if (archive_rows_pending_ && !ctx_.quitting) {
        ArchiveRowsRequest next = std::move(*archive_rows_pending_);
        archive_rows_pending_.reset();
        _start_archive_rows_job(std::move(next));
    }
    ui::ArchiveTab* tab = _archive_tab();
    // Results of older generations, cancelled scans or a tab not built are dropped without
    // touching the table.
    if (tab == nullptr || payload.generation != archive_rows_generation_ || payload.result.cancelled) {
        return;
    }
    tab->set_rows(payload.result.rows);
    tab->set_info(archive_info_text(payload));
    // Nothing in the last two days: offer the full archive, which the recent index does not cover.
    tab->set_full_search_offer(payload.mode == ArchiveViewMode::Recent && payload.result.matches == 0);
    areas_.window->_set_main_tab_titles();
}

// Settings take the tab's text; the state save is scheduled, while clearing and sorting save at
// once.
void ArchiveArea::_archive_search_edited() {
    if (ui::ArchiveTab* tab = _archive_tab()) {
        ctx_.settings.archive_search = tab->search_text();
    }
    _refresh_archive_rows();
    areas_.window->_schedule_window_state_save();
}

void ArchiveArea::_archive_filter_changed() {
    if (ui::ArchiveTab* tab = _archive_tab()) {
        // "Alle" is stored as an empty filter.
        ctx_.settings.archive_feed_filter = filter_value(tab->feed_filter());
        ctx_.settings.archive_category_filter = filter_value(tab->category_filter());
        ctx_.settings.archive_today_only = tab->today_only();
    }
    _refresh_archive_rows();
    areas_.window->_schedule_window_state_save();
}

void ArchiveArea::_archive_full_search_changed() {
    if (ui::ArchiveTab* tab = _archive_tab()) {
        ctx_.settings.archive_full_search = tab->full_search();
        tab->set_full_search_offer(false);
    }
    // The payload is dropped so the forced load always reads the archive afresh for the new mode,
    // and the table shows loading meanwhile.
    archive_payload_.reset();
    _load_archive_async(true);
    areas_.window->_schedule_window_state_save();
}

// Full search is reset too, so the tab returns to the recent index. The filter choices are
// refreshed before the forced reload.
void ArchiveArea::clear_archive_filters() {
    ctx_.settings.archive_search.clear();
    ctx_.settings.archive_feed_filter.clear();
    ctx_.settings.archive_category_filter.clear();
    ctx_.settings.archive_today_only = false;
    ctx_.settings.archive_full_search = false;
    if (ui::ArchiveTab* tab = _archive_tab()) {
        tab->set_search_text({});
        tab->set_checks(false, false);
    }
    _refresh_archive_filter_choices();
    archive_payload_.reset();
    _load_archive_async(true);
    areas_.window->_save_window_state();
}

void ArchiveArea::clear_archive_search() {
    ctx_.settings.archive_search.clear();
    if (ui::ArchiveTab* tab = _archive_tab()) {
        tab->set_search_text({});
    }
    _refresh_archive_rows();
    areas_.window->_save_window_state();
}

void ArchiveArea::sort_archive_table(const QString& column) {
    if (!valid_column(column)) {
        return;
    }
    // Clicking the current column flips the order. A new column sorts descending only for "date":
    // date → title sorts titles ascending, and a second title click reverses them.
    if (column == ctx_.settings.archive_sort_column) {
        ctx_.settings.archive_sort_reverse = !ctx_.settings.archive_sort_reverse;
    } else {
        ctx_.settings.archive_sort_column = column;
        ctx_.settings.archive_sort_reverse = column == QLatin1String("date");
    }
    if (ui::ArchiveTab* tab = _archive_tab()) {
        tab->set_sort(ctx_.settings.archive_sort_column, ctx_.settings.archive_sort_reverse);
    }
    _refresh_archive_rows();
    areas_.window->_save_window_state();
}

void ArchiveArea::_open_archive_row(const QString& link) {
    // Only web links open; anything else counts as no link.
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty() || !ui::is_openable_link(trimmed)) {
        if (ui::ArchiveTab* tab = _archive_tab()) {
            tab->show_information(QStringLiteral("Zu dieser Archivmeldung ist kein Link gespeichert."));
        }
        return;
    }
    areas_.tray->_open_url_async(trimmed);
    get_logger().info(QStringLiteral("Archivmeldung geöffnet | link=%1").arg(trimmed));
}

void ArchiveArea::open_archive_browser() {
    // The store's paths never wait for the archive lock; the page is written by the refresh job, never here.
    const QString path = ctx_.archive->html_path();
    const QFileInfo page(path);
    const QFileInfo archive_file(ctx_.archive->path());
    const QFileInfo journal(ctx_.archive->journal_path());
    // The page is written when asked for: one older than the latest checks is written first, then opened.
    if (page.exists() && (!archive_file.exists() || page.lastModified() >= archive_file.lastModified()) &&
        (!journal.exists() || page.lastModified() >= journal.lastModified())) {
        _refresh_archive_html_async();
        _open_archive_page(path);
        return;
    }
    // Otherwise the page opens from the HTML handler once the refresh has written it.
    archive_open_when_ready_ = true;
    _refresh_archive_html_async();
}

void ArchiveArea::_open_archive_page(const QString& path) {
    areas_.speech->_open_local_page(path);
    get_logger().info(QStringLiteral("Lokales Archiv im Browser geöffnet | datei=%1").arg(path));
}

void ArchiveArea::rebuild_archive_index() {
    // One rebuild at a time; a second click only updates the information line.
    if (archive_rebuild_running_) {
        _set_archive_info(QStringLiteral("Archivindex wird bereits neu aufgebaut..."));
        return;
    }
    archive_rebuild_running_ = true;
    _set_archive_info(QStringLiteral("Archivindex und HTML-Archiv werden neu aufgebaut..."));
    const std::shared_ptr<LocalArchiveStore> archive = ctx_.archive;
    const UiQueuePtr queue = ctx_.ui_queue;
    const std::function<void(const QString&)> gate = archive_job_gate_;
    ctx_.workers.start(QStringLiteral("MerevaneArchiveRebuild"), [archive, queue, gate] {
        ArchiveRebuiltPayload result;
        try {
            if (gate) {
                gate(QStringLiteral("MerevaneArchiveRebuild"));
            }
            json::Document index;
            {
                // The lock is held only while the indexes are rebuilt; the view is built after it
                // is released.
                const std::lock_guard lock(archive->write_lock());
                auto [rebuilt, path] = archive->rebuild_indexes();
                index = std::move(rebuilt);
                result.html_path = path;
            }
            result.index = std::make_shared<const ArchiveViewPayload>(archive_view_from_recent_index(index));
        } catch (const std::exception& error) {
            get_logger().error(QStringLiteral("Archivindex konnte nicht neu aufgebaut werden"),
                               QString::fromUtf8(error.what()));
            // On failure the payload carries the empty recent view and no path; the handler shows
            // the error and keeps the old payload.
            result.index = std::make_shared<const ArchiveViewPayload>(empty_archive_view(ArchiveViewMode::Recent));
            result.html_path.clear();
            result.error = QString::fromUtf8(error.what());
        }
        queue->post(QStringLiteral("archive_rebuilt"), std::move(result));
    });
}

void ArchiveArea::_install_archive_payload(ArchiveViewPayloadPtr payload) {
    // Newer than any load still under way: that load's result must not replace it.
    ++archive_load_generation_;
    archive_current_load_->store(archive_load_generation_);
    // Clearing the running flag also keeps the old load's handler from starting another job for
    // it.
    archive_load_running_ = false;
    archive_payload_ = std::move(payload);
}

void ArchiveArea::_handle_archive_rebuilt(const ArchiveRebuiltPayload& payload) {
    archive_rebuild_running_ = false;
    if (!payload.error.isEmpty()) {
        if (ui::ArchiveTab* tab = _archive_tab()) {
            tab->show_error(QStringLiteral("Der Archivindex konnte nicht neu aufgebaut werden.\n\n") + payload.error);
        }
        _set_archive_info(QStringLiteral("Archivindex konnte nicht neu aufgebaut werden."));
        areas_.window->_set_main_tab_titles();
        return;
    }
    // In the full mode the rebuilt recent index is not shown; the full archive is reloaded, but
    // only when a tab is built to show it.
    archive_payload_.reset();
    if (_archive_mode() == ArchiveViewMode::Full) {
        if (_archive_tab() != nullptr) {
            _load_archive_async(true);
        }
    } else {
        _install_archive_payload(payload.index);
        _refresh_archive_filter_choices();
        _refresh_archive_rows();
    }
    QString info = QStringLiteral("Archivindex wurde neu aufgebaut.");
    if (!payload.html_path.isEmpty()) {
        info += QStringLiteral(" HTML: ") + QDir::toNativeSeparators(payload.html_path);
    }
    // In the full mode this line is soon replaced by the loading text.
    _set_archive_info(info);
    // The information line soon shows the rows again; the status line keeps the confirmation.
    areas_.window->_show_status_note(QStringLiteral("Archivindex wurde neu aufgebaut."));
    areas_.window->_set_main_tab_titles();
}

void ArchiveArea::_archive_after_update(const ArchiveUpdatePayload& payload) {
    // After a failed update the payload shown so far stays.
    if (!payload.error.isEmpty()) {
        _set_archive_info(QStringLiteral("Archiv konnte nicht aktualisiert werden: ") + payload.error);
        return;
    }
    if (_archive_mode() == ArchiveViewMode::Full) {
        // Without a table nobody looks: the full archive is read again when the tab is built.
        archive_payload_.reset();
        if (_archive_tab() != nullptr) {
            _load_archive_async(true);
        }
    } else if (payload.recent_view != nullptr) {
        // The view built on the worker is installed as newer than any running load, so no reload
        // is needed in the recent mode.
        _install_archive_payload(payload.recent_view);
        _refresh_archive_filter_choices();
        _refresh_archive_rows();
    }
    if (ui::ArchiveTab* tab = _archive_tab()) {
        // The path is set again because the store's HTML path is read anew after each update.
        tab->set_path(QDir::toNativeSeparators(ctx_.archive->html_path()));
    }
    areas_.window->_set_main_tab_titles();
}

} // namespace merevane
