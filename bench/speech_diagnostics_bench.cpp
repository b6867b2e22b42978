// speech_diagnostics_bench: what the speech diagnostics cost the UI thread, and what a slow voice list costs it.
//
// Figures:
//   diagnostics_text: building the whole diagnostics text (as the window and the error report do) with
//                     500 feeds, 200 loaded voices, a full speech plan, 300 deferred headlines, 80 spoken
//                     history entries and full delivered (500) and unconfirmed (300) list files
//   voice_load_ui_gap: the longest gap of a 10 ms UI timer while a voice list that takes 2 s is loaded
//                      for the voice row of the main window
//   latency_events: events the GUI latency monitor recorded meanwhile

#include "bench_support.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/voice_area.h"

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

// The engine stands in for speech output. It reports no voices, ignores rate, voice and text, and
// reports every utterance as done at once, so no sound or delay comes from speech.
class SilentEngine : public SpeechEngine {
public:
    QString identifier() const override { return QStringLiteral("bench"); }
    QList<EngineVoice> voices() override { return {}; }
    void set_rate_percent(int) override {}
    void set_voice(const QString&) override {}
    void start_utterance(const QString&) override {}
    UtteranceState wait(std::chrono::milliseconds) override { return UtteranceState::Done; }
    void purge() override {}
};

// Headlines, feeds and voices cycle through these 8 codes by index.
const QStringList LANGUAGES{"de", "en", "fr", "es", "it", "pt", "nl", "pl"};

// The uid is the prefix plus the index, so lists with different prefixes never share uids. Feed
// address i % 500 matches one of full_settings' 500 feeds. The minute is i % 60 padded to two
// digits: i = 7 gives "10:07:00".
QList<Headline> headlines(int count, const QString& prefix) {
    QList<Headline> list;
    for (int i = 0; i < count; ++i) {
        Headline h;
        h.uid = QStringLiteral("%1-%2").arg(prefix).arg(i);
        h.title = QStringLiteral("Erdbeben der Stärke 4,%1 vor der Küste – Meldung %2").arg(i % 10).arg(i);
        h.summary = QStringLiteral("Zusammenfassung mit einigen Wörtern über das Ereignis Nummer %1.").arg(i);
        h.source = QStringLiteral("Quelle %1").arg(i % 37);
        h.feed_url = QStringLiteral("https://feeds.example/%1.xml").arg(i % 500);
        h.category = QStringLiteral("Erdbeben");
        h.language = LANGUAGES[i % LANGUAGES.size()];
        h.published_iso = QStringLiteral("2026-05-17T10:%1:00+00:00").arg(i % 60, 2, 10, QLatin1Char('0'));
        list.append(h);
    }
    return list;
}

AppSettings full_settings() {
    AppSettings settings;
    for (int i = 0; i < 500; ++i) {
        settings.feeds.append(FeedConfig{QStringLiteral("Feed %1").arg(i), QStringLiteral("https://feeds.example/%1.xml").arg(i),
                                         QStringLiteral("Wissenschaft"), LANGUAGES[i % LANGUAGES.size()],
                                         i % 5 != 0, i % 3 != 0});
        FeedStatus status;
        status.last_checked_iso = QStringLiteral("2026-05-17T10:00:00+00:00");
        // Every 11th feed, from 0 to 495, carries an error and 3 consecutive errors: 46 feeds in
        // all.
        status.last_error = i % 11 == 0 ? QStringLiteral("HTTP 503") : QString();
        status.consecutive_error_count = i % 11 == 0 ? 3 : 0;
        // Durations run from 0.2 s (i % 50 = 0) to 5.1 s (i % 50 = 49).
        status.duration_seconds = 0.2 + (i % 50) / 10.0;
        status.average_duration_seconds = status.duration_seconds;
        status.check_count = 10;
        // The status key is the address of the feed just appended.
        settings.feed_statuses.insert(settings.feeds.last().url, status);
    }
    settings.deferred_speech_headlines = headlines(300, QStringLiteral("spaeter"));
    for (const Headline& headline : headlines(80, QStringLiteral("gesprochen"))) {
        settings.speech_history.append(SpeechHistoryEntry{QStringLiteral("2026-05-17T10:00:00+00:00"), headline.source,
                                                          headline.title, headline.feed_url, headline.language,
                                                          headline.published_iso, headline.uid});
    }
    for (int i = 0; i < LANGUAGES.size(); ++i) {
        // Language i is mapped to voice 20 * i, from stimme-0 to stimme-140. All of these ids are
        // in the 200 voices the slow lister returns.
        settings.language_voice_ids.insert(LANGUAGES[i], QStringLiteral("stimme-%1").arg(i * 20));
    }
    return settings;
}

// Each voice gets one language, cycled from LANGUAGES.
QList<VoiceInfo> voices(int count) {
    QList<VoiceInfo> list;
    for (int i = 0; i < count; ++i) {
        list.append(VoiceInfo{QStringLiteral("stimme-%1").arg(i), QStringLiteral("Stimme %1").arg(i),
                              {LANGUAGES[i % LANGUAGES.size()]}});
    }
    return list;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir data;
    // The window state mirror goes to the temporary folder, not into the user's configuration.
    qputenv("XDG_CONFIG_HOME", (data.path() + QStringLiteral("/config")).toUtf8());
    AppSettings settings = full_settings();
    // The temporary store writes the full record and is gone before the app opens the same folder.
    JsonSettingsStore(data.path()).save(settings);
    CheckTimings timings;
    // Both engine factories return the silent engine, so no real speech engine is involved.
    timings.speech.primary_engine = [] { return std::make_unique<SilentEngine>(); };
    timings.speech.fallback_engine = [] { return std::make_unique<SilentEngine>(); };
    MerevaneTrayApp app(data.path(), timings);

    // These fill the delivered list with 500 entries and the unconfirmed list below with 300.
    app.speech_area().speech_histories()._record_delivered_speech_headlines(
        headlines(500, QStringLiteral("uebergeben")), QStringLiteral("automatisch übergeben"),
        QStringLiteral("auto|bench"));
    const QList<Headline> unconfirmed = headlines(300, QStringLiteral("offen"));
    app.speech_area().speech_histories()._record_unconfirmed_speech_headlines(
        unconfirmed, QStringLiteral("aborted"), QStringLiteral("bench"), QString());
    const QList<Headline> fresh = headlines(120, QStringLiteral("neu"));
    // The 120 fresh headlines are passed whole and as three slices of 40: indices 0–39, 40–79 and
    // 80–119.
    app.speech_area()._remember_speech_plan(fresh, fresh.mid(0, 40), fresh.mid(40, 40), fresh.mid(80, 40),
                                            fresh, fresh);

    // A slow voice list for the main window's voice row.
    app.voice_area().set_voice_lister([] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return voices(200);
    });
    QElapsedTimer gap;
    qint64 longest_gap_ns = 0;
    QTimer ticker;
    // Each tick records the time since the last one. A blocked UI thread shows up as one long
    // interval instead of about 10 ms.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_gap_ns = std::max(longest_gap_ns, gap.nsecsElapsed());
        gap.restart();
    });
    app.main_window_area().show_main_window();
    run_event_loop_for(300); // the window's first frame and tabs are not what is measured here
    // The gap clock starts just before the ticker, so the first interval counts from here.
    gap.start();
    ticker.start(10);
    QElapsedTimer total;
    total.start();
    // The wait ends once the voice choices arrive, or after 60 s if they never do.
    while (app.voice_area().voice_choices().isEmpty() && total.elapsed() < 60000) {
        run_event_loop_for(20);
    }
    ticker.stop();
    std::printf("voice_load_ui_gap: longest %.1f ms over %.1f s (timer interval 10 ms), voices %lld\n",
                static_cast<double>(longest_gap_ns) / 1e6, static_cast<double>(total.elapsed()) / 1000.0,
                static_cast<long long>(app.voice_area().voice_choices().size()));
    std::printf("latency_events: %lld\n", static_cast<long long>(app.latency_monitor().gui_latency_events().size()));

    // Building the text 30 times gives the median and the maximum. Only the last length is kept,
    // since every round builds from the same state.
    constexpr int ROUNDS = 30;
    std::vector<double> text_ms;
    qsizetype length = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        QElapsedTimer timer;
        timer.start();
        // The text is built directly, outside any window refresh, so only its construction is
        // timed.
        length = app.voice_area()._speech_diagnostics_text().size();
        text_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("diagnostics_text (500 feeds, full lists): median %.3f ms, max %.3f ms, %lld characters\n",
                median(text_ms), *std::max_element(text_ms.begin(), text_ms.end()),
                static_cast<long long>(length));
    return 0;
}
