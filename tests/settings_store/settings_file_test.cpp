/*
 * Exercises JsonSettingsStore end to end against real files: defaults when nothing exists, the
 * exact saved text, round trips, damaged, unreadable and oversized files, the native mirror, daily
 * backups, the fallback folder, import, export, folder resolution and saves killed part way. Each
 * test gets its own temporary folder with a primary and a fallback subfolder, and a store whose
 * clock returns the fixture's now_, so timestamps and backup names are predictable. SetUp clears
 * the native-format mirror first, because values the mirror kept from an earlier test would
 * otherwise override what a test writes into the file.
 */
#include "settings_store/settings_file.h"
#include "settings_store/ui_state_mirror.h"
#include "support/test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <random>

#ifndef Q_OS_WIN
#include <signal.h>
#endif

namespace merevane {
namespace {

using test::read_file;
using test::set_mtime;
using test::write_file;

// A fixed UTC instant used as the store's clock, so saved_iso, seeded seen times and backup file
// names can be compared as exact text.
const QDateTime FIXED_NOW(QDate(2026, 5, 21), QTime(8, 15, 0), Qt::UTC);

// Backup names and last_settings_backup_date are compared as the local calendar day, so the
// expected string follows the machine's time zone; near midnight UTC the local day can differ from
// the UTC date.
QString local_day(const QDateTime& time) {
    return time.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

FeedConfig feed(const QString& name) {
    return FeedConfig{name,
                      QStringLiteral("https://%1.example/rss").arg(name.toLower()),
                      QStringLiteral("Politik"),
                      QStringLiteral("de"),
                      true,
                      true};
}

// The smallest readable record used here: one feed and no other key, so a load that reads it
// yields exactly one feed. Import refuses it because it carries no other settings key.
const QByteArray ONE_FEED_FILE = R"({"feeds": [{"name": "Eins", "url": "https://eins.example/rss"}]})";

class SettingsFile : public ::testing::Test {
protected:
    // Fails early if the temporary folder could not be created, since every path below lives in
    // it.
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        QSettings mirror(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TovrikSoftware"),
                         QStringLiteral("Merevane Tray"));
        // Empties the user-scope mirror so nothing saved by an earlier test overrides this test's
        // file on load.
        mirror.clear();
        // Writes the cleared state out before any store opens the mirror itself.
        mirror.sync();
    }

    // Neither folder is created here; paths only. The settings file is settings.json in either
    // folder.
    QString primary() const { return temp_.filePath(QStringLiteral("primary")); }
    QString fallback() const { return temp_.filePath(QStringLiteral("fallback")); }
    QString primary_file() const { return QDir(primary()).filePath(QStringLiteral("settings.json")); }
    QString fallback_file() const { return QDir(fallback()).filePath(QStringLiteral("settings.json")); }

    // An empty argument means the fixture's primary folder; the fallback is always the fixture's.
    // The clock lambda reads now_ on each call, so moving now_ after construction changes what
    // later saves see.
    JsonSettingsStore make_store(const QString& primary_dir = {}) {
        JsonSettingsStore store(primary_dir.isEmpty() ? primary() : primary_dir, fallback());
        store.set_clock([this] { return now_; });
        return store;
    }

    // A folder path that cannot be created: a regular file stands where its parent should be.
    QString blocked_dir() {
        const QString blocker = temp_.filePath(QStringLiteral("blocker"));
        write_file(blocker, "kein Ordner");
        return QDir(blocker).filePath(QStringLiteral("data"));
    }

    // Removed with its contents when the fixture is destroyed, so each test starts from empty
    // folders.
    QTemporaryDir temp_;
    QDateTime now_ = FIXED_NOW;
};

// Loading with no file returns a default record and creates no file.
TEST_F(SettingsFile, NoFileGivesDefaults) {
    JsonSettingsStore store = make_store();
    const AppSettings loaded = store.load();
    EXPECT_EQ(loaded, AppSettings());
    EXPECT_EQ(loaded.check_interval_minutes, 30);
    EXPECT_EQ(loaded.archive_sort_column, "date");
    EXPECT_TRUE(loaded.archive_sort_reverse);
    EXPECT_EQ(loaded.main_window_selected_tab, "feeds");
    EXPECT_FALSE(QFileInfo::exists(primary_file()));
}

// The saved text has a fixed key order, two-space indentation and no trailing newline. Saving also
// stamps today's local day into last_settings_backup_date, both in the file and in the caller's
// record.
TEST_F(SettingsFile, DefaultPayloadTextIsExact) {
    JsonSettingsStore store = make_store();
    AppSettings settings;
    store.save(settings);
    const QString expected = QStringLiteral(R"({
  "schema": 1,
  "saved_iso": "2026-05-21T08:15:00+00:00",
  "active": true,
  "autostart_enabled": false,
  "sound_enabled": true,
  "speech_deferred": false,
  "newsticker_enabled": false,
  "newsticker_source_limit": 0,
  "newsticker_limit_prompted": false,
  "speech_voice_id": "",
  "language_voice_ids": {},
  "check_interval_minutes": 30,
  "max_spoken_new_headlines": 5,
  "speech_rate_percent": 100,
  "speech_batch_seconds": 90,
  "first_run_completed": false,
  "last_check_iso": "",
  "last_update_check_iso": "",
  "last_update_notice_version": "",
  "update_deadline_version": "",
  "update_deadline_first_notice_iso": "",
  "update_deadline_protected": "",
  "last_settings_backup_date": "%1",
  "last_suggestion_catalog_refresh_iso": "",
  "main_window_geometry": "",
  "main_window_state": "normal",
  "main_window_selected_tab": "feeds",
  "headline_popup_geometry": "",
  "newsticker_geometry": "",
  "feed_paned_fraction": 0.42,
  "feed_category_filter": "",
  "feed_language_filter": "",
  "feed_current_only": false,
  "feed_sort_column": "nr",
  "feed_sort_reverse": false,
  "suggestion_sort_column": "name",
  "suggestion_sort_reverse": false,
  "archive_search": "",
  "archive_feed_filter": "",
  "archive_category_filter": "",
  "archive_today_only": false,
  "archive_full_search": false,
  "archive_sort_column": "date",
  "archive_sort_reverse": true,
  "feed_visible_columns": [],
  "feed_column_widths": {},
  "feeds": [],
  "feed_statuses": {},
  "recent_headlines": [],
  "newsticker_headlines": [],
  "deferred_speech_headlines": [],
  "seen_uids": {},
  "seen_content_keys": {},
  "speech_history": []
})")
                                 .arg(local_day(FIXED_NOW));
    // Compared as std::string so a failure prints both texts in full.
    EXPECT_EQ(QString::fromUtf8(read_file(primary_file())).toStdString(), expected.toStdString());
    // save changes the record it is passed, not only the file.
    EXPECT_EQ(settings.last_settings_backup_date, local_day(FIXED_NOW));
}

// Non-ASCII text is written as raw UTF-8, not as escape sequences, and the file has neither a
// trailing newline nor a leading byte order mark.
TEST_F(SettingsFile, NestedValuesAreIndentedAndNonAsciiIsWrittenAsItself) {
    JsonSettingsStore store = make_store();
    AppSettings settings;
    settings.feeds = {feed(QStringLiteral("Süd"))};
    settings.seen_uids.insert(QStringLiteral("ä1"), QStringLiteral("2026-05-21T08:00:00+00:00"));
    store.save(settings);
    const QByteArray text = read_file(primary_file());
    EXPECT_TRUE(text.contains("  \"feeds\": [\n    {\n      \"name\": \"Süd\",\n      \"url\": "
                              "\"https://süd.example/rss\",\n"));
    EXPECT_TRUE(text.contains("  \"seen_uids\": {\n    \"ä1\": \"2026-05-21T08:00:00+00:00\"\n  },\n"));
    EXPECT_FALSE(text.endsWith('\n'));
    // The three bytes of a UTF-8 byte order mark.
    EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
}

// Every field type that is set here (nested maps, lists of records, a status keyed by URL, history
// entries) must come back equal after a save and a load.
TEST_F(SettingsFile, SaveAndLoadRoundTripAFullRecord) {
    JsonSettingsStore store = make_store();
    AppSettings settings;
    settings.check_interval_minutes = 45;
    settings.speech_voice_id = QStringLiteral("Stimme Ä");
    settings.language_voice_ids.insert(QStringLiteral("de"), QStringLiteral("Anna"));
    settings.feed_visible_columns = {QStringLiteral("nr"), QStringLiteral("name")};
    settings.feed_column_widths.insert(QStringLiteral("nr"), 40);
    settings.feeds = {feed(QStringLiteral("Eins")), feed(QStringLiteral("Zwei"))};
    FeedStatus status;
    status.headline_count = 3;
    status.duration_seconds = 1.5;
    // Statuses are keyed by the feed's URL.
    settings.feed_statuses.insert(settings.feeds[0].url, status);
    Headline h;
    h.uid = QStringLiteral("u1");
    // A quote, a backslash, a newline and CJK characters all need escaping or multibyte encoding
    // to survive the trip.
    h.title = QStringLiteral("Grüße aus 東京 \"zitiert\" \\ und \n Zeilen");
    h.published_iso = QStringLiteral("2026-05-21T08:00:00+00:00");
    settings.recent_headlines = {h};
    settings.newsticker_headlines = {h};
    settings.deferred_speech_headlines = {h};
    settings.seen_uids.insert(QStringLiteral("u1"), QStringLiteral("2026-05-21T08:00:00+00:00"));
    settings.speech_history = {SpeechHistoryEntry{QStringLiteral("2026-05-21T08:01:00+00:00"),
                                                  QStringLiteral("Q"),
                                                  h.title,
                                                  {},
                                                  QStringLiteral("de"),
                                                  h.published_iso,
                                                  h.uid}};
    store.save(settings);

    // A second store, so the result comes from the file and the mirror, not from anything the
    // first store holds.
    JsonSettingsStore reader = make_store();
    AppSettings loaded = reader.load();
    // Loading seeds the seen maps from the stored headlines; the rest is the saved record.
    EXPECT_TRUE(loaded.seen_uids.contains(QStringLiteral("u1")));
    // seen_content_keys is replaced as well, since load may seed it from the headlines too and the
    // test does not pin its content.
    loaded.seen_uids = settings.seen_uids;
    loaded.seen_content_keys = settings.seen_content_keys;
    EXPECT_EQ(loaded, settings);
}

// A uid already in seen_uids keeps its stored value ("alt"); a stored headline whose uid is
// missing gets the load time from the clock, here the fixed instant written with a +00:00 offset.
TEST_F(SettingsFile, LoadSeedsSeenKeysWithTheLoadTime) {
    write_file(primary_file(), R"({"feeds": [], "recent_headlines": [{"uid": "r1", "title": "Eine Meldung",
        "source": "Q", "feed_url": "https://q.example/"}], "deferred_speech_headlines": [{"uid": "d1",
        "title": "Noch eine", "source": "Q", "feed_url": "https://q.example/"}], "seen_uids": {"r1": "alt"}})");
    JsonSettingsStore store = make_store();
    const AppSettings loaded = store.load();
    EXPECT_EQ(loaded.seen_uids.value("r1"), "alt");
    EXPECT_EQ(loaded.seen_uids.value("d1"), "2026-05-21T08:15:00+00:00");
}

// A leading byte order mark is skipped, the feed is read, and the file is not treated as damaged,
// so no defect copy appears.
TEST_F(SettingsFile, AFileWithAByteOrderMarkIsReadNormally) {
    write_file(primary_file(), QByteArray("\xEF\xBB\xBF") + ONE_FEED_FILE);
    JsonSettingsStore store = make_store();
    const AppSettings loaded = store.load();
    ASSERT_EQ(loaded.feeds.size(), 1);
    EXPECT_EQ(loaded.feeds[0].name, "Eins");
    EXPECT_FALSE(QFileInfo::exists(QDir(primary()).filePath(QStringLiteral("settings.defekt.json"))));
}

// Each case writes a damaged or odd file and checks whether load keeps a defect copy, how many
// feeds it recovers, that loading rewrites nothing, and that a following save produces valid JSON.
TEST_F(SettingsFile, BadFilesLoadWithoutCrashAndKeepADefectCopyOrTheFeeds) {
    // Fixed seed, so the random bytes are the same on every run.
    std::mt19937 random(20260521);
    QByteArray noise(4096, '\0');
    for (char& c : noise) {
        // Keeps the low eight bits of each draw as one byte.
        c = static_cast<char>(random() & 0xFF);
    }
    // defect_copy says whether load must copy the file aside; feeds is the number of feeds load
    // must return.
    struct Case {
        const char* name;
        QByteArray data;
        bool defect_copy;
        qsizetype feeds;
    };
    // Files that do not parse, or whose top level is not an object, get a defect copy and no
    // feeds; valid objects with out-of-range numbers or wrong types are tolerated, with the bad
    // entries dropped, so of the feed list with 7, null and [1] only the one real feed remains.
    // The invalid UTF-8 case counts as damaged yet still yields its feed.
    const Case cases[] = {
        {"random bytes", noise, true, 0},
        {"deep nesting", QByteArray(200000, '['), true, 0},
        {"deep nesting inside an object",
         "{\"feeds\": [], \"x\": " + QByteArray(5000, '[') + QByteArray(5000, ']') + "}", true, 0},
        {"truncated", ONE_FEED_FILE.left(ONE_FEED_FILE.size() - 5), true, 0},
        {"empty file", "", true, 0},
        {"top level list", R"([{"name": "Eins", "url": "https://eins.example/rss"}])", true, 0},
        {"top level string", R"("feeds")", true, 0},
        {"empty object", "{}", false, 0},
        {"numbers out of range",
         R"({"check_interval_minutes": 1e400, "speech_rate_percent": -1e999, "feed_paned_fraction": 1e400,
             "max_spoken_new_headlines": 123456789012345678901234567890, "feed_column_widths": {"nr": 1e400},
             "feed_statuses": {"u": {"headline_count": 1e30, "duration_seconds": -1e400, "check_count": -5}},
             "feeds": [{"name": "Eins", "url": "https://eins.example/rss", "enabled": 1e400}]})",
         false, 1},
        {"wrong types everywhere",
         R"({"feeds": [{"name": "Eins", "url": "https://eins.example/rss"}, 7, null, [1]],
             "language_voice_ids": [], "feed_visible_columns": {}, "feed_statuses": 5, "recent_headlines": "x",
             "newsticker_headlines": {}, "deferred_speech_headlines": 1, "seen_uids": [], "seen_content_keys": null,
             "speech_history": {}, "feed_column_widths": "breit", "check_interval_minutes": [], "active": {}})",
         false, 1},
        {"invalid UTF-8 in a title",
         "{\"feeds\": [{\"name\": \"Eins \xC3\x28\", \"url\": \"https://eins.example/rss\"}]}", true, 1},
    };
    // The defect copy sits beside settings.json in the primary folder.
    const QString defect = QDir(primary()).filePath(QStringLiteral("settings.defekt.json"));
    // An old modification time, so the test can see that the defect copy keeps the original file's
    // time.
    const QDateTime old_time(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case checks the copy's existence on its own, so a copy left by the previous case
        // must go.
        QFile::remove(defect);
        write_file(primary_file(), c.data);
        // Set after writing, since writing updates the time.
        set_mtime(primary_file(), old_time);
        JsonSettingsStore store = make_store();
        AppSettings loaded = store.load();
        EXPECT_EQ(loaded.feeds.size(), c.feeds);
        EXPECT_EQ(QFileInfo::exists(defect), c.defect_copy);
        if (c.defect_copy) {
            EXPECT_EQ(read_file(defect), c.data);
            EXPECT_EQ(QFileInfo(defect).lastModified(), old_time);
        }
        EXPECT_EQ(read_file(primary_file()), c.data); // nothing is rewritten by loading
        // Saving the loaded record must replace a damaged file normally, because a damaged file
        // does not block writes the way an unreadable one does.
        store.save(loaded);
        // Whatever the input was, the saved file parses.
        EXPECT_TRUE(json::parse(read_file(primary_file())).ok());
        EXPECT_EQ(store.load().feeds.size(), c.feeds);
    }
}

// A settings file that exists but cannot be read may still hold the user's feeds: the store runs on
// the defaults and writes nothing at all until a later load reads it, and an older defect copy stays.
TEST_F(SettingsFile, AnUnreadableFileSurvivesTheLoadAndEverySave) {
    struct Case {
        const char* name;
        bool folder; // a folder where the file should be (unreadable for root, too); else no permissions
    };
    const QString defect = QDir(primary()).filePath(QStringLiteral("settings.defekt.json"));
    // The folder case leaves a directory named settings.json behind, so each case first removes
    // both folders.
    for (const Case c : {Case{"a folder in place of the file", true}, Case{"no read permission", false}}) {
        SCOPED_TRACE(c.name);
        QDir(primary()).removeRecursively();
        QDir(fallback()).removeRecursively();
        // A defect copy that already exists must be left untouched by this load and by every save
        // that follows.
        write_file(defect, "alte Kopie");
        // In the folder case, the real feed file lives inside the directory standing at
        // settings.json.
        const QString inside = QDir(primary_file()).filePath(QStringLiteral("inhalt.json"));
        if (c.folder) {
            write_file(inside, ONE_FEED_FILE);
        } else {
            write_file(primary_file(), ONE_FEED_FILE);
            // No permission bits at all, so opening for reading fails for an ordinary user.
            QFile::setPermissions(primary_file(), QFileDevice::Permissions());
            // Root can still open the file; then permissions are restored, so the temporary folder
            // can be cleaned up, and the case is skipped.
            if (QFile probe(primary_file()); probe.open(QIODevice::ReadOnly)) {
                QFile::setPermissions(primary_file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                std::cout << "Permission case not run: file permissions do not stop reads here (root).\n";
                continue;
            }
        }
        // The store starts on defaults but remembers that the read failed, and read_error holds a
        // message.
        JsonSettingsStore store = make_store();
        AppSettings settings = store.load();
        EXPECT_TRUE(store.read_failed());
        EXPECT_FALSE(store.read_error().isEmpty());
        EXPECT_TRUE(settings.feeds.isEmpty());

        settings.feeds = {feed(QStringLiteral("Standard"))};
        // The save returns without throwing, yet the checks below show it wrote nothing.
        EXPECT_NO_THROW(store.save(settings));
        if (!c.folder) {
            // The lock is gone, but this process still runs on the defaults and must not write them.
            QFile::setPermissions(primary_file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            // Even with the file readable again, this store still holds defaults, so it must keep
            // refusing to write; only a new load can clear the state.
            store.save(settings);
            EXPECT_EQ(read_file(primary_file()), ONE_FEED_FILE);
        } else {
            EXPECT_EQ(read_file(inside), ONE_FEED_FILE);
        }
        EXPECT_EQ(read_file(defect), QByteArray("alte Kopie"));
        // Not in the fallback folder, not as a temporary file, and not as a backup.
        EXPECT_FALSE(QFileInfo::exists(fallback_file()));
        EXPECT_FALSE(QFileInfo::exists(QDir(primary()).filePath(QStringLiteral("settings.tmp"))));
        EXPECT_FALSE(QFileInfo::exists(QDir(primary()).filePath(QStringLiteral("backups"))));

        if (!c.folder) {
            // The next start reads the file again and saves normally.
            JsonSettingsStore next = make_store();
            AppSettings loaded = next.load();
            EXPECT_FALSE(next.read_failed());
            ASSERT_EQ(loaded.feeds.size(), 1);
            next.save(loaded);
            EXPECT_NE(read_file(primary_file()), ONE_FEED_FILE);
        }
    }
}

// A new defect copy is first written to settings.defekt.tmp and then moved over the old copy, so a
// failed write leaves the old copy in place.
TEST_F(SettingsFile, AnOlderDefectCopyIsReplacedOnlyOnceTheNewCopyIsWritten) {
    const QString defect = QDir(primary()).filePath(QStringLiteral("settings.defekt.json"));
    const QString defect_temp = QDir(primary()).filePath(QStringLiteral("settings.defekt.tmp"));
    write_file(defect, "alte Kopie");
    write_file(primary_file(), "{kaputt");
    // A folder where the new copy is written first makes that copy fail.
    ASSERT_TRUE(QDir().mkpath(defect_temp));
    // The damaged file still loads as defaults even though its copy could not be made.
    EXPECT_TRUE(make_store().load().feeds.isEmpty());
    EXPECT_EQ(read_file(defect), QByteArray("alte Kopie"));

    ASSERT_TRUE(QDir(defect_temp).removeRecursively());
    JsonSettingsStore store = make_store();
    store.load();
    EXPECT_FALSE(store.read_failed()); // broken, not unreadable: the next save replaces it
    // With the way clear, the copy now holds the damaged bytes and the temporary file is gone
    // after the move.
    EXPECT_EQ(read_file(defect), QByteArray("{kaputt"));
    EXPECT_FALSE(QFileInfo::exists(defect_temp));
}

// Numbers outside their range are clamped to the nearest bound: 1e400 minutes gives 360, a rate of
// -1e999 gives 50, a fraction of 1e400 gives 0.74, a thirty-digit count gives 50, and 900 sources
// gives 500. The string "1e400" is the wrong type, so speech_batch_seconds keeps its default of 90
// instead of being clamped.
TEST_F(SettingsFile, OutOfRangeNumbersAreClamped) {
    write_file(primary_file(), R"({"check_interval_minutes": 1e400, "speech_rate_percent": -1e999,
        "feed_paned_fraction": 1e400, "max_spoken_new_headlines": 123456789012345678901234567890,
        "newsticker_source_limit": 900, "speech_batch_seconds": "1e400", "feeds": []})");
    JsonSettingsStore store = make_store();
    const AppSettings loaded = store.load();
    EXPECT_EQ(loaded.check_interval_minutes, 360);
    EXPECT_EQ(loaded.speech_rate_percent, 50);
    EXPECT_EQ(loaded.feed_paned_fraction, 0.74);
    EXPECT_EQ(loaded.max_spoken_new_headlines, 50);
    EXPECT_EQ(loaded.newsticker_source_limit, 500);
    EXPECT_EQ(loaded.speech_batch_seconds, 90);
}

// A file of about 100 MiB must still be parsed in full, including the key that follows the padding
// string.
TEST_F(SettingsFile, AHundredMegabyteFileLoadsWithItsFeeds) {
    QByteArray data = R"({"feeds": [{"name": "Eins", "url": "https://eins.example/rss"}], "polster": ")";
    data.append(QByteArray(100 * 1024 * 1024, 'x'));
    data.append(R"(", "check_interval_minutes": 20})");
    write_file(primary_file(), data);
    // Frees the buffer before loading, so two copies of the large file are not held at once.
    data.clear();
    JsonSettingsStore store = make_store();
    const AppSettings loaded = store.load();
    ASSERT_EQ(loaded.feeds.size(), 1);
    EXPECT_EQ(loaded.check_interval_minutes, 20);
}

// save also writes the settings to the native mirror, and load lets the mirror win: a hand edit
// from 45 to 10 is ignored. With the file gone the mirror still gives 45 but no feeds, so feeds
// are not kept in the mirror; an empty object gives 45 as well.
TEST_F(SettingsFile, TheMirrorOverridesHandEditsAndSurvivesALostFile) {
    JsonSettingsStore store = make_store();
    AppSettings settings;
    settings.check_interval_minutes = 45;
    settings.feeds = {feed(QStringLiteral("Eins"))};
    store.save(settings);

    QByteArray text = read_file(primary_file());
    text.replace("\"check_interval_minutes\": 45", "\"check_interval_minutes\": 10");
    write_file(primary_file(), text);
    EXPECT_EQ(make_store().load().check_interval_minutes, 45);

    QFile::remove(primary_file());
    const AppSettings fresh = make_store().load();
    EXPECT_EQ(fresh.check_interval_minutes, 45);
    EXPECT_TRUE(fresh.feeds.isEmpty());

    write_file(primary_file(), "{}");
    EXPECT_EQ(make_store().load().check_interval_minutes, 45);
}

// The first save of a day writes backups/settings-<local day>.json equal to the saved file; later
// saves that day leave it alone; the next day adds a second file.
TEST_F(SettingsFile, OneDailyBackupPerDayAndAnExistingOneIsNeverReplaced) {
    JsonSettingsStore store = make_store();
    const QString backups = QDir(primary()).filePath(QStringLiteral("backups"));
    const QString first_day = QDir(backups).filePath(QStringLiteral("settings-%1.json").arg(local_day(now_)));
    AppSettings settings;
    store.save(settings);
    const QByteArray first_payload = read_file(primary_file());
    EXPECT_EQ(read_file(first_day), first_payload);

    settings.check_interval_minutes = 50;
    store.save(settings);
    EXPECT_EQ(QDir(backups).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(read_file(first_day), first_payload);

    // The clock lambda reads now_, so this moves the store one day ahead.
    now_ = now_.addDays(1);
    store.save(settings);
    const QString second_day =
        QDir(backups).filePath(QStringLiteral("settings-%1.json").arg(local_day(now_)));
    EXPECT_EQ(read_file(second_day), read_file(primary_file()));
    EXPECT_EQ(QDir(backups).entryList(QDir::Files).size(), 2);

    // After an import the record carries an old backup date; today's copy still holds the state before.
    settings.last_settings_backup_date = QStringLiteral("2020-01-01");
    settings.check_interval_minutes = 99;
    store.save(settings);
    EXPECT_FALSE(read_file(second_day).contains("\"check_interval_minutes\": 99"));
    EXPECT_EQ(settings.last_settings_backup_date, local_day(now_));
}

// When the primary folder cannot be created, save writes the file and its backups into the
// fallback folder, and base_dir and path point there. Once the primary folder can be created
// again, the next save goes back to it and deletes the fallback file.
TEST_F(SettingsFile, AFailedSaveFallsBackForThatSaveOnly) {
    const QString blocked = blocked_dir();
    JsonSettingsStore store = make_store(blocked);
    AppSettings settings;
    settings.feeds = {feed(QStringLiteral("Eins"))};
    store.save(settings);
    EXPECT_EQ(store.base_dir(), fallback());
    EXPECT_EQ(store.path(), fallback_file());
    EXPECT_TRUE(QFileInfo::exists(fallback_file()));
    EXPECT_TRUE(QFileInfo::exists(
        QDir(fallback()).filePath(QStringLiteral("backups/settings-%1.json").arg(local_day(now_)))));
    // A new store with the blocked primary finds no primary file and reads the fallback one.
    EXPECT_EQ(make_store(blocked).load().feeds.size(), 1);

    // The data folder can be written again: the next save goes there and clears the stale fallback file.
    QFile::remove(temp_.filePath(QStringLiteral("blocker")));
    settings.feeds.append(feed(QStringLiteral("Zwei")));
    store.save(settings);
    EXPECT_EQ(store.base_dir(), blocked);
    EXPECT_TRUE(QFileInfo::exists(QDir(blocked).filePath(QStringLiteral("settings.json"))));
    EXPECT_FALSE(QFileInfo::exists(fallback_file()));
    EXPECT_EQ(make_store(blocked).load().feeds.size(), 2);
}

// With both files present, the fallback is read only if its modification time is later: one minute
// newer gives its two feeds and base_dir moves to fallback, one minute older gives the primary's
// one feed. With no primary file the fallback is read whatever its age.
TEST_F(SettingsFile, LoadReadsTheFallbackFileOnlyWhenItIsNewer) {
    write_file(primary_file(), ONE_FEED_FILE);
    write_file(fallback_file(), R"({"feeds": [{"name": "A", "url": "https://a.example/"},
                                              {"name": "B", "url": "https://b.example/"}]})");
    const QDateTime base(QDate(2026, 5, 20), QTime(12, 0), Qt::UTC);
    set_mtime(primary_file(), base);
    set_mtime(fallback_file(), base.addSecs(60));
    JsonSettingsStore newer_fallback = make_store();
    EXPECT_EQ(newer_fallback.load().feeds.size(), 2);
    EXPECT_EQ(newer_fallback.base_dir(), fallback());

    set_mtime(fallback_file(), base.addSecs(-60));
    JsonSettingsStore older_fallback = make_store();
    EXPECT_EQ(older_fallback.load().feeds.size(), 1);
    EXPECT_EQ(older_fallback.base_dir(), primary());

    QFile::remove(primary_file());
    EXPECT_EQ(make_store().load().feeds.size(), 2);
}

// The fallback folder lies inside the blocked path too, so neither folder can be created and save
// throws SettingsFileError.
TEST_F(SettingsFile, SaveThrowsWhenNeitherFolderCanBeWritten) {
    const QString blocked = blocked_dir();
    JsonSettingsStore store(blocked, QDir(blocked).filePath(QStringLiteral("user-data")));
    AppSettings settings;
    EXPECT_THROW(store.save(settings), SettingsFileError);
}

// Import checks the source before touching anything: parseable JSON that is not a settings record
// throws SettingsValueError with one fixed message, text that is not JSON throws it with some
// other message, and a missing file throws SettingsFileError. The current settings file stays byte
// for byte as it was in every case.
TEST_F(SettingsFile, ImportRejectsFilesThatAreNoSettingsAndLeavesTheFileAlone) {
    JsonSettingsStore store = make_store();
    AppSettings settings;
    settings.feeds = {feed(QStringLiteral("Eins"))};
    store.save(settings);
    const QByteArray before = read_file(primary_file());
    struct Case {
        const char* name;
        QByteArray data;
        bool invalid_backup_message;
    };
    const Case cases[] = {
        {"list", R"([{"feeds": []}])", true},
        {"object without feeds", R"({"schema": 1})", true},
        // The archive file has a list of feeds too, but none of the keys of a settings file.
        {"headline archive", R"({"schema": 1, "saved_iso": "2026-05-21T08:15:00+00:00", "note": "Archiv",
                                 "feeds": [{"name": "Eins", "url": "https://eins.example/rss", "headlines": []}]})",
         true},
        {"feeds not a list", R"({"feeds": {"Eins": {}}, "check_interval_minutes": 30})", true},
        {"only feeds", ONE_FEED_FILE, true},
        {"not JSON", "kein JSON", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same source path is rewritten for each case.
        const QString source = temp_.filePath(QStringLiteral("import.json"));
        write_file(source, c.data);
        try {
            store.import_settings(source);
            // Reached only if import accepted the file.
            ADD_FAILURE() << "no error";
        } catch (const SettingsValueError& error) {
            if (c.invalid_backup_message) {
                EXPECT_EQ(error.message(), "Die Datei ist keine gültige Merevane-Tray-Sicherungsdatei.");
            } else {
                EXPECT_FALSE(error.message().isEmpty());
            }
        }
        EXPECT_EQ(read_file(primary_file()), before);
    }
    EXPECT_THROW(store.import_settings(temp_.filePath(QStringLiteral("fehlt.json"))), SettingsFileError);
}

// Import copies the source byte for byte, byte order mark included, and keeps its modification
// time. The next load takes the feeds from the imported file but check_interval_minutes from the
// mirror: 45, not the 15 in the backup.
TEST_F(SettingsFile, ImportCopiesTheFileAndTheMirrorKeepsTheUiFields) {
    JsonSettingsStore store = make_store();
    AppSettings settings;
    settings.check_interval_minutes = 45;
    store.save(settings);

    const QString source = temp_.filePath(QStringLiteral("backup.json"));
    const QByteArray backup =
        "\xEF\xBB\xBF" + QByteArray(R"({"feeds": [{"name": "Alt", "url": "https://alt.example/"}],
        "check_interval_minutes": 15})");
    write_file(source, backup);
    const QDateTime source_time(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    set_mtime(source, source_time);
    store.import_settings(source);
    EXPECT_EQ(read_file(primary_file()), backup);
    EXPECT_EQ(QFileInfo(primary_file()).lastModified(), source_time);
    const AppSettings loaded = store.load();
    ASSERT_EQ(loaded.feeds.size(), 1);
    EXPECT_EQ(loaded.feeds[0].name, "Alt");
    EXPECT_EQ(loaded.check_interval_minutes, 45);
}

// With the primary folder blocked, the imported copy lands in the fallback folder. Its old time is
// kept, so the next load reads it because no primary file exists, not because it is newer.
TEST_F(SettingsFile, AnImportThatLandsInTheFallbackFolderIsWhatTheNextLoadReads) {
    const QString blocked = blocked_dir();
    const QString source = temp_.filePath(QStringLiteral("backup.json"));
    const QByteArray backup = R"({"feeds": [{"name": "Eins", "url": "https://eins.example/rss"}], "seen_uids": {}})";
    write_file(source, backup);
    set_mtime(source, QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC)); // older than anything else
    JsonSettingsStore store = make_store(blocked);
    store.import_settings(source);
    EXPECT_EQ(read_file(fallback_file()), backup);
    EXPECT_EQ(store.base_dir(), fallback());
    ASSERT_EQ(make_store(blocked).load().feeds.size(), 1);
}

// export_settings writes a default settings file first when none exists, then copies the settings
// file byte for byte with its modification time, creating missing folders on the way.
TEST_F(SettingsFile, ExportCopiesTheSettingsFileByteForByte) {
    JsonSettingsStore store = make_store();
    const QString first = temp_.filePath(QStringLiteral("export/neu/erste.json"));
    store.export_settings(first); // no settings file yet: a default one is written first
    EXPECT_EQ(read_file(first), read_file(primary_file()));
    EXPECT_EQ(AppSettings::from_dict(json::parse(read_file(first)).document), AppSettings());

    AppSettings settings;
    settings.feeds = {feed(QStringLiteral("Eins"))};
    store.save(settings);
    const QDateTime saved_time(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC);
    set_mtime(primary_file(), saved_time);
    const QString second = temp_.filePath(QStringLiteral("export/zweite.json"));
    store.export_settings(second);
    EXPECT_EQ(read_file(second), read_file(primary_file()));
    EXPECT_EQ(QFileInfo(second).lastModified(), saved_time);
}

// app_data_dir is <APPDATA>/merevane-tray when APPDATA is set and .merevane-tray in the home
// folder when it is empty; the fallback is user-data beside the executable; a default-constructed
// store uses app_data_dir.
TEST(SettingsFolders, DataFolderFollowsAppdataAndFallbackSitsBesideTheProgram) {
    const QByteArray saved = qgetenv("APPDATA");
    qputenv("APPDATA", "/tmp/merevane-appdata-test");
    EXPECT_EQ(app_data_dir(), "/tmp/merevane-appdata-test/merevane-tray");
    qputenv("APPDATA", "");
    EXPECT_EQ(app_data_dir(), QDir::home().filePath(QStringLiteral(".merevane-tray")));
    // Restored before the last check, so the default store sees the real environment, as do later
    // tests.
    qputenv("APPDATA", saved);
    EXPECT_EQ(fallback_app_data_dir(), QDir(QCoreApplication::applicationDirPath()).filePath("user-data"));
    EXPECT_EQ(JsonSettingsStore().base_dir(), app_data_dir());
}

#ifndef Q_OS_WIN
// A process killed at any moment of a save leaves the previous record or the new one, never a torn file.
TEST_F(SettingsFile, KilledSavesLeaveAWholeRecord) {
    // The child program saves a large record in a loop and prints "saved" after each save; its
    // path comes from the build.
    const QString child = QStringLiteral(MEREVANE_SETTINGS_SAVE_CHILD);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the child's native settings and its APPDATA at the temporary folder, so killed
    // children never touch the user's real data.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), temp_.filePath(QStringLiteral("child-config")));
    environment.insert(QStringLiteral("APPDATA"), temp_.filePath(QStringLiteral("child-appdata")));
    // Fixed seed, so the kill delays of 0 to 80 ms are the same on every run.
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> delay_ms(0, 80);
    int generations_seen = 0;
    // Forty children, each killed after a short random delay, so kills land at different moments
    // of a save.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(child, {primary(), fallback()});
        ASSERT_TRUE(process.waitForStarted());
        if (round == 0) {
            // The first round waits for one whole save so that a file exists from then on.
            while (!process.readAllStandardOutput().contains("saved") && process.waitForReadyRead(60000)) {
            }
            ASSERT_TRUE(QFileInfo::exists(primary_file()));
        }
        // Lets the child run into the middle of some save.
        QThread::msleep(static_cast<unsigned long>(delay_ms(random)));
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        ASSERT_TRUE(process.waitForFinished(60000));

        // The file must always parse and hold one whole record: 100 feeds, 3000 headlines, and the
        // same generation marker in last_check_iso, the last feed name and the last headline. A
        // file mixing two saves would fail one of these checks.
        const json::ParseResult parsed = json::parse(read_file(primary_file()));
        ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
        const AppSettings record = AppSettings::from_dict(parsed.document);
        ASSERT_EQ(record.feeds.size(), 100);
        ASSERT_EQ(record.newsticker_headlines.size(), 3000);
        const QString marker = record.last_check_iso;
        ASSERT_TRUE(marker.startsWith(QStringLiteral("gen-")));
        ASSERT_TRUE(record.feeds.back().name.endsWith(marker));
        ASSERT_EQ(record.newsticker_headlines.back().fetched_iso, marker);
        // Strips the "gen-" prefix, so "gen-7" gives 7; the largest generation seen is kept.
        generations_seen = std::max(generations_seen, marker.mid(4).toInt());
    }
    // After all kills a normal load still finds the full record and never judged the file damaged.
    JsonSettingsStore store = make_store();
    EXPECT_EQ(store.load().feeds.size(), 100);
    EXPECT_FALSE(QFileInfo::exists(QDir(primary()).filePath(QStringLiteral("settings.defekt.json"))));
    // Round 0 waits for a complete save, so at least generation 1 is always seen.
    EXPECT_GE(generations_seen, 1);
}
#endif

} // namespace
} // namespace merevane
