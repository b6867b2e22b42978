/*
 * Checks how a feed's health record is carried from one fetch to the next and how it is shown.
 * `_updated_feed_status` takes the previous `FeedStatus` (or none) and the result of one fetch,
 * and returns a new record: a running average of durations, total and consecutive error counts,
 * and a one-hour quarantine after three failures in a row. `_postponed_feed_status` notes a
 * server's request to wait without counting it as an error. The label, quarantine, problem-line
 * and report helpers read these records against a fixed clock. `_apply_feed_url_upgrades` moves
 * configured feeds and their statuses from an old address to a new one.
 */
#include "app_logging/app_logging.h"
#include "feed_health/feed_health.h"
#include "rss_service/dates.h"

#include <QFile>
#include <gtest/gtest.h>

namespace merevane {
namespace {

// Every function under test gets this instant as "now", so expiry and slowness checks never depend
// on the wall clock; START is the same instant as ISO text.
const QDateTime NOW(QDate(2026, 5, 17), QTime(10, 0, 0), Qt::UTC);
const QString START = QStringLiteral("2026-05-17T10:00:00+00:00");

// Shown times are converted to the machine's local zone, so expected texts are built the same way
// and hold in any time zone.
QString local_display(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// Records a failed fetch: the check time comes from `now`, item data stays empty, and the
// non-empty error text is what makes it a failure, where `succeeded` passes none. `now` is a
// parameter so a later failure can be placed after a quarantine has ended.
FeedStatus failed(const FeedStatus* previous, bool quarantine_on_error = true, const QDateTime& now = NOW) {
    return _updated_feed_status(previous, to_utc_iso(now), {}, {}, 0,
                                QStringLiteral("Feed: Zeitüberschreitung"), 1.0, quarantine_on_error, now);
}

// Records a successful fetch at START with an item time, a title and 12 headlines, and no error
// text; only the duration varies between callers.
FeedStatus succeeded(const FeedStatus* previous, double duration = 1.0) {
    return _updated_feed_status(previous, START, QStringLiteral("2026-05-17T09:58:00+00:00"),
                                QStringLiteral("Letzte Meldung"), 12, {}, duration, true, NOW);
}

// All other fields keep their defaults, so a feed built here counts as switched on unless a test
// turns `enabled` off.
FeedConfig feed(const QString& name, const QString& url) {
    FeedConfig config;
    config.name = name;
    config.url = url;
    config.category = QStringLiteral("Politik");
    return config;
}

// The average weights the old average by the previous check count: second fetch (4·1 + 8) / 2 = 6.
// A status without an average uses its last duration instead: (2·5 + 8) / 6 = 3. A negative count
// starts over at zero. A negative duration enters the average as 0 but is stored unchanged in
// `duration_seconds`.
TEST(UpdatedFeedStatus, RunningAverageOverAllFetches) {
    struct Case {
        const char* what;
        std::optional<FeedStatus> previous;
        double duration;
        double average;
        int check_count;
    };
    FeedStatus first_of_four;
    first_of_four.duration_seconds = 4.0;
    first_of_four.average_duration_seconds = 4.0;
    first_of_four.check_count = 1;
    FeedStatus older_version;
    older_version.duration_seconds = 2.0;
    older_version.check_count = 5;
    FeedStatus negative_count;
    negative_count.average_duration_seconds = 5.0;
    negative_count.check_count = -3;
    const Case cases[] = {
        {"first fetch", std::nullopt, 4.0, 4.0, 1},
        {"second fetch", first_of_four, 8.0, 6.0, 2},
        {"older status without average", older_version, 8.0, 3.0, 6},
        {"negative count counts as none", negative_count, 2.0, 2.0, 1},
        {"negative duration counts as zero", std::nullopt, -1.0, 0.0, 1},
    };
    for (const Case& c : cases) {
        // An empty optional stands for a feed that was never fetched, passed as a null previous
        // status.
        const FeedStatus status = _updated_feed_status(c.previous ? &*c.previous : nullptr, START, {}, {}, 0,
                                                       {}, c.duration, true, NOW);
        EXPECT_DOUBLE_EQ(status.average_duration_seconds, c.average) << c.what;
        EXPECT_EQ(status.check_count, c.check_count) << c.what;
        EXPECT_DOUBLE_EQ(status.duration_seconds, c.duration) << c.what;
    }
}

// The label judges slowness by the latest duration and not by the average. 8.0 s reaches the slow
// limit although the average is 6.0. The figure is printed with a decimal comma.
TEST(UpdatedFeedStatus, SecondSlowFetchIsLabelledSlow) {
    const FeedStatus first = succeeded(nullptr, 4.0);
    const FeedStatus second = succeeded(&first, 8.0);
    EXPECT_DOUBLE_EQ(second.average_duration_seconds, 6.0);
    EXPECT_EQ(_feed_status_label(second, NOW), QStringLiteral("OK (langsam 8,0 s)"));
}

// The first two failures only count. The third sets the end to now + 3600 s and names the run
// length as the reason. The end itself is exclusive: one second before it the feed is quarantined,
// at it not.
TEST(UpdatedFeedStatus, ThreeFailuresInARowStartAnHourOfQuarantine) {
    FeedStatus status = failed(nullptr);
    status = failed(&status);
    EXPECT_FALSE(_is_feed_quarantined(&status, NOW));
    status = failed(&status);

    const QDateTime end = NOW.addSecs(3600);
    EXPECT_EQ(status.error_count, 3);
    EXPECT_EQ(status.consecutive_error_count, 3);
    EXPECT_EQ(status.quarantined_until_iso, QStringLiteral("2026-05-17T11:00:00+00:00"));
    EXPECT_EQ(status.quarantine_reason, QStringLiteral("3 Fehler in Folge"));
    EXPECT_EQ(_feed_status_label(status, NOW),
              QStringLiteral("Quarantäne bis %1 (3 Fehler in Folge)").arg(local_display(end)));
    EXPECT_TRUE(_is_feed_quarantined(&status, end.addSecs(-1)));
    EXPECT_FALSE(_is_feed_quarantined(&status, end));
    EXPECT_EQ(_feed_quarantined_until(&status, NOW), std::optional<QDateTime>(end));

    // The quarantine has run out; the next failure starts a new one at once.
    const QDateTime later = end.addSecs(60);
    // The consecutive count kept rising during the quarantine, so this failure is the fourth; with
    // the old end past, a fresh hour starts from `later`.
    const FeedStatus again = failed(&status, true, later);
    EXPECT_EQ(again.quarantine_reason, QStringLiteral("4 Fehler in Folge"));
    EXPECT_EQ(_feed_quarantined_until(&again, later), std::optional<QDateTime>(later.addSecs(3600)));
}

// A postponement updates the check time and the shown error but leaves the consecutive count at 2.
// Three 429 answers in a row therefore cannot reach the threshold, while the next real failure
// does.
TEST(UpdatedFeedStatus, AServerThatAsksForAPauseNeverLeadsToQuarantine) {
    FeedStatus status = failed(nullptr);
    status = failed(&status);
    for (int i = 0; i < 3; ++i) {
        status = _postponed_feed_status(&status, QStringLiteral("2026-05-17T10:05:00+00:00"),
                                        QStringLiteral("F: Server ausgelastet (HTTP-Status 429)"));
    }
    EXPECT_EQ(status.consecutive_error_count, 2);
    EXPECT_FALSE(_is_feed_quarantined(&status, NOW));
    EXPECT_EQ(status.last_error, QStringLiteral("F: Server ausgelastet (HTTP-Status 429)"));
    EXPECT_EQ(status.last_checked_iso, QStringLiteral("2026-05-17T10:05:00+00:00"));
    // The next real failure is the third in a row.
    const FeedStatus third = failed(&status);
    EXPECT_TRUE(_is_feed_quarantined(&third, NOW));
}

// A success resets the run of errors and clears both quarantine fields and the last error, but the
// total of 3 errors is kept for the report.
TEST(UpdatedFeedStatus, SuccessClearsTheRunOfErrorsButNotTheTotal) {
    FeedStatus status = failed(nullptr);
    status = failed(&status);
    status = failed(&status);
    const FeedStatus ok = succeeded(&status, 2.0);
    EXPECT_EQ(ok.error_count, 3);
    EXPECT_EQ(ok.consecutive_error_count, 0);
    EXPECT_EQ(ok.quarantined_until_iso, QString());
    EXPECT_EQ(ok.quarantine_reason, QString());
    EXPECT_EQ(ok.last_success_iso, START);
    EXPECT_EQ(ok.last_checked_iso, START);
    EXPECT_EQ(ok.latest_title, QStringLiteral("Letzte Meldung"));
    EXPECT_EQ(ok.headline_count, 12);
    EXPECT_EQ(ok.last_error, QString());
    EXPECT_EQ(_feed_status_label(ok, NOW), QStringLiteral("OK"));

    // A failure afterwards clears what the successful fetch found but keeps the last success.
    const FeedStatus broken = failed(&ok);
    EXPECT_EQ(broken.latest_title, QString());
    EXPECT_EQ(broken.latest_item_iso, QString());
    EXPECT_EQ(broken.headline_count, 0);
    EXPECT_EQ(broken.last_success_iso, START);
    EXPECT_EQ(broken.last_error, QStringLiteral("Feed: Zeitüberschreitung"));
}

// With quarantine_on_error false, each failure still raises both counters, but three in a row
// start no quarantine.
TEST(UpdatedFeedStatus, SingleChecksCountErrorsWithoutQuarantine) {
    FeedStatus status;
    for (int i = 0; i < 3; ++i) {
        status = failed(&status, false);
    }
    EXPECT_EQ(status.error_count, 3);
    EXPECT_EQ(status.consecutive_error_count, 3);
    EXPECT_FALSE(_is_feed_quarantined(&status, NOW));

    // A quarantine the periodic check started is left as it is.
    FeedStatus quarantined = status;
    quarantined.quarantined_until_iso = QStringLiteral("2026-05-17T10:30:00+00:00");
    quarantined.quarantine_reason = QStringLiteral("3 Fehler in Folge");
    // A quarantine already set is copied over unchanged, end and reason alike, while the run grows
    // to 4.
    const FeedStatus after = failed(&quarantined, false);
    EXPECT_EQ(after.quarantined_until_iso, quarantined.quarantined_until_iso);
    EXPECT_EQ(after.quarantine_reason, quarantined.quarantine_reason);
    EXPECT_EQ(after.consecutive_error_count, 4);
}

// A quarantine counts only if its end can be parsed and lies strictly after now; empty or
// unreadable text means none. Offsets are honoured: 12:30+02:00 is 10:30 UTC, after NOW, while
// 11:30+02:00 is 09:30 UTC, already past. The formatted text is empty exactly when there is no
// quarantine.
TEST(FeedQuarantine, OnlyAReadableFutureEndCounts) {
    struct Case {
        const char* until;
        bool quarantined;
    };
    const Case cases[] = {
        {"", false},
        {"kaputt", false},
        {"2026-05-17T09:59:59+00:00", false},
        {"2026-05-17T10:00:00+00:00", false},
        {"2026-05-17T10:30:00+00:00", true},
        {"2026-05-17T10:30:00Z", true},
        {"2026-05-17T10:30:00", true},
        {"2026-05-17T12:30:00+02:00", true},
        {"2026-05-17T11:30:00+02:00", false},
    };
    for (const Case& c : cases) {
        FeedStatus status;
        status.quarantined_until_iso = QString::fromLatin1(c.until);
        EXPECT_EQ(_is_feed_quarantined(&status, NOW), c.quarantined) << c.until;
        EXPECT_EQ(_format_feed_quarantine(status, NOW).isEmpty(), !c.quarantined) << c.until;
    }
    // A feed without any status record is never in quarantine.
    EXPECT_FALSE(_is_feed_quarantined(nullptr, NOW));

    OrderedMap<FeedStatus> statuses;
    FeedStatus status;
    status.quarantined_until_iso = QStringLiteral("2026-05-17T10:30:00+00:00");
    statuses.insert(QStringLiteral("https://a.example/rss"), status);
    // The config overload looks the status up by the feed's URL, so a feed missing from the map
    // counts as not quarantined.
    EXPECT_TRUE(_is_feed_quarantined(feed(QStringLiteral("A"), QStringLiteral("https://a.example/rss")),
                                     statuses, NOW));
    EXPECT_FALSE(_is_feed_quarantined(feed(QStringLiteral("B"), QStringLiteral("https://b.example/rss")),
                                      statuses, NOW));
}

// Without a stored reason the text falls back to a general wording; the end 10:30 UTC is NOW +
// 1800 s, shown in local time.
TEST(FeedQuarantine, TextNamesEndAndReason) {
    FeedStatus status;
    status.quarantined_until_iso = QStringLiteral("2026-05-17T10:30:00+00:00");
    const QString end = local_display(NOW.addSecs(1800));
    EXPECT_EQ(_format_feed_quarantine(status, NOW),
              QStringLiteral("Quarantäne bis %1 (wiederholte Fehler)").arg(end));
    status.quarantine_reason = QStringLiteral("5 Fehler in Folge");
    EXPECT_EQ(_format_feed_quarantine(status, NOW),
              QStringLiteral("Quarantäne bis %1 (5 Fehler in Folge)").arg(end));
}

// The result is the earliest end when every switched-on feed with an address is quarantined, and
// nothing as soon as one of them can still be fetched. Here A ends at NOW + 3000 s and B at NOW +
// 1200 s, so A and B together give B's end.
TEST(FeedQuarantine, AllActiveFeedsQuarantinedGivesTheEarliestEnd) {
    const QString a = QStringLiteral("https://a.example/rss");
    const QString b = QStringLiteral("https://b.example/rss");
    const QString off = QStringLiteral("https://aus.example/rss");
    auto quarantined_until = [](const char* iso) {
        FeedStatus status;
        status.quarantined_until_iso = QString::fromLatin1(iso);
        return status;
    };
    OrderedMap<FeedStatus> statuses;
    statuses.insert(a, quarantined_until("2026-05-17T10:50:00+00:00"));
    statuses.insert(b, quarantined_until("2026-05-17T10:20:00+00:00"));
    FeedConfig switched_off = feed(QStringLiteral("Aus"), off);
    switched_off.enabled = false;
    const FeedConfig feed_a = feed(QStringLiteral("A"), a);
    const FeedConfig feed_b = feed(QStringLiteral("B"), b);
    // This feed has no status entry, so it is never quarantined and always keeps the result empty.
    const FeedConfig fresh = feed(QStringLiteral("Neu"), QStringLiteral("https://neu.example/rss"));

    struct Case {
        const char* what;
        QList<FeedConfig> feeds;
        std::optional<QDateTime> until;
    };
    const Case cases[] = {
        {"no feeds", {}, std::nullopt},
        {"only switched-off or address-less feeds",
         {switched_off, feed(QStringLiteral("Leer"), {})},
         std::nullopt},
        {"one active feed not in quarantine", {feed_a, fresh}, std::nullopt},
        {"all in quarantine: the first to come back", {feed_a, feed_b}, NOW.addSecs(1200)},
        {"switched-off feeds do not count", {feed_a, switched_off}, NOW.addSecs(3000)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_all_active_feeds_quarantined_until(c.feeds, statuses, NOW), c.until) << c.what;
    }
    // An ended quarantine lets the feed be fetched again.
    EXPECT_FALSE(_all_active_feeds_quarantined_until({feed_a, feed_b}, statuses, NOW.addSecs(1800)));

    // The message takes the end found above and shows it in local time.
    EXPECT_EQ(_all_feeds_quarantined_text(NOW.addSecs(1200)),
              QStringLiteral("Alle aktiven Feeds sind in Quarantäne. Nächster Abruf ab %1.")
                  .arg(local_display(NOW.addSecs(1200))));
}

// Label precedence: an active quarantine, then the last error cut to 90 characters, then "OK" with
// the latest duration when that is at least 8 s, otherwise plain "OK". A status never checked
// gives an empty label.
TEST(FeedStatusLabel, ShowsQuarantineErrorSlownessOrOk) {
    struct Case {
        const char* what;
        FeedStatus status;
        QString label;
    };
    FeedStatus never;
    FeedStatus error;
    error.last_checked_iso = START;
    error.last_error = QString(200, u'e');
    FeedStatus slow;
    slow.last_checked_iso = START;
    // 9.29 s, rounded to one decimal, is shown as 9,3.
    slow.duration_seconds = 9.25 + 0.04;
    FeedStatus just_slow = slow;
    just_slow.duration_seconds = 8.0;
    FeedStatus quick = slow;
    quick.duration_seconds = 7.99;
    FeedStatus ended = error;
    // This end lies before NOW, so the quarantine is over and the stored error shows instead.
    ended.quarantined_until_iso = QStringLiteral("2026-05-17T09:00:00+00:00");
    const Case cases[] = {
        {"never fetched", never, QString()},
        {"error cut to 90", error, QString(90, u'e')},
        {"quarantine over: error shows", ended, QString(90, u'e')},
        {"slow", slow, QStringLiteral("OK (langsam 9,3 s)")},
        {"slow at the limit", just_slow, QStringLiteral("OK (langsam 8,0 s)")},
        {"below the limit", quick, QStringLiteral("OK")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_feed_status_label(c.status, NOW), c.label) << c.what;
    }
}

// The 90-character cut counts characters, not UTF-16 units. 100 characters of two units each
// become 90 characters, that is 180 units, and the label ends on the second half of a pair instead
// of a lone first half.
TEST(FeedStatusLabel, ErrorCutNeverSplitsACharacter) {
    FeedStatus status;
    status.last_checked_iso = START;
    QString error;
    for (int i = 0; i < 100; ++i) {
        error += QString::fromUtf8("\xF0\x9F\x93\xB0"); // a character outside the basic plane
    }
    status.last_error = error;
    const QString label = _feed_status_label(status, NOW);
    EXPECT_EQ(label.size(), 180);
    EXPECT_TRUE(label.back().isLowSurrogate());
}

// Zero or negative seconds give an empty text, which the report shows as "-". Any positive value
// gets one decimal with a comma, so 0.04 becomes "0,0 s" and 12.345 becomes "12,3 s".
TEST(FormatSecondsShort, OneDecimalOrNothing) {
    const std::pair<double, const char*> cases[] = {
        {0.0, ""}, {-2.0, ""}, {0.04, "0,0 s"}, {4.0, "4,0 s"}, {12.345, "12,3 s"}, {90.0, "90,0 s"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(_format_seconds_short(seconds), QString::fromLatin1(text)) << seconds;
    }
}

// Five configured feeds with four kinds of status: quarantined, failing, slow and fine. The new
// feed has no record, and one record belongs to no configured feed, so the texts must skip it.
class FeedHealthTexts : public ::testing::Test {
protected:
    void SetUp() override {
        feeds = {feed(QStringLiteral("Quarantäne-Feed"), QStringLiteral("https://q.example/rss")),
                 feed(QStringLiteral("Fehler-Feed"), QStringLiteral("https://e.example/rss")),
                 feed(QStringLiteral("Langsamer Feed"), QStringLiteral("https://s.example/rss")),
                 feed(QStringLiteral("Guter Feed"), QStringLiteral("https://g.example/rss")),
                 feed(QStringLiteral("Neuer Feed"), QStringLiteral("https://n.example/rss"))};
        FeedStatus quarantined;
        quarantined.last_checked_iso = START;
        quarantined.last_error = QStringLiteral("Quarantäne-Feed: HTTP 500");
        quarantined.quarantined_until_iso = QStringLiteral("2026-05-17T10:45:00+00:00");
        quarantined.quarantine_reason = QStringLiteral("3 Fehler in Folge");
        quarantined.error_count = 3;
        quarantined.consecutive_error_count = 3;
        FeedStatus error;
        error.last_checked_iso = START;
        error.last_error = QString(300, u'x');
        FeedStatus slow;
        slow.last_checked_iso = START;
        // 8.46 s rounds to "8,5 s" and is above the 8 s limit, so this feed counts as slow.
        slow.duration_seconds = 8.46;
        slow.average_duration_seconds = 5.0;
        slow.check_count = 4;
        slow.last_success_iso = QStringLiteral("2026-05-17T08:15:00+00:00");
        FeedStatus good;
        good.last_checked_iso = START;
        // 1.26 s rounds to "1,3 s"; below the limit, so the feed is plain OK despite two past
        // errors.
        good.duration_seconds = 1.25 + 0.01;
        good.average_duration_seconds = 2.0;
        good.error_count = 2;
        good.last_success_iso = START;
        statuses.insert(QStringLiteral("https://q.example/rss"), quarantined);
        statuses.insert(QStringLiteral("https://e.example/rss"), error);
        statuses.insert(QStringLiteral("https://s.example/rss"), slow);
        statuses.insert(QStringLiteral("https://g.example/rss"), good);
        // This record's URL matches no configured feed; it must appear in no output.
        statuses.insert(QStringLiteral("https://gone.example/rss"), error);
    }

    QList<FeedConfig> feeds;
    OrderedMap<FeedStatus> statuses;
};

// Only feeds with a problem appear, in configured order, each in the form "name | what". Here the
// error is cut to 180 characters, twice the label's 90. A quarantine line shows the quarantine
// text, not the stored error.
TEST_F(FeedHealthTexts, ProblemLinesInListOrder) {
    const QString end = local_display(QDateTime(QDate(2026, 5, 17), QTime(10, 45), Qt::UTC));
    const QStringList expected{
        QStringLiteral("- Quarantäne-Feed | Quarantäne bis %1 (3 Fehler in Folge)").arg(end),
        QStringLiteral("- Fehler-Feed | Fehler: ") + QString(180, u'x'),
        QStringLiteral("- Langsamer Feed | langsam: 8,5 s"),
    };
    EXPECT_EQ(_slow_or_problem_feed_lines(feeds, statuses, NOW), expected);
}

// One row per configured feed, in list order, and none for the orphaned record. The status column
// uses the label cut to 90, with "Noch nicht geprüft" where no record exists. Zero durations and
// an empty last success show "-", and times are local.
TEST_F(FeedHealthTexts, ReportHasOneLinePerConfiguredFeed) {
    const QString end = local_display(QDateTime(QDate(2026, 5, 17), QTime(10, 45), Qt::UTC));
    const QString expected =
        QStringLiteral("Feed-Gesundheit\n\nName | Status | Dauer | Ø Dauer | Fehler | Fehler in Folge | "
                       "Letzter Erfolg\n") +
        QStringLiteral("Quarantäne-Feed | Quarantäne bis %1 (3 Fehler in Folge) | - | - | 3 | 3 | -\n")
            .arg(end) +
        QStringLiteral("Fehler-Feed | ") + QString(90, u'x') + QStringLiteral(" | - | - | 0 | 0 | -\n") +
        QStringLiteral("Langsamer Feed | OK (langsam 8,5 s) | 8,5 s | 5,0 s | 0 | 0 | %1\n")
            .arg(local_display(QDateTime(QDate(2026, 5, 17), QTime(8, 15), Qt::UTC))) +
        QStringLiteral("Guter Feed | OK | 1,3 s | 2,0 s | 2 | 0 | %1\n").arg(local_display(NOW)) +
        QStringLiteral("Neuer Feed | Noch nicht geprüft | - | - | 0 | 0 | -\n");
    EXPECT_EQ(_feed_health_report_text(feeds, statuses, NOW), expected);
}

// With no feeds and no statuses only the title, a blank line and the column header remain.
TEST(FeedHealthReport, EmptyFeedListGivesTheHeaderOnly) {
    EXPECT_EQ(
        _feed_health_report_text({}, {}, NOW),
        QStringLiteral("Feed-Gesundheit\n\nName | Status | Dauer | Ø Dauer | Fehler | Fehler in Folge | "
                       "Letzter Erfolg\n"));
}

// The fetched config in `upgrade` has another name and category than any configured feed. Results
// that keep the configured name show that only the new address is taken over. `follow` records
// each old/new pair the apply step reports.
class FeedUrlUpgrades : public ::testing::Test {
protected:
    static FeedStatus status_with_count(int count) {
        FeedStatus status;
        status.check_count = count;
        return status;
    }
    static QList<std::pair<QString, FeedConfig>> upgrade(const QString& old_url, const QString& new_url) {
        FeedConfig upgraded = feed(QStringLiteral("vom Abruf"), new_url);
        upgraded.category = QStringLiteral("Sport");
        return {{old_url, upgraded}};
    }
    QStringList urls() const {
        QStringList result;
        for (const FeedConfig& config : feeds) {
            result.append(config.url);
        }
        return result;
    }

    const QString http = QStringLiteral("http://a.example/rss");
    const QString https = QStringLiteral("https://a.example/rss");
    QList<FeedConfig> feeds;
    OrderedMap<FeedStatus> statuses;
    QList<std::pair<QString, QString>> followed;
    FeedUrlUpgradedCallback follow = [this](const QString& from, const QString& to) {
        followed.append({from, to});
    };
};

// The configured feed keeps its place and every field except the URL, and its status moves from
// the old key to the new one. The callback fires once, and the change is written to the
// application's log file.
TEST_F(FeedUrlUpgrades, RewritesTheAddressKeepingTheConfiguredFeed) {
    FeedConfig configured = feed(QStringLiteral("Alpha"), http);
    configured.language = QStringLiteral("en");
    configured.speech_enabled = false;
    feeds = {feed(QStringLiteral("Vorher"), QStringLiteral("https://b.example/rss")), configured,
             feed(QStringLiteral("Nachher"), QStringLiteral("https://c.example/rss"))};
    statuses.insert(http, status_with_count(7));

    ASSERT_TRUE(_apply_feed_url_upgrades(feeds, statuses, upgrade(http, https), follow));

    FeedConfig expected = configured;
    expected.url = https;
    EXPECT_EQ(feeds[1], expected);
    EXPECT_EQ(urls(), QStringList({QStringLiteral("https://b.example/rss"), https,
                                   QStringLiteral("https://c.example/rss")}));
    EXPECT_FALSE(statuses.contains(http));
    EXPECT_EQ(statuses.value(https).check_count, 7);
    EXPECT_EQ(followed, (QList<std::pair<QString, QString>>{{http, https}}));

    QFile log(get_logger().file_path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll())
                    .contains(QStringLiteral("RSS-URL automatisch auf HTTPS umgestellt | alt=%1 | neu=%2")
                                  .arg(http, https)));
}

// When the new address is already configured, the old entry is dropped instead of renamed. The
// status already filed under the new address wins (9), and the old one (3) is removed.
TEST_F(FeedUrlUpgrades, ExistingHttpsEntryAndItsStatusStay) {
    feeds = {feed(QStringLiteral("Alt"), http), feed(QStringLiteral("Neu"), https)};
    statuses.insert(http, status_with_count(3));
    statuses.insert(https, status_with_count(9));

    ASSERT_TRUE(_apply_feed_url_upgrades(feeds, statuses, upgrade(http, https), follow));

    ASSERT_EQ(feeds.size(), 1);
    EXPECT_EQ(feeds[0], feed(QStringLiteral("Neu"), https));
    EXPECT_EQ(statuses.keys(), QStringList{https});
    EXPECT_EQ(statuses.value(https).check_count, 9);
}

// Two entries with the same old address collapse into the first one, which takes the new address.
// No callback is passed, and an empty status map stays empty.
TEST_F(FeedUrlUpgrades, DuplicateOldEntriesBecomeOne) {
    feeds = {feed(QStringLiteral("Erster"), http), feed(QStringLiteral("Zweiter"), http)};
    ASSERT_TRUE(_apply_feed_url_upgrades(feeds, statuses, upgrade(http, https)));
    ASSERT_EQ(feeds.size(), 1);
    EXPECT_EQ(feeds[0], feed(QStringLiteral("Erster"), https));
    EXPECT_TRUE(statuses.isEmpty());
}

// An empty old or new address, identical addresses, or an old address no feed uses all report no
// change, touch neither list nor map, and fire no callback.
TEST_F(FeedUrlUpgrades, PairsThatChangeNothingAreSkipped) {
    const QList<FeedConfig> before{feed(QStringLiteral("Alpha"), http)};
    statuses.insert(http, status_with_count(1));
    const OrderedMap<FeedStatus> statuses_before = statuses;
    const std::pair<QString, QString> cases[] = {{QString(), https},
                                                 {http, QString()},
                                                 {http, http},
                                                 {QStringLiteral("http://other.example/rss"), https}};
    for (const auto& [from, to] : cases) {
        feeds = before;
        EXPECT_FALSE(_apply_feed_url_upgrades(feeds, statuses, upgrade(from, to), follow))
            << from.toStdString();
        EXPECT_EQ(feeds, before);
        EXPECT_EQ(statuses, statuses_before);
    }
    EXPECT_TRUE(followed.isEmpty());
}

// Given as an ordered map, upgrades run in insertion order: B's pair is reported before A's. The
// feed list keeps its own order.
TEST_F(FeedUrlUpgrades, OrderedMapOfUpgradesIsAppliedInOrder) {
    const QString other_http = QStringLiteral("http://b.example/rss");
    const QString other_https = QStringLiteral("https://b.example/rss");
    feeds = {feed(QStringLiteral("A"), http), feed(QStringLiteral("B"), other_http)};
    OrderedMap<FeedConfig> upgrades;
    upgrades.insert(other_http, feed(QStringLiteral("B"), other_https));
    upgrades.insert(http, feed(QStringLiteral("A"), https));
    ASSERT_TRUE(_apply_feed_url_upgrades(feeds, statuses, upgrades, follow));
    EXPECT_EQ(urls(), QStringList({https, other_https}));
    EXPECT_EQ(followed, (QList<std::pair<QString, QString>>{{other_http, other_https}, {http, https}}));
}

} // namespace
} // namespace merevane
