/*
 * Runs named background jobs on std::threads and keeps a registry of them for joining and bounded
 * waiting. Each thread sets its own shared done flag and wakes waiters through a shared condition
 * variable. reap joins the finished threads, wait_all and wait_for block until the matching jobs
 * end or the timeout passes, and the destructor joins the finished threads and detaches the rest.
 * The file also caps glibc's allocator arenas and provides a helper that turns a job's exception
 * into a logged text.
 */
#include "merevane_tray/worker_threads.h"

#include "app_logging/app_logging.h"

#include <QtGlobal>
#include <exception>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace merevane {

void limit_allocator_arenas() {
#ifdef __GLIBC__
    // A limit the user already set through the environment takes precedence, so mallopt is
    // skipped.
    if (qEnvironmentVariableIsSet("MALLOC_ARENA_MAX") ||
        qEnvironmentVariable("GLIBC_TUNABLES").contains(QLatin1String("arena_max"))) {
        return;
    }
    mallopt(M_ARENA_MAX, 2);
#endif
}

std::optional<QString> _run_reporting_failure(const std::function<void()>& job, const QString& log_message) {
    QString failure;
    try {
        job();
        return std::nullopt;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        // Not a std::exception: there is no text to take.
    }
    // A std::exception whose what() is empty also gets the fallback text.
    if (failure.isEmpty()) {
        failure = QStringLiteral("Unbekannter Fehler");
    }
    get_logger().error(log_message, failure);
    return failure;
}

// A detached thread can still finish after the registry is gone, because its lambda holds its own
// shared_ptr copies of done, finished and finished_mutex.
WorkerThreads::~WorkerThreads() {
    const std::lock_guard lock(mutex_);
    for (Worker& worker : workers_) {
        if (!worker.thread.joinable()) {
            continue;
        }
        if (worker.done->load()) {
            worker.thread.join();
        } else {
            // The job holds shared ownership of everything it touches; it may finish on its own.
            worker.thread.detach();
        }
    }
}

void WorkerThreads::start(const QString& name, std::function<void()> job) {
    Worker worker;
    worker.name = name;
    auto done = worker.done;
    auto finished = finished_;
    auto finished_mutex = finished_mutex_;
    // The lambda captures shared_ptr copies, never this, so it touches nothing the registry alone
    // owns.
    worker.thread = std::thread([name, job = std::move(job), done, finished, finished_mutex] {
        set_current_thread_name(name);
        try {
            job();
        } catch (...) {
            get_logger().exception(QStringLiteral("Hintergrundaufgabe fehlgeschlagen | thread=%1").arg(name));
        }
        {
            // done is set under finished_mutex, which the waiter holds while checking its
            // predicate, so the notify cannot fall between a check and the wait.
            const std::lock_guard lock(*finished_mutex);
            done->store(true);
        }
        finished->notify_all();
    });
    const std::lock_guard lock(mutex_);
    // The worker is registered after its thread starts; a job that has already ended is still
    // found done by reap.
    workers_.push_back(std::move(worker));
}

void WorkerThreads::reap() {
    const std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

bool WorkerThreads::wait_matching(const std::function<bool(const Worker&)>& matches,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock finished_lock(*finished_mutex_);
    // The predicate takes mutex_ while finished_mutex_ is held; no method takes them in the
    // reverse order.
    return finished_->wait_until(finished_lock, deadline, [&] {
        const std::lock_guard lock(mutex_);
        for (const Worker& worker : workers_) {
            if (matches(worker) && !worker.done->load()) {
                return false;
            }
        }
        return true;
    });
}

bool WorkerThreads::wait_all(std::chrono::milliseconds timeout) {
    const bool all_done = wait_matching([](const Worker&) { return true; }, timeout);
    // Only wait_all joins afterwards; wait_for leaves finished threads for the next reap.
    reap();
    return all_done;
}

bool WorkerThreads::wait_for(const QString& prefix, std::chrono::milliseconds timeout) {
    // Returns true at once when no registered worker's name starts with prefix.
    return wait_matching([&](const Worker& worker) { return worker.name.startsWith(prefix); }, timeout);
}

int WorkerThreads::running() const {
    const std::lock_guard lock(mutex_);
    int count = 0;
    for (const Worker& worker : workers_) {
        count += worker.done->load() ? 0 : 1;
    }
    return count;
}

} // namespace merevane
