// Times `save` and `load` of a full-size settings record: 100 feeds with statuses, 2500 entries in each
// seen map, 3000 Newsticker headlines, 120 recent, 300 deferred and 80 speech-history entries.
//
// Usage: settings_bench [repetitions] [data folder]   (default 30 repetitions in a temporary folder)

#include "app_metadata/app_metadata.h"
#include "json_io/atomic_file.h"
#include "rss_service/dates.h"
#include "settings_store/seen_bookkeeping.h"
#include "settings_store/settings_file.h"
#include "settings_store/ui_state_mirror.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <time.h>
#include <vector>

using namespace merevane;

namespace {

// The uid hashes "feed/item", so each pair gets its own hexadecimal key. The date goes back one
// minute per step of feed * 50 + item: feed 3, item 2 is 152 minutes before base.
Headline sample_headline(int feed, int item, const QDateTime& base) {
    Headline h;
    h.uid = QStringLiteral("%1").arg(qHash(QStringLiteral("%1/%2").arg(feed).arg(item)), 32, 16,
                                     QLatin1Char('0'));
    h.title =
        QStringLiteral("Bundesregierung berät über Förderprogramm für Wärmepumpen – Meldung %1 aus Feed %2")
            .arg(item)
            .arg(feed);
    h.link = QStringLiteral(
                 "https://nachrichten%1.example.de/politik/artikel-%2-foerderprogramm-waermepumpen.html")
                 .arg(feed)
                 .arg(item);
    h.source = QStringLiteral("Nachrichtenquelle %1").arg(feed);
    h.feed_url = QStringLiteral("https://nachrichten%1.example.de/rss/politik.xml").arg(feed);
    h.category = QStringLiteral("Politik");
    h.language = QStringLiteral("de");
    h.published_iso = to_utc_iso(base.addSecs(-60 * (feed * 50 + item)));
    h.summary =
        QStringLiteral("Die Koalition will die Zuschüsse neu ordnen; Verbände kritisieren die kurzen Fristen "
                       "und fordern Übergangsregeln für Haushalte, die bereits Anträge gestellt haben.");
    h.fetched_iso = to_utc_iso(base);
    return h;
}

AppSettings full_record() {
    const QDateTime base = QDateTime::currentDateTimeUtc();
    AppSettings s;
    for (int i = 0; i < 100; ++i) {
        // The language "de" and both flags are the same for every feed.
        FeedConfig feed{QStringLiteral("Nachrichtenquelle %1").arg(i),
                        QStringLiteral("https://nachrichten%1.example.de/rss/politik.xml").arg(i),
                        QStringLiteral("Politik"),
                        QStringLiteral("de"),
                        true,
                        true};
        s.feeds.append(feed);
        FeedStatus status;
        status.last_checked_iso = to_utc_iso(base);
        status.latest_item_iso = to_utc_iso(base);
        status.latest_title = QStringLiteral("Letzte Meldung aus Feed %1").arg(i);
        status.headline_count = 50;
        status.duration_seconds = 0.731;
        status.average_duration_seconds = 0.842;
        status.check_count = 1234;
        status.last_success_iso = to_utc_iso(base);
        // Statuses are keyed by the feed's address, the same string stored in the feed entry.
        s.feed_statuses.insert(feed.url, status);
    }
    for (int i = 0; i < 3000; ++i) {
        // i % 100 picks the feed and i / 100 the item, so each feed gets items 0 to 29. For
        // example, i = 250 becomes feed 50, item 2.
        s.newsticker_headlines.append(sample_headline(i % 100, i / 100, base));
    }
    for (int i = 0; i < 120; ++i) {
        // Items 40 and 41 are used here, so recent headlines do not repeat Newsticker uids.
        s.recent_headlines.append(sample_headline(i % 100, 40 + i / 100, base));
    }
    for (int i = 0; i < 300; ++i) {
        // i / 100 runs from 0 to 2, so deferred headlines are items 45 to 47, apart from both
        // lists above.
        s.deferred_speech_headlines.append(sample_headline(i % 100, 45 + i / 100, base));
    }
    for (int i = 0; i < MAX_SEEN_HEADLINES; ++i) {
        const QString time = to_utc_iso(base.addSecs(-i));
        s.seen_uids.insert(
            QStringLiteral("%1").arg(qHash(QStringLiteral("u%1").arg(i)), 32, 16, QLatin1Char('0')), time);
        s.seen_content_keys.insert(
            QStringLiteral("%1").arg(qHash(QStringLiteral("k%1").arg(i)), 32, 16, QLatin1Char('0')), time);
    }
    for (int i = 0; i < MAX_SPEECH_HISTORY; ++i) {
        // Entry i copies the fields of feed i's item 0.
        const Headline h = sample_headline(i, 0, base);
        s.speech_history.append(SpeechHistoryEntry{to_utc_iso(base), h.source, h.title, h.feed_url,
                                                   h.language, h.published_iso, h.uid});
    }
    return s;
}

// CLOCK_PROCESS_CPUTIME_ID counts the CPU time of all threads in the process. It is converted to
// milliseconds.
double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Figures {
    double median = 0;
    double best = 0;
    double cpu_median = 0;
};

// Wall time includes waiting for the disk (fsync) and for a busy machine; CPU time shows the work itself.
Figures measure(int repetitions, const std::function<void()>& run) {
    std::vector<double> times;
    std::vector<double> cpu;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        const double cpu_start = cpu_ms();
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(cpu_ms() - cpu_start);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    return {times[times.size() / 2], times.front(), cpu[cpu.size() / 2]};
}

void print(const char* name, const Figures& f) {
    std::printf("%-28s wall median %8.2f ms   wall best %8.2f ms   cpu median %8.2f ms\n", name, f.median,
                f.best, f.cpu_median);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); // keep the UI-state mirror out of the user's settings
    QCoreApplication app(argc, argv);
    // A non-numeric argument makes atoi return 0, which becomes 1 repetition.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();

    // The second path is a subfolder of the same data folder.
    JsonSettingsStore store(folder, folder + QStringLiteral("/fallback"));
    AppSettings record = full_record();
    // A first save creates the file, so its size can be printed before timing starts.
    store.save(record);
    std::printf("settings.json: %lld bytes in %s\n", QFileInfo(store.path()).size(),
                qPrintable(store.path()));

    // Every run writes the same unchanged record.
    print("save", measure(repetitions, [&] { store.save(record); }));
    print("load", measure(repetitions, [&] {
              const AppSettings loaded = store.load();
              // A load that lost feeds is reported on stderr, but the timing goes on.
              if (loaded.feeds.size() != 100) {
                  std::fprintf(stderr, "load lost feeds\n");
              }
          }));

    // Where the time of a load goes.
    const QByteArray file_text = read_whole_file(store.path()).data;
    print("  parse", measure(repetitions, [&] { (void)json::parse(file_text); }));
    // The parsed document is built once and reused, so the field figure covers only from_dict.
    const json::ParseResult parsed = json::parse(file_text);
    AppSettings read_back;
    print("  fields from JSON",
          measure(repetitions, [&] { read_back = AppSettings::from_dict(parsed.document); }));
    print("  seed seen keys", measure(repetitions, [&] {
              // A fresh copy in each run gives every seeding the same starting record. The cost of
              // the copy is included in the figure.
              AppSettings copy = read_back;
              _seed_seen_content_keys(copy);
          }));

    // Where the time of a save goes.
    QByteArray payload;
    // The payload is built with the current time and kept for the write figure below.
    print("  payload text",
          measure(repetitions, [&] { payload = settings_payload(record, QDateTime::currentDateTime()); }));
    // The write goes to probe.json, so settings.json is left as it is.
    print("  atomic write + fsync",
          measure(repetitions, [&] { atomic_write_file(folder + QStringLiteral("/probe.json"), payload); }));
    print("  UI-state mirror, unchanged",
          measure(repetitions, [&] { write_window_ui_state_registry(record); }));
    print("  UI-state mirror, changed", measure(repetitions, [&] {
              // The incremented limit gives archive_search a new value in every run, so the
              // mirrored state differs from the last write. The limit itself is changed too.
              record.archive_search = QString::number(++record.newsticker_source_limit);
              write_window_ui_state_registry(record);
          }));
    // This runs on the record as the changed-mirror runs left it.
    print("  trim_seen", measure(repetitions, [&] { trim_seen(record); }));
    return 0;
}
