/*
 * The suggestions table's Qt model over rows built elsewhere. set_rows swaps in a whole vector
 * inside a model reset, and cells read each row's stored texts directly. set_sort only records
 * which column carries the header's sort indicator and its direction; it never reorders rows,
 * which must arrive already in display order. Header cells combine the column table with the
 * shared sortable header helper, and every accessor checks row and column bounds, so out-of-range
 * queries give empty values.
 */
#include "ui/main_window/suggestions_table_model.h"

#include "ui/main_window/feed_columns.h"
#include "ui/main_window/feeds_table_model.h"

namespace merevane::ui {

SuggestionsTableModel::SuggestionsTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void SuggestionsTableModel::set_rows(std::vector<SuggestionRow> rows) {
    // The reset brackets the swap so attached views drop their indexes and selection before rows_
    // changes underneath them.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void SuggestionsTableModel::set_sort(int column, bool reverse) {
    // An unchanged sort sends no signal; otherwise all eight headers are repainted so the
    // indicator leaves the old column and appears on the new one.
    if (column == sort_column_ && reverse == sort_reverse_) {
        return;
    }
    sort_column_ = column;
    sort_reverse_ = reverse;
    emit headerDataChanged(Qt::Horizontal, 0, SUGGESTION_COLUMN_COUNT - 1);
}

const FeedConfig* SuggestionsTableModel::suggestion_at(int row) const {
    // Negative rows are checked before the cast, since a negative int cast to size_t would pass
    // the upper bound check as a huge index.
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) {
        return nullptr;
    }
    return &rows_[static_cast<size_t>(row)].feed;
}

int SuggestionsTableModel::row_of_url(const QString& url) const {
    // Linear scan over the rows; the first row with exactly this address wins.
    for (size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row].feed.url == url) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

QString SuggestionsTableModel::cell_text(int row, int column) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size() || column < 0 || column >= SUGGESTION_COLUMN_COUNT) {
        return {};
    }
    return rows_[static_cast<size_t>(row)].texts[static_cast<size_t>(column)];
}

int SuggestionsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SuggestionsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : SUGGESTION_COLUMN_COUNT;
}

QVariant SuggestionsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return cell_text(index.row(), index.column());
    case Qt::ToolTipRole: {
        // A cell of only whitespace gets no tooltip; longer texts are cut to
        // FEED_CELL_TOOLTIP_CHARS characters before being wrapped as plain tooltip text.
        const QString text = cell_text(index.row(), index.column()).trimmed();
        if (text.isEmpty()) {
            return {};
        }
        return plain_tooltip_text(QStringLiteral("Vollständiger Zellinhalt: ") +
                                  text.left(FEED_CELL_TOOLTIP_CHARS));
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant SuggestionsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and sections outside the eight columns fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= SUGGESTION_COLUMN_COUNT) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const SuggestionColumn& column = suggestion_columns()[static_cast<size_t>(section)];
    return sortable_header_data(column.heading, column.tooltip, section == sort_column_, sort_reverse_, role);
}

} // namespace merevane::ui
