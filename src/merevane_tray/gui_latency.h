#pragma once

// Watches the UI thread from inside: gaps in the heartbeat and slow queue messages become latency
// events; very long ones also become hang reports with the threads of the process, kept in memory
// and written to "gui-haengerberichte.txt". Runs on the UI thread only; the timer that calls the
// heartbeat belongs to the application. A watcher thread (see gui_watchdog.h) takes the UI thread's
// stack while a stall lasts, so the report shows what held the thread up.

#include "merevane_tray/gui_watchdog.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace merevane {

inline constexpr int GUI_LATENCY_INTERVAL_MS = 1000;
inline constexpr double GUI_HEARTBEAT_WARN_SECONDS = 2.5;
inline constexpr double GUI_ACTION_WARN_SECONDS = 1.5;
inline constexpr double GUI_HANG_REPORT_SECONDS = 10.0;
inline constexpr int GUI_LATENCY_MAX_EVENTS = 80;
inline constexpr int GUI_HANG_REPORT_MAX_EVENTS = 20;
inline constexpr int GUI_HANG_REPORT_MAX_FRAMES = 25;
inline constexpr const char* GUI_HANG_REPORT_FILENAME = "gui-haengerberichte.txt";
inline constexpr const char* GUI_HEARTBEAT_ACTION = "GUI-Herzschlag";
// When the watcher takes the UI thread's stack: early enough that a stall that ends as a hang report
// (10 s, of which up to one heartbeat period may have been idle) is still going on, with time left for
// the watcher to be scheduled on a busy machine.
inline constexpr std::chrono::milliseconds GUI_HANG_CAPTURE_AFTER{8000};

struct GuiLatencyEvent {
    QString iso;
    QString action;
    double elapsed_seconds = 0.0;

    bool operator==(const GuiLatencyEvent&) const = default;
};

struct GuiHangReport {
    QString iso;
    QString action;
    double elapsed_seconds = 0.0;
    bool check_running = false;
    int pending_speech_batches = 0;
    QString threads;

    bool operator==(const GuiHangReport&) const = default;
};

// What the program was doing when a hang report is made.
struct GuiActivity {
    bool check_running = false;
    int pending_speech_batches = 0;
};

// Every thread of the process as "Thread {name} ({id})" with the innermost frames of its stack where
// the platform lets us read it; blocks separated by an empty line. Names are the full names the
// program gave its threads. The calling thread shows `blocked_frames` when given (its stack taken
// while it was held up), else its stack now.
QString _collect_thread_stacks(const std::optional<QStringList>& blocked_frames = std::nullopt);

// The shortest decimal form of `seconds` with at least one decimal, German comma ("2,5", "3,0", "12,346").
QString _format_latency_seconds(double seconds);

class GuiLatencyMonitor {
public:
    // Seconds on a monotonic clock.
    using MonotonicClock = std::function<double()>;
    using UtcClock = std::function<QDateTime()>;
    using ActivityProbe = std::function<GuiActivity()>;
    using ThreadsCollector = std::function<QString()>;

    // `hang_report_path` is the full path of "gui-haengerberichte.txt"; the heartbeat measures from now.
    explicit GuiLatencyMonitor(QString hang_report_path, MonotonicClock monotonic_clock = {},
                               UtcClock utc_clock = {}, ThreadsCollector threads_collector = {});

    void set_activity_probe(ActivityProbe probe) { activity_probe_ = std::move(probe); }

    // Starts the watcher of the calling (UI) thread; it watches from the next heartbeat on. Hang reports
    // then show the UI thread's stack as it was during the stall. Only where stacks of a running
    // thread can be taken (Linux); elsewhere nothing happens.
    void start_watchdog(std::chrono::milliseconds capture_after = GUI_HANG_CAPTURE_AFTER);
    // Stops and joins the watcher (at quit, once the heartbeat has stopped).
    void stop_watchdog() { watchdog_.reset(); }
    GuiHangWatchdog* watchdog() const { return watchdog_.get(); }

    // One heartbeat: the gap since the previous one (or since construction) becomes a
    // "GUI-Herzschlag" event when it is GUI_HEARTBEAT_WARN_SECONDS or more. Returns that event.
    std::optional<GuiLatencyEvent> _check_gui_latency();
    // A timed action (a queue message) of GUI_ACTION_WARN_SECONDS or more becomes an event.
    std::optional<GuiLatencyEvent> _record_slow_ui_action(const QString& action, double elapsed_seconds);
    // Stores and logs an event; a long one may also produce a hang report.
    GuiLatencyEvent _record_gui_latency_event(const QString& action, double elapsed_seconds);
    // Stores a hang report and writes the hang report file.
    GuiHangReport _record_gui_hang_report(const QString& action, double elapsed_seconds);

    QString _gui_latency_report_text() const;
    QString _gui_hang_report_text() const;

    // Newest first.
    const QList<GuiLatencyEvent>& gui_latency_events() const { return events_; }
    const QList<GuiHangReport>& gui_hang_reports() const { return reports_; }
    QString hang_report_path() const { return hang_report_path_; }

private:
    QString hang_report_path_;
    MonotonicClock monotonic_clock_;
    UtcClock utc_clock_;
    ThreadsCollector threads_collector_;
    ActivityProbe activity_probe_;
    double last_gui_heartbeat_ = 0.0;
    std::optional<double> last_gui_hang_report_monotonic_;
    QList<GuiLatencyEvent> events_;
    QList<GuiHangReport> reports_;
    std::unique_ptr<GuiHangWatchdog> watchdog_;
};

} // namespace merevane
