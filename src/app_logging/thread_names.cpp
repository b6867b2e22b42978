#include "app_logging/thread_names.h"

#include <QThread>
#include <mutex>
#include <unordered_map>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace merevane {

namespace {

struct ThreadNameRegistry {
    std::mutex mutex;
    std::unordered_map<qint64, QString> names;
};

ThreadNameRegistry& registry() {
    // Never destroyed: threads may end (and unregister) while static objects are torn down at exit.
    static ThreadNameRegistry* const instance = new ThreadNameRegistry;
    return *instance;
}

// Removes the calling thread's entry when the thread ends, so a reused id never shows a stale name.
struct Registration {
    qint64 id = 0;

    Registration() = default;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() {
        if (id != 0) {
            ThreadNameRegistry& names = registry();
            const std::lock_guard lock(names.mutex);
            names.names.erase(id);
        }
    }
};

thread_local Registration tls_registration;

} // namespace

qint64 native_thread_id() {
#ifdef Q_OS_LINUX
    return static_cast<qint64>(gettid());
#else
    return static_cast<qint64>(reinterpret_cast<quintptr>(QThread::currentThreadId()));
#endif
}

QString registered_thread_name(qint64 id) {
    ThreadNameRegistry& names = registry();
    const std::lock_guard lock(names.mutex);
    const auto found = names.names.find(id);
    return found == names.names.end() ? QString() : found->second;
}

void _register_current_thread_name(const QString& name) {
    const qint64 id = native_thread_id();
    ThreadNameRegistry& names = registry();
    {
        const std::lock_guard lock(names.mutex);
        names.names[id] = name;
    }
    tls_registration.id = id;
}

} // namespace merevane
