/*
 * Turns SIGTERM and SIGINT into a UI-thread call through a pipe. The signal handler writes the
 * signal number as one byte into the non-blocking write end. A QSocketNotifier on the read end
 * wakes the event loop, and the slot reads that byte, logs it and calls `on_quit_`. The destructor
 * puts the default handlers back before it closes either end.
 */
#include "merevane_tray/quit_signals.h"

#include "app_logging/app_logging.h"

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace merevane {

#ifdef Q_OS_UNIX
namespace {

// Written by the signal handler, which may do nothing but write(2).
volatile sig_atomic_t signal_write_fd = -1;

// Only the low byte of the number is sent. The write end is non-blocking, so a full pipe drops the
// byte instead of blocking inside the handler, and a failed write is ignored.
void on_signal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    if (signal_write_fd >= 0) {
        [[maybe_unused]] const auto written = ::write(signal_write_fd, &byte, 1);
    }
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> on_quit, QObject* parent)
    : QObject(parent), on_quit_(std::move(on_quit)) {
    int fds[2];
    // If the pipe cannot be made, no handler is installed and both signals keep their default
    // action.
    if (::pipe(fds) != 0) {
        get_logger().warning(QStringLiteral("Signalbehandlung nicht verfügbar"));
        return;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // Only the write end is non-blocking. The read end is read only after the notifier reports
    // data.
    read_fd_ = fds[0];
    signal_write_fd = fds[1];
    auto* notifier = new QSocketNotifier(read_fd_, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        [[maybe_unused]] const auto got = ::read(read_fd_, &byte, 1);
        get_logger().info(QStringLiteral("Beenden per Signal | signal=%1").arg(static_cast<int>(byte)));
        if (on_quit_) {
            on_quit_();
        }
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupts resume instead of failing.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    // The handlers are already back to default here. Clearing the shared descriptor before closing
    // it stops any later handler call from writing to a closed descriptor.
    const int write_fd = signal_write_fd;
    signal_write_fd = -1;
    if (write_fd >= 0) {
        ::close(write_fd);
    }
    if (read_fd_ >= 0) {
        ::close(read_fd_);
    }
}
#else
QuitSignals::QuitSignals(std::function<void()> on_quit, QObject* parent)
    : QObject(parent), on_quit_(std::move(on_quit)) {}
QuitSignals::~QuitSignals() = default;
#endif

} // namespace merevane
