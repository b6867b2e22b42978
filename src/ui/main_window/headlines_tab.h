#pragma once

// The headlines tab: one card per recent headline (source, category and time; title; start of the
// summary), a click opens the headline, a right click offers reading it aloud or opening it.

#include "rss_service/records.h"

#include <QFrame>
#include <QList>
#include <QWidget>
#include <functional>

class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace merevane::ui {

inline constexpr int HEADLINE_SUMMARY_CHARS = 260;
inline constexpr const char* HEADLINES_EMPTY_TEXT = "Keine aktuellen Schlagzeilen aus den letzten 7 Tagen geladen.";

class HeadlineCard : public QFrame {
    Q_OBJECT
public:
    HeadlineCard(const Headline& headline, QWidget* parent);
    const Headline& headline() const { return headline_; }

signals:
    void open_requested(const merevane::Headline& headline);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Return, Enter or Space open the headline; the menu key and Shift+F10 open its menu; the arrow keys
    // move to the card above or below.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void show_focus(bool focused);

    Headline headline_;
    bool pressed_ = false;
};

class HeadlinesTab : public QWidget {
    Q_OBJECT
public:
    explicit HeadlinesTab(QWidget* parent = nullptr);

    // Replaces the cards; the same list again changes nothing, so the scroll position stays.
    void show_headlines(const QList<Headline>& headlines);
    void show_loading();
    // True while cards are still being added (a few per turn of the event loop).
    bool building() const { return built_ < shown_.size(); }
    // Called after each batch of new cards with that batch (the window gives them their tooltips).
    std::function<void(const QList<HeadlineCard*>&)> cards_added;
    // Cards shown, or -1 while the loading text is up.
    int shown_count() const { return loaded_ ? static_cast<int>(shown_.size()) : -1; }
    QList<HeadlineCard*> cards() const;
    QScrollArea* scroll_area() const { return scroll_; }

    // Builds the menu of a card at a screen position; it opens without a nested event loop and its
    // actions carry the headline, so a rebuild of the cards while it is open harms nothing.
    QMenu* open_card_menu(const Headline& headline, const QPoint& global_position);

signals:
    void open_requested(const merevane::Headline& headline);
    void speak_requested(const merevane::Headline& headline);

private:
    void clear_content();
    // Adds the next batch of cards to the column; schedules the batch after it.
    void add_cards(QWidget* column, int generation, int scroll_value);

    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QList<Headline> shown_;
    qsizetype built_ = 0;
    int generation_ = 0;
    bool loaded_ = false;
};

} // namespace merevane::ui
