/*
 * Shows Newsticker headlines on a single canvas widget that paints virtual rows instead of holding
 * one widget per headline. NewstickerWindow keeps the input (input_) and the row records built
 * from it (rows_), and the canvas reads both directly. set_headlines and width changes rebuild the
 * rows through populate, which wraps titles using the canvas's caches, resets the scroll range and
 * asks for a repaint. A paint then draws only the rows near the scroll bar's current value. Edits
 * in the search field restart a single-shot timer whose timeout emits search_text_changed, Enter
 * and Leave events on every part pause and resume the ticker through hover_paused_changed, and
 * closing is delivered later from the event loop as close_requested.
 */
#include "ui/overlays/newsticker_window.h"

#include "ui/overlays/newsticker_colors.h"
#include "ui/system/text_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace merevane::ui {

namespace {

// Also the pen for each headline band's outline, so neighbouring bands look separated by a line of
// background.
const QColor TICKER_BACKGROUND(0x0F, 0x17, 0x2A);
const QColor DAY_BAND(0x1E, 0x29, 0x3B);
const QColor DAY_TEXT(0xE2, 0xE8, 0xF0);
const QColor SEPARATOR(0x47, 0x55, 0x69);
const QColor MESSAGE_TEXT(0xCB, 0xD5, 0xE1);
const QColor TITLE_TEXT(0x11, 0x18, 0x27);
const QColor TIME_TEXT(0x47, 0x55, 0x69);

constexpr int TOP_BAR_HEIGHT = 26;
constexpr int DRAG_HANDLE_WIDTH = 16;
constexpr int SCROLL_BAR_WIDTH = 14;
constexpr int EDGE_STRIP = 5;
constexpr int RIGHT_STRIP_TOP = 28;
constexpr int CORNER_GRIP = 11;
constexpr int SOURCE_COLUMN_WIDTH = 62;
constexpr int SOURCE_MAX_LINES = 2;
constexpr int WHEEL_UNITS = 3;
constexpr int TOOLTIP_MAX_WIDTH = 360;
constexpr int TOOLTIP_OFFSET = 12;
constexpr int TOOLTIP_PADDING_X = 8;
// Caches of measured words and wrapped titles are dropped when they grow past this.
constexpr int CACHE_LIMIT = 20000;

// Every font here comes from interface_font, with bold set explicitly either way.
QFont newsticker_font(int point_size, bool bold) {
    QFont font = interface_font(point_size);
    font.setBold(bold);
    return font;
}

} // namespace

// The one widget all rows are painted on. Rows are records, not widgets: a paint draws the rows that
// reach into the visible area plus a margin, nothing else.
class NewstickerCanvas : public QWidget {
public:
    // The metrics members are built from the font members, which works only because the fonts are
    // declared earlier in the class; reordering the declarations would build metrics from fonts
    // not yet constructed.
    explicit NewstickerCanvas(NewstickerWindow* window)
        : QWidget(window), window_(window), title_font_(newsticker_font(9, true)),
          message_font_(newsticker_font(9, false)), day_font_(newsticker_font(7, true)),
          source_font_(newsticker_font(5, true)), time_font_(newsticker_font(5, false)),
          title_metrics_(title_font_), day_metrics_(day_font_), source_metrics_(source_font_),
          time_metrics_(time_font_) {
        // Without tracking, mouseMoveEvent would arrive only while a button is held, and row
        // tooltips would not follow the pointer.
        setMouseTracking(true);
        // paintEvent fills its own rectangle with the background, so Qt can skip erasing first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // The title in lines for the given width; each word is measured once per font.
    QStringList wrap_title(const QString& title, int title_width) {
        // Line breaks depend on the width, so a new width makes every cached layout stale. Word
        // widths depend only on the font and are kept.
        if (title_width != layout_width_) {
            layouts_.clear();
            layout_width_ = title_width;
        }
        // The layout cache is keyed by title alone and is valid only for layout_width_.
        const auto cached = layouts_.constFind(title);
        if (cached != layouts_.constEnd()) {
            return cached.value();
        }
        // The caches are emptied whole rather than trimmed. Because the check runs before the
        // insert, a cache holds at most CACHE_LIMIT + 1 entries.
        if (layouts_.size() > CACHE_LIMIT) {
            layouts_.clear();
        }
        if (word_widths_.size() > CACHE_LIMIT) {
            word_widths_.clear();
        }
        // Memoizes the width of any string the wrapper measures, in the title font, so a word
        // shared by many titles is measured once.
        const TextWidth measure = [this](const QString& text) {
            const auto known = word_widths_.constFind(text);
            if (known != word_widths_.constEnd()) {
                return known.value();
            }
            const int width = title_metrics_.horizontalAdvance(text);
            word_widths_.insert(text, width);
            return width;
        };
        // At most NEWSTICKER_MAX_TITLE_LINES (5) lines, and per the wrapper's contract never an
        // empty list.
        QStringList lines = _wrap_text_for_font(title, measure, title_width, NEWSTICKER_MAX_TITLE_LINES);
        layouts_.insert(title, lines);
        return lines;
    }

    // Indexes of the rows drawn by the latest paintEvent, in ascending order.
    const QList<int>& painted_rows() const { return painted_; }
    // 14 px, or the title font's own line distance where that is taller.
    int line_step() const { return std::max(NEWSTICKER_TITLE_LINE_STEP, title_metrics_.lineSpacing()); }

protected:
    // Row tops are content coordinates. Subtracting the scroll offset gives canvas y: with offset
    // 300, a row whose top is 340 is drawn at y 40. Rows are chosen from the whole visible band
    // plus the margin, not only from the damaged rectangle.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), TICKER_BACKGROUND);
        // Cleared on each paint, so painted_rows reflects only the most recent one.
        painted_.clear();
        const NewstickerRows& rows = window_->rows_;
        const int offset = window_->scroll_offset();
        const RowRange range = newsticker_rows_to_paint(rows, offset, offset + height());
        for (int index = range.first; index < range.last; ++index) {
            draw_row(painter, rows.rows.at(index), rows.tops.at(index) - offset);
            painted_.append(index);
        }
    }

    // A new width changes how titles wrap, so the rows are rebuilt. A height change alters only
    // how much is visible, so only the scroll range is updated.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (event->size().width() != event->oldSize().width()) {
            window_->populate();
        } else {
            window_->update_scroll_range();
        }
    }

    // Scrolling depends only on the sign of the wheel delta, not its size. On a 400 px canvas the
    // unit is 40, so one step moves 3 × 40 = 120 px, upward when the delta is positive. A delta of
    // 0 (horizontal-only wheel) is ignored so it can reach the parent.
    void wheelEvent(QWheelEvent* event) override {
        const int delta = event->angleDelta().y();
        if (delta == 0) {
            event->ignore();
            return;
        }
        // The floor of 1 keeps the wheel working on a canvas shorter than 10 px.
        const int unit = std::max(1, height() / 10);
        window_->scroll_to(window_->scroll_offset() + (delta > 0 ? -1 : 1) * WHEEL_UNITS * unit);
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        // Passes canvas y; show_row_tooltip adds the scroll offset itself.
        window_->show_row_tooltip(event->position().toPoint().y(), event->globalPosition().toPoint());
        QWidget::mouseMoveEvent(event);
    }

    void leaveEvent(QEvent* event) override {
        window_->hide_row_tooltip();
        QWidget::leaveEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override {
        // Adds the scroll offset to turn the canvas click position into a content y before the row
        // lookup.
        const int row = _newsticker_row_at_canvas_y(window_->rows_, event->position().toPoint().y() +
                                                                        window_->scroll_offset());
        // Day, separator and message rows, and gaps, resolve to no headline, so the press goes to
        // the base class.
        const Headline* headline = window_->headline_of_row(row);
        if (headline == nullptr) {
            QWidget::mousePressEvent(event);
            return;
        }
        if (event->button() == Qt::LeftButton) {
            window_->open_headline(*headline);
        } else if (event->button() == Qt::RightButton) {
            // Not null here: context_menu_for_row checks the same row, which just resolved to a
            // headline.
            QMenu* menu = window_->context_menu_for_row(row);
            // popup does not block, so the menu frees itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(event->globalPosition().toPoint());
        }
        event->accept();
    }

private:
    // `y` is the row's top in canvas coordinates.
    void draw_row(QPainter& painter, const NewstickerRow& row, int y) {
        const int w = width();
        switch (row.type) {
        case NewstickerRowType::day: {
            // The band leaves 2 px above and 1 px below: a 20 px day row gets a 17 px band
            // starting 2 px under its top.
            painter.fillRect(QRect(0, y + 2, w, row.height - 3), DAY_BAND);
            painter.setFont(day_font_);
            painter.setPen(DAY_TEXT);
            // Text is drawn at a baseline: the layout engine behind rectangle-aligned text costs more than
            // the rest of a row.
            const int center_y = y + row.height / 2 + 1;
            // Centres the font's full height on center_y, then steps down by the ascent to reach
            // the baseline.
            const int baseline = center_y - day_metrics_.height() / 2 + day_metrics_.ascent();
            // Centred horizontally on the canvas width.
            painter.drawText(QPoint((w - day_metrics_.horizontalAdvance(row.text)) / 2, baseline), row.text);
            break;
        }
        case NewstickerRowType::separator:
            // A separator row is 2 px tall, but only its top pixel is coloured; the second stays
            // background.
            painter.fillRect(QRect(0, y, w, 1), SEPARATOR);
            break;
        case NewstickerRowType::message:
            painter.setFont(message_font_);
            painter.setPen(MESSAGE_TEXT);
            // The text's top sits 8 px below the row top. The message font's metrics are built
            // here on each paint rather than taken from a member.
            painter.drawText(QPoint(5, y + 8 + QFontMetrics(message_font_).ascent()), row.text);
            break;
        case NewstickerRowType::headline:
            draw_headline(painter, row, y, w);
            break;
        }
    }

    void draw_headline(QPainter& painter, const NewstickerRow& row, int y, int w) {
        // Returns early when the row's index does not resolve into input_.headlines.
        const Headline* headline = window_->headline_of_row_index(row.headline_index);
        if (headline == nullptr) {
            return;
        }
        const NewstickerFeedFlags flags = window_->flags_of(*headline);
        // Inset 1 px at top and bottom, with the colour chosen by the feed's active and speech
        // state.
        const QRect band(0, y + 1, w, row.height - 2);
        painter.fillRect(band, QColor(_newsticker_state_background(flags)));
        painter.setPen(TICKER_BACKGROUND);
        // With a 1 px pen, drawRect covers width + 1 by height + 1 pixels. Shrinking the rectangle
        // by 1 keeps the outline inside the band.
        painter.drawRect(band.adjusted(0, 0, -1, -1));
        const QColor source_color = color_of(*headline);
        // A 4 px stripe in the source's colour along the left edge.
        painter.fillRect(QRect(0, y + 1, 4, row.height - 2), source_color);

        const int title_width = newsticker_title_width(w);
        painter.setFont(title_font_);
        painter.setPen(TITLE_TEXT);
        // The first title line starts 6 px below the row top; each further line moves down by
        // line_step(), the same step the row height was built with.
        int line_y = y + 6;
        for (const QString& line : row.lines) {
            // A single word wider than the column would run into the source column; lines of several
            // words fit by construction.
            const bool single_word = !line.contains(u' ');
            const QString shown = single_word && title_metrics_.horizontalAdvance(line) > title_width
                                      ? title_metrics_.elidedText(line, Qt::ElideRight, title_width)
                                      : line;
            painter.drawText(QPoint(10, line_y + title_metrics_.ascent()), shown);
            line_y += line_step();
        }

        // The source column is right-aligned 6 px from the canvas edge: each line starts at right
        // minus its measured width.
        const int right = w - 6;
        const QList<MeasuredText> source_lines = source_lines_of(*headline);
        painter.setFont(source_font_);
        painter.setPen(source_color);
        // source_y ends one line spacing below the last source line, which the time placement
        // relies on.
        int source_y = y + 5;
        for (const MeasuredText& line : source_lines) {
            painter.drawText(QPoint(right - line.width, source_y + source_metrics_.ascent()), line.text);
            source_y += source_metrics_.lineSpacing();
        }
        const QString time = _newsticker_time_text(*headline);
        if (!time.isEmpty()) {
            // Below a two-line source name rather than over it.
            const int time_y = std::max(y + 18, source_y);
            painter.setFont(time_font_);
            painter.setPen(TIME_TEXT);
            painter.drawText(
                QPoint(right - time_metrics_.horizontalAdvance(time), time_y + time_metrics_.ascent()), time);
        }
    }

    // A shown string together with its pixel width, cached so painting never measures source names
    // again.
    struct MeasuredText {
        QString text;
        int width = 0;
    };

    // The source name wrapped (and, word by word, shortened) to its column, with the widths it needs.
    QList<MeasuredText> source_lines_of(const Headline& headline) {
        // Keyed by the displayed source text. The column width (62) and line count (2) are fixed,
        // so the text alone determines the lines.
        const QString text = _newsticker_source_text(headline);
        const auto known = source_lines_.constFind(text);
        if (known != source_lines_.constEnd()) {
            return known.value();
        }
        if (source_lines_.size() > CACHE_LIMIT) {
            source_lines_.clear();
        }
        QList<MeasuredText> lines;
        for (const QString& line : _wrap_text_for_font(text, text_width_of(source_metrics_),
                                                       SOURCE_COLUMN_WIDTH, SOURCE_MAX_LINES)) {
            // A word wider than the column stays on its own line during wrapping, so each line is
            // elided again to fit the 62 px column.
            const QString shown = source_metrics_.elidedText(line, Qt::ElideRight, SOURCE_COLUMN_WIDTH);
            lines.append({shown, source_metrics_.horizontalAdvance(shown)});
        }
        source_lines_.insert(text, lines);
        return lines;
    }

    QColor color_of(const Headline& headline) {
        // Source and feed address are joined into one key, so the same source name from two feeds
        // can get different colours.
        const QString key = headline.source + u'|' + headline.feed_url;
        const auto known = colors_.constFind(key);
        if (known != colors_.constEnd()) {
            return known.value();
        }
        if (colors_.size() > CACHE_LIMIT) {
            colors_.clear();
        }
        const QColor color(_newsticker_source_color(headline.source, headline.feed_url));
        colors_.insert(key, color);
        return color;
    }

    // Not owned: the canvas is a child widget of the window and is destroyed with it.
    NewstickerWindow* window_;
    QFont title_font_;
    QFont message_font_;
    QFont day_font_;
    QFont source_font_;
    QFont time_font_;
    QFontMetrics title_metrics_;
    QFontMetrics day_metrics_;
    QFontMetrics source_metrics_;
    QFontMetrics time_metrics_;
    // Pixel widths in the title font, keyed by the measured string. They stay valid across width
    // changes.
    QHash<QString, int> word_widths_;
    // Wrapped titles for layout_width_ only; -1 means nothing has been wrapped yet, so the first
    // call always takes the width.
    QHash<QString, QStringList> layouts_;
    int layout_width_ = -1;
    QHash<QString, QColor> colors_;
    QHash<QString, QList<MeasuredText>> source_lines_;
    QList<int> painted_;
};

// build_layout must run first, because show_placeholder and populate use the search field, the
// canvas and the scroll bar it creates. The initial populate builds rows from the default empty
// input.
NewstickerWindow::NewstickerWindow(QWidget* parent)
    : OverlayWindow(NEWSTICKER_MIN_WIDTH, NEWSTICKER_MIN_HEIGHT, parent) {
    setWindowTitle(QStringLiteral("Newsticker"));
    // Each restart of a single-shot timer pushes the timeout back, so the search fires 450 ms
    // after the last qualifying key release.
    search_timer_.setSingleShot(true);
    search_timer_.setInterval(NEWSTICKER_SEARCH_DELAY_MS);
    connect(&search_timer_, &QTimer::timeout, this, &NewstickerWindow::apply_search);
    // Started on each Leave and stopped on each Enter, so a pause ends only after 120 ms outside.
    hover_resume_timer_.setSingleShot(true);
    hover_resume_timer_.setInterval(NEWSTICKER_HOVER_RESUME_MS);
    connect(&hover_resume_timer_, &QTimer::timeout, this, &NewstickerWindow::resume_after_hover);
    build_layout();
    show_placeholder();
    populate();
}

NewstickerWindow::~NewstickerWindow() = default;

void NewstickerWindow::build_layout() {
    setAutoFillBackground(true);
    QPalette window_palette = palette();
    window_palette.setColor(QPalette::Window, TICKER_BACKGROUND);
    setPalette(window_palette);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The top bar and the drag handle are both bound as drag areas below.
    top_bar_ = new QWidget(this);
    top_bar_->setFixedHeight(TOP_BAR_HEIGHT);
    top_bar_->setCursor(Qt::SizeAllCursor);
    auto* bar = new QHBoxLayout(top_bar_);
    bar->setContentsMargins(5, 2, 5, 0);
    bar->setSpacing(0);

    drag_handle_ = new QWidget(top_bar_);
    drag_handle_->setFixedWidth(DRAG_HANDLE_WIDTH);
    drag_handle_->setCursor(Qt::SizeAllCursor);
    bar->addWidget(drag_handle_);
    bar->addSpacing(4);

    search_field_ = new QLineEdit(top_bar_);
    search_field_->setFrame(false);
    search_field_->setFont(newsticker_font(8, false));
    search_field_->setPlaceholderText(QStringLiteral("Suchtext eingeben"));
    search_field_->setCursor(Qt::IBeamCursor);
    search_field_->setAccessibleName(QStringLiteral("Ticker durchsuchen"));
    // Only a click puts the keyboard into the field: the window appearing must not.
    search_field_->setFocusPolicy(Qt::ClickFocus);
    QPalette field_palette = search_field_->palette();
    field_palette.setColor(QPalette::Base, QColor(0xE2, 0xE8, 0xF0));
    field_palette.setColor(QPalette::Text, QColor(0x0F, 0x17, 0x2A));
    field_palette.setColor(QPalette::PlaceholderText, QColor(0x64, 0x74, 0x8B));
    search_field_->setPalette(field_palette);
    search_field_->setStyleSheet(
        QStringLiteral("QLineEdit { background: #E2E8F0; color: #0F172A; border: none;"
                       " margin-top: 3px; margin-bottom: 3px; padding: 0 2px; }"));
    bar->addWidget(search_field_, 1);
    bar->addSpacing(6);

    close_control_ = new QLabel(QStringLiteral("X"), top_bar_);
    close_control_->setTextFormat(Qt::PlainText);
    close_control_->setFont(newsticker_font(9, true));
    close_control_->setStyleSheet(QStringLiteral("QLabel { color: #CBD5E1; }"));
    close_control_->setCursor(Qt::PointingHandCursor);
    close_control_->setAccessibleName(QStringLiteral("Newsticker schließen"));
    bar->addWidget(close_control_);
    outer->addWidget(top_bar_);

    auto* list_area = new QWidget(this);
    auto* list = new QHBoxLayout(list_area);
    list->setContentsMargins(5, 1, 5, 3);
    list->setSpacing(0);
    // Stretch 1 gives the canvas all the width the fixed 14 px scroll bar leaves.
    canvas_ = new NewstickerCanvas(this);
    canvas_->setAccessibleName(QStringLiteral("Newsticker-Schlagzeilen"));
    list->addWidget(canvas_, 1);
    scroll_bar_ = new QScrollBar(Qt::Vertical, list_area);
    scroll_bar_->setFixedWidth(SCROLL_BAR_WIDTH);
    scroll_bar_->setAccessibleName(QStringLiteral("Newsticker blättern"));
    scroll_bar_->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: #E2E8F0; width: 14px; margin: 0; border: none; }"
        "QScrollBar::handle:vertical { background: #CBD5E1; min-height: 20px; border: none; }"
        "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: #94A3B8; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    list->addWidget(scroll_bar_);
    outer->addWidget(list_area, 1);
    // The canvas reads its offset from this bar on every paint, so any value change, whether from
    // the wheel, dragging or scroll_to, must trigger a repaint.
    connect(scroll_bar_, &QScrollBar::valueChanged, canvas_, qOverload<>(&QWidget::update));

    // The edge strips lie over the window's border and are placed by hand in resizeEvent.
    right_strip_ = new QWidget(this);
    right_strip_->setCursor(Qt::SizeHorCursor);
    bottom_strip_ = new QWidget(this);
    bottom_strip_->setCursor(Qt::SizeVerCursor);
    corner_grip_ = new QWidget(this);
    corner_grip_->setCursor(Qt::SizeFDiagCursor);
    corner_grip_->setAutoFillBackground(true);
    QPalette grip_palette = corner_grip_->palette();
    grip_palette.setColor(QPalette::Window, QColor(0x33, 0x41, 0x55));
    corner_grip_->setPalette(grip_palette);

    // A separate tool window with this window as parent, so it is deleted with it. Plain text
    // keeps headline text from being read as markup, and showing it without activation leaves
    // keyboard focus where it was.
    tooltip_ = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    tooltip_->setTextFormat(Qt::PlainText);
    tooltip_->setWordWrap(true);
    tooltip_->setMaximumWidth(TOOLTIP_MAX_WIDTH);
    tooltip_->setMinimumWidth(1);
    tooltip_->setFont(newsticker_font(9, false));
    tooltip_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    tooltip_->setStyleSheet(
        QStringLiteral("QLabel { color: #FFFFFF; background: #111827; padding: 4px 8px; border: none; }"));
    tooltip_->setAttribute(Qt::WA_ShowWithoutActivating);
    tooltip_->hide();

    bind_drag({top_bar_, drag_handle_});
    bind_resize(right_strip_, true, false);
    bind_resize(bottom_strip_, false, true);
    bind_resize(corner_grip_, true, true);

    search_field_->installEventFilter(this);
    // Typing searches on each key release; a text set into the field from outside (a screen reader or
    // voice control) searches the same way.
    connect(search_field_, &QLineEdit::textChanged, this, [this] {
        // While the field has focus, key releases already start the timer. set_search_text blocks
        // this signal, so its own setText does not start a search.
        if (!search_field_->hasFocus()) {
            placeholder_active_ = false;
            search_timer_.start();
        }
    });
    close_control_->installEventFilter(this);
    // Moving between parts gives a Leave and then an Enter. The Leave only starts the 120 ms timer
    // and the Enter stops it, so the hover pause holds across the whole window.
    for (QWidget* part : {static_cast<QWidget*>(top_bar_), drag_handle_, static_cast<QWidget*>(search_field_),
                          static_cast<QWidget*>(close_control_), list_area, static_cast<QWidget*>(canvas_),
                          static_cast<QWidget*>(scroll_bar_), right_strip_, bottom_strip_, corner_grip_}) {
        part->installEventFilter(this);
    }
    installEventFilter(this);
}

QWidget* NewstickerWindow::canvas() const {
    return canvas_;
}

const QList<int>& NewstickerWindow::last_painted_rows() const {
    return canvas_->painted_rows();
}

// The scroll bar's value is the only stored scroll offset.
int NewstickerWindow::scroll_offset() const {
    return scroll_bar_->value();
}

void NewstickerWindow::set_headlines(const QList<Headline>& shown, const QSet<QString>& new_keys,
                                     bool display_list_empty) {
    // query_set and line_step are left to populate, which recomputes them on every rebuild.
    input_.headlines = shown;
    input_.new_keys = new_keys;
    input_.display_list_empty = display_list_empty;
    populate();
}

void NewstickerWindow::set_feed_lookup(NewstickerFeedLookup lookup) {
    lookup_ = std::move(lookup);
    canvas_->update();
}

void NewstickerWindow::set_search_text(const QString& query) {
    // Stops a pending timeout so an outside change of text does not emit a search for the text
    // typed before it.
    search_timer_.stop();
    const QSignalBlocker blocker(search_field_);
    search_field_->setText(query.trimmed());
    placeholder_active_ = search_query().isEmpty() && !search_field_->hasFocus();
}

QString NewstickerWindow::search_query() const {
    return search_field_->text().trimmed();
}

void NewstickerWindow::populate() {
    // The application filters with the field as it is now, also halfway through typing.
    input_.query_set = !search_query().isEmpty();
    input_.line_step = canvas_->line_step();
    // A canvas not yet laid out has width 0. The floor of 1 still gives the builder a usable
    // width.
    const int width = std::max(1, canvas_->width());
    rows_ = _build_newsticker_virtual_rows(input_, width, [this](const QString& title, int title_width) {
        return canvas_->wrap_title(title, title_width);
    });
    update_scroll_range();
    canvas_->update();
}

void NewstickerWindow::update_scroll_range() {
    const int visible = std::max(1, canvas_->height());
    // Setting the range clamps the offset, so it stays where it was as far as the new height allows.
    scroll_bar_->setRange(0, std::max(0, rows_.total_height - visible));
    scroll_bar_->setPageStep(visible);
    scroll_bar_->setSingleStep(std::max(1, visible / 10));
}

void NewstickerWindow::scroll_to(int offset) {
    // An offset outside the range lands at its nearest end, so the wheel can overshoot freely.
    scroll_bar_->setValue(std::clamp(offset, scroll_bar_->minimum(), scroll_bar_->maximum()));
}

void NewstickerWindow::apply_search() {
    // Stopping the timer keeps Enter from emitting a second, identical search 450 ms later.
    search_timer_.stop();
    emit search_text_changed(search_query());
}

void NewstickerWindow::show_placeholder() {
    if (search_query().isEmpty()) {
        // Clearing also removes text that trims to empty: a field holding "  " becomes truly
        // empty.
        search_field_->clear();
        placeholder_active_ = true;
    }
}

void NewstickerWindow::clear_placeholder() {
    placeholder_active_ = false;
}

void NewstickerWindow::pointer_entered() {
    hover_resume_timer_.stop();
    // Emits only on the change into the paused state. The many Enter events from nested parts
    // produce one signal.
    if (!hover_paused_) {
        hover_paused_ = true;
        emit hover_paused_changed(true);
    }
}

void NewstickerWindow::pointer_left() {
    hover_resume_timer_.start();
}

void NewstickerWindow::resume_after_hover() {
    // Also reached directly. The cursor check then decides whether the pause really ends.
    hover_resume_timer_.stop();
    // Edges count as inside: the pointer resting on the border must not start a refresh.
    const QRect frame = frameGeometry();
    const QPoint pointer = QCursor::pos();
    // QRect::right() is left + width - 1, so the +1 accepts one pixel beyond: a frame at x 100
    // with width 200 accepts pointer x up to 300. A hidden window never counts as inside.
    const bool inside = isVisible() && pointer.x() >= frame.left() && pointer.x() <= frame.right() + 1 &&
                        pointer.y() >= frame.top() && pointer.y() <= frame.bottom() + 1;
    if (inside || !hover_paused_) {
        return;
    }
    hover_paused_ = false;
    emit hover_paused_changed(false);
}

const Headline* NewstickerWindow::headline_of_row(int row_index) const {
    // Rows that are not headlines keep headline_index -1 and resolve to nullptr in
    // headline_of_row_index.
    if (row_index < 0 || row_index >= rows_.rows.size()) {
        return nullptr;
    }
    return headline_of_row_index(rows_.rows.at(row_index).headline_index);
}

const Headline* NewstickerWindow::headline_of_row_index(int headline_index) const {
    if (headline_index < 0 || headline_index >= input_.headlines.size()) {
        return nullptr;
    }
    return &input_.headlines.at(headline_index);
}

NewstickerFeedFlags NewstickerWindow::flags_of(const Headline& headline) const {
    // Without a lookup every headline gets the defaults: unknown, active and read aloud.
    return lookup_ ? lookup_(headline) : NewstickerFeedFlags{};
}

void NewstickerWindow::open_headline(const Headline& headline) {
    // Also without a web link: opening a headline acknowledges it, and the application decides what
    // the browser gets.
    // A copy: the receiver may hand this window new rows while the signal is still being delivered.
    const Headline chosen = headline;
    emit open_headline_requested(chosen);
}

void NewstickerWindow::show_row_tooltip(int canvas_y, const QPoint& global_position) {
    const int row = _newsticker_row_at_canvas_y(rows_, canvas_y + scroll_offset());
    const Headline* headline = headline_of_row(row);
    // Rows without a headline hide the tooltip instead of leaving the previous one up.
    if (headline == nullptr) {
        hide_row_tooltip();
        return;
    }
    show_tooltip_at(_newsticker_tooltip_text(*headline, flags_of(*headline)), global_position);
}

void NewstickerWindow::show_tooltip_at(const QString& text, const QPoint& global_position) {
    // Size is recomputed only when the text changes; moving over the same row just repositions the
    // box.
    if (tooltip_->text() != text) {
        tooltip_->setText(text);
        // As wide as the longest line needs, wrapped at 360 px: left alone, a wrapping label picks a
        // narrow column of its own.
        int widest = 0;
        for (const QString& line : text.split(u'\n')) {
            widest = std::max(widest, tooltip_->fontMetrics().horizontalAdvance(line));
        }
        // Example: a widest line of 200 px gives 200 + 2 × 8 + 2 = 218 px, while anything from 342
        // px up is capped at 360 and wraps.
        const int width = std::min(TOOLTIP_MAX_WIDTH, widest + 2 * TOOLTIP_PADDING_X + 2);
        tooltip_->resize(width, tooltip_->heightForWidth(width));
    }
    // Offset 12 px right and down from the pointer so the box does not sit under it.
    QPoint position = global_position + QPoint(TOOLTIP_OFFSET, TOOLTIP_OFFSET);
    const QScreen* screen = QGuiApplication::screenAt(global_position);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        // Kept on the screen: near the right or bottom edge the box opens toward the pointer's other side.
        const QRect area = screen->availableGeometry();
        // The box stays inside the screen's available area with an 8 px gap at right and bottom.
        // On a screen whose right is 1919, a 218 px box starts at x 1693 at most.
        position.setX(std::max(area.left(), std::min(position.x(), area.right() - tooltip_->width() - 8)));
        position.setY(std::max(area.top(), std::min(position.y(), area.bottom() - tooltip_->height() - 8)));
    }
    tooltip_->move(position);
    tooltip_->show();
    tooltip_->raise();
}

void NewstickerWindow::hide_row_tooltip() {
    tooltip_->hide();
}

QMenu* NewstickerWindow::context_menu_for_row(int row_index) {
    const Headline* found = headline_of_row(row_index);
    if (found == nullptr) {
        return nullptr;
    }
    // Copied so the action lambdas keep a valid headline after populate replaces the rows and
    // input.
    const Headline headline = *found;
    const NewstickerFeedFlags flags = flags_of(headline);
    auto* menu = new QMenu(this);
    menu->setTearOffEnabled(false);
    QAction* open = menu->addAction(QStringLiteral("Artikel öffnen"));
    connect(open, &QAction::triggered, this, [this, headline] { open_headline(headline); });
    // For an unconfigured feed both feed actions are shown but disabled.
    if (!flags.known) {
        menu->addAction(QStringLiteral("Quelle stummschalten"))->setEnabled(false);
        menu->addAction(QStringLiteral("Feed deaktivieren"))->setEnabled(false);
        return menu;
    }
    QAction* speech = menu->addAction(flags.speech ? QStringLiteral("Quelle stummschalten")
                                                   : QStringLiteral("Quelle wieder vorlesen"));
    connect(speech, &QAction::triggered, this,
            [this, headline, value = !flags.speech] { emit feed_speech_requested(headline, value); });
    QAction* active = menu->addAction(flags.active ? QStringLiteral("Feed deaktivieren")
                                                   : QStringLiteral("Feed aktivieren"));
    connect(active, &QAction::triggered, this,
            [this, headline, value = !flags.active] { emit feed_active_requested(headline, value); });
    return menu;
}

void NewstickerWindow::request_close() {
    // Emitted from the event loop, not from inside the click: the receiver may destroy this window.
    if (close_queued_) {
        return;
    }
    close_queued_ = true;
    // The application object, not this window, delivers the call, so even an immediate delete is safe.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = QPointer<NewstickerWindow>(this)] {
            if (self) {
                // Reset before emitting so a later close request can be queued again.
                self->close_queued_ = false;
                emit self->close_requested();
            }
        },
        Qt::QueuedConnection);
}

void NewstickerWindow::closeEvent(QCloseEvent* event) {
    // The window is not closed here; whoever receives close_requested decides what happens to it.
    event->ignore();
    request_close();
}

void NewstickerWindow::resizeEvent(QResizeEvent* event) {
    OverlayWindow::resizeEvent(event);
    const int w = width();
    const int h = height();
    // The right strip starts at 28, below the 26 px top bar, so it does not cover the close
    // control. At 400 × 300 it sits at x 395, y 28, 5 px wide and 270 px tall, and the grip covers
    // the 11 px square from (389, 289).
    right_strip_->setGeometry(w - EDGE_STRIP, RIGHT_STRIP_TOP, EDGE_STRIP,
                              std::max(0, h - RIGHT_STRIP_TOP - 2));
    bottom_strip_->setGeometry(0, h - EDGE_STRIP, w, EDGE_STRIP);
    corner_grip_->setGeometry(w - CORNER_GRIP, h - CORNER_GRIP, CORNER_GRIP, CORNER_GRIP);
    // Raised because they overlap the layout's widgets and must receive the resize drags.
    right_strip_->raise();
    bottom_strip_->raise();
    corner_grip_->raise();
}

bool NewstickerWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
        pointer_entered();
        // The search field and close control use the same tooltip label as rows, so their Leave
        // hides it.
        if (watched == search_field_) {
            show_tooltip_at(QStringLiteral("Ticker durchsuchen"), QCursor::pos());
        } else if (watched == close_control_) {
            show_tooltip_at(QStringLiteral("Newsticker schließen"), QCursor::pos());
        }
        break;
    case QEvent::Leave:
        pointer_left();
        if (watched == search_field_ || watched == close_control_) {
            hide_row_tooltip();
        }
        break;
    default:
        break;
    }
    if (watched == close_control_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Consumed so the label's press goes no further.
        request_close();
        return true;
    }
    if (watched == search_field_ && handle_search_event(event)) {
        return true;
    }
    // Every other event goes on to the base class, including search events handle_search_event did
    // not consume.
    return OverlayWindow::eventFilter(watched, event);
}

bool NewstickerWindow::handle_search_event(QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn:
        clear_placeholder();
        // Returning false lets the line edit handle the focus change normally.
        return false;
    case QEvent::FocusOut:
        show_placeholder();
        return false;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Consumed so the line edit never sees Enter, and the search is emitted at once without
        // the delay.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            apply_search();
            return true;
        }
        if (key == Qt::Key_Escape) {
            // Clears and emits an empty search at once. The field keeps focus, so the placeholder
            // stays off.
            search_field_->clear();
            placeholder_active_ = false;
            apply_search();
            return true;
        }
        return false;
    }
    case QEvent::KeyRelease: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Tab and Backtab only move focus, Escape, Return and Enter are handled on press, and
        // Shift alone changes no text. Every other release restarts the delay.
        const bool ignored = key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape ||
                             key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Shift;
        if (!ignored) {
            placeholder_active_ = false;
            search_timer_.start();
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace merevane::ui
