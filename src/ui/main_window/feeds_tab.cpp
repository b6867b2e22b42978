/*
 * Shows the configured feeds as a filterable, sortable table above a scrolling pane with the feed
 * form, filter buttons, action buttons and suggestions. The view state comes from the settings in
 * the constructor and is written back through `collect_ui_state`. That state is the visible
 * columns, widths, sort column and direction, category and language filter strings, the
 * current-only switch and the divider fraction. Widgets are built lazily on the first fill and
 * guarded by `built_`; before that, `title_count` computes the order straight from the settings.
 * Every sort or filter change goes through `_refresh_feed_rows`, which keeps selection and
 * horizontal scroll, then updates the settings and asks the host to save. Message and file dialogs
 * go through the `dialogs_` function table.
 */
#include "ui/main_window/feeds_tab.h"

#include "tts_service/voices.h"
#include "ui/main_window/feed_form.h"
#include "ui/main_window/feeds_table_model.h"
#include "ui/main_window/flow_layout.h"
#include "ui/main_window/steady_table_view.h"
#include "ui/main_window/suggestions_view.h"
#include "ui/system/keyboard_access.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

namespace merevane::ui {

namespace {

// This is the delay of the second, late scroll restore in `_restore_xscroll`.
constexpr int TREE_XSCROLL_REFRESH_MS = 120;
const char* const PANE_STYLE = "background: #F4F7FB;";

// Joins kind and value with a newline, for example "language\nde". `_update_filter_buttons` splits
// the key at the first newline. The "Alle" buttons get keys with an empty value, such as
// "category\n".
QString filter_id(const QString& kind, const QString& value) {
    return kind + QLatin1Char('\n') + value;
}

// The blue style marks an active filter and the grey style an inactive one.
QString button_style(bool on) {
    return on ? QStringLiteral(
                    "QPushButton { color: #FFFFFF; background: #2563EB; border: 1px solid #1D4ED8; "
                    "padding: 3px 8px; } QPushButton:pressed { color: #FFFFFF; background: #1D4ED8; }")
              : QStringLiteral(
                    "QPushButton { color: #111827; background: #E5E7EB; border: 1px solid #CBD5E1; "
                    "padding: 3px 8px; } QPushButton:pressed { color: #111827; background: #CBD5E1; }");
}

// A button whose text shows "&" as it is and whose accessible name is that text.
QPushButton* text_button(const QString& text, QWidget* parent) {
    // The "&" is doubled so that Qt does not turn it into a mnemonic, while the accessible name
    // keeps the original text. Auto-default is off so the button does not claim Return as a
    // default button.
    auto* button = new QPushButton(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    return button;
}

// The text is shown as plain text, and there are no buttons, so callers add their own. The box is
// not deleted on close, because each caller owns it and destroys it after `exec()`.
QMessageBox* plain_box(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    auto* box = new QMessageBox(icon, QStringLiteral("Merevane Tray"), text, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    return box;
}

} // namespace

// The caller owns the returned box.
QMessageBox* delete_question_box(QWidget* parent, const QString& text) {
    QMessageBox* box = plain_box(parent, QMessageBox::Question, text);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Enter or a stray click on the focused button must not delete anything.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

// Each entry is a blocking modal call. The struct is stored in `dialogs_`, so every dialog the tab
// opens goes through these functions.
FeedsTabDialogs default_feeds_tab_dialogs() {
    FeedsTabDialogs dialogs;
    dialogs.information = [](QWidget* parent, const QString& text) {
        std::unique_ptr<QMessageBox> box(plain_box(parent, QMessageBox::Information, text));
        box->addButton(QMessageBox::Ok);
        box->exec();
    };
    dialogs.error = [](QWidget* parent, const QString& text) {
        std::unique_ptr<QMessageBox> box(plain_box(parent, QMessageBox::Critical, text));
        box->addButton(QMessageBox::Ok);
        box->exec();
    };
    dialogs.question = [](QWidget* parent, const QString& text) {
        std::unique_ptr<QMessageBox> box(delete_question_box(parent, text));
        return box->exec() == QMessageBox::Yes;
    };
    // Cancel yields `nullopt`, while an accepted empty entry yields an empty string.
    // `set_other_language_filter` relies on this difference.
    dialogs.ask_text = [](QWidget* parent, const QString& prompt) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, QStringLiteral("Merevane Tray"), prompt,
                                                   QLineEdit::Normal, {}, &ok);
        if (!ok) {
            return std::nullopt;
        }
        return text;
    };
    // A cancelled file dialog returns an empty path, which becomes `nullopt`.
    const auto chosen = [](const QString& path) -> std::optional<QString> {
        if (path.isEmpty()) {
            return std::nullopt;
        }
        return path;
    };
    dialogs.open_file = [chosen](QWidget* parent, const QString& title, const QString& filter) {
        return chosen(QFileDialog::getOpenFileName(parent, title, {}, filter));
    };
    dialogs.save_file = [chosen](QWidget* parent, const QString& title, const QString& filter) {
        // The save dialog proposes a default file name in the current directory.
        return chosen(
            QFileDialog::getSaveFileName(parent, title, QStringLiteral("merevane-feeds.opml"), filter));
    };
    return dialogs;
}

// Stored widths are kept only for known column keys and are clamped to each column's limits. The
// filter strings are canonicalised. The final write puts these normalised values back into the
// settings, so the settings match what the tab uses from the start.
FeedsTab::FeedsTab(FeedsTabHost& host, QWidget* parent)
    : QWidget(parent), host_(host), dialogs_(default_feeds_tab_dialogs()) {
    setAccessibleName(QStringLiteral("Feeds"));
    AppSettings& settings = host_.settings();
    visible_columns_ = startup_visible_columns(settings.feed_visible_columns);
    for (const auto& [key, width] : settings.feed_column_widths) {
        const int column = feed_column_index(key);
        if (column >= 0) {
            widths_.insert(key, clamp_column_width(column, width));
        }
    }
    sort_column_ = startup_sort_column(settings.feed_sort_column);
    sort_reverse_ = settings.feed_sort_reverse;
    category_filter_ = canonical_category_filter(settings.feed_category_filter);
    language_filter_ = canonical_language_filter(settings.feed_language_filter);
    current_only_ = settings.feed_current_only;
    paned_fraction_ = startup_paned_fraction(settings.feed_paned_fraction);
    _write_view_state();
}

FeedsTab::~FeedsTab() = default;

void FeedsTab::_write_view_state() const {
    collect_ui_state(host_.settings());
}

// Widths are written in the fixed column order, whatever order `widths_` holds them in. The live
// divider position replaces the stored fraction only after the sash has been placed and the
// splitter has a height, so a pane that is not laid out yet cannot overwrite the fraction.
void FeedsTab::collect_ui_state(AppSettings& settings) const {
    settings.feed_visible_columns = visible_columns_;
    OrderedMap<int> widths;
    for (const QString& key : feed_all_columns()) {
        const auto it = widths_.constFind(key);
        if (it != widths_.constEnd()) {
            widths.insert(key, *it);
        }
    }
    settings.feed_column_widths = widths;
    settings.feed_sort_column = sort_column_;
    settings.feed_sort_reverse = sort_reverse_;
    settings.feed_category_filter = category_filter_;
    settings.feed_language_filter = language_filter_;
    settings.feed_current_only = current_only_;
    settings.feed_paned_fraction = paned_fraction_;
    if (built_ && sash_placed_ && splitter_->height() > 0 && !splitter_->sizes().isEmpty()) {
        settings.feed_paned_fraction =
            feed_paned_fraction_from(splitter_->sizes().first(), splitter_->height(), paned_fraction_);
    }
}

// The two halves can also be called separately: the table first, then the suggestions.
void FeedsTab::fill() {
    fill_first();
    fill_rest();
}

void FeedsTab::fill_first() {
    if (!built_) {
        _build();
    }
    _update_filter_buttons();
    _refresh_feed_rows();
}

void FeedsTab::fill_rest() {
    _populate_feed_suggestions_if_ready();
}

// Before the widgets exist there are no rows to refresh, so only the title listener is told.
void FeedsTab::refresh() {
    if (built_) {
        _refresh_feed_rows();
    } else if (titles_changed) {
        titles_changed();
    }
}

// This is the number of feeds that pass the current filters, with or without built widgets.
int FeedsTab::title_count() const {
    return static_cast<int>(_feed_display_indexes().size());
}

void FeedsTab::feed_list_changed(const QString& select_url) {
    if (!built_) {
        fill();
    } else {
        // Filter buttons are restyled before the refill, because a new feed may have changed which
        // filters apply.
        _update_filter_buttons();
        _refresh_feed_rows();
        _populate_feed_suggestions_if_ready();
    }
    // The wanted feed is selected after the refill, so its row is already in the new order.
    if (!select_url.isEmpty()) {
        _select_feed_by_url(select_url);
    }
}

// ---- building ----

void FeedsTab::_build() {
    // Set first, so a later `fill` does not build the widgets a second time.
    built_ = true;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setHandleWidth(8);
    splitter_->setOpaqueResize(true);
    // With collapsing off, the pane minimum heights of 150 and 260 pixels hold while dragging.
    splitter_->setChildrenCollapsible(false);
    splitter_->setStyleSheet(
        QStringLiteral("QSplitter { background: #CBD5E1; } QSplitter::handle { background: #CBD5E1; border: "
                       "1px outset #94A3B8; "
                       "margin: 0px 0px; } QSplitter::handle:vertical { height: 8px; image: none; }"));
    outer->addWidget(splitter_);

    auto* table_pane = new QWidget(splitter_);
    table_pane->setStyleSheet(QString::fromLatin1(PANE_STYLE));
    table_pane->setMinimumHeight(FEED_TABLE_PANE_MIN_HEIGHT);
    auto* table_layout = new QVBoxLayout(table_pane);
    table_layout->setContentsMargins(0, 0, 0, 0);
    table_layout->setSpacing(3);
    table_ = new SteadyTableView(table_pane);
    table_->setAccessibleName(QStringLiteral("RSS-Feeds"));
    // The model is a child of the table and is destroyed with it.
    model_ = new FeedsTableModel(table_);
    table_->setModel(model_);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    leave_with_tab(table_);
    table_->setWordWrap(false);
    // Qt's own sorting stays off. Order comes from `feed_display_order` through the model, and
    // header clicks go to `sort_feed_table`.
    table_->setSortingEnabled(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setStyleSheet(QStringLiteral("QTableView { background: #FFFFFF; }"));
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(false);
    header->setSectionsClickable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(24);
    header->setMaximumSectionSize(FEED_COLUMN_MAX_WIDTH);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The header viewport is watched for the mouse release that ends a column-border drag. The
    // table is watched for its keys.
    header->viewport()->installEventFilter(this);
    table_->installEventFilter(this);
    table_layout->addWidget(table_, 1);
    warning_ = new QLabel(table_pane);
    warning_->setTextFormat(Qt::PlainText);
    warning_->setStyleSheet(QStringLiteral("color: #B91C1C; background: #F4F7FB; font-weight: bold;"));
    warning_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_layout->addWidget(warning_);

    // The lower pane scrolls when the window is low, so the table keeps its share of the height.
    auto* lower_scroll = new QScrollArea(splitter_);
    lower_scroll->setObjectName(QStringLiteral("feedsLowerPane"));
    lower_scroll->setFrameShape(QFrame::NoFrame);
    lower_scroll->setWidgetResizable(true);
    lower_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    lower_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    lower_scroll->setStyleSheet(QString::fromLatin1(PANE_STYLE));
    lower_scroll->setMinimumHeight(FEED_LOWER_PANE_MIN_HEIGHT);
    auto* lower = new QWidget;
    lower->setObjectName(QStringLiteral("feedsLowerContent"));
    lower->setStyleSheet(QString::fromLatin1(PANE_STYLE));
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(6, 0, 6, 0);
    lower_layout->setSpacing(0);
    form_ = new FeedForm(lower);
    lower_layout->addWidget(form_);
    // The first button carries an empty value, which clears that filter.
    QList<std::pair<QString, QString>> categories{{QStringLiteral("Alle"), QString()}};
    for (const QString& category : feed_categories()) {
        categories.append({category, category});
    }
    QWidget* category_row = _build_filter_row(QStringLiteral("Kategorie:"), QStringLiteral("category"), categories);
    lower_layout->addWidget(category_row);
    lower_layout->addSpacing(5);
    QList<std::pair<QString, QString>> languages{{QStringLiteral("Alle"), QString()}};
    for (const LanguageChoice& choice : LANGUAGE_CHOICES) {
        languages.append({QString::fromUtf8(choice.label), QString::fromUtf8(choice.code)});
    }
    // This value marks the button that asks for a language code instead of toggling a listed one.
    languages.append({QStringLiteral("Andere..."), QStringLiteral("\x01other")});
    QWidget* language_row = _build_filter_row(QStringLiteral("Sprache:"), QStringLiteral("language"), languages);
    lower_layout->addWidget(language_row);
    lower_layout->addSpacing(8);
    QWidget* action_row = _build_action_row();
    lower_layout->addWidget(action_row);
    _build_suggestions(lower_layout, lower);
    lower_scroll->setWidget(lower);
    splitter_->addWidget(table_pane);
    splitter_->addWidget(lower_scroll);
    // Tab runs through the form, its actions, then the filters and the suggestions, whatever the layout.
    QList<QWidget*> tab_sequence{table_};
    tab_sequence += form_->tab_sequence();
    for (QWidget* row : {action_row, category_row, language_row}) {
        for (QPushButton* button : row->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
            tab_sequence.append(button);
        }
    }
    tab_sequence += {suggestions_->add_button(), suggestions_->test_button(), suggestions_->table()};
    chain_tab_order(tab_sequence);
    // The table pane takes the extra height when the window grows; the lower pane keeps its size.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    // Handle 1 is the divider between the two panes. Its mouse release stores the new fraction.
    splitter_->handle(1)->installEventFilter(this);

    connect(header, &QHeaderView::sectionClicked, this,
            [this](int logical) { sort_feed_table(feed_columns().at(static_cast<size_t>(logical)).key); });
    connect(header, &QHeaderView::sectionResized, this, &FeedsTab::_handle_section_resized);
    connect(header, &QHeaderView::customContextMenuRequested, this, &FeedsTab::_show_header_menu);
    connect(table_, &QTableView::customContextMenuRequested, this, &FeedsTab::_show_row_menu);
    connect(table_, &QTableView::clicked, this, &FeedsTab::_handle_table_click);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // `_refresh_feed_rows` rebuilds the selection itself. Without this guard, every refill
        // would reload the form from the restored selection.
        if (!restoring_selection_) {
            _load_selected_feed_form();
        }
    });
    connect(form_, &FeedForm::other_language_requested, this, &FeedsTab::set_other_feed_language);
    connect(form_, &FeedForm::submitted, this, &FeedsTab::save_feed_from_form);

    // The stored sort, widths and visible columns are applied once the model and header exist.
    model_->set_sort(feed_column_index(sort_column_), sort_reverse_);
    _apply_column_widths();
    _apply_feed_display_columns();
    keep_sort_marker_inside(header, feed_column_index(sort_column_));
}

QWidget* FeedsTab::_build_filter_row(const QString& label, const QString& kind,
                                     const QList<std::pair<QString, QString>>& values) {
    auto* row = new QWidget(this);
    // The flow layout wraps the buttons onto new lines when the pane is narrow.
    auto* flow = new FlowLayout(row, 4);
    auto* caption = new QLabel(label, row);
    caption->setTextFormat(Qt::PlainText);
    flow->addWidget(caption);
    for (const auto& [text, value] : values) {
        QPushButton* button = text_button(text, row);
        flow->addWidget(button);
        filter_buttons_.insert(filter_id(kind, value), button);
        // The value is compared once here and captured, so the click handler does not repeat the
        // check.
        const bool other = value == QLatin1String("\x01other");
        connect(button, &QPushButton::clicked, this, [this, kind, value, other] {
            if (other) {
                set_other_language_filter();
            } else if (kind == QLatin1String("category")) {
                set_category_filter(value);
            } else {
                set_language_filter(value);
            }
        });
    }
    return row;
}

QWidget* FeedsTab::_build_action_row() {
    auto* row = new QWidget(this);
    auto* flow = new FlowLayout(row, 4);
    // Each caption is paired with the member function its button calls, and `action_button` looks
    // the button up by that caption.
    const QList<std::pair<QString, void (FeedsTab::*)()>> actions{
        {QStringLiteral("Hinzufügen / speichern"), &FeedsTab::save_feed_from_form},
        {QStringLiteral("Auswahl löschen"), &FeedsTab::delete_selected_feed},
        {QStringLiteral("Markierte vorlesen"), &FeedsTab::speak_selected_feeds},
        {QStringLiteral("Aktiv/Inaktiv"), &FeedsTab::toggle_selected_feeds},
        {QStringLiteral("Vorlesen/Stumm"), &FeedsTab::toggle_selected_feed_speech},
        {QStringLiteral("Feed prüfen"), &FeedsTab::test_feed_from_form},
        {QStringLiteral("Felder leeren"), &FeedsTab::clear_feed_form},
    };
    for (const auto& [text, action] : actions) {
        QPushButton* button = text_button(text, row);
        flow->addWidget(button);
        action_buttons_.insert(text, button);
        connect(button, &QPushButton::clicked, this, action);
    }
    _add_backup_buttons(row, flow);
    current_button_ = text_button(QStringLiteral("Nur aktuelle Feeds anzeigen"), row);
    current_button_->setToolTip(
        plain_tooltip_text(QStringLiteral("Zeigt nur Feeds mit Meldungen aus den letzten 24 Stunden.")));
    flow->addWidget(current_button_);
    // The current-only button is registered under its accessible name, which is its caption with
    // "&" undoubled.
    action_buttons_.insert(current_button_->accessibleName(), current_button_);
    connect(current_button_, &QPushButton::clicked, this, &FeedsTab::toggle_current_feed_filter);
    const QList<std::tuple<QString, QString, void (FeedsTab::*)()>> exchange{
        {QString::fromUtf8(OPML_IMPORT_BUTTON_TEXT), QString::fromUtf8(OPML_IMPORT_TOOLTIP),
         &FeedsTab::import_opml},
        {QString::fromUtf8(OPML_EXPORT_BUTTON_TEXT), QString::fromUtf8(OPML_EXPORT_TOOLTIP),
         &FeedsTab::export_opml},
    };
    for (const auto& [text, tooltip, action] : exchange) {
        QPushButton* button = text_button(text, row);
        button->setToolTip(plain_tooltip_text(tooltip));
        flow->addWidget(button);
        action_buttons_.insert(text, button);
        connect(button, &QPushButton::clicked, this, action);
    }
    return row;
}

// Returns null for an unknown kind and value.
QPushButton* FeedsTab::filter_button(const QString& kind, const QString& value) const {
    return filter_buttons_.value(filter_id(kind, value));
}

QPushButton* FeedsTab::action_button(const QString& text) const {
    return action_buttons_.value(text);
}

// ---- rows ----

QList<int> FeedsTab::_feed_display_indexes() const {
    const AppSettings& settings = host_.settings();
    // Once the widgets are built, the model's current order is the answer. Before that, the same
    // filters and sort are computed from the settings, so the count matches what the table will
    // show.
    if (built_) {
        QList<int> positions;
        positions.reserve(model_->rowCount());
        for (int row = 0; row < model_->rowCount(); ++row) {
            positions.append(model_->position_at(row));
        }
        return positions;
    }
    const FeedFilters filters{_selected_category_filters(), _selected_language_filters(), current_only_};
    return feed_display_order(build_feed_rows(settings), settings.feeds, filters,
                              feed_column_index(sort_column_), sort_reverse_);
}

void FeedsTab::_refresh_feed_rows(bool rebuild) {
    if (!built_) {
        return;
    }
    const AppSettings& settings = host_.settings();
    // A reset clears the selection and moves the horizontal scroll bar: keep both by feed position and URL.
    QHash<int, QString> selected;
    // Selected rows are remembered as feed position together with URL. A row is reselected only if
    // the feed at that position still has the same URL. For example, if position 3 held feed A and
    // an earlier feed was deleted, position 3 now holds B, and B stays unselected.
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        const int position = model_->position_at(index.row());
        if (position >= 0) {
            selected.insert(position, model_->rows()[static_cast<size_t>(position)].url);
        }
    }
    const int current_position = model_->position_at(table_->currentIndex().row());
    const int xscroll = table_->horizontalScrollBar()->value();

    const FeedFilters filters{_selected_category_filters(), _selected_language_filters(), current_only_};
    const int sort_column = feed_column_index(sort_column_);
    // Sorting and filtering reorder the rows of the last refill; a change of the feeds computes them anew.
    rebuild = rebuild || model_->rows().size() != static_cast<size_t>(settings.feeds.size());
    // The guard stays up until the selection and current row are back, so `selectionChanged` does
    // not reload the form in between.
    restoring_selection_ = true;
    if (rebuild) {
        std::vector<FeedRow> rows = build_feed_rows(settings);
        QList<int> order = feed_display_order(rows, settings.feeds, filters, sort_column, sort_reverse_);
        model_->set_rows(std::move(rows), std::move(order));
    } else {
        model_->set_order(
            feed_display_order(model_->rows(), settings.feeds, filters, sort_column, sort_reverse_));
    }
    QItemSelection selection;
    QModelIndex current;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const int position = model_->position_at(row);
        const auto it = selected.constFind(position);
        if (it != selected.constEnd() && settings.feeds.at(position).url == *it) {
            selection.select(model_->index(row, 0), model_->index(row, FEED_COLUMN_COUNT - 1));
        }
        if (position == current_position) {
            current = model_->index(row, 0);
        }
    }
    // The current index is set with `NoUpdate`, so moving the focus row does not change the
    // restored selection.
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (current.isValid()) {
        table_->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
    restoring_selection_ = false;
    ++refill_count_;

    // The warning appears only when filters hide every feed and feeds do exist. An empty feed list
    // shows no warning.
    if (model_->rowCount() == 0 && !settings.feeds.isEmpty()) {
        warning_->setText(QStringLiteral("Mit diesen Auswahlbedingungen können keine Feeds angezeigt werden. "
                                         "Es gibt aber insgesamt %1 Feeds.")
                              .arg(settings.feeds.size()));
    } else {
        warning_->clear();
    }
    _restore_xscroll(xscroll);
    if (titles_changed) {
        titles_changed();
    }
}

void FeedsTab::_restore_xscroll(int value) {
    // The scroll position is set three times: now, after pending events (0 ms), and after 120 ms.
    // The `QPointer` skips the late calls if the table is gone, and parenting the timers to the
    // table drops them with it.
    table_->horizontalScrollBar()->setValue(value);
    // The scroll range is recomputed once the view has laid out the new rows or columns.
    const QPointer<QTableView> table = table_;
    for (const int delay : {0, TREE_XSCROLL_REFRESH_MS}) {
        QTimer::singleShot(delay, table_, [table, value] {
            if (table) {
                table->horizontalScrollBar()->setValue(value);
            }
        });
    }
}

// ---- sorting and filters ----

void FeedsTab::sort_feed_table(const QString& key) {
    // Unknown keys are ignored. Clicking the current sort column flips its direction, and clicking
    // a new column sorts it ascending. For example, two clicks on the name heading give ascending
    // order, then descending.
    if (feed_column_index(key) < 0) {
        return;
    }
    if (key == sort_column_) {
        sort_reverse_ = !sort_reverse_;
    } else {
        sort_column_ = key;
        sort_reverse_ = false;
    }
    if (built_) {
        model_->set_sort(feed_column_index(sort_column_), sort_reverse_);
        keep_sort_marker_inside(table_->horizontalHeader(), feed_column_index(sort_column_));
    }
    // Only the order changes, so the existing rows are reordered rather than rebuilt.
    _refresh_feed_rows(false);
    _write_view_state();
    host_.save_window_state();
}

QSet<QString> FeedsTab::_selected_category_filters() const {
    return _split_filter_values(category_filter_);
}

QSet<QString> FeedsTab::_selected_language_filters() const {
    // Language codes are normalised while splitting, so stored variants match the button values.
    return _split_filter_values(language_filter_, true);
}

void FeedsTab::_set_category_filters(const QSet<QString>& values) {
    // The set is joined in the fixed category order and written to the settings at once, so a
    // later `collect_ui_state` sees the same string.
    category_filter_ = _join_filter_values(values, feed_categories());
    host_.settings().feed_category_filter = category_filter_;
}

void FeedsTab::_set_language_filters(const QSet<QString>& values) {
    language_filter_ = _join_filter_values(values, _language_filter_order());
    host_.settings().feed_language_filter = language_filter_;
}

void FeedsTab::_after_filter_change() {
    _update_filter_buttons();
    _refresh_feed_rows(false);
    _write_view_state();
    host_.save_window_state();
}

void FeedsTab::set_category_filter(const QString& value) {
    // An empty value ("Alle") clears every category; any other value toggles its own membership.
    // For example, with {A} selected, clicking B gives {A, B}, and clicking A then gives {B}.
    QSet<QString> values = _selected_category_filters();
    if (value.isEmpty()) {
        values.clear();
    } else if (values.contains(value)) {
        values.remove(value);
    } else {
        values.insert(value);
    }
    _set_category_filters(values);
    // A new feed takes the category as a preset; a loaded feed keeps its own.
    if (!value.isEmpty() && form_ && !form_->holds_loaded_feed()) {
        form_->set_category(value);
    }
    // Suggestions are repopulated for the new filters before the table refill.
    _populate_feed_suggestions_if_ready();
    _after_filter_change();
}

void FeedsTab::set_language_filter(const QString& value) {
    const QString code = normalize_language(value);
    QSet<QString> values = _selected_language_filters();
    // A value that normalises to an empty code clears the whole language filter, like "Alle".
    if (code.isEmpty()) {
        values.clear();
    } else if (values.contains(code)) {
        values.remove(code);
    } else {
        values.insert(code);
    }
    _set_language_filters(values);
    if (!code.isEmpty() && form_ && !form_->holds_loaded_feed()) {
        form_->set_language(code);
    }
    _populate_feed_suggestions_if_ready();
    _after_filter_change();
}

void FeedsTab::set_other_language_filter() {
    const std::optional<QString> answer =
        dialogs_.ask_text(window(), QStringLiteral("Sprachcode eintragen, z. B. nl, pl oder pt:"));
    // Only an answer that normalises to a code is applied. Cancel, or text with no usable code,
    // leaves the filter unchanged instead of clearing it.
    if (answer && !normalize_language(*answer).isEmpty()) {
        set_language_filter(*answer);
    }
}

void FeedsTab::toggle_current_feed_filter() {
    current_only_ = !current_only_;
    _after_filter_change();
}

void FeedsTab::_style_filter_button(QPushButton* button, bool on) {
    // A style sheet re-polishes the button: set it only when the state changes.
    const QVariant previous = button->property("filter_on");
    if (previous.isValid() && previous.toBool() == on) {
        return;
    }
    button->setStyleSheet(button_style(on));
    button->setProperty("filter_on", on);
}

void FeedsTab::_update_filter_buttons() {
    const QSet<QString> categories = _selected_category_filters();
    const QSet<QString> languages = _selected_language_filters();
    bool other_language = false;
    // The other-language button is on when any selected code lies outside the five fixed
    // languages.
    for (const QString& code : languages) {
        other_language = other_language || !_language_filter_order().contains(code);
    }
    for (auto it = filter_buttons_.constBegin(); it != filter_buttons_.constEnd(); ++it) {
        const QString kind = it.key().section(QLatin1Char('\n'), 0, 0);
        const QString value = it.key().section(QLatin1Char('\n'), 1);
        bool on = false;
        if (value == QLatin1String("\x01other")) {
            on = other_language;
        } else if (kind == QLatin1String("category")) {
            // An "Alle" button is on exactly when its set is empty; any other button is on when
            // its value is in the set.
            on = value.isEmpty() ? categories.isEmpty() : categories.contains(value);
        } else {
            on = value.isEmpty() ? languages.isEmpty() : languages.contains(value);
        }
        _style_filter_button(it.value(), on);
    }
    if (current_button_) {
        _style_filter_button(current_button_, current_only_);
    }
}

// ---- divider ----

void FeedsTab::_store_feed_paned_fraction() {
    // Nothing is stored before the build or while the splitter has no height. A drag on an unsized
    // pane cannot replace the fraction.
    if (!built_) {
        return;
    }
    const QList<int> sizes = splitter_->sizes();
    const int height = splitter_->height();
    if (sizes.isEmpty() || height <= 0) {
        return;
    }
    paned_fraction_ = feed_paned_fraction_from(sizes.first(), height, paned_fraction_);
    host_.settings().feed_paned_fraction = paned_fraction_;
}

void FeedsTab::_place_feed_paned_sash() {
    if (!built_) {
        return;
    }
    const int height = splitter_->height();
    const int position = feed_paned_sash_position(height, paned_fraction_);
    if (position < 0) {
        return;
    }
    sash_placed_ = true;
    // The lower pane gets what remains after the table pane and the handle, never less than 0. For
    // example, on a height of 800 with a position of 400 and the 8 px handle, the sizes become
    // {400, 392}.
    splitter_->setSizes({position, std::max(0, height - position - splitter_->handleWidth())});
}

void FeedsTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Placed once per build, on the first real size, so the user's drags are not undone.
    if (built_ && !sash_placed_ && splitter_->height() > 2) {
        _place_feed_paned_sash();
    }
}

bool FeedsTab::eventFilter(QObject* watched, QEvent* event) {
    if (built_ && watched == table_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+A counts only without Alt or Meta, so those combinations keep their other uses. The
        // platform's select-all sequence is accepted too.
        const bool ctrl_a = key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier) &&
                            !(key->modifiers() & (Qt::AltModifier | Qt::MetaModifier));
        if (ctrl_a || key->matches(QKeySequence::SelectAll)) {
            _select_all_tree_rows();
            return true;
        }
        // Delete acts only with no modifier other than the keypad flag, so Shift+Delete and
        // Ctrl+Delete do not delete feeds.
        if (key->key() == Qt::Key_Delete && !(key->modifiers() & ~Qt::KeypadModifier)) {
            delete_selected_feed();
            return true;
        }
        if (is_context_menu_key(key)) {
            // The current row is scrolled into view first, so the menu opens next to a visible
            // row.
            table_->scrollTo(table_->currentIndex());
            _show_row_menu(current_row_menu_position(table_));
            return true;
        }
    }
    if (built_ && watched == table_->horizontalHeader()->viewport() &&
        event->type() == QEvent::MouseButtonRelease && resized_by_user_) {
        // One save per drag of a column border.
        resized_by_user_ = false;
        _remember_feed_column_settings(true);
    }
    // Each release of the divider stores the fraction and saves at once, one save per drag.
    if (built_ && watched == splitter_->handle(1) && event->type() == QEvent::MouseButtonRelease) {
        _store_feed_paned_fraction();
        host_.save_window_state();
    }
    // Every event, handled or not, is finally passed to the base filter.
    return QWidget::eventFilter(watched, event);
}

} // namespace merevane::ui
