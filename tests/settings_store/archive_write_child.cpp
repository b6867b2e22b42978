// Helper process for the atomic-write tests: adds headlines to the archive over and over until it is
// killed, and reports every finished round on stdout.
//
//   archive_write_child <data folder> <run>            each round writes archive, index and page
//   archive_write_child <data folder> <run> journal    each round goes to the journal, which is folded
//                                                      into the archive every few rounds

#include "settings_store/archive_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <cstdio>
#include <cstring>

// Each argument check, store setup and headline shape below feeds one endless loop, so the parent
// test can kill this process at any moment and learn from stdout which round was the last one
// written completely.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // With fewer than two arguments the process exits with code 2 before it creates or touches any
    // store.
    if (argc < 3) {
        std::fprintf(stderr, "usage: archive_write_child <data folder> <run> [journal]\n");
        return 2;
    }
    const QString data_dir = QString::fromLocal8Bit(argv[1]);
    // The run number goes into every uid, link and time offset below, so a restarted child adds
    // new headlines instead of repeating the ones from an earlier run.
    const int run = std::atoi(argv[2]);
    const bool journal = argc > 3 && std::strcmp(argv[3], "journal") == 0;
    // The fallback folder is a sibling of the data folder, named "fallback".
    merevane::LocalArchiveStore store(data_dir, QDir(data_dir).filePath(QStringLiteral("../fallback")));
    if (journal) {
        merevane::LocalArchiveStore::FoldPolicy policy;
        policy.min_bytes = 24 * 1024;
        policy.share_divisor = 8;
        store.set_fold_policy(policy);
    }
    // Journal mode writes 5 feeds × 4 = 20 headlines per round, and the other mode writes 20 × 10
    // = 200.
    const int feed_count = journal ? 5 : 20;
    const int per_round = journal ? 4 : 10;
    QList<merevane::FeedConfig> feeds;
    for (int i = 0; i < feed_count; ++i) {
        merevane::FeedConfig feed;
        feed.name = QStringLiteral("Feed %1").arg(i);
        feed.url = QStringLiteral("https://feed%1.example/rss").arg(i);
        feed.category = QStringLiteral("Technik");
        feeds << feed;
    }
    // The fixed base in journal mode makes the published times the same from one run to the next,
    // while the other mode starts from the current clock.
    const QDateTime base = journal ? QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)
                                   : QDateTime::currentDateTimeUtc();
    for (int round = 0;; ++round) {
        QHash<QString, QList<merevane::Headline>> fetched;
        for (const merevane::FeedConfig& feed : feeds) {
            QList<merevane::Headline>& items = fetched[feed.url];
            for (int n = 0; n < per_round; ++n) {
                merevane::Headline item;
                item.uid = QStringLiteral("%1-%2-%3-%4").arg(feed.url).arg(run).arg(round).arg(n);
                item.title = QStringLiteral("Meldung %1 aus Lauf %2, Runde %3 – Größenordnung")
                                 .arg(n)
                                 .arg(run)
                                 .arg(round);
                item.link = QStringLiteral("https://example.org/%1/%2/%3").arg(run).arg(round).arg(n);
                item.source = feed.name;
                item.feed_url = feed.url;
                item.category = feed.category;
                item.language = feed.language;
                // For example, journal run 2, round 3, item 1 gives 200000 + 30 + 1 = 200031
                // seconds, and archive run 1, round 3, item 1 gives 1000 + 120 + 1 = 1121 seconds.
                const qint64 offset = journal ? run * 100000 + round * 10 + n : run * 1000 + round * 40 + n;
                item.published_iso = base.addSecs(offset).toString(Qt::ISODate);
                item.summary = QStringLiteral("Zusammenfassung mit Umlauten äöü und einem Satz, der ein wenig länger ist.");
                item.fetched_iso = item.published_iso;
                items << item;
            }
        }
        // Journal mode only appends the round, and the other mode writes the archive and the page
        // and then folds the journal straight away.
        if (journal) {
            store.add_headlines(feeds, fetched);
        } else {
            store.add_headlines_and_write_html(feeds, fetched);
            store.fold_journal();
        }
        // The flush is needed because stdout is fully buffered when it is a pipe, so without it
        // the parent could miss rounds that were already written when the kill arrives.
        std::printf("written %d\n", round);
        std::fflush(stdout);
    }
}
