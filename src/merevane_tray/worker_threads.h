#pragma once

// Named worker threads of the application. Each job gets copies of what it needs and reports through the
// UI event queue; the registry lets the application join finished threads and, at quit, wait a bounded
// time for those still running.

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace merevane {

// Runs a worker's job. A failure of any kind, not only a std::exception, is logged at ERROR as
// `log_message` with its text and returned: the exception's text, or "Unbekannter Fehler" for anything
// else. None when the job ended normally.
std::optional<QString> _run_reporting_failure(const std::function<void()>& job, const QString& log_message);

// Keeps the C library's allocator to two arenas. Left alone, glibc gives the threads that every check
// starts arenas of their own (up to eight per core); the free memory each arena keeps, scattered between
// live blocks, adds up over weeks of running. The price is that threads allocating at the same moment may
// wait for each other; the checks spend their time waiting for the network, not in the allocator.
// Nothing happens where the C library is not glibc or the user set a limit of their own
// (MALLOC_ARENA_MAX, GLIBC_TUNABLES). Called at program start, before other threads run.
void limit_allocator_arenas();

class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();

    // Starts `job` on a new thread named `name`. Exceptions leaving the job are logged.
    void start(const QString& name, std::function<void()> job);
    // Joins the threads whose job has ended (cheap; called from the UI thread now and then).
    void reap();
    // Waits up to `timeout` for every running job; returns true when all ended. Threads still running
    // afterwards are detached by the destructor.
    bool wait_all(std::chrono::milliseconds timeout);
    // Waits up to `timeout` for the running jobs whose name starts with `prefix`.
    bool wait_for(const QString& prefix, std::chrono::milliseconds timeout);
    int running() const;

private:
    struct Worker {
        QString name;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };

    bool wait_matching(const std::function<bool(const Worker&)>& matches, std::chrono::milliseconds timeout);

    mutable std::mutex mutex_;
    std::shared_ptr<std::condition_variable> finished_ = std::make_shared<std::condition_variable>();
    std::shared_ptr<std::mutex> finished_mutex_ = std::make_shared<std::mutex>();
    std::list<Worker> workers_;
};

} // namespace merevane
