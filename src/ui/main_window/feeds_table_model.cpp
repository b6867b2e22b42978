/*
 * Serves precomputed feed rows to a table view through an order list that maps each view row to an
 * index in the stored rows. Reordering or filtering swaps only that list and resets the model, and
 * set_sort changes only the heading arrows. The delete column shows a drawn cross instead of text,
 * cached in two variants and picked by the row's delete-column number. The free helpers build that
 * cross, plain-text tooltips and sortable heading cells for the program's tables, and widen a
 * heading so its sort marker fits.
 */
#include "ui/main_window/feeds_table_model.h"

#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTextDocument>
#include <algorithm>

namespace merevane::ui {

// Each pass draws the same cross in logical coordinates on a pixmap that has ratio times the
// pixels. For size 16 the pen is about 2.3 wide and each line runs from 4 to 12 on both axes, in a
// 16×16 pixmap at ratio 1 and a 32×32 one at ratio 2.
QIcon drawn_delete_icon(const QColor& colour, int size) {
    QIcon icon;
    // Drawn for the usual device pixel ratios, so the cross stays sharp at a scale factor of 2.
    for (const int ratio : {1, 2}) {
        QPixmap pixmap(size * ratio, size * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(colour, size / 7.0, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        const double margin = size * 0.25;
        painter.drawLine(QPointF(margin, margin), QPointF(size - margin, size - margin));
        painter.drawLine(QPointF(size - margin, margin), QPointF(margin, size - margin));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Qt::WhiteSpaceNormal lets the converted text wrap at ordinary spaces.
QString plain_tooltip_text(const QString& text) {
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

// Example: heading "Nr" with sorted true and reverse false shows "Nr ↑", and with reverse true "Nr
// ↓"; an unsorted column shows the bare heading. Roles not listed give an empty QVariant.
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

// Example: a marked heading 60 px wide in bold with a header margin of 3 needs 60 + 12 + 4 = 76. A
// 70 px section grows to 76, capped at the header's maximum section size. A missing header or
// model, an out-of-range section or a hidden section returns 0 and changes nothing.
int keep_sort_marker_inside(QHeaderView* header, int section) {
    if (header == nullptr || header->model() == nullptr || section < 0 || section >= header->count() ||
        header->isSectionHidden(section)) {
        return 0;
    }
    const QString text = header->model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // Bold covers a style that draws the sorted heading bold; the extra margin the cell's frame.
    QFont font = header->font();
    font.setBold(true);
    const int needed = QFontMetrics(font).horizontalAdvance(text) + 4 * margin + 4;
    if (header->sectionSize(section) >= needed) {
        return 0;
    }
    const int width = std::min(needed, header->maximumSectionSize());
    header->resizeSection(section, width);
    return width;
}

FeedsTableModel::FeedsTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// A full reset, because both the rows and the row count can change; order holds indexes into rows.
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

// Every heading is reported changed, so the arrow leaves the old column and appears on the new
// one.
void FeedsTableModel::set_sort(int column, bool reverse) {
    sort_column_ = column;
    sort_reverse_ = reverse;
    emit headerDataChanged(Qt::Horizontal, 0, FEED_COLUMN_COUNT - 1);
}

// The order list maps view row to row index: with order {2, 0, 1}, view row 0 shows rows_[2].
int FeedsTableModel::position_at(int row) const {
    if (row < 0 || row >= order_.size()) {
        return -1;
    }
    return rows_[static_cast<size_t>(order_.at(row))].position;
}

// Linear search over the shown rows, so a position that the filter hides yields -1.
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

// A flat table: any valid parent has no children.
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
        // The delete column shows a drawn cross instead of its symbol text.
        return index.column() == COL_DELETE ? QString() : cell_text(index.row(), index.column());
    case Qt::DecorationRole:
        if (index.column() == COL_DELETE && index.row() >= 0 && index.row() < order_.size()) {
            // Decoration is given only for the delete column and only for a row inside the order.
            // The icon's variant depends on whether that row's delete-column number is 0.
            return delete_icon(rows_[static_cast<size_t>(order_.at(index.row()))].numbers[COL_DELETE] == 0);
        }
        return {};
    case Qt::ToolTipRole: {
        if (index.column() == COL_DELETE) {
            return plain_tooltip_text(feed_columns()[COL_DELETE].tooltip);
        }
        // Cells that are empty or only whitespace get no tooltip, and longer text is cut to
        // FEED_CELL_TOOLTIP_CHARS characters.
        const QString text = cell_text(index.row(), index.column()).trimmed();
        if (text.isEmpty()) {
            return {};
        }
        return plain_tooltip_text(QStringLiteral("Vollständiger Zellinhalt: ") +
                                  text.left(FEED_CELL_TOOLTIP_CHARS));
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    // Screen readers get the real cell text, and for the delete column its tooltip, since that
    // column's display text is empty.
    case Qt::AccessibleTextRole:
        return index.column() == COL_DELETE ? feed_columns()[COL_DELETE].tooltip
                                            : cell_text(index.row(), index.column());
    default:
        return {};
    }
}

// Slot 0 holds the variant for active true and slot 1 the other; each is drawn on first request
// and reused. The array is mutable, so the const data() can fill it.
const QIcon& FeedsTableModel::delete_icon(bool active) const {
    QIcon& icon = delete_icons_[active ? 0 : 1];
    if (icon.isNull()) {
        icon = drawn_delete_icon(active ? QColor(0xB9, 0x1C, 0x1C) : QColor(0x94, 0xA3, 0xB8));
    }
    return icon;
}

QVariant FeedsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and sections outside the column list fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= FEED_COLUMN_COUNT) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const FeedColumn& column = feed_columns()[static_cast<size_t>(section)];
    return sortable_header_data(column.heading, column.tooltip, section == sort_column_, sort_reverse_, role);
}

} // namespace merevane::ui
