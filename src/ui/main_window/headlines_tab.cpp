#include "ui/main_window/headlines_tab.h"

#include "rss_service/identity.h"
#include "ui/system/plain_text.h"
#include "ui/system/text_window.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace merevane::ui {

namespace {

constexpr int CARD_MARGIN = 11;
constexpr int CARD_SPACING = 5;
constexpr const char* TAB_STYLE =
    "QScrollArea { background: #F4F7FB; border: none; }"
    "QWidget#headlineCards { background: #F4F7FB; }"
    "QFrame#headlineCard { background: #FFFFFF; border: 1px solid #E2E8F0; }"
    "QLabel#headlineMeta { color: #2563EB; background: transparent; border: none; }"
    "QLabel#headlineTitle { color: #111827; background: transparent; border: none; }"
    "QLabel#headlineSummary { color: #475569; background: transparent; border: none; }"
    "QLabel#headlinesMessage { color: #475569; background: #F4F7FB; }";

QFont card_font(int point_size, bool bold) {
    QFont font = interface_font(point_size);
    font.setBold(bold);
    return font;
}

QLabel* card_label(const QString& text, const char* name, const QFont& font, QWidget* parent) {
    QLabel* label = plain_label(text, parent);
    label->setObjectName(QLatin1String(name));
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

} // namespace

HeadlineCard::HeadlineCard(const Headline& headline, QWidget* parent) : QFrame(parent), headline_(headline) {
    setObjectName(QStringLiteral("headlineCard"));
    setCursor(Qt::PointingHandCursor);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAccessibleName(headline.title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(CARD_MARGIN, 8, CARD_MARGIN, 8);
    layout->setSpacing(0);
    layout->addWidget(card_label(meta_text(headline), "headlineMeta", card_font(8, true), this));
    layout->addSpacing(1);
    layout->addWidget(card_label(headline.title, "headlineTitle", card_font(11, true), this));
    if (!headline.summary.isEmpty()) {
        layout->addSpacing(4);
        layout->addWidget(
            card_label(headline.summary.left(HEADLINE_SUMMARY_CHARS), "headlineSummary", card_font(9, false), this));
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

HeadlinesTab::HeadlinesTab(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("headlinesTab"));
    setStyleSheet(QLatin1String(TAB_STYLE));
    setAutoFillBackground(true);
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
    loaded_ = false;
    shown_.clear();
    QLabel* label = plain_label(QStringLiteral("Schlagzeilen werden geladen..."), this);
    label->setObjectName(QStringLiteral("headlinesMessage"));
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
    loaded_ = true;
    shown_ = headlines;
    if (headlines.isEmpty()) {
        QLabel* label = plain_label(QLatin1String(HEADLINES_EMPTY_TEXT), this);
        label->setObjectName(QStringLiteral("headlinesMessage"));
        label->setFont(interface_font(11));
        label->setContentsMargins(14, 20, 14, 20);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        content_ = label;
        layout_->addWidget(content_);
        return;
    }
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidget(build_cards(headlines));
    content_ = scroll_;
    layout_->addWidget(content_);
    if (scroll_value > 0) {
        // The scroll range is known once the new cards are laid out.
        QTimer::singleShot(0, scroll_, [bar = scroll_->verticalScrollBar(), scroll_value] { bar->setValue(scroll_value); });
    }
}

QWidget* HeadlinesTab::build_cards(const QList<Headline>& headlines) {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("headlineCards"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2 * CARD_SPACING);
    layout->addSpacing(CARD_SPACING);
    for (const Headline& headline : headlines) {
        auto* card = new HeadlineCard(headline, column);
        connect(card, &HeadlineCard::open_requested, this, &HeadlinesTab::open_requested);
        connect(card, &QWidget::customContextMenuRequested, this, [this, card](const QPoint& position) {
            open_card_menu(card->headline(), card->mapToGlobal(position));
        });
        layout->addWidget(card);
    }
    layout->addSpacing(CARD_SPACING);
    layout->addStretch(1);
    return column;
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
