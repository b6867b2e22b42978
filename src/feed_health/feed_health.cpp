/*
 * Folds the results of feed fetches into stored FeedStatus values, decides from them whether feeds
 * are in quarantine, and builds the German texts that show feed health. _updated_feed_status
 * carries counters and a running average duration forward from the previous status and starts or
 * extends a quarantine after enough errors in a row; _postponed_feed_status only records the
 * check. The quarantine, label, problem-line and report functions all look a status up by the
 * exact feed address and compare its stored end with the `now_utc` they are given.
 * _apply_feed_url_upgrades rewrites addresses in the feed list and moves the status entry along,
 * so those lookups keep finding it.
 */
#include "feed_health/feed_health.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "rss_service/text_clean.h"

#include <cmath>

namespace merevane {

namespace {

// Error texts are cut by _first_chars to this many characters in the status column, and to
// PROBLEM_LINE_ERROR_CHARS in problem lines.
constexpr int STATUS_LABEL_ERROR_CHARS = 90;
constexpr int PROBLEM_LINE_ERROR_CHARS = 180;

// Stored counters are clamped so that a negative value read back starts counting from 0.
int non_negative(int value) {
    return value < 0 ? 0 : value;
}

QString one_decimal(double value) {
    return format_decimal(value, 1);
}

bool is_slow(double duration_seconds) {
    return duration_seconds >= SLOW_FEED_SECONDS;
}

// The lookup uses `feed.url` exactly as written, so a status stored under a differently written
// address is not found.
const FeedStatus* status_of(const FeedConfig& feed, const OrderedMap<FeedStatus>& statuses) {
    return statuses.find(feed.url);
}

} // namespace

FeedStatus _updated_feed_status(const FeedStatus* previous, const QString& check_start_iso,
                                const QString& latest_item_iso, const QString& latest_title,
                                int headline_count, const QString& error_text, double duration_seconds,
                                bool quarantine_on_error, const QDateTime& now_utc) {
    // A null `previous` means a default status, so every count starts from 0.
    const FeedStatus old = previous != nullptr ? *previous : FeedStatus{};
    const int previous_count = non_negative(old.check_count);
    const int check_count = previous_count + 1;

    // Statuses written by older versions carry a duration but no average; that duration then stands
    // for all earlier fetches.
    double previous_average = old.average_duration_seconds;
    // An average of exactly 0 is read as "not stored", and the last duration then stands for every
    // earlier check.
    if (previous_average == 0.0) {
        previous_average = old.duration_seconds;
    }
    const double counted_duration = duration_seconds < 0.0 ? 0.0 : duration_seconds;
    // A negative duration counts as 0 here, but it is stored unchanged below. Example: an average
    // of 2.0 over 3 checks and a new 6.0 give (2.0*3+6.0)/4 = 3.0.
    const double average = (previous_average * previous_count + counted_duration) / check_count;

    FeedStatus status;
    status.error_count = non_negative(old.error_count);
    status.consecutive_error_count = non_negative(old.consecutive_error_count);
    status.last_success_iso = old.last_success_iso;
    // Without `quarantine_on_error`, an error leaves any existing quarantine exactly as it was.
    status.quarantined_until_iso = old.quarantined_until_iso;
    status.quarantine_reason = old.quarantine_reason;

    if (!error_text.isEmpty()) {
        status.error_count += 1;
        status.consecutive_error_count += 1;
        // Each further error at or above the threshold moves the end forward again. The third
        // error in a row sets now+60 min with "3 Fehler in Folge", and a fourth sets a new now+60
        // min with "4 Fehler in Folge".
        if (quarantine_on_error && status.consecutive_error_count >= FEED_QUARANTINE_AFTER_ERRORS) {
            // An invalid `now_utc` falls back to the current time, so the end is never computed
            // from an invalid date.
            const QDateTime now = now_utc.isValid() ? now_utc : QDateTime::currentDateTimeUtc();
            status.quarantined_until_iso = to_utc_iso(now.addSecs(qint64(FEED_QUARANTINE_MINUTES) * 60));
            status.quarantine_reason =
                QStringLiteral("%1 Fehler in Folge").arg(status.consecutive_error_count);
        }
    } else {
        // A success resets only the errors in a row and lifts the quarantine; `error_count` stays
        // cumulative.
        status.consecutive_error_count = 0;
        status.last_success_iso = check_start_iso;
        status.quarantined_until_iso.clear();
        status.quarantine_reason.clear();
    }

    status.last_checked_iso = check_start_iso;
    status.latest_item_iso = latest_item_iso;
    status.latest_title = latest_title;
    status.headline_count = headline_count;
    status.last_error = error_text;
    status.duration_seconds = duration_seconds;
    status.average_duration_seconds = average;
    status.check_count = check_count;
    return status;
}

FeedStatus _postponed_feed_status(const FeedStatus* previous, const QString& check_start_iso,
                                  const QString& message) {
    // Counters, the average and the quarantine are kept. Because `last_error` is set, the status
    // column shows the message like an error.
    FeedStatus status = previous != nullptr ? *previous : FeedStatus{};
    status.last_checked_iso = check_start_iso;
    status.last_error = message;
    return status;
}

std::optional<QDateTime> _feed_quarantined_until(const FeedStatus* status, const QDateTime& now_utc) {
    if (status == nullptr || status->quarantined_until_iso.isEmpty()) {
        return std::nullopt;
    }
    const QDateTime until = parse_iso_datetime(status->quarantined_until_iso);
    // A quarantine ends at its stored instant, because an end equal to `now_utc` counts as over.
    if (!until.isValid() || until <= now_utc) {
        return std::nullopt;
    }
    return until.toUTC();
}

std::optional<QDateTime> _feed_quarantined_until(const FeedConfig& feed,
                                                 const OrderedMap<FeedStatus>& statuses,
                                                 const QDateTime& now_utc) {
    return _feed_quarantined_until(status_of(feed, statuses), now_utc);
}

bool _is_feed_quarantined(const FeedStatus* status, const QDateTime& now_utc) {
    return _feed_quarantined_until(status, now_utc).has_value();
}

bool _is_feed_quarantined(const FeedConfig& feed, const OrderedMap<FeedStatus>& statuses,
                          const QDateTime& now_utc) {
    return _feed_quarantined_until(feed, statuses, now_utc).has_value();
}

std::optional<QDateTime> _all_active_feeds_quarantined_until(const QList<FeedConfig>& feeds,
                                                             const OrderedMap<FeedStatus>& statuses,
                                                             const QDateTime& now_utc) {
    std::optional<QDateTime> earliest;
    for (const FeedConfig& feed : feeds) {
        // Feeds that are switched off or have no address neither block nor count.
        if (!feed.enabled || feed.url.isEmpty()) {
            continue;
        }
        const std::optional<QDateTime> until = _feed_quarantined_until(feed, statuses, now_utc);
        // One active feed outside quarantine is enough for "none". A list with no active feeds
        // also returns none, because `earliest` stays unset.
        if (!until) {
            return std::nullopt;
        }
        if (!earliest || *until < *earliest) {
            earliest = until;
        }
    }
    return earliest;
}

QString _all_feeds_quarantined_text(const QDateTime& until) {
    return QStringLiteral("Alle aktiven Feeds sind in Quarantäne. Nächster Abruf ab %1.")
        .arg(format_iso_for_display(until.toUTC().toString(Qt::ISODate)));
}

QString _format_feed_quarantine(const FeedStatus& status, const QDateTime& now_utc) {
    // The label is chosen by priority: quarantine first, then the last error, then "" for a feed
    // never checked, then slow, then "OK".
    if (!_is_feed_quarantined(&status, now_utc)) {
        return {};
    }
    const QString reason =
        status.quarantine_reason.isEmpty() ? QStringLiteral("wiederholte Fehler") : status.quarantine_reason;
    return QStringLiteral("Quarantäne bis %1 (%2)")
        .arg(format_iso_for_display(status.quarantined_until_iso), reason);
}

QString _feed_status_label(const FeedStatus& status, const QDateTime& now_utc) {
    const QString quarantine = _format_feed_quarantine(status, now_utc);
    if (!quarantine.isEmpty()) {
        return quarantine;
    }
    if (!status.last_error.isEmpty()) {
        return _first_chars(status.last_error, STATUS_LABEL_ERROR_CHARS);
    }
    if (status.last_checked_iso.isEmpty()) {
        return {};
    }
    if (is_slow(status.duration_seconds)) {
        return QStringLiteral("OK (langsam %1 s)").arg(one_decimal(status.duration_seconds));
    }
    return QStringLiteral("OK");
}

QString _format_seconds_short(double seconds) {
    // The negated comparison also catches NaN, so zero, negative, NaN and infinite values all give
    // "".
    if (!(seconds > 0.0) || !std::isfinite(seconds)) {
        return {};
    }
    return one_decimal(seconds) + QStringLiteral(" s");
}

QStringList _slow_or_problem_feed_lines(const QList<FeedConfig>& feeds,
                                        const OrderedMap<FeedStatus>& statuses, const QDateTime& now_utc) {
    QStringList lines;
    for (const FeedConfig& feed : feeds) {
        const FeedStatus* status = status_of(feed, statuses);
        // Feeds without a stored status get no line, and a feed gets at most one line, chosen by
        // the same priority as the status label.
        if (status == nullptr) {
            continue;
        }
        const QString quarantine = _format_feed_quarantine(*status, now_utc);
        if (!quarantine.isEmpty()) {
            lines.append(QStringLiteral("- %1 | %2").arg(feed.name, quarantine));
        } else if (!status->last_error.isEmpty()) {
            lines.append(QStringLiteral("- %1 | Fehler: %2")
                             .arg(feed.name, _first_chars(status->last_error, PROBLEM_LINE_ERROR_CHARS)));
        } else if (is_slow(status->duration_seconds)) {
            lines.append(
                QStringLiteral("- %1 | langsam: %2 s").arg(feed.name, one_decimal(status->duration_seconds)));
        }
    }
    return lines;
}

QString _feed_health_report_text(const QList<FeedConfig>& feeds, const OrderedMap<FeedStatus>& statuses,
                                 const QDateTime& now_utc) {
    QStringList lines{
        QStringLiteral("Feed-Gesundheit"), QString(),
        QStringLiteral("Name | Status | Dauer | Ø Dauer | Fehler | Fehler in Folge | Letzter Erfolg")};
    const auto or_dash = [](const QString& text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    for (const FeedConfig& feed : feeds) {
        const FeedStatus* found = status_of(feed, statuses);
        // A feed without a status is shown with default values, whose empty label becomes "Noch
        // nicht geprüft".
        const FeedStatus status = found != nullptr ? *found : FeedStatus{};
        const QString label = _feed_status_label(status, now_utc);
        const QStringList cells{
            feed.name,
            label.isEmpty() ? QStringLiteral("Noch nicht geprüft") : label,
            or_dash(_format_seconds_short(status.duration_seconds)),
            or_dash(_format_seconds_short(status.average_duration_seconds)),
            QString::number(status.error_count),
            QString::number(status.consecutive_error_count),
            or_dash(status.last_success_iso.isEmpty() ? QString()
                                                      : format_iso_for_display(status.last_success_iso)),
        };
        lines.append(cells.join(QStringLiteral(" | ")));
    }
    return lines.join(u'\n') + u'\n';
}

bool _apply_feed_url_upgrades(QList<FeedConfig>& feeds, OrderedMap<FeedStatus>& statuses,
                              const QList<std::pair<QString, FeedConfig>>& upgrades,
                              const FeedUrlUpgradedCallback& on_upgraded) {
    bool changed = false;
    for (const auto& [old_url, upgraded] : upgrades) {
        const QString& new_url = upgraded.url;
        // Pairs with an empty address, or whose address does not change, are ignored.
        if (old_url.isEmpty() || new_url.isEmpty() || old_url == new_url) {
            continue;
        }
        bool new_present = false;
        for (const FeedConfig& feed : feeds) {
            if (feed.url == new_url) {
                new_present = true;
                break;
            }
        }
        bool old_met = false;
        QList<FeedConfig> rewritten;
        rewritten.reserve(feeds.size());
        for (const FeedConfig& feed : feeds) {
            if (feed.url != old_url) {
                rewritten.append(feed);
                continue;
            }
            old_met = true;
            // The configured entry keeps its name, category, language and switches; a second entry
            // for the same address would duplicate the feed.
            if (!new_present) {
                FeedConfig moved = feed;
                moved.url = new_url;
                rewritten.append(moved);
                // Any further entries with the old address are dropped, and the moved entry takes
                // the position of the first one.
                new_present = true;
            }
        }
        // If the old address is not configured, the list, the statuses, the callback and the log
        // are all left untouched.
        if (!old_met) {
            continue;
        }
        // Pairs are applied in order, so a later pair sees the list as earlier pairs rewrote it.
        feeds = rewritten;
        // A status already stored under the new address wins; the old entry is removed either way.
        if (const FeedStatus* old_status = statuses.find(old_url); old_status != nullptr) {
            if (!statuses.contains(new_url)) {
                statuses.insert(new_url, *old_status);
            }
            statuses.remove(old_url);
        }
        if (on_upgraded) {
            on_upgraded(old_url, new_url);
        }
        get_logger().info(QStringLiteral("RSS-URL automatisch auf HTTPS umgestellt | alt=%1 | neu=%2")
                              .arg(old_url, new_url));
        changed = true;
    }
    return changed;
}

bool _apply_feed_url_upgrades(QList<FeedConfig>& feeds, OrderedMap<FeedStatus>& statuses,
                              const OrderedMap<FeedConfig>& upgrades,
                              const FeedUrlUpgradedCallback& on_upgraded) {
    // The pairs are applied in the order in which `entries()` returns them.
    return _apply_feed_url_upgrades(feeds, statuses, upgrades.entries(), on_upgraded);
}

} // namespace merevane
