#include "ui/main_window/steady_table_view.h"

#include <QScrollBar>

namespace merevane::ui {

void SteadyTableView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!pressing_) {
        QTableView::scrollTo(index, hint);
        return;
    }
    // Rows may still come into view; the columns stay where the user put them.
    const int xscroll = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(xscroll);
}

void SteadyTableView::mousePressEvent(QMouseEvent* event) {
    pressing_ = true;
    QTableView::mousePressEvent(event);
    pressing_ = false;
}

} // namespace merevane::ui
