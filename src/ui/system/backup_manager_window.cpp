/*
 * Shows the backup list in a table: BackupListModel holds the rows handed to it and formats their
 * date and size texts once per replacement, and BackupManagerWindow places the model in a
 * single-selection table above a row of buttons whose clicks are passed on as signals. When rows
 * are replaced, the window reads the selected path first and selects that path again afterwards.
 * Closing the window hides it, and a header hook keeps the date and size columns from shrinking
 * below their minimum widths.
 */
#include "ui/system/backup_manager_window.h"

#include "ui/system/keyboard_access.h"
#include "ui/system/plain_text.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace merevane::ui {

namespace {

// Starting width and minimum width in pixels; keep_minimum_width enforces only the minimum.
struct ColumnSpec {
    const char* heading;
    int width;
    int minimum;
};

// Indexed by BackupColumn values, so the entries follow the table's column order.
constexpr std::array<ColumnSpec, BACKUP_COLUMN_COUNT> COLUMNS{{
    {"Datum", 150, 120},
    {"Größe", 90, 70},
    {"Datei", 520, 260},
}};

constexpr int PADDING = 14;
constexpr int LABEL_GAP = 8;
constexpr int BUTTON_GAP = 8;

} // namespace

// Examples: 2560 bytes is 2 KiB and 512 over, and 2 is even, so "2 KB"; 3584 is 3 KiB and 512
// over, and 3 is odd, so "4 KB"; 1600 is 1 KiB and 576 over, so "2 KB"; 0 bytes reaches 0 and
// shows as "1 KB".
QString backup_size_text(qint64 bytes) {
    // Integer rounding: a floating-point round would send 2560 bytes (2.5 KB) up to 3 instead of 2.
    qint64 kib = bytes / 1024;
    const qint64 rest = bytes % 1024;
    if (rest > 512 || (rest == 512 && kib % 2 == 1)) {
        ++kib;
    }
    return QStringLiteral("%1 KB").arg(std::max<qint64>(kib, 1));
}

QString backup_time_text(const QDateTime& modified) {
    return modified.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// ---- model ----

void BackupListModel::set_rows(std::vector<BackupFileRow> rows) {
    // The reset tells attached views to drop every old index; texts_ is filled in the same order
    // as rows_, so both share row numbers and data() never formats while painting.
    beginResetModel();
    rows_ = std::move(rows);
    texts_.clear();
    texts_.reserve(rows_.size());
    for (const BackupFileRow& row : rows_) {
        texts_.push_back({backup_time_text(row.modified), backup_size_text(row.size)});
    }
    endResetModel();
}

int BackupListModel::row_of(const QString& path) const {
    // Linear search by exact path; the first equal row wins.
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row].path == path) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

int BackupListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BackupListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : BACKUP_COLUMN_COUNT;
}

QVariant BackupListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    const auto row = static_cast<std::size_t>(index.row());
    // AccessibleTextRole gets the same texts as the display, so assistive tools read what is
    // shown.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        switch (index.column()) {
        case BACKUP_COLUMN_DATE:
            return texts_[row].date;
        case BACKUP_COLUMN_SIZE:
            return texts_[row].size;
        case BACKUP_COLUMN_PATH:
            return rows_[row].path;
        default:
            return {};
        }
    }
    // Sizes align right, the other columns left, all vertically centred; the flags are returned as
    // an int inside the QVariant.
    if (role == Qt::TextAlignmentRole) {
        const Qt::Alignment horizontal =
            index.column() == BACKUP_COLUMN_SIZE ? Qt::AlignRight : Qt::AlignLeft;
        return (horizontal | Qt::AlignVCenter).toInt();
    }
    return {};
}

QVariant BackupListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= BACKUP_COLUMN_COUNT) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromUtf8(COLUMNS[static_cast<std::size_t>(section)].heading);
    }
    if (role == Qt::TextAlignmentRole) {
        const Qt::Alignment horizontal = section == BACKUP_COLUMN_SIZE ? Qt::AlignRight : Qt::AlignLeft;
        return (horizontal | Qt::AlignVCenter).toInt();
    }
    return {};
}

// ---- window ----

BackupManagerWindow::BackupManagerWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QString::fromUtf8(BACKUP_MANAGER_TITLE));
    setAccessibleName(QString::fromUtf8(BACKUP_MANAGER_TITLE));
    resize(BACKUP_MANAGER_WIDTH, BACKUP_MANAGER_HEIGHT);
    setMinimumSize(BACKUP_MANAGER_MIN_WIDTH, BACKUP_MANAGER_MIN_HEIGHT);
    setObjectName(QStringLiteral("backupManager"));
    // The object name selector colours only this window's own background, not its child widgets.
    setStyleSheet(QStringLiteral("QWidget#backupManager { background: #F4F7FB; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(PADDING, PADDING, PADDING, PADDING);
    layout->setSpacing(0);

    folder_label_ = plain_label(QString(), this);
    folder_label_->setStyleSheet(QStringLiteral("color: #475569;"));
    folder_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    folder_label_->setWordWrap(true);
    layout->addWidget(folder_label_);
    layout->addSpacing(LABEL_GAP);

    table_ = new QTableView(this);
    table_->setAccessibleName(QStringLiteral("Backups"));
    // The model is parented to the table, so it is deleted with it.
    model_ = new BackupListModel(table_);
    table_->setModel(model_);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    leave_with_tab(table_);
    table_->setWordWrap(false);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setStyleSheet(QStringLiteral("QTableView { background: #FFFFFF; }"));
    QHeaderView* header = table_->horizontalHeader();
    // Header clicks neither sort nor highlight, so rows stay in the order set_rows received.
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    for (int column = 0; column < BACKUP_COLUMN_COUNT; ++column) {
        const ColumnSpec& column_layout = COLUMNS[static_cast<std::size_t>(column)];
        header->resizeSection(column, column_layout.width);
        header->setSectionResizeMode(column, QHeaderView::Interactive);
    }
    // Set after the loop, so the path column stretches over the remaining width while date and
    // size stay draggable.
    header->setSectionResizeMode(BACKUP_COLUMN_PATH, QHeaderView::Stretch);
    connect(header, &QHeaderView::sectionResized, this,
            [this](int logical, int, int new_size) { keep_minimum_width(logical, new_size); });
    layout->addWidget(table_, 1);
    layout->addSpacing(PADDING);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    const auto add_button = [this, row](const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setAccessibleName(text);
        // No button becomes the default when it gets focus; each is stored under its text for
        // button().
        button->setAutoDefault(false);
        buttons_.insert(text, button);
        row->addWidget(button);
        return button;
    };
    QPushButton* load = add_button(QStringLiteral("Backup laden"));
    row->addSpacing(BUTTON_GAP);
    QPushButton* folder = add_button(QStringLiteral("Ordner öffnen"));
    row->addSpacing(BUTTON_GAP);
    QPushButton* refresh = add_button(QStringLiteral("Aktualisieren"));
    // The stretch pushes Schließen to the right edge, apart from the three action buttons.
    row->addStretch(1);
    QPushButton* close_button = add_button(QStringLiteral("Schließen"));
    layout->addLayout(row);

    connect(load, &QPushButton::clicked, this, &BackupManagerWindow::load_requested);
    connect(folder, &QPushButton::clicked, this, &BackupManagerWindow::open_folder_requested);
    connect(refresh, &QPushButton::clicked, this, &BackupManagerWindow::refresh_requested);
    connect(close_button, &QPushButton::clicked, this, &QWidget::hide);
}

void BackupManagerWindow::keep_minimum_width(int logical, int new_size) {
    // The path column is skipped because it stretches. Resizing back to the minimum fires
    // sectionResized again with a size no longer below it, so the correction stops there.
    if (logical < 0 || logical >= BACKUP_COLUMN_COUNT || logical == BACKUP_COLUMN_PATH) {
        return;
    }
    const int minimum = COLUMNS[static_cast<std::size_t>(logical)].minimum;
    if (new_size < minimum) {
        table_->horizontalHeader()->resizeSection(logical, minimum);
    }
}

void BackupManagerWindow::set_folder(const QString& folder) {
    folder_label_->setText(QStringLiteral("Automatische Backups im Nutzerdatenordner: %1").arg(folder));
}

void BackupManagerWindow::set_rows(std::vector<BackupFileRow> rows) {
    // Read before the model reset, which drops the selection.
    const QString selected = selected_path();
    model_->set_rows(std::move(rows));
    if (!selected.isEmpty()) {
        select_path(selected);
    }
}

QString BackupManagerWindow::selected_path() const {
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return {};
    }
    const int row = selected.first().row();
    // Guards against a selection that points past the current rows.
    if (row < 0 || row >= static_cast<int>(model_->rows().size())) {
        return {};
    }
    return model_->rows()[static_cast<std::size_t>(row)].path;
}

void BackupManagerWindow::select_path(const QString& path) {
    const int row = model_->row_of(path);
    // An unknown path leaves nothing selected.
    if (row < 0) {
        table_->clearSelection();
        return;
    }
    const QModelIndex index = model_->index(row, 0);
    // Selects the whole row and makes it current, then scrolls it into view.
    table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    table_->scrollTo(index);
}

void BackupManagerWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window alive; hiding it keeps rows, selection and column widths
    // for the next show.
    event->ignore();
    hide();
}

} // namespace merevane::ui
