// Measures the Newsticker window with real headlines from the feed corpus: building the virtual rows,
// repainting the visible rows and scrolling by one wheel step. Prints one figure per line.
//
//     newsticker_window_bench [corpus folder] [window height]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "rss_service/identity.h"
#include "rss_service/parse.h"
#include "ui/overlays/newsticker_rows.h"
#include "ui/overlays/newsticker_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using merevane::Headline;
using merevane::ui::NewstickerWindow;

// Parses every file in the folder except .md and .tsv, naming each feed after the file's base
// name. The combined list is then ordered by sort_headlines.
QList<Headline> corpus_headlines(const QString& folder) {
    QList<Headline> all;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        if (name.endsWith(QLatin1String(".md")) || name.endsWith(QLatin1String(".tsv"))) {
            continue;
        }
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        merevane::FeedConfig feed;
        feed.name = QFileInfo(name).baseName();
        feed.url = QStringLiteral("https://example.org/") + feed.name;
        all.append(merevane::parse_feed(file.readAll(), feed));
    }
    return merevane::sort_headlines(all);
}

// Processor time of this thread: the machine is shared, and wall time there also measures other jobs.
double thread_ms() {
    // Gives the thread's processor time in milliseconds; for example, 2 s plus 500000 ns gives
    // 2000.5.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Each measure call adds one wall sample and one processor sample for the same run of the work.
struct Figures {
    std::vector<double> wall;
    std::vector<double> cpu;

    template <typename Work> void measure(Work work) {
        QElapsedTimer clock;
        const double cpu_start = thread_ms();
        clock.start();
        work();
        wall.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        cpu.push_back(thread_ms() - cpu_start);
    }

    // Takes the element at size / 2 after sorting, so with 4 samples it is the third smallest. An
    // empty list gives 0.
    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }

    void print(const char* name) const {
        std::printf("%s: median %.2f ms, max %.2f ms wall; median %.2f ms processor (%zu runs)\n", name,
                    median(wall), wall.empty() ? 0.0 : *std::max_element(wall.begin(), wall.end()),
                    median(cpu), wall.size());
    }
};

QSet<QString> keys_of(const QList<Headline>& headlines) {
    QSet<QString> keys;
    for (const Headline& headline : headlines) {
        keys.insert(merevane::newsticker_row_key(headline));
    }
    return keys;
}

// One notch is 120 units of angle delta. Negative values scroll toward the end of the list,
// positive toward the top. The point (20, 20) lies inside the canvas.
void wheel(QWidget* canvas, int delta) {
    const QPointF at(20, 20);
    QWheelEvent event(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &event);
}

} // namespace

int main(int argc, char** argv) {
    // An explicit QT_QPA_PLATFORM wins, so the bench can also run on a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("../shared/bench-corpus");
    // A height given on the command line is raised to at least 161.
    const int window_height = argc > 2 ? std::max(161, atoi(argv[2])) : 800;

    const QList<Headline> corpus = corpus_headlines(folder);
    // The first 100 headlines are kept back as the new items of five passes, and the next 3000
    // form the cache, which makes 3100.
    if (corpus.size() < 3100) {
        std::printf("newsticker_window_bench: only %lld headlines in %s\n",
                    static_cast<long long>(corpus.size()), qPrintable(folder));
        return 1;
    }
    // The cache holds 3000 headlines; each pass brings 20 newer ones.
    const QList<Headline> older = corpus.mid(100, 3000);
    const QList<Headline> display = older.mid(0, merevane::NEWSTICKER_MAX_ROWS_HEADLINES);
    std::printf("corpus headlines: %lld; window 434 x %d\n", static_cast<long long>(corpus.size()),
                window_height);

    // Each run builds a new window, so nothing measured earlier is reused.
    Figures cold;
    for (int run = 0; run < 5; ++run) {
        NewstickerWindow fresh;
        fresh.set_overlay_geometry({434, window_height, 20, 20});
        fresh.show_overlay();
        QCoreApplication::processEvents();
        cold.measure([&] { fresh.set_headlines(display, {}, false); });
    }
    cold.print("rows for 1200 headlines, first time (every word measured)");

    NewstickerWindow window;
    window.set_overlay_geometry({434, window_height, 20, 20});
    window.set_feed_lookup([](const Headline&) { return merevane::NewstickerFeedFlags{true, true, true}; });
    window.show_overlay();
    QCoreApplication::processEvents();
    window.set_headlines(display, {}, false);

    Figures after_pass;
    for (int pass = 0; pass < 5; ++pass) {
        // Pass 0 takes items 80 to 99 and pass 4 takes items 0 to 19. Each pass's items are newer
        // than the last, are put in front of the cache, and are marked new.
        const QList<Headline> fresh_items = corpus.mid(100 - (pass + 1) * 20, 20);
        const QList<Headline> shown = (fresh_items + older).mid(0, merevane::NEWSTICKER_MAX_ROWS_HEADLINES);
        const QSet<QString> new_keys = keys_of(fresh_items);
        after_pass.measure([&] { window.set_headlines(shown, new_keys, false); });
    }
    after_pass.print("rows for 1200 of 3000 cached headlines after a pass (20 new, marked)");

    Figures same_data;
    for (int run = 0; run < 20; ++run) {
        same_data.measure([&] { window.set_headlines(display, {}, false); });
    }
    same_data.print("rows for 1200 headlines, unchanged titles");

    std::printf("virtual rows: %lld, total height %d px, visible %d px\n",
                static_cast<long long>(window.virtual_rows().rows.size()), window.virtual_rows().total_height,
                window.canvas()->height());

    QWidget* canvas = window.canvas();
    QScrollBar* bar = window.scroll_bar();
    Figures repaint;
    // Positions spread from the top to the bottom over 200 runs; run 100 sits halfway. Events are
    // processed before timing, so only the forced synchronous repaint is measured.
    for (int run = 0; run < 200; ++run) {
        bar->setValue(bar->maximum() * run / 200);
        QCoreApplication::processEvents();
        repaint.measure([&] { canvas->repaint(); });
    }
    repaint.print("repaint of the visible rows");
    std::printf("rows painted per repaint: %lld\n",
                static_cast<long long>(window.last_painted_rows().size()));

    QImage image(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    Figures render;
    for (int run = 0; run < 200; ++run) {
        bar->setValue(bar->maximum() * run / 200);
        // No events are processed between steps here; render draws the canvas at whatever position
        // the scroll bar now holds.
        render.measure([&] { canvas->render(&image); });
    }
    render.print("render of the visible rows into an image");

    bar->setValue(0);
    QCoreApplication::processEvents();
    Figures step;
    // The first 150 steps scroll toward the end and the last 150 scroll back toward the top.
    for (int run = 0; run < 300; ++run) {
        step.measure([&] {
            wheel(canvas, run < 150 ? -120 : 120);
            canvas->repaint();
        });
    }
    step.print("one wheel step with repaint");
    return 0;
}
