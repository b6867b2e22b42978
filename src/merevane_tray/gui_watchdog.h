#pragma once

// A watcher thread ("MerevaneGuiWatchdog") for the UI thread. The UI thread proves it is alive with
// `beat()`; when no beat came for `capture_after_seconds`, the watcher takes the UI thread's stack
// while it is still blocked, once per stall. The hang report made after the stall shows that stack
// instead of the UI thread's stack at report time, which only shows the report being made.

#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace merevane {

inline constexpr const char* GUI_WATCHDOG_THREAD_NAME = "MerevaneGuiWatchdog";

class GuiHangWatchdog {
public:
    // Watches the calling thread. Nothing is watched before the first beat.
    explicit GuiHangWatchdog(std::chrono::milliseconds capture_after, int max_frames);
    GuiHangWatchdog(const GuiHangWatchdog&) = delete;
    GuiHangWatchdog& operator=(const GuiHangWatchdog&) = delete;
    // Stops and joins the watcher; no capture runs once this returns.
    ~GuiHangWatchdog();

    // The watched thread is alive now: the watch starts over and an earlier capture is dropped.
    void beat();
    // The frames taken during the current stall (symbolised lines), or nothing when no stall was
    // caught; the watch starts over as with beat().
    std::optional<QStringList> take_capture();

    // For tests: waits up to `timeout` for a capture of the current stall.
    bool wait_for_capture(std::chrono::milliseconds timeout);

private:
    void run();

    const qint64 watched_id_;
    const std::chrono::milliseconds capture_after_;
    const int max_frames_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool armed_ = false;
    quint64 beats_ = 0;
    std::chrono::steady_clock::time_point last_beat_;
    std::optional<QStringList> capture_;
    std::thread thread_;
};

} // namespace merevane
