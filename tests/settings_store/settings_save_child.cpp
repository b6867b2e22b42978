// Saves a large settings record again and again until it is killed. Every save carries one generation
// number in several places, so a reader can tell a whole record from a torn one.
//
// Usage: settings_save_child <data folder> <fallback folder>

#include "settings_store/settings_file.h"

#include <QCoreApplication>
#include <cstdio>

using namespace merevane;

namespace {

AppSettings large_record(int generation) {
    AppSettings settings;
    const QString marker = QStringLiteral("gen-%1").arg(generation);
    settings.last_check_iso = marker;
    for (int i = 0; i < 100; ++i) {
        settings.feeds.append(FeedConfig{QStringLiteral("Feed %1 %2").arg(i).arg(marker),
                                         QStringLiteral("https://feed%1.example/rss").arg(i),
                                         QStringLiteral("Politik"), QStringLiteral("de"), true, true});
    }
    for (int i = 0; i < 3000; ++i) {
        Headline h;
        h.uid = QStringLiteral("uid-%1").arg(i);
        h.title = QStringLiteral("Schlagzeile Nummer %1 über Änderungen").arg(i);
        h.summary = QStringLiteral("Zusammenfassung %1 ").arg(i).repeated(4);
        h.fetched_iso = marker;
        settings.newsticker_headlines.append(h);
    }
    return settings;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: settings_save_child <data folder> <fallback folder>\n");
        return 2;
    }
    JsonSettingsStore store(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    for (int generation = 1;; ++generation) {
        AppSettings settings = large_record(generation);
        store.save(settings);
        std::printf("saved %d\n", generation);
        std::fflush(stdout);
    }
}
