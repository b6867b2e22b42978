#pragma once

// The new-headline popup: a dark frameless window in the top-right corner with one white card per new
// headline. Clicking a card asks to open it; the header holds the close, position-reset and
// "Alles gelesen" controls. What those do is the application's business: the popup only reports them.

#include "rss_service/records.h"
#include "ui/overlays/overlay_window.h"

#include <QList>
#include <QString>

class QFontMetrics;
class QGridLayout;
class QLabel;
class QScrollArea;
class QWidget;

namespace merevane::ui {

inline constexpr int POPUP_AUTO_HIDE_SECONDS = 60;

inline constexpr const char* POPUP_BACKGROUND = "#111827";
inline constexpr const char* POPUP_TITLE_COLOR = "#FFFFFF";
inline constexpr const char* POPUP_CLOSE_COLOR = "#D1D5DB";
inline constexpr const char* POPUP_RESET_COLOR = "#CBD5E1";
inline constexpr const char* POPUP_READ_ALL_BACKGROUND = "#1F2937";
inline constexpr const char* POPUP_CARD_BACKGROUND = "#FFFFFF";
inline constexpr const char* POPUP_CARD_BORDER = "#E5E7EB";
inline constexpr const char* POPUP_CARD_SOURCE_COLOR = "#2563EB";
inline constexpr const char* POPUP_CARD_TITLE_COLOR = "#111827";
inline constexpr const char* POPUP_NOTE_COLOR = "#D1D5DB";
inline constexpr const char* POPUP_GRIP_COLOR = "#94A3B8";

// "Neue Schlagzeilen", or "Neue Schlagzeilen (5 von 12)" when more are new than shown.
QString popup_title_text(int shown_count, int total_count);
// The title shortened to `width` pixels in `metrics`: whole when it fits, else the words before the
// count are elided ("Neue Schl… (5 von 12)"), and in the end only "(5 von 12)" is left.
QString popup_title_fitting(int shown_count, int total_count, const QFontMetrics& metrics, int width);
// "Weitere 7 neue Meldungen im Hauptfenster."; empty when all are shown.
QString popup_note_text(int shown_count, int total_count);
// The headline's source name, " · " and its category.
QString popup_card_source_line(const Headline& headline);

class HeadlinePopup : public OverlayWindow {
    Q_OBJECT
public:
    // `headlines` already sorted and cut to the limit; `total_count` is the number of all new
    // headlines (0 or less than the cards: the number of cards).
    explicit HeadlinePopup(const QList<Headline>& headlines, int total_count = 0, QWidget* parent = nullptr);

    int shown_count() const { return static_cast<int>(headlines_.size()); }
    int total_count() const { return total_count_; }
    const QList<Headline>& headlines() const { return headlines_; }

    QLabel* title_label() const { return title_label_; }
    QLabel* close_control() const { return close_control_; }
    QLabel* reset_control() const { return reset_control_; }
    QLabel* read_all_control() const { return read_all_control_; }
    QLabel* grip() const { return grip_; }
    // True while the header controls stand on a row below the title.
    bool controls_below_title() const { return controls_below_; }
    QLabel* note_label() const { return note_label_; }
    QScrollArea* scroll_area() const { return scroll_area_; }
    QList<QWidget*> cards() const { return cards_; }
    // The title line of card `index`.
    QLabel* card_title_label(int index) const;

signals:
    void headline_clicked(const merevane::Headline& headline);
    void close_clicked();
    void reset_clicked();
    void read_all_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A close from outside (the window manager, Alt+F4) is a click on "X": the application decides.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* build_header();
    QWidget* build_body();
    QWidget* build_card(const Headline& headline, int index);
    QWidget* build_grip_row();
    void scroll_by_wheel(int delta);
    // Puts the controls on a row of their own when the whole title does not fit beside them.
    void arrange_header();
    // Shortens the title to the label's width (only when even a row of its own is too narrow); the whole
    // title stays in the tooltip.
    void fit_title();
    // Fires the action bound to `watched` when a left click ends on it; false when there is none.
    bool handle_click(QObject* watched);

    QList<Headline> headlines_;
    int total_count_ = 0;
    QWidget* header_ = nullptr;
    QGridLayout* header_grid_ = nullptr;
    QWidget* controls_ = nullptr;
    bool controls_below_ = false;
    QLabel* title_label_ = nullptr;
    QLabel* close_control_ = nullptr;
    QLabel* reset_control_ = nullptr;
    QLabel* read_all_control_ = nullptr;
    QLabel* grip_ = nullptr;
    QLabel* note_label_ = nullptr;
    QScrollArea* scroll_area_ = nullptr;
    QList<QWidget*> cards_;
    QList<QLabel*> card_titles_;
    QList<QObject*> wheel_targets_;
};

} // namespace merevane::ui
