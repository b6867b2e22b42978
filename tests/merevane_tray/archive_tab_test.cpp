// The archive tab as the application drives it: loads and row computations on workers, stale results,
// failing loads, opening rows and the archive page, the rebuild, on real archive files.

#include "app_logging/app_logging.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/speech_area.h"
#include "ui/main_window/archive_tab.h"
#include "ui/main_window/main_window.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace merevane {
namespace {

// A single fixed 1280×800 screen is handed to the main window area, so window placement does not
// depend on the host's monitors.
const QRect SCREEN(0, 0, 1280, 800);

// Subtracts whole seconds after truncation, e.g. 0.5 hours → −1800 s, and formats in UTC with a
// literal +00:00 offset.
QString iso_hours_ago(double hours) {
    return QDateTime::currentDateTimeUtc()
        .addSecs(static_cast<qint64>(-hours * 3600))
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss+00:00"));
}

FeedConfig feed(const QString& name, const QString& category) {
    FeedConfig config;
    config.name = name;
    config.url = QStringLiteral("https://%1.example/feed").arg(name.toLower());
    config.category = category;
    config.language = QStringLiteral("de");
    return config;
}

Headline headline(const FeedConfig& source, const QString& uid, const QString& title, double hours_ago,
                  const QString& link = {}) {
    Headline item;
    item.uid = uid;
    item.title = title;
    item.link = link.isNull() ? QStringLiteral("https://example.org/") + uid : link;
    item.source = source.name;
    item.feed_url = source.url;
    item.category = source.category;
    item.language = QStringLiteral("de");
    item.published_iso = iso_hours_ago(hours_ago);
    item.summary = QStringLiteral("Zusammenfassung");
    item.fetched_iso = iso_hours_ago(0);
    return item;
}

// Receives the web links the program hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Must be set before the handler is registered, because the slot appends to it directly.
    QStringList* into = nullptr;
public slots:
    // Invoked by QDesktopServices through the slot name "open" for each https URL the program
    // opens.
    void open(const QUrl& url) { into->append(url.toString()); }
};

// Holds the archive tab's workers of the named jobs until opened; counts who passed.
class JobGate {
public:
    // From now on, every worker that passes this job name blocks in pass until open is called.
    void hold(const QString& job) {
        std::lock_guard lock(mutex_);
        held_.insert(job);
    }
    // Releases all held jobs at once; notifying after the lock is released lets the woken workers
    // take it immediately.
    void open() {
        {
            std::lock_guard lock(mutex_);
            held_.clear();
        }
        changed_.notify_all();
    }
    // Called on the worker thread; the predicate is re-checked on every wake, so only a cleared
    // name lets the worker through.
    void pass(const QString& job) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.wait(lock, [&] { return !held_.contains(job); });
        --waiting_;
    }
    // Lets the UI thread wait until a worker has actually reached the gate, not merely been
    // started.
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QSet<QString> held_;
    int waiting_ = 0;
};

class ArchiveTabApp : public ::testing::Test {
protected:
    // Two feeds, and the archive tab preselected so that the main window opens on it.
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        settings_.feeds = {politik_, sport_};
        settings_.main_window_selected_tab = QStringLiteral("archive");
    }

    void TearDown() override {
        // Opening the gate first lets held workers finish; otherwise wait_for_workers would wait
        // out its 10 s.
        gate_.open();
        if (app_) {
            app_->wait_for_workers(10000);
        }
    }

    // Recent headlines of both feeds and one from five days ago.
    void write_sample_archive() {
        LocalArchiveStore store(data_.path());
        store.add_headlines(settings_.feeds,
                            {{politik_.url,
                              {headline(politik_, "p1", "Wahl in Bremen", 1), headline(politik_, "p2", "Haushalt", 5),
                               headline(politik_, "p3", "Alte Tiefsee-Debatte", 120)}},
                             {sport_.url, {headline(sport_, "s1", "Pokalfinale", 2)}}});
    }

    // Saves settings before building the app, injects the screen, the job gate and the page
    // opener, waits up to 10 s for the window to load, and routes the tab's message boxes into
    // boxes_.
    ui::ArchiveTab* open_window() {
        {
            JsonSettingsStore store(data_.path());
            store.save(settings_);
        }
        app_ = std::make_unique<MerevaneTrayApp>(data_.path(), test::quiet_timings(2, 3));
        app_->main_window_area().set_main_window_screens([] { return QList<QRect>{SCREEN}; });
        // Runs on the worker thread for each archive job: it blocks at the gate and then throws
        // for the job named in fail_job_.
        app_->archive_area().set_archive_job_gate([this](const QString& job) {
            gate_.pass(job);
            if (job == fail_job_) {
                throw std::runtime_error("Speicher erschöpft");
            }
        });
        SpeechArea::SpeechDialogs dialogs;
        dialogs.open_local_page = [this](const QString& path) { opened_pages_ << path; };
        app_->speech_area().set_speech_dialogs(dialogs);
        app_->main_window_area().show_main_window();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return app_->main_window_area().main_window() != nullptr &&
                       app_->main_window_area().main_window()->loaded();
            },
            10000));
        ui::ArchiveTab* tab = app_->main_window_area().main_window()->archive_tab();
        // Both message-box callbacks record only their text, so tests can count the messages
        // without modal dialogs.
        tab->set_dialogs({[this](QWidget*, const QString& text) { boxes_ << text; },
                          [this](QWidget*, const QString& text) { boxes_ << text; }});
        return tab;
    }

    bool wait_info(ui::ArchiveTab* tab, const QString& start) {
        // Polls for up to 10 s until the info label exists and its text begins with the given
        // prefix.
        return QTest::qWaitFor([&] { return tab->info_label() != nullptr && tab->info_label()->text().startsWith(start); },
                               10000);
    }

    // Idle means that neither archive jobs nor a load are running, so no result can still arrive.
    bool wait_idle() {
        return QTest::qWaitFor(
            [&] {
                return app_->archive_area().archive_jobs_idle() &&
                       !app_->archive_area().archive_load_running();
            },
            10000);
    }

    QStringList shown_titles(ui::ArchiveTab* tab) {
        QStringList titles;
        for (const ArchiveRow& row : tab->model()->rows()) {
            titles << row.title;
        }
        return titles;
    }

    QTemporaryDir data_;
    AppSettings settings_;
    FeedConfig politik_ = feed(QStringLiteral("Politikfeed"), QStringLiteral("Politik"));
    FeedConfig sport_ = feed(QStringLiteral("Sportfeed"), QStringLiteral("Sport"));
    JobGate gate_;
    QString fail_job_;
    QStringList boxes_;
    QStringList opened_pages_;
    // Declared last so it is destroyed first; the gate lambda and the dialog callbacks point back
    // into this fixture and its gate.
    std::unique_ptr<MerevaneTrayApp> app_;
};

TEST_F(ArchiveTabApp, AnEmptyArchiveShowsNoRowsAndItsCount) {
    ui::ArchiveTab* tab = open_window();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige:")));
    // With nothing stored, the count and total are 0, the line still names the two-day range and
    // the 300-row cap, and the tab title reads (0).
    EXPECT_EQ(tab->info_label()->text(),
              QStringLiteral("Anzeige: 0 von 0 Treffern aus den letzten 2 Tagen (maximal 300 Zeilen). Das "
                             "vollständige Archiv liegt auf der Festplatte."));
    EXPECT_EQ(app_->main_window_area().main_window()->tabs()->tabText(2),
              QStringLiteral("Lokales Archiv (0)"));
    // The path label shows the archive page path with the platform's native separators.
    EXPECT_EQ(tab->path_label()->text(), QDir::toNativeSeparators(app_->archive().html_path()));
}

TEST_F(ArchiveTabApp, FullSearchFindsWhatTheRecentIndexLacks) {
    write_sample_archive();
    ui::ArchiveTab* tab = open_window();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 3 von 3 Treffern aus den letzten 2 Tagen")));
    EXPECT_EQ(app_->main_window_area().main_window()->tabs()->tabText(2),
              QStringLiteral("Lokales Archiv (3)"));
    // The upper-case input finds "Alte Tiefsee-Debatte" in the full archive below, so matching
    // ignores case; the recent index lacks that item and shows 0.
    QTest::keyClicks(tab->search_edit(), QStringLiteral("TIEFSEE"));
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 0 von 0 Treffern aus den letzten 2 Tagen")));

    tab->full_box()->click();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 1 von 1 Treffern im vollständigen Archiv")));
    EXPECT_EQ(shown_titles(tab), QStringList{"Alte Tiefsee-Debatte"});
    // The search text and the full-search choice are kept in the settings.
    EXPECT_EQ(app_->settings().archive_search, QStringLiteral("TIEFSEE"));
    EXPECT_TRUE(app_->settings().archive_full_search);
    // The title counts only the last two days, also from the full archive.
    EXPECT_EQ(app_->main_window_area().main_window()->tabs()->tabText(2),
              QStringLiteral("Lokales Archiv (3)"));
}

// The offer button stays hidden while the recent view has hits and appears only when a filter
// leaves 0 hits.
TEST_F(ArchiveTabApp, NoHitInTheLastTwoDaysOffersTheFullArchive) {
    write_sample_archive();
    ui::ArchiveTab* tab = open_window();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 3 von 3 Treffern aus den letzten 2 Tagen")));
    QPushButton* offer = tab->full_search_offer();
    ASSERT_NE(offer, nullptr);
    EXPECT_FALSE(offer->isVisibleTo(tab));
    QTest::keyClicks(tab->search_edit(), QStringLiteral("tiefsee"));
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 0 von 0 Treffern aus den letzten 2 Tagen")));
    EXPECT_TRUE(offer->isVisibleTo(tab));
    EXPECT_EQ(offer->text(), QStringLiteral("Im vollständigen Archiv suchen"));

    // Clicking the offer checks the full-archive box, hides the offer and loads the full archive.
    offer->click();
    EXPECT_TRUE(tab->full_box()->isChecked());
    EXPECT_FALSE(offer->isVisibleTo(tab));
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 1 von 1 Treffern im vollständigen Archiv")));
    EXPECT_EQ(shown_titles(tab), QStringList{"Alte Tiefsee-Debatte"});
    EXPECT_TRUE(app_->settings().archive_full_search);
    EXPECT_FALSE(offer->isVisibleTo(tab));
}

// Drives archive_info_text directly with synthetic payloads, with no window.
TEST(ArchiveInfoLine, GivesTheTrueCountAndWhereItWasSought) {
    struct Case {
        const char* name;
        ArchiveViewMode mode;
        int shown;
        int matches;
        bool today_only;
        bool unfiltered;
        int recent_total;
        QString expected_start;
    };
    // Unfiltered recent views count against recent_total (300 of 450), while a search or
    // today-only view counts its own matches (3 of 3); the full archive always counts matches (300
    // of 812).
    const Case cases[] = {
        {"index cut to 300", ArchiveViewMode::Recent, 300, 300, false, true, 450,
         QStringLiteral("Anzeige: 300 von 450 Treffern aus den letzten 2 Tagen (maximal 300 Zeilen).")},
        {"index not cut", ArchiveViewMode::Recent, 12, 12, false, true, 12,
         QStringLiteral("Anzeige: 12 von 12 Treffern aus den letzten 2 Tagen")},
        {"a search counts its own hits", ArchiveViewMode::Recent, 3, 3, false, false, 450,
         QStringLiteral("Anzeige: 3 von 3 Treffern aus den letzten 2 Tagen")},
        {"today in the index", ArchiveViewMode::Recent, 40, 40, true, false, 450,
         QStringLiteral("Anzeige: 40 von 40 Treffern von heute (maximal")},
        {"full archive", ArchiveViewMode::Full, 300, 812, false, true, 0,
         QStringLiteral("Anzeige: 300 von 812 Treffern im vollständigen Archiv")},
        {"today in the full archive", ArchiveViewMode::Full, 7, 7, true, false, 0,
         QStringLiteral("Anzeige: 7 von 7 Treffern von heute im vollständigen Archiv")},
    };
    for (const Case& c : cases) {
        ArchiveRowsPayload payload;
        payload.mode = c.mode;
        // Only the number of rows matters here; default rows give the shown count.
        payload.result.rows.resize(static_cast<std::size_t>(c.shown));
        payload.result.matches = c.matches;
        payload.today_only = c.today_only;
        payload.unfiltered = c.unfiltered;
        payload.recent_total = c.recent_total;
        const QString text = archive_info_text(payload);
        EXPECT_TRUE(text.startsWith(c.expected_start)) << c.name << ": " << text.toStdString();
        // Every variant ends with the sentence about the full archive on disk.
        EXPECT_TRUE(text.endsWith(QStringLiteral("Das vollständige Archiv liegt auf der Festplatte.")))
            << c.name;
    }
}

TEST_F(ArchiveTabApp, TypingFastRunsOneScanAtATimeAndShowsTheLastText) {
    write_sample_archive();
    // Full search is on, so all 4 items are candidates from the start.
    settings_.archive_full_search = true;
    ui::ArchiveTab* tab = open_window();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 4 von 4")));
    const int before = app_->archive_area().archive_rows_jobs_started();
    // While row jobs are held, the first edit starts a job that blocks; the remaining 65 edits (29
    // x's, 30 Backspaces, 6 letters) must not start more.
    gate_.hold(QStringLiteral("MerevaneArchiveRows"));
    QTest::keyClicks(tab->search_edit(), QString(30, QLatin1Char('x')));
    for (int i = 0; i < 30; ++i) { // a held Backspace
        QTest::keyClick(tab->search_edit(), Qt::Key_Backspace);
    }
    QTest::keyClicks(tab->search_edit(), QStringLiteral("bremen"));
    // Exactly one row job started while the first was held.
    EXPECT_EQ(app_->archive_area().archive_rows_jobs_started() - before, 1);
    gate_.open();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 1 von 1 Treffern im vollständigen Archiv")));
    EXPECT_EQ(shown_titles(tab), QStringList{"Wahl in Bremen"});
    ASSERT_TRUE(wait_idle());
    // After the gate opens, exactly one more job runs, for the latest text "bremen", which matches
    // only "Wahl in Bremen".
    EXPECT_EQ(app_->archive_area().archive_rows_jobs_started() - before,
              2); // the held one, then the newest text
}

TEST_F(ArchiveTabApp, AResultOfTheOtherModeOrAnOlderLoadNeverReplacesANewerOne) {
    write_sample_archive();
    gate_.hold(QStringLiteral("MerevaneArchiveLoad"));
    ui::ArchiveTab* tab = open_window();
    // The recent index load started by opening the window is now blocked at the gate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.waiting() == 1; }, 10000)); // the recent index load
    // Switching to full starts a second load while the first is still held.
    tab->full_box()->click();
    EXPECT_TRUE(app_->archive_area().archive_load_running());
    gate_.open();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 4 von 4 Treffern im vollständigen Archiv")));
    ASSERT_TRUE(wait_idle());
    ASSERT_NE(app_->archive_area().archive_payload(), nullptr);
    // After both loads finish, the installed payload is the full one; the released recent result
    // did not overwrite it.
    EXPECT_EQ(app_->archive_area().archive_payload()->mode, ArchiveViewMode::Full);
    EXPECT_EQ(app_->archive_area().archive_load_jobs_started(), 2);

    // An update after a check installs its index while an older load is held back.
    tab->full_box()->click();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 3 von 3 Treffern aus")));
    gate_.hold(QStringLiteral("MerevaneArchiveLoad"));
    // Forces a recent load, which is held at the gate.
    app_->archive_area().clear_archive_filters(); // a forced load of the recent index, held at the gate
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.waiting() == 1; }, 10000));
    // An archive update after a check installs its index directly: 3 recent items plus "Frisch"
    // make 4, and no load is counted as running afterwards.
    app_->archive_area()._queue_archive_update(settings_.feeds,
                                               {{sport_.url, {headline(sport_, "s9", "Frisch", 0.5)}}},
                                               QStringLiteral("RSS-Prüfung"));
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 4 von 4 Treffern aus")));
    const ArchiveViewPayload* installed = app_->archive_area().archive_payload().get();
    EXPECT_FALSE(app_->archive_area().archive_load_running());
    gate_.open();
    ASSERT_TRUE(wait_idle());
    QTest::qWait(100);
    // Once released, the older held load must leave the installed payload untouched, which the
    // pointer comparison checks.
    EXPECT_EQ(app_->archive_area().archive_payload().get(), installed);
    EXPECT_TRUE(shown_titles(tab).contains(QStringLiteral("Frisch")));
}

TEST_F(ArchiveTabApp, AFailingFullLoadShowsTheEmptyArchiveOnceAndDoesNotLoop) {
    write_sample_archive();
    settings_.archive_full_search = true;
    // Every load job throws at the gate, so the full-archive load fails.
    fail_job_ = QStringLiteral("MerevaneArchiveLoad");
    ui::ArchiveTab* tab = open_window();
    // The failure shows an empty full archive rather than an error state.
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 0 von 0 Treffern im vollständigen Archiv")));
    // Waits 300 ms so that a retry loop would have time to start further loads; exactly one load
    // may be counted.
    QTest::qWait(300);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(app_->archive_area().archive_load_jobs_started(), 1);
    EXPECT_EQ(app_->archive_area().archive_payload()->mode, ArchiveViewMode::Full);
}

TEST_F(ArchiveTabApp, OpeningTheMissingPageWhileAnUpdateHoldsTheLockDoesNotBlock) {
    write_sample_archive();
    ui::ArchiveTab* tab = open_window();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige:")));
    const QString page = app_->archive().html_path();
    // The HTML page must not exist yet, so opening it requires building it under the archive's
    // write lock.
    ASSERT_FALSE(QFileInfo::exists(page));
    std::mutex started_mutex;
    std::condition_variable started;
    bool holding = false;
    // Holds the write lock for 1.5 s; the condition variable makes sure the lock is taken before
    // the page is requested.
    std::thread update([&] {
        const std::lock_guard lock(app_->archive().write_lock());
        {
            std::lock_guard guard(started_mutex);
            holding = true;
        }
        started.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    {
        std::unique_lock guard(started_mutex);
        started.wait(guard, [&] { return holding; });
    }
    QElapsedTimer clock;
    clock.start();
    // The call must return within 500 ms without opening anything; the page is built and opened
    // later, after the lock is free.
    app_->archive_area().open_archive_browser();
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_TRUE(opened_pages_.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened_pages_.isEmpty(); }, 10000));
    update.join();
    EXPECT_EQ(opened_pages_, QStringList{page});
    EXPECT_TRUE(QFileInfo::exists(page));

    // With the page present, it is opened synchronously, so the count is already 2 right after the
    // call.
    app_->archive_area().open_archive_browser(); // it exists now: opened at once, refreshed in the background
    EXPECT_EQ(opened_pages_.size(), 2);
}

TEST_F(ArchiveTabApp, ABurstOfSingleChecksArchivesThroughOneWaitingUpdate) {
    write_sample_archive();
    ui::ArchiveTab* tab = open_window();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige:")));
    // Re-reads the whole log file each time; an empty string when it cannot be opened.
    const auto read_log = [] {
        QFile file(log_file_path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // Only log text written after this offset is counted, so earlier runs or tests don't add
    // matches.
    const qsizetype log_before = read_log().size();
    const QString done = QStringLiteral("Archiv im Hintergrund aktualisiert | grund=Einzelabruf");
    {
        // The first update waits for the lock; the results behind it wait as one update.
        const std::lock_guard held(app_->archive().write_lock());
        for (int i = 0; i < 5; ++i) {
            app_->archive_area()._queue_archive_update(
                settings_.feeds,
                {{sport_.url,
                  {headline(sport_, QStringLiteral("b%1").arg(i), QStringLiteral("Schub %1").arg(i), 0.5)}}},
                QStringLiteral("Einzelabruf"));
        }
    }
    // Two completion lines are expected: the first update and the combined one. The extra 300 ms
    // wait catches a possible third.
    ASSERT_TRUE(QTest::qWaitFor([&] { return read_log().mid(log_before).count(done) >= 2; }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(read_log().mid(log_before).count(done), 2);
    // A fresh store reads the file from disk; all five titles must be in it, none lost to merging.
    LocalArchiveStore reader(data_.path()); // as the next start reads it
    const json::Document archive = reader.load();
    QStringList titles;
    for (const auto& entry : json::member(archive, "feeds")->GetArray()) {
        for (const auto& item : json::member(entry, "headlines")->GetArray()) {
            titles << QString::fromUtf8(json::member(item, "title")->GetString());
        }
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(titles.contains(QStringLiteral("Schub %1").arg(i))) << i;
    }
}

TEST_F(ArchiveTabApp, ARowOpensOnlyAWebLink) {
    LocalArchiveStore store(data_.path());
    // Four links: an https page, a file URL, an https URL ending in .json with a query, and an
    // empty link.
    store.add_headlines({politik_}, {{politik_.url,
                                      {headline(politik_, "a", "Web", 1, QStringLiteral("https://example.org/a")),
                                       headline(politik_, "b", "Datei", 2, QStringLiteral("file:///etc/passwd")),
                                       headline(politik_, "c", "Json", 3, QStringLiteral("https://x.example/f.json?q")),
                                       headline(politik_, "d", "Leer", 4, QStringLiteral(""))}}});
    QStringList opened;
    UrlCatcher catcher;
    catcher.into = &opened;
    // Captures https openings in the catcher instead of a browser; it is unset before the catcher
    // goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    ui::ArchiveTab* tab = open_window();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 4 von 4")));
    for (int row = 0; row < 4; ++row) {
        // Column 3 is the headline column; each row is double-clicked once.
        emit tab->table()->doubleClicked(tab->model()->index(row, 3));
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Only the plain https page is opened; the other three each show the message that no link is
    // stored.
    EXPECT_EQ(opened, QStringList{"https://example.org/a"});
    EXPECT_EQ(boxes_, QStringList(3, QStringLiteral("Zu dieser Archivmeldung ist kein Link gespeichert.")));
}

TEST_F(ArchiveTabApp, HeadingClicksSortAndTheSortIsStored) {
    write_sample_archive();
    ui::ArchiveTab* tab = open_window();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 3 von 3")));
    QHeaderView* header = tab->table()->horizontalHeader();
    struct Step {
        int section;
        const char* column;
        bool reverse;
        const char* heading;
        QStringList titles;
    };
    // Feed ascending puts Politikfeed first; clicking the same section again reverses it. Within a
    // feed, ties keep newest first, Wahl (1 h) before Haushalt (5 h). The first click on date
    // sorts newest first, while title sorts ascending.
    const QList<Step> steps = {
        {0, "feed", false, "Feed ↑", {"Wahl in Bremen", "Haushalt", "Pokalfinale"}},
        {0, "feed", true, "Feed ↓", {"Pokalfinale", "Wahl in Bremen", "Haushalt"}},
        {2, "date", true, "Datum ↓", {"Wahl in Bremen", "Pokalfinale", "Haushalt"}},
        {3, "title", false, "Schlagzeile ↑", {"Haushalt", "Pokalfinale", "Wahl in Bremen"}},
    };
    for (const Step& step : steps) {
        const int before = app_->archive_area().archive_rows_jobs_started();
        // Each click must start a row job, show the arrow in the heading, and save the column and
        // direction to the settings file.
        emit header->sectionClicked(step.section);
        ASSERT_TRUE(wait_idle());
        EXPECT_GT(app_->archive_area().archive_rows_jobs_started(), before);
        EXPECT_EQ(shown_titles(tab), step.titles) << step.column;
        EXPECT_EQ(tab->model()->headerData(step.section, Qt::Horizontal).toString(), QString::fromUtf8(step.heading));
        JsonSettingsStore store(data_.path());
        const AppSettings saved = store.load();
        EXPECT_EQ(saved.archive_sort_column, QLatin1String(step.column));
        EXPECT_EQ(saved.archive_sort_reverse, step.reverse);
    }
}

TEST_F(ArchiveTabApp, ASecondRebuildWhileOneRunsStartsNothing) {
    write_sample_archive();
    ui::ArchiveTab* tab = open_window();
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 3 von 3")));
    // Holding the rebuild job keeps the first rebuild running while the second request arrives.
    gate_.hold(QStringLiteral("MerevaneArchiveRebuild"));
    app_->archive_area().rebuild_archive_index();
    EXPECT_EQ(tab->info_label()->text(), QStringLiteral("Archivindex und HTML-Archiv werden neu aufgebaut..."));
    // The second request only changes the info text and starts no job, so a single worker reaches
    // the gate.
    app_->archive_area().rebuild_archive_index();
    EXPECT_EQ(tab->info_label()->text(), QStringLiteral("Archivindex wird bereits neu aufgebaut..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.waiting() == 1; }, 10000));
    gate_.open();
    // After release, the rebuild writes the HTML archive and the info line goes back to the
    // counts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app_->archive_area().archive_rebuild_running(); }, 10000));
    EXPECT_TRUE(QFileInfo::exists(app_->archive().html_path()));
    ASSERT_TRUE(wait_info(tab, QStringLiteral("Anzeige: 3 von 3")));
}

} // namespace
} // namespace merevane

#include "archive_tab_test.moc"
