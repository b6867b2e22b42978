#include "ui/main_window/headlines_tab.h"

#include "rss_service/identity.h"
#include "ui/main_window/widget_colours.h"
#include "ui/system/keyboard_access.h"
#include "ui/system/plain_text.h"
#include "ui/system/text_window.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace merevane::ui {

namespace {

constexpr int CARD_MARGIN = 11;
constexpr int CARD_SPACING = 5;
// Cards are built in turns of the event loop of about this length: the first screenful shows at once,
// and building 100 cards never holds the UI thread for long.
constexpr int CARD_TURN_MS = 8;
const QColor BACKGROUND(0xF4, 0xF7, 0xFB);
const QColor CARD_BACKGROUND(0xFF, 0xFF, 0xFF);
const QColor CARD_BORDER(0xE2, 0xE8, 0xF0);
const QColor CARD_FOCUS_BORDER(0x25, 0x63, 0xEB);
const QColor CARD_FOCUS_BACKGROUND(0xEF, 0xF6, 0xFF);
const QColor META_COLOR(0x25, 0x63, 0xEB);
const QColor TITLE_COLOR(0x11, 0x18, 0x27);
const QColor SUMMARY_COLOR(0x47, 0x55, 0x69);

QFont card_font(int point_size, bool bold) {
    QFont font = interface_font(point_size);
    font.setBold(bold);
    return font;
}

QLabel* card_label(const QString& text, const QColor& colour, const QFont& font, QWidget* parent) {
    QLabel* label = plain_label(text, parent);
    set_text_colour(label, colour);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A long word must not widen the window: the label takes the width the card gives it.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
    return label;
}

QString meta_text(const Headline& headline) {
    return QStringLiteral("%1 · %2 · %3").arg(headline.source, headline.category, format_headline_time(headline));
}

// The tab's size hint must not ask every card for its own (each one lays out its wrapped texts); the
// window's size comes from its stored geometry anyway.
class CardScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override { return {400, 300}; }
};

// The column of cards. It places them itself and keeps each card's height for the current width: a box
// layout would ask every card again for each batch of new cards, and each card lays out its wrapped
// texts to answer.
class CardColumn : public QWidget {
public:
    CardColumn() {
        // Growing by a batch of cards must not repaint the cards already on screen.
        setAttribute(Qt::WA_StaticContents);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The card is measured at once, so the time of a batch includes laying out its texts; placing and
    // the new size hint wait for place_new_cards(), once per batch.
    void add_card(QWidget* card) {
        card->setParent(this);
        cards_.append(card);
        heights_.append(-1);
        card_height(cards_.size() - 1, width());
    }

    void place_new_cards() {
        place_cards();
        for (; visible_ < cards_.size(); ++visible_) {
            cards_.at(visible_)->show();
        }
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return total_height(width); }
    QSize sizeHint() const override {
        const int width = this->width() > 0 ? this->width() : 400;
        return {width, total_height(width)};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place_cards();
    }

private:
    int card_height(int index, int width) const {
        if (width != measured_width_) {
            measured_width_ = width;
            heights_.fill(-1);
        }
        int& height = heights_[index];
        if (height < 0) {
            height = cards_.at(index)->heightForWidth(width);
            if (height < 0) {
                height = cards_.at(index)->sizeHint().height();
            }
        }
        return height;
    }

    int total_height(int width) const {
        int total = CARD_SPACING;
        for (int index = 0; index < cards_.size(); ++index) {
            total += card_height(index, width) + 2 * CARD_SPACING;
        }
        return total - CARD_SPACING;
    }

    void place_cards() {
        const int width = this->width();
        int y = CARD_SPACING;
        for (int index = 0; index < cards_.size(); ++index) {
            const int height = card_height(index, width);
            cards_.at(index)->setGeometry(0, y, width, height);
            y += height + 2 * CARD_SPACING;
        }
    }

    QList<QWidget*> cards_;
    qsizetype visible_ = 0;
    mutable QList<int> heights_;
    mutable int measured_width_ = -1;
};

} // namespace

HeadlineCard::HeadlineCard(const Headline& headline, QWidget* parent) : QFrame(parent), headline_(headline) {
    setObjectName(QStringLiteral("headlineCard"));
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, CARD_BACKGROUND);
    palette.setColor(QPalette::WindowText, CARD_BORDER);
    setPalette(palette);
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(headline.title);
    setAccessibleDescription(meta_text(headline));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(CARD_MARGIN, 8, CARD_MARGIN, 8);
    layout->setSpacing(0);
    layout->addWidget(card_label(meta_text(headline), META_COLOR, card_font(8, true), this));
    layout->addSpacing(1);
    layout->addWidget(card_label(headline.title, TITLE_COLOR, card_font(11, true), this));
    if (!headline.summary.isEmpty()) {
        layout->addSpacing(4);
        layout->addWidget(
            card_label(headline.summary.left(HEADLINE_SUMMARY_CHARS), SUMMARY_COLOR, card_font(9, false), this));
    }
}

void HeadlineCard::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    QFrame::mousePressEvent(event);
}

void HeadlineCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) {
        // Opening may rebuild the cards; the signal carries a copy and nothing of the card is used after.
        const Headline headline = headline_;
        emit open_requested(headline);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void HeadlineCard::keyPressEvent(QKeyEvent* event) {
    if (is_enter_key(event) || (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier)) {
        const Headline headline = headline_;
        emit open_requested(headline);
        return;
    }
    if (is_context_menu_key(event)) {
        emit customContextMenuRequested(QPoint(CARD_MARGIN, height() / 2));
        return;
    }
    if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && event->modifiers() == Qt::NoModifier) {
        // The card above or below in the column (cards are its children in their order), when there is one.
        const QList<HeadlineCard*> cards = parentWidget()->findChildren<HeadlineCard*>(Qt::FindDirectChildrenOnly);
        const qsizetype index = cards.indexOf(this) + (event->key() == Qt::Key_Down ? 1 : -1);
        if (index >= 0 && index < cards.size()) {
            cards.at(index)->setFocus(event->key() == Qt::Key_Down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        }
        return;
    }
    QFrame::keyPressEvent(event);
}

void HeadlineCard::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    show_focus(true);
    // Scrolled into view, however the focus came (Tab, arrow keys or a screen reader).
    for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
            area->ensureWidgetVisible(this, 0, CARD_SPACING);
            break;
        }
    }
}

void HeadlineCard::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    show_focus(false);
}

void HeadlineCard::show_focus(bool focused) {
    QPalette palette = this->palette();
    // Colours only: a thicker border would change the card's height, which the column has measured.
    palette.setColor(QPalette::WindowText, focused ? CARD_FOCUS_BORDER : CARD_BORDER);
    palette.setColor(QPalette::Window, focused ? CARD_FOCUS_BACKGROUND : CARD_BACKGROUND);
    setPalette(palette);
}

HeadlinesTab::HeadlinesTab(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("headlinesTab"));
    paint_background(this, BACKGROUND);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    show_loading();
}

void HeadlinesTab::clear_content() {
    if (content_ != nullptr) {
        layout_->removeWidget(content_);
        content_->hide();
        // A card's menu or click may still be on the stack.
        content_->deleteLater();
        content_ = nullptr;
        scroll_ = nullptr;
    }
}

void HeadlinesTab::show_loading() {
    clear_content();
    ++generation_;
    loaded_ = false;
    shown_.clear();
    built_ = 0;
    QLabel* label = plain_label(QStringLiteral("Schlagzeilen werden geladen..."), this);
    set_text_colour(label, SUMMARY_COLOR);
    QFont font = interface_font(11);
    font.setBold(true);
    label->setFont(font);
    label->setContentsMargins(14, 16, 14, 16);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    content_ = label;
    layout_->addWidget(content_);
}

void HeadlinesTab::show_headlines(const QList<Headline>& headlines) {
    if (loaded_ && headlines == shown_) {
        return;
    }
    const int scroll_value = scroll_ != nullptr ? scroll_->verticalScrollBar()->value() : 0;
    clear_content();
    ++generation_;
    loaded_ = true;
    shown_ = headlines;
    built_ = 0;
    if (headlines.isEmpty()) {
        QLabel* label = plain_label(QLatin1String(HEADLINES_EMPTY_TEXT), this);
        set_text_colour(label, SUMMARY_COLOR);
        label->setFont(interface_font(11));
        label->setContentsMargins(14, 20, 14, 20);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        content_ = label;
        layout_->addWidget(content_);
        if (cards_added) {
            cards_added({});
        }
        return;
    }
    scroll_ = new CardScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* column = new CardColumn;
    column->setObjectName(QStringLiteral("headlineCards"));
    paint_background(column, BACKGROUND);
    // The scroll area gives the column its width only once it is laid out; starting at that width
    // spares measuring the first cards twice.
    column->resize(std::max(1, width() - scroll_->verticalScrollBar()->sizeHint().width()), 1);
    scroll_->setWidget(column);
    paint_background(scroll_->viewport(), BACKGROUND);
    content_ = scroll_;
    layout_->addWidget(content_);
    add_cards(column, generation_, scroll_value);
}

void HeadlinesTab::add_cards(QWidget* column, int generation, int scroll_value) {
    if (generation != generation_) {
        return;
    }
    auto* cards = static_cast<CardColumn*>(column);
    QElapsedTimer turn;
    turn.start();
    QList<HeadlineCard*> batch;
    for (; built_ < shown_.size() && (built_ == 0 || turn.elapsed() < CARD_TURN_MS); ++built_) {
        auto* card = new HeadlineCard(shown_.at(built_), cards);
        batch.append(card);
        connect(card, &HeadlineCard::open_requested, this, &HeadlinesTab::open_requested);
        connect(card, &QWidget::customContextMenuRequested, this, [this, card](const QPoint& position) {
            open_card_menu(card->headline(), card->mapToGlobal(position));
        });
        cards->add_card(card);
    }
    cards->place_new_cards();
    if (cards_added) {
        cards_added(batch);
    }
    if (built_ < shown_.size()) {
        QTimer::singleShot(0, column, [this, column, generation, scroll_value] {
            add_cards(column, generation, scroll_value);
        });
    } else if (scroll_value > 0 && scroll_ != nullptr) {
        // The scroll range is known once the last cards are laid out.
        QTimer::singleShot(0, scroll_, [bar = scroll_->verticalScrollBar(), scroll_value] { bar->setValue(scroll_value); });
    }
}

QList<HeadlineCard*> HeadlinesTab::cards() const {
    return content_ != nullptr ? content_->findChildren<HeadlineCard*>() : QList<HeadlineCard*>();
}

QMenu* HeadlinesTab::open_card_menu(const Headline& headline, const QPoint& global_position) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTearOffEnabled(false);
    connect(menu->addAction(QStringLiteral("Schlagzeile erneut vorlesen")), &QAction::triggered, this,
            [this, headline] { emit speak_requested(headline); });
    connect(menu->addAction(QStringLiteral("Originalartikel öffnen")), &QAction::triggered, this,
            [this, headline] { emit open_requested(headline); });
    menu->popup(global_position);
    return menu;
}

} // namespace merevane::ui
