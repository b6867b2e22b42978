// OPML import of many feeds into a full-size settings record: the time from the call until the check of
// the new feeds has been started (parse, skip, append, save), the number of settings saves it made, and
// how long that check then takes against addresses on 127.0.0.1 that refuse the connection.
//
//   opml_import_bench [feeds=1000] [repetitions=5]

#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/opml_area.h"
#include "rss_service/dates.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace merevane;

namespace {

// Builds headline number n. The uid is the hash of "u" plus n, written as hexadecimal and padded
// on the left with '0' to 32 characters. The feed address uses n % 100, so it matches one of the
// 100 feeds in full_record. Headline 7 is dated 420 seconds before base.
Headline sample_headline(int n, const QDateTime& base) {
    Headline h;
    h.uid = QStringLiteral("%1").arg(qHash(QStringLiteral("u%1").arg(n)), 32, 16, QLatin1Char('0'));
    h.title = QStringLiteral("Bundesregierung berät über Förderprogramm für Wärmepumpen – Meldung %1").arg(n);
    h.link = QStringLiteral("https://nachrichten.example.de/artikel-%1.html").arg(n);
    h.source = QStringLiteral("Nachrichtenquelle %1").arg(n % 100);
    h.feed_url = QStringLiteral("https://nachrichten%1.example.de/rss.xml").arg(n % 100);
    h.category = QStringLiteral("Politik");
    h.published_iso = to_utc_iso(base.addSecs(-60 * n));
    h.summary =
        QStringLiteral("Die Koalition will die Zuschüsse neu ordnen; Verbände kritisieren die Fristen.");
    h.fetched_iso = to_utc_iso(base);
    return h;
}

// 100 feeds, full seen maps and a full Newsticker cache: what a save writes in daily use.
AppSettings full_record() {
    const QDateTime base = QDateTime::currentDateTimeUtc();
    AppSettings s;
    for (int i = 0; i < 100; ++i) {
        s.feeds.append(FeedConfig{QStringLiteral("Nachrichtenquelle %1").arg(i),
                                  QStringLiteral("https://nachrichten%1.example.de/rss.xml").arg(i),
                                  QStringLiteral("Politik")});
    }
    // 3000 headlines, dated one minute apart going back from base, fill the Newsticker cache.
    for (int i = 0; i < 3000; ++i) {
        s.newsticker_headlines.append(sample_headline(i, base));
    }
    // Each seen map gets one entry per i, with distinct hashed keys. Entry i is dated i seconds
    // before base, so no two entries share a time.
    for (int i = 0; i < MAX_SEEN_HEADLINES; ++i) {
        const QString time = to_utc_iso(base.addSecs(-i));
        s.seen_uids.insert(
            QStringLiteral("%1").arg(qHash(QStringLiteral("s%1").arg(i)), 32, 16, QLatin1Char('0')), time);
        s.seen_content_keys.insert(
            QStringLiteral("%1").arg(qHash(QStringLiteral("k%1").arg(i)), 32, 16, QLatin1Char('0')), time);
    }
    return s;
}

// Feeds in folders as readers export them; the addresses point at a port where nothing listens.
QByteArray opml_file(int feeds) {
    // Each feed i goes into folder i % 5, so every feed appears exactly once. With 7 feeds, folder
    // 0 holds 0 and 5, folder 1 holds 1 and 6, and folders 2 to 4 hold one feed each. With fewer
    // than 5 feeds, some folders stay empty.
    static const char* const folders[] = {"Politik", "Technik", "Blogs", "Wissenschaft", "Sonstiges"};
    QByteArray text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\"><head><title>Export</title>"
        "</head><body>\n";
    for (int folder = 0; folder < 5; ++folder) {
        text += QByteArray("<outline text=\"") + folders[folder] + "\" title=\"" + folders[folder] + "\">\n";
        for (int i = folder; i < feeds; i += 5) {
            const QByteArray n = QByteArray::number(i);
            // "&amp;" is the XML escape for the ampersand, so the parsed name reads "Quelle n &
            // Co".
            text += "  <outline type=\"rss\" text=\"Quelle " + n + " &amp; Co\" title=\"Quelle " + n +
                    " &amp; Co\" xmlUrl=\"http://127.0.0.1:9/feed/" + n + ".xml\" htmlUrl=\"https://q" + n +
                    ".example/\"/>\n";
        }
        text += "</outline>\n";
    }
    return text + "</body></opml>\n";
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets QApplication start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // Both variables are set before QApplication is created and point at a temporary folder, so
    // configuration read or written during the run stays out of the user's own.
    qputenv("APPDATA", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and max raises that to 1. So "abc" runs with one
    // feed.
    const int feed_count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::vector<double> import_ms;
    std::vector<double> check_s;
    int saves = 0;
    for (int round = 0; round < repetitions; ++round) {
        // Every round starts from a fresh folder holding a freshly saved full record.
        QTemporaryDir data;
        {
            // The store is closed at the end of this block, before the tray app opens the same
            // folder.
            JsonSettingsStore store(data.path());
            AppSettings record = full_record();
            store.save(record);
        }
        const QString path = data.filePath(QStringLiteral("abos.opml"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(opml_file(feed_count));
        file.close();

        CheckTimings timings;
        // These limits bound how long a fetch and the whole check may take. Addresses that refuse
        // the connection should end well before the limits.
        timings.fetch_timeout_seconds = 5;
        timings.global_timeout_seconds = 30;
        MerevaneTrayApp tray(data.path(), timings);
        saves = 0;
        // Each call of the store's clock counts as one save. The counter is reset here, so it
        // starts at zero for this round's import.
        tray.store().set_clock([&saves] {
            ++saves;
            return QDateTime::currentDateTimeUtc();
        });
        QEventLoop loop;
        // The event loop below stops once the check started by the import has finished.
        QObject::connect(&tray, &MerevaneTrayApp::opml_import_check_finished, &loop, &QEventLoop::quit);

        QElapsedTimer clock;
        clock.start();
        const OpmlArea::OpmlImportSummary summary = tray.opml_area().import_opml_file(path);
        import_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        // If any feed was skipped, the import figures would not describe the requested count. The
        // round stops with the summary text and exit code 1.
        if (summary.added != feed_count) {
            std::fprintf(stderr, "import added %d of %d feeds: %s\n", summary.added, feed_count,
                         qPrintable(summary.text));
            return 1;
        }
        // Saves made by the check itself are dropped after the loop, so the counter keeps only the
        // import's saves.
        const int saves_before_check = saves;
        // A 120-second timer ends the wait even if the finished signal never comes.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        // The clock was not restarted, so this time runs from the import call and includes the
        // import itself.
        check_s.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        saves = saves_before_check;
        // Worker threads are allowed to end before the tray app is destroyed at the end of the
        // round.
        tray.wait_for_workers(10000);
    }
    // Sorting puts the median at index size / 2. With 5 repetitions that is index 2, the third
    // value; with an even count it is the upper middle value.
    std::sort(import_ms.begin(), import_ms.end());
    std::sort(check_s.begin(), check_s.end());
    std::printf("feeds: %d\n", feed_count);
    std::printf("opml_import until check starts: median %.1f ms, best %.1f ms\n",
                import_ms[import_ms.size() / 2], import_ms.front());
    // Only the last round's count is printed.
    std::printf("settings saves before the check: %d\n", saves);
    std::printf("check of the imported feeds (connection refused): median %.2f s\n",
                check_s[check_s.size() / 2]);
    return 0;
}
