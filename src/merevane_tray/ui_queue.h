#pragma once

// The UI event queue: worker threads put (kind, payload) messages, the UI thread takes them. A producer
// never waits; the UI thread is woken when the first message of an empty queue arrives, so nothing
// polls while the program is idle.

#include <QString>
#include <any>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace merevane {

struct UiMessage {
    QString kind;
    std::any payload;
};

class UiQueue {
public:
    using Waker = std::function<void()>;

    void post(const QString& kind, std::any payload = {});
    // The oldest message; none when the queue is empty, and then the next post wakes the UI thread.
    std::optional<UiMessage> take();
    bool empty() const;

    // Called (under the queue's lock) when a message arrives while no wake-up is pending. The owner clears
    // it before it goes away, so a late worker never calls into a destroyed object.
    void set_waker(Waker waker);
    // The UI thread has started draining: the next post wakes it again.
    void rearm_wake();

private:
    mutable std::mutex mutex_;
    std::deque<UiMessage> messages_;
    Waker waker_;
    bool wake_pending_ = false;
};

using UiQueuePtr = std::shared_ptr<UiQueue>;

} // namespace merevane
