#pragma once

// The feeds tab: the feeds table over a divider, and below it the feed form, the category and language
// filter rows and the action buttons. It shows and edits the application's settings record through a
// FeedsTabHost and keeps the sort, filters, shown columns, widths and divider fraction.

#include "ui/main_window/feed_columns.h"
#include "ui/main_window/feeds_tab_host.h"
#include "ui/main_window/main_window_page.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLayout;
class QMenu;
class QMessageBox;
class QPushButton;
class QSplitter;
class QTableView;
class QVBoxLayout;

namespace merevane::ui {

class FeedForm;
class FeedsTableModel;
class SuggestionsView;

// Message boxes and the input dialog of the tab; tests put in their own.
struct FeedsTabDialogs {
    std::function<void(QWidget* parent, const QString& text)> information;
    std::function<void(QWidget* parent, const QString& text)> error;
    std::function<bool(QWidget* parent, const QString& text)> question;
    // The answer, or nothing when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& prompt)> ask_text;
    // A file to read or to write, or nothing when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& filter)>
        open_file;
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& filter)>
        save_file;
};
FeedsTabDialogs default_feeds_tab_dialogs();
// The yes/no box that confirms a deletion: plain text, "Nein" is the default and the escape button.
QMessageBox* delete_question_box(QWidget* parent, const QString& text);
// The question before deleting these feed names: every name, or the first ones and "... und {n} weitere".
QString delete_question_text(const QStringList& names);

class FeedsTab : public QWidget, public MainWindowPage {
    Q_OBJECT
public:
    explicit FeedsTab(FeedsTabHost& host, QWidget* parent = nullptr);
    ~FeedsTab() override;

    // MainWindowPage.
    QWidget* widget() override { return this; }
    void fill() override;
    // The feeds table first, the suggestions a turn later.
    void fill_first() override;
    void fill_rest() override;
    void refresh() override;
    int title_count() const override;
    void collect_ui_state(AppSettings& settings) const override;

    void set_dialogs(FeedsTabDialogs dialogs) { dialogs_ = std::move(dialogs); }

    // After a change of the feed list: filter buttons and rows, then the feed with this address selected.
    void feed_list_changed(const QString& select_url = {});

    // Table, columns, filters.
    // `rebuild` false: the feeds are unchanged, only sort or filters differ.
    void _refresh_feed_rows(bool rebuild = true);
    QList<int> _feed_display_indexes() const;
    void sort_feed_table(const QString& key);
    void set_category_filter(const QString& value);
    void set_language_filter(const QString& value);
    void set_other_language_filter();
    void toggle_current_feed_filter();
    QSet<QString> _selected_category_filters() const;
    QSet<QString> _selected_language_filters() const;
    void move_feed_column(const QString& key, int direction);
    void toggle_feed_column(const QString& key);
    void fit_feed_column_to_content(const QString& key);
    void reset_feed_column_widths();
    void _remember_feed_column_settings(bool save = false);
    void _store_feed_paned_fraction();
    void _place_feed_paned_sash();
    void _select_all_tree_rows();
    // The column menu of a heading (built, not shown).
    QMenu* _build_column_menu(const QString& key);
    QMenu* _build_row_menu();

    // Form and actions.
    void _load_selected_feed_form();
    void _select_feed_by_url(const QString& url);
    void set_other_feed_language();
    void clear_feed_form();
    void save_feed_from_form();
    std::optional<FeedConfig> _feed_from_form(bool name_required = true);
    void delete_selected_feed();
    void delete_feed_indexes(const QList<int>& positions);
    void toggle_selected_feeds();
    void toggle_selected_feed_speech();
    void test_feed_from_form();
    void check_selected_feeds_once();
    void open_selected_feed_url();
    void speak_selected_feeds();
    void import_opml();
    void export_opml();
    QList<int> _selected_feed_indexes() const;
    void _make_feed_visible(const FeedConfig& feed);

    // After the settings record was replaced by a backup: shown columns, widths, sort and filters as a
    // start with that record would set them, then the filter buttons and the rows.
    void reload_from_settings();

    // State visible to tests and the window.
    QTableView* table() const { return table_; }
    FeedsTableModel* model() const { return model_; }
    FeedForm* form() const { return form_; }
    QSplitter* splitter() const { return splitter_; }
    QLabel* warning_label() const { return warning_; }
    QPushButton* filter_button(const QString& kind, const QString& value) const;
    QPushButton* action_button(const QString& text) const;
    const QStringList& visible_columns() const { return visible_columns_; }
    int column_width(const QString& key) const;
    const QString& sort_column() const { return sort_column_; }
    bool sort_reverse() const { return sort_reverse_; }
    QString category_filter() const { return category_filter_; }
    QString language_filter() const { return language_filter_; }
    bool current_only() const { return current_only_; }
    double paned_fraction() const { return paned_fraction_; }
    bool feed_test_running() const { return feed_test_running_; }
    // How often the rows were refilled (tests check that a batch refills once).
    int refill_count() const { return refill_count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _build();
    QWidget* _build_filter_row(const QString& label, const QString& kind,
                               const QList<std::pair<QString, QString>>& values);
    QWidget* _build_action_row();
    void _add_backup_buttons(QWidget* row, QLayout* flow);
    void _apply_feed_display_columns();
    void _apply_column_widths();
    void _update_filter_buttons();
    void _style_filter_button(QPushButton* button, bool on);
    void _set_category_filters(const QSet<QString>& values);
    void _set_language_filters(const QSet<QString>& values);
    void _after_filter_change();
    void _write_view_state() const;
    void _restore_xscroll(int value);
    void _handle_section_resized(int logical, int old_size, int new_size);
    void _show_header_menu(const QPoint& pos);
    void _show_row_menu(const QPoint& pos);
    void _handle_table_click(const QModelIndex& index);
    void _handle_feed_test_result(const FeedTestResult& result);
    void _set_feed_flag(bool speech);
    // The first selected view row, or -1.
    int _first_selected_row() const;

    FeedsTabHost& host_;
    FeedsTabDialogs dialogs_;
    bool built_ = false;

    QStringList visible_columns_;
    QHash<QString, int> widths_;
    QString sort_column_;
    bool sort_reverse_ = false;
    QString category_filter_;
    QString language_filter_;
    bool current_only_ = false;
    double paned_fraction_ = DEFAULT_FEED_PANED_FRACTION;
    bool sash_placed_ = false;
    bool adjusting_width_ = false;
    bool restoring_selection_ = false;
    bool resized_by_user_ = false;
    bool feed_test_running_ = false;
    int refill_count_ = 0;

    QSplitter* splitter_ = nullptr;
    QTableView* table_ = nullptr;
    FeedsTableModel* model_ = nullptr;
    QLabel* warning_ = nullptr;
    FeedForm* form_ = nullptr;
    QHash<QString, QPushButton*> filter_buttons_;
    QHash<QString, QPushButton*> action_buttons_;
    QPushButton* current_button_ = nullptr;

    // ---- suggested feeds (the frame "Vorschläge" at the end of the lower pane) ----
public:
    SuggestionsView* suggestions_view() const { return suggestions_; }
    // Refills the suggestions when the frame exists.
    void _populate_feed_suggestions_if_ready();
    // Adds the suggestion as a feed (the application appends and checks it), or says it is configured.
    void add_suggested_feed(const FeedConfig& suggestion);
    // The feed test for a suggestion; ignored while a test runs.
    void test_suggested_feed(const FeedConfig& suggestion);
    // Switches "Nur aktuelle Feeds anzeigen" off, in the tab and in the settings.
    void _switch_off_current_only();

private:
    void _build_suggestions(QVBoxLayout* layout, QWidget* parent);
    void _start_feed_test(const FeedConfig& feed);
    void _set_feed_test_buttons_enabled(bool enabled);
    SuggestionsView* suggestions_ = nullptr;
};

} // namespace merevane::ui
