/*
 * The suggestions frame: a message label, a count line, two buttons and a table over
 * SuggestionsTableModel. set_content sorts a refill's rows by the frame's sort column and hands
 * them to the model, then shows either only the message (no rows) or the count, buttons and table,
 * restoring the chosen suggestion by address and the horizontal scroll position. A header click
 * moves only the sort indicator and emits sort_changed; the rows are reordered by the next
 * set_content. The buttons, the context menu and a double click each resolve one suggestion and
 * emit add, test or open requests, or a notice when none is found.
 */
#include "ui/main_window/suggestions_view.h"

#include "ui/main_window/suggestions_table_model.h"
#include "ui/main_window/widget_colours.h"
#include "ui/system/keyboard_access.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace merevane::ui {

namespace {

// The message wraps at 820 pixels; its maximum width adds the margin on both sides, 820 + 2 * 8 =
// 836.
constexpr int MESSAGE_WRAP_WIDTH = 820;
constexpr int MESSAGE_MARGIN = 8;
constexpr int BUTTON_GAP = 6;
// Delay of the second, later restore of the horizontal scroll position after a refill.
constexpr int XSCROLL_REFRESH_MS = 120;
// The table never asks the pane for more than these rows; it grows into the space the frame has.
constexpr int MINIMUM_VISIBLE_ROWS = 3;
const QColor FRAME_TEXT(0x14, 0x20, 0x33);
const QColor RED_TEXT(0xB9, 0x1C, 0x1C);
const QColor GREY_TEXT(0x47, 0x55, 0x69);

QString no_suggestion_text() {
    return QStringLiteral("Bitte zuerst einen Vorschlag auswählen.");
}

// Auto-default is off so the button is not made a default button when it takes focus.
QPushButton* plain_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    return button;
}

// A table whose preferred height is the nine rows the frame is meant to show.
class SuggestionsTable : public QTableView {
public:
    using QTableView::QTableView;

    QSize sizeHint() const override {
        QSize hint = QTableView::sizeHint();
        hint.setHeight(height_for_rows(SUGGESTION_TABLE_ROWS));
        return hint;
    }
    QSize minimumSizeHint() const override {
        QSize hint = QTableView::minimumSizeHint();
        hint.setHeight(height_for_rows(MINIMUM_VISIBLE_ROWS));
        return hint;
    }

private:
    // Header height, the rows at the default row height, the horizontal scroll bar (always shown)
    // and the frame on top and bottom. With a 24-pixel header, 22-pixel rows, a 16-pixel scroll
    // bar and a 1-pixel frame, nine rows give 24 + 198 + 16 + 2 = 240.
    int height_for_rows(int rows) const {
        return horizontalHeader()->sizeHint().height() + rows * verticalHeader()->defaultSectionSize() +
               horizontalScrollBar()->sizeHint().height() + 2 * frameWidth();
    }
};

} // namespace

SuggestionsView::SuggestionsView(const QString& sort_column, bool sort_reverse, QWidget* parent)
    : QGroupBox(QStringLiteral("Vorschläge"), parent),
      sort_column_(startup_suggestion_sort_column(sort_column)),
      sort_reverse_(sort_reverse) {
    setAccessibleName(QStringLiteral("Vorschläge"));
    set_text_colour(this, FRAME_TEXT);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setMargin(MESSAGE_MARGIN);
    message_->setMaximumWidth(MESSAGE_WRAP_WIDTH + 2 * MESSAGE_MARGIN);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(message_);

    count_ = new QLabel(this);
    count_->setTextFormat(Qt::PlainText);
    count_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_text_colour(count_, GREY_TEXT);
    layout->addWidget(count_);

    buttons_ = new QWidget(this);
    auto* button_row = new QHBoxLayout(buttons_);
    button_row->setContentsMargins(0, 0, 0, 0);
    button_row->setSpacing(BUTTON_GAP);
    add_button_ = plain_button(QStringLiteral("Markierten Vorschlag übernehmen"), buttons_);
    test_button_ = plain_button(QStringLiteral("Vorschlag prüfen"), buttons_);
    button_row->addWidget(add_button_);
    button_row->addWidget(test_button_);
    button_row->addStretch(1);
    layout->addWidget(buttons_);

    table_ = new SuggestionsTable(this);
    table_->setAccessibleName(QStringLiteral("Vorschlagstabelle"));
    model_ = new SuggestionsTableModel(table_);
    table_->setModel(model_);
    table_->verticalHeader()->hide();
    // height_for_rows reads this default row height, so the table's size hints follow the font.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    leave_with_tab(table_);
    table_->setWordWrap(false);
    // The view's own sorting stays off: order comes from suggestion_display_order in set_content,
    // and header clicks go through sectionClicked.
    table_->setSortingEnabled(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Both bars are always on, so the scroll bar counted in height_for_rows is always present and
    // the table's height does not jump when content width changes.
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A palette, not a style sheet: every cell painted through the style-sheet engine costs more.
    QPalette palette = table_->palette();
    palette.setColor(QPalette::Base, Qt::white);
    table_->setPalette(palette);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(false);
    header->setSectionsClickable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(SUGGESTION_COLUMN_MIN_WIDTH);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < SUGGESTION_COLUMN_COUNT; ++column) {
        header->resizeSection(column, suggestion_columns()[static_cast<size_t>(column)].width);
    }
    // The viewport receives mouse presses and double clicks; the table itself receives the
    // context-menu key.
    table_->viewport()->installEventFilter(this);
    table_->installEventFilter(this);
    layout->addWidget(table_, 1);
    model_->set_sort(suggestion_column_index(sort_column_), sort_reverse_);

    connect(header, &QHeaderView::sectionClicked, this, [this](int logical) {
        // Sections cannot be moved and the model has eight columns, so logical is a valid index
        // into the column table.
        sort_suggestion_table(suggestion_columns().at(static_cast<size_t>(logical)).key);
    });
    connect(table_, &QTableView::customContextMenuRequested, this, &SuggestionsView::_show_context_menu);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Selection changes made during a refill are not the user's choice and must not overwrite
        // user_chosen_url_.
        if (!refilling_) {
            _remember_chosen(true);
        }
    });
    connect(add_button_, &QPushButton::clicked, this, &SuggestionsView::add_selected_suggestion);
    connect(test_button_, &QPushButton::clicked, this, &SuggestionsView::test_selected_suggestion);

    // Everything stays hidden until the first set_content decides what to show.
    message_->hide();
    count_->hide();
    buttons_->hide();
    table_->hide();
}

SuggestionsView::~SuggestionsView() = default;

void SuggestionsView::set_content(int available, std::vector<SuggestionRow> rows) {
    const int column = suggestion_column_index(sort_column_);
    // order holds indexes into rows; with order [2, 0, 1] the sorted rows are rows[2], rows[0],
    // rows[1], each moved out so rows is left with moved-from entries.
    const QList<int> order = suggestion_display_order(rows, column, sort_reverse_);
    std::vector<SuggestionRow> sorted;
    sorted.reserve(rows.size());
    for (const int index : order) {
        sorted.push_back(std::move(rows[static_cast<size_t>(index)]));
    }
    // The scroll position is read before the reset, which may move the scroll bar.
    const int xscroll = table_->horizontalScrollBar()->value();
    refilling_ = true;
    model_->set_sort(column, sort_reverse_);
    model_->set_rows(std::move(sorted));
    refilling_ = false;

    const bool empty = model_->rowCount() == 0;
    if (empty) {
        // Rows available before filtering but none shown means the filters hid them all: bold red
        // text with the count; otherwise a plain grey text that no suggestions remain.
        const bool filtered_out = available > 0;
        message_->setText(filtered_out ? suggestion_filtered_out_text(available) : no_more_suggestions_text());
        QFont font = message_->font();
        font.setPointSize(9);
        font.setBold(filtered_out);
        message_->setFont(font);
        set_text_colour(message_, filtered_out ? RED_TEXT : GREY_TEXT);
    } else {
        // An unchanged text would still lay the frame out again.
        const QString count = suggestion_count_text(model_->rowCount());
        if (count_->text() != count) {
            count_->setText(count);
        }
    }
    message_->setVisible(empty);
    count_->setVisible(!empty);
    buttons_->setVisible(!empty);
    table_->setVisible(!empty);
    if (empty) {
        return;
    }
    // The chosen suggestion is found again by address; when it is gone, row 0 is selected and the
    // table scrolls to the top. _remember_chosen(false) updates chosen_url_ without touching the
    // user's own pick.
    const int chosen = chosen_url_.isEmpty() ? -1 : model_->row_of_url(chosen_url_);
    refilling_ = true;
    _select_row(chosen >= 0 ? chosen : 0);
    refilling_ = false;
    _remember_chosen(false);
    if (chosen < 0) {
        table_->scrollToTop();
    }
    // The scroll range is recomputed once the view has laid out the new rows.
    const QPointer<QTableView> table = table_;
    // Set at once and again after 0 and 120 ms, because the scroll range is only final once layout
    // has run. The QPointer copy lets each timer skip a table that has been destroyed.
    table_->horizontalScrollBar()->setValue(xscroll);
    for (const int delay : {0, XSCROLL_REFRESH_MS}) {
        QTimer::singleShot(delay, table_, [table, xscroll] {
            if (table) {
                table->horizontalScrollBar()->setValue(xscroll);
            }
        });
    }
}

void SuggestionsView::sort_suggestion_table(const QString& key) {
    // The same key flips the direction; a new key starts ascending, and an unknown key falls back
    // to "name".
    if (key == sort_column_) {
        sort_reverse_ = !sort_reverse_;
    } else {
        sort_column_ = suggestion_column_index(key) >= 0 ? key : QStringLiteral("name");
        sort_reverse_ = false;
    }
    model_->set_sort(suggestion_column_index(sort_column_), sort_reverse_);
    emit sort_changed();
}

void SuggestionsView::_select_row(int row) {
    // Out-of-range rows are ignored. ClearAndSelect with Rows makes this whole row the only
    // selection and the current index.
    if (row < 0 || row >= model_->rowCount()) {
        return;
    }
    const QModelIndex index = model_->index(row, 0);
    table_->selectionModel()->setCurrentIndex(index,
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->scrollTo(index);
}

void SuggestionsView::_remember_chosen(bool by_user) {
    // Only the first selected row counts; by_user also records it as the user's own pick.
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return;
    }
    if (const FeedConfig* feed = model_->suggestion_at(rows.first().row())) {
        chosen_url_ = feed->url;
        if (by_user) {
            user_chosen_url_ = feed->url;
        }
    }
}

std::optional<FeedConfig> SuggestionsView::user_chosen_suggestion() const {
    // Only a pick the user made that is still selected in the visible table is returned; after a
    // refill has moved the selection elsewhere there is none.
    if (user_chosen_url_.isEmpty() || table_->isHidden()) {
        return std::nullopt;
    }
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        const FeedConfig* feed = model_->suggestion_at(index.row());
        if (feed && feed->url == user_chosen_url_) {
            return *feed;
        }
    }
    return std::nullopt;
}

// Tries in order the row under viewport_pos, the current index, and a sole row, selecting each as
// it goes. These selections happen outside refilling_, so they count as the user's choice.
std::optional<FeedConfig> SuggestionsView::_selected_suggestion(const std::optional<QPoint>& viewport_pos) {
    if (table_->isHidden() || model_->rowCount() == 0) {
        return std::nullopt;
    }
    if (viewport_pos) {
        const QModelIndex index = table_->indexAt(*viewport_pos);
        if (index.isValid()) {
            _select_row(index.row());
        }
    }
    QModelIndexList selected = table_->selectionModel()->selectedRows();
    if (selected.isEmpty() && table_->currentIndex().isValid()) {
        _select_row(table_->currentIndex().row());
        selected = table_->selectionModel()->selectedRows();
    }
    if (selected.isEmpty() && model_->rowCount() == 1) {
        _select_row(0);
        selected = table_->selectionModel()->selectedRows();
    }
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    const FeedConfig* feed = model_->suggestion_at(selected.first().row());
    if (!feed) {
        return std::nullopt;
    }
    return *feed;
}

void SuggestionsView::_with_selected(const std::function<void(const FeedConfig&)>& action) {
    // Without a suggestion the action is skipped and a notice explains why.
    const std::optional<FeedConfig> suggestion = _selected_suggestion();
    if (!suggestion) {
        emit notice(no_suggestion_text());
        return;
    }
    action(*suggestion);
}

void SuggestionsView::add_selected_suggestion() {
    _with_selected([this](const FeedConfig& feed) { emit add_requested(feed); });
}

void SuggestionsView::test_selected_suggestion() {
    _with_selected([this](const FeedConfig& feed) { emit test_requested(feed); });
}

void SuggestionsView::open_selected_suggestion_url() {
    _with_selected([this](const FeedConfig& feed) { emit open_requested(feed); });
}

QMenu* SuggestionsView::_build_context_menu(const QPoint& viewport_pos) {
    // A right click below the last row gives no menu.
    const QModelIndex index = table_->indexAt(viewport_pos);
    if (!index.isValid()) {
        return nullptr;
    }
    _select_row(index.row());
    const std::optional<FeedConfig> chosen = _selected_suggestion();
    if (!chosen) {
        return nullptr;
    }
    // The entries carry the suggestion itself: a refill while the menu is open does not change it.
    const FeedConfig feed = *chosen;
    // The menu is parented to the frame, so it is freed with the frame if not earlier.
    auto* menu = new QMenu(this);
    menu->setTearOffEnabled(false);
    menu->addAction(QStringLiteral("RSS-URL im Browser öffnen"), this, [this, feed] { emit open_requested(feed); });
    menu->addAction(QStringLiteral("Vorschlag prüfen"), this, [this, feed] { emit test_requested(feed); });
    menu->addAction(QStringLiteral("Vorschlag übernehmen"), this, [this, feed] { emit add_requested(feed); });
    return menu;
}

void SuggestionsView::_show_context_menu(const QPoint& viewport_pos) {
    // exec runs a nested event loop during which the menu may be destroyed; the QPointer turns
    // null then, and deleteLater is only called on a menu that still exists.
    const QPointer<QMenu> menu = _build_context_menu(viewport_pos);
    if (!menu) {
        return;
    }
    menu->exec(table_->viewport()->mapToGlobal(viewport_pos));
    if (menu) {
        menu->deleteLater();
    }
}

bool SuggestionsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress &&
        is_context_menu_key(static_cast<QKeyEvent*>(event))) {
        table_->scrollTo(table_->currentIndex());
        _show_context_menu(current_row_menu_position(table_));
        return true;
    }
    if (watched == table_->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // A press remembers the address under the cursor (empty off the rows), so the double
            // click acts on what was pressed even if a refill reordered the rows in between.
            const FeedConfig* feed = model_->suggestion_at(table_->indexAt(mouse->position().toPoint()).row());
            pressed_url_ = feed ? feed->url : QString();
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Double clicks with other buttons keep their normal handling.
            if (mouse->button() != Qt::LeftButton) {
                return QGroupBox::eventFilter(watched, event);
            }
            std::optional<FeedConfig> feed;
            if (pressed_url_.isEmpty()) {
                // Without a remembered address the row under the cursor is taken, with the usual
                // fallbacks.
                feed = _selected_suggestion(mouse->position().toPoint());
            } else {
                const int pressed_row = model_->row_of_url(pressed_url_);
                if (pressed_row < 0) {
                    // What was pressed is gone (added meanwhile): nothing else is taken in its place.
                    return true;
                }
                _select_row(pressed_row);
                feed = _selected_suggestion();
            }
            if (feed) {
                emit add_requested(*feed);
            } else {
                emit notice(no_suggestion_text());
            }
            // The double click ends here: the view's own handling would act on rows a refill replaced.
            return true;
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

} // namespace merevane::ui
