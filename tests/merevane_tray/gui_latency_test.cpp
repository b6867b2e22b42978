/*
 * Checks a GUI latency monitor that turns slow UI actions and long gaps between heartbeats into
 * latency events, and long ones into hang reports with thread stacks that are also written to a
 * file. The fixture drives a monotonic clock and a UTC clock by hand and injects a fixed stack
 * text and an activity probe, so thresholds, list limits, report spacing and report text can be
 * checked exactly. The later tests run a real watchdog on a thread playing the UI thread: it
 * captures that thread's stack during a stall, and a later report must use that stack, or drop it
 * once the stall has ended.
 */
#include "app_logging/app_logging.h"
#include "app_logging/thread_names.h"
#include "merevane_tray/gui_latency.h"
#include "rss_service/dates.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace merevane {
namespace {

// Fixed UTC start, so event timestamps can be compared with to_utc_iso of the fixture's clock.
const QDateTime START_UTC(QDate(2026, 5, 17), QTime(4, 48, 0), Qt::UTC);

// Report texts show times in local time as dd.MM.yyyy HH:mm, so expected texts are built the same
// way rather than with a fixed zone.
QString local_display(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// Returns an empty string when the file cannot be opened, for example when no report was ever
// written.
QString read_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A monitor on hand-driven clocks, with a fixed threads text and a probe that says what runs.
class LatencyMonitorTest : public ::testing::Test {
protected:
    // The clock lambdas capture this, so every advance() after construction moves the monitor's
    // clocks; the fixture must outlive the returned monitor. The fixed stack text makes the report
    // body predictable.
    GuiLatencyMonitor make(const QString& path) {
        GuiLatencyMonitor created(
            path, [this] { return mono; }, [this] { return utc; },
            [] { return QStringLiteral("Thread MainThread (1)\n  frame"); });
        created.set_activity_probe([this] { return activity; });
        return created;
    }
    // Keeps both clocks in step; the UTC clock moves in whole milliseconds, so 12.01 s becomes
    // 12010 ms.
    void advance(double seconds) {
        mono += seconds;
        utc = utc.addMSecs(static_cast<qint64>(seconds * 1000));
    }

    QTemporaryDir dir;
    QString path = QDir(dir.path()).filePath(QStringLiteral("gui-haengerberichte.txt"));
    double mono = 100.0;
    QDateTime utc = START_UTC;
    // Read through the probe each time a report is made, so tests can change it between events.
    GuiActivity activity;
};

TEST_F(LatencyMonitorTest, ThresholdsOfActionsAndHeartbeat) {
    struct Case {
        bool heartbeat;
        double seconds;
        bool event;
    };
    // Each row is heartbeat-or-action, seconds, event expected: actions count from 1.5 s (1.4999
    // does not), heartbeat gaps from 2.5 s (2.4 does not).
    const Case cases[] = {
        {false, 1.4, false}, {false, 1.4999, false}, {false, 1.5, true}, {false, 3.0, true},
        {true, 1.0, false},  {true, 2.4, false},     {true, 2.5, true},  {true, 4.0, true},
    };
    for (const Case& c : cases) {
        // A fresh monitor per row, while the fixture's clocks keep running across rows; the
        // heartbeat gap is measured from the monotonic time at construction, so advancing
        // c.seconds gives exactly that gap.
        GuiLatencyMonitor monitor = make(path);
        std::optional<GuiLatencyEvent> event;
        if (c.heartbeat) {
            advance(c.seconds);
            event = monitor._check_gui_latency();
        } else {
            event = monitor._record_slow_ui_action(QStringLiteral("UI-Queue: check_finished"), c.seconds);
        }
        ASSERT_EQ(event.has_value(), c.event) << c.heartbeat << " " << c.seconds;
        EXPECT_EQ(monitor.gui_latency_events().size(), c.event ? 1 : 0);
        if (c.event) {
            EXPECT_EQ(event->action, c.heartbeat ? QStringLiteral("GUI-Herzschlag")
                                                 : QStringLiteral("UI-Queue: check_finished"));
            EXPECT_DOUBLE_EQ(event->elapsed_seconds, c.seconds);
            EXPECT_EQ(event->iso, to_utc_iso(utc));
        }
    }
}

// A 12 s handler is seen twice, as a slow action and as a late heartbeat, yet yields one hang
// report because the second event falls within 10 s of the first report.
TEST_F(LatencyMonitorTest, TwelveSecondHandlerGivesTwoEventsAndOneHangReport) {
    GuiLatencyMonitor monitor = make(path);
    // Check running with two pending speech batches, which the report must copy from the probe.
    activity = {true, 2};
    advance(1.0);
    // A 1 s gap is below the 2.5 s heartbeat threshold.
    EXPECT_FALSE(monitor._check_gui_latency());
    advance(12.0); // the handler blocks the UI thread
    ASSERT_TRUE(monitor._record_slow_ui_action(QStringLiteral("UI-Queue: check_finished"), 12.0));
    advance(0.01);
    // The gap runs from the last heartbeat: 1.0 s was checked, then 12.0 + 0.01 s passed, giving
    // 12.01.
    const auto heartbeat = monitor._check_gui_latency();
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(heartbeat->action, QStringLiteral("GUI-Herzschlag"));
    EXPECT_DOUBLE_EQ(heartbeat->elapsed_seconds, 12.01);

    ASSERT_EQ(monitor.gui_latency_events().size(), 2);
    // Events are kept newest first, so the later heartbeat sits before the action.
    EXPECT_EQ(monitor.gui_latency_events()[0].action, QStringLiteral("GUI-Herzschlag"));
    EXPECT_EQ(monitor.gui_latency_events()[1].action, QStringLiteral("UI-Queue: check_finished"));
    ASSERT_EQ(monitor.gui_hang_reports().size(), 1);
    const GuiHangReport& report = monitor.gui_hang_reports()[0];
    EXPECT_EQ(report.action, QStringLiteral("UI-Queue: check_finished"));
    EXPECT_TRUE(report.check_running);
    EXPECT_EQ(report.pending_speech_batches, 2);
    // The file holds exactly the full hang report text of the session.
    EXPECT_EQ(read_text(path), monitor._gui_hang_report_text());
}

TEST_F(LatencyMonitorTest, HangReportsAreAtLeastTenSecondsApart) {
    // Pairs of gap between two long events and expected reports: 9.9 s suppresses the second
    // report, 10.0 s and more allow it.
    const std::pair<double, int> cases[] = {{9.9, 1}, {10.0, 2}, {30.0, 2}};
    for (const auto& [gap, reports] : cases) {
        GuiLatencyMonitor monitor = make(path);
        monitor._record_gui_latency_event(QStringLiteral("A"), 10.0);
        advance(gap);
        monitor._record_gui_latency_event(QStringLiteral("B"), 15.0);
        EXPECT_EQ(monitor.gui_hang_reports().size(), reports) << gap;
        // Suppression only affects reports; both events are recorded every time.
        EXPECT_EQ(monitor.gui_latency_events().size(), 2);
    }
}

TEST_F(LatencyMonitorTest, ListsKeepTheNewest) {
    GuiLatencyMonitor monitor = make(path);
    // 85 actions of 2.0 s overflow the event list, which keeps the newest 80: a84 first down to
    // a5.
    for (int i = 0; i < 85; ++i) {
        monitor._record_slow_ui_action(QStringLiteral("a%1").arg(i), 2.0);
    }
    ASSERT_EQ(monitor.gui_latency_events().size(), 80);
    EXPECT_EQ(monitor.gui_latency_events().front().action, QStringLiteral("a84"));
    EXPECT_EQ(monitor.gui_latency_events().back().action, QStringLiteral("a5"));

    for (int i = 0; i < 25; ++i) {
        // Advancing 10 s before each event keeps the spacing rule from suppressing any report, so
        // only the cap of 20 applies.
        advance(10.0);
        monitor._record_gui_latency_event(QStringLiteral("h%1").arg(i), 11.0);
    }
    ASSERT_EQ(monitor.gui_hang_reports().size(), 20);
    const QString file = read_text(path);
    // Each report block in the file starts a line with "Zeit: ", so 20 blocks remain, h24 down to
    // h5, newest first.
    EXPECT_EQ(file.count(QStringLiteral("\nZeit: ")), 20);
    EXPECT_TRUE(file.contains(QStringLiteral("Aktion: h24\n")));
    EXPECT_TRUE(file.contains(QStringLiteral("Aktion: h5\n")));
    EXPECT_FALSE(file.contains(QStringLiteral("Aktion: h4\n")));
    EXPECT_LT(file.indexOf(QStringLiteral("Aktion: h24\n")), file.indexOf(QStringLiteral("Aktion: h23\n")));
}

TEST_F(LatencyMonitorTest, ReportTextsWhenNothingHappened) {
    GuiLatencyMonitor monitor = make(path);
    EXPECT_EQ(monitor._gui_latency_report_text(),
              QStringLiteral("Keine langsamen GUI-Aktionen in dieser Sitzung protokolliert.\n"));
    EXPECT_EQ(monitor._gui_hang_report_text(),
              QStringLiteral("Keine GUI-Hängerberichte in dieser Sitzung protokolliert.\n"));
    // Nothing is written to disk until a hang report exists.
    EXPECT_FALSE(QFile::exists(path));
}

// Both report texts list newest first; seconds use a comma and are rounded, 12.34567 becoming
// 12,346 and 3.0 staying 3,0.
TEST_F(LatencyMonitorTest, ReportTextsListNewestFirst) {
    GuiLatencyMonitor monitor = make(path);
    monitor._record_slow_ui_action(QStringLiteral("UI-Queue: speech_result"), 3.0);
    const QDateTime first = utc;
    advance(120.0);
    // Changed before the second event, so the report shows no running check and zero batches.
    activity = {false, 0};
    monitor._record_gui_latency_event(QStringLiteral("GUI-Herzschlag"), 12.34567);
    const QDateTime second = utc;

    EXPECT_EQ(monitor._gui_latency_report_text(), QStringLiteral("Langsame GUI-Aktionen dieser Sitzung:\n"
                                                                 "- %1 | GUI-Herzschlag | 12,346 s\n"
                                                                 "- %2 | UI-Queue: speech_result | 3,0 s\n")
                                                      .arg(local_display(second), local_display(first)));
    // Each hang report block ends with a rule of 72 dashes after the stack text.
    const QString rule(72, u'-');
    EXPECT_EQ(monitor._gui_hang_report_text(), QStringLiteral("GUI-Hängerberichte dieser Sitzung\n\n"
                                                              "Zeit: %1\n"
                                                              "Aktion: GUI-Herzschlag\n"
                                                              "Dauer: 12,346 s\n"
                                                              "RSS-Prüfung aktiv: Nein\n"
                                                              "Offene Vorlese-Batches: 0\n\n"
                                                              "Thread MainThread (1)\n  frame\n\n%2\n")
                                                   .arg(local_display(second), rule));
}

TEST(FormatLatencySeconds, ShortestFormWithOneDecimal) {
    // Pairs of seconds and text: a comma separator, at least one decimal and no trailing zeros
    // beyond it, so 3.0 gives 3,0 and 12.346 keeps three decimals.
    const std::pair<double, const char*> cases[] = {
        {2.5, "2,5"},   {3.0, "3,0"}, {12.346, "12,346"}, {0.1, "0,1"}, {1000000.0, "1000000,0"},
        {10.0, "10,0"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(_format_latency_seconds(seconds), QString::fromLatin1(text)) << seconds;
    }
}

TEST_F(LatencyMonitorTest, UnwritableFolderKeepsTheReportInMemory) {
    // A plain file stands where the report folder should be, so creating the report file below it
    // must fail.
    QFile blocker(QDir(dir.path()).filePath(QStringLiteral("kein-ordner")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    GuiLatencyMonitor monitor =
        make(QDir(blocker.fileName()).filePath(QStringLiteral("gui-haengerberichte.txt")));
    monitor._record_gui_latency_event(QStringLiteral("UI-Queue: check_finished"), 20.0);
    ASSERT_EQ(monitor.gui_hang_reports().size(), 1);
    EXPECT_TRUE(monitor._gui_hang_report_text().contains(QStringLiteral("Aktion: UI-Queue: check_finished")));
    // The failure and both the report and the event go to the application log, which uses a dot
    // and three decimals, 20.000s.
    const QString log = read_text(get_logger().file_path());
    EXPECT_TRUE(log.contains(QStringLiteral("GUI-Hängerbericht konnte nicht geschrieben werden")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("GUI-Hängerbericht erstellt | aktion=UI-Queue: check_finished | dauer=20.000s")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("GUI-Latenz erkannt | aktion=UI-Queue: check_finished | dauer=20.000s")));
}

// The worker names itself and then waits, so it is alive and named while the stacks are collected.
TEST(CollectThreadStacks, NamesEveryThreadAndShowsTheOwnStack) {
    std::mutex mutex;
    std::condition_variable changed;
    bool named = false;
    bool release = false;
    std::thread worker([&] {
        set_current_thread_name(QStringLiteral("MerevaneProbe"));
        std::unique_lock lock(mutex);
        named = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(mutex);
        // Collecting before the worker has set its name could miss the expected header.
        changed.wait(lock, [&] { return named; });
    }
    // Blocks are separated by a blank line; each starts with "Thread name (id)" and lists one
    // frame per line.
    const QString text = _collect_thread_stacks();
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    // The release is set under the lock and notified after it, so the worker's wait cannot miss
    // it.
    changed.notify_all();
    worker.join();

    const QStringList blocks = text.split(QStringLiteral("\n\n"));
    const QString own_header = QStringLiteral("Thread %1 (%2)").arg(current_thread_name()).arg(gettid());
    const auto own = std::find_if(blocks.begin(), blocks.end(),
                                  [&](const QString& block) { return block.startsWith(own_header + u'\n'); });
    ASSERT_NE(own, blocks.end()) << text.toStdString();
    // Lines after the header are frames, capped at GUI_HANG_REPORT_MAX_FRAMES.
    const qsizetype frames = own->split(u'\n').size() - 1;
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, GUI_HANG_REPORT_MAX_FRAMES);
    EXPECT_TRUE(text.contains(QStringLiteral("Thread MerevaneProbe ("))) << text.toStdString();
    // The text has no leading or trailing whitespace.
    EXPECT_EQ(text, text.trimmed());
}

} // namespace
} // namespace merevane

// Outside the anonymous namespace: the stack symboliser names only exported functions.
namespace merevane {

// Holds the calling thread as a blocking call would, until the watcher has taken its stack.
[[gnu::noinline]] void hold_ui_thread_in_known_function(GuiHangWatchdog& watchdog) {
    // The 120 s limit ends the loop when the watchdog never captures, instead of blocking the run
    // for good.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polling with a zero wait and sleeping 20 ms keeps this function, marked noinline, on the
    // thread's stack while the watchdog samples it.
    while (!watchdog.wait_for_capture(std::chrono::milliseconds(0)) &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

const QString WATCHED_THREAD_NAME = QStringLiteral("MerevaneUiThreadUnderWatch");
// A long name with a space, so finding its block shows full names are reported, not a truncated
// kernel thread name.
const QString WORKER_THREAD_NAME = QStringLiteral("MerevaneFeedFetch-Tagesschau Eilmeldungen");

// The block of `text` that belongs to the thread named `name`, or empty.
QString thread_block(const QString& text, const QString& name) {
    // Matches by the header prefix up to the opening parenthesis, since the thread id is not known
    // here.
    for (const QString& block : text.split(QStringLiteral("\n\n"))) {
        if (block.startsWith(QStringLiteral("Thread %1 (").arg(name))) {
            return block;
        }
    }
    return {};
}

// Runs `scenario` on a thread named WATCHED_THREAD_NAME that plays the UI thread: it owns a monitor
// on a hand-driven monotonic clock with a watcher that acts after 200 ms without a heartbeat. A worker
// named WORKER_THREAD_NAME waits meanwhile. Returns the hang report file.
class WatchedUiThreadTest : public ::testing::Test {
protected:
    // The worker is started and named first, then the watched thread builds its monitor, starts a
    // watchdog with a 200 ms limit and runs the scenario; the worker is released only after the
    // watched thread has joined, so it appears in every report made.
    template <typename Scenario> QString run_on_watched_thread(Scenario scenario) {
        std::mutex mutex;
        std::condition_variable changed;
        bool worker_named = false;
        bool release = false;
        std::thread worker([&] {
            set_current_thread_name(WORKER_THREAD_NAME);
            std::unique_lock lock(mutex);
            worker_named = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return worker_named; });
        }
        std::thread watched([&] {
            set_current_thread_name(WATCHED_THREAD_NAME);
            // Recorded inside the thread so the report header can be checked against its real id.
            watched_id = native_thread_id();
            double mono = 100.0;
            // Only the monotonic clock is hand-driven; the watchdog's 200 ms limit runs on real
            // time.
            GuiLatencyMonitor monitor(path, [&mono] { return mono; });
            monitor.start_watchdog(std::chrono::milliseconds(200));
            scenario(monitor, mono);
        });
        watched.join();
        {
            const std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        worker.join();
        // Read after both threads have ended, so the file is complete.
        return read_text(path);
    }

    QTemporaryDir dir;
    QString path = QDir(dir.path()).filePath(QStringLiteral("gui-haengerberichte.txt"));
    qint64 watched_id = 0;
};

TEST_F(WatchedUiThreadTest, HangReportShowsWhereTheUiThreadWasBlockedAndFullThreadNames) {
    const QString file = run_on_watched_thread([](GuiLatencyMonitor& monitor, double& mono) {
        // The watchdog only starts timing once a first heartbeat was seen.
        monitor._check_gui_latency(); // the first heartbeat starts the watch
        // Returns once the watchdog has caught this thread stalled for 200 ms.
        hold_ui_thread_in_known_function(*monitor.watchdog());
        // A 12 s gap makes the next heartbeat a late one that creates a report using the captured
        // stack.
        mono += 12.0;
        ASSERT_TRUE(monitor._check_gui_latency());
        ASSERT_EQ(monitor.gui_hang_reports().size(), 1);
    });

    ASSERT_TRUE(file.contains(QStringLiteral("Aktion: GUI-Herzschlag\nDauer: 12,0 s\n")))
        << file.toStdString();
    const QString ui_block = thread_block(file, WATCHED_THREAD_NAME);
    ASSERT_TRUE(
        ui_block.startsWith(QStringLiteral("Thread %1 (%2)\n").arg(WATCHED_THREAD_NAME).arg(watched_id)))
        << file.toStdString();
    EXPECT_TRUE(ui_block.contains(QStringLiteral("merevane::hold_ui_thread_in_known_function(")))
        << ui_block.toStdString();
    // The stack is the one of the stall, not the one of the report being written afterwards.
    EXPECT_FALSE(ui_block.contains(QStringLiteral("GuiLatencyMonitor::_record_gui_latency_event")))
        << ui_block.toStdString();
    // A block of a header and n frames has n newlines, so this bounds the frames.
    EXPECT_LE(ui_block.count(u'\n'), GUI_HANG_REPORT_MAX_FRAMES);
    EXPECT_FALSE(thread_block(file, WORKER_THREAD_NAME).isEmpty()) << file.toStdString();
    // The watchdog thread itself is listed too.
    EXPECT_FALSE(thread_block(file, QLatin1String(GUI_WATCHDOG_THREAD_NAME)).isEmpty()) << file.toStdString();
}

TEST_F(WatchedUiThreadTest, AStackCaughtInAnEarlierStallIsNotReported) {
    struct Case {
        const char* label;
        bool heartbeat_after_stall; // else the watcher is stopped (quitting) before the report
    };
    // The stack captured in a stall must be dropped either by a later heartbeat or by stopping the
    // watchdog.
    const Case cases[] = {{"heartbeat in between", true}, {"watcher stopped", false}};
    for (const Case& c : cases) {
        const QString file = run_on_watched_thread([&c](GuiLatencyMonitor& monitor, double& mono) {
            monitor._check_gui_latency();
            hold_ui_thread_in_known_function(*monitor.watchdog());
            // A 1 s gap stays below the 2.5 s heartbeat threshold.
            mono += 1.0;
            if (c.heartbeat_after_stall) {
                EXPECT_FALSE(monitor._check_gui_latency()); // a short gap: the stall did not last
            } else {
                monitor.stop_watchdog();
            }
            // An 11 s action still makes a report, but its stack must not be the one of the
            // earlier stall.
            monitor._record_gui_latency_event(QStringLiteral("UI-Queue: check_finished"), 11.0);
            ASSERT_EQ(monitor.gui_hang_reports().size(), 1);
        });
        const QString ui_block = thread_block(file, WATCHED_THREAD_NAME);
        ASSERT_FALSE(ui_block.isEmpty()) << c.label << "\n" << file.toStdString();
        EXPECT_FALSE(ui_block.contains(QStringLiteral("hold_ui_thread_in_known_function"))) << c.label;
        if (!c.heartbeat_after_stall) {
            // Without a watcher the report shows the stack it is made on.
            EXPECT_TRUE(ui_block.contains(QStringLiteral("GuiLatencyMonitor::_record_gui_latency_event")));
        }
    }
}

} // namespace
} // namespace merevane
