/*
 * Builds the popup that lists new headlines as clickable cards: a header with the title and three
 * label controls, a scroll area of cards followed by a note about headlines left out, and a resize
 * grip. The window filters events of its own children: header and title resizes run arrange_header
 * and fit_title, wheel events on the listed targets scroll by a fixed share of the viewport, and a
 * left-button release inside a control or card becomes one of four signals. Closing, by the X
 * control or by the system, only emits close_clicked, and the receiver decides what happens to the
 * window. Dragging and resizing go through OverlayWindow via bind_drag and bind_resize.
 */
#include "ui/overlays/headline_popup.h"

#include "ui/system/plain_text.h"
#include "ui/system/text_window.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace merevane::ui {

namespace {

constexpr int TITLE_POINT_SIZE = 12;
constexpr int CLOSE_POINT_SIZE = 10;
constexpr int RESET_POINT_SIZE = 11;
constexpr int SMALL_POINT_SIZE = 8;
constexpr int CARD_TITLE_POINT_SIZE = 10;
constexpr int CONTROL_GAP = 8;
// Space above and below each card.
constexpr int CARD_SPACING = 4;
// A wheel step scrolls three tenths of the visible height, whatever the size of the delta.
constexpr int WHEEL_UNITS = 3;
constexpr int WHEEL_UNITS_PER_PAGE = 10;

// The preferred family is tried first, with the system's general font family as the fallback when
// it is not installed.
QFont font_with_fallback(const QString& preferred, int point_size, bool bold) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setFamilies({preferred, font.family()});
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

QFont interface(int point_size, bool bold = false) {
    QFont font = interface_font(point_size);
    font.setBold(bold);
    return font;
}

// A style-sheet fragment setting text and background colour, appended to by callers that need
// padding.
QString colours(const char* foreground, const char* background) {
    return QStringLiteral("color: %1; background-color: %2;")
        .arg(QLatin1String(foreground), QLatin1String(background));
}

} // namespace

// The count appears only when headlines were left out: 5 shown of 12 gives "Neue Schlagzeilen (5
// von 12)", 5 of 5 the bare words.
QString popup_title_text(int shown_count, int total_count) {
    if (total_count > shown_count) {
        return QStringLiteral("Neue Schlagzeilen (%1 von %2)").arg(shown_count).arg(total_count);
    }
    return QStringLiteral("Neue Schlagzeilen");
}

QString popup_title_fitting(int shown_count, int total_count, const QFontMetrics& metrics, int width) {
    const QString full = popup_title_text(shown_count, total_count);
    if (metrics.horizontalAdvance(full) <= width) {
        return full;
    }
    // Without a count there is nothing to protect, so the whole title is elided at the right.
    if (total_count <= shown_count) {
        return metrics.elidedText(full, Qt::ElideRight, width);
    }
    // The count is what the title is for: the words before it give way first.
    const QString count = QStringLiteral("(%1 von %2)").arg(shown_count).arg(total_count);
    const QString words = QStringLiteral("Neue Schlagzeilen");
    const QString shortened =
        metrics.elidedText(words, Qt::ElideRight, width - metrics.horizontalAdvance(u' ' + count));
    // An ellipsis alone says nothing.
    if (shortened.size() > 1) {
        return shortened + u' ' + count;
    }
    return count;
}

// Example: 5 shown of 12 gives a note about 7 more; no note when everything is shown.
QString popup_note_text(int shown_count, int total_count) {
    if (total_count <= shown_count) {
        return {};
    }
    return QStringLiteral("Weitere %1 neue Meldungen im Hauptfenster.").arg(total_count - shown_count);
}

QString popup_card_source_line(const Headline& headline) {
    return headline.source + QStringLiteral(" · ") + headline.category;
}

HeadlinePopup::HeadlinePopup(const QList<Headline>& headlines, int total_count, QWidget* parent)
    : OverlayWindow(POPUP_MIN_WIDTH, POPUP_MIN_HEIGHT, parent), headlines_(headlines),
      total_count_(std::max(static_cast<int>(headlines.size()), total_count)) {
    setObjectName(QStringLiteral("headline_popup"));
    setWindowTitle(QStringLiteral("Neue Schlagzeilen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#headline_popup { background-color: %1; }").arg(QLatin1String(POPUP_BACKGROUND)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_header());
    // Only the body stretches, so header and grip keep their height when the popup is resized.
    layout->addWidget(build_body(), 1);
    layout->addWidget(build_grip_row());
}

QWidget* HeadlinePopup::build_header() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("popup_header"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(
        QStringLiteral("#popup_header { background-color: %1; }").arg(QLatin1String(POPUP_BACKGROUND)));
    // header_ is kept so eventFilter can recognise its resize events.
    header_ = header;
    header_grid_ = new QGridLayout(header);
    header_grid_->setContentsMargins(12, 10, 12, 4);
    header_grid_->setHorizontalSpacing(CONTROL_GAP);
    header_grid_->setVerticalSpacing(4);
    controls_ = new QWidget(header);
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    const QString title = popup_title_text(shown_count(), total_count_);
    title_label_ = plain_label(title, header);
    title_label_->setFont(font_with_fallback(QStringLiteral("Bahnschrift"), TITLE_POINT_SIZE, true));
    title_label_->setStyleSheet(colours(POPUP_TITLE_COLOR, POPUP_BACKGROUND));
    title_label_->setCursor(Qt::SizeAllCursor);
    title_label_->setAccessibleName(title);
    // The title takes the room the controls leave and is shortened to it (see fit_title), so a wide
    // fallback font neither pushes the controls out nor cuts the count off.
    QSizePolicy title_policy = title_label_->sizePolicy();
    title_policy.setHorizontalPolicy(QSizePolicy::Ignored);
    title_label_->setSizePolicy(title_policy);
    title_label_->installEventFilter(this);
    // The title sits in column 0 with stretch 1 and the controls in column 1; arrange_header may
    // move them to two rows later.
    header_grid_->addWidget(title_label_, 0, 0);
    header_grid_->addWidget(controls_, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    header_grid_->setColumnStretch(0, 1);
    // Header resizes drive arrange_header and title resizes drive fit_title, both through
    // eventFilter.
    header->installEventFilter(this);

    // The controls are plain labels, not buttons: their clicks are detected on mouse release in
    // eventFilter and passed to handle_click.
    read_all_control_ = plain_label(QStringLiteral("Alles gelesen"), controls_);
    read_all_control_->setFont(interface(SMALL_POINT_SIZE, true));
    read_all_control_->setStyleSheet(colours("#FFFFFF", POPUP_READ_ALL_BACKGROUND) +
                                     QStringLiteral(" padding: 3px 8px;"));
    row->addWidget(read_all_control_, 0, Qt::AlignVCenter);
    row->addSpacing(CONTROL_GAP);

    reset_control_ = plain_label(QStringLiteral("↗"), controls_);
    reset_control_->setFont(font_with_fallback(QStringLiteral("Segoe UI Symbol"), RESET_POINT_SIZE, true));
    reset_control_->setStyleSheet(colours(POPUP_RESET_COLOR, POPUP_BACKGROUND));
    reset_control_->setToolTip(
        QStringLiteral("Standardposition: setzt Position und Größe des Schlagzeilenfensters zurück"));
    row->addWidget(reset_control_, 0, Qt::AlignVCenter);
    row->addSpacing(CONTROL_GAP);

    close_control_ = plain_label(QStringLiteral("X"), controls_);
    close_control_->setFont(interface(CLOSE_POINT_SIZE, true));
    close_control_->setStyleSheet(colours(POPUP_CLOSE_COLOR, POPUP_BACKGROUND));
    row->addWidget(close_control_, 0, Qt::AlignVCenter);

    read_all_control_->setAccessibleName(QStringLiteral("Alles gelesen"));
    reset_control_->setAccessibleName(QStringLiteral("Standardposition"));
    close_control_->setAccessibleName(QStringLiteral("Schließen"));
    for (QLabel* control : {read_all_control_, reset_control_, close_control_}) {
        control->setCursor(Qt::PointingHandCursor);
        control->installEventFilter(this);
    }
    bind_drag({header, title_label_, controls_});
    return header;
}

QWidget* HeadlinePopup::build_body() {
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(10, 0, 10, 10);
    layout->setSpacing(0);

    scroll_area_ = new QScrollArea(body);
    scroll_area_->setObjectName(QStringLiteral("popup_scroll"));
    scroll_area_->setFrameShape(QFrame::NoFrame);
    scroll_area_->setWidgetResizable(true);
    scroll_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_area_->setStyleSheet(QStringLiteral("#popup_scroll, #popup_cards { background-color: %1; }")
                                    .arg(QLatin1String(POPUP_BACKGROUND)));

    // Created without a parent; setWidget below reparents it into the scroll area, which then owns
    // it.
    auto* frame = new QWidget;
    frame->setObjectName(QStringLiteral("popup_cards"));
    frame->setAttribute(Qt::WA_StyledBackground);
    auto* cards_layout = new QVBoxLayout(frame);
    cards_layout->setContentsMargins(0, CARD_SPACING, 0, CARD_SPACING);
    // Top and bottom margins of CARD_SPACING plus twice that between cards give every card 4 px of
    // space above and below.
    cards_layout->setSpacing(2 * CARD_SPACING);
    for (int index = 0; index < headlines_.size(); ++index) {
        QWidget* card = build_card(headlines_[index], index);
        cards_layout->addWidget(card);
        cards_.append(card);
    }
    const QString note = popup_note_text(shown_count(), total_count_);
    if (!note.isEmpty()) {
        note_label_ = plain_label(note, frame);
        note_label_->setObjectName(QStringLiteral("popup_note"));
        note_label_->setFont(interface(SMALL_POINT_SIZE));
        note_label_->setStyleSheet(colours(POPUP_NOTE_COLOR, POPUP_BACKGROUND) +
                                   QStringLiteral(" padding: 2px 4px 0px 4px;"));
        note_label_->setWordWrap(true);
        cards_layout->addWidget(note_label_);
    }
    // The trailing stretch keeps a few cards at the top instead of spreading them over the height.
    cards_layout->addStretch(1);
    scroll_area_->setWidget(frame);
    // The viewport and the note join the card parts that build_card already added, so a wheel over
    // any part of the list scrolls by the popup's own step.
    wheel_targets_.append(scroll_area_->viewport());
    if (note_label_ != nullptr) {
        wheel_targets_.append(note_label_);
    }
    for (QObject* target : std::as_const(wheel_targets_)) {
        target->installEventFilter(this);
    }
    layout->addWidget(scroll_area_);
    return body;
}

QWidget* HeadlinePopup::build_card(const Headline& headline, int index) {
    auto* card = new QFrame;
    // A unique object name per card lets the selector style only that frame and not the labels
    // inside it.
    card->setObjectName(QStringLiteral("popup_card_%1").arg(index));
    card->setStyleSheet(
        QStringLiteral("#%1 { background-color: %2; border: 1px solid %3; }")
            .arg(card->objectName(), QLatin1String(POPUP_CARD_BACKGROUND), QLatin1String(POPUP_CARD_BORDER)));
    card->setCursor(Qt::PointingHandCursor);
    card->setAccessibleName(headline.title);
    card->setAccessibleDescription(popup_card_source_line(headline));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    QLabel* source = plain_label(popup_card_source_line(headline), card);
    source->setFont(interface(SMALL_POINT_SIZE, true));
    source->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none; "
                                         "padding: 7px 10px 1px 10px;")
                              .arg(QLatin1String(POPUP_CARD_SOURCE_COLOR)));
    layout->addWidget(source);

    QLabel* title = plain_label(headline.title, card);
    title->setFont(interface(CARD_TITLE_POINT_SIZE));
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none; "
                                        "padding: 0px 10px 8px 10px;")
                             .arg(QLatin1String(POPUP_CARD_TITLE_COLOR)));
    // A long word must not widen the popup: the line is clipped instead.
    QSizePolicy policy = title->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    title->setSizePolicy(policy);
    layout->addWidget(title);
    card_titles_.append(title);

    // All three parts carry the card's index, so a release on the source line or the title opens
    // the same headline as one on the frame.
    for (QWidget* part :
         {static_cast<QWidget*>(card), static_cast<QWidget*>(source), static_cast<QWidget*>(title)}) {
        part->setProperty("popup_card_index", index);
        part->installEventFilter(this);
        wheel_targets_.append(part);
    }
    return card;
}

QWidget* HeadlinePopup::build_grip_row() {
    auto* row_widget = new QWidget(this);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 3, 2);
    row->addStretch(1);
    grip_ = plain_label(QStringLiteral("◢"), row_widget);
    grip_->setFont(interface(SMALL_POINT_SIZE));
    grip_->setStyleSheet(colours(POPUP_GRIP_COLOR, POPUP_BACKGROUND));
    grip_->setCursor(Qt::PointingHandCursor);
    grip_->setAccessibleName(QStringLiteral("Größe ändern"));
    row->addWidget(grip_);
    // The grip is handed to OverlayWindow, which handles the resizing.
    bind_resize(grip_);
    return row_widget;
}

// Returns null for any index outside the cards.
QLabel* HeadlinePopup::card_title_label(int index) const {
    return index >= 0 && index < card_titles_.size() ? card_titles_[index] : nullptr;
}

// Compares the full title width, not the fitted one, with the room beside the controls, and
// rebuilds the grid only when the side changes. Example: inner width 300 and controls 150 give 300
// - 8 - 150 = 142 px beside; a 180 px title moves the controls to a second row.
void HeadlinePopup::arrange_header() {
    const QMargins margins = header_grid_->contentsMargins();
    const int inner = header_->width() - margins.left() - margins.right();
    const int beside = inner - CONTROL_GAP - controls_->sizeHint().width();
    const int needed = title_label_->fontMetrics().horizontalAdvance(popup_title_text(shown_count(), total_count_)) +
                       title_label_->contentsMargins().left() + title_label_->contentsMargins().right();
    const bool below = needed > beside;
    if (below == controls_below_) {
        return;
    }
    controls_below_ = below;
    header_grid_->removeWidget(title_label_);
    header_grid_->removeWidget(controls_);
    if (below) {
        header_grid_->addWidget(title_label_, 0, 0, 1, 2);
        header_grid_->addWidget(controls_, 1, 0, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
    } else {
        header_grid_->addWidget(title_label_, 0, 0);
        header_grid_->addWidget(controls_, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void HeadlinePopup::fit_title() {
    // Fits to the label's contents rectangle, so the label's own margins are not counted as room
    // for text.
    const QString fitted = popup_title_fitting(shown_count(), total_count_, title_label_->fontMetrics(),
                                               title_label_->contentsRect().width());
    if (title_label_->text() != fitted) {
        title_label_->setText(fitted);
    }
    const QString full = popup_title_text(shown_count(), total_count_);
    // The tooltip carries the full title only while the shown one is shortened.
    title_label_->setToolTip(fitted == full ? QString() : full);
}

bool HeadlinePopup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::Resize) {
        arrange_header();
    }
    if (watched == title_label_ && event->type() == QEvent::Resize) {
        fit_title();
    }
    // Drag and resize first: the title still counts as part of the header for dragging.
    OverlayWindow::eventFilter(watched, event);
    if (event->type() == QEvent::Wheel && wheel_targets_.contains(watched)) {
        scroll_by_wheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        // Returning true consumes the wheel event, so the scroll area does not also scroll by its
        // own step.
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (mouse->button() == Qt::LeftButton && widget != nullptr &&
            widget->rect().contains(mouse->position().toPoint())) {
            // handle_click returns false for widgets that are neither a control nor a card,
            // letting the event continue.
            return handle_click(watched);
        }
    }
    return false;
}

bool HeadlinePopup::handle_click(QObject* watched) {
    // The receivers may close this window: nothing here touches it after the signal.
    if (watched == close_control_) {
        emit close_clicked();
        return true;
    }
    if (watched == reset_control_) {
        emit reset_clicked();
        return true;
    }
    if (watched == read_all_control_) {
        emit read_all_clicked();
        return true;
    }
    const QVariant index = watched->property("popup_card_index");
    if (index.isValid() && index.toInt() >= 0 && index.toInt() < headlines_.size()) {
        // The headline is copied before the signal, so the argument stays valid even if a receiver
        // destroys this window and its list.
        const Headline headline = headlines_[index.toInt()];
        emit headline_clicked(headline);
        return true;
    }
    return false;
}

void HeadlinePopup::closeEvent(QCloseEvent* event) {
    // The close request is ignored and turned into the same signal as the X control, so the owner
    // alone closes or keeps the popup.
    event->ignore();
    emit close_clicked();
}

void HeadlinePopup::scroll_by_wheel(int delta) {
    QScrollBar* bar = scroll_area_->verticalScrollBar();
    // Example: a 400 px viewport gives a step of 400 * 3 / 10 = 120 px per wheel event, whatever
    // the delta's size; at least 1 so a tiny viewport still moves.
    const int step = std::max(1, scroll_area_->viewport()->height() * WHEEL_UNITS / WHEEL_UNITS_PER_PAGE);
    bar->setValue(bar->value() + (delta > 0 ? -step : step));
}

} // namespace merevane::ui
