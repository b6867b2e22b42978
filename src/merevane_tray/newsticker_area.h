#pragma once

// The Newsticker: its fetch passes, cache, per-source limit and window.

#include "merevane_tray/app_context.h"
#include "merevane_tray/fetch_pass.h"
#include "merevane_tray/newsticker_data.h"
#include "ui/overlays/newsticker_rows.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <atomic>

class QWidget;
namespace merevane::ui {
class NewstickerWindow;
} // namespace merevane::ui

namespace merevane {

struct AppAreas;

class NewstickerArea : public QObject {
    Q_OBJECT

public:
    NewstickerArea(AppContext& ctx, const AppAreas& areas);
    ~NewstickerArea() override;
    // Quitting: no further pass, the running one aborted, the window hidden.
    void stop_for_quit();

    // The per-source limit dialog: the answer, or nothing when cancelled. Tests stand in their own.
    using NewstickerLimitPrompt = std::function<std::optional<int>(QWidget* owner, int current)>;
    // Newsticker.
    void toggle_newsticker();
    void configure_newsticker_source_limit();
    QString _newsticker_limit_menu_text() const;
    // Every configured feed with an address, active or not, quarantined or not.
    QList<FeedConfig> _newsticker_feeds() const;
    void _schedule_newsticker_check(bool immediate = false);
    void _queue_newsticker_check();
    // `keys`, when given, are the Newsticker keys of `headlines`.
    void _merge_newsticker_headlines(const QList<Headline>& headlines, bool redraw = true,
                                     const QStringList& keys = {});
    void _show_newsticker_window();
    NewstickerFeedFlags _newsticker_feed_flags(const Headline& headline) const;
    void _set_newsticker_feed_speech(const Headline& headline, bool speech_enabled);
    void _set_newsticker_feed_active(const Headline& headline, bool enabled);
    // The link in the browser unless it is a JSON reference; the popup closes with clear-new.
    void open_headline(const Headline& headline);
    void set_newsticker_limit_prompt(NewstickerLimitPrompt prompt) {
        newsticker_limit_prompt_ = std::move(prompt);
    }
    const QList<Headline>& newsticker_all_headlines() const { return newsticker_cache_.headlines; }
    const QList<Headline>& newsticker_headlines() const { return newsticker_headlines_; }
    const QSet<QString>& newsticker_new_keys() const { return newsticker_new_keys_; }
    int newsticker_generation() const { return newsticker_generation_; }
    bool newsticker_check_running() const { return newsticker_check_running_; }
    bool newsticker_hover_paused() const { return newsticker_hover_paused_; }
    bool newsticker_refresh_pending() const { return newsticker_refresh_pending_; }
    const QString& newsticker_search_text() const { return newsticker_search_var_; }
    QTimer& newsticker_timer() { return newsticker_timer_; }
    QTimer& newsticker_startup_timer() { return newsticker_startup_timer_; }
    ui::NewstickerWindow* newsticker_window() const;
    // Builds the cache from the settings and wires the Newsticker's timers (construction).
    void _init_newsticker();
    // Arms the start at launch when the Newsticker is on.
    void _arm_newsticker_startup();
    // Ends a running pass: its requests are aborted and its result will be dropped.
    void _cancel_newsticker_pass();

signals:
    // A Newsticker pass of the current generation has been merged.
    void newsticker_pass_finished();

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    void _start_newsticker();
    void _cancel_newsticker_timer();
    void _handle_newsticker_finished(const NewstickerFinishedPayload& payload);
    void _save_newsticker_cache();
    void _refresh_newsticker_window_after_data_change();
    void _hide_newsticker_window();
    void _populate_newsticker_window();
    void _remember_newsticker_geometry();
    QList<Headline> _filtered_newsticker_headlines() const;
    // Position in the feed list of the headline's feed (by address, else by source name), or -1.
    int _feed_index_for_headline(const Headline& headline) const;
    // The pointer entered (true) or left (false) the Newsticker window; leaving runs a waiting refresh.
    void _set_newsticker_hover_paused(bool paused);

    void _ask_newsticker_source_limit();
    NewstickerCache newsticker_cache_;
    QList<Headline> newsticker_headlines_;
    QSet<QString> newsticker_new_keys_;
    int newsticker_generation_ = 0;
    bool newsticker_check_running_ = false;
    bool newsticker_hover_paused_ = false;
    bool newsticker_refresh_pending_ = false;
    QString newsticker_search_var_;
    QTimer newsticker_timer_;
    QTimer newsticker_startup_timer_;
    OwnedWindow newsticker_window_;
    std::shared_ptr<std::atomic<bool>> newsticker_cancel_;
    std::shared_ptr<FetchesInFlight> newsticker_in_flight_ = std::make_shared<FetchesInFlight>();
    NewstickerLimitPrompt newsticker_limit_prompt_;
};

} // namespace merevane
