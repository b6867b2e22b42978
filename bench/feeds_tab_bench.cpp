// feeds_tab_bench: the feeds tab with 500 feeds (statuses and 300 recent headlines): sorting and filtering
// the table, and the refill after a check that keeps the selection and the horizontal scroll position.
// `--screenshot FILE` also saves a picture of the tab.

#include "bench_support.h"
#include "ui/main_window/feeds_tab.h"
#include "ui/main_window/feeds_table_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>
#include <QTableView>
#include <QTextStream>
#include <algorithm>
#include <cstdio>

namespace {

using merevane::bench::median_ms;

using namespace merevane;

// A host that only holds settings. Every action hook does nothing or returns an empty result, so
// the timings cover the tab and its table alone.
class BenchHost final : public ui::FeedsTabHost {
public:
    AppSettings settings_;
    // Returns the member by reference, so the tab reads the same settings that the refill below
    // replaces.
    AppSettings& settings() override { return settings_; }
    void save_settings() override {}
    void save_window_state() override {}
    void feed_list_changed(const QString&) override {}
    void queue_single_checks(const QList<FeedConfig>&) override {}
    bool single_check_running(const QString&) const override { return false; }
    void test_feed(const FeedConfig&, std::function<void(const ui::FeedTestResult&)>) override {}
    void open_url(const QString&) override {}
    void speak_feeds(const QList<int>&) override {}
    ui::OpmlExchangeResult import_opml(const QString&) override { return {}; }
    ui::OpmlExchangeResult export_opml(const QString&) override { return {}; }
    void save_settings_backup() override {}
    void load_settings_backup() override {}
    void show_backup_manager() override {}
};

// Builds count feeds from repeating patterns, so every run gets the same data. Each feed has a
// status keyed by its URL, and 300 saved headlines are added. count must be above zero for the
// headline loop.
AppSettings sample_settings(int count) {
    static const QStringList names{
        "Tagesschau",  "Deutschlandfunk", "Spektrum",   "heise online", "Der Standard",
        "NZZ",         "BBC News",        "Le Monde",   "El País",      "Raumfahrt aktuell",
        "Vulkan-Info", "Erdbeben-Dienst", "Sportschau", "Kulturzeit",   "Ärzteblatt"};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    AppSettings settings;
    for (int i = 0; i < count; ++i) {
        // Categories cycle through ui::feed_categories() in order.
        const QString category = ui::feed_categories().at(i % ui::feed_categories().size());
        // Languages cycle through the first five entries of _language_filter_order(); feed 7, for
        // example, takes entry 2.
        const QString language = ui::_language_filter_order().at(i % 5);
        // The two trailing flags are false for feeds whose number is a multiple of 7 and of 5
        // respectively. Feeds 0 and 35 have both false.
        FeedConfig feed{QStringLiteral("%1 %2").arg(names.at(i % names.size())).arg(i),
                        QStringLiteral("https://feeds.example.org/%1/rss.xml").arg(i),
                        category,
                        language,
                        i % 7 != 0,
                        i % 5 != 0};
        settings.feeds.append(feed);
        FeedStatus status;
        // The ages repeat: last checked 0 to 89 minutes ago and latest item 0 to 49 hours ago.
        // Sorting by those columns therefore meets many ties.
        status.last_checked_iso = now.addSecs(-60 * (i % 90)).toString(Qt::ISODate);
        status.latest_item_iso = now.addSecs(-3600 * (i % 50)).toString(Qt::ISODate);
        status.latest_title = QStringLiteral("Schlagzeile Nummer %1 über Ereignisse in aller Welt").arg(i);
        status.headline_count = 10 + i % 40;
        status.duration_seconds = 0.2 + (i % 30) / 10.0;
        status.average_duration_seconds = 0.5 + (i % 20) / 10.0;
        // Every eleventh feed has 3 errors. Every twenty-third (0, 23, 46, ...) has a current
        // "HTTP 503" error, and feed 0 has both.
        status.error_count = i % 11 == 0 ? 3 : 0;
        status.consecutive_error_count = i % 23 == 0 ? 1 : 0;
        status.last_error = i % 23 == 0 ? QStringLiteral("HTTP 503") : QString();
        settings.feed_statuses.insert(feed.url, status);
    }
    for (int i = 0; i < 300; ++i) {
        Headline headline;
        // Since 7 and 500 share no factor, (i * 7) % 500 gives each of the 300 headlines a
        // different feed; headline 299 goes to feed 93.
        headline.feed_url = settings.feeds.at((i * 7) % count).url;
        headline.title = QStringLiteral("Gespeicherte Meldung %1").arg(i);
        headline.published_iso = now.addSecs(-600 * i).toString(Qt::ISODate);
        settings.recent_headlines.append(headline);
    }
    return settings;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString screenshot;
    const QStringList args = QApplication::arguments();
    // --screenshot is only recognised as the first argument followed by a file name.
    if (args.size() >= 3 && args.at(1) == QLatin1String("--screenshot")) {
        screenshot = args.at(2);
    }
    BenchHost host;
    host.settings_ = sample_settings(500);
    ui::FeedsTab tab(host);
    tab.resize(1280, 760);
    // The table is filled before it is shown, and processEvents lets the first layout and paint
    // happen before any timing.
    tab.fill();
    tab.show();
    QApplication::processEvents();
    QTextStream out(stdout);

    // Run i sorts by key i % 6, so each of the six keys is timed five times and no two runs in a
    // row use the same key.
    const QStringList sort_keys{"name", "latest", "status", "url", "count", "checked"};
    const double sort_ms =
        median_ms(30, [&](int i) { tab.sort_feed_table(sort_keys.at(i % sort_keys.size())); });
    out << "feeds table sort (500 feeds, median of 30): " << QString::number(sort_ms, 'f', 2) << " ms\n";

    const double filter_ms = median_ms(
        30, [&](int i) { tab.set_category_filter(i % 2 == 0 ? QStringLiteral("Sport") : QString()); });
    out << "feeds table category filter (500 feeds, median of 30): " << QString::number(filter_ms, 'f', 2)
        << " ms\n";
    // Clears the filter and sorts by "nr". If that left the order reversed, the repeated key flips
    // it back, so the refill starts with all 500 rows in ascending order.
    tab.set_category_filter(QString());
    tab.sort_feed_table(QStringLiteral("nr"));
    if (tab.sort_reverse()) {
        tab.sort_feed_table(QStringLiteral("nr"));
    }

    // A check's result: every status changes, the user has selected rows and scrolled to the right.
    QItemSelection selection;
    // Rows 10 to 59 across every column, which is 50 rows: the count checked afterwards as kept.
    for (int row = 10; row < 60; ++row) {
        selection.select(tab.model()->index(row, 0), tab.model()->index(row, ui::FEED_COLUMN_COUNT - 1));
    }
    tab.table()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    QApplication::processEvents();
    // Scrolls to half the range and records the value, which is compared after the refills.
    tab.table()->horizontalScrollBar()->setValue(tab.table()->horizontalScrollBar()->maximum() / 2);
    const int xscroll = tab.table()->horizontalScrollBar()->value();
    const double refill_ms = median_ms(30, [&](int i) {
        for (auto& entry : host.settings_.feed_statuses) {
            Q_UNUSED(entry);
        }
        // Builds a new status map and assigns it whole, with each headline_count raised by the run
        // index on top of the previous run's value. From run 1 on, every row's data changes before
        // the refresh.
        OrderedMap<FeedStatus> statuses;
        for (const auto& [url, status] : host.settings_.feed_statuses) {
            FeedStatus changed = status;
            changed.headline_count = status.headline_count + i;
            statuses.insert(url, changed);
        }
        host.settings_.feed_statuses = statuses;
        tab.refresh();
    });
    // Lets deferred view updates run before the selection and the scroll position are checked.
    QApplication::processEvents();
    // The result counts as kept only if exactly 50 feeds are still selected and the scroll bar
    // sits at the recorded value.
    const bool kept =
        tab._selected_feed_indexes().size() == 50 && tab.table()->horizontalScrollBar()->value() == xscroll;
    out << "feeds table refill after a check (500 feeds, median of 30): "
        << QString::number(refill_ms, 'f', 2) << " ms, selection and scroll kept: " << (kept ? "yes" : "no")
        << "\n";
    out.flush();

    if (!screenshot.isEmpty()) {
        // Scrolls back to the left edge and clears the selection, so the picture shows the first
        // columns with no rows highlighted.
        tab.table()->horizontalScrollBar()->setValue(0);
        tab.table()->clearSelection();
        QApplication::processEvents();
        tab.grab().save(screenshot);
    }
    return 0;
}
