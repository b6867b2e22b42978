#pragma once

// The Newsticker window: a narrow dark overlay listing the Newsticker's headlines newest first, grouped
// by day, each row tinted by its feed's state and marked with its source colour. It has a search field,
// scrolls, shows row details on hover, and asks (through signals) to open a headline or to mute or
// deactivate a row's feed. It owns no data: the application hands it the headlines to show and reacts
// to its signals; while the pointer is over it the application holds data refreshes back.

#include "rss_service/records.h"
#include "ui/overlays/newsticker_rows.h"
#include "ui/overlays/overlay_window.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>

class QLabel;
class QLineEdit;
class QMenu;
class QScrollBar;

namespace merevane::ui {

class NewstickerCanvas;

class NewstickerWindow : public OverlayWindow {
    Q_OBJECT
public:
    explicit NewstickerWindow(QWidget* parent = nullptr);
    ~NewstickerWindow() override;

    // The headlines to show (already filtered by the current query and cut to 1200, newest first),
    // the keys the last merge marked new (identity key, else uid), and whether the unfiltered display
    // list is empty ("Keine Treffer." versus "Newsticker lädt..."). Rebuilds the rows at once; the
    // scroll offset stays as far as the new height allows.
    void set_headlines(const QList<Headline>& shown, const QSet<QString>& new_keys, bool display_list_empty);
    // How a row's feed is found (tints, tooltip, context menu). Redraws at once.
    void set_feed_lookup(NewstickerFeedLookup lookup);
    // The query the application kept from an earlier window; emits nothing.
    void set_search_text(const QString& query);
    // The field's text trimmed; "" while the placeholder shows.
    QString search_query() const;
    bool placeholder_active() const { return placeholder_active_; }
    // The pointer is over the window (or left it less than 120 ms ago).
    bool hover_paused() const { return hover_paused_; }

    // Rebuilds the virtual rows for the current width and redraws.
    void populate();

    // Parts and state, for the application and tests.
    const NewstickerRows& virtual_rows() const { return rows_; }
    const QList<Headline>& shown_headlines() const { return input_.headlines; }
    QLineEdit* search_field() const { return search_field_; }
    QWidget* canvas() const;
    QScrollBar* scroll_bar() const { return scroll_bar_; }
    QLabel* close_control() const { return close_control_; }
    QWidget* top_bar() const { return top_bar_; }
    // The row tooltip (plain text); hidden when the pointer is not over a headline row.
    QLabel* row_tooltip() const { return tooltip_; }
    QTimer& search_timer() { return search_timer_; }
    QTimer& hover_resume_timer() { return hover_resume_timer_; }
    // Rows painted by the last paint, as indexes into virtual_rows().rows.
    const QList<int>& last_painted_rows() const;
    int scroll_offset() const;
    // The context menu of a row (nothing for rows without a headline); the caller owns it.
    QMenu* context_menu_for_row(int row_index);

    // Filters now with the field's query (what the 450 ms timer does).
    void apply_search();
    // The end of the 120 ms wait after the pointer left a part of the window.
    void resume_after_hover();

signals:
    // Left click on a headline row or "Artikel öffnen", whatever the link (the application opens only
    // web links).
    void open_headline_requested(const Headline& headline);
    void feed_speech_requested(const Headline& headline, bool speech_enabled);
    void feed_active_requested(const Headline& headline, bool enabled);
    // The close control was clicked; the window does not close itself.
    void close_requested();
    // True when the pointer enters; false once it stayed outside for 120 ms.
    void hover_paused_changed(bool paused);
    // The query after the typing delay, Return or Escape ("" for none).
    void search_text_changed(const QString& query);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A close from outside (the window manager, Alt+F4) is a click on "X": the application decides.
    void closeEvent(QCloseEvent* event) override;

private:
    friend class NewstickerCanvas;

    void build_layout();
    void show_placeholder();
    void clear_placeholder();
    void pointer_entered();
    void pointer_left();
    void update_scroll_range();
    void scroll_to(int offset);
    void show_row_tooltip(int canvas_y, const QPoint& global_position);
    void show_tooltip_at(const QString& text, const QPoint& global_position);
    void hide_row_tooltip();
    bool handle_search_event(QEvent* event);
    void request_close();
    const Headline* headline_of_row(int row_index) const;
    const Headline* headline_of_row_index(int headline_index) const;
    NewstickerFeedFlags flags_of(const Headline& headline) const;
    void open_headline(const Headline& headline);

    NewstickerRowInput input_;
    NewstickerRows rows_;
    NewstickerFeedLookup lookup_;
    bool placeholder_active_ = false;
    bool hover_paused_ = false;
    bool close_queued_ = false;

    QWidget* top_bar_ = nullptr;
    QWidget* drag_handle_ = nullptr;
    QLineEdit* search_field_ = nullptr;
    QLabel* close_control_ = nullptr;
    NewstickerCanvas* canvas_ = nullptr;
    QScrollBar* scroll_bar_ = nullptr;
    QWidget* right_strip_ = nullptr;
    QWidget* bottom_strip_ = nullptr;
    QWidget* corner_grip_ = nullptr;
    QLabel* tooltip_ = nullptr;
    QTimer search_timer_;
    QTimer hover_resume_timer_;
};

} // namespace merevane::ui
