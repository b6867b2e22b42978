/*
 * Tests the update check. parse_version reads version text as four numbers.
 * latest_version_from_list and parse_update_manifest read the two downloaded files.
 * evaluate_update and startup_update_expired keep a grace-period record in AppSettings, and
 * fetch_update_info downloads both files from a local HttpTestServer. The startup and decision
 * tests call evaluate_update first, because it writes the deadline record that later calls read.
 */
#include "app_metadata/app_metadata.h"
#include "rss_service/http_test_server.h"
#include "update_service/update_service.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpTestServer;

// Gives a UTC time at a whole hour, 08:00 unless another is given, so the deadlines below fall at
// that hour.
QDateTime utc(int year, int month, int day, int hour = 8) {
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

// Writes a time in the same form as the stored first-notice time, with a fixed +00:00 suffix.
QString iso(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

UpdateInfo info_for(const QString& version, int days = 30) {
    UpdateInfo info;
    info.latest_version = version;
    info.mandatory_after_days = days;
    return info;
}

// Each part is read as a number that fits an int. A negative part, an overflowing part or a part
// with no digits becomes 0. Missing parts are 0, and parts after the fourth are dropped. For
// example, 2147483648 is one more than the int maximum and gives 0, while 2147483647 is kept.
// Spaces and a plus sign are accepted.
TEST(UpdateVersions, VersionTextReadsAsFourBoundedNumbers) {
    const struct {
        const char* text;
        VersionTuple expected;
    } cases[] = {
        {"2026.05.21.1", {2026, 5, 21, 1}},
        {"2026.06.01", {2026, 6, 1, 0}},
        {" 2026 . +6 .x", {2026, 6, 0, 0}},
        {"2026.99999999999999999999", {2026, 0, 0, 0}},
        {"2026.2147483648", {2026, 0, 0, 0}},
        {"2026.2147483647", {2026, 2147483647, 0, 0}},
        {"2026.-3.1", {2026, 0, 1, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
        {"", {0, 0, 0, 0}},
        {"Versionen", {0, 0, 0, 0}},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(parse_version(QString::fromUtf8(entry.text)), entry.expected) << entry.text;
    }
    // The program's own version is written out here, so this test changes with each release.
    EXPECT_EQ(app_version_tuple(), (VersionTuple{2026, 5, 21, 1}));
}

TEST(UpdateVersions, ListNamesOnlyLinesThatAreVersions) {
    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {"Merevane Tray Versionen\n\n2026.06.15|Hinweise\n2026.05.21.1 | alt\n", "2026.06.15"},
        {"2026.05.21.1 | Erste Version\n", "2026.05.21.1"},
        {"0.0.0.0|nichts\n2026.7|x\n", "2026.7"},
        // A captive portal's page: a copyright year on its own line is no version.
        {"<!DOCTYPE html>\n<html><body>\n2027\n</body></html>\n", ""},
        {"Willkommen im Hotel-WLAN\n2027\n", "2027"},
        {"Anmeldung 2027\n(c) 2027 Hotel\n", ""},
        {"", ""},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(latest_version_from_list(QByteArray(entry.body)), QString::fromUtf8(entry.expected))
            << entry.body;
    }
}

// A missing grace period gives 30, 12.9 is cut to 12, a padded string is read, and a negative
// value is kept as it is. A non-number, null, a value too large, JSON that is not an object, or
// HTML throws UpdateCheckError.
TEST(UpdateManifest, FieldsAndGracePeriodsAreReadOrTheManifestFails) {
    const struct {
        const char* body;
        std::optional<int> days; // nothing: the manifest fails
    } cases[] = {
        {R"({"latest_version": "2026.06.01", "mandatory_after_days": 7})", 7},
        {R"({"latest_version": "2026.06.01"})", 30},
        {R"({"latest_version": "2026.06.01", "mandatory_after_days": 12.9})", 12},
        {R"({"latest_version": "2026.06.01", "mandatory_after_days": " 90 "})", 90},
        {R"({"latest_version": "2026.06.01", "mandatory_after_days": -5})", -5},
        {R"({"latest_version": "2026.06.01", "mandatory_after_days": "abc"})", std::nullopt},
        {R"({"latest_version": "2026.06.01", "mandatory_after_days": null})", std::nullopt},
        {R"({"latest_version": "2026.06.01", "mandatory_after_days": 1e300})", std::nullopt},
        {R"({"latest_version": "2026.06.01", "mandatory_after_days": 2000000000})", std::nullopt},
        {R"(["2026.06.01"])", std::nullopt},
        {"<html><body>Bitte anmelden</body></html>", std::nullopt},
    };
    for (const auto& entry : cases) {
        if (!entry.days) {
            EXPECT_THROW(parse_update_manifest(QByteArray(entry.body)), UpdateCheckError) << entry.body;
            continue;
        }
        const std::optional<UpdateInfo> info = parse_update_manifest(QByteArray(entry.body));
        ASSERT_TRUE(info.has_value()) << entry.body;
        EXPECT_EQ(info->mandatory_after_days, *entry.days) << entry.body;
        EXPECT_EQ(info->latest_version, QStringLiteral("2026.06.01"));
    }
    // A blank latest_version gives no update info instead of an error.
    EXPECT_FALSE(parse_update_manifest(R"({"latest_version": "  ", "message": "x"})").has_value());
}

TEST(UpdateDecisionTest, ANewerVersionStartsItsGracePeriodOnceAndEndsInTheDuty) {
    AppSettings settings;
    const UpdateInfo newer = info_for(QStringLiteral("2026.06.01"));
    // The first sight of a newer version records that version and the time as the first notice.
    // The deadline is the first notice plus 30 days, 2026-05-31 08:00.
    const UpdateDecision first = evaluate_update(settings, newer, utc(2026, 5, 1));
    EXPECT_TRUE(first.update_available);
    EXPECT_FALSE(first.expired);
    EXPECT_EQ(settings.update_deadline_version, QStringLiteral("2026.06.01"));
    EXPECT_EQ(settings.update_deadline_first_notice_iso, QStringLiteral("2026-05-01T08:00:00+00:00"));
    EXPECT_EQ(update_notice_text(first),
              QStringLiteral(
                  "Eine neue Version 2026.06.01 ist verfügbar. Spätestens ab 2026-05-31 muss aktualisiert "
                  "werden."));

    // Seen again later: the first notice stays.
    const UpdateDecision later = evaluate_update(settings, newer, utc(2026, 5, 31, 7));
    EXPECT_FALSE(later.expired);
    EXPECT_EQ(later.first_notice_iso, QStringLiteral("2026-05-01T08:00:00+00:00"));
    // The deadline counts as reached at that exact time: at 07:00 the period is still running, and
    // at 08:00 it is over.
    const UpdateDecision due = evaluate_update(settings, newer, utc(2026, 5, 31, 8));
    EXPECT_TRUE(due.expired);
    EXPECT_EQ(update_notice_text(due),
              QStringLiteral("Die Version 2026.05.21.1 ist älter als die veröffentlichte "
                             "Version 2026.06.01. Die 30-Tage-Frist ist abgelaufen."));

    // A still newer version starts a new period; the own version empties the record.
    EXPECT_FALSE(evaluate_update(settings, info_for(QStringLiteral("2026.07.01")), utc(2026, 6, 2)).expired);
    EXPECT_EQ(settings.update_deadline_first_notice_iso, QStringLiteral("2026-06-02T08:00:00+00:00"));
    // Meeting the program's own version clears all three deadline fields.
    EXPECT_FALSE(
        evaluate_update(settings, info_for(QLatin1String(APP_VERSION)), utc(2026, 6, 3)).update_available);
    EXPECT_TRUE(settings.update_deadline_version.isEmpty());
    EXPECT_TRUE(settings.update_deadline_first_notice_iso.isEmpty());
    EXPECT_TRUE(settings.update_deadline_protected.isEmpty());
}

TEST(UpdateDecisionTest, GracePeriodsFollowTheManifest) {
    const struct {
        int days;
        int effective;
    } cases[] = {{0, 30}, {-5, 1}, {7, 7}, {90, 90}};
    // The effective grace period is 30 for 0, 1 for any negative value, and the manifest's value
    // otherwise.
    for (const auto& entry : cases) {
        AppSettings settings;
        const UpdateDecision decision =
            evaluate_update(settings, info_for(QStringLiteral("2026.06.01"), entry.days), utc(2026, 5, 1));
        EXPECT_EQ(decision.deadline_iso, iso(utc(2026, 5, 1).addDays(entry.effective))) << entry.days;
    }
}

TEST(UpdateStartupTest, TheOfflineTestEndsOnlyAnOutdatedProgramAfterItsOwnDeadline) {
    const struct {
        const char* name;
        const char* version;
        int grace_days;
        int days_later;
        bool expired;
        bool record_kept;
    } cases[] = {
        {"30 days passed", "2026.06.01", 30, 30, true, true},
        {"29 days passed", "2026.06.01", 30, 29, false, true},
        {"90-day period, day 31", "2026.06.01", 90, 31, false, true},
        {"90-day period, day 90", "2026.06.01", 90, 90, true, true},
        // The user installed that version (or a newer one) after the deadline.
        {"updated to it", APP_VERSION, 30, 60, false, false},
        {"older than the program", "2026.01.01", 30, 60, false, false},
    };
    // The record comes from evaluate_update, with its version then swapped. It counts as expired
    // only when that version is newer than the program and the recorded grace days have passed
    // since the first notice, so a 90-day period is not over on day 31. A version that is not
    // newer clears the record, and changed reports that.
    for (const auto& entry : cases) {
        AppSettings settings;
        evaluate_update(settings, info_for(QStringLiteral("2026.06.01"), entry.grace_days), utc(2026, 5, 1));
        settings.update_deadline_version = QString::fromUtf8(entry.version);
        bool changed = false;
        const std::optional<QString> expired =
            startup_update_expired(settings, utc(2026, 5, 1).addDays(entry.days_later), &changed);
        EXPECT_EQ(expired.has_value(), entry.expired) << entry.name;
        EXPECT_EQ(!settings.update_deadline_version.isEmpty(), entry.record_kept) << entry.name;
        EXPECT_EQ(changed, !entry.record_kept) << entry.name;
    }
}

TEST(UpdateStartupTest, TimesInTheFutureDoNotPostponeChecksOrDeadlines) {
    const QDateTime now = utc(2026, 6, 1);
    // A check is due when the last one is in the future, cannot be read, is empty, or is 24 hours
    // old or more. At 23 hours it is not yet due.
    EXPECT_TRUE(update_check_due(iso(now.addYears(3)), now));
    EXPECT_TRUE(update_check_due(QStringLiteral("kaputt"), now));
    EXPECT_TRUE(update_check_due({}, now));
    EXPECT_FALSE(update_check_due(iso(now.addSecs(-23 * 3600)), now));
    EXPECT_TRUE(update_check_due(iso(now.addSecs(-24 * 3600)), now));

    AppSettings settings;
    settings.update_deadline_version = QStringLiteral("2026.06.01");
    // A first notice in the future is reset to the current time, and changed is set. The 30-day
    // deadline is then counted from the current time, so a clock set far ahead cannot push it
    // back.
    settings.update_deadline_first_notice_iso = iso(now.addYears(5));
    bool changed = false;
    EXPECT_FALSE(startup_update_expired(settings, now, &changed).has_value());
    EXPECT_TRUE(changed);
    EXPECT_EQ(settings.update_deadline_first_notice_iso, iso(now));
    const UpdateDecision decision = evaluate_update(settings, info_for(QStringLiteral("2026.06.01")), now);
    EXPECT_EQ(decision.deadline_iso, iso(now.addDays(30)));
}

// The update files on 127.0.0.1.
class UpdateServer {
public:
    QByteArray manifest = R"({"latest_version": "2026.06.01", "mandatory_after_days": 7})";
    QByteArray list = "2026.06.01|Neu\n";
    // When set, this replaces the normal routing for every request.
    std::function<HttpResponse(const HttpRequest&)> override;
    // Requests are routed by how their path ends. Anything else gets a 404.
    HttpTestServer server{[this](const HttpRequest& request) {
        if (override) {
            return override(request);
        }
        if (request.target.endsWith("/update.json")) {
            return HttpResponse::ok(manifest, "application/json");
        }
        if (request.target.endsWith("/versions.txt")) {
            return HttpResponse::ok(list, "text/plain");
        }
        return HttpResponse::error(404, "Not Found");
    }};
    // The base URL ends in /tray/, and the two file names are appended to it.
    QString base() const { return server.url(QStringLiteral("/tray/")); }
};

TEST(UpdateFetch, ManifestAndListAreAskedForWithTheirHeaders) {
    UpdateServer files;
    files.list = "Versionen\n\n2026.06.15|Hinweise\n";
    // Both files are fetched, manifest first. The version comes from the list (2026.06.15), while
    // the grace period of 7 comes from the manifest.
    const std::optional<UpdateInfo> info = fetch_update_info(files.base(), 5);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->latest_version, QStringLiteral("2026.06.15"));
    EXPECT_EQ(info->mandatory_after_days, 7);
    const QList<HttpRequest> requests = files.server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].target, QByteArray("/tray/update.json"));
    EXPECT_EQ(requests[0].header_values("Accept").value(0), QByteArray("application/json"));
    EXPECT_EQ(requests[0].header_values("User-Agent").value(0), QByteArray("MerevaneTray UpdateCheck"));
    EXPECT_EQ(requests[1].target, QByteArray("/tray/versions.txt"));
    EXPECT_EQ(requests[1].header_values("Accept").value(0), QByteArray("text/plain, text/html, */*"));
    EXPECT_EQ(requests[1].header_values("User-Agent").value(0), QByteArray("MerevaneTray VersionCheck"));

    // Without a manifest the list's version comes with the default fields.
    files.manifest = "nicht json";
    // With a broken manifest, the list's version is used with 30 days, a fixed message and a notes
    // link to the list itself.
    const std::optional<UpdateInfo> listed = fetch_update_info(files.base(), 5);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->mandatory_after_days, 30);
    EXPECT_EQ(listed->message, QStringLiteral("Neue Version laut Online-Versionsliste verfügbar."));
    EXPECT_EQ(listed->release_notes_url, files.server.url(QStringLiteral("/tray/versions.txt")));
}

// Each bad answer must end in UpdateCheckError within bounded time rather than hang or be
// accepted. The cases are a portal page, an oversized body, a body without end, a server that
// sends slowly, and absurd numbers.
TEST(UpdateFetch, PortalsHugeBodiesTricklingServersAndAbsurdNumbersAreFailedChecks) {
    const QByteArray portal = "<!DOCTYPE html>\n<html><body>\n<p>Hotel-WLAN</p>\n2027\n</body></html>\n";
    const struct {
        const char* name;
        std::function<HttpResponse(const HttpRequest&)> answer;
    } cases[] = {
        {"captive portal", [&](const HttpRequest&) { return HttpResponse::ok(portal, "text/html"); }},
        {"10 MB body",
         [](const HttpRequest&) {
             return HttpResponse::ok(QByteArray(10 * 1024 * 1024, 'x'), "text/plain");
         }},
        {"endless body", [](const HttpRequest&) { return HttpResponse::endless(); }},
        {"trickling", [](const HttpRequest&) { return HttpResponse::trickle(); }},
        {"absurd numbers",
         [](const HttpRequest& request) {
             // Only the manifest answers, with a grace period too large to use, and the list gets
             // a 404, so no usable source is left.
             return request.target.endsWith("update.json")
                        ? HttpResponse::ok(R"({"latest_version": "9999", "mandatory_after_days": 1e300})")
                        : HttpResponse::error(404, "Not Found");
         }},
    };
    for (const auto& entry : cases) {
        UpdateServer files;
        files.override = entry.answer;
        QElapsedTimer clock;
        clock.start();
        // The timeout argument here is 1, which keeps the whole case under the 30000 ms bound
        // checked below.
        EXPECT_THROW(fetch_update_info(files.base(), 1), UpdateCheckError) << entry.name;
        // Three times the timeout per request, and two requests: never the whole run.
        EXPECT_LT(clock.elapsed(), 30000) << entry.name;
    }
}

} // namespace
} // namespace merevane
