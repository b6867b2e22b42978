/*
 * Opens the tray's information windows: the feed health report, help, release notes, program
 * information and the log window. Each method passes the shared text window registry, or the log
 * window, along with the settings value, directory or log file path that window shows.
 */
#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "feed_health/feed_health.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/tray_area.h"
#include "ui/system/info_windows.h"
#include "ui/system/log_window.h"
#include "ui/system/text_window.h"

namespace merevane {

void TrayArea::show_feed_health() {
    // The report text is built at the moment of opening from the configured feeds and their stored
    // statuses, and it is shown under the fixed key "feed_health".
    ctx_.text_window_registry().show_known(
        QStringLiteral("feed_health"),
        _feed_health_report_text(ctx_.settings.feeds, ctx_.settings.feed_statuses));
    get_logger().info(QStringLiteral("Feed-Gesundheit geöffnet"));
}

void TrayArea::show_help_dialog() {
    ui::show_help_dialog(ctx_.text_window_registry(), ctx_.settings.speech_batch_seconds);
}

void TrayArea::show_release_notes_dialog() {
    ui::show_release_notes_dialog(ctx_.text_window_registry(), resource_dir());
}

void TrayArea::show_info_dialog() {
    ui::show_info_dialog(ctx_.text_window_registry(), ctx_.store.base_dir(), current_log_file_path());
}

void TrayArea::show_log_window() {
    ui::show_log_window(ctx_.log_window, get_logger().file_path());
}

} // namespace merevane
