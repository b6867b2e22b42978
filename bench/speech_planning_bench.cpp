// speech_planning_bench: what handing a batch of 200 new headlines to speech costs the UI thread, and how
// long the UI thread is held up while the speech thread works.
//
// The engine does not speak: every utterance "lasts" 20 ms of real time. Figures:
//   queue_payload_200: the whole hand-over of the application (batch id, pending map, delivered list with
//                      its JSON file and page, hand-over to the speech service)
//   service_handover_200: the speech service's part alone (speak_many_by_language)
//   ui_gap_while_speaking: the longest gap of a 10 ms UI timer while 200 items are spoken
//   latency_events: events the GUI latency monitor recorded meanwhile

#include "bench_support.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/speech_area.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using merevane::bench::median;
using merevane::bench::run_event_loop_for;

using namespace merevane;

class SilentEngine : public SpeechEngine {
public:
    QString identifier() const override { return QStringLiteral("bench"); }
    QList<EngineVoice> voices() override { return {}; }
    void set_rate_percent(int) override {}
    void set_voice(const QString&) override {}
    void start_utterance(const QString&) override { clock_.start(); }
    UtteranceState wait(std::chrono::milliseconds slice) override {
        const qint64 left = 20 - clock_.elapsed();
        if (left <= 0) {
            return UtteranceState::Done;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::milliseconds>(slice, std::chrono::milliseconds(left)));
        return clock_.elapsed() >= 20 ? UtteranceState::Done : UtteranceState::Speaking;
    }
    void purge() override {}

private:
    QElapsedTimer clock_;
};

QList<Headline> headlines(int count, int round) {
    QList<Headline> list;
    for (int i = 0; i < count; ++i) {
        Headline h;
        h.uid = QStringLiteral("r%1-h%2").arg(round).arg(i);
        h.title = QStringLiteral("Erdbeben der Stärke 4,%1 vor der Küste – Meldung %2").arg(i % 10).arg(i);
        h.summary = QStringLiteral("Zusammenfassung mit einigen Wörtern über das Ereignis Nummer %1.").arg(i);
        h.source = QStringLiteral("Quelle %1").arg(i % 7);
        h.feed_url = QStringLiteral("https://feeds.example/%1.xml").arg(i % 7);
        h.category = QStringLiteral("Erdbeben");
        h.language = i % 3 == 0 ? QStringLiteral("en") : QStringLiteral("de");
        h.published_iso = QStringLiteral("2026-05-17T10:%1:00+00:00").arg(i % 60, 2, 10, QLatin1Char('0'));
        list.append(h);
    }
    return list;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir data;
    CheckTimings timings;
    timings.speech.primary_engine = [] { return std::make_unique<SilentEngine>(); };
    timings.speech.fallback_engine = [] { return std::make_unique<SilentEngine>(); };
    MerevaneTrayApp app(data.path(), timings);

    constexpr int ROUNDS = 30;
    std::vector<double> queue_ms;
    for (int round = 0; round < ROUNDS; ++round) {
        SpeechArea::SpeechPayload payload;
        for (const Headline& headline : headlines(200, round)) {
            payload.append({headline, app.speech_area()._speech_text(headline)});
        }
        QElapsedTimer timer;
        timer.start();
        app.speech_area()._queue_speech_payload(payload, QStringLiteral("manuell"),
                                                QStringLiteral("manuell erneut vorgelesen"));
        queue_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        app.speech_area().speech()->cancel_current();
        app.speech_area()._finalize_cancelled_speech_batches_without_result(QStringLiteral("bench"));
        // The delivered list is written by a job; let it finish so the next round meets a full list.
        app.wait_for_workers(10000);
    }
    std::printf(
        "queue_payload_200: median %.3f ms, max %.3f ms (delivered list at %lld entries)\n", median(queue_ms),
        *std::max_element(queue_ms.begin(), queue_ms.end()),
        static_cast<long long>(app.speech_area().speech_histories()._load_delivered_speech_items().size()));

    std::vector<double> handover_ms;
    for (int round = 0; round < ROUNDS; ++round) {
        QList<QStringList> items;
        for (const Headline& headline : headlines(200, round)) {
            items.append({app.speech_area()._speech_text(headline), headline.language, headline.feed_url});
        }
        QElapsedTimer timer;
        timer.start();
        app.speech_area().speech()->speak_many_by_language(items, QStringLiteral("bench|%1").arg(round));
        handover_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        app.speech_area().speech()->cancel_current();
    }
    std::printf("service_handover_200: median %.3f ms, max %.3f ms\n", median(handover_ms),
                *std::max_element(handover_ms.begin(), handover_ms.end()));
    run_event_loop_for(300);

    // The UI thread runs a 10 ms timer while the speech thread speaks 200 items (about 4 s).
    SpeechArea::SpeechPayload payload;
    for (const Headline& headline : headlines(200, ROUNDS + 1)) {
        payload.append({headline, app.speech_area()._speech_text(headline)});
    }
    QElapsedTimer gap;
    qint64 longest_gap_ns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_gap_ns = std::max(longest_gap_ns, gap.nsecsElapsed());
        gap.restart();
    });
    app.speech_area()._queue_speech_payload(payload, QStringLiteral("manuell"),
                                            QStringLiteral("manuell erneut vorgelesen"));
    gap.start();
    ticker.start(10);
    QElapsedTimer total;
    total.start();
    while (!app.speech_area().pending_speech_batches().isEmpty() && total.elapsed() < 60000) {
        run_event_loop_for(50);
    }
    ticker.stop();
    std::printf(
        "ui_gap_while_speaking: longest %.1f ms over %.1f s (timer interval 10 ms), spoken %d of 200\n",
        static_cast<double>(longest_gap_ns) / 1e6, static_cast<double>(total.elapsed()) / 1000.0,
        app.speech_area().last_speech_runtime() ? app.speech_area().last_speech_runtime()->spoken_count : -1);
    std::printf("latency_events: %lld\n",
                static_cast<long long>(app.latency_monitor().gui_latency_events().size()));
    return 0;
}
