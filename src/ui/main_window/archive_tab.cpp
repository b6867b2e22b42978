/*
 * Builds the local archive tab, which switches between a loading text and a full set of controls,
 * and the table model that backs its table. The application drives the tab through build, the set_
 * methods and set_rows, and the user's actions come back as signals. The search, check box and
 * filter setters block signals, so only user edits are reported. clear_layout nulls every widget
 * pointer, and each getter and setter checks its pointer first, so calls made while only the
 * loading text is shown do nothing or return the unfiltered values. The model only stores rows and
 * the sort state; it never reorders rows, and the header only marks the column named as sorted.
 */
#include "ui/main_window/archive_tab.h"

#include "ui/main_window/feeds_table_model.h"
#include "ui/main_window/steady_table_view.h"
#include "ui/overlays/overlay_window.h"
#include "ui/system/keyboard_access.h"
#include "ui/system/plain_text.h"
#include "ui/system/text_window.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <memory>

namespace merevane::ui {

namespace {

const QColor BACKGROUND(0xF4, 0xF7, 0xFB);
const QColor MUTED(0x47, 0x55, 0x69);
// ALL is the first entry of each filter box and is also what the filter getters return when no box
// exists, so a caller comparing against it gets "no filter" in both cases.
const QString ALL = QStringLiteral("Alle");
// Tooltips show at most this many characters, counted after trimming.
constexpr int CELL_TOOLTIP_CHARS = 220;

// key names the column in sortRequested and is compared with the model's sort column; width is the
// starting section width and minimum is the floor that clamp_column enforces after a resize.
struct ColumnSpec {
    const char* key;
    const char* heading;
    const char* tooltip;
    int width;
    int minimum;
};
// The entry order is the model's column order, and data maps columns 0 to 3 to feed, category,
// date and title by position, so reordering entries means changing that switch as well.
constexpr std::array<ColumnSpec, 4> COLUMNS = {{
    {"feed", "Feed", "Archivierter RSS-Feed", 190, 70},
    {"category", "Kategorie", "Kategorie", 110, 68},
    {"date", "Datum", "Datum der Meldung", 130, 86},
    {"title", "Schlagzeile", "Archivierte Schlagzeile", 900, 120},
}};

// Auto-fill is required for the palette's Window colour to be painted; without it the row widgets
// stay transparent.
void paint_background(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, BACKGROUND);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QLabel* muted_label(const QString& text, QWidget* parent) {
    QLabel* label = plain_label(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, MUTED);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QPushButton* make_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    return button;
}

QCheckBox* make_check(const QString& text, bool checked, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setAccessibleName(text);
    box->setChecked(checked);
    return box;
}

// Width of `chars` average characters of the widget's font.
int char_width(const QWidget* widget, int chars) {
    // A fixed 24 pixels is added to the width of the characters; for example, 42 characters at an
    // average width of 7 give 7*42+24 = 318 pixels.
    return widget->fontMetrics().averageCharWidth() * chars + 24;
}

// findText returns -1 when the selection is absent and 0 when it is ALL, and both end on index 0.
// For example, with names {A, B}, selecting B gives index 2 and selecting C gives 0. The signal
// blocker stops the clear and refill from emitting currentIndexChanged, which would otherwise fire
// filterChanged.
void fill_choices(QComboBox* box, const QStringList& names, const QString& selected) {
    const QSignalBlocker blocker(box);
    box->clear();
    box->addItem(ALL);
    box->addItems(names);
    const int index = box->findText(selected, Qt::MatchExactly);
    box->setCurrentIndex(index > 0 ? index : 0);
}

std::unique_ptr<QMessageBox> plain_box(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    // The unique_ptr owns the box, so it is destroyed as soon as the caller's full expression
    // ends.
    auto box = std::make_unique<QMessageBox>(icon, QStringLiteral("Merevane Tray"), text, QMessageBox::Ok, parent);
    // Plain text keeps any markup-like characters in the message literal.
    box->setTextFormat(Qt::PlainText);
    return box;
}

} // namespace

ArchiveTabDialogs default_archive_tab_dialogs() {
    ArchiveTabDialogs dialogs;
    // exec runs each box modally, and the temporary box is deleted when the statement ends.
    dialogs.information = [](QWidget* parent, const QString& text) {
        plain_box(parent, QMessageBox::Information, text)->exec();
    };
    dialogs.error = [](QWidget* parent, const QString& text) {
        plain_box(parent, QMessageBox::Critical, text)->exec();
    };
    return dialogs;
}

// ---- model -----------------------------------------------------------------------------------------

void ArchiveTableModel::set_rows(std::vector<ArchiveRow> rows) {
    // A full reset invalidates every index and the view's current index, which is why
    // ArchiveTab::set_rows restores the scroll position afterwards.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Only the state used by headerData changes here; the rows keep their order. The signal covers all
// four sections so every header repaints its marker.
void ArchiveTableModel::set_sort(const QString& column, bool reverse) {
    sort_column_ = column;
    sort_reverse_ = reverse;
    emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(COLUMNS.size()) - 1);
}

int ArchiveTableModel::rowCount(const QModelIndex& parent) const {
    // The model is a flat table: a valid parent has no rows or columns.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ArchiveTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(COLUMNS.size());
}

QVariant ArchiveTableModel::data(const QModelIndex& index, int role) const {
    // Rejects indices that point past the current rows, for example indices kept from before a
    // reset.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    const ArchiveRow& row = rows_[static_cast<std::size_t>(index.row())];
    // Column 3 and any higher column fall through to the title.
    auto text = [&]() -> const QString& {
        switch (index.column()) {
        case 0:
            return row.feed;
        case 1:
            return row.category;
        case 2:
            return row.date;
        default:
            return row.title;
        }
    };
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return text();
    // Empty or whitespace-only cells get no tooltip. For example, a 500-character title shows only
    // its first 220 characters after the prefix.
    case Qt::ToolTipRole: {
        const QString shown = text().trimmed();
        if (shown.isEmpty()) {
            return {};
        }
        return plain_tooltip_text(QStringLiteral("Vollständiger Zellinhalt: ") + shown.left(CELL_TOOLTIP_CHARS));
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    // The link sits under UserRole for every column, so a double click, the Enter key and the row
    // menu read it from whatever cell is current.
    case Qt::UserRole:
        return row.link;
    default:
        return {};
    }
}

QVariant ArchiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The vertical header and out-of-range sections are left to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(COLUMNS.size())) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const ColumnSpec& column = COLUMNS[static_cast<std::size_t>(section)];
    // A column is marked as sorted when its key equals sort_column_, which starts as date in
    // reverse order.
    return sortable_header_data(QString::fromUtf8(column.heading), QString::fromUtf8(column.tooltip),
                                sort_column_ == QLatin1String(column.key), sort_reverse_, role);
}

// ---- tab -------------------------------------------------------------------------------------------

ArchiveTab::ArchiveTab(QWidget* parent) : QWidget(parent) {
    // Only the layout exists after construction; the controls appear when build runs, so built()
    // is false until then.
    setObjectName(QStringLiteral("archiveTab"));
    setAccessibleName(QStringLiteral("Lokales Archiv"));
    paint_background(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    show_loading();
}

void ArchiveTab::clear_layout() {
    auto* layout = qobject_cast<QVBoxLayout*>(this->layout());
    // Every item is taken out, including spacings and stretches. Widgets are hidden at once but
    // deleted later, so a call from inside one of their own signal handlers does not destroy the
    // sender mid-emit.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The model is a child of the table and goes with it. Nulling all pointers here is what lets
    // every getter and setter detect the unbuilt state.
    search_edit_ = nullptr;
    feed_box_ = nullptr;
    category_box_ = nullptr;
    today_box_ = nullptr;
    full_box_ = nullptr;
    info_label_ = nullptr;
    full_offer_ = nullptr;
    table_ = nullptr;
    model_ = nullptr;
    path_label_ = nullptr;
}

void ArchiveTab::show_loading() {
    clear_layout();
    auto* layout = qobject_cast<QVBoxLayout*>(this->layout());
    // The margins go back to zero because build sets them to 10.
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* label = muted_label(QStringLiteral("Lokales Archiv wird geladen..."), this);
    QFont font = interface_font(11);
    font.setBold(true);
    label->setFont(font);
    label->setContentsMargins(14, 16, 14, 16);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
    layout->addStretch(1);
}

// The row builders assign the member pointers, so set_search_text and set_checks must run last to
// find those widgets and apply the state with signals blocked. The filter boxes hold only ALL
// until set_filter_choices is called.
void ArchiveTab::build(const QString& search, bool today_only, bool full_search) {
    clear_layout();
    auto* layout = qobject_cast<QVBoxLayout*>(this->layout());
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    layout->addWidget(build_search_row());
    layout->addSpacing(8);
    layout->addWidget(build_filter_row());
    layout->addSpacing(8);
    auto* info_row = new QWidget(this);
    paint_background(info_row);
    auto* info_layout = new QHBoxLayout(info_row);
    info_layout->setContentsMargins(0, 0, 0, 0);
    info_layout->setSpacing(8);
    info_label_ = muted_label(QString(), info_row);
    info_label_->setObjectName(QStringLiteral("archiveInfo"));
    info_label_->setWordWrap(true);
    info_layout->addWidget(info_label_, 1);
    full_offer_ = make_button(QStringLiteral("Im vollständigen Archiv suchen"), info_row);
    full_offer_->hide();
    info_layout->addWidget(full_offer_);
    // The box is ticked without blocking, so its toggled signal emits fullSearchToggled exactly as
    // a user tick would. If the box is already ticked, nothing changes and the button's visibility
    // is left alone.
    connect(full_offer_, &QPushButton::clicked, this, [this] {
        if (full_box_ != nullptr && !full_box_->isChecked()) {
            full_offer_->hide();
            // The box reports the change itself, as a tick by the user would.
            full_box_->setChecked(true);
        }
    });
    layout->addWidget(info_row);
    layout->addSpacing(6);
    build_table();
    // A stretch of 1 gives the table all spare height.
    layout->addWidget(table_, 1);
    layout->addSpacing(8);
    layout->addWidget(build_footer());
    set_search_text(search);
    set_checks(today_only, full_search);
}

QWidget* ArchiveTab::build_search_row() {
    auto* row = new QWidget(this);
    paint_background(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(plain_label(QStringLiteral("Suche im Archiv"), row));
    layout->addSpacing(8);
    search_edit_ = new QLineEdit(row);
    search_edit_->setAccessibleName(QStringLiteral("Suche im Archiv"));
    search_edit_->setMinimumWidth(char_width(search_edit_, 42));
    layout->addWidget(search_edit_, 1);
    layout->addSpacing(8);
    QPushButton* clear = make_button(QStringLiteral("Leeren"), row);
    layout->addWidget(clear);
    // Any change counts, typed or set through the accessibility interface; the program sets the text
    // with the signals blocked.
    connect(search_edit_, &QLineEdit::textChanged, this, [this] { emit searchEdited(); });
    connect(clear, &QPushButton::clicked, this, [this] { emit clearSearchClicked(); });
    return row;
}

QWidget* ArchiveTab::build_filter_row() {
    auto* row = new QWidget(this);
    paint_background(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(plain_label(QStringLiteral("Feed"), row));
    layout->addSpacing(5);
    feed_box_ = new QComboBox(row);
    feed_box_->setAccessibleName(QStringLiteral("Feed-Filter"));
    feed_box_->addItem(ALL);
    // Each box starts with ALL alone, so feed_filter and category_filter return it before any
    // choices are set.
    feed_box_->setMinimumWidth(char_width(feed_box_, 28));
    layout->addWidget(feed_box_);
    layout->addSpacing(12);
    layout->addWidget(plain_label(QStringLiteral("Kategorie"), row));
    layout->addSpacing(5);
    category_box_ = new QComboBox(row);
    category_box_->setAccessibleName(QStringLiteral("Kategorie-Filter"));
    category_box_->addItem(ALL);
    category_box_->setMinimumWidth(char_width(category_box_, 18));
    layout->addWidget(category_box_);
    layout->addSpacing(12);
    today_box_ = make_check(QStringLiteral("Nur heute"), false, row);
    layout->addWidget(today_box_);
    layout->addSpacing(12);
    full_box_ = make_check(QStringLiteral("Vollarchiv suchen"), false, row);
    layout->addWidget(full_box_);
    layout->addSpacing(12);
    QPushButton* reset = make_button(QStringLiteral("Filter zurücksetzen"), row);
    layout->addWidget(reset);
    layout->addStretch(1);
    // Changes from the user in any way; the program fills and sets these with the signals blocked.
    connect(feed_box_, &QComboBox::currentIndexChanged, this, [this] { emit filterChanged(); });
    connect(category_box_, &QComboBox::currentIndexChanged, this, [this] { emit filterChanged(); });
    connect(today_box_, &QCheckBox::toggled, this, [this] { emit filterChanged(); });
    // The full-search box has its own signal instead of filterChanged.
    connect(full_box_, &QCheckBox::toggled, this, [this] { emit fullSearchToggled(); });
    connect(reset, &QPushButton::clicked, this, [this] { emit resetFiltersClicked(); });
    return row;
}

void ArchiveTab::build_table() {
    table_ = new SteadyTableView(this);
    table_->setAccessibleName(QStringLiteral("Archivtabelle"));
    // The table is the model's parent, so destroying the table in clear_layout also frees the
    // model.
    model_ = new ArchiveTableModel(table_);
    table_->setModel(model_);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    leave_with_tab(table_);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // View sorting and the header's own indicator are both off. A header click only emits
    // sortRequested, and the marker comes from headerData through set_sort.
    table_->setSortingEnabled(false);
    table_->setWordWrap(false);
    QHeaderView* header = table_->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(false);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(24);
    // Each section starts at its spec width and stays resizable by the user. With last-section
    // stretch off, the 900-pixel title column keeps its width and the horizontal scroll bar
    // appears when needed.
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
        header->setSectionResizeMode(static_cast<int>(i), QHeaderView::Interactive);
        header->resizeSection(static_cast<int>(i), COLUMNS[i].width);
    }
    // Every resize, whether by the user or by code, passes through clamp_column.
    connect(header, &QHeaderView::sectionResized, this,
            [this](int section, int, int size) { clamp_column(section, size); });
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section >= 0 && section < static_cast<int>(COLUMNS.size())) {
            emit sortRequested(QString::fromLatin1(COLUMNS[static_cast<std::size_t>(section)].key));
        }
    });
    // An invalid index falls back to the current index; if neither is valid, nothing is emitted.
    // The emitted link may be empty.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        QModelIndex target = index.isValid() ? index : table_->currentIndex();
        if (target.isValid()) {
            emit rowOpened(model_->data(target, Qt::UserRole).toString());
        }
    });
    // A right-click makes the clicked row current and the only selection, so the menu always
    // matches the highlighted row. Clicks outside any row open no menu.
    connect(table_, &QTableView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = table_->indexAt(pos);
        if (index.isValid()) {
            table_->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            open_row_menu(index.row(), table_->viewport()->mapToGlobal(pos));
        }
    });
    // The filter sees key presses before the view handles them.
    table_->installEventFilter(this);
}

QMenu* ArchiveTab::open_row_menu(int row, const QPoint& global_position) {
    // Returns null when there is no model or the row lies outside 0 to rowCount-1.
    if (model_ == nullptr || row < 0 || row >= model_->rowCount()) {
        return nullptr;
    }
    // The entries carry the link, not the row: a refill while the menu is open changes nothing.
    const QString link = model_->data(model_->index(row, 0), Qt::UserRole).toString();
    auto* menu = new QMenu(this);
    // The menu deletes itself when it closes, so a caller must not keep the returned pointer after
    // that. popup returns at once, without a nested event loop.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTearOffEnabled(false);
    // Opening is always enabled and passes the link untrimmed; the receiver of rowOpened decides
    // what to do with it.
    connect(menu->addAction(QStringLiteral("Originalartikel öffnen")), &QAction::triggered, this,
            [this, link] { emit rowOpened(link); });
    QAction* copy = menu->addAction(QStringLiteral("Link kopieren"));
    // Only a web link counts as a link, as for opening.
    copy->setEnabled(is_openable_link(link.trimmed()));
    // Copies the trimmed link; a null clipboard is skipped.
    connect(copy, &QAction::triggered, this, [link] {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(link.trimmed());
        }
    });
    menu->popup(global_position);
    return menu;
}

void ArchiveTab::clamp_column(int section, int size) {
    // resizeSection emits sectionResized again and re-enters this method, and clamping_ cuts that
    // recursion short. Out-of-range sections are ignored.
    if (clamping_ || section < 0 || section >= static_cast<int>(COLUMNS.size())) {
        return;
    }
    const int minimum = COLUMNS[static_cast<std::size_t>(section)].minimum;
    // A size of 0 is not raised. For example, dragging the feed column to 40 snaps it back to 70,
    // while 80 stays as it is.
    if (size > 0 && size < minimum) {
        clamping_ = true;
        table_->horizontalHeader()->resizeSection(section, minimum);
        clamping_ = false;
    }
}

QWidget* ArchiveTab::build_footer() {
    auto* row = new QWidget(this);
    paint_background(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPushButton* browser = make_button(QStringLiteral("Vollständiges Archiv auf Festplatte im Browser öffnen"), row);
    layout->addWidget(browser);
    layout->addSpacing(8);
    QPushButton* rebuild = make_button(QStringLiteral("Archivindex neu aufbauen"), row);
    layout->addWidget(rebuild);
    layout->addSpacing(10);
    path_label_ = muted_label(QString(), row);
    path_label_->setObjectName(QStringLiteral("archivePath"));
    path_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An Ignored horizontal policy stops a long path from widening the footer's minimum size.
    path_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(path_label_, 1);
    connect(browser, &QPushButton::clicked, this, [this] { emit openBrowserClicked(); });
    connect(rebuild, &QPushButton::clicked, this, [this] { emit rebuildClicked(); });
    return row;
}

bool ArchiveTab::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses on the table are handled. Enter, the context-menu key and select-all are
    // consumed even without a current row, so the view never receives them.
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QModelIndex current = table_->currentIndex();
        if (is_enter_key(key)) {
            if (current.isValid()) {
                emit rowOpened(model_->data(current, Qt::UserRole).toString());
            }
            return true;
        }
        if (is_context_menu_key(key)) {
            if (current.isValid()) {
                // Scrolling first keeps the menu position, which is derived from the current row,
                // on screen.
                table_->scrollTo(current);
                open_row_menu(current.row(), table_->viewport()->mapToGlobal(current_row_menu_position(table_)));
            }
            return true;
        }
        // Ctrl+A is tested directly as well as through the platform's select-all binding.
        const bool ctrl_a = key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier);
        if (ctrl_a || key->matches(QKeySequence::SelectAll)) {
            table_->selectAll();
            // Moves the current index to the first cell without touching the new selection. On an
            // empty model the index is invalid and the current index stays as it was.
            const QModelIndex first = model_->index(0, 0);
            if (first.isValid()) {
                table_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString ArchiveTab::search_text() const {
    // Without widgets the getters return an empty text, ALL or false, which matches the unbuilt
    // state.
    return search_edit_ != nullptr ? search_edit_->text() : QString();
}

QString ArchiveTab::feed_filter() const {
    return feed_box_ != nullptr ? feed_box_->currentText() : ALL;
}

QString ArchiveTab::category_filter() const {
    return category_box_ != nullptr ? category_box_->currentText() : ALL;
}

bool ArchiveTab::today_only() const {
    return today_box_ != nullptr && today_box_->isChecked();
}

bool ArchiveTab::full_search() const {
    return full_box_ != nullptr && full_box_->isChecked();
}

void ArchiveTab::set_search_text(const QString& text) {
    // Skipping equal text keeps the cursor and the undo history, since setText resets both.
    if (search_edit_ != nullptr && search_edit_->text() != text) {
        const QSignalBlocker blocker(search_edit_);
        search_edit_->setText(text);
    }
}

void ArchiveTab::set_checks(bool today_only, bool full_search) {
    // build_filter_row creates both boxes together, so checking one pointer covers the other.
    if (today_box_ == nullptr) {
        return;
    }
    const QSignalBlocker today(today_box_);
    const QSignalBlocker full(full_box_);
    today_box_->setChecked(today_only);
    full_box_->setChecked(full_search);
}

void ArchiveTab::set_filter_choices(const QStringList& feeds, const QStringList& categories, const QString& feed,
                                    const QString& category) {
    // The feed and category boxes are created together, so checking one pointer covers both.
    if (feed_box_ == nullptr) {
        return;
    }
    fill_choices(feed_box_, feeds, feed);
    fill_choices(category_box_, categories, category);
}

void ArchiveTab::set_info(const QString& text) {
    if (info_label_ != nullptr) {
        info_label_->setText(text);
    }
}

void ArchiveTab::set_full_search_offer(bool shown) {
    // isVisibleTo(this) reports whether the button would show if the tab were visible, so toggling
    // also works while the tab itself is hidden.
    if (full_offer_ != nullptr && full_offer_->isVisibleTo(this) != shown) {
        full_offer_->setVisible(shown);
    }
}

void ArchiveTab::set_path(const QString& path) {
    if (path_label_ != nullptr) {
        path_label_->setText(path);
        path_label_->setToolTip(plain_tooltip_text(path));
    }
}

void ArchiveTab::set_sort(const QString& column, bool reverse) {
    if (model_ != nullptr) {
        model_->set_sort(column, reverse);
        // The state is stored even for an unknown key, but then no section is adjusted.
        for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
            if (column == QLatin1String(COLUMNS[i].key)) {
                keep_sort_marker_inside(table_->horizontalHeader(), static_cast<int>(i));
            }
        }
    }
}

void ArchiveTab::set_rows(std::vector<ArchiveRow> rows) {
    if (model_ == nullptr) {
        return;
    }
    // A model reset moves the horizontal scroll bar; put it back now and again once the layout has settled.
    const int xscroll = table_->horizontalScrollBar()->value();
    model_->set_rows(std::move(rows));
    table_->horizontalScrollBar()->setValue(xscroll);
    for (const int delay : {0, 120}) {
        // Two more restores run after delays of 0 and 120 ms, after pending events and after a
        // later layout pass. Both timers are tied to table_, so they are dropped if the table is
        // deleted before they fire.
        QTimer::singleShot(delay, table_, [table = table_, xscroll] { table->horizontalScrollBar()->setValue(xscroll); });
    }
}

void ArchiveTab::clear_rows() {
    set_rows({});
}

void ArchiveTab::show_information(const QString& text) {
    // Dialogs are parented to the top-level window; an unset function skips the message without
    // any notice.
    if (dialogs_.information) {
        dialogs_.information(window(), text);
    }
}

void ArchiveTab::show_error(const QString& text) {
    if (dialogs_.error) {
        dialogs_.error(window(), text);
    }
}

} // namespace merevane::ui
