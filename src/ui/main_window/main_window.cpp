/*
 * Builds the program's main window: a title band with the status line and a check button, a row of
 * switches and number boxes, and three tabs for headlines, feeds and the archive. Every user
 * action is forwarded to the host, and sync_from_host writes the host's settings back into the
 * controls with their signals blocked. The tabs are filled lazily by a single-shot timer that
 * walks through load steps, after which the window state is saved once the headline cards have all
 * been built. Moves, resizes, state changes and close requests are reported to the host, which
 * decides what to do with them.
 */
#include "ui/main_window/main_window.h"

#include "app_metadata/app_metadata.h"
#include "settings_store/app_settings.h"
#include "ui/main_window/archive_tab.h"
#include "ui/main_window/headlines_tab.h"
#include "ui/main_window/main_window_host.h"
#include "ui/main_window/main_window_page.h"
#include "ui/main_window/tooltips.h"
#include "ui/main_window/widget_colours.h"
#include "ui/overlays/overlay_geometry.h"
#include "ui/system/plain_text.h"
#include "ui/system/text_window.h"
#include "ui/system/window_fit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>

namespace merevane::ui {

namespace {

const QColor MAIN_BACKGROUND(0xF4, 0xF7, 0xFB);
const QColor BAND_BACKGROUND(0x0F, 0x17, 0x2A);
const QColor NAME_COLOR(0xFF, 0xFF, 0xFF);
const QColor STATUS_COLOR(0xBF, 0xDB, 0xFE);
const QColor LAST_CHECK_COLOR(0x33, 0x41, 0x55);
const QColor LOADING_COLOR(0x47, 0x55, 0x69);
// The one widget with a style sheet: a flat coloured button. Everything else takes its colours from
// palettes, so the tabs' many widgets stay out of the style-sheet engine.
constexpr const char* CHECK_BUTTON_STYLE =
    "QPushButton { color: #FFFFFF; background: #2563EB; border: none; padding: 10px 14px; }"
    "QPushButton:pressed { background: #1D4ED8; }";

// Margin of the band's texts, also used as the space after the check button.
constexpr int BAND_MARGIN = 14;
constexpr int SWITCH_GAP = 14;
// Step of the interval box's arrows, in minutes.
constexpr int INTERVAL_STEP = 5;

// The given family comes first, with the interface font's own family as a fallback when that one
// is missing.
QFont font_of(const QString& family, int point_size, bool bold) {
    QFont font = interface_font(point_size);
    font.setFamilies({family, font.family()});
    font.setBold(bold);
    return font;
}

QCheckBox* switch_box(const QString& text, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QStringLiteral("switch ") + text);
    box->setAccessibleName(text);
    return box;
}

// The minimum width is that of characters + 3 zeros: 5 characters reserve the width of eight
// zeros.
QSpinBox* number_box(int minimum, int maximum, int step, int characters, const QString& name, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    // One change per arrow, Return or focus loss, not one per typed digit.
    box->setKeyboardTracking(false);
    box->setAccessibleName(name);
    box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QString(characters + 3, u'0')));
    return box;
}

} // namespace

// The band and controls are built before sync_from_host, which writes into their labels and boxes.
// The stored tab is selected while the tab widget's signals are blocked, and the currentChanged
// handler is connected only afterwards, so construction triggers no save.
MainWindow::MainWindow(MainWindowHost& host, TooltipWindow& tooltips, QWidget* parent)
    : QMainWindow(parent), host_(host), tooltips_(tooltips) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("%1 %2").arg(QLatin1String(APP_NAME), QLatin1String(APP_VERSION)));
    setAccessibleName(QLatin1String(APP_NAME));
    setMinimumSize(MAIN_WINDOW_MIN_WIDTH, MAIN_WINDOW_MIN_HEIGHT);
    resize(MAIN_WINDOW_DEFAULT_WIDTH, MAIN_WINDOW_DEFAULT_HEIGHT);
    paint_background(this, MAIN_BACKGROUND);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("mainCentral"));
    paint_background(central, MAIN_BACKGROUND);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_title_band());
    column->addWidget(build_controls());
    build_tabs();
    auto* tab_frame = new QVBoxLayout;
    tab_frame->setContentsMargins(14, 10, 14, 10);
    tab_frame->addWidget(tabs_);
    column->addLayout(tab_frame, 1);
    setCentralWidget(central);

    // Single-shot: each load step restarts the timer for the step after it.
    load_timer_.setSingleShot(true);
    connect(&load_timer_, &QTimer::timeout, this, &MainWindow::run_load_step);

    sync_from_host();
    {
        const QSignalBlocker blocker(tabs_);
        tabs_->setCurrentIndex(main_window_tab_index(host_.settings().main_window_selected_tab));
    }
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { host_.save_window_state_now(); });
    add_tab_shortcuts();
    set_tab_titles();
    tooltips_.install_text_tooltips(this);
}

MainWindow::~MainWindow() = default;

// Ctrl+Tab and Ctrl+PgDn go to the next tab, Ctrl+Shift+Tab and Ctrl+PgUp to the previous one, from
// wherever the focus is in the window: a table keeps the page keys for itself otherwise.
void MainWindow::add_tab_shortcuts() {
    // Wraps around both ends: with 3 tabs, going back from tab 0 gives (0 - 1 + 3) % 3 = 2.
    const auto step = [this](int direction) {
        const int count = tabs_->count();
        if (count > 0) {
            tabs_->setCurrentIndex((tabs_->currentIndex() + direction + count) % count);
        }
    };
    // Ctrl+Shift+Tab is registered with both Tab and Backtab, as Shift+Tab can arrive as
    // Key_Backtab.
    const QList<std::pair<QKeySequence, int>> keys{
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto& [sequence, direction] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        // The binding's value is copied into the lambda so each shortcut keeps its own direction.
        connect(shortcut, &QShortcut::activated, this, [step, direction = direction] { step(direction); });
    }
}

QWidget* MainWindow::build_title_band() {
    auto* band = new QWidget(this);
    band->setObjectName(QStringLiteral("titleBand"));
    paint_background(band, BAND_BACKGROUND);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    QLabel* name = plain_label(QLatin1String(APP_NAME), band);
    name->setObjectName(QStringLiteral("appName"));
    set_text_colour(name, NAME_COLOR);
    name->setFont(font_of(QStringLiteral("Bahnschrift"), 16, true));
    name->setContentsMargins(BAND_MARGIN, 12, BAND_MARGIN, 12);
    row->addWidget(name);

    status_label_ = plain_label(QString(), band);
    status_label_->setObjectName(QStringLiteral("statusLine"));
    set_text_colour(status_label_, STATUS_COLOR);
    status_label_->setFont(interface_font(10));
    status_label_->setContentsMargins(BAND_MARGIN, 0, BAND_MARGIN, 0);
    // A long error text is cut, it does not widen the window.
    QSizePolicy policy = status_label_->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    status_label_->setSizePolicy(policy);
    row->addWidget(status_label_, 1);

    check_button_ = new QPushButton(QStringLiteral("Jetzt prüfen"), band);
    check_button_->setObjectName(QStringLiteral("checkNow"));
    check_button_->setStyleSheet(QLatin1String(CHECK_BUTTON_STYLE));
    check_button_->setAccessibleName(QStringLiteral("Jetzt prüfen"));
    check_button_->setFlat(true);
    check_button_->setCursor(Qt::PointingHandCursor);
    // The button only asks the host to check and changes nothing in the window itself.
    connect(check_button_, &QPushButton::clicked, this, [this] { host_.trigger_check(); });
    row->addWidget(check_button_);
    row->addSpacing(BAND_MARGIN);
    return band;
}

QWidget* MainWindow::build_controls() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("controls"));
    paint_background(area, MAIN_BACKGROUND);
    auto* rows = new QVBoxLayout(area);
    rows->setContentsMargins(14, 12, 14, 4);
    rows->setSpacing(6);

    auto* first = new QHBoxLayout;
    first->setSpacing(0);
    active_box_ = switch_box(QStringLiteral("Aktiv"), area);
    sound_box_ = switch_box(QStringLiteral("Vorlesen"), area);
    newsticker_box_ = switch_box(QStringLiteral("Newsticker"), area);
    autostart_box_ = switch_box(QStringLiteral("Autostart"), area);
    // A box acts however it was switched (click, keyboard or the accessibility interface); the program
    // sets the boxes from the settings with their signals blocked.
    connect(active_box_, &QCheckBox::toggled, this, [this](bool checked) {
        // The host's toggle flips the setting, so it is called only when the box differs from it.
        // The autostart box passes its new value directly instead.
        if (checked != host_.settings().active) {
            host_.toggle_active();
        }
    });
    connect(sound_box_, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked != host_.settings().sound_enabled) {
            host_.toggle_sound();
        }
    });
    connect(newsticker_box_, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked != host_.settings().newsticker_enabled) {
            host_.toggle_newsticker();
        }
    });
    connect(autostart_box_, &QCheckBox::toggled, this, [this](bool checked) { host_.toggle_autostart(checked); });
    for (QCheckBox* box : {active_box_, sound_box_, newsticker_box_, autostart_box_}) {
        first->addWidget(box);
        first->addSpacing(SWITCH_GAP);
    }

    first->addSpacing(10);
    QLabel* interval_label = plain_label(QStringLiteral("Intervall (Min.)"), area);
    first->addWidget(interval_label);
    first->addSpacing(5);
    interval_box_ = number_box(MIN_CHECK_INTERVAL_MINUTES, MAX_CHECK_INTERVAL_MINUTES, INTERVAL_STEP, 5,
                               QStringLiteral("Intervall (Min.)"), area);
    interval_label->setBuddy(interval_box_);
    // Because keyboard tracking is off, this fires per arrow step, Return or focus loss. The host
    // receives the value as text.
    connect(interval_box_, &QSpinBox::valueChanged, this,
            [this](int value) { host_.apply_interval(QString::number(value)); });
    first->addWidget(interval_box_);

    first->addSpacing(12);
    QLabel* max_label = plain_label(QStringLiteral("Popup max."), area);
    first->addWidget(max_label);
    first->addSpacing(5);
    max_spoken_box_ = number_box(MIN_SPOKEN_NEW_HEADLINES, MAX_SPOKEN_NEW_HEADLINES, 1, 4,
                                 QStringLiteral("Popup max."), area);
    max_label->setBuddy(max_spoken_box_);
    connect(max_spoken_box_, &QSpinBox::valueChanged, this,
            [this](int value) { host_.apply_max_spoken(QString::number(value)); });
    first->addWidget(max_spoken_box_);

    first->addStretch(1);
    last_check_label_ = plain_label(QString(), area);
    last_check_label_->setObjectName(QStringLiteral("lastCheck"));
    set_text_colour(last_check_label_, LAST_CHECK_COLOR);
    first->addWidget(last_check_label_);
    rows->addLayout(first);

    // The voice controls are built into this row by the voice selector.
    voice_row_ = new QWidget(area);
    voice_row_->setObjectName(QStringLiteral("voiceRow"));
    voice_row_->setAccessibleName(QStringLiteral("Stimme"));
    auto* voice_layout = new QHBoxLayout(voice_row_);
    voice_layout->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(voice_row_);
    return area;
}

void MainWindow::build_tabs() {
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("mainTabs"));
    tabs_->setAccessibleName(QStringLiteral("Registerkarten"));
    headlines_tab_ = new HeadlinesTab(tabs_);
    // Each batch of cards gets its text tooltips. The idle check then runs again, so the batch
    // that finishes building can trigger the pending save.
    headlines_tab_->cards_added = [this](const QList<HeadlineCard*>& batch) {
        for (HeadlineCard* card : batch) {
            tooltips_.install_text_tooltips(card);
        }
        save_state_if_idle();
    };
    connect(headlines_tab_, &HeadlinesTab::open_requested, this,
            [this](const Headline& headline) { host_.open_headline(headline); });
    connect(headlines_tab_, &HeadlinesTab::speak_requested, this,
            [this](const Headline& headline) { host_.speak_headline(headline); });
    feeds_tab_ = new QWidget(tabs_);
    feeds_tab_->setObjectName(QStringLiteral("feedsTab"));
    paint_background(feeds_tab_, MAIN_BACKGROUND);
    auto* feeds_layout = new QVBoxLayout(feeds_tab_);
    feeds_layout->setContentsMargins(0, 0, 0, 0);
    // The loading text and a stretch below it stay until ensure_feeds_page replaces both with the
    // real page.
    feeds_loading_ = feeds_container_loading();
    feeds_layout->addWidget(feeds_loading_);
    feeds_layout->addStretch(1);
    archive_tab_ = new ArchiveTab(tabs_);
    // The order of the tabs matches the indexes used by set_tab_titles and by the stored tab key.
    tabs_->addTab(headlines_tab_, QStringLiteral("Schlagzeilen"));
    tabs_->addTab(feeds_tab_, QStringLiteral("RSS-Feeds"));
    tabs_->addTab(archive_tab_, QStringLiteral("Lokales Archiv"));
}

QWidget* MainWindow::feeds_container_loading() {
    QLabel* label = plain_label(QStringLiteral("RSS-Feeds und Vorschläge werden geladen..."), feeds_tab_);
    label->setObjectName(QStringLiteral("feedsLoading"));
    set_text_colour(label, LOADING_COLOR);
    QFont font = interface_font(11);
    font.setBold(true);
    label->setFont(font);
    label->setContentsMargins(14, 16, 14, 16);
    return label;
}

void MainWindow::apply_placement(const MainWindowPlacement& placement) {
    resize(placement.width, placement.height);
    if (placement.position) {
        move(*placement.position);
    }
}

bool MainWindow::restores_maximised() const {
    return maximised_before_minimising_;
}

// A chain already waiting or running is left alone rather than started again from step 0.
void MainWindow::start_load_chain(int delay_ms) {
    if (load_timer_.isActive()) {
        return;
    }
    load_step_ = 0;
    load_timer_.start(delay_ms);
}

// Step 0 shows the headlines. Step 1 creates the feeds page and fills its table, and step 2, one
// event-loop turn later, fills the rest. The last step fills the archive, installs tooltips on the
// widgets created meanwhile and arms the idle save. Steps 0 and 2 wait MAIN_WINDOW_LOAD_STEP_MS
// before the next one.
void MainWindow::run_load_step() {
    switch (load_step_) {
    case 0:
        populate_headlines();
        set_tab_titles();
        load_step_ = 1;
        load_timer_.start(MAIN_WINDOW_LOAD_STEP_MS);
        break;
    case 1:
        ensure_feeds_page();
        if (feeds_page_ != nullptr) {
            feeds_page_->fill_first();
        }
        set_tab_titles();
        // The rest of the feeds tab (its suggestions) in the next turn, once the table has been shown.
        load_step_ = 2;
        load_timer_.start(0);
        break;
    case 2:
        if (feeds_page_ != nullptr) {
            feeds_page_->fill_rest();
            feeds_filled_ = true;
        }
        set_tab_titles();
        load_step_ = 3;
        load_timer_.start(MAIN_WINDOW_LOAD_STEP_MS);
        break;
    default:
        host_.populate_archive_tab();
        tooltips_.install_text_tooltips(this);
        loaded_ = true;
        set_tab_titles();
        load_step_ = 0;
        save_when_idle_ = true;
        save_state_if_idle();
        break;
    }
}

// The state is saved once after opening, when the UI has nothing left to do: the cards are built in
// turns after the load chain ends, and a settings write between two turns would hold the UI thread.
void MainWindow::save_state_if_idle() {
    // Nothing happens unless the load chain has armed the save and the headline cards are done;
    // the save is queued, not run, and is armed only once per load.
    if (!save_when_idle_ || headlines_tab_->building()) {
        return;
    }
    save_when_idle_ = false;
    QTimer::singleShot(0, this, [this] { host_.save_window_state_now(); });
}

// The host may return no page, and then the placeholder stays. Otherwise the loading label is
// removed and every remaining layout item, such as the stretch, is deleted, so the page fills the
// tab alone.
void MainWindow::ensure_feeds_page() {
    if (feeds_page_ != nullptr) {
        return;
    }
    feeds_page_ = host_.create_feeds_page(feeds_tab_);
    if (feeds_page_ == nullptr) {
        return;
    }
    feeds_page_->titles_changed = [this] { set_tab_titles(); };
    auto* layout = qobject_cast<QVBoxLayout*>(feeds_tab_->layout());
    if (feeds_loading_ != nullptr) {
        layout->removeWidget(feeds_loading_);
        feeds_loading_->deleteLater();
        feeds_loading_ = nullptr;
    }
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item;
    }
    layout->addWidget(feeds_page_->widget(), 1);
}

// display_headlines selects from the stored recent headlines against the current UTC time. An
// unchanged list is ignored by the tab, so the scroll position survives.
void MainWindow::populate_headlines() {
    headlines_tab_->show_headlines(display_headlines(host_.settings().recent_headlines,
                                                     QDateTime::currentDateTimeUtc()));
    set_tab_titles();
}

// A feeds page that has been filled is refreshed. One not yet filled is filled in full only when
// the feeds tab is showing; otherwise the load chain fills it later.
void MainWindow::refresh_content() {
    populate_headlines();
    if (feeds_page_ != nullptr && feeds_filled_) {
        feeds_page_->refresh();
    } else if (tabs_->currentWidget() == feeds_tab_) {
        ensure_feeds_page();
        if (feeds_page_ != nullptr) {
            feeds_page_->fill();
            feeds_filled_ = true;
        }
    }
    set_tab_titles();
}

// While the tab still shows its loading text (-1), the count is taken from the settings the same
// way populate_headlines would.
int MainWindow::headline_title_count() const {
    const int shown = headlines_tab_->shown_count();
    if (shown >= 0) {
        return shown;
    }
    return static_cast<int>(
        display_headlines(host_.settings().recent_headlines, QDateTime::currentDateTimeUtc()).size());
}

// Before the feeds page exists its count comes from the stored feed list, and an unknown archive
// count shows "...". For example "RSS-Feeds (12)". Only texts that differ are set again.
void MainWindow::set_tab_titles() {
    const int feeds = feeds_page_ != nullptr ? feeds_page_->title_count() : -1;
    const std::optional<int> archive = host_.archive_headline_count();
    const QStringList titles = {
        QStringLiteral("Schlagzeilen (%1)").arg(headline_title_count()),
        QStringLiteral("RSS-Feeds (%1)").arg(feeds >= 0 ? feeds : host_.settings().feeds.size()),
        QStringLiteral("Lokales Archiv (%1)").arg(archive ? QString::number(*archive) : QStringLiteral("...")),
    };
    for (int index = 0; index < titles.size(); ++index) {
        if (tabs_->tabText(index) != titles.at(index)) {
            tabs_->setTabText(index, titles.at(index));
        }
    }
}

void MainWindow::sync_from_host() {
    const AppSettings& settings = host_.settings();
    // No accessible name of its own: a label is announced with its current text.
    status_label_->setText(host_.status_text());
    last_check_label_->setText(host_.last_check_text());
    const std::pair<QCheckBox*, bool> switches[] = {{active_box_, settings.active},
                                                    {sound_box_, settings.sound_enabled},
                                                    {newsticker_box_, settings.newsticker_enabled},
                                                    {autostart_box_, settings.autostart_enabled}};
    // Blocked signals keep these programmatic changes from reaching the toggled handlers and
    // calling the host back.
    for (const auto& [box, value] : switches) {
        const QSignalBlocker blocker(box);
        box->setChecked(value);
    }
    // A value being typed is left alone: the box applies it itself on Return or focus loss.
    if (!interval_box_->hasFocus()) {
        const QSignalBlocker blocker(interval_box_);
        interval_box_->setValue(settings.check_interval_minutes);
    }
    if (!max_spoken_box_->hasFocus()) {
        const QSignalBlocker blocker(max_spoken_box_);
        max_spoken_box_->setValue(settings.max_spoken_new_headlines);
    }
}

// Shows a hidden window, restores a minimised one to its earlier state, then raises and activates
// it.
void MainWindow::bring_to_front() {
    if (!isVisible()) {
        show();
    }
    if (isMinimized()) {
        // Back to the state it had before it was minimised, maximised included.
        if (maximised_before_minimising_) {
            showMaximized();
        } else {
            showNormal();
        }
    }
    raise();
    activateWindow();
#ifdef Q_OS_WIN
    // Windows keeps a window of a background process behind the active one; a short stay on top brings
    // it forward. The flag is set on the native window, so the widget is not re-created (and hidden).
    if (QWindow* handle = windowHandle()) {
        handle->setFlag(Qt::WindowStaysOnTopHint, true);
        // After 350 ms the flag is cleared again, if the native window still exists.
        QTimer::singleShot(350, this, [this] {
            if (QWindow* window = windowHandle()) {
                window->setFlag(Qt::WindowStaysOnTopHint, false);
            }
        });
    }
#endif
}

QString MainWindow::geometry_string() const {
    return _format_overlay_geometry({width(), height(), pos().x(), pos().y()});
}

QString MainWindow::selected_tab_key() const { return main_window_tab_key(tabs_->currentIndex()); }

// A minimised window leaves the stored state and geometry as they were. A maximised or full-screen
// one stores "zoomed" and keeps its old geometry, and a normal one stores its size and position.
// The popup limit is read from the box's text through the sanitizer, and the feeds page adds its
// own state.
void MainWindow::collect_ui_state(AppSettings& settings) const {
    const Qt::WindowStates state = windowState();
    if (!(state & Qt::WindowMinimized)) {
        if (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
            // The normal geometry stays what it was before the window was maximised.
            settings.main_window_state = QStringLiteral("zoomed");
        } else {
            settings.main_window_state = QStringLiteral("normal");
            if (QGuiApplication::platformName() == QLatin1String("wayland")) {
                // A client there cannot read its position: keep the stored one, take only the size.
                const std::optional<OverlayGeometry> stored = _parse_overlay_geometry(settings.main_window_geometry);
                // With a parsable stored geometry only the size changes; without one only a size
                // such as 900x700 is written.
                settings.main_window_geometry =
                    stored ? _format_overlay_geometry({width(), height(), stored->x, stored->y})
                           : QStringLiteral("%1x%2").arg(width()).arg(height());
            } else {
                settings.main_window_geometry = geometry_string();
            }
        }
    }
    settings.main_window_selected_tab = selected_tab_key();
    settings.max_spoken_new_headlines = sanitize_spoken_headline_limit(max_spoken_box_->text());
    if (feeds_page_ != nullptr) {
        feeds_page_->collect_ui_state(settings);
    }
}

// The window never closes by itself; the host decides what a close request does.
void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    host_.close_requested();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // Changes while the window is hidden, for instance during construction or apply_placement, are
    // not reported.
    if (isVisible()) {
        host_.geometry_changed();
    }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible()) {
        host_.geometry_changed();
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // Some window managers report a minimised window as minimised only, without its maximised flag.
        const Qt::WindowStates state = windowState();
        // Example: maximised and then minimised reports a new state that is minimised only, but
        // the old state still has the maximised flag, so the flag is set. Going from normal to
        // minimised keeps the false stored while the window was normal.
        if (!(state & Qt::WindowMinimized)) {
            maximised_before_minimising_ = (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
        } else if (const auto* change = static_cast<QWindowStateChangeEvent*>(event);
                   change->oldState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
            maximised_before_minimising_ = true;
        }
        if (isVisible()) {
            host_.geometry_changed();
        }
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Once the window manager has framed the window, its frame must lie inside the screen too.
    if (!event->spontaneous()) {
        // The same left overhang as the stored placement is allowed.
        refit_once_framed(this, [this] {
            // The screen_areas_ hook, when set, replaces the window's own available area. Each
            // area is widened to the left by MAIN_WINDOW_LEFT_OVERHANG before the window is fitted
            // into them.
            QList<QRect> areas = screen_areas_ ? screen_areas_() : QList<QRect>{available_area_of(this)};
            for (QRect& area : areas) {
                area.adjust(-MAIN_WINDOW_LEFT_OVERHANG, 0, 0, 0);
            }
            fit_window_into_areas(this, areas);
        });
    }
}

} // namespace merevane::ui
