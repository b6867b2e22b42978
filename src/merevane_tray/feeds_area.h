#pragma once

// The feeds tab: the page the main window shows, the single checks of chosen feeds and the feed test.

#include "merevane_tray/app_context.h"
#include "ui/main_window/feeds_tab_host.h"
#include "ui/main_window/main_window_page.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <atomic>

class QWidget;
namespace merevane::ui {
class FeedsTab;
} // namespace merevane::ui

namespace merevane {

struct AppAreas;

// What a single check of one feed reports when it is done.
struct SingleFeedCheckPayload {
    FeedConfig feed;
    // The record that worked; its address differs when the feed was only readable over HTTPS.
    FeedConfig effective;
    QList<Headline> headlines;
    // Empty on success.
    QString error;
    double seconds = 0.0;
    QString check_iso;
};

class FeedsArea : public QObject {
public:
    FeedsArea(AppContext& ctx, const AppAreas& areas);
    ~FeedsArea() override;
    // The results of single checks not yet handed to the archive; taken, they are no longer kept here.
    QHash<QString, QList<Headline>> take_single_check_archive_batch() {
        return std::exchange(single_check_archive_batch_, {});
    }
    // Quitting: the single checks still running are aborted.
    void stop_for_quit();

    // Saves the feed list and refreshes what shows it.
    void _after_feed_list_changed(const QString& select_url = {});
    // Feeds tab: the page the main window shows, the single checks of chosen feeds and the feed test.
    // Creates the feeds tab (the window owns the widget through `parent`).
    MainWindowPage* _create_feeds_page(QWidget* parent);
    ui::FeedsTab* feeds_page() const;
    // Marks the feeds as being checked with one save and one refill, then checks each in the background,
    // a few at a time. A feed without address, or one whose check is under way, is skipped.
    void _queue_single_feed_checks(const QList<FeedConfig>& feeds);
    void _queue_single_feed_check(const FeedConfig& feed) { _queue_single_feed_checks({feed}); }
    void _test_feed(const FeedConfig& feed, std::function<void(const ui::FeedTestResult&)> done);
    void speak_selected_feeds(const QList<int>& positions);
    const QSet<QString>& feed_check_running_urls() const { return feed_check_running_urls_; }
    int single_checks_in_flight() const { return single_checks_in_flight_; }
    int single_checks_peak() const { return single_checks_peak_; }
    // Hard limit of one single check or feed test, retry over HTTPS included (tests shorten it).
    void set_feed_check_deadline_ms(int ms) { feed_check_deadline_ms_ = ms; }
    // A check cannot outlive a restart, so a stored "being checked" marker is stale.
    // Clears every "Wird geprüft..." status marker; true when one was there.
    bool _clear_stale_single_check_markers();

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    void _handle_single_feed_check_finished(const SingleFeedCheckPayload& payload);

    void _start_waiting_single_checks();
    void _flush_single_check_results();
    std::shared_ptr<ui::FeedsTabHost> feeds_host_;
    QPointer<QWidget> feeds_page_widget_;
    ui::FeedsTab* feeds_page_ = nullptr;
    QSet<QString> feed_check_running_urls_;
    QList<FeedConfig> single_checks_waiting_;
    int single_checks_in_flight_ = 0;
    int single_checks_peak_ = 0;
    bool single_check_flush_pending_ = false;
    QHash<QString, QList<Headline>> single_check_archive_batch_;
    std::shared_ptr<std::atomic<bool>> single_check_cancel_ = std::make_shared<std::atomic<bool>>(false);
    int feed_check_deadline_ms_ = 0;
};

} // namespace merevane
