// One check of many feeds served on loopback addresses, each answering after a delay with an `items`-item
// feed: how long the check takes, how long the UI thread was ever held up meanwhile (and by which single
// event), and how many requests one server had to answer at once. The feeds are spread over `hosts`
// servers on 127.0.0.1, 127.0.0.2, ... Speech goes to an engine that does not speak.
//
//   check_cycle_bench [feeds=200] [delay_ms=200] [hosts=1] [items=50]
//
// A first check of an import of 300 feeds: check_cycle_bench 300 50 1 135

#include "merevane_tray/check_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/speech_area.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

int items_per_feed = 50;

QByteArray feed_document(int feed) {
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>F</title>";
    for (int item = 0; item < items_per_feed; ++item) {
        body += "<item><guid>f" + QByteArray::number(feed) + "-" + QByteArray::number(item) +
                "</guid><title>Meldung " + QByteArray::number(item) + " aus Quelle " +
                QByteArray::number(feed) + "</title><link>https://example.org/" + QByteArray::number(feed) +
                "/" + QByteArray::number(item) +
                "</link><description>Text der Meldung mit etwas Inhalt.</description>"
                "<pubDate>Sun, 17 May 2026 12:00:00 GMT</pubDate></item>";
    }
    return body + "</channel></rss>";
}

// Answers every request after `delay_ms` on a thread of its own.
class DelayedServer : public QObject {
public:
    DelayedServer(const QHostAddress& address, int delay_ms) : delay_ms_(delay_ms) {
        // All feeds may connect at once; the default backlog of 50 would make the kernel drop connections.
        server_.setListenBacklogSize(1024);
        server_.listen(address, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    const QByteArray path = request.split(' ').value(1);
                    const int feed = path.mid(1).toInt();
                    peak_open_ = std::max(peak_open_.load(), ++open_);
                    QTimer::singleShot(delay_ms_, socket, [this, socket, feed] {
                        --open_;
                        const QByteArray body = feed_document(feed);
                        socket->write(
                            "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                        socket->disconnectFromHost();
                    });
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    int peak_open() const { return peak_open_.load(); }

private:
    // Requests received and not answered yet; only the server thread writes them.
    std::atomic<int> open_{0};
    std::atomic<int> peak_open_{0};
    QTcpServer server_{this}; // a child, so it moves to the server thread with its owner
    int delay_ms_;
};

class SilentEngine : public merevane::SpeechEngine {
public:
    QString identifier() const override { return QStringLiteral("bench"); }
    QList<merevane::EngineVoice> voices() override { return {}; }
    void set_rate_percent(int) override {}
    void set_voice(const QString&) override {}
    void start_utterance(const QString&) override {}
    merevane::UtteranceState wait(std::chrono::milliseconds slice) override {
        std::this_thread::sleep_for(slice);
        return merevane::UtteranceState::Speaking;
    }
    void purge() override {}
};

// Notes the longest single event the UI thread handled, and names every one over 50 ms.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    qint64 longest_event_ms = 0;
    bool notify(QObject* receiver, QEvent* event) override {
        // Taken before: the receiver (a single-shot timer's helper, say) may be gone afterwards.
        const char* class_name = receiver->metaObject()->className();
        const int type = static_cast<int>(event->type());
        QElapsedTimer timer;
        timer.start();
        const bool result = QApplication::notify(receiver, event);
        if (QThread::currentThread() != thread()) {
            return result; // the fetch threads' own event loops
        }
        const qint64 elapsed = timer.elapsed();
        longest_event_ms = std::max(longest_event_ms, elapsed);
        if (elapsed > 50) {
            std::printf("  slow event %d to %s: %lld ms\n", type, class_name,
                        static_cast<long long>(elapsed));
        }
        return result;
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("APPDATA", data.path().toUtf8());
    TimingApplication app(argc, argv);
    const int feed_count = argc > 1 ? std::atoi(argv[1]) : 200;
    const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 200;
    items_per_feed = std::clamp(argc > 4 ? std::atoi(argv[4]) : 50, 1, 1000);

    const int host_count = std::clamp(argc > 3 ? std::atoi(argv[3]) : 1, 1, 200);

    QThread server_thread;
    server_thread.start();
    std::vector<DelayedServer*> servers;
    std::vector<QString> bases;
    for (int host = 0; host < host_count; ++host) {
        const QHostAddress address(QStringLiteral("127.0.0.%1").arg(host + 1));
        auto* server = new DelayedServer(address, delay_ms);
        server->moveToThread(&server_thread);
        quint16 port = 0;
        QMetaObject::invokeMethod(
            server, [&] { port = server->port(); }, Qt::BlockingQueuedConnection);
        servers.push_back(server);
        bases.push_back(QStringLiteral("http://%1:%2/").arg(address.toString()).arg(port));
    }

    {
        merevane::JsonSettingsStore store;
        merevane::AppSettings settings;
        for (int feed = 0; feed < feed_count; ++feed) {
            settings.feeds.append(
                merevane::FeedConfig{QStringLiteral("Quelle %1").arg(feed),
                                     bases[static_cast<size_t>(feed % host_count)] + QString::number(feed),
                                     QStringLiteral("Politik")});
        }
        store.save(settings);
    }
    merevane::CheckTimings timings;
    timings.speech.primary_engine = [] { return std::make_unique<SilentEngine>(); };
    timings.speech.fallback_engine = timings.speech.primary_engine;
    timings.speech.primary_backend = QStringLiteral("bench");
    timings.speech.fallback_backend = QStringLiteral("bench");
    merevane::MerevaneTrayApp tray({}, timings);

    // The longest gap between two ticks of a 10 ms timer on the UI thread while the check runs.
    QElapsedTimer gap_clock;
    qint64 longest_gap_ms = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest_gap_ms = std::max(longest_gap_ms, gap_clock.restart()); });

    QEventLoop loop;
    QObject::connect(&tray, &merevane::MerevaneTrayApp::check_evaluated, &loop, &QEventLoop::quit);
    QElapsedTimer check_clock;
    check_clock.start();
    gap_clock.start();
    ticker.start(10);
    tray.check_area().trigger_check();
    loop.exec();
    const double seconds = static_cast<double>(check_clock.nsecsElapsed()) / 1e9;
    // The ticker's next turn shows the gap the end of the evaluation left.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    ticker.stop();

    std::printf("feeds: %d\n", feed_count);
    std::printf("server delay: %d ms\n", delay_ms);
    std::printf("hosts: %d\n", host_count);
    std::printf("headlines: %lld\n", static_cast<long long>(tray.settings().recent_headlines.size()));
    std::printf("check: %.2f s\n", seconds);
    int peak_open = 0;
    for (DelayedServer* server : servers) {
        peak_open = std::max(peak_open, server->peak_open());
    }
    std::printf("most requests open at one host: %d\n", peak_open);
    int failed = 0;
    for (const auto& [url, status] : tray.settings().feed_statuses) {
        failed += status.last_error.isEmpty() ? 0 : 1;
    }
    std::printf("feeds failed: %d\n", failed);
    std::printf("items per feed: %d\n", items_per_feed);
    std::printf("new headlines: %d\n",
                tray.speech_area().last_speech_plan() ? tray.speech_area().last_speech_plan()->new_count : 0);
    std::printf("longest UI gap: %lld ms\n", static_cast<long long>(longest_gap_ms));
    std::printf("longest single UI event: %lld ms\n", static_cast<long long>(app.longest_event_ms));
    std::printf("latency events: %lld\n",
                static_cast<long long>(tray.latency_monitor().gui_latency_events().size()));
    tray.wait_for_workers(10000);
    for (DelayedServer* server : servers) {
        QMetaObject::invokeMethod(
            server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    }
    server_thread.quit();
    server_thread.wait();
    return 0;
}
