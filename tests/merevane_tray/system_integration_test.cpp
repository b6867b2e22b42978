/*
 * Exercises the tray application's system area, including the autostart entry, the update check
 * and the error report, against a temporary data folder, a temporary XDG_CONFIG_HOME and local
 * HTTP servers. The fixture's make_app saves settings with one local feed and applies an optional
 * preparation step. It then builds the application with short timings and replaces each dialog and
 * desktop call with a recorder in DialogLog, whose queued answers feed the question boxes in
 * order. Update tests point the system area at an UpdateFiles server and wait for
 * update_check_done. Error-report tests run report_issue until error_report_done, then read the
 * ZIP with libzip and the mail draft as raw bytes; free helpers build archives and split MIME
 * parts and compose arguments for these checks.
 */
#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/system_area.h"
#include "rss_service/http_test_server.h"
#include "settings_store/autostart.h"
#include "support/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <zip.h>

namespace merevane {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpTestServer;
using test::process_until;
using test::read_log;
using test::write_file;

// A UTC time stamp that many days before now, with an explicit "+00:00" offset; 0 gives the
// present moment.
QString iso_days_ago(int days) {
    return QDateTime::currentDateTimeUtc().addDays(-days).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral("+00:00");
}

// What the boxes and the desktop were asked to do.
struct DialogLog {
    QStringList information;
    QStringList questions;
    QStringList errors;
    // URLs handed to open_url, in order.
    QList<QUrl> opened;
    // Each started program with its arguments, joined by single spaces.
    QStringList programs;
    QStringList clipboard;
    // Answers to the questions in order; afterwards `answer`.
    QList<bool> answers;
    bool answer = true;
    // What open_url reports back to the application.
    bool open_result = true;
};

class SystemIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is kept and the variable points at the temporary folder, so autostart
        // entries are written there and not in the user's configuration.
        saved_config_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    }
    void TearDown() override {
        // The application is destroyed before the variable is restored, so nothing it does while
        // closing uses the real configuration folder.
        app_.reset();
        qputenv("XDG_CONFIG_HOME", saved_config_);
    }

    // development_run is passed through to the timings unchanged; the default is true.
    MerevaneTrayApp& make_app(const std::function<void(AppSettings&)>& prepare = {},
                              std::optional<bool> development_run = true) {
        {
            JsonSettingsStore store(data_.path());
            AppSettings settings;
            // Cleared so the settings hold exactly one feed before prepare runs.
            settings.feeds.clear();
            settings.feeds.append(FeedConfig{QStringLiteral("Lokal"),
                                             QStringLiteral("http://127.0.0.1:9/feed"),
                                             QStringLiteral("Astronomie"), QStringLiteral("de"), true, true});
            if (prepare) {
                prepare(settings);
            }
            // Written before construction, so the application loads these values.
            store.save(settings);
        }
        CheckTimings timings = test::quiet_timings(2, 3);
        timings.development_run = development_run;
        app_ = std::make_unique<MerevaneTrayApp>(data_.path(), timings);
        SystemArea::SystemDialogs dialogs;
        dialogs.information = [this](const QString& text) { log_.information.append(text); };
        dialogs.question = [this](const QString& text) {
            log_.questions.append(text);
            // Each question is logged before it is answered, so tests can count questions as well
            // as check the answers.
            return log_.answers.isEmpty() ? log_.answer : log_.answers.takeFirst();
        };
        dialogs.error = [this](const QString& text) { log_.errors.append(text); };
        dialogs.open_url = [this](const QUrl& url) {
            log_.opened.append(url);
            return log_.open_result;
        };
        // Every start is recorded and reported as successful.
        dialogs.start_program = [this](const QString& program, const QStringList& arguments) {
            log_.programs.append(program + u' ' + arguments.join(u' '));
            return true;
        };
        dialogs.set_clipboard = [this](const QString& text) { log_.clipboard.append(text); };
        app_->system_area().set_system_dialogs(dialogs);
        return *app_;
    }

    // Reads the file again, which shows what was saved rather than what the application holds in
    // memory.
    AppSettings stored_settings() { return JsonSettingsStore(data_.path()).load(); }

    QTemporaryDir data_;
    QTemporaryDir config_;
    QByteArray saved_config_;
    std::unique_ptr<MerevaneTrayApp> app_;
    DialogLog log_;
};

// Autostart.

TEST_F(SystemIntegration, TheTrayToggleSwitchesTheEntryAndTellsTheWindow) {
    MerevaneTrayApp& app = make_app();
    QList<bool> told;
    QObject::connect(&app, &MerevaneTrayApp::autostart_setting_changed, [&](bool on) { told.append(on); });
    // Without an argument the call flips the setting, here from off to on.
    app.system_area().toggle_autostart();
    EXPECT_TRUE(app.settings().autostart_enabled);
    EXPECT_TRUE(stored_settings().autostart_enabled);
    EXPECT_TRUE(autostart_status(true).enabled_ok());
    // A check box the user clicked says what it wants.
    app.system_area().toggle_autostart(true);
    EXPECT_TRUE(QFileInfo::exists(user_autostart_path()));
    app.system_area().toggle_autostart();
    EXPECT_FALSE(app.settings().autostart_enabled);
    EXPECT_FALSE(QFileInfo::exists(user_autostart_path()));
    EXPECT_EQ(told, (QList<bool>{true, true, false}));
    EXPECT_TRUE(log_.errors.isEmpty());
}

TEST_F(SystemIntegration, AFailedSwitchShowsTheErrorOnceAndKeepsTheOldSetting) {
    MerevaneTrayApp& app = make_app();
    // An empty file named "autostart" in the config folder stands where the entry's folder has to
    // be created, so the switch fails.
    QFile blocker(config_.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QList<bool> told;
    QObject::connect(&app, &MerevaneTrayApp::autostart_setting_changed, [&](bool on) { told.append(on); });
    app.system_area().toggle_autostart();
    // The error may come through the event loop, so the test waits for it up to 5 seconds.
    process_until([&] { return !log_.errors.isEmpty(); }, 5000);
    ASSERT_EQ(log_.errors.size(), 1);
    EXPECT_TRUE(log_.errors[0].startsWith(QStringLiteral("Autostart konnte nicht geändert werden:\n")));
    EXPECT_FALSE(app.settings().autostart_enabled);
    EXPECT_FALSE(stored_settings().autostart_enabled);
    // The window is told once, with the unchanged value.
    EXPECT_EQ(told, QList<bool>{false});
}

TEST_F(SystemIntegration, ADisabledEntryIsRepairedAtConstructionAndTheDiagnosisShowsIt) {
    // A disabled entry is written before the application exists, so construction finds it.
    QDir().mkpath(user_autostart_dir());
    QFile entry(user_autostart_path());
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nExec=" + autostart_command().toUtf8() +
                "\nX-GNOME-Autostart-enabled=false\n");
    entry.close();
    // Autostart is on in the settings and development_run is false; the test expects construction
    // to repair the entry.
    MerevaneTrayApp& app = make_app([](AppSettings& settings) { settings.autostart_enabled = true; }, false);
    ASSERT_TRUE(app.system_area().autostart_startup_status().has_value());
    EXPECT_TRUE(app.system_area().autostart_startup_status()->repaired);
    EXPECT_TRUE(autostart_status(true).enabled_ok());
    const QString text = app.system_area()._autostart_diagnostics_text();
    EXPECT_TRUE(text.contains(QStringLiteral("\n\nStatus direkt nach App-Start:\nAutostart-Diagnose:\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Beim Start repariert: Ja")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("Fehler: (keiner)\n")));
    // After a user toggle the diagnosis no longer shows the state recorded at start.
    app.system_area().toggle_autostart();
    EXPECT_FALSE(app.system_area()._autostart_diagnostics_text().contains(
        QStringLiteral("Status direkt nach App-Start:")));
}

// Update check against files on 127.0.0.1.

class UpdateFiles {
public:
    // The update manifest the server returns.
    QByteArray manifest = R"({"latest_version": "2026.06.01", "mandatory_after_days": 30})";
    // The version list, one "version|text" line.
    QByteArray list = "2026.06.01|Neu\n";
    // When set, every request gets an HTML page, whatever its target.
    bool portal = false;
    // Requests ending in "/update.json" get the manifest; every other target gets the list.
    HttpTestServer server{[this](const HttpRequest& request) {
        if (portal) {
            return HttpResponse::ok("<html><body>\nAnmeldung\n2027\n</body></html>\n", "text/html");
        }
        if (request.target.endsWith("/update.json")) {
            return HttpResponse::ok(manifest, "application/json");
        }
        return HttpResponse::ok(list, "text/plain");
    }};
    // Base address under "/tray/", where both files are served.
    QString base() const { return server.url(QStringLiteral("/tray/")); }
};

// Connects before queueing, so an emission inside queue_update_check is not missed; returns false
// if no completion arrived within process_until's limit.
bool run_update_check(MerevaneTrayApp& app, bool force) {
    bool done = false;
    const auto connection = QObject::connect(&app, &MerevaneTrayApp::update_check_done, [&] { done = true; });
    app.system_area().queue_update_check(force);
    process_until([&] { return done; });
    // Disconnected because the lambda refers to the local `done`, which ends with this call.
    QObject::disconnect(connection);
    return done;
}

TEST_F(SystemIntegration, ANewerVersionIsAnnouncedOnceAndOnlyForcedChecksRepeatWithinADay) {
    UpdateFiles files;
    MerevaneTrayApp& app = make_app();
    app.system_area().set_update_base_url(files.base());
    // A first, non-forced check runs because no earlier check time is stored.
    ASSERT_TRUE(run_update_check(app, false));
    process_until([&] { return !log_.information.isEmpty(); }, 5000);
    ASSERT_EQ(log_.information.size(), 1);
    EXPECT_TRUE(
        log_.information[0].startsWith(QStringLiteral("Eine neue Version 2026.06.01 ist verfügbar.")));
    EXPECT_EQ(stored_settings().last_update_notice_version, QStringLiteral("2026.06.01"));

    // Requests counted here, so the forced check's two requests can be told apart from earlier
    // ones.
    const qsizetype requests = files.server.requests().size();
    app.system_area().queue_update_check(false); // less than a day later: nothing
    EXPECT_FALSE(app.system_area().update_running());
    ASSERT_TRUE(run_update_check(app, true));
    EXPECT_EQ(files.server.requests().size(), requests + 2);
    // Runs events for 300 ms so a late second announcement would still be counted.
    process_until([] { return false; }, 300);
    // The version already announced is not announced again.
    EXPECT_EQ(log_.information.size(), 1);
}

TEST_F(SystemIntegration, AFailedCheckChangesNothingButTheCheckTime) {
    UpdateFiles files;
    // The portal page replaces both files, so the check cannot read a version.
    files.portal = true;
    MerevaneTrayApp& app = make_app([](AppSettings& settings) {
        settings.update_deadline_version = QStringLiteral("2026.06.01");
        // A deadline three days old must survive the failed check.
        settings.update_deadline_first_notice_iso = iso_days_ago(3);
    });
    app.system_area().set_update_base_url(files.base());
    ASSERT_TRUE(run_update_check(app, true));
    const AppSettings stored = stored_settings();
    EXPECT_EQ(stored.update_deadline_version, QStringLiteral("2026.06.01"));
    // The check time is stored although the check failed.
    EXPECT_FALSE(stored.last_update_check_iso.isEmpty());
    EXPECT_TRUE(stored.last_update_notice_version.isEmpty());
    EXPECT_TRUE(log_.information.isEmpty());
    EXPECT_FALSE(app.quitting());
}

TEST_F(SystemIntegration, AnOverdueUpdateEndsTheProgramAtStartButNotOnceItIsInstalled) {
    const struct {
        const char* name;
        const char* stored_version;
        bool quits;
    } cases[] = {
        {"overdue", "2026.06.01", true},
        {"installed", APP_VERSION, false},
    };
    // Two cases: a stored deadline for another version quits, while one for the running version
    // (APP_VERSION) is cleared.
    for (const auto& entry : cases) {
        // The log is reset per case so questions and opened URLs are counted per case.
        log_ = {};
        log_.answer = true;
        MerevaneTrayApp& app = make_app([&](AppSettings& settings) {
            settings.update_deadline_version = QString::fromUtf8(entry.stored_version);
            // First notice 31 days ago, past the 30-day limit named in the expected message; the
            // check time of today keeps the network untouched.
            settings.update_deadline_first_notice_iso = iso_days_ago(31);
            settings.last_update_check_iso = iso_days_ago(0);
        });
        // Never contacted: the last check is recent.
        app.system_area().set_update_base_url(QStringLiteral("https://127.0.0.1:9/tray/"));
        bool quit = false;
        QObject::connect(&app, &MerevaneTrayApp::quit_requested, [&] { quit = true; });
        app.system_area()._queue_startup_update_check();
        // A long wait when a quit is expected, and a short one when its absence is the point.
        process_until([&] { return quit; }, entry.quits ? 10000 : 500);
        EXPECT_EQ(quit, entry.quits) << entry.name;
        if (entry.quits) {
            ASSERT_EQ(log_.questions.size(), 1);
            EXPECT_EQ(log_.questions[0],
                      QStringLiteral(
                          "Für Merevane Tray ist die Version 2026.06.01 verfügbar.\n\nDie 30-Tage-Frist für "
                          "verpflichtende Updates ist abgelaufen. Die App beendet sich jetzt, damit die neue "
                          "Version installiert werden kann.\n\nUpdate-Seite öffnen?"));
            // The answer true opens the update page at the base address.
            EXPECT_EQ(log_.opened, QList<QUrl>{QUrl(QStringLiteral("https://127.0.0.1:9/tray/"))});
        } else {
            EXPECT_TRUE(log_.questions.isEmpty());
            // A deadline for the version that is already running is dropped from the stored
            // settings.
            EXPECT_TRUE(stored_settings().update_deadline_version.isEmpty()) << entry.name;
        }
        // The application is destroyed before the next case writes settings into the same folder.
        app_.reset();
    }
}

// Without an update address there is no update duty: a record from another build or a loaded backup is
// dropped at start instead of ending the program at every start, and "Update prüfen" says why it does nothing.
TEST_F(SystemIntegration, WithoutAnUpdateAddressAStoredDeadlineNeverEndsTheProgram) {
    MerevaneTrayApp& app = make_app([](AppSettings& settings) {
        settings.update_deadline_version = QStringLiteral("2026.06.01");
        settings.update_deadline_first_notice_iso = iso_days_ago(90);
        settings.update_deadline_protected = QStringLiteral("anything");
    });
    // An empty base address means no update address at all.
    app.system_area().set_update_base_url({});
    bool quit = false;
    QObject::connect(&app, &MerevaneTrayApp::quit_requested, [&] { quit = true; });
    // The log length before the check, so only lines written after it are searched.
    const qsizetype log_before = read_log().size();
    app.system_area()._queue_startup_update_check();
    process_until([&] { return quit; }, 1000);
    EXPECT_FALSE(quit);
    EXPECT_FALSE(app.quitting());
    EXPECT_TRUE(log_.questions.isEmpty());
    const AppSettings stored = stored_settings();
    EXPECT_TRUE(stored.update_deadline_version.isEmpty());
    EXPECT_TRUE(stored.update_deadline_first_notice_iso.isEmpty());
    EXPECT_TRUE(stored.update_deadline_protected.isEmpty());
    // Even a forced check does not start without an address.
    app.system_area().queue_update_check(true);
    EXPECT_FALSE(app.system_area().update_running());
    const QString log = read_log().mid(log_before);
    EXPECT_TRUE(log.contains(QStringLiteral("Update-Frist ohne Update-Adresse verworfen | version=2026.06.01")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Update-Prüfung nicht möglich: keine Update-Adresse eingerichtet")));
}

TEST_F(SystemIntegration, AnExpiredDeadlineFoundByACheckShowsTheExitDialog) {
    UpdateFiles files;
    MerevaneTrayApp& app = make_app([](AppSettings& settings) {
        settings.update_deadline_version = QStringLiteral("2026.06.01");
        // First notice 40 days ago, beyond the limit the expected message names.
        settings.update_deadline_first_notice_iso = iso_days_ago(40);
    });
    app.system_area().set_update_base_url(files.base());
    // The answer false leaves the update page unopened, but the quit is still expected.
    log_.answer = false;
    bool quit = false;
    QObject::connect(&app, &MerevaneTrayApp::quit_requested, [&] { quit = true; });
    ASSERT_TRUE(run_update_check(app, true));
    ASSERT_TRUE(process_until([&] { return quit; }, 10000));
    ASSERT_EQ(log_.questions.size(), 1);
    EXPECT_TRUE(log_.questions[0].startsWith(
        QStringLiteral("Die Version 2026.05.21.1 ist älter als die veröffentlichte Version 2026.06.01. Die "
                       "30-Tage-Frist ist abgelaufen."
                       "\n\nBitte installieren Sie die neue Version.\n\nUpdate-Seite öffnen?")));
    EXPECT_TRUE(log_.opened.isEmpty());
}

TEST_F(SystemIntegration, AFinishedFeedCheckAsksForTheUpdateCheckAndAnOfflineOneDoesNot) {
    // A feed with one item, so a check that reaches it yields a headline.
    const QByteArray rss =
        R"(<?xml version="1.0"?><rss version="2.0"><channel><title>T</title>)"
        R"(<item><guid>a1</guid><title>Schlagzeile eins</title><link>https://example.org/1</link>)"
        R"(<pubDate>Sun, 17 May 2026 08:00:00 GMT</pubDate></item></channel></rss>)";
    // The feed, the manifest reporting a version, and for any other target a list.
    HttpTestServer server([&](const HttpRequest& request) {
        if (request.target == "/feed.xml") {
            return HttpResponse::ok(rss);
        }
        if (request.target.endsWith("/update.json")) {
            return HttpResponse::ok(R"({"latest_version": "2026.05.21.1"})", "application/json");
        }
        return HttpResponse::ok("2026.05.21.1|x\n", "text/plain");
    });
    // Counts only requests below "/tray/", that is the update files and not the feed.
    const auto update_requests = [&] {
        int count = 0;
        for (const HttpRequest& request : server.requests()) {
            count += request.target.startsWith("/tray/") ? 1 : 0;
        }
        return count;
    };
    const struct {
        const char* name;
        QString feed_url;
        bool asks;
    } cases[] = {
        {"offline", QStringLiteral("http://127.0.0.1:9/feed.xml"), false},
        {"headlines", server.url(QStringLiteral("/feed.xml")), true},
    };
    for (const auto& entry : cases) {
        MerevaneTrayApp& app = make_app([&](AppSettings& settings) {
            settings.feeds[0].url = entry.feed_url;
            // Sound is switched off so the check's evaluation plays nothing.
            settings.sound_enabled = false;
        });
        app.system_area().set_update_base_url(server.url(QStringLiteral("/tray/")));
        bool evaluated = false;
        bool update_done = false;
        QObject::connect(&app, &MerevaneTrayApp::check_evaluated, [&] { evaluated = true; });
        QObject::connect(&app, &MerevaneTrayApp::update_check_done, [&] { update_done = true; });
        const int before = update_requests();
        app.check_area().trigger_check();
        ASSERT_TRUE(process_until([&] { return evaluated; })) << entry.name;
        // Compares whether completion arrived in time with whether it was expected, waiting 30 s
        // or 0.5 s.
        EXPECT_EQ(process_until([&] { return update_done; }, entry.asks ? 30000 : 500), entry.asks)
            << entry.name;
        // A check that asks for updates fetches two update files; the offline case fetches none.
        EXPECT_EQ(update_requests() - before, entry.asks ? 2 : 0) << entry.name;
        // Workers finish before the application is destroyed.
        app.wait_for_workers(5000);
        app_.reset();
    }
}

// Error report.

QStringList zip_member_names(const QString& path) {
    // Returns an empty list when the archive cannot be opened.
    QStringList names;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        return names;
    }
    // Names in archive order; index is converted because zip_get_name takes an unsigned index.
    for (zip_int64_t index = 0; index < zip_get_num_entries(archive, 0); ++index) {
        names.append(QString::fromUtf8(zip_get_name(archive, static_cast<zip_uint64_t>(index), 0)));
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return names;
}

// JSON for an archive with one feed and `headlines` items, each with its own title and link from
// the index; a comma goes before every item but the first.
QByteArray big_archive(int headlines) {
    QByteArray data = R"({"version": 1, "feeds": {"https://example.org/feed": {"headlines": [)";
    for (int index = 0; index < headlines; ++index) {
        data +=
            (index > 0 ? "," : "") +
            QStringLiteral(
                R"({"title": "Schlagzeile %1", "link": "https://example.org/a/%1", "published": "2026-05-21T08:00:00+00:00"})")
                .arg(index)
                .toUtf8();
    }
    return data + "]}}}";
}

// Splits at every occurrence of the separator: "x|y|" with "|" gives "x", "y" and a trailing empty
// part.
QList<QByteArray> split_on(const QByteArray& text, const QByteArray& separator) {
    QList<QByteArray> parts;
    qsizetype from = 0;
    // The search continues after the last separator, so separators never overlap.
    for (qsizetype at = text.indexOf(separator); at >= 0; at = text.indexOf(separator, from)) {
        parts.append(text.mid(from, at - from));
        from = at + separator.size();
    }
    parts.append(text.mid(from));
    return parts;
}

class ErrorReport : public SystemIntegration {
protected:
    // Runs "Fehler melden" to its end; the ZIP's path, empty when none was made.
    QString report(MerevaneTrayApp& app) {
        QString zip_path;
        // "-" marks "no signal yet", because a successful report sends an empty error text.
        QString failure = QStringLiteral("-");
        const auto connection = QObject::connect(&app, &MerevaneTrayApp::error_report_done,
                                                 [&](const QString& path, const QString& error) {
                                                     zip_path = path;
                                                     failure = error;
                                                 });
        app.system_area().report_issue();
        // Packing a large archive may take long, so the limit is 120 seconds.
        EXPECT_TRUE(process_until([&] { return failure != QStringLiteral("-"); }, 120000));
        QObject::disconnect(connection);
        // The boxes after the signal.
        process_until([] { return false; }, 100);
        return zip_path;
    }
};

TEST_F(ErrorReport, TheZipHoldsEveryMemberWithHangReportsAndAHundredThousandHeadlines) {
    MerevaneTrayApp& app = make_app();
    // A hang report file in the data folder, which the ZIP must carry as its own member.
    write_file(QDir(data_.path()).filePath(QStringLiteral("gui-haengerberichte.txt")), "Hänger um 08:00\n");
    // 100000 headlines make a large member, to check compression and that packing leaves the UI
    // thread alone.
    const QByteArray archive = big_archive(100000);
    write_file(app.archive().path(), archive);
    write_file(QDir(data_.path()).filePath(QStringLiteral("rss-feed-vorschlaege.json")), R"({"feeds": []})");
    get_logger().info(QStringLiteral("Vor dem Fehlerbericht"));
    // True continues with the report; false declines opening the folder.
    log_.answers = {true, false};
    // The latency count before the report, compared with the count after it at the end.
    const qsizetype events_before = app.latency_monitor().gui_latency_events().size();

    const QString zip_path = report(app);
    ASSERT_FALSE(zip_path.isEmpty());
    EXPECT_TRUE(QFileInfo(zip_path).fileName().startsWith(QStringLiteral("merevane-tray-fehlerbericht-")));
    EXPECT_EQ(QFileInfo(zip_path).absolutePath(),
              QDir(data_.path()).filePath(QStringLiteral("fehlerberichte")));
    // The integrity test runs only where an unzip program is installed.
    if (!QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty()) {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), QStringLiteral("-q"), zip_path});
        ASSERT_TRUE(unzip.waitForFinished(60000));
        EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().toStdString();
    }
    const QStringList expected{
        QStringLiteral("system.txt"),
        QStringLiteral("autostart-diagnose.txt"),
        QStringLiteral("vorlese-diagnose.txt"),
        QStringLiteral("feed-gesundheit.txt"),
        QStringLiteral("vorlese-warteschlange.txt"),
        QStringLiteral("nicht-bestaetigte-vorlesungen.txt"),
        QStringLiteral("uebergebene-vorlesungen.txt"),
        QStringLiteral("gui-latenz.txt"),
        QStringLiteral("gui-haengerberichte.txt"),
        QStringLiteral("vorlese-warteschlange.html"),
        QStringLiteral("gui-haengerberichte-datei.txt"),
        QStringLiteral("settings.json"),
        QStringLiteral("headline-archive.json"),
        QStringLiteral("rss-feed-vorschlaege.json"),
        QStringLiteral("merevane-tray.log"),
    };
    QStringList names = zip_member_names(zip_path);
    // The speech lists exist only once something was spoken.
    names.removeIf([](const QString& name) {
        return name.contains(QStringLiteral("vorlesungen.")) && !name.endsWith(QStringLiteral(".txt"));
    });
    EXPECT_EQ(names, expected);

    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(zip_path).constData(), ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(zip, "headline-archive.json", 0, &stat), 0);
    // The stored size equals the written archive, and the member is deflated.
    EXPECT_EQ(stat.size, static_cast<zip_uint64_t>(archive.size()));
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    ASSERT_EQ(zip_stat(zip, "gui-haengerberichte-datei.txt", 0, &stat), 0);
    // The byte count of the UTF-8 text, where "ä" takes two bytes.
    EXPECT_EQ(stat.size, QByteArray("Hänger um 08:00\n").size());
    zip_discard(zip);

    // The flow: clipboard, fallback without a mail program, information, question for the folder.
    EXPECT_EQ(log_.clipboard, QStringList{zip_path});
    // The first question asks whether to continue; the second offers the report folder.
    ASSERT_EQ(log_.questions.size(), 2);
    EXPECT_TRUE(log_.questions[0].endsWith(QStringLiteral("\n\nFortfahren?")));
    EXPECT_EQ(log_.questions[1], QStringLiteral("Fehlerbericht-Ordner jetzt öffnen?"));
    ASSERT_EQ(log_.information.size(), 1);
    EXPECT_EQ(log_.information[0],
              QStringLiteral(
                  "Der Fehlerbericht wurde erstellt und der Pfad wurde in die Zwischenablage kopiert.\n\n") +
                  zip_path);
    // Packing happened on the worker: no stall of the UI thread was recorded.
    EXPECT_EQ(app.latency_monitor().gui_latency_events().size(), events_before);
}

TEST_F(ErrorReport, TheDraftIsAMailWithTheZipAttached) {
    MerevaneTrayApp& app = make_app();
    log_.answers = {true, false};
    const QString zip_path = report(app);
    ASSERT_FALSE(zip_path.isEmpty());
    // Exactly one .eml draft is expected next to the ZIP.
    const QStringList drafts =
        QDir(QFileInfo(zip_path).absolutePath()).entryList({QStringLiteral("*.eml")}, QDir::Files);
    ASSERT_EQ(drafts.size(), 1);
    QFile file(QFileInfo(zip_path).absoluteDir().filePath(drafts[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray mail = file.readAll();
    // Once every CR LF is removed, no bare LF may remain.
    EXPECT_FALSE(QByteArray(mail).replace("\r\n", "").contains(QByteArrayView("\n")))
        << "every line ends with CR LF";
    file.seek(0);
    const QByteArray raw = file.readAll();
    const qsizetype header_end = raw.indexOf("\r\n\r\n");
    ASSERT_GT(header_end, 0);
    // Splitting at LF leaves each header line with its trailing CR, except the last.
    const QList<QByteArray> headers = raw.left(header_end).split('\n');
    // Exactly five header lines before the blank line.
    ASSERT_EQ(headers.size(), 5);
    EXPECT_EQ(headers[0], "To: " + QByteArray(SUPPORT_EMAIL) + "\r");
    EXPECT_EQ(headers[1], QByteArray("Subject: Fehlerbericht Merevane Tray\r"));
    EXPECT_EQ(headers[2], QByteArray("X-Unsent: 1\r"));
    EXPECT_EQ(headers[3], QByteArray("MIME-Version: 1.0\r"));
    ASSERT_TRUE(headers[4].startsWith("Content-Type: multipart/mixed; boundary=\""));
    // The last header line has no CR here: the blank line's CR LF CR LF ended the block.
    ASSERT_TRUE(headers[4].endsWith('"'));
    // The text between the quotes: mid starts after the opening quote and chopped removes the
    // closing one.
    const QByteArray boundary = headers[4].mid(headers[4].indexOf('"') + 1).chopped(1);
    EXPECT_TRUE(boundary.startsWith("=_"));
    // Splitting at "--" plus the boundary gives four pieces: preamble, text part, attachment part
    // and the closing "--\r\n".
    const QList<QByteArray> parts = split_on(raw, "--" + boundary);
    ASSERT_EQ(parts.size(), 4) << "preamble, text, attachment, end";
    EXPECT_TRUE(
        parts[1].contains("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                          "Guten Tag,\r\n\r\nim Anhang befindet sich"));
    const QByteArray zip_name = QFileInfo(zip_path).fileName().toUtf8();
    EXPECT_TRUE(parts[2].contains("Content-Disposition: attachment; filename=\"" + zip_name + "\"\r\n"));
    // The Base64 body starts after the attachment's blank line.
    const QByteArray encoded = parts[2].mid(parts[2].indexOf("\r\n\r\n") + 4);
    for (const QByteArray& line : encoded.split('\n')) {
        // Each split piece still holds its CR, so the limit of 77 counts that byte as well.
        EXPECT_LE(line.size(), 77);
    }
    QFile zip(zip_path);
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    // With CR LF removed, the decoded body must equal the ZIP byte for byte.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(encoded).replace("\r\n", "")), zip.readAll());
    EXPECT_EQ(parts[3], QByteArray("--\r\n"));
}

TEST_F(ErrorReport, WithoutAMailProgramTheMailtoLinkNamesTheZip) {
    MerevaneTrayApp& app = make_app();
    log_.answers = {true, false};
    // Without a mail program the fallback opens exactly one mailto link.
    const QString zip_path = report(app);
    ASSERT_FALSE(zip_path.isEmpty());
    ASSERT_EQ(log_.opened.size(), 1);
    // The ZIP path is percent-encoded with "/" left as it is, and the body's line breaks are
    // encoded as "%0A".
    const QByteArray expected = "mailto:" + QByteArray(SUPPORT_EMAIL) +
                                "?subject=Fehlerbericht%20Merevane%20Tray&body=Bitte%20die%20erzeugte%20ZIP-"
                                "Datei%20anh%C3%A4ngen%3A%0A" +
                                QUrl::toPercentEncoding(zip_path, "/") +
                                "%0A%0AKurze%20Fehlerbeschreibung%3A%0A%0A";
    EXPECT_EQ(log_.opened[0].toEncoded(), expected);
}

// Thunderbird's -compose argument as Thunderbird splits it: name=value pairs separated by ",", a value in
// single quotes running to the next "'". Empty when the text does not split that way.
QList<std::pair<QString, QString>> split_compose_fields(const QString& text) {
    // Worked example: "to='x',b='y'" gives ("to","x"), then at moves past the closing quote and
    // the comma to "b='y'", which gives ("b","y"). An empty text gives an empty list.
    QList<std::pair<QString, QString>> fields;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype equals = text.indexOf(u'=', at);
        // A name with no "=" or no quote right after it cannot be split, so the whole result is
        // empty.
        if (equals < 0 || equals + 1 >= text.size() || text[equals + 1] != u'\'') {
            return {};
        }
        const qsizetype close = text.indexOf(u'\'', equals + 2);
        // A closing quote must end the text or be followed by a comma; otherwise the quoted value
        // held a quote.
        if (close < 0 || (close + 1 < text.size() && text[close + 1] != u',')) {
            return {};
        }
        fields.append({text.mid(at, equals - at), text.mid(equals + 2, close - equals - 2)});
        // Skips the closing quote and the comma.
        at = close + 2;
    }
    return fields;
}

TEST(ThunderbirdCompose, PathsWithQuotesAndCommasReachTheAttachmentIntact) {
    // Quotes in the body become spaces, so only the path tests how quotes are carried.
    const QString body = support_mail_body_text().replace(u'\'', u' ');
    // The paths hold quotes, commas, a percent sign, "#", "?", spaces and non-ASCII letters.
    const QStringList paths{
        QStringLiteral("/home/o'brien/.merevane-tray/fehlerberichte/bericht.zip"),
        QStringLiteral("/home/anna/Berichte, alt/bericht.zip"),
        QStringLiteral("/srv/it's, here/x',y/bericht.zip"),
        QStringLiteral("/home/jörg/100% sicher/ä b#c?d/bericht.zip"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const std::optional<QString> text = thunderbird_compose_fields(
            QLatin1String(SUPPORT_EMAIL), QLatin1String(SUPPORT_MAIL_SUBJECT), body, path);
        ASSERT_TRUE(text.has_value());
        const auto fields = split_compose_fields(*text);
        // Four fields: the address, the subject, the body and the attachment.
        ASSERT_EQ(fields.size(), 4) << text->toStdString();
        EXPECT_EQ(fields[0], (std::pair<QString, QString>{QStringLiteral("to"), QLatin1String(SUPPORT_EMAIL)}));
        EXPECT_EQ(fields[2].second, body);
        EXPECT_EQ(fields[3].first, QStringLiteral("attachment"));
        // Strict parsing makes any raw quote, comma or space left in the attachment value fail the
        // check.
        const QUrl attachment(fields[3].second, QUrl::StrictMode);
        ASSERT_TRUE(attachment.isValid());
        // The attachment URL must lead back to the exact path.
        EXPECT_EQ(attachment.toLocalFile(), path);
    }
}

TEST(ThunderbirdCompose, AValueTheComposeStringCannotCarryFallsBackToTheMailtoLink) {
    QTemporaryDir bin;
    const QString fake = bin.filePath(QStringLiteral("thunderbird"));
    // A stub program placed first on PATH, so the lookup finds a mail program without a real one.
    write_file(fake, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray saved_path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ':' + saved_path);
    const QString zip = QStringLiteral("/home/o'brien/bericht,1.zip");
    const std::optional<ComposeCommand> command =
        compose_command_for(QStringLiteral("thunderbird.desktop"), QLatin1String(SUPPORT_EMAIL), zip);
    const std::optional<ComposeCommand> refused =
        compose_command_for(QStringLiteral("thunderbird.desktop"), QStringLiteral("o'neil@example.org"), zip);
    // PATH is restored before any assertion, because a failing ASSERT would return and leave it
    // changed.
    qputenv("PATH", saved_path);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->program, QStringLiteral("thunderbird"));
    ASSERT_EQ(command->arguments.size(), 2);
    EXPECT_EQ(command->arguments[0], QStringLiteral("-compose"));
    EXPECT_EQ(split_compose_fields(command->arguments[1]).size(), 4);
    // An address with a quote cannot go into the compose string, so no command is built.
    EXPECT_FALSE(refused.has_value());
}

TEST_F(ErrorReport, DecliningCreatesNothingAndAFailureIsShown) {
    MerevaneTrayApp& app = make_app();
    // Declining the first question must create nothing and show no error.
    log_.answers = {false};
    EXPECT_TRUE(report(app).isEmpty());
    EXPECT_TRUE(
        QDir(QDir(data_.path()).filePath(QStringLiteral("fehlerberichte"))).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(log_.errors.isEmpty());

    // The report folder is a file now: the ZIP cannot be written.
    QDir(QDir(data_.path()).filePath(QStringLiteral("fehlerberichte"))).removeRecursively();
    write_file(QDir(data_.path()).filePath(QStringLiteral("fehlerberichte")), "kein Ordner");
    log_.answers = {true};
    EXPECT_TRUE(report(app).isEmpty());
    // The error box may follow the signal, so the test waits up to 5 seconds for it.
    process_until([&] { return !log_.errors.isEmpty(); }, 5000);
    ASSERT_EQ(log_.errors.size(), 1);
    EXPECT_TRUE(
        log_.errors[0].startsWith(QStringLiteral("Der Fehlerbericht konnte nicht erstellt werden.\n")));
}

} // namespace
} // namespace merevane
