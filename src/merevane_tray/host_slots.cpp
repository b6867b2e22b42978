/*
 * Gives out per-host slots under one mutex. acquire() queues a ticket and loops until that ticket
 * is first in line and a slot is free. It wakes at least every 100 ms to check the cancel flag and
 * the deadline. release() frees a slot and removes the host once nothing is held or waiting. Every
 * change notifies all waiters. HostRetryTimes keeps the latest requested retry time per host.
 */
#include "merevane_tray/host_slots.h"

#include <QUrl>
#include <algorithm>
#include <chrono>

namespace merevane {

namespace {

// How often a waiting thread looks at the cancel flag, which is set without notifying.
constexpr auto CANCEL_LOOK_INTERVAL = std::chrono::milliseconds(100);

} // namespace

HostSlots::HostSlots(int per_host) : per_host_(std::max(1, per_host)) {}

bool HostSlots::acquire(const QString& host, const std::atomic<bool>& cancelled, QDeadlineTimer deadline) {
    std::unique_lock lock(mutex_);
    const int ticket = next_ticket_++;
    hosts_[host].waiting.push_back(ticket);
    while (true) {
        // QHash may move its values when other hosts are added: look the entry up again each time.
        Host& current = hosts_[host];
        // Only the oldest ticket may enter, which keeps the order. With per_host_ 6, ticket 3
        // waits behind ticket 2 even when a slot is free, until ticket 2 has entered.
        if (current.active < per_host_ && current.waiting.front() == ticket) {
            current.waiting.pop_front();
            ++current.active;
            peak_ = std::max(peak_, current.active);
            // The next in line may fit as well.
            changed_.notify_all();
            return true;
        }
        if (cancelled.load() || deadline.hasExpired()) {
            // The ticket must be removed; otherwise it would stay first in line and block every
            // ticket behind it forever.
            current.waiting.remove(ticket);
            changed_.notify_all();
            return false;
        }
        // The wait is at least 1 ms, so a deadline about to pass never turns into a zero wait that
        // spins.
        const auto slice = deadline.isForever()
                               ? CANCEL_LOOK_INTERVAL
                               : std::min<std::chrono::milliseconds>(
                                     CANCEL_LOOK_INTERVAL,
                                     std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
        changed_.wait_for(lock, slice);
    }
}

void HostSlots::release(const QString& host) {
    {
        const std::lock_guard lock(mutex_);
        const auto found = hosts_.find(host);
        if (found == hosts_.end()) {
            return;
        }
        // Clamped at 0, so a release for a host that only has waiters leaves no negative count.
        found->active = std::max(0, found->active - 1);
        if (found->active == 0 && found->waiting.empty()) {
            hosts_.erase(found);
        }
    }
    changed_.notify_all();
}

int HostSlots::peak() const {
    const std::lock_guard lock(mutex_);
    return peak_;
}

void HostRetryTimes::hold_off(const QString& host, const QDateTime& until_utc) {
    const std::lock_guard lock(mutex_);
    QDateTime& stored = until_[host];
    // Only a later time replaces the stored one. A newly created entry is invalid, so the first
    // time for a host is always stored.
    if (!stored.isValid() || stored < until_utc) {
        stored = until_utc;
    }
}

QDateTime HostRetryTimes::held_off_until(const QString& host, const QDateTime& now_utc) const {
    const std::lock_guard lock(mutex_);
    const QDateTime until = until_.value(host);
    return until.isValid() && until > now_utc ? until : QDateTime();
}

QString host_slot_key(const QString& url) {
    const QString host = QUrl(url.trimmed()).host().toLower();
    return host.isEmpty() ? url.trimmed() : host;
}

} // namespace merevane
