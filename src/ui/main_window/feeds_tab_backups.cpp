// The feeds tab's share of the settings backups: the three backup buttons of the action row, and taking
// a loaded record's view state into the tab.

#include "ui/main_window/feeds_tab.h"
#include "ui/main_window/feeds_table_model.h"

#include <QLayout>
#include <QPushButton>
#include <QTableView>

namespace merevane::ui {

void FeedsTab::_add_backup_buttons(QWidget* row, QLayout* flow) {
    const QList<std::pair<QString, void (FeedsTabHost::*)()>> actions{
        {QStringLiteral("Backup speichern"), &FeedsTabHost::save_settings_backup},
        {QStringLiteral("Backup laden"), &FeedsTabHost::load_settings_backup},
        {QStringLiteral("Backups anzeigen"), &FeedsTabHost::show_backup_manager},
    };
    for (const auto& [text, action] : actions) {
        auto* button = new QPushButton(text, row);
        button->setAccessibleName(text);
        button->setAutoDefault(false);
        flow->addWidget(button);
        action_buttons_.insert(text, button);
        connect(button, &QPushButton::clicked, this, [this, action = action] { (host_.*action)(); });
    }
}

void FeedsTab::reload_from_settings() {
    // The same rules as at start, so an old backup shows the columns it would show after a restart.
    const AppSettings& settings = host_.settings();
    visible_columns_ = startup_visible_columns(settings.feed_visible_columns);
    widths_.clear();
    for (const auto& [key, width] : settings.feed_column_widths) {
        const int column = feed_column_index(key);
        if (column >= 0) {
            widths_.insert(key, clamp_column_width(column, width));
        }
    }
    sort_column_ = startup_sort_column(settings.feed_sort_column);
    sort_reverse_ = settings.feed_sort_reverse;
    category_filter_ = canonical_category_filter(settings.feed_category_filter);
    language_filter_ = canonical_language_filter(settings.feed_language_filter);
    current_only_ = settings.feed_current_only;
    if (built_) {
        model_->set_sort(feed_column_index(sort_column_), sort_reverse_);
        _apply_column_widths();
        _apply_feed_display_columns();
        _update_filter_buttons();
        _refresh_feed_rows();
    } else if (titles_changed) {
        titles_changed();
    }
    _write_view_state();
}

} // namespace merevane::ui
