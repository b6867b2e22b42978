// system_bench [archive_mb]: the error report of a data folder whose archive has `archive_mb` MB (default
// 100): time until the ZIP and the draft are there, and the longest gap of the UI thread meanwhile (a 5 ms
// timer); then what the autostart repair and the update check add to the UI thread at start.

#include "app_metadata/app_metadata.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/system_area.h"
#include "rss_service/http_test_server.h"
#include "settings_store/autostart.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Appends headlines until the file reaches target_bytes, so it ends one entry past the target plus
// the closing brackets. If the file cannot be opened, nothing is written and no error is raised.
void write_archive(const QString& path, qint64 target_bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    // Opens three objects and one array; the final write closes them in reverse order.
    file.write(R"({"version": 1, "feeds": {"https://example.org/feed": {"headlines": [)");
    for (qint64 index = 0; file.size() < target_bytes; ++index) {
        file.write(QStringLiteral(
                       R"(%1{"title": "Schlagzeile Nummer %2 über das Wetter in Köln", "link": )"
                       R"("https://example.org/artikel/%2", "published": "2026-05-21T08:%3:00+00:00", )"
                       R"("summary": "Kurzer Text zu Meldung %2, damit die Zeile so lang wie echte ist."})")
                       .arg(index > 0 ? QStringLiteral(",") : QString())
                       .arg(index)
                       .arg(index % 60, 2, 10, QLatin1Char('0'))
                       .toUtf8());
    }
    file.write("]}}}");
}

// No dialog is shown: questions are answered yes only when the text ends in "Fortfahren?", errors
// go to stderr, and opening a URL or starting a program report success without doing anything.
merevane::SystemArea::SystemDialogs quiet_dialogs() {
    merevane::SystemArea::SystemDialogs dialogs;
    dialogs.information = [](const QString&) {};
    dialogs.question = [](const QString& text) { return text.endsWith(QStringLiteral("Fortfahren?")); };
    dialogs.error = [](const QString& text) { std::fprintf(stderr, "error box: %s\n", qPrintable(text)); };
    dialogs.open_url = [](const QUrl&) { return true; };
    dialogs.start_program = [](const QString&, const QStringList&) { return true; };
    dialogs.set_clipboard = [](const QString&) {};
    return dialogs;
}

} // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir data;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Set before QApplication and the tray exist, so their paths point into the temporary folder.
    qputenv("APPDATA", data.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", data.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    const qint64 archive_mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const QString data_dir = data.filePath(QStringLiteral("daten"));

    {
        merevane::MerevaneTrayApp tray(data_dir);
        // Written after construction, at the path the tray's own archive reports.
        write_archive(tray.archive().path(), archive_mb * 1024 * 1024);
        tray.system_area().set_system_dialogs(quiet_dialogs());
        QString zip_path;
        bool done = false;
        QObject::connect(&tray, &merevane::MerevaneTrayApp::error_report_done,
                         [&](const QString& path, const QString&) {
                             zip_path = path;
                             done = true;
                         });
        QElapsedTimer gap_clock;
        qint64 longest_gap = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout,
                         [&] { longest_gap = std::max(longest_gap, gap_clock.restart()); });
        QElapsedTimer clock;
        clock.start();
        gap_clock.start();
        ticker.start(5);
        tray.system_area().report_issue();
        // Short nested event loops keep the ticker and the done signal being delivered while
        // waiting.
        while (!done) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const qint64 elapsed = clock.elapsed();
        std::printf(
            "error report, %lld MB archive: %lld ms until ZIP and draft; longest UI-thread gap %lld ms; "
            "ZIP %.1f MB\n",
            static_cast<long long>(archive_mb), static_cast<long long>(elapsed),
            static_cast<long long>(longest_gap), static_cast<double>(QFileInfo(zip_path).size()) / 1e6);
        // Lets background jobs end before the tray is destroyed at the close of the block.
        tray.wait_for_workers(10000);
    }

    // Start-up: the autostart repair of a disabled entry at construction, and the start-up update test with
    // the start of the check job.
    {
        // A Hidden=true entry gives the start-up sync a disabled entry to repair.
        QDir().mkpath(merevane::user_autostart_dir());
        QFile entry(merevane::user_autostart_path());
        if (entry.open(QIODevice::WriteOnly)) {
            entry.write("[Desktop Entry]\nType=Application\nExec=/alt/merevane-tray\nHidden=true\n");
            entry.close();
        }
        merevane::AppSettings settings;
        settings.autostart_enabled = true;
        QElapsedTimer clock;
        clock.start();
        // Timed on its own; repair_us below covers only this call.
        const merevane::AutostartSyncResult result = merevane::sync_autostart_at_start(true, false, false);
        const qint64 repair_us = clock.nsecsElapsed() / 1000;

        // update.json gets a JSON answer, any other path a plain-text line.
        merevane::test::HttpTestServer server([](const merevane::test::HttpRequest& request) {
            return request.target.endsWith("update.json")
                       ? merevane::test::HttpResponse::ok(R"({"latest_version": "2026.06.01"})",
                                                          "application/json")
                       : merevane::test::HttpResponse::ok("2026.06.01|x\n", "text/plain");
        });
        merevane::MerevaneTrayApp tray(data_dir);
        tray.system_area().set_system_dialogs(quiet_dialogs());
        tray.system_area().set_update_base_url(server.url(QStringLiteral("/")));
        // Cleared so no earlier check time is stored when the start-up check is queued.
        tray.settings().last_update_check_iso.clear();
        bool done = false;
        QObject::connect(&tray, &merevane::MerevaneTrayApp::update_check_done, [&] { done = true; });
        clock.restart();
        tray.system_area()._queue_startup_update_check();
        // Only queuing is timed; the job itself finishes later, signalled by update_check_done.
        const qint64 queue_us = clock.nsecsElapsed() / 1000;
        while (!done) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
        }
        std::printf(
            "start-up on the UI thread: autostart repair %lld us (repaired=%d), update test and job start "
            "%lld us\n",
            static_cast<long long>(repair_us), result.status.repaired ? 1 : 0,
            static_cast<long long>(queue_us));
        const QString latency = tray.latency_monitor()._gui_latency_report_text();
        // Prints at most the first 400 characters of the latency report.
        std::printf("%s", qPrintable(latency.left(400)));
        tray.wait_for_workers(10000);
    }
    return 0;
}
