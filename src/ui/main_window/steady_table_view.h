#pragma once

// A table view that does not scroll sideways when a cell is clicked. A click makes the cell current, and
// the plain view then scrolls the whole cell into view: in a table with a wide column that pushes the
// narrow columns on the left out of sight. Keys and the program still scroll as usual.

#include <QTableView>

namespace merevane::ui {

class SteadyTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool pressing_ = false;
};

} // namespace merevane::ui
