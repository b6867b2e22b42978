// What the UI thread does after a Newsticker pass over a full cache of 3000 headlines: the merge with
// its new marks, the per-source limit, the search filter, handing the rows to the window, and saving the
// cache with the settings. Headlines come from the feed corpus (passed as the first argument, default
// ../shared/bench-corpus), repeated with numbered titles until the cache is full.
//
// Run in Release under QT_QPA_PLATFORM=offscreen. Prints one figure per line (median of the runs).

#include "merevane_tray/newsticker_data.h"
#include "rss_service/parse.h"
#include "settings_store/settings_file.h"
#include "ui/overlays/newsticker_window.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace merevane;

namespace {

constexpr int RUNS = 15;

QList<Headline> corpus_headlines(const QString& folder) {
    QList<Headline> all;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.xml"), QStringLiteral("*.atom"),
                                              QStringLiteral("*.rdf"), QStringLiteral("*.rss")},
                                             QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const FeedConfig feed{name.section(u'.', 0, 0), QStringLiteral("https://bench.example/") + name};
        try {
            all.append(parse_feed(file.readAll(), feed));
        } catch (const FeedError&) {
            // Broken fixtures of the corpus are part of it; they add nothing here.
        }
    }
    return all;
}

// `count` distinct headlines: the corpus over and over, each round with numbered uids and titles, so the
// identity keys differ, and each 7 seconds older than the one before, as items of busy feeds are.
QList<Headline> distinct_headlines(const QList<Headline>& corpus, int count, int round_offset) {
    QList<Headline> out;
    for (int round = 0; out.size() < count; ++round) {
        for (const Headline& base : corpus) {
            if (out.size() >= count) {
                break;
            }
            Headline h = base;
            const int r = round + round_offset;
            h.uid = QStringLiteral("%1-%2").arg(base.uid).arg(r);
            h.title = QStringLiteral("%1 (%2)").arg(base.title).arg(r);
            h.published_iso = QDateTime(QDate(2026, 5, 20), QTime(23, 0), Qt::UTC)
                                  .addSecs(-7LL * (r * corpus.size() + out.size() % corpus.size()))
                                  .toString(Qt::ISODate)
                                  .replace(u'Z', QStringLiteral("+00:00"));
            out.append(h);
        }
    }
    return out;
}

double median_ms(const std::function<void()>& action) {
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        QElapsedTimer clock;
        clock.start();
        action();
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("../shared/bench-corpus");
    const QList<Headline> corpus = corpus_headlines(folder);
    if (corpus.isEmpty()) {
        std::fprintf(stderr, "no headlines in %s\n", qPrintable(folder));
        return 1;
    }
    const NewstickerCache cache =
        _newsticker_cache_from(distinct_headlines(corpus, NEWSTICKER_CACHE_LIMIT, 0));
    // A pass brings every feed's current items: most are cached, some are new.
    QList<Headline> pass = cache.headlines.first(std::min<qsizetype>(cache.size(), 600));
    pass.append(distinct_headlines(corpus, 150, 1000));
    std::printf("corpus headlines: %lld, cache: %lld, pass: %lld\n", static_cast<long long>(corpus.size()),
                static_cast<long long>(cache.size()), static_cast<long long>(pass.size()));

    // The worker hands the keys along with the headlines.
    QStringList pass_keys;
    for (const Headline& h : pass) {
        pass_keys.append(_newsticker_headline_key(h));
    }
    NewstickerMerge merged;
    const double merge_ms = median_ms([&] { merged = _merge_newsticker(cache, pass, pass_keys); });
    std::printf("merge 3000 + %lld: %.2f ms (%lld new)\n", static_cast<long long>(pass.size()), merge_ms,
                static_cast<long long>(merged.new_keys.size()));

    QList<Headline> display;
    const double limit_none_ms =
        median_ms([&] { display = _newsticker_display_list(merged.cache.headlines, 0); });
    const double limit_25_ms =
        median_ms([&] { display = _newsticker_display_list(merged.cache.headlines, 25); });
    std::printf("display list, no limit: %.2f ms\n", limit_none_ms);
    std::printf("display list, 25 per source: %.2f ms (%lld rows)\n", limit_25_ms,
                static_cast<long long>(display.size()));
    display = _newsticker_display_list(merged.cache.headlines, 0);

    QList<Headline> shown;
    const double filter_none_ms =
        median_ms([&] { shown = _filter_newsticker_headlines(display, merged.cache.headlines, {}); });
    std::printf("filter, no query: %.2f ms\n", filter_none_ms);
    QList<Headline> found;
    const double filter_query_ms = median_ms([&] {
        found = _filter_newsticker_headlines(display, merged.cache.headlines, QStringLiteral("straße"));
    });
    std::printf("filter, query over 3000: %.2f ms (%lld found)\n", filter_query_ms,
                static_cast<long long>(found.size()));

    ui::NewstickerWindow window;
    window.resize(434, 600);
    window.show();
    QApplication::processEvents();
    const double rows_ms =
        median_ms([&] { window.set_headlines(shown, merged.new_keys, display.isEmpty()); });
    std::printf("window rows for %lld headlines: %.2f ms\n", static_cast<long long>(shown.size()), rows_ms);

    const double total_ms = median_ms([&] {
        const NewstickerMerge m = _merge_newsticker(cache, pass, pass_keys);
        const QList<Headline> d = _newsticker_display_list(m.cache.headlines, 0);
        window.set_headlines(_filter_newsticker_headlines(d, m.cache.headlines, {}), m.new_keys, d.isEmpty());
    });
    std::printf("merge + limit + populate (UI thread after a pass): %.2f ms\n", total_ms);
    const double check_merge_ms = median_ms([&] { merged = _merge_newsticker(cache, pass); });
    std::printf("merge after a check (keys on the UI thread): %.2f ms\n", check_merge_ms);

    QTemporaryDir data;
    JsonSettingsStore store(data.path());
    AppSettings settings;
    settings.newsticker_headlines = merged.cache.headlines;
    const double save_ms = median_ms([&] { store.save(settings); });
    std::printf("saving the settings with 3000 cached headlines: %.2f ms\n", save_ms);
    return 0;
}
