// Helper process for the atomic-write test: writes the archive, its index and its page over and over
// until it is killed, and reports every finished round on stdout.

#include "settings_store/archive_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: archive_write_child <data folder> <run>\n");
        return 2;
    }
    const QString data_dir = QString::fromLocal8Bit(argv[1]);
    const int run = std::atoi(argv[2]);
    merevane::LocalArchiveStore store(data_dir, QDir(data_dir).filePath(QStringLiteral("../fallback")));
    QList<merevane::FeedConfig> feeds;
    for (int i = 0; i < 20; ++i) {
        merevane::FeedConfig feed;
        feed.name = QStringLiteral("Feed %1").arg(i);
        feed.url = QStringLiteral("https://feed%1.example/rss").arg(i);
        feed.category = QStringLiteral("Technik");
        feeds << feed;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int round = 0;; ++round) {
        QHash<QString, QList<merevane::Headline>> fetched;
        for (const merevane::FeedConfig& feed : feeds) {
            QList<merevane::Headline>& items = fetched[feed.url];
            for (int n = 0; n < 10; ++n) {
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
                item.published_iso = now.addSecs(run * 1000 + round * 40 + n).toString(Qt::ISODate);
                item.summary = QStringLiteral("Zusammenfassung mit Umlauten äöü und einem Satz, der ein wenig länger ist.");
                item.fetched_iso = item.published_iso;
                items << item;
            }
        }
        store.add_headlines_and_write_html(feeds, fetched);
        std::printf("written %d\n", round);
        std::fflush(stdout);
    }
}
