// The voice row of the main window, the voice loaders and the speech diagnostics as the application runs
// them, with speech engines that follow a script instead of speaking.

#include "merevane_tray/main_window_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/voice_area.h"
#include "tts_service/scripted_speech_engine.h"
#include "ui/main_window/main_window.h"
#include "ui/speech/voice_selector.h"
#include "ui/system/text_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace merevane {
namespace {

using test::EngineScript;
using test::FakeClock;

// Three installed voices, two of them German and both named "Anna", so the selector must tell
// equal labels apart. make_app copies this list into the scripted engine, and most tests also
// return it from the voice lister.
const QList<VoiceInfo> INSTALLED{
    {QStringLiteral("anna"), QStringLiteral("Anna"), {QStringLiteral("de")}},
    {QStringLiteral("ben"), QStringLiteral("Ben"), {QStringLiteral("en")}},
    {QStringLiteral("anna-2"), QStringLiteral("Anna"), {QStringLiteral("de")}},
};

// Lets a voice load wait until the test has looked at the state while it runs.
class LoadGate {
public:
    // Sets the flag under the lock and notifies after releasing it, so a woken pass() can take the
    // mutex at once.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Runs on the voice loader's thread and blocks it until open() is called. The predicate also
    // covers an open() that came before the wait and spurious wakeups. The 20-second limit keeps a
    // test that never opens the gate from hanging the worker forever.
    void pass() {
        std::unique_lock lock(mutex_);
        // Returns after 20 seconds even if the gate stays shut, so the lister then just returns
        // and the test fails on its assertions instead of hanging.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Each test gets its own temporary data directory, a fake clock and one scripted engine that logs
// what it is asked. code_answer_ is what the language-code prompt returns; nullopt stands for a
// cancelled prompt.
class VoiceSelection : public ::testing::Test {
protected:
    // Writes the settings to disk before the application exists, so the app starts from them.
    // adjust lets a test store voice choices first. Both engine factories come from the same
    // script, so every engine the app creates, primary or fallback, is logged in primary_.
    std::unique_ptr<MerevaneTrayApp> make_app(const std::function<void(AppSettings&)>& adjust = {}) {
        {
            JsonSettingsStore store(data_.path());
            AppSettings settings;
            settings.feeds = {FeedConfig{QStringLiteral("Feed A"), QStringLiteral("https://a.example/rss"),
                                         QStringLiteral("Raumfahrt"), QStringLiteral("de"), true, true}};
            if (adjust) {
                adjust(settings);
            }
            store.save(settings);
        }
        // The scripted engine reports the INSTALLED voices. Each call of make_app appends to
        // primary_.voices again.
        for (const VoiceInfo& voice : INSTALLED) {
            primary_.voices.append(EngineVoice{voice.voice_id, voice.name, voice.languages});
        }
        CheckTimings timings{2, 3};
        timings.speech.primary_engine = primary_.factory();
        timings.speech.fallback_engine = primary_.factory();
        timings.speech.primary_backend = primary_.identifier();
        timings.speech.fallback_backend = primary_.identifier();
        timings.speech.clock = clock_.function();
        // Constructed only after the settings file and the engine script are in place, because the
        // app reads both when it starts.
        auto app = std::make_unique<MerevaneTrayApp>(data_.path(), timings);
        // Replaces the screen query with one fixed 1280x800 screen, so the main window is placed
        // the same way on any machine.
        app->main_window_area().set_main_window_screens([] { return QList<QRect>{QRect(0, 0, 1280, 800)}; });
        // The lambda reads code_answer_ each time the prompt fires, so a test can change the
        // answer between two activations.
        app->voice_area().set_language_code_prompt([this] { return code_answer_; });
        return app;
    }

    // Everything the engines were asked to say, in order.
    QStringList spoken() const {
        // Concatenates the logs of every engine created so far, in creation order, so texts from
        // later engines follow earlier ones.
        QStringList texts;
        for (int i = 0; i < primary_.engines_created(); ++i) {
            texts += primary_.log(i).texts;
        }
        return texts;
    }
    QStringList voices_set() const {
        QStringList voices;
        for (int i = 0; i < primary_.engines_created(); ++i) {
            voices += primary_.log(i).voices_set;
        }
        return voices;
    }

    // The selector belongs to the main window, so the window is shown first; callers assert that
    // the pointer is not null.
    static ui::VoiceSelector* open_selector(MerevaneTrayApp& app) {
        app.main_window_area().show_main_window();
        return app.voice_area().voice_selector();
    }

    // voice_choices() stays empty until the background loader delivers, so this waits up to 20
    // seconds for that load.
    static bool wait_voices(MerevaneTrayApp& app) {
        return QTest::qWaitFor([&] { return !app.voice_area().voice_choices().isEmpty(); }, 20000);
    }

    // Reads a fresh store from disk, so it shows what was persisted, not the app's in-memory
    // settings().
    AppSettings stored() const { return JsonSettingsStore(data_.path()).load(); }

    QTemporaryDir data_;
    FakeClock clock_;
    // Declared after clock_ because it keeps &clock_. Members are built in declaration order, so
    // the clock already exists when the script takes its address.
    EngineScript primary_{QStringLiteral("fake"), &clock_};
    std::optional<QString> code_answer_;
};

TEST_F(VoiceSelection, TheRowFillsInTheBackgroundAndStoresOnlyWhatTheUserChooses) {
    auto app = make_app();
    app->voice_area().set_voice_lister([] { return INSTALLED; });
    ui::VoiceSelector* selector = open_selector(*app);
    ASSERT_NE(selector, nullptr);
    // Before the load finishes, the field holds only the default entry.
    EXPECT_EQ(selector->voice_labels(), QStringList{"Systemstandard"});
    EXPECT_EQ(selector->language_label(), QStringLiteral("Deutsch"));
    // Equal labels are told apart by the number of entries before them. anna-2 is the third voice
    // after the default, hence "[3]". German voices come first.
    ASSERT_TRUE(wait_voices(*app));
    // Equal labels are told apart by the number of entries before them; German voices come first.
    EXPECT_EQ(selector->voice_labels(),
              (QStringList{"Systemstandard", "Anna (de)", "Anna (de) [3]", "Ben (en)"}));
    EXPECT_EQ(selector->status(), QStringLiteral("Vorlesen bereit"));
    // Filling the field is no choice of the user: nothing stored, no sample.
    QTest::qWait(100);
    EXPECT_TRUE(spoken().isEmpty());
    EXPECT_TRUE(stored().language_voice_ids.isEmpty());

    // Emitting activated is what a user pick sends, and only this path stores a choice and plays
    // the sample.
    emit selector->voice_box()->activated(selector->voice_box()->findText(QStringLiteral("Anna (de) [3]")));
    EXPECT_EQ(app->settings().language_voice_ids.value(QStringLiteral("de")), QStringLiteral("anna-2"));
    // speech_voice_id follows the voice of the language now selected and is persisted at once.
    EXPECT_EQ(stored().speech_voice_id, QStringLiteral("anna-2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return spoken().size() == 1; }, 20000));
    EXPECT_EQ(spoken().last(), QStringLiteral("Dies ist eine Probe der deutschen Stimme für Merevane Tray."));
    EXPECT_EQ(voices_set().last(), QStringLiteral("anna-2"));

    // Switching to English stores English's voice (none) as the fallback and plays the English sample.
    emit selector->language_box()->activated(1);
    EXPECT_EQ(app->voice_area().voice_language(), QStringLiteral("en"));
    EXPECT_EQ(selector->voice_label(), QStringLiteral("Systemstandard"));
    // English has no stored voice, so the fallback id becomes empty while German's entry stays in
    // language_voice_ids.
    EXPECT_EQ(app->settings().speech_voice_id, QString());
    EXPECT_EQ(app->settings().language_voice_ids.value(QStringLiteral("de")), QStringLiteral("anna-2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return spoken().size() == 2; }, 20000));
    EXPECT_EQ(spoken().last(), QStringLiteral("This is a test of the English voice for Merevane Tray."));

    // Back to German: the stored voice is shown again.
    emit selector->language_box()->activated(0);
    EXPECT_EQ(selector->voice_label(), QStringLiteral("Anna (de) [3]"));
}

TEST(VoiceFieldOrder, TheChosenLanguageFirstSortedThenTheOthers) {
    // Labels are deliberately out of order, one voice has two languages and one has none.
    const QList<ui::VoiceEntry> voices{
        {QStringLiteral("Klingon (tlh)"), {QStringLiteral("tlh")}},
        {QStringLiteral("Quenya (qya)"), {QStringLiteral("qya")}},
        {QStringLiteral("zoe (de)"), {QStringLiteral("de")}},
        {QStringLiteral("Anna (de)"), {QStringLiteral("de")}},
        {QStringLiteral("Ben (en)"), {QStringLiteral("en")}},
        {QStringLiteral("Multi (de, fr)"), {QStringLiteral("de"), QStringLiteral("fr")}},
        {QStringLiteral("Ohne Sprache"), {}},
    };
    struct Case {
        const char* language;
        QStringList matching;
        QStringList others;
    };
    // "DE_at" groups like "de", so the code is matched ignoring case and region. "Multi" matches
    // either of its languages. A voice without languages always lands in others. "nl" matches
    // nothing, so every voice goes to others. Both groups are sorted by label.
    const Case cases[] = {
        {"de",
         {"Anna (de)", "Multi (de, fr)", "zoe (de)"},
         {"Ben (en)", "Klingon (tlh)", "Ohne Sprache", "Quenya (qya)"}},
        {"DE_at",
         {"Anna (de)", "Multi (de, fr)", "zoe (de)"},
         {"Ben (en)", "Klingon (tlh)", "Ohne Sprache", "Quenya (qya)"}},
        {"fr",
         {"Multi (de, fr)"},
         {"Anna (de)", "Ben (en)", "Klingon (tlh)", "Ohne Sprache", "Quenya (qya)", "zoe (de)"}},
        {"nl",
         {},
         {"Anna (de)", "Ben (en)", "Klingon (tlh)", "Multi (de, fr)", "Ohne Sprache", "Quenya (qya)",
          "zoe (de)"}},
    };
    for (const Case& c : cases) {
        const ui::VoiceLabelGroups groups = ui::group_voice_labels(voices, QString::fromLatin1(c.language));
        EXPECT_EQ(groups.matching, c.matching) << c.language;
        EXPECT_EQ(groups.others, c.others) << c.language;
    }

    ui::VoiceSelector selector;
    // The expected layout is: index 0 is the default entry, 1 to 3 are the German voices, 4 is a
    // separator and 5 to 8 are the others.
    selector.set_voice_groups(ui::group_voice_labels(voices, QStringLiteral("de")));
    QComboBox* box = selector.voice_box();
    EXPECT_EQ(box->itemText(0), QStringLiteral("Systemstandard"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("Anna (de)"));
    // A separator between the chosen language's voices and the others.
    EXPECT_TRUE(box->itemText(4).isEmpty());
    // QComboBox marks separators with the "separator" value in AccessibleDescriptionRole. That
    // value is how the separator is told apart from an empty label.
    EXPECT_EQ(box->itemData(4, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("separator"));
    EXPECT_EQ(box->itemText(5), QStringLiteral("Ben (en)"));
    // Eight labels: the default plus seven voices. The separator is not counted.
    EXPECT_EQ(selector.voice_labels().size(), 8);
    // Without voices of the other group no separator is added.
    selector.set_voice_groups({{QStringLiteral("Anna (de)")}, {}});
    // The default entry plus Anna, with no trailing separator.
    EXPECT_EQ(box->count(), 2);
}

TEST_F(VoiceSelection, AMissingVoiceListNeverDeletesTheStoredVoices) {
    struct Case {
        const char* name;
        std::function<QList<VoiceInfo>()> lister;
        QString status;
    };
    // A lister that throws, and one whose only voice matches neither stored id. Both must leave
    // the stored voices untouched and differ only in the status shown.
    const QList<Case> cases{
        {"the list fails", [] () -> QList<VoiceInfo> { throw SpeechEngineError("speechd antwortet nicht"); },
         QStringLiteral("Stimmen konnten nicht geladen werden")},
        {"the stored voices are not installed today",
         [] { return QList<VoiceInfo>{{QStringLiteral("carla"), QStringLiteral("Carla"), {QStringLiteral("it")}}}; },
         QStringLiteral("Vorlesen bereit")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = make_app([](AppSettings& s) {
            s.language_voice_ids.insert(QStringLiteral("de"), QStringLiteral("anna"));
            s.language_voice_ids.insert(QStringLiteral("en"), QStringLiteral("ben"));
            s.speech_voice_id = QStringLiteral("anna");
        });
        app->voice_area().set_voice_lister(c.lister);
        ui::VoiceSelector* selector = open_selector(*app);
        ASSERT_TRUE(QTest::qWaitFor([&] { return selector->status() == c.status; }, 20000));
        // The stored voice is not in the list, so the field falls back to the default entry
        // without rewriting the setting.
        EXPECT_EQ(selector->voice_label(), QStringLiteral("Systemstandard"));

        // primary_ is shared across the loop's cases and its logs keep growing, so the count is
        // taken before acting.
        const int before = static_cast<int>(spoken().size());
        emit selector->probe_button()->clicked();
        // Switching to English plays the English sample with the stored id "ben", even though the
        // list does not contain it.
        emit selector->language_box()->activated(1); // Englisch
        ASSERT_TRUE(QTest::qWaitFor([&] { return spoken().size() >= before + 1; }, 20000));
        EXPECT_EQ(stored().language_voice_ids.value(QStringLiteral("de")), QStringLiteral("anna"));
        EXPECT_EQ(stored().language_voice_ids.value(QStringLiteral("en")), QStringLiteral("ben"));
        EXPECT_EQ(app->settings().speech_voice_id, QStringLiteral("anna"));
        // The sample is still heard in the stored voice.
        ASSERT_TRUE(QTest::qWaitFor([&] { return voices_set().contains(QStringLiteral("ben")); }, 20000));
        // The app is destroyed before its directory is wiped, and the directory is recreated so
        // the next case's make_app writes fresh settings.
        app.reset();
        QDir(data_.path()).removeRecursively();
        QDir().mkpath(data_.path());
    }
}

TEST_F(VoiceSelection, OtherLanguageAsksForACode) {
    auto app = make_app();
    app->voice_area().set_voice_lister([] { return INSTALLED; });
    ui::VoiceSelector* selector = open_selector(*app);
    ASSERT_TRUE(wait_voices(*app));
    // The last language entry is the one that asks for a code.
    const int other = selector->language_box()->count() - 1;

    code_answer_.reset(); // cancelled
    emit selector->language_box()->activated(other);
    // On a cancelled prompt the language and its label return to German, and no sample plays.
    EXPECT_EQ(app->voice_area().voice_language(), QStringLiteral("de"));
    EXPECT_EQ(selector->language_label(), QStringLiteral("Deutsch"));
    QTest::qWait(100);
    EXPECT_TRUE(spoken().isEmpty());

    code_answer_ = QStringLiteral(" NL_be ");
    emit selector->language_box()->activated(other);
    // " NL_be " is trimmed, lowercased and cut at the region, which gives "nl".
    EXPECT_EQ(app->voice_area().voice_language(), QStringLiteral("nl"));
    // The entry shows the code that was entered.
    EXPECT_EQ(selector->language_label(), QStringLiteral("Andere (nl)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return spoken().size() == 1; }, 20000));
    // A language without its own sample gets the generic English sample text.
    EXPECT_EQ(spoken().last(), QStringLiteral("This is a test voice for Merevane Tray."));
}

TEST_F(VoiceSelection, RateSliderAndEntryKeepEachOtherAndTheSettingInStep) {
    auto app = make_app();
    app->voice_area().set_voice_lister([] { return INSTALLED; });
    ui::VoiceSelector* selector = open_selector(*app);
    EXPECT_EQ(selector->rate_text(), QStringLiteral("100"));
    // The slider snaps to a step, so 148 ends up as 150 in the setting, the entry and the slider.
    selector->rate_slider()->setValue(148); // a drag lands between the steps
    EXPECT_EQ(app->settings().speech_rate_percent, 150);
    EXPECT_EQ(selector->rate_text(), QStringLiteral("150"));
    EXPECT_EQ(selector->rate_slider_value(), 150);
    selector->rate_entry()->setText(QStringLiteral("abc"));
    // An unparsable entry falls back to 100, not to the previous 150, and that value is written to
    // disk.
    emit selector->rate_entry()->editingFinished();
    EXPECT_EQ(app->settings().speech_rate_percent, 100);
    EXPECT_EQ(selector->rate_slider_value(), 100);
    EXPECT_EQ(stored().speech_rate_percent, 100);
}

TEST_F(VoiceSelection, OnlyOneEnumerationRunsWhicheverWindowAsks) {
    auto app = make_app([](AppSettings& s) {
        s.language_voice_ids.insert(QStringLiteral("en"), QStringLiteral("ben"));
    });
    auto gate = std::make_shared<LoadGate>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Counts the enumerations and holds each one at the gate until the test has looked at the
    // state while a load runs.
    app->voice_area().set_voice_lister([gate, calls] {
        ++*calls;
        gate->pass();
        return INSTALLED;
    });
    app->main_window_area().show_main_window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->voice_area().voice_load_running(); }, 20000));
    app->voice_area().show_speech_diagnostics();
    // The diagnostics window reuses the load already running instead of starting a second one.
    EXPECT_FALSE(app->voice_area().speech_diagnostics_voice_load_running());
    ui::TextWindow* window = nullptr;
    // Takes the visible TextWindow among the top-level widgets; if there are several, the last one
    // wins.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* text_window = qobject_cast<ui::TextWindow*>(widget); text_window && text_window->isVisible()) {
            window = text_window;
        }
    }
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Merevane Tray - Vorlese-Diagnose"));
    EXPECT_TRUE(window->text().contains(
        QStringLiteral("- Stimmen werden im Hintergrund geladen. Das Fenster bleibt bedienbar.")));
    // No voices are loaded yet, so the stored "ben" is reported as not found.
    EXPECT_TRUE(window->text().contains(QStringLiteral("- en: Nicht gefunden: ben")));
    gate->open();
    ASSERT_TRUE(wait_voices(*app));
    // The open window takes the loaded voices.
    EXPECT_TRUE(window->text().contains(QStringLiteral("- en: Ben (en)")));
    EXPECT_TRUE(window->text().contains(QStringLiteral("- Anna (de)\n  anna")));
    app->voice_area().show_speech_diagnostics();
    // Waits for every worker, so any extra enumeration started by the second diagnostics call
    // would be counted before the check.
    EXPECT_TRUE(app->wait_for_workers(20000));
    EXPECT_EQ(calls->load(), 1);
}

// The lister sleeps longer than the warning threshold. The heartbeat timer fires on the UI thread,
// so a load on that thread would delay a tick by at least that long and show as a gap.
TEST_F(VoiceSelection, LoadingVoicesNeverStallsTheUiThread) {
    // A voice list that takes longer than the heartbeat's warning threshold: on the UI thread it would
    // show as a heartbeat gap at least that long.
    static constexpr double SLOW_LIST_SECONDS = GUI_HEARTBEAT_WARN_SECONDS + 1.5;
    auto app = make_app();
    app->voice_area().set_voice_lister([] {
        std::this_thread::sleep_for(std::chrono::duration<double>(SLOW_LIST_SECONDS));
        return INSTALLED;
    });
    GuiLatencyMonitor monitor(QDir(data_.path()).filePath(QStringLiteral("haenger.txt")));
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { monitor._check_gui_latency(); });
    heartbeat.start(100);
    app->main_window_area().show_main_window();
    ASSERT_TRUE(wait_voices(*app));
    heartbeat.stop();
    // Every recorded gap must be shorter than the sleep, which shows that the list was built off
    // the UI thread.
    for (const GuiLatencyEvent& event : monitor.gui_latency_events()) {
        EXPECT_LT(event.elapsed_seconds, SLOW_LIST_SECONDS) << event.action.toStdString();
    }
}

TEST_F(VoiceSelection, DiagnosticsTextSectionsAndTheErrorReportShareOneBuilder) {
    // Adds an active feed without speech in pt-BR and a stored voice id for nl that no voice list
    // contains.
    auto app = make_app([](AppSettings& s) {
        s.feeds.append(FeedConfig{QStringLiteral("Notícias"), QStringLiteral("https://b.example/rss"),
                                  QStringLiteral("Kultur"), QStringLiteral("pt-BR"), true, false});
        s.language_voice_ids.insert(QStringLiteral("nl"), QStringLiteral("weg"));
    });
    const QString text = app->voice_area()._speech_diagnostics_text();
    const QStringList lines = text.split(u'\n');
    EXPECT_EQ(lines.value(0), QStringLiteral("Vorlese-Diagnose"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Aktive Feeds: 2 von 2")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Feeds mit Vorlesen=Ja: 1 von 2")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Aktive Feeds mit Vorlesen=Nein: 1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("- Notícias (Kultur, pt-BR)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Seit diesem App-Start wurde noch keine Vorleseplanung abgeschlossen.")));
    const qsizetype voices = lines.indexOf(QStringLiteral("Stimmen nach Sprache"));
    ASSERT_GE(voices, 0);
    // One line per language, in alphabetical order of the code. nl's stored id is not found
    // because no voices are loaded yet.
    EXPECT_EQ(lines.mid(voices + 1, 7),
              (QStringList{"- de: Systemstandard", "- en: Systemstandard", "- es: Systemstandard",
                           "- fr: Systemstandard", "- it: Systemstandard", "- nl: Nicht gefunden: weg",
                           "- pt: Systemstandard"}));
    EXPECT_TRUE(lines.contains(QStringLiteral("- Noch keine Stimmen geladen. Die App fragt sie im Hintergrund ab.")));
#ifndef Q_OS_WIN
    // This platform's engine and where its voices come from, not the Windows facilities.
    EXPECT_TRUE(text.contains(QStringLiteral("speech-dispatcher")));
    EXPECT_FALSE(text.contains(QStringLiteral("SAPI")));
#endif
    EXPECT_FALSE(text.endsWith(u'\n'));
    // A second call returns the same text, so the error report can take it unchanged.
    EXPECT_EQ(app->voice_area()._speech_diagnostics_text(), text) << "the error report takes the same text";
}

TEST_F(VoiceSelection, VoiceTestIsANormalBatchAndTheWaitWindowClosesWhenSpeechStarts) {
    auto app = make_app();
    app->voice_area().set_voice_lister([] { return INSTALLED; });
    app->main_window_area().show_main_window();
    ASSERT_TRUE(wait_voices(*app));
    // The voice test goes through the normal batch queue under a "diagnose|" id and opens a wait
    // window at once.
    app->voice_area().test_speech_diagnostics_voice();
    ASSERT_EQ(app->speech_area().pending_speech_batches().size(), 1);
    EXPECT_TRUE(
        app->speech_area().pending_speech_batches().keys().first().startsWith(QStringLiteral("diagnose|")));
    ASSERT_NE(app->voice_area().speech_wait_window(), nullptr);
    auto* label =
        app->voice_area().speech_wait_window()->findChild<QLabel*>(QStringLiteral("speechWaitText"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Stimme wird vorbereitet..."));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->speech_area().last_speech_runtime()->status == QStringLiteral("completed"); },
        20000));
    // The wait window is gone once speech has started and the batch has completed.
    EXPECT_EQ(app->voice_area().speech_wait_window(), nullptr);
    EXPECT_TRUE(app->speech_area().pending_speech_batches().isEmpty());
    EXPECT_TRUE(app->settings().speech_history.isEmpty()) << "a test records nothing";
    EXPECT_TRUE(
        app->voice_area()._speech_diagnostics_text().contains(QStringLiteral("Seit diesem App-Start")));
}

} // namespace
} // namespace merevane
