/*
 * Watches how responsive the GUI thread is. Heartbeat gaps and slow UI actions at or above their
 * warn thresholds are logged and kept newest first in a capped list. An event at the hang
 * threshold also yields a hang report, at most once per threshold interval. The report holds the
 * activity probe's state and a per-thread listing, with the stack the watchdog caught on Linux,
 * and all reports are rewritten atomically to one file. Both report texts render in German with
 * decimal commas, and the clocks and thread collector can be injected.
 */
#include "merevane_tray/gui_latency.h"

#include "app_logging/app_logging.h"
#include "app_logging/thread_names.h"
#include "json_io/atomic_file.h"
#include "merevane_tray/stack_capture.h"
#include "rss_service/dates.h"
#include "rss_service/identity.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#ifdef Q_OS_LINUX
#include <sys/types.h>
#include <unistd.h>
#endif

namespace merevane {

namespace {

// Monotonic seconds for the default clock, unaffected by changes of the wall clock.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Keeps three decimals: 1.23456 s becomes 1.235 s.
double round_millis(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

QString three_decimals(double seconds) {
    return QString::number(seconds, 'f', 3);
}

// Falls back to the raw ISO text when the formatter returns nothing.
QString display_time(const QString& iso) {
    const QString shown = format_iso_for_display(iso);
    return shown.isEmpty() ? iso : shown;
}

#ifdef Q_OS_LINUX

// The name the kernel holds for the thread; empty when the file cannot be opened, as for a thread
// that has ended.
QString kernel_thread_name(const QString& tid) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
    if (!comm.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(comm.readAll()).trimmed();
}

#endif

} // namespace

QString _collect_thread_stacks(const std::optional<QStringList>& blocked_frames) {
    QStringList blocks;
#ifdef Q_OS_LINUX
    const QString own_tid = QString::number(gettid());
    QStringList tids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Numeric order puts thread 9 before thread 10, which string order would not.
    std::sort(tids.begin(), tids.end(),
              [](const QString& a, const QString& b) { return a.toLongLong() < b.toLongLong(); });
    // Added in front when the directory listing lacks the calling thread.
    if (!tids.contains(own_tid)) {
        tids.prepend(own_tid);
    }
    for (const QString& tid : tids) {
        const bool own = tid == own_tid;
        // Threads the program did not name (those of libraries) keep the name the kernel has.
        QString name = registered_thread_name(tid.toLongLong());
        if (name.isEmpty()) {
            name = own ? current_thread_name() : kernel_thread_name(tid);
        }
        if (name.isEmpty()) {
            name = tid;
        }
        QStringList block{QStringLiteral("Thread %1 (%2)").arg(name, tid)};
        if (own) {
            // The watchdog's capture shows where the GUI thread was stuck; without it, the current
            // stack shows only the reporting code.
            block.append(blocked_frames
                             ? *blocked_frames
                             : symbolize_stack(current_stack_addresses(GUI_HANG_REPORT_MAX_FRAMES)));
        } else {
            // Reading another thread's stack would mean interrupting it in unknown code.
            block.append(QStringLiteral("  (Stack nicht verfügbar)"));
        }
        block.append(QString());
        blocks.append(block.join(u'\n'));
    }
#else
    Q_UNUSED(blocked_frames);
    // Elsewhere only the calling thread is listed, with its Qt thread id.
    blocks.append(QStringLiteral("Thread %1 (%2)\n")
                      .arg(current_thread_name(),
                           QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()))));
#endif
    // Trimming drops the blank line closing the last block.
    return blocks.join(u'\n').trimmed();
}

// Non-finite values go through QString::number; otherwise 2.5 gives "2,5", and 3, which to_chars
// writes as "3", gives "3,0".
QString _format_latency_seconds(double seconds) {
    if (!std::isfinite(seconds)) {
        return QString::number(seconds);
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(u'.')) {
        text += QStringLiteral(".0");
    }
    // Shown to the user: German decimal comma.
    return text.replace(u'.', u',');
}

// Null clocks are replaced by defaults, and the heartbeat starts now, so the first check measures
// from construction.
GuiLatencyMonitor::GuiLatencyMonitor(QString hang_report_path, MonotonicClock monotonic_clock,
                                     UtcClock utc_clock, ThreadsCollector threads_collector)
    : hang_report_path_(std::move(hang_report_path)),
      monotonic_clock_(monotonic_clock ? std::move(monotonic_clock) : MonotonicClock(&steady_seconds)),
      utc_clock_(utc_clock ? std::move(utc_clock) : UtcClock([] { return QDateTime::currentDateTimeUtc(); })),
      threads_collector_(std::move(threads_collector)), last_gui_heartbeat_(monotonic_clock_()) {}

void GuiLatencyMonitor::start_watchdog(std::chrono::milliseconds capture_after) {
#ifdef Q_OS_LINUX
    // The old watcher is destroyed before the new one is made, so two never run at once.
    watchdog_.reset();
    watchdog_ = std::make_unique<GuiHangWatchdog>(capture_after, GUI_HANG_REPORT_MAX_FRAMES);
#else
    Q_UNUSED(capture_after);
#endif
}

std::optional<GuiLatencyEvent> GuiLatencyMonitor::_check_gui_latency() {
    const double now = monotonic_clock_();
    // Called at 10.0 s and again at 12.5 s, the gap is 2.5 s, recorded when it reaches
    // GUI_HEARTBEAT_WARN_SECONDS.
    const double gap = now - last_gui_heartbeat_;
    last_gui_heartbeat_ = now;
    std::optional<GuiLatencyEvent> event;
    if (gap >= GUI_HEARTBEAT_WARN_SECONDS) {
        event = _record_gui_latency_event(QLatin1String(GUI_HEARTBEAT_ACTION), gap);
    }
    // After the event: a hang report above has taken what the watcher caught during the gap.
    if (watchdog_) {
        watchdog_->beat();
    }
    return event;
}

std::optional<GuiLatencyEvent> GuiLatencyMonitor::_record_slow_ui_action(const QString& action,
                                                                         double elapsed_seconds) {
    if (elapsed_seconds < GUI_ACTION_WARN_SECONDS) {
        return std::nullopt;
    }
    return _record_gui_latency_event(action, elapsed_seconds);
}

GuiLatencyEvent GuiLatencyMonitor::_record_gui_latency_event(const QString& action, double elapsed_seconds) {
    GuiLatencyEvent event{to_utc_iso(utc_clock_()), action, round_millis(elapsed_seconds)};
    // Newest first; the oldest events beyond the cap are cut off.
    events_.prepend(event);
    if (events_.size() > GUI_LATENCY_MAX_EVENTS) {
        events_.resize(GUI_LATENCY_MAX_EVENTS);
    }
    get_logger().warning(QStringLiteral("GUI-Latenz erkannt | aktion=%1 | dauer=%2s")
                             .arg(action, three_decimals(elapsed_seconds)));
    if (elapsed_seconds >= GUI_HANG_REPORT_SECONDS) {
        // Rate limit on monotonic time: after a report at 100 s, the next needs now at least 100 s
        // plus GUI_HANG_REPORT_SECONDS.
        const double now = monotonic_clock_();
        if (!last_gui_hang_report_monotonic_ ||
            now - *last_gui_hang_report_monotonic_ >= GUI_HANG_REPORT_SECONDS) {
            last_gui_hang_report_monotonic_ = now;
            _record_gui_hang_report(action, elapsed_seconds);
        }
    }
    return event;
}

GuiHangReport GuiLatencyMonitor::_record_gui_hang_report(const QString& action, double elapsed_seconds) {
    // Without a probe the report shows the default GuiActivity.
    const GuiActivity activity = activity_probe_ ? activity_probe_() : GuiActivity{};
    // Taking the capture consumes it, so a later report never repeats an old stack.
    const std::optional<QStringList> blocked_frames = watchdog_ ? watchdog_->take_capture() : std::nullopt;
    GuiHangReport report{to_utc_iso(utc_clock_()),
                         action,
                         round_millis(elapsed_seconds),
                         activity.check_running,
                         activity.pending_speech_batches,
                         threads_collector_ ? threads_collector_() : _collect_thread_stacks(blocked_frames)};
    reports_.prepend(report);
    if (reports_.size() > GUI_HANG_REPORT_MAX_EVENTS) {
        reports_.resize(GUI_HANG_REPORT_MAX_EVENTS);
    }
    QString error;
    // The whole report list is rewritten each time; a failed write is only logged, and the report
    // is kept in memory.
    if (!atomic_write_file(hang_report_path_, _gui_hang_report_text().toUtf8(), &error)) {
        get_logger().error(QStringLiteral("GUI-Hängerbericht konnte nicht geschrieben werden"),
                           QStringLiteral("%1: %2").arg(hang_report_path_, error));
    }
    get_logger().warning(QStringLiteral("GUI-Hängerbericht erstellt | aktion=%1 | dauer=%2s")
                             .arg(action, three_decimals(elapsed_seconds)));
    return report;
}

QString GuiLatencyMonitor::_gui_latency_report_text() const {
    if (events_.isEmpty()) {
        return QStringLiteral("Keine langsamen GUI-Aktionen in dieser Sitzung protokolliert.\n");
    }
    QStringList lines{QStringLiteral("Langsame GUI-Aktionen dieser Sitzung:")};
    for (const GuiLatencyEvent& event : events_) {
        lines.append(
            QStringLiteral("- %1 | %2 | %3 s")
                .arg(display_time(event.iso), event.action, _format_latency_seconds(event.elapsed_seconds)));
    }
    return lines.join(u'\n') + u'\n';
}

QString GuiLatencyMonitor::_gui_hang_report_text() const {
    if (reports_.isEmpty()) {
        return QStringLiteral("Keine GUI-Hängerberichte in dieser Sitzung protokolliert.\n");
    }
    QStringList lines{QStringLiteral("GUI-Hängerberichte dieser Sitzung"), QString()};
    for (const GuiHangReport& report : reports_) {
        lines.append(QStringLiteral("Zeit: ") + display_time(report.iso));
        lines.append(QStringLiteral("Aktion: ") + report.action);
        lines.append(QStringLiteral("Dauer: %1 s").arg(_format_latency_seconds(report.elapsed_seconds)));
        lines.append(report.check_running ? QStringLiteral("RSS-Prüfung aktiv: Ja")
                                          : QStringLiteral("RSS-Prüfung aktiv: Nein"));
        lines.append(QStringLiteral("Offene Vorlese-Batches: %1").arg(report.pending_speech_batches));
        lines.append(QString());
        lines.append(report.threads);
        lines.append(QString());
        lines.append(QString(72, u'-'));
        lines.append(QString());
    }
    QString text = lines.join(u'\n');
    qsizetype end = text.size();
    // Strips the trailing separator and blank lines, leaving exactly one newline at the end.
    while (end > 0 && text[end - 1].isSpace()) {
        --end;
    }
    return text.left(end) + u'\n';
}

} // namespace merevane
