// suggestions_table_bench: the suggestions table of 200 items (139 built-in-like, 61 from the catalog):
// reading the catalog text, computing the rows under the filters, and refilling and re-sorting the view.
// Prints one figure per line; the target for building or re-sorting is under 10 ms.

#include "bench_support.h"
#include "ui/main_window/suggestion_rows.h"
#include "ui/main_window/suggestions_table_model.h"
#include "ui/main_window/suggestions_view.h"

#include <QTableView>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using merevane::bench::median_ms;

using namespace merevane;

// Together 200 items, the size named in the printed target.
constexpr int BUILT_IN = 139;
constexpr int FROM_CATALOG = 61;

// Categories cycle over five names; every fifth feed is "de", the others "en".
QList<FeedConfig> built_in_suggestions() {
    static const QStringList categories{"Wissenschaft", "Astronomie", "Raumfahrt", "Politik", "Technik"};
    QList<FeedConfig> feeds;
    for (int i = 0; i < BUILT_IN; ++i) {
        feeds.append(FeedConfig{QStringLiteral("Vorschlag Nummer %1 aus der kuratierten Liste").arg(i),
                                QStringLiteral("https://feeds.example.org/%1/rss.xml").arg(i),
                                categories.at(i % categories.size()), i % 5 == 0 ? "de" : "en", true, true});
    }
    return feeds;
}

// The catalog lists 200 entries: the first 139 reuse the built-in URLs, the last 61 use another
// host.
QByteArray catalog_text() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList items;
    for (int i = 0; i < BUILT_IN + FROM_CATALOG; ++i) {
        const QString url = i < BUILT_IN ? QStringLiteral("https://feeds.example.org/%1/rss.xml").arg(i)
                                         : QStringLiteral("https://directory.example.net/feed/%1").arg(i);
        // Per-entry figures cycle with i. For i = 7: headline_count 7, items_last_24h 7, latest
        // item 12600 s (1800 × 7) before now, latest_age_hours 3.5.
        items.append(QStringLiteral(R"({"name": "Gefundener Feed %1", "url": "%2", "category": "Raumfahrt",
            "language": "en", "enabled": true, "speech_enabled": true, "source": "RSS-Autodiscovery: Bench",
            "checked_iso": "%3", "status": "OK", "headline_count": %4, "items_last_24h": %5,
            "latest_item_iso": "%6", "latest_age_hours": %7, "latest_title": "Titel", "error": ""})")
                         .arg(i)
                         .arg(url, now.toString(Qt::ISODate))
                         .arg(i % 40)
                         .arg(i % 9)
                         .arg(now.addSecs(-1800 * (i % 60)).toString(Qt::ISODate))
                         .arg((i % 60) / 2.0));
    }
    return QStringLiteral(R"({"schema": 1, "generated_at": "x", "feeds": [%1]})").arg(items.join(',')).toUtf8();
}

} // namespace

int main(int argc, char** argv) {
    // Measured without a display, like the other window benchmarks; QT_QPA_PLATFORM set outside wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QList<FeedConfig> built_in = built_in_suggestions();
    const QByteArray text = catalog_text();
    constexpr int RUNS = 31;

    ui::SuggestionCatalog catalog;
    // Each run overwrites catalog; the final parse result feeds the row and view steps below.
    const double parse = median_ms(RUNS, [&](int) { catalog = *ui::parse_suggestion_catalog(text); });

    ui::SuggestionsContent content;
    const double rows = median_ms(RUNS, [&](int) {
        const QList<FeedConfig> available = ui::available_feed_suggestions(built_in, catalog, {});
        const QList<FeedConfig> shown = ui::filtered_suggestions(available, catalog, {}, {});
        // The available count travels with the rows, since set_content takes both.
        content = {static_cast<int>(available.size()), ui::build_suggestion_rows(shown, catalog)};
    });

    ui::SuggestionsView view(QStringLiteral("name"), false);
    view.resize(1000, 400);
    view.show();
    // Lets the first show and layout finish so the first timed refill does not absorb them.
    QApplication::processEvents();
    const double refill = median_ms(RUNS, [&](int) {
        view.set_content(content.available, content.rows);
        QApplication::processEvents();
    });
    const QStringList keys{"count", "age", "latest", "name", "status", "category"};
    // The sort key changes with the run index, so consecutive runs sort differently; 31 runs cycle
    // over the six keys.
    const double resort = median_ms(RUNS, [&](int i) {
        view.sort_suggestion_table(keys.at(i % keys.size()));
        view.set_content(content.available, content.rows);
        QApplication::processEvents();
    });

    // Same work without processEvents, so any posted layout and paint events fall outside the
    // figure.
    const double resort_only = median_ms(RUNS, [&](int i) {
        view.sort_suggestion_table(keys.at(i % keys.size()));
        view.set_content(content.available, content.rows);
    });
    const double paint = median_ms(RUNS, [&](int) {
        view.table()->viewport()->update();
        // repaint paints synchronously, so the time covers drawing the visible rows.
        view.table()->viewport()->repaint();
    });

    std::printf("suggestions: %d rows\n", view.model()->rowCount());
    std::printf("catalog_parse: %.2f ms\n", parse);
    std::printf("rows_under_filters: %.2f ms\n", rows);
    std::printf("view_refill: %.2f ms\n", refill);
    // Sum of two medians, not a median measured over both steps together.
    std::printf("build_total: %.2f ms\n", rows + refill);
    std::printf("resort_refill: %.2f ms\n", resort);
    std::printf("resort_without_events: %.2f ms\n", resort_only);
    std::printf("repaint_visible_rows: %.2f ms\n", paint);
    return 0;
}
