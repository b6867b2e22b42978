// Months of running in a few minutes: the real check cycle in this process, many checks in a row against
// feeds on 127.0.0.1 that gain a new item at every check, with the main window open. Every 100 checks it
// prints the resident memory, the threads and the open files; after the first hundred (the warm-up) none
// of them should keep growing.
//
// Beside the resident memory it prints its anonymous part and the heap in use (what the allocator has
// handed out and not got back): anonymous memory growing while the heap stays level is memory the
// allocator keeps free, not data the program keeps. The last columns are the sizes of the containers
// that grow by design up to their bounds: the seen map (2500), the archive's headline objects held
// between folds (in proportion to its last two days) and its remembered storage keys (one per archived
// headline met, so they follow the archive up to its 1000 per feed).
//
//   soak_bench [checks=1000] [feeds=20] [every=100]

#include "bench_support.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/worker_threads.h"
#include "rss_service/dates.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Feed `feed` as it stands at `round`: its 20 newest items, one more at every round.
QByteArray feed_document(int feed, int round) {
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Quelle " +
                      QByteArray::number(feed) + "</title>";
    const QDateTime base(QDate(2026, 5, 1), QTime(0, 0), Qt::UTC);
    for (int item = round; item > std::max(0, round - 20); --item) {
        const QByteArray id = QByteArray::number(feed) + "-" + QByteArray::number(item);
        body += "<item><guid>q" + id + "</guid><title>Meldung " + QByteArray::number(item) + " aus Quelle " +
                QByteArray::number(feed) + ": Pegel bei " + QByteArray::number(item * 7 % 100) +
                " cm</title><link>https://example.org/" + id +
                "</link><description>Text der Meldung.</description><pubDate>" +
                base.addSecs(qint64(item) * 60).toString(Qt::RFC2822Date).toLatin1() + "</pubDate></item>";
    }
    return body + "</channel></rss>";
}

// Serves /{feed} at the current round on a thread of its own.
class GrowingFeeds : public QObject {
public:
    GrowingFeeds() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    const int feed = request.split(' ').value(1).mid(1).toInt();
                    const QByteArray body = feed_document(feed, round.load());
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    std::atomic<int> round{1};

private:
    QTcpServer server_{this};
};

struct ProcessFigures {
    double rss_mib = 0.0;
    double anon_mib = 0.0;
    double heap_mib = -1.0; // -1 where the C library cannot tell
    int threads = 0;
    int open_files = 0;
};

ProcessFigures process_figures() {
    ProcessFigures figures;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                figures.rss_mib = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
            } else if (line.startsWith("RssAnon:")) {
                figures.anon_mib = line.mid(8).trimmed().split(' ').value(0).toDouble() / 1024.0;
            } else if (line.startsWith("Threads:")) {
                figures.threads = line.mid(8).trimmed().toInt();
            }
        }
    }
#ifdef __GLIBC__
    const struct mallinfo2 heap = mallinfo2();
    figures.heap_mib = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
#endif
    figures.open_files = static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    // As the program's own start does.
    merevane::limit_allocator_arenas();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("APPDATA", data.path().toUtf8());
    QApplication app(argc, argv);
    const int checks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int feed_count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const int every = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
    const int warm_up = std::min(100, checks);

    QThread server_thread;
    server_thread.start();
    auto* server = new GrowingFeeds();
    server->moveToThread(&server_thread);
    quint16 port = 0;
    QMetaObject::invokeMethod(
        server, [&] { port = server->port(); }, Qt::BlockingQueuedConnection);

    {
        merevane::JsonSettingsStore store;
        merevane::AppSettings settings;
        for (int feed = 0; feed < feed_count; ++feed) {
            settings.feeds.append(merevane::FeedConfig{QStringLiteral("Quelle %1").arg(feed),
                                                       QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(feed),
                                                       QStringLiteral("Politik")});
        }
        // No speech engine, no first-run hints, and no daily catalog refresh (it would leave this machine).
        settings.sound_enabled = false;
        settings.first_run_completed = true;
        settings.last_suggestion_catalog_refresh_iso = merevane::utc_now_iso();
        store.save(settings);
    }
    merevane::MerevaneTrayApp tray;
    tray.main_window_area().show_main_window();
    merevane::bench::run_event_loop_for(500);

    std::printf("checks: %d, feeds: %d (each gains one item per check)\n", checks, feed_count);
    std::printf("%6s %8s %9s %9s %8s %6s %9s %7s %7s %7s\n", "check", "RSS MiB", "anon MiB", "heap MiB",
                "threads", "files", "ms/check", "seen", "held", "keys");
    ProcessFigures warm;
    bool warmed_up = false;
    double peak_growth_mib = 0.0;
    double peak_heap_growth_mib = 0.0;
    int thread_change = 0;
    int file_change = 0;
    QElapsedTimer block_clock;
    block_clock.start();
    for (int check = 1; check <= checks; ++check) {
        server->round.store(check + 20);
        QEventLoop loop;
        QObject::connect(&tray, &merevane::MerevaneTrayApp::check_evaluated, &loop, &QEventLoop::quit);
        tray.check_area().trigger_check();
        loop.exec();
        // Let the archive update and the window refresh of this check finish before the next one.
        tray.wait_for_workers(60000);
        merevane::bench::run_event_loop_for(5);
        if (check % every == 0 || check == checks || check == warm_up) {
            const ProcessFigures now = process_figures();
            const merevane::LocalArchiveStore::MemoryFigures archive = tray.archive().memory_figures();
            const int block = check % every == 0 ? every : check % every;
            std::printf("%6d %8.1f %9.1f %9.1f %8d %6d %9.1f %7lld %7zu %7lld\n", check, now.rss_mib,
                        now.anon_mib, now.heap_mib, now.threads, now.open_files,
                        static_cast<double>(block_clock.elapsed()) / block,
                        static_cast<long long>(tray.settings().seen_uids.size()), archive.newest_objects,
                        static_cast<long long>(archive.cached_keys));
            std::fflush(stdout);
            if (check % every == 0 || check == checks) {
                block_clock.restart();
            }
            if (check == warm_up) {
                warm = now;
                warmed_up = true;
            } else if (warmed_up) {
                peak_growth_mib = std::max(peak_growth_mib, now.rss_mib - warm.rss_mib);
                peak_heap_growth_mib = std::max(peak_heap_growth_mib, now.heap_mib - warm.heap_mib);
                thread_change = std::max(thread_change, std::abs(now.threads - warm.threads));
                file_change = std::max(file_change, std::abs(now.open_files - warm.open_files));
            }
        }
    }
    std::printf(
        "after warm-up: memory grew by at most %.1f MiB (heap in use by at most %.1f MiB), threads changed "
        "by at most %d, open files by at most %d\n",
        peak_growth_mib, peak_heap_growth_mib, thread_change, file_change);
    std::printf("recent headlines kept: %lld\n", static_cast<long long>(tray.settings().recent_headlines.size()));
    tray.wait_for_workers(10000);
    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    server_thread.quit();
    server_thread.wait();
    return 0;
}
