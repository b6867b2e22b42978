#pragma once

// The feeds table's model: one row per shown feed (a position into the feed list), all seventeen columns
// in their fixed order. The rows are computed once per refill; sorting and filtering only reorder them.

#include "ui/main_window/feed_columns.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QList>
#include <vector>

class QHeaderView;

namespace merevane::ui {

class FeedsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FeedsTableModel(QObject* parent = nullptr);

    // New rows and their order; a model reset (the view's selection is restored by the caller).
    void set_rows(std::vector<FeedRow> rows, QList<int> order);
    // The same rows in another order (sorting, filtering).
    void set_order(QList<int> order);
    void set_sort(int column, bool reverse);

    // The feed position shown in a view row, or -1.
    int position_at(int row) const;
    // The view row showing a feed position, or -1.
    int row_of_position(int position) const;
    const std::vector<FeedRow>& rows() const { return rows_; }
    const QList<int>& order() const { return order_; }
    QString cell_text(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const QIcon& delete_icon(bool active) const;

    std::vector<FeedRow> rows_;
    // The cross of the delete column, drawn once (red for an active feed, grey for an inactive one).
    mutable QIcon delete_icons_[2];
    QList<int> order_;
    int sort_column_ = COL_NR;
    bool sort_reverse_ = false;
};

// A cross drawn with lines, so every system shows it (no font needs a symbol glyph for it).
QIcon drawn_delete_icon(const QColor& colour, int size = 16);

// Feed, catalog or user text as a tooltip that is never read as markup and still wraps.
QString plain_tooltip_text(const QString& text);

// A heading cell of the program's sortable tables: the sort column's heading carries " ↑" or " ↓", the
// tooltip is plain text, every heading is left-aligned.
QVariant sortable_header_data(const QString& heading, const QString& tooltip, bool sorted, bool reverse, int role);

// Widens a heading that is too narrow for its text with the sort marker, so the marker stays inside its
// own heading. Returns the new width, or 0 when the width was enough.
int keep_sort_marker_inside(QHeaderView* header, int section);

} // namespace merevane::ui
