#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "feed_health/feed_health.h"
#include "merevane_tray/merevane_tray_app.h"
#include "ui/system/info_windows.h"
#include "ui/system/log_window.h"
#include "ui/system/text_window.h"

namespace merevane {

namespace {

ui::TextWindowRegistry& registry_of(std::unique_ptr<ui::TextWindowRegistry>& registry) {
    if (!registry) {
        registry = std::make_unique<ui::TextWindowRegistry>();
    }
    return *registry;
}

} // namespace

void MerevaneTrayApp::show_feed_health() {
    registry_of(text_windows_)
        .show_known(QStringLiteral("feed_health"),
                    _feed_health_report_text(settings_.feeds, settings_.feed_statuses));
    get_logger().info(QStringLiteral("Feed-Gesundheit geöffnet"));
}

void MerevaneTrayApp::show_help_dialog() {
    ui::show_help_dialog(registry_of(text_windows_), settings_.speech_batch_seconds);
}

void MerevaneTrayApp::show_release_notes_dialog() {
    ui::show_release_notes_dialog(registry_of(text_windows_), resource_dir());
}

void MerevaneTrayApp::show_info_dialog() {
    ui::show_info_dialog(registry_of(text_windows_), store_.base_dir(), current_log_file_path());
}

void MerevaneTrayApp::show_log_window() {
    ui::show_log_window(log_window_, get_logger().file_path());
}

} // namespace merevane
