#pragma once

// The frame "Vorschläge" at the end of the feeds tab: a count line, the two buttons and one table of the
// suggested feeds, or a single line when none is left. The view is built once; every refill resets its
// model and selects the suggestion that was chosen before (by address), or the first row. What the user
// asks for leaves as a signal carrying a copy of the chosen suggestion, so a refill that happens before
// the action runs (a background catalog refresh, a nested event loop) cannot swap it for another one.

#include "ui/main_window/suggestion_rows.h"

#include <QGroupBox>
#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class QWidget;

namespace merevane::ui {

class SuggestionsTableModel;

class SuggestionsView : public QGroupBox {
    Q_OBJECT
public:
    // `sort_column` is taken when it is a column key, else "name".
    SuggestionsView(const QString& sort_column, bool sort_reverse, QWidget* parent = nullptr);
    ~SuggestionsView() override;

    // A refill: `available` suggestions before filtering, `rows` those that passed, in filter order.
    void set_content(int available, std::vector<SuggestionRow> rows);

    // The same column flips the direction, another one becomes the sort column ascending; then
    // `sort_changed` asks the owner for a refill.
    void sort_suggestion_table(const QString& key);
    const QString& sort_column() const { return sort_column_; }
    bool sort_reverse() const { return sort_reverse_; }

    // The chosen suggestion: the row under `viewport_pos` when given (it becomes selected and current),
    // else the selected row, else the current row, else the only row.
    std::optional<FeedConfig> _selected_suggestion(const std::optional<QPoint>& viewport_pos = std::nullopt);
    // The selected suggestion when the user chose it (click, keys, menu); nothing when the row was only
    // selected by a refill.
    std::optional<FeedConfig> user_chosen_suggestion() const;
    void add_selected_suggestion();
    void test_selected_suggestion();
    void open_selected_suggestion_url();
    // The row menu for the row at `viewport_pos` (selected first), built and not shown; nothing when no
    // suggestion is there. Its entries act on the suggestion of that moment.
    QMenu* _build_context_menu(const QPoint& viewport_pos);

    QTableView* table() const { return table_; }
    SuggestionsTableModel* model() const { return model_; }
    // The line shown instead of the table when nothing is left, and the count line above the table.
    QLabel* message_label() const { return message_; }
    QLabel* count_label() const { return count_; }
    QPushButton* add_button() const { return add_button_; }
    QPushButton* test_button() const { return test_button_; }
    // The address of the suggestion that was selected last (kept across refills).
    const QString& chosen_url() const { return chosen_url_; }

signals:
    void add_requested(const merevane::FeedConfig& suggestion);
    void test_requested(const merevane::FeedConfig& suggestion);
    void open_requested(const merevane::FeedConfig& suggestion);
    void sort_changed();
    // A text for an information box ("Bitte zuerst einen Vorschlag auswählen.").
    void notice(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _show_context_menu(const QPoint& viewport_pos);
    void _select_row(int row);
    void _remember_chosen(bool by_user);
    // Runs `action` on the chosen suggestion, or asks the user to choose one.
    void _with_selected(const std::function<void(const FeedConfig&)>& action);

    QString sort_column_;
    bool sort_reverse_ = false;
    QString chosen_url_;
    // The address of the last suggestion the user selected himself.
    QString user_chosen_url_;
    // The address under the last press in the table: a double click acts on what was pressed, even when
    // a refill moved the rows in between.
    QString pressed_url_;
    bool refilling_ = false;

    QLabel* message_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* buttons_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QPushButton* test_button_ = nullptr;
    QTableView* table_ = nullptr;
    SuggestionsTableModel* model_ = nullptr;
};

} // namespace merevane::ui
