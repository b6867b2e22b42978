#pragma once

// The backup manager: the daily copies of the settings file with date, size and path, newest first, and
// the buttons to load the chosen one, open their folder, read the list again and hide the window. The
// window only shows rows and reports what the user asked for; the application does the rest.

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;

namespace merevane::ui {

inline constexpr int BACKUP_MANAGER_WIDTH = 820;
inline constexpr int BACKUP_MANAGER_HEIGHT = 520;
inline constexpr int BACKUP_MANAGER_MIN_WIDTH = 620;
inline constexpr int BACKUP_MANAGER_MIN_HEIGHT = 360;
inline constexpr const char* BACKUP_MANAGER_TITLE = "Merevane Tray - Backups";

// One daily copy as the table shows it.
struct BackupFileRow {
    QString path;
    QDateTime modified;
    qint64 size = 0;

    bool operator==(const BackupFileRow&) const = default;
};

// "{n} KB": the size in KiB rounded to the nearest whole number, a half to the even one, at least 1.
QString backup_size_text(qint64 bytes);
// The modification time in local time, "dd.MM.yyyy HH:mm".
QString backup_time_text(const QDateTime& modified);

enum BackupColumn { BACKUP_COLUMN_DATE, BACKUP_COLUMN_SIZE, BACKUP_COLUMN_PATH, BACKUP_COLUMN_COUNT };

class BackupListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_rows(std::vector<BackupFileRow> rows);
    const std::vector<BackupFileRow>& rows() const { return rows_; }
    // The row of `path`, or -1.
    int row_of(const QString& path) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Texts {
        QString date;
        QString size;
    };
    std::vector<BackupFileRow> rows_;
    std::vector<Texts> texts_;
};

class BackupManagerWindow : public QWidget {
    Q_OBJECT
public:
    explicit BackupManagerWindow(QWidget* parent = nullptr);

    // The folder the label names.
    void set_folder(const QString& folder);
    // Replaces the rows; the file selected before stays selected when it is still listed.
    void set_rows(std::vector<BackupFileRow> rows);
    // The path of the selected row; empty when none is selected.
    QString selected_path() const;
    void select_path(const QString& path);

    QLabel* folder_label() const { return folder_label_; }
    QTableView* table() const { return table_; }
    BackupListModel* model() const { return model_; }
    // "Backup laden", "Ordner öffnen", "Aktualisieren" or "Schließen".
    QPushButton* button(const QString& text) const { return buttons_.value(text); }

signals:
    void load_requested();
    void open_folder_requested();
    void refresh_requested();

protected:
    // Closing only hides the window; it is shown again as it was.
    void closeEvent(QCloseEvent* event) override;

private:
    void keep_minimum_width(int logical, int new_size);

    QLabel* folder_label_ = nullptr;
    QTableView* table_ = nullptr;
    BackupListModel* model_ = nullptr;
    QHash<QString, QPushButton*> buttons_;
};

} // namespace merevane::ui
