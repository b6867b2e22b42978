// The feeds table's columns: widths, order, the shown set and the column menu.

#include "ui/main_window/feeds_tab.h"
#include "ui/main_window/feeds_table_model.h"

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>

namespace merevane::ui {

// Returns 0 for a key that is not a feed column; otherwise the stored width is passed through
// clamp_column_width, and a key with no stored width passes std::nullopt so that
// clamp_column_width decides the width by itself.
int FeedsTab::column_width(const QString& key) const {
    const int column = feed_column_index(key);
    if (column < 0) {
        return 0;
    }
    const auto it = widths_.constFind(key);
    return clamp_column_width(column, it == widths_.constEnd() ? std::nullopt : std::optional<int>(*it));
}

// Does nothing until the table is built; reload_from_settings calls this only when built_ is set.
void FeedsTab::_apply_column_widths() {
    if (!built_) {
        return;
    }
    // While adjusting_width_ is set, _handle_section_resized returns early. The resizes made here
    // therefore neither overwrite widths_ nor set resized_by_user_.
    adjusting_width_ = true;
    // Every column is sized, hidden ones included, so a column that is shown later already has its
    // width.
    for (int column = 0; column < FEED_COLUMN_COUNT; ++column) {
        table_->horizontalHeader()->resizeSection(
            column, column_width(feed_columns()[static_cast<size_t>(column)].key));
    }
    adjusting_width_ = false;
}

void FeedsTab::_apply_feed_display_columns() {
    if (!built_) {
        return;
    }
    // Moving and hiding sections can shift the horizontal scroll position, so the position is
    // saved here and restored at the end.
    const int xscroll = table_->horizontalScrollBar()->value();
    QHeaderView* header = table_->horizontalHeader();
    adjusting_width_ = true;
    int place = 0;
    // Each shown key is moved to the next visual place in turn. With visible_columns_ {b, a} and
    // logical a=0, b=1, b goes to visual 0 and then a goes to visual 1.
    for (const QString& key : visible_columns_) {
        const int logical = feed_column_index(key);
        header->moveSection(header->visualIndex(logical), place++);
        header->showSection(logical);
    }
    // Every column missing from visible_columns_ is hidden; those columns keep their visual places
    // after the shown ones.
    for (int logical = 0; logical < FEED_COLUMN_COUNT; ++logical) {
        if (!visible_columns_.contains(feed_columns()[static_cast<size_t>(logical)].key)) {
            header->hideSection(logical);
        }
    }
    adjusting_width_ = false;
    _restore_xscroll(xscroll);
}

void FeedsTab::_handle_section_resized(int logical, int /*old_size*/, int new_size) {
    // Skips resizes made by the code itself, a size of 0 (which a section reports while being
    // hidden), and hidden sections, so only real drags are stored.
    if (adjusting_width_ || new_size == 0 || table_->horizontalHeader()->isSectionHidden(logical)) {
        return;
    }
    const QString key = feed_columns().at(static_cast<size_t>(logical)).key;
    const int clamped = clamp_column_width(logical, new_size);
    widths_.insert(key, clamped);
    resized_by_user_ = true;
    // If the drag went past the clamp, the header snaps back to the clamped width. For example, a
    // drag to 10 that clamps to 40 resizes the section to 40; the flag makes the handler ignore
    // that second signal.
    if (clamped != new_size) {
        adjusting_width_ = true;
        table_->horizontalHeader()->resizeSection(logical, clamped);
        adjusting_width_ = false;
    }
}

// Always writes the view state; settings are saved only when `save` is true.
void FeedsTab::_remember_feed_column_settings(bool save) {
    _write_view_state();
    if (save) {
        host_.save_settings();
    }
}

void FeedsTab::move_feed_column(const QString& key, int direction) {
    const int place = static_cast<int>(visible_columns_.indexOf(key));
    if (place < 0) {
        return;
    }
    // `direction` is -1 or 1 from the menu. Moving left from place 0 gives target 0, so nothing
    // changes or is saved.
    const int target = std::clamp(place + direction, 0, static_cast<int>(visible_columns_.size()) - 1);
    if (target == place) {
        return;
    }
    visible_columns_.move(place, target);
    _apply_feed_display_columns();
    _remember_feed_column_settings(true);
}

void FeedsTab::toggle_feed_column(const QString& key) {
    if (feed_column_index(key) < 0) {
        return;
    }
    if (visible_columns_.contains(key)) {
        // The last shown column cannot be hidden, so the table always keeps at least one column.
        if (visible_columns_.size() <= 1) {
            return;
        }
        visible_columns_.removeAll(key);
    } else {
        // insertion_place chooses where a newly shown column goes in the order.
        visible_columns_.insert(insertion_place(visible_columns_, key), key);
    }
    _apply_feed_display_columns();
    _remember_feed_column_settings(true);
}

void FeedsTab::fit_feed_column_to_content(const QString& key) {
    const int column = feed_column_index(key);
    if (column < 0 || !built_) {
        return;
    }
    const QFontMetrics header_metrics(table_->horizontalHeader()->font());
    const QFontMetrics cell_metrics(table_->font());
    // The width is the widest of the heading and every row's cell text, plus 28 pixels. For
    // example, a heading of 60 and a widest cell of 120 give 148, which is then clamped.
    int widest = header_metrics.horizontalAdvance(feed_columns()[static_cast<size_t>(column)].heading);
    for (int row = 0; row < model_->rowCount(); ++row) {
        widest = std::max(widest, cell_metrics.horizontalAdvance(model_->cell_text(row, column)));
    }
    widths_.insert(key, clamp_column_width(column, widest + 28));
    const int xscroll = table_->horizontalScrollBar()->value();
    _apply_column_widths();
    _restore_xscroll(xscroll);
    _remember_feed_column_settings(true);
}

void FeedsTab::reset_feed_column_widths() {
    // With widths_ empty, column_width gives clamp_column_width(column, nullopt) for every column.
    // The settings are saved even when the table is not built.
    widths_.clear();
    if (built_) {
        const int xscroll = table_->horizontalScrollBar()->value();
        _apply_column_widths();
        _restore_xscroll(xscroll);
    }
    _write_view_state();
    host_.save_settings();
}

QMenu* FeedsTab::_build_column_menu(const QString& key) {
    auto* menu = new QMenu(this);
    menu->setTearOffEnabled(false);
    menu->addAction(QStringLiteral("Spalte nach links"), this, [this, key] { move_feed_column(key, -1); });
    menu->addAction(QStringLiteral("Spalte nach rechts"), this, [this, key] { move_feed_column(key, 1); });
    menu->addAction(QStringLiteral("Spalte an Inhalt anpassen"), this,
                    [this, key] { fit_feed_column_to_content(key); });
    menu->addAction(QStringLiteral("Spaltenbreiten zurücksetzen"), this,
                    [this] { reset_feed_column_widths(); });
    menu->addSeparator();
    for (const FeedColumn& column : feed_columns()) {
        // A check mark marks the columns that are shown; hidden columns get two spaces so the
        // names line up.
        const QString prefix =
            visible_columns_.contains(column.key) ? QStringLiteral("✓ ") : QStringLiteral("  ");
        QAction* action = menu->addAction(
            QString(prefix + feed_column_menu_name(column)).replace(QLatin1Char('&'), QStringLiteral("&&")));
        const QString column_key = column.key;
        connect(action, &QAction::triggered, this, [this, column_key] { toggle_feed_column(column_key); });
    }
    return menu;
}

void FeedsTab::_show_header_menu(const QPoint& pos) {
    // Returns -1 for a point outside any section; no menu is shown then.
    const int logical = table_->horizontalHeader()->logicalIndexAt(pos);
    if (logical < 0) {
        return;
    }
    // QPointer becomes null if the menu is destroyed during exec's nested event loop. deleteLater
    // runs only while the menu still exists, and each right-click would otherwise leave a menu
    // parented to the tab.
    const QPointer<QMenu> menu = _build_column_menu(feed_columns().at(static_cast<size_t>(logical)).key);
    menu->exec(table_->horizontalHeader()->viewport()->mapToGlobal(pos));
    if (menu) {
        menu->deleteLater();
    }
}

void FeedsTab::_select_all_tree_rows() {
    if (!built_ || model_->rowCount() == 0) {
        return;
    }
    table_->selectAll();
    // NoUpdate moves the current index to the first cell without changing the full selection just
    // made.
    table_->selectionModel()->setCurrentIndex(model_->index(0, 0), QItemSelectionModel::NoUpdate);
}

} // namespace merevane::ui
