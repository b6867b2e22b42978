#pragma once

// Feed health: the status a fetch leaves behind, the quarantine of feeds that keep failing, the
// rewrite of feed addresses after an HTTPS upgrade, and the texts that show how the feeds are doing.
// Everything works on the values it is given, so the check worker can compute statuses from its copy.

#include "rss_service/records.h"
#include "settings_store/app_settings.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace merevane {

inline constexpr int FEED_QUARANTINE_AFTER_ERRORS = 3;
inline constexpr int FEED_QUARANTINE_MINUTES = 60;
inline constexpr double SLOW_FEED_SECONDS = 8.0;

// The status after one fetch, computed from `previous` (null: a feed never checked before).
// A failed fetch passes empty item texts, 0 headlines and the error text.
FeedStatus _updated_feed_status(const FeedStatus* previous, const QString& check_start_iso,
                                const QString& latest_item_iso, const QString& latest_title,
                                int headline_count, const QString& error_text, double duration_seconds,
                                bool quarantine_on_error = true,
                                const QDateTime& now_utc = QDateTime::currentDateTimeUtc());

// The status after a fetch the server put off (429 or 503 with "Retry-After", or not asked while that
// pause runs): the check and its message are recorded, but it is no error of the feed, so neither the
// errors in a row nor the quarantine change.
FeedStatus _postponed_feed_status(const FeedStatus* previous, const QString& check_start_iso,
                                  const QString& message);

// End of the quarantine when it lies after `now_utc`; none for a missing status or an unreadable end.
std::optional<QDateTime> _feed_quarantined_until(const FeedStatus* status,
                                                 const QDateTime& now_utc = QDateTime::currentDateTimeUtc());
std::optional<QDateTime> _feed_quarantined_until(const FeedConfig& feed,
                                                 const OrderedMap<FeedStatus>& statuses,
                                                 const QDateTime& now_utc = QDateTime::currentDateTimeUtc());
bool _is_feed_quarantined(const FeedStatus* status,
                          const QDateTime& now_utc = QDateTime::currentDateTimeUtc());
bool _is_feed_quarantined(const FeedConfig& feed, const OrderedMap<FeedStatus>& statuses,
                          const QDateTime& now_utc = QDateTime::currentDateTimeUtc());

// When the list has active feeds (switched on, with an address) and every one of them is in quarantine:
// the earliest end, when the first of them is fetched again. Otherwise none.
std::optional<QDateTime>
_all_active_feeds_quarantined_until(const QList<FeedConfig>& feeds, const OrderedMap<FeedStatus>& statuses,
                                    const QDateTime& now_utc = QDateTime::currentDateTimeUtc());
// The warning shown while every active feed is in quarantine, with that earliest end in local time.
QString _all_feeds_quarantined_text(const QDateTime& until);

// "Quarantäne bis {local time} ({reason})", or "" when the feed is not in quarantine.
QString _format_feed_quarantine(const FeedStatus& status,
                                const QDateTime& now_utc = QDateTime::currentDateTimeUtc());
// The status column of the feeds table.
QString _feed_status_label(const FeedStatus& status,
                           const QDateTime& now_utc = QDateTime::currentDateTimeUtc());
// "{seconds with one decimal}s", "" for 0 or less.
QString _format_seconds_short(double seconds);

// One line per configured feed that is in quarantine, failing or slow, in list order.
QStringList _slow_or_problem_feed_lines(const QList<FeedConfig>& feeds,
                                        const OrderedMap<FeedStatus>& statuses,
                                        const QDateTime& now_utc = QDateTime::currentDateTimeUtc());
// The "Feed-Gesundheit" report: a table line per configured feed, ending with a line feed.
QString _feed_health_report_text(const QList<FeedConfig>& feeds, const OrderedMap<FeedStatus>& statuses,
                                 const QDateTime& now_utc = QDateTime::currentDateTimeUtc());

// Called once per address that was rewritten, so the caller can follow it in the feed form and in
// its set of running single checks.
using FeedUrlUpgradedCallback = std::function<void(const QString& old_url, const QString& new_url)>;

// Rewrites configured addresses to their upgraded form (old address -> upgraded feed), drops
// duplicates that would result, and moves the stored status along. True when the feed list changed;
// the caller saves the settings.
bool _apply_feed_url_upgrades(QList<FeedConfig>& feeds, OrderedMap<FeedStatus>& statuses,
                              const QList<std::pair<QString, FeedConfig>>& upgrades,
                              const FeedUrlUpgradedCallback& on_upgraded = {});
bool _apply_feed_url_upgrades(QList<FeedConfig>& feeds, OrderedMap<FeedStatus>& statuses,
                              const OrderedMap<FeedConfig>& upgrades,
                              const FeedUrlUpgradedCallback& on_upgraded = {});

} // namespace merevane
