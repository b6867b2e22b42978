#pragma once

// What every window needs so that it can be worked with the keyboard alone: tables that Tab leaves,
// the keys that open a context menu, and where such a menu opens over a table.

#include <QList>
#include <QPoint>

class QAbstractItemView;
class QKeyEvent;
class QWidget;

namespace merevane::ui {

// Tab and Shift+Tab move the focus out of the view instead of from cell to cell (the arrow keys move
// between rows); Ctrl+Tab is left to the window's tabs.
void leave_with_tab(QAbstractItemView* view);

// The menu key and Shift+F10.
bool is_context_menu_key(const QKeyEvent* event);
// Return or Enter without Ctrl, Alt or Meta.
bool is_enter_key(const QKeyEvent* event);

// A position in the view's viewport over its current row (the first row when none is current), for a
// menu opened from the keyboard; the viewport's top-left corner when the view has no rows.
QPoint current_row_menu_position(const QAbstractItemView* view);

// Chains the widgets in this order for Tab; null entries are skipped.
void chain_tab_order(const QList<QWidget*>& widgets);

} // namespace merevane::ui
