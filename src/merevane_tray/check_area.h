#pragma once

// The check cycle: the timer and the trigger, the fetch pass on a worker, its evaluation, the watchdog
// and the validators of conditional requests.

#include "merevane_tray/app_context.h"
#include "merevane_tray/check_evaluation.h"
#include "merevane_tray/fetch_pass.h"
#include "settings_store/feed_validators.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>

namespace merevane {

struct AppAreas;

// What the check worker reports when it is done.
struct CheckFinishedPayload {
    int generation = 0;
    QList<Headline> headlines;
    QStringList errors;
    OrderedMap<FeedStatus> statuses;
    QHash<QString, QList<Headline>> headlines_by_url;
    OrderedMap<FeedConfig> url_upgrades;
    // Feeds that answered 304 to their validators: checked, nothing new.
    QSet<QString> unchanged_urls;
    // The validators to keep per effective address of each feed that answered; empty ones are dropped.
    FeedValidatorMap validators;
    // Worked out from `headlines` by the check worker; none: the UI thread works it out.
    std::shared_ptr<const CheckPreparation> prepared;
};

struct CheckFailedPayload {
    int generation = 0;
    QString error;
};

class CheckArea : public QObject {
    Q_OBJECT

public:
    CheckArea(AppContext& ctx, const AppAreas& areas);
    ~CheckArea() override;
    // Construction: reads the validators file of the data folder.
    void _load_feed_validators();
    // The application goes away: a running check's requests are aborted.
    void cancel_background_work();
    // Quitting: ends a running check and the timer of the next one.
    void stop_for_quit();

    // Check cycle.
    QList<FeedConfig> _active_feeds() const;
    void _schedule_next_check(bool immediate);
    void trigger_check();
    void _handle_check_finished(const CheckFinishedPayload& payload);
    void _handle_check_failed(const CheckFailedPayload& payload);
    void apply_interval(const QString& text);
    bool check_running() const { return check_running_; }
    int check_generation() const { return check_generation_; }
    bool next_check_pending() const { return next_check_timer_.isActive(); }
    int next_check_remaining_ms() const { return next_check_timer_.remainingTime(); }
    // Takes the validators a check brought back, keeps those of configured feeds and writes the file
    // when anything changed.
    void _remember_feed_validators(const FeedValidatorMap& answered);
    // Ends a running check for good (switched off, quitting): its requests are aborted and its result,
    // should one still come, belongs to an old generation.
    void _cancel_running_check(const QString& reason);

signals:
    void check_evaluated();

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    bool _feed_speech_enabled(const QString& feed_url) const;
    void _handle_check_watchdog(int generation);

    void _start_check_worker(int generation, const QList<FeedConfig>& feeds,
                             const OrderedMap<FeedStatus>& status_copy);
    // The known validators of the feeds' addresses (and of their https twins), for a conditional check.
    std::shared_ptr<const FeedValidatorMap> _validators_for_check(const QList<FeedConfig>& feeds) const;
    void _schedule_check_watchdog(int generation);
    void _cancel_check_watchdog();
    // Marks no check as running and cancels its watchdog.
    void _end_check();
    // Trigger step for a feed list whose active feeds are all in quarantine: warns and arms the next
    // check instead of reporting an empty check as a success. True when it did.
    bool _warn_if_all_feeds_quarantined();
    double _check_age_seconds() const;
    bool check_running_ = false;
    int check_generation_ = 0;
    QElapsedTimer check_clock_;
    std::shared_ptr<std::atomic<bool>> check_cancel_;
    QTimer next_check_timer_;
    QTimer check_watchdog_timer_;
    int watched_generation_ = 0;
    // Validators of the configured feeds, and their file in the data folder.
    FeedValidatorMap feed_validators_;
    QString feed_validators_path_;
};

} // namespace merevane
