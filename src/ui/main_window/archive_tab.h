#pragma once

// The "Lokales Archiv" tab: search row, filter row, information line, the table of at most 300 archived
// headlines and the footer with the archive page's buttons and path. It shows what the application hands
// it and reports the user's actions as signals; loading and row computation run in the application.

#include "settings_store/archive_view.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace merevane::ui {

// Message boxes of the tab (titled with the application's name, plain text); tests replace them.
struct ArchiveTabDialogs {
    std::function<void(QWidget*, const QString&)> information;
    std::function<void(QWidget*, const QString&)> error;
};
ArchiveTabDialogs default_archive_tab_dialogs();

// The rows shown: feed, category, date and title; the link under Qt::UserRole.
class ArchiveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_rows(std::vector<ArchiveRow> rows);
    void set_sort(const QString& column, bool reverse);
    const std::vector<ArchiveRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<ArchiveRow> rows_;
    QString sort_column_ = QStringLiteral("date");
    bool sort_reverse_ = true;
};

class ArchiveTab : public QWidget {
    Q_OBJECT
public:
    explicit ArchiveTab(QWidget* parent = nullptr);

    // The loading text alone, as before the tab is built.
    void show_loading();
    // Builds the controls from scratch with the given state (no signal fires while it is set).
    void build(const QString& search, bool today_only, bool full_search);
    bool built() const { return table_ != nullptr; }

    QString search_text() const;
    // The selected filter values; "Alle" stands for no filter.
    QString feed_filter() const;
    QString category_filter() const;
    bool today_only() const;
    bool full_search() const;

    // Sets the controls without firing their signals.
    void set_search_text(const QString& text);
    void set_checks(bool today_only, bool full_search);
    // "Alle" followed by the names; a selection not among them becomes "Alle".
    void set_filter_choices(const QStringList& feeds, const QStringList& categories, const QString& feed,
                            const QString& category);
    void set_info(const QString& text);
    // Shows or hides "Im vollständigen Archiv suchen" beside the information line (offered when the
    // recent index has no hit).
    void set_full_search_offer(bool shown);
    void set_path(const QString& path);
    void set_sort(const QString& column, bool reverse);
    void set_rows(std::vector<ArchiveRow> rows);
    void clear_rows();

    void set_dialogs(ArchiveTabDialogs dialogs) { dialogs_ = std::move(dialogs); }
    void show_information(const QString& text);
    void show_error(const QString& text);

    QLineEdit* search_edit() const { return search_edit_; }
    QComboBox* feed_box() const { return feed_box_; }
    QComboBox* category_box() const { return category_box_; }
    QCheckBox* today_box() const { return today_box_; }
    QCheckBox* full_box() const { return full_box_; }
    QTableView* table() const { return table_; }
    ArchiveTableModel* model() const { return model_; }
    QLabel* info_label() const { return info_label_; }
    QPushButton* full_search_offer() const { return full_offer_; }
    QLabel* path_label() const { return path_label_; }

    // The menu of a row ("Originalartikel öffnen", "Link kopieren") at a screen position; it opens
    // without a nested event loop.
    QMenu* open_row_menu(int row, const QPoint& global_position);

signals:
    void searchEdited();
    void clearSearchClicked();
    void filterChanged();
    void fullSearchToggled();
    void resetFiltersClicked();
    void sortRequested(const QString& column);
    // A row was double-clicked; `link` is its stored link (maybe empty).
    void rowOpened(const QString& link);
    void openBrowserClicked();
    void rebuildClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clear_layout();
    QWidget* build_search_row();
    QWidget* build_filter_row();
    QWidget* build_footer();
    void build_table();
    void clamp_column(int section, int size);

    QLineEdit* search_edit_ = nullptr;
    QComboBox* feed_box_ = nullptr;
    QComboBox* category_box_ = nullptr;
    QCheckBox* today_box_ = nullptr;
    QCheckBox* full_box_ = nullptr;
    QLabel* info_label_ = nullptr;
    QPushButton* full_offer_ = nullptr;
    QTableView* table_ = nullptr;
    ArchiveTableModel* model_ = nullptr;
    QLabel* path_label_ = nullptr;
    ArchiveTabDialogs dialogs_ = default_archive_tab_dialogs();
    bool clamping_ = false;
};

} // namespace merevane::ui
