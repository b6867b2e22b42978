#include "ui/main_window/feeds_table_model.h"

#include <QTextDocument>

namespace merevane::ui {

QString plain_tooltip_text(const QString& text) {
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QVariant sortable_header_data(const QString& heading, const QString& tooltip, bool sorted, bool reverse, int role) {
    switch (role) {
    case Qt::DisplayRole:
        return sorted ? heading + (reverse ? QStringLiteral(" ↓") : QStringLiteral(" ↑")) : heading;
    case Qt::ToolTipRole:
        return plain_tooltip_text(tooltip);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

FeedsTableModel::FeedsTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void FeedsTableModel::set_rows(std::vector<FeedRow> rows, QList<int> order) {
    beginResetModel();
    rows_ = std::move(rows);
    order_ = std::move(order);
    endResetModel();
}

void FeedsTableModel::set_order(QList<int> order) {
    beginResetModel();
    order_ = std::move(order);
    endResetModel();
}

void FeedsTableModel::set_sort(int column, bool reverse) {
    sort_column_ = column;
    sort_reverse_ = reverse;
    emit headerDataChanged(Qt::Horizontal, 0, FEED_COLUMN_COUNT - 1);
}

int FeedsTableModel::position_at(int row) const {
    if (row < 0 || row >= order_.size()) {
        return -1;
    }
    return rows_[static_cast<size_t>(order_.at(row))].position;
}

int FeedsTableModel::row_of_position(int position) const {
    for (int row = 0; row < order_.size(); ++row) {
        if (rows_[static_cast<size_t>(order_.at(row))].position == position) {
            return row;
        }
    }
    return -1;
}

QString FeedsTableModel::cell_text(int row, int column) const {
    if (row < 0 || row >= order_.size() || column < 0 || column >= FEED_COLUMN_COUNT) {
        return {};
    }
    return rows_[static_cast<size_t>(order_.at(row))].texts[static_cast<size_t>(column)];
}

int FeedsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int FeedsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FEED_COLUMN_COUNT;
}

QVariant FeedsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return cell_text(index.row(), index.column());
    case Qt::ToolTipRole: {
        if (index.column() == COL_DELETE) {
            return plain_tooltip_text(feed_columns()[COL_DELETE].tooltip);
        }
        const QString text = cell_text(index.row(), index.column()).trimmed();
        if (text.isEmpty()) {
            return {};
        }
        return plain_tooltip_text(QStringLiteral("Vollständiger Zellinhalt: ") +
                                  text.left(FEED_CELL_TOOLTIP_CHARS));
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::AccessibleTextRole:
        return cell_text(index.row(), index.column());
    default:
        return {};
    }
}

QVariant FeedsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= FEED_COLUMN_COUNT) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const FeedColumn& column = feed_columns()[static_cast<size_t>(section)];
    return sortable_header_data(column.heading, column.tooltip, section == sort_column_, sort_reverse_, role);
}

} // namespace merevane::ui
