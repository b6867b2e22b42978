#pragma once

#include <QObject>
#include <functional>

namespace merevane {

// Turns SIGTERM and SIGINT into a call of `on_quit` on the UI thread (a logout or `kill` then saves like
// "Beenden" does). Unix only; elsewhere it does nothing.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(std::function<void()> on_quit, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> on_quit_;
    int read_fd_ = -1;
};

} // namespace merevane
