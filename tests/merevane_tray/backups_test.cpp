/*
 * Tests the settings backup flow of the tray application: saving a backup from the feeds tab,
 * loading one back, refusing files that are not backups, listing the daily copies in the backup
 * manager, and restoring the feed-column layout from an older backup. The fixture writes initial
 * settings into a temporary data folder and starts the application on it. It then replaces every
 * dialog the backup and system areas would show with lambdas that record their text and return a
 * canned answer or file. Tests act through tab or window buttons, or call
 * load_settings_backup_path directly. They then check the recorded dialog texts, the in-memory
 * settings and the bytes of settings.json.
 */
#include "merevane_tray/backup_area.h"
#include "merevane_tray/backups.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/system_area.h"
#include "settings_store/archive_store.h"
#include "support/test_files.h"
#include "ui/main_window/feeds_tab.h"
#include "ui/main_window/feeds_table_model.h"
#include "ui/system/backup_manager_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace merevane {
namespace {

using test::read_file;
using test::set_mtime;
using test::write_file;

FeedConfig feed(const QString& name) {
    return FeedConfig{name,
                      QStringLiteral("https://%1.example/rss").arg(name.toLower()),
                      QStringLiteral("Politik"),
                      QStringLiteral("de"),
                      true,
                      false};
}

// The one error text each refused file must produce, alone, in the refusal test.
const QString REFUSED = QStringLiteral(
    "Backup konnte nicht geladen werden:\n\nDie Datei ist keine gültige Merevane-Tray-Sicherungsdatei.");

class BackupsTest : public ::testing::Test {
protected:
    // Must be called first in each test. The settings holding only `feeds` are saved before the
    // application is constructed, so the application starts from them. The hooks read answer_ and
    // chosen_file_ at call time, so a test can change either between two clicks.
    void start(const QList<FeedConfig>& feeds) {
        AppSettings settings;
        settings.feeds = feeds;
        JsonSettingsStore(data_.path()).save(settings);
        app_ = std::make_unique<MerevaneTrayApp>(data_.path(), test::quiet_timings(5, 30));
        BackupArea::BackupDialogs dialogs;
        dialogs.information = [this](const QString& text) { infos_.append(text); };
        dialogs.error = [this](const QString& text) { errors_.append(text); };
        dialogs.question = [this](const QString& text) {
            questions_.append(text);
            return answer_;
        };
        // Title and proposed path are joined with '|' so one string comparison checks both; the
        // open dialog records only its title.
        dialogs.save_file = [this](const QString& title, const QString& proposed) {
            file_dialogs_.append(title + QLatin1Char('|') + proposed);
            return chosen_file_;
        };
        dialogs.open_file = [this](const QString& title) {
            file_dialogs_.append(title);
            return chosen_file_;
        };
        app_->backup_area().set_backup_dialogs(dialogs);
        SystemArea::SystemDialogs system;
        // Records the URL and reports success without opening anything.
        system.open_url = [this](const QUrl& url) {
            opened_.append(url);
            return true;
        };
        app_->system_area().set_system_dialogs(system);
    }

    // The feeds tab as the main window shows it.
    ui::FeedsTab* open_feeds_tab() {
        // page_ takes ownership of the page widget, which is created without a parent; TearDown
        // deletes it before the application.
        page_.reset(app_->feeds_area()._create_feeds_page(nullptr)->widget());
        ui::FeedsTab* tab = app_->feeds_area().feeds_page();
        tab->resize(1100, 760);
        tab->fill();
        return tab;
    }

    // Background workers get up to 20000 ms to finish before anything is destroyed. The page goes
    // before the application that created it.
    void TearDown() override {
        if (app_) {
            app_->wait_for_workers(20000);
        }
        page_.reset();
        app_.reset();
    }

    QStringList feed_names() const {
        QStringList names;
        for (const FeedConfig& f : app_->settings().feeds) {
            names.append(f.name);
        }
        return names;
    }

    // settings.json in the data folder is the file every backup is compared against byte for byte.
    QString settings_path() const { return QDir(data_.path()).filePath(QStringLiteral("settings.json")); }
    // Paths in other_ lie outside the data folder, so backups and test files cannot be mistaken
    // for the application's own files.
    QString outside(const QString& name) const { return QDir(other_.path()).filePath(name); }

    QTemporaryDir data_;
    QTemporaryDir other_;
    std::unique_ptr<MerevaneTrayApp> app_;
    std::unique_ptr<QWidget> page_;
    QStringList infos_;
    QStringList errors_;
    QStringList questions_;
    QStringList file_dialogs_;
    QList<QUrl> opened_;
    // True lets load confirmations proceed. Tests set it to false to answer no.
    bool answer_ = true;
    // Left empty, both file dialogs return nullopt as if cancelled.
    std::optional<QString> chosen_file_;
};

TEST_F(BackupsTest, SavedBackupLoadsTheSavedFeedsBackThroughAnAtomicReplace) {
    start({feed(QStringLiteral("Eins")), feed(QStringLiteral("Zwei"))});
    ui::FeedsTab* tab = open_feeds_tab();
    const QString backup = outside(QStringLiteral("sicherung.json"));
    // The save dialog will hand back this path.
    chosen_file_ = backup;
    tab->action_button(QStringLiteral("Backup speichern"))->click();
    // Exactly one file dialog was shown for the save.
    ASSERT_EQ(file_dialogs_.size(), 1);
    // The proposal is in the home folder and carries the current day as yyyyMMdd.
    const QString proposed = QStringLiteral("merevane-tray-einstellungen-%1.json")
                                 .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    EXPECT_EQ(file_dialogs_[0], QStringLiteral("Einstellungen sichern|") + QDir::home().filePath(proposed));
    // The name function is also checked with a fixed day, because the dialog text above depends on
    // the clock.
    EXPECT_EQ(settings_backup_proposed_name(QDate(2026, 5, 21)),
              QStringLiteral("merevane-tray-einstellungen-20260521.json"));
    EXPECT_EQ(infos_, QStringList{QStringLiteral("Backup wurde gespeichert.")});
    // The backup is a byte copy of the settings file as it was just saved.
    EXPECT_EQ(read_file(backup), read_file(settings_path()));

    // The user changes the feed list afterwards.
    app_->settings().feeds = {feed(QStringLiteral("Drei"))};
    // The changed list is written to disk and pushed to the tab, which then shows one row.
    app_->save_settings();
    tab->feed_list_changed();
    ASSERT_EQ(tab->model()->rowCount(), 1);

    // A reader that has the current file open keeps reading it whole: the load replaces the file, it does
    // not write into it.
    QFile held(settings_path());
    // The handle is opened before the load and read only after it.
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    const QByteArray before = read_file(settings_path());

    infos_.clear();
    tab->action_button(QStringLiteral("Backup laden"))->click();
    EXPECT_EQ(file_dialogs_.last(), QStringLiteral("Einstellungen laden"));
    // Loading asks once for confirmation, naming the backup path and warning that the current
    // configuration is replaced.
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_EQ(questions_[0], QStringLiteral("Einstellungen und RSS-Feedliste aus diesem Backup laden?\n\n") +
                                 backup + QStringLiteral("\n\nDie aktuelle Konfiguration wird ersetzt."));
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join(u'\n').toStdString();
    EXPECT_EQ(infos_, QStringList{QStringLiteral("Backup wurde geladen.")});
    EXPECT_EQ(feed_names(), (QStringList{QStringLiteral("Eins"), QStringLiteral("Zwei")}));
    EXPECT_EQ(read_file(settings_path()), read_file(backup));
    // The held handle still yields the bytes from before the load, so the load did not truncate
    // and rewrite the open file.
    EXPECT_EQ(held.readAll(), before);
    // No temporary settings file is left in the data folder.
    EXPECT_FALSE(QFileInfo::exists(QDir(data_.path()).filePath(QStringLiteral("settings.tmp"))));
    EXPECT_EQ(tab->model()->rowCount(), 2);
    // A fresh store reads two feeds from disk, so the load was persisted and not only applied in
    // memory.
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().feeds.size(), 2);
}

TEST_F(BackupsTest, ABackupAfterAFailedSaveWritesNothingAndSaysSo) {
    start({feed(QStringLiteral("Eins"))});
    ui::FeedsTab* tab = open_feeds_tab();
    // The settings file cannot be written, in the data folder nor in the fallback folder: each temporary
    // file's name is taken by a folder.
    const QString fallback = app_->store().fallback_dir();
    const bool fallback_existed = QDir(fallback).exists();
    // A folder named settings.tmp occupies the temporary file name in both places, so every
    // settings save fails.
    ASSERT_TRUE(QDir(data_.path()).mkdir(QStringLiteral("settings.tmp")));
    ASSERT_TRUE(QDir().mkpath(QDir(fallback).filePath(QStringLiteral("settings.tmp"))));
    // Added only in memory: the backup has to save the current settings first, and that save
    // fails.
    app_->settings().feeds.append(feed(QStringLiteral("Zwei")));
    const QString backup = outside(QStringLiteral("sicherung.json"));
    chosen_file_ = backup;
    tab->action_button(QStringLiteral("Backup speichern"))->click();
    EXPECT_TRUE(infos_.isEmpty()) << infos_.join(u'|').toStdString();
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(
        errors_[0].startsWith(QStringLiteral("Backup konnte nicht gespeichert werden:\n\nDie aktuellen "
                                             "Einstellungen konnten nicht gespeichert werden.")))
        << errors_[0].toStdString();
    // Not even asked where to: nothing was written.
    EXPECT_TRUE(file_dialogs_.isEmpty());
    // No backup file was created.
    EXPECT_FALSE(QFileInfo::exists(backup));

    // Once the settings can be saved again, the backup holds the current list.
    ASSERT_TRUE(QDir(data_.path()).rmdir(QStringLiteral("settings.tmp")));
    ASSERT_TRUE(QDir(fallback).rmdir(QStringLiteral("settings.tmp")));
    if (!fallback_existed) {
        QDir().rmdir(fallback);
    }
    errors_.clear();
    // chosen_file_ still holds the same path, so this click writes the backup there.
    tab->action_button(QStringLiteral("Backup speichern"))->click();
    EXPECT_TRUE(errors_.isEmpty());
    EXPECT_EQ(infos_, QStringList{QStringLiteral("Backup wurde gespeichert.")});
    {
        QFile file(backup);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The backup holds the feed added while saving was blocked, so the backup takes the
        // in-memory settings at the time of the click.
        EXPECT_TRUE(file.readAll().contains("https://zwei.example/rss"));
    }
}

TEST_F(BackupsTest, ALoadedBackupKeepsNoBeingCheckedMarker) {
    start({feed(QStringLiteral("Eins"))});
    AppSettings with_marker;
    with_marker.feeds = {feed(QStringLiteral("Eins")), feed(QStringLiteral("Zwei"))};
    // This status carries a being-checked marker as its error text; the failed copy differs only
    // in that text.
    FeedStatus checking;
    checking.last_checked_iso = QStringLiteral("2026-05-17T04:00:00+00:00");
    checking.last_error = QStringLiteral("Wird geprüft...");
    FeedStatus failed = checking;
    failed.last_error = QStringLiteral("Zwei: Zeitüberschreitung");
    with_marker.feed_statuses.insert(QStringLiteral("https://eins.example/rss"), checking);
    with_marker.feed_statuses.insert(QStringLiteral("https://zwei.example/rss"), failed);
    // The settings.json this store writes in other_ serves as the backup file.
    JsonSettingsStore(other_.path()).save(with_marker);
    ASSERT_TRUE(app_->backup_area().load_settings_backup_path(
        QDir(other_.path()).filePath(QStringLiteral("settings.json"))));
    // On load the marker is cleared, while the real error on the second feed is kept.
    EXPECT_EQ(app_->settings().feed_statuses.value(QStringLiteral("https://eins.example/rss")).last_error,
              QString());
    EXPECT_EQ(app_->settings().feed_statuses.value(QStringLiteral("https://zwei.example/rss")).last_error,
              QStringLiteral("Zwei: Zeitüberschreitung"));
    // The same holds on disk: the marker is gone, but the last check time stays.
    const AppSettings stored = JsonSettingsStore(data_.path()).load();
    EXPECT_EQ(stored.feed_statuses.value(QStringLiteral("https://eins.example/rss")).last_error, QString());
    EXPECT_EQ(stored.feed_statuses.value(QStringLiteral("https://eins.example/rss")).last_checked_iso,
              QStringLiteral("2026-05-17T04:00:00+00:00"));
}

TEST_F(BackupsTest, ALoadKeepsTheMirroredFieldsAndAnsweringNoChangesNothing) {
    start({feed(QStringLiteral("Eins"))});
    app_->settings().check_interval_minutes = 45;
    app_->save_settings();
    const QString backup = outside(QStringLiteral("alt.json"));
    // The backup keeps the interval of 45.
    app_->store().export_settings(backup);

    app_->settings().feeds = {feed(QStringLiteral("Neu"))};
    app_->settings().check_interval_minutes = 15;
    app_->save_settings();
    const QByteArray current = read_file(settings_path());

    answer_ = false;
    // Answering no returns false and leaves the feeds, the file bytes and the information dialogs
    // untouched.
    EXPECT_FALSE(app_->backup_area().load_settings_backup_path(backup));
    EXPECT_EQ(feed_names(), QStringList{QStringLiteral("Neu")});
    EXPECT_EQ(read_file(settings_path()), current);
    EXPECT_TRUE(infos_.isEmpty());

    answer_ = true;
    EXPECT_TRUE(app_->backup_area().load_settings_backup_path(backup));
    EXPECT_EQ(feed_names(), QStringList{QStringLiteral("Eins")});
    // The interval is one of the window settings the mirror keeps across a load.
    EXPECT_EQ(app_->settings().check_interval_minutes, 15);
}

TEST_F(BackupsTest, FilesThatAreNoSettingsBackupAreRefusedAndChangeNothing) {
    start({feed(QStringLiteral("Eins")), feed(QStringLiteral("Zwei"))});
    // A headline archive in the data folder, one of the files a load must refuse.
    LocalArchiveStore archive(data_.path());
    Headline item;
    item.uid = QStringLiteral("u1");
    item.title = QStringLiteral("Archivierte Meldung");
    item.link = QStringLiteral("https://eins.example/1");
    item.source = QStringLiteral("Eins");
    item.feed_url = feed(QStringLiteral("Eins")).url;
    item.published_iso = QStringLiteral("2026-05-21T08:00:00+00:00");
    archive.add_headlines(app_->settings().feeds, {{item.feed_url, {item}}});
    archive.fold_journal(); // the check into the archive file itself
    ASSERT_TRUE(QFileInfo::exists(archive.path()));

    struct Case {
        const char* name;
        QString path;
    };
    std::vector<Case> cases{
        {"the headline archive", archive.path()},
        {"the settings file itself", settings_path()},
    };
#ifdef Q_OS_UNIX
    const QString link = outside(QStringLiteral("verweis.json"));
    // A symbolic link to the settings file, placed outside the data folder.
    ASSERT_TRUE(QFile::link(settings_path(), link));
    cases.push_back({"a link to the settings file", link});
    // Nobody ever writes into it: reading it would wait for ever.
    const QString fifo = outside(QStringLiteral("pipe.json"));
    // mkfifo returns 0 on success, and the test requires it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    cases.push_back({"a FIFO", fifo});
#endif
    // Sparse: it takes no space, and reading it whole would take 2 GB of memory.
    const QString huge = outside(QStringLiteral("riesig.json"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 2 × 1024 × 1024 × 1024 = 2147483648 bytes, made by resizing an empty file.
        ASSERT_TRUE(file.resize(2LL * 1024 * 1024 * 1024));
    }
    cases.push_back({"a 2 GB file", huge});

    // Snapshots of the file and of the in-memory settings, compared after every case.
    const QByteArray before = read_file(settings_path());
    const AppSettings settings_before = app_->settings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors_.clear();
        infos_.clear();
        // Every case must fail with exactly REFUSED, show no information and leave both the file
        // and the in-memory settings unchanged.
        EXPECT_FALSE(app_->backup_area().load_settings_backup_path(c.path));
        EXPECT_EQ(errors_, QStringList{REFUSED});
        EXPECT_TRUE(infos_.isEmpty());
        EXPECT_EQ(read_file(settings_path()), before);
        EXPECT_EQ(app_->settings(), settings_before);
    }
}

TEST_F(BackupsTest, TheManagerListsTheDailyCopiesNewestFirstAndLoadsTheChosenOne) {
    start({feed(QStringLiteral("Heute"))});
    const QString folder = app_->backup_area().backup_folder();
    // The first save of the day wrote today's copy; older days are written here.
    const QStringList days{QStringLiteral("2026-05-19"), QStringLiteral("2026-05-20")};
    // File i gets feed Tag(19 + i), so the first file holds Tag19, and its modification time is
    // set to 09:00 on its own day. The payload time is the current time for both files, so it
    // cannot be what orders them.
    for (int i = 0; i < days.size(); ++i) {
        AppSettings old;
        old.feeds = {feed(QStringLiteral("Tag%1").arg(i + 19))};
        const QString path = QDir(folder).filePath(QStringLiteral("settings-%1.json").arg(days[i]));
        write_file(path, settings_payload(old, QDateTime::currentDateTimeUtc()));
        set_mtime(path, QDateTime(QDate(2026, 5, 19 + i), QTime(9, 0)));
    }
    // Neither an unrelated JSON file nor a folder named like a backup may be listed, so only
    // today's copy and the two written above remain.
    write_file(QDir(folder).filePath(QStringLiteral("notiz.json")), "{}");
    ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath(QStringLiteral("settings-ordner.json"))));

    const QStringList files = app_->backup_area()._settings_backup_files();
    ASSERT_EQ(files.size(), 3);
    // The newest entry is the copy the first save of today wrote.
    EXPECT_TRUE(QFileInfo(files[0]).fileName().startsWith(
        QStringLiteral("settings-") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    EXPECT_EQ(QFileInfo(files[1]).fileName(), QStringLiteral("settings-2026-05-20.json"));
    EXPECT_EQ(QFileInfo(files[2]).fileName(), QStringLiteral("settings-2026-05-19.json"));

    app_->backup_area().show_backup_manager();
    ui::BackupManagerWindow* window = app_->backup_area().backup_manager();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(window->model()->rowCount(), 3);
    // The date column shows the file's modification time as dd.MM.yyyy HH:mm.
    EXPECT_EQ(window->model()->index(1, ui::BACKUP_COLUMN_DATE).data().toString(),
              QStringLiteral("20.05.2026 09:00"));
    EXPECT_EQ(window->model()->index(1, ui::BACKUP_COLUMN_PATH).data().toString(), files[1]);
    EXPECT_EQ(window->folder_label()->text(), QStringLiteral("Automatische Backups im Nutzerdatenordner: ") +
                                                  QDir::toNativeSeparators(folder));

    // With no row selected, loading only asks for a selection and asks no question.
    window->button(QStringLiteral("Backup laden"))->click();
    EXPECT_EQ(infos_, QStringList{QStringLiteral("Bitte zuerst ein Backup auswählen.")});
    EXPECT_TRUE(questions_.isEmpty());

    window->select_path(files[2]);
    // A refresh keeps the selected path.
    window->button(QStringLiteral("Aktualisieren"))->click();
    EXPECT_EQ(window->selected_path(), files[2]);
    infos_.clear();
    window->button(QStringLiteral("Backup laden"))->click();
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_TRUE(questions_[0].contains(files[2]));
    EXPECT_EQ(infos_, QStringList{QStringLiteral("Backup wurde geladen.")});
    // The chosen entry is the oldest file, so its single feed Tag19 replaces the list.
    EXPECT_EQ(feed_names(), QStringList{QStringLiteral("Tag19")});

    window->hide();
    app_->backup_area().show_backup_manager();
    // Showing the manager again reuses the hidden window instead of creating a new one.
    EXPECT_EQ(app_->backup_area().backup_manager(), window);
    EXPECT_TRUE(window->isVisible());

    window->button(QStringLiteral("Ordner öffnen"))->click();
    ASSERT_EQ(opened_.size(), 1);
    // The folder is handed to the system dialog hook as a local-file URL.
    EXPECT_EQ(opened_[0], QUrl::fromLocalFile(folder));
    EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(BackupsTest, ABackupOfAnOlderVersionShowsTheColumnsAStartWithItWouldShow) {
    start({feed(QStringLiteral("Eins"))});
    ui::FeedsTab* tab = open_feeds_tab();
    // Hides the url column, so the load has something to restore.
    tab->toggle_feed_column(QStringLiteral("url"));
    ASSERT_FALSE(tab->visible_columns().contains(QStringLiteral("url")));

    // An older version knew neither the durations nor the error counts, and had a wide name column.
    AppSettings old;
    old.feeds = {feed(QStringLiteral("Alt"))};
    // The list includes a column name the current code does not know.
    old.feed_visible_columns = {QStringLiteral("nr"), QStringLiteral("name"), QStringLiteral("url"),
                                QStringLiteral("unbekannt")};
    old.feed_column_widths.insert(QStringLiteral("name"), 333);
    const QString backup = outside(QStringLiteral("alt.json"));
    write_file(backup, settings_payload(old, QDateTime::currentDateTimeUtc()));

    ASSERT_TRUE(app_->backup_area().load_settings_backup_path(backup));
    // The visible columns are what a start with the old list would show, which brings url back.
    EXPECT_EQ(tab->visible_columns(), ui::startup_visible_columns(old.feed_visible_columns));
    EXPECT_TRUE(tab->visible_columns().contains(QStringLiteral("url")));
    // The saved width of 333 reaches both the tab and the header section.
    EXPECT_EQ(tab->column_width(QStringLiteral("name")), 333);
    EXPECT_EQ(tab->table()->horizontalHeader()->sectionSize(ui::COL_NAME), 333);
    EXPECT_EQ(tab->model()->rowCount(), 1);
    // The next save keeps what was loaded instead of the columns shown before.
    tab->_remember_feed_column_settings(true);
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().feed_visible_columns, tab->visible_columns());
}

} // namespace
} // namespace merevane
