#include "merevane_tray/stack_capture.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <csignal>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace merevane {

namespace {

#ifdef Q_OS_LINUX

constexpr int MAX_CAPTURED_FRAMES = 64;
// The handler's return address lies this close behind its start (it is a few lines long).
constexpr quintptr HANDLER_CODE_BYTES = 1024;

enum CaptureState : int { IDLE, REQUESTED, WRITING, DONE };

// The one mailbox between a capturing thread and the signal handler. A handler may only reach static
// storage and lock-free atomics; captures are serialised by `capture_mutex`.
struct CaptureSlot {
    std::atomic<int> state{IDLE};
    std::atomic<pid_t> target{0};
    std::atomic<int> count{0};
    void* frames[MAX_CAPTURED_FRAMES] = {};
};

CaptureSlot capture_slot;
std::mutex capture_mutex;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

// Async-signal-safe: atomics and backtrace() (whose unwinder is loaded before the first signal).
void on_capture_signal(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    int expected = REQUESTED;
    if (capture_slot.target.load() == gettid() &&
        capture_slot.state.compare_exchange_strong(expected, WRITING)) {
        capture_slot.count.store(backtrace(capture_slot.frames, MAX_CAPTURED_FRAMES));
        capture_slot.state.store(DONE);
    }
    errno = saved_errno;
}

int capture_signal() {
    return SIGRTMIN + 4;
}

bool install_handler() {
    static const bool installed = [] {
        // The first backtrace() loads the unwinder library, which allocates: never in the handler.
        void* warm_up[4];
        backtrace(warm_up, 4);
        struct sigaction action {};
        action.sa_sigaction = &on_capture_signal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return sigaction(capture_signal(), &action, nullptr) == 0;
    }();
    return installed;
}

// The captured frames begin with the handler (and, with sanitizers, their wrapper of backtrace) and
// the kernel's signal trampoline; the interrupted code follows.
int first_interrupted_frame(int count) {
    const auto handler = reinterpret_cast<quintptr>(&on_capture_signal);
    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<quintptr>(capture_slot.frames[i]);
        if (address > handler && address - handler < HANDLER_CODE_BYTES) {
            return std::min(i + 2, count);
        }
    }
    return 0;
}

bool wait_for_state(int wanted, std::chrono::steady_clock::time_point deadline) {
    while (capture_slot.state.load() != wanted) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QString demangled(const char* symbol) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : symbol);
}

#endif

} // namespace

StackAddresses current_stack_addresses(int max_frames) {
#ifdef Q_OS_LINUX
    std::vector<void*> addresses(static_cast<std::size_t>(std::max(max_frames, 0)) + 1);
    const int count = backtrace(addresses.data(), static_cast<int>(addresses.size()));
    if (count <= 1) {
        return {};
    }
    return StackAddresses(addresses.begin() + 1, addresses.begin() + count);
#else
    Q_UNUSED(max_frames);
    return {};
#endif
}

std::optional<StackAddresses> capture_thread_stack(qint64 native_id, int max_frames,
                                                   std::chrono::milliseconds timeout) {
#ifdef Q_OS_LINUX
    if (native_id <= 0 || !install_handler()) {
        return std::nullopt;
    }
    const std::lock_guard lock(capture_mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A handler of an earlier capture that answered after its time-out has finished by now or soon.
    int finished = DONE;
    capture_slot.state.compare_exchange_strong(finished, IDLE);
    if (capture_slot.state.load() != IDLE) {
        return std::nullopt;
    }
    capture_slot.target.store(static_cast<pid_t>(native_id));
    capture_slot.state.store(REQUESTED);
    if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(native_id), capture_signal()) != 0 ||
        !wait_for_state(DONE, deadline)) {
        int requested = REQUESTED;
        if (capture_slot.state.compare_exchange_strong(requested, IDLE)) {
            return std::nullopt; // no answer: a late signal now finds nothing requested
        }
        // The handler is writing right now; it needs only microseconds more.
        if (!wait_for_state(DONE, std::chrono::steady_clock::now() + timeout)) {
            return std::nullopt;
        }
    }
    const int count = capture_slot.count.load();
    StackAddresses addresses;
    for (int i = first_interrupted_frame(count); i < count && static_cast<int>(addresses.size()) < max_frames;
         ++i) {
        addresses.push_back(capture_slot.frames[i]);
    }
    capture_slot.state.store(IDLE);
    return addresses;
#else
    Q_UNUSED(native_id);
    Q_UNUSED(max_frames);
    Q_UNUSED(timeout);
    return std::nullopt;
#endif
}

QStringList symbolize_stack(const StackAddresses& addresses) {
    QStringList frames;
    for (void* address : addresses) {
        const auto value = reinterpret_cast<quintptr>(address);
        QString module = QStringLiteral("??");
        QString function = QStringLiteral("??");
        quintptr offset = 0;
#ifdef Q_OS_LINUX
        Dl_info info{};
        if (dladdr(address, &info) != 0) {
            if (info.dli_fname != nullptr) {
                module = QString::fromLocal8Bit(info.dli_fname);
            }
            if (info.dli_sname != nullptr) {
                function = demangled(info.dli_sname);
                offset = value - reinterpret_cast<quintptr>(info.dli_saddr);
            } else if (info.dli_fbase != nullptr) {
                offset = value - reinterpret_cast<quintptr>(info.dli_fbase);
            }
        }
#endif
        frames.append(QStringLiteral("  %1+0x%2 in %3 [0x%4]")
                          .arg(function, QString::number(offset, 16), module, QString::number(value, 16)));
    }
    return frames;
}

} // namespace merevane
