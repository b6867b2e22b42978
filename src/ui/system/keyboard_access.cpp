/*
 * Helpers that let tables and windows be worked by keyboard alone. They switch Tab off for moving
 * between cells, recognise the context-menu and Enter keys from key events, work out where a
 * keyboard-opened menu appears over a table's current row, and chain widgets into a Tab order. The
 * functions share no state and can be called in any order.
 */
#include "ui/system/keyboard_access.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>

namespace merevane::ui {

void leave_with_tab(QAbstractItemView* view) {
    view->setTabKeyNavigation(false);
}

bool is_context_menu_key(const QKeyEvent* event) {
    if (event->key() == Qt::Key_Menu) {
        return true;
    }
    // The keypad flag is masked off so only Shift counts; Ctrl+Shift+F10 or plain F10 do not
    // match.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier;
}

bool is_enter_key(const QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    return enter && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

QPoint current_row_menu_position(const QAbstractItemView* view) {
    const QAbstractItemModel* model = view->model();
    if (model == nullptr || model->rowCount() == 0) {
        return {};
    }
    // Without a current index the first row is used.
    const int row = view->currentIndex().isValid() ? view->currentIndex().row() : 0;
    // The first column that is shown (hidden columns have no place on screen).
    QRect cell;
    // Stops at the first column whose rectangle is not empty, so hidden leading columns are
    // skipped.
    for (int column = 0; column < model->columnCount() && cell.isEmpty(); ++column) {
        cell = view->visualRect(model->index(row, column));
    }
    // Inside the row and inside the viewport, even when the row is scrolled out of sight.
    const QRect area = view->viewport()->rect();
    // x sits 8 pixels inside the cell's left edge, then is clamped into the viewport. The std::max
    // keeps the upper bound at least the lower one for an empty viewport, since std::clamp needs
    // lo <= hi. Example: a cell scrolled to left -40 gives x = area.left().
    const int x = std::clamp(cell.left() + 8, area.left(), std::max(area.left(), area.right()));
    const int y = std::clamp(cell.center().y(), area.top(), std::max(area.top(), area.bottom()));
    return {x, y};
}

void chain_tab_order(const QList<QWidget*>& widgets) {
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        // A null entry is skipped without resetting `previous`, so its neighbours are chained
        // directly to each other.
        if (widget == nullptr) {
            continue;
        }
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, widget);
        }
        previous = widget;
    }
}

} // namespace merevane::ui
