/*
 * Lays out items in lines from left to right and wraps to a new line when the next item would
 * cross the right edge. arrange() does the work twice over: with apply false it only measures, for
 * heightForWidth, and with apply true it also places items, for setGeometry. The layout owns its
 * items and deletes them when it is destroyed.
 */
#include "ui/main_window/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace merevane::ui {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// Taking items one by one until takeAt returns null deletes every item the layout still owns.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// No wish to grow in either direction, so extra space is left empty beside the wrapped lines.
Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

// Tells the parent that the height depends on the width, so it asks heightForWidth after each
// width change.
bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// Each item counts at most 120 px wide, because arrange() caps items at the line width, which is
// itself at least 120.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) {
        size =
            size.expandedTo(QSize(std::min(item->minimumSize().width(), 120), item->minimumSize().height()));
    }
    return size;
}

// The width of one unwrapped line, one spacing per item included, and the tallest item's height.
QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        width += item->sizeHint().width() + spacing_;
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Example with width 200 and spacing 4, and three items 90 px wide: x goes 0, 94, 188, and the
// third wraps since 188 + 90 > 200. Items hidden from layout are skipped, and the first item of a
// line never wraps, so no line is empty. Returns the height used from the top of rect.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const int row_width = std::max(rect.width(), 120);
    int x = rect.x();
    int y = rect.y();
    int line_height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        QSize size = item->sizeHint();
        size.setWidth(std::min(size.width(), row_width));
        if (x > rect.x() && x + size.width() > rect.x() + row_width) {
            x = rect.x();
            y += line_height + spacing_;
            line_height = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), size));
        }
        x += size.width() + spacing_;
        line_height = std::max(line_height, size.height());
    }
    return y + line_height - rect.y();
}

} // namespace merevane::ui
