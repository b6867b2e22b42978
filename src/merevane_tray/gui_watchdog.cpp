/*
 * Runs the watcher thread. The constructor records the calling thread's id and starts run(), which
 * sleeps until a beat arms it and then until capture_after_ has passed since the last beat. If no
 * beat came by then, it takes the watched thread's stack with the mutex released. It keeps that
 * stack only if no beat arrived in the meantime. beat() and take_capture() restart the watch and
 * drop any capture, so each stall yields at most one.
 */
#include "merevane_tray/gui_watchdog.h"

#include "app_logging/app_logging.h"
#include "app_logging/thread_names.h"
#include "merevane_tray/stack_capture.h"

namespace merevane {

namespace {

// How long the watcher waits for the interrupted thread to answer.
constexpr std::chrono::milliseconds CAPTURE_ANSWER_TIMEOUT{2000};

} // namespace

GuiHangWatchdog::GuiHangWatchdog(std::chrono::milliseconds capture_after, int max_frames)
    : watched_id_(native_thread_id()), capture_after_(capture_after), max_frames_(max_frames) {
    thread_ = std::thread([this] { run(); });
}

GuiHangWatchdog::~GuiHangWatchdog() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so run() cannot read the flag and then miss the notify before it
        // waits.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void GuiHangWatchdog::beat() {
    {
        const std::lock_guard lock(mutex_);
        armed_ = true;
        ++beats_;
        last_beat_ = std::chrono::steady_clock::now();
        capture_.reset();
    }
    changed_.notify_all();
}

std::optional<QStringList> GuiHangWatchdog::take_capture() {
    std::optional<QStringList> taken;
    {
        const std::lock_guard lock(mutex_);
        taken = std::move(capture_);
    }
    // The watch restarts here, so the next stall is measured from this moment.
    beat();
    return taken;
}

bool GuiHangWatchdog::wait_for_capture(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return capture_.has_value(); });
}

void GuiHangWatchdog::run() {
    set_current_thread_name(QLatin1String(GUI_WATCHDOG_THREAD_NAME));
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Nothing is watched before the first beat. Once a capture is held, no further capture is
        // taken until a beat or take_capture() clears it.
        if (!armed_ || capture_) {
            changed_.wait(lock);
            continue;
        }
        const auto due = last_beat_ + capture_after_;
        if (std::chrono::steady_clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        // Late: take the stack now, while the watched thread is still held up. The lock is free
        // meanwhile so a thread that wakes up can beat without waiting for us.
        const quint64 stall = beats_;
        lock.unlock();
        const auto addresses = capture_thread_stack(watched_id_, max_frames_, CAPTURE_ANSWER_TIMEOUT);
        QStringList frames =
            addresses ? symbolize_stack(*addresses) : QStringList{QStringLiteral("  (Stack nicht lesbar)")};
        lock.lock();
        // A beat during the capture means the stall ended, so the frames are dropped. For example,
        // beats_ is 5 when the capture starts; the UI thread beats, beats_ becomes 6, and capture_
        // stays empty.
        if (stall == beats_ && !stopping_) {
            capture_ = std::move(frames);
            changed_.notify_all();
        }
    }
}

} // namespace merevane
