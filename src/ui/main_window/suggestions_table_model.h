#pragma once

// The suggestions table's model: the ready rows of one refill in their sorted order, eight columns. A
// refill is a model reset; the view keeps its widget and restores the chosen suggestion by address.

#include "ui/main_window/suggestion_rows.h"

#include <QAbstractTableModel>
#include <vector>

namespace merevane::ui {

class SuggestionsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SuggestionsTableModel(QObject* parent = nullptr);

    // New rows (already in display order); a model reset.
    void set_rows(std::vector<SuggestionRow> rows);
    void set_sort(int column, bool reverse);

    const std::vector<SuggestionRow>& rows() const { return rows_; }
    // The suggestion of a view row, or nothing.
    const FeedConfig* suggestion_at(int row) const;
    // The view row of the suggestion with this address, or -1.
    int row_of_url(const QString& url) const;
    QString cell_text(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<SuggestionRow> rows_;
    int sort_column_ = SUG_NAME;
    bool sort_reverse_ = false;
};

} // namespace merevane::ui
