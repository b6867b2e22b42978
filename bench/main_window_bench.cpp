// Opening the main window with 100 recent headlines and 500 feeds: the first frame, all three tabs
// filled, the UI thread's longest gap meanwhile, the refresh after a check, and the resident memory once
// the window is hidden again.
//
//   main_window_bench [feeds=500] [headlines=120] [tab=headlines]
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "ui/main_window/headlines_tab.h"
#include "ui/main_window/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// Records how long after the clock's start the first Paint event arrives, whichever object
// receives it, because it is installed on the application and so sees events for every object.
// at_ms stays -1 if no paint is seen, and the report then prints -1.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& clock) : clock_(clock) {}
    qint64 at_ms = -1;

protected:
    // The at_ms < 0 test keeps only the first paint. The filter hands back the base result, so it
    // never swallows an event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && at_ms < 0) {
            at_ms = clock_.elapsed();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // This is held by reference, so the timer must outlive the filter. In main, clock is declared
    // before paint and is therefore destroyed after it.
    const QElapsedTimer& clock_;
};

// The longest time between two turns of a 5 ms timer on the UI thread.
class GapMeter : public QObject {
public:
    // The first timeout only starts last_. Each later one measures the time since the previous
    // timeout, so a turn that comes 45 ms late means the UI thread was busy for most of those 45
    // ms. Gaps over 30 ms are printed when a clock is attached. The timer runs from construction
    // onward.
    GapMeter() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (last_.isValid()) {
                const qint64 gap = last_.restart();
                if (gap > 30 && clock != nullptr) {
                    std::printf("  gap of %lld ms ending at %lld ms\n", static_cast<long long>(gap),
                                static_cast<long long>(clock->elapsed()));
                }
                longest_ms = std::max(longest_ms, gap);
            } else {
                last_.start();
            }
        });
        timer_.start();
    }
    // This is never reset, so it holds the maximum over the object's whole life, not over one
    // phase.
    qint64 longest_ms = 0;
    const QElapsedTimer* clock = nullptr;

private:
    QTimer timer_;
    QElapsedTimer last_;
};

// Returns the text after "VmRSS:" in /proc/self/status, trimmed, so it keeps its unit (for example
// "123456 kB"). It returns "?" when the file cannot be opened or has no such line, as on systems
// without procfs.
QString rss_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return QStringLiteral("?");
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return QString::fromLatin1(line.mid(6).trimmed());
        }
    }
    return QStringLiteral("?");
}

// Names every event that holds the UI thread for more than 25 ms.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    // MEREVANE_BENCH_TRACE_MS lowers the threshold to see what a long gap is made of.
    const qint64 trace_ms = qEnvironmentVariableIsSet("MEREVANE_BENCH_TRACE_MS")
                                ? qEnvironmentVariableIntValue("MEREVANE_BENCH_TRACE_MS")
                                : 25;
    // The timer covers the whole delivery, including any events handled inside it. A nested slow
    // event is therefore printed before the outer one that contains it, and one long stall can
    // show up as several lines.
    bool notify(QObject* receiver, QEvent* event) override {
        QElapsedTimer timer;
        timer.start();
        const bool result = QApplication::notify(receiver, event);
        // trace_ms is 25 unless the environment variable is set. A value that is not a number
        // reads as 0, which prints every event that takes at least 1 ms.
        if (timer.elapsed() > trace_ms) {
            std::printf("  slow event %d to %s \"%s\": %lld ms\n", static_cast<int>(event->type()),
                        receiver->metaObject()->className(), qPrintable(receiver->objectName()),
                        static_cast<long long>(timer.elapsed()));
        }
        return result;
    }
};
} // namespace

// The environment is set before the QApplication is built, because the platform plugin is chosen
// at construction. APPDATA and XDG_CONFIG_HOME point into the temporary folder, so the bench's
// settings land there.
int main(int argc, char** argv) {
    QTemporaryDir data;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("APPDATA", data.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (data.path() + QStringLiteral("/config")).toUtf8());
    qputenv("MEREVANE_NO_DIALOGS", "1");
    TimingApplication application(argc, argv);
    // The arguments are positional; a feed count can only be given together with or before the
    // headline count and tab.
    const int feed_count = argc > 1 ? std::atoi(argv[1]) : 500;
    const int headline_count = argc > 2 ? std::atoi(argv[2]) : 120;
    const QString tab = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("headlines");

    {
        merevane::JsonSettingsStore store(data.path() + QStringLiteral("/merevane-tray"));
        merevane::AppSettings settings;
        const QStringList categories = merevane::feed_categories();
        // Every third feed is "en" and the rest "de". The two flags are false for every seventh
        // and every fifth feed respectively.
        for (int number = 0; number < feed_count; ++number) {
            settings.feeds.append(merevane::FeedConfig{
                QStringLiteral("Quelle %1").arg(number), QStringLiteral("https://example.org/feed/%1.xml").arg(number),
                categories.at(number % categories.size()), number % 3 == 0 ? QStringLiteral("en") : QStringLiteral("de"),
                number % 7 != 0, number % 5 != 0});
        }
        // Publication times step back two minutes each, so headline 10 is 20 minutes old and
        // headline 0 is the newest.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int number = 0; number < headline_count; ++number) {
            merevane::Headline headline;
            headline.uid = QStringLiteral("h%1").arg(number);
            headline.title = QStringLiteral("Schlagzeile %1 über ein Thema, das etwas länger beschrieben wird").arg(number);
            headline.summary = QStringLiteral("Die Zusammenfassung der Meldung beschreibt in mehreren Sätzen, was geschehen ist, wer beteiligt war und welche Folgen erwartet werden. ").repeated(3);
            // Sources cycle through the feed names, so with 500 feeds headline 502 would belong to
            // "Quelle 2".
            headline.source = QStringLiteral("Quelle %1").arg(number % feed_count);
            headline.category = QStringLiteral("Politik");
            headline.link = QStringLiteral("https://example.org/%1").arg(number);
            headline.published_iso = now.addSecs(-120 * number).toString(Qt::ISODate);
            settings.recent_headlines.append(headline);
        }
        settings.main_window_selected_tab = tab;
        settings.active = false;
        store.save(settings);
    }

    merevane::MerevaneTrayApp tray(data.path() + QStringLiteral("/merevane-tray"));
    // Lets the tray's startup work settle before anything is timed.
    QTest::qWait(200);

    GapMeter gaps;
    QElapsedTimer clock;
    FirstPaint paint(clock);
    gaps.clock = &clock;
    application.installEventFilter(&paint);
    // The clock starts just before the call, so every figure below counts from show_main_window.
    clock.start();
    tray.main_window_area().show_main_window();
    // The call can return before loading ends; the wait below covers the rest.
    const qint64 returned_ms = clock.elapsed();
    merevane::ui::MainWindow* window = tray.main_window_area().main_window();
    // Waits up to 10 s for loading to finish and the headlines tab to stop building. On timeout
    // only a message is printed, and the later figures are still reported.
    if (!QTest::qWaitFor([&] { return window->loaded() && !window->headlines_tab()->building(); }, 10000)) {
        std::printf("the window did not finish loading\n");
    }
    const qint64 loaded_ms = clock.elapsed();
    // Gives pending paints and timers a turn, so their gaps count toward the opening figure.
    QTest::qWait(100);

    // This is a snapshot of the opening phase, because GapMeter keeps accumulating.
    const qint64 opening_gap_ms = gaps.longest_ms;
    {
        QElapsedTimer save;
        save.start();
        tray.main_window_area()._save_window_state();
        std::printf("one window-state save: %lld ms\n", static_cast<long long>(save.elapsed()));
    }
    QElapsedTimer refresh;
    refresh.start();
    window->refresh_content();
    const qint64 same_refresh_ms = refresh.elapsed();
    // Moves the oldest headline to the front and stamps it with the current time, so the second
    // refresh sees exactly one new, newest headline.
    tray.settings().recent_headlines.prepend(tray.settings().recent_headlines.takeLast());
    tray.settings().recent_headlines.first().published_iso = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    refresh.restart();
    window->refresh_content();
    const qint64 new_refresh_ms = refresh.elapsed();
    if (!QTest::qWaitFor([&] { return !window->headlines_tab()->building(); }, 10000)) {
        std::printf("the cards were not rebuilt\n");
    }
    QApplication::processEvents();
    // This includes waiting for the cards to be rebuilt and one more round of event processing.
    const qint64 new_refresh_shown_ms = refresh.elapsed();

    std::printf("feeds: %d, recent headlines: %d, cards: %d, tab shown: %s\n", feed_count, headline_count,
                static_cast<int>(window->headlines_tab()->cards().size()), qPrintable(tab));
    std::printf("show_main_window returned after: %lld ms\n", static_cast<long long>(returned_ms));
    std::printf("first frame after: %lld ms\n", static_cast<long long>(paint.at_ms));
    std::printf("three tabs filled after: %lld ms (includes the 80 + 20 + 20 ms steps)\n",
                static_cast<long long>(loaded_ms));
    std::printf("longest UI-thread gap while opening: %lld ms\n", static_cast<long long>(opening_gap_ms));
    std::printf("refresh after a check, nothing new: %lld ms; one new headline: %lld ms (%lld ms until shown)\n",
                static_cast<long long>(same_refresh_ms), static_cast<long long>(new_refresh_ms),
                static_cast<long long>(new_refresh_shown_ms));

    // This maximum covers the opening as well as the refreshes, because longest_ms is never reset.
    std::printf("longest UI-thread gap during the refreshes: %lld ms\n", static_cast<long long>(gaps.longest_ms));
    tray.main_window_area().hide_main_window();
    // Three seconds pass after hiding so that the memory reading reflects the hidden state.
    QTest::qWait(3000);
    std::printf("resident memory, window hidden after use: %s\n", qPrintable(rss_kib()));
    tray.quit_app();
    return 0;
}
