/*
 * Hands messages from worker threads to the UI thread through a mutex-guarded deque. wake_pending_
 * makes post call the waker only once per drain: take sets it back to false when it finds the
 * queue empty, as do rearm_wake and set_waker.
 */
#include "merevane_tray/ui_queue.h"

namespace merevane {

void UiQueue::post(const QString& kind, std::any payload) {
    const std::lock_guard lock(mutex_);
    messages_.push_back(UiMessage{kind, std::move(payload)});
    // The waker runs while mutex_ is held, so a waker that called post or take on the same thread
    // would block on the non-recursive mutex.
    if (!wake_pending_ && waker_) {
        wake_pending_ = true;
        waker_();
    }
}

std::optional<UiMessage> UiQueue::take() {
    const std::lock_guard lock(mutex_);
    if (messages_.empty()) {
        // The drainer found nothing more: whatever comes next must wake it again.
        wake_pending_ = false;
        return std::nullopt;
    }
    UiMessage message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

bool UiQueue::empty() const {
    const std::lock_guard lock(mutex_);
    return messages_.empty();
}

void UiQueue::set_waker(Waker waker) {
    const std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
    // A new waker starts unarmed, so the first post after it is installed always calls it.
    wake_pending_ = false;
}

void UiQueue::rearm_wake() {
    const std::lock_guard lock(mutex_);
    wake_pending_ = false;
}

} // namespace merevane
