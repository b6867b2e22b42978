#pragma once

// A cap on the requests one fetch pass sends to one host at the same time. Every feed of a pass has its
// own thread and its own network manager, so Qt's per-host connection limit never applies across them;
// without this a check of 300 feeds of one server opens about 300 connections to it at once. Waiting
// threads are let in in the order they asked, and hosts do not wait for each other.

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>

namespace merevane {

// Requests to one host at once, as browsers and Qt's network manager allow.
inline constexpr int MAX_REQUESTS_PER_HOST = 6;

class HostSlots {
public:
    explicit HostSlots(int per_host = MAX_REQUESTS_PER_HOST);
    HostSlots(const HostSlots&) = delete;
    HostSlots& operator=(const HostSlots&) = delete;

    // Blocks until a slot of `host` is free and this caller's turn has come; false when `cancelled` was
    // set or `deadline` passed first (then nothing is held).
    bool acquire(const QString& host, const std::atomic<bool>& cancelled, QDeadlineTimer deadline);
    void release(const QString& host);

    // The most slots one host ever held at once.
    int peak() const;

private:
    struct Host {
        int active = 0;
        std::list<int> waiting; // tickets, oldest first
    };

    const int per_host_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QHash<QString, Host> hosts_;
    int next_ticket_ = 0;
    int peak_ = 0;
};

// Hosts that answered 429 or 503 with a "Retry-After", and until when they asked to be left alone. Kept
// by the application across checks; shared by every pass.
class HostRetryTimes {
public:
    void hold_off(const QString& host, const QDateTime& until_utc);
    // The time `host` asked to be left alone until, when that lies after `now_utc`; invalid otherwise.
    QDateTime held_off_until(const QString& host, const QDateTime& now_utc) const;

private:
    mutable std::mutex mutex_;
    QHash<QString, QDateTime> until_;
};

// The key a feed address is limited under: its host in lower case, or the address itself when it has
// none.
QString host_slot_key(const QString& url);

} // namespace merevane
