/*
 * Builds the speech diagnostics text from the settings, the feed statuses, the speech lists and
 * the loaded voices. The same text fills the diagnostics window, which opens under one registry
 * key and is refreshed in place under that key. The window's two buttons abort speech or hand over
 * a voice sample, each wrapped in `ctx_.guarded`. Testing a voice first shows a small wait window,
 * centred over the visible main window or on the primary screen. Only one wait window is held at a
 * time, in a guarded pointer.
 */
#include "app_logging/app_logging.h"
#include "feed_health/feed_health.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/speech_report_texts.h"
#include "merevane_tray/voice_area.h"
#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/tooltips.h"
#include "ui/system/text_window.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

// The speech diagnostics: its text (also a member of the error report), its window with "Vorlesen
// abbrechen" and "Stimme jetzt testen", and the small wait window shown while a sample is prepared.

namespace merevane {

namespace {

// Shared by show and refresh, so a refresh finds the window that show opened.
constexpr char DIAGNOSTICS_KEY[] = "speech_diagnostics";
// At most this many confirmed history entries are listed, taken from the start of the list.
constexpr int SPOKEN_HISTORY_LINES = 25;
// Smallest gap, in pixels, between the wait window and the top-left corner of its area.
constexpr int WAIT_WINDOW_MIN_OFFSET = 40;

#ifdef Q_OS_WIN
constexpr char VOICE_SOURCE_NOTE[] =
    "Die App nutzt die lokal installierten Windows-/SAPI-Stimmen. Wenn eine neue Stimme systemweit installiert "
    "und von Windows registriert wird, erscheint sie nach einem Neustart der App in dieser Liste.";
#else
constexpr char VOICE_SOURCE_NOTE[] =
    "Die App spricht über speech-dispatcher (mit Qt TextToSpeech) und, wenn speech-dispatcher nicht "
    "antwortet, direkt mit eSpeak NG. Die Stimmen in dieser Liste sind die der Sprachmodule, die "
    "speech-dispatcher geladen hat (meist eSpeak NG; eingestellt in speechd.conf). Wenn eine neue Stimme "
    "systemweit installiert wird, erscheint sie nach einem Neustart der App in dieser Liste.";
#endif

} // namespace

// One pass over the feeds gathers all counts. The speech count includes disabled feeds, while the
// quarantine count and the muted list cover only enabled ones. Sections follow in a fixed order:
// switches and limits, speech lists, last plan, slow feeds, health, voices by language, muted
// feeds, installed voices, confirmed history and a closing note.
QString VoiceArea::_speech_diagnostics_text() const {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<FeedConfig>& feeds = ctx_.settings.feeds;
    int active = 0;
    int speech = 0;
    int active_speech = 0;
    int quarantined = 0;
    QList<const FeedConfig*> muted_active;
    for (const FeedConfig& feed : feeds) {
        active += feed.enabled ? 1 : 0;
        speech += feed.speech_enabled ? 1 : 0;
        if (feed.enabled && feed.speech_enabled) {
            ++active_speech;
        }
        if (feed.enabled && !feed.speech_enabled) {
            muted_active.append(&feed);
        }
        if (feed.enabled && _is_feed_quarantined(feed, ctx_.settings.feed_statuses, now)) {
            ++quarantined;
        }
    }
    // Sanitized once, because it appears in both the limit line and the closing note.
    const int seconds =
        sanitize_speech_batch_seconds(static_cast<double>(ctx_.settings.speech_batch_seconds));
    qsizetype delivered = 0;
    {
        // The delivered list is written by jobs on other threads, so the lock is held only while
        // loading it. The unconfirmed list is read without it.
        const std::lock_guard guard(*areas_.speech->delivered_list_lock());
        delivered = areas_.speech->speech_histories()._load_delivered_speech_items().size();
    }
    const qsizetype unconfirmed = areas_.speech->speech_histories()._load_unconfirmed_speech_items().size();

    QStringList lines{
        QStringLiteral("Vorlese-Diagnose"),
        QString(),
        QStringLiteral("Globales Vorlesen: %1").arg(on_off_text(ctx_.settings.sound_enabled)),
        QStringLiteral("Vorlesen verschieben: %1").arg(on_off_text(ctx_.settings.speech_deferred)),
        QStringLiteral("Für später vorgemerkte Meldungen: %1")
            .arg(ctx_.settings.deferred_speech_headlines.size()),
        QStringLiteral("Aktive Feeds: %1 von %2").arg(active).arg(feeds.size()),
        QStringLiteral("Feeds mit Vorlesen=Ja: %1 von %2").arg(speech).arg(feeds.size()),
        QStringLiteral("Aktive und vorlesbare Feeds: %1").arg(active_speech),
        QStringLiteral("Aktive Feeds mit Vorlesen=Nein: %1").arg(muted_active.size()),
        QStringLiteral("Vorübergehend wegen Abruffehlern übersprungene Feeds: %1").arg(quarantined),
        QStringLiteral(
            "Vorgelesen werden alle neuen Meldungen aus aktiven Feeds mit Vorlesen=Ja, jeweils mit "
            "vollständigem Titel und Feed-Meldungstext."),
        QStringLiteral("Maximale Popup-Meldungen: %1")
            .arg(sanitize_spoken_headline_limit(static_cast<double>(ctx_.settings.max_spoken_new_headlines))),
        QStringLiteral("Vorlesetempo: %1 %")
            .arg(sanitize_speech_rate_percent(static_cast<double>(ctx_.settings.speech_rate_percent))),
        QStringLiteral("Vorlese-Zeitlimit je Feed: %1 Sekunden").arg(seconds),
        QStringLiteral("Aktueller Vorlesestatus: %1").arg(areas_.speech->speech_status_text()),
        QString(),
        QStringLiteral("Bereits an die Sprachausgabe übergebene Meldungen lokal protokolliert: %1")
            .arg(delivered),
        QStringLiteral("Lokale Liste: %1").arg(areas_.speech->speech_histories().delivered_html_path()),
        QStringLiteral("Nicht bestätigte Vorlesungen lokal protokolliert: %1").arg(unconfirmed),
        QStringLiteral("Lokale Liste: %1").arg(areas_.speech->speech_histories().unconfirmed_html_path()),
        QString(),
        QStringLiteral("Letzte Vorleseentscheidung und warum nicht vorgelesen wurde"),
        areas_.speech->_speech_plan_text(),
        QString(),
        QStringLiteral("Langsame oder fehlerhafte Feeds"),
    };
    const QStringList slow = _slow_or_problem_feed_lines(feeds, ctx_.settings.feed_statuses, now);
    if (slow.isEmpty()) {
        lines << QStringLiteral("- Keine langsamen oder fehlerhaften Feeds im letzten Status bekannt.");
    } else {
        lines << slow;
    }
    // The health report ends with a line feed of its own, so no empty line follows it.
    lines << QString()
          << _feed_health_report_text(feeds, ctx_.settings.feed_statuses, now) +
                 QStringLiteral("GUI-Hängerberichte in dieser Sitzung: %1")
                     .arg(ctx_.latency->gui_hang_reports().size());
    lines << QStringLiteral("Lokale Liste: %1").arg(ctx_.hang_report_path);

    lines << QString() << QStringLiteral("Stimmen nach Sprache");
    // std::set keeps the codes sorted and without duplicates: five fixed languages, plus every
    // non-empty feed language, plus every language with a configured voice.
    std::set<QString> codes{QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("es"),
                            QStringLiteral("it")};
    for (const FeedConfig& feed : feeds) {
        if (const QString code = normalize_language(feed.language); !code.isEmpty()) {
            codes.insert(code);
        }
    }
    for (const auto& entry : ctx_.settings.language_voice_ids) {
        codes.insert(entry.first);
    }
    // For a voice id listed more than once, the first label wins.
    QHash<QString, QString> loaded_labels;
    for (const VoiceInfo& voice : voice_choices_) {
        if (!loaded_labels.contains(voice.voice_id)) {
            loaded_labels.insert(voice.voice_id, voice.label());
        }
    }
    // No configured id shows the system default, and an id missing from the loaded voices is named
    // as not found. An empty code can only come from the configured map and is shown as "ohne
    // Sprache".
    for (const QString& code : codes) {
        const QString voice_id = ctx_.settings.language_voice_ids.value(code);
        QString voice;
        if (voice_id.isEmpty()) {
            voice = QStringLiteral("Systemstandard");
        } else if (const auto it = loaded_labels.constFind(voice_id); it != loaded_labels.cend()) {
            voice = *it;
        } else {
            voice = QStringLiteral("Nicht gefunden: %1").arg(voice_id);
        }
        lines << QStringLiteral("- %1: %2").arg(code.isEmpty() ? QStringLiteral("ohne Sprache") : code, voice);
    }

    lines << QString() << QStringLiteral("Aktive Feeds mit Vorlesen=Nein");
    if (muted_active.isEmpty()) {
        lines << QStringLiteral("- Keine. Alle aktiven Feeds stehen auf Vorlesen=Ja.");
    }
    for (const FeedConfig* feed : muted_active) {
        lines << QStringLiteral("- %1 (%2, %3)").arg(feed->name, feed->category, feed->language);
    }

    lines << QString() << QStringLiteral("Installierte Stimmen, die die App sieht");
    // Loaded voices are listed first. Otherwise the text says, in this order, that a load is
    // running, that the last load failed, or that none has run yet.
    if (!voice_choices_.isEmpty()) {
        for (const VoiceInfo& voice : voice_choices_) {
            lines << QStringLiteral("- %1").arg(voice.label()) << QStringLiteral("  %1").arg(voice.voice_id);
        }
    } else if (voice_load_running_ || speech_diagnostics_voice_load_running_) {
        lines << QStringLiteral("- Stimmen werden im Hintergrund geladen. Das Fenster bleibt bedienbar.");
    } else if (!speech_diagnostics_voice_error_.isEmpty()) {
        lines << QStringLiteral("- Stimmen konnten nicht geladen werden: %1").arg(speech_diagnostics_voice_error_);
    } else {
        lines << QStringLiteral("- Noch keine Stimmen geladen. Die App fragt sie im Hintergrund ab.");
    }

    lines << QString() << QStringLiteral("Zuletzt durch die Sprachausgabe bestätigt");
    if (ctx_.settings.speech_history.isEmpty()) {
        lines << QStringLiteral("- Seit dem letzten Start wurde keine Meldung durch die Sprachausgabe bestätigt.");
    }
    for (qsizetype i = 0; i < ctx_.settings.speech_history.size() && i < SPOKEN_HISTORY_LINES; ++i) {
        const SpeechHistoryEntry& entry = ctx_.settings.speech_history[i];
        lines << QStringLiteral("- %1 | %2 | %3")
                     .arg(time_or_unknown_text(entry.spoken_iso), entry.source, entry.title);
    }

    lines << QString() << QStringLiteral("Hinweis") << QString::fromUtf8(VOICE_SOURCE_NOTE)
          << QStringLiteral("Das Vorlesen wird nach %1 Sekunden je Feed beendet. Danach versucht die App die "
                            "restlichen Feeds der gleichen Prüfrunde weiter vorzulesen und protokolliert nicht "
                            "bestätigte Meldungen lokal. Bereits an die Sprachausgabe übergebene Meldungen werden "
                            "nicht automatisch erneut vorgelesen. Mit Vorlesen abbrechen wird die laufende "
                            "Sprachausgabe sofort gestoppt.")
                 .arg(seconds);
    return lines.join(u'\n');
}

// The text is built before the voice load starts, so it may still say the voices are loading.
// Tooltips are installed only when the registry returns a window.
void VoiceArea::show_speech_diagnostics() {
    const QList<ui::TextWindowButton> buttons{
        {QStringLiteral("Vorlesen abbrechen"), QStringLiteral("#B91C1C"),
         [this] { ctx_.guarded("speech_diagnostics", [this] { areas_.speech->abort_speech_now(); }); }},
        {QStringLiteral("Stimme jetzt testen"), QStringLiteral("#334155"),
         [this] { ctx_.guarded("speech_diagnostics", [this] { test_speech_diagnostics_voice(); }); }},
    };
    ui::TextWindow* window = ctx_.text_window_registry().show_known(QLatin1String(DIAGNOSTICS_KEY),
                                                                    _speech_diagnostics_text(), buttons);
    if (window != nullptr) {
        areas_.window->tooltips().install_text_tooltips(window);
    }
    _load_speech_diagnostics_voices_async();
    int active = 0;
    int speaking = 0;
    for (const FeedConfig& feed : ctx_.settings.feeds) {
        active += feed.enabled ? 1 : 0;
        // Parsed as (enabled && speech_enabled) ? 1 : 0.
        speaking += feed.enabled && feed.speech_enabled ? 1 : 0;
    }
    get_logger().info(QStringLiteral("Vorlese-Diagnose geöffnet | stimmen=%1 | aktive_feeds=%2 | vorlesen_feeds=%3")
                          .arg(voice_choices_.size())
                          .arg(active)
                          .arg(speaking));
}

// Does nothing when there is no window registry or no open diagnostics window under the key.
void VoiceArea::_refresh_speech_diagnostics_window() {
    if (!ctx_.text_windows) {
        return;
    }
    if (ui::TextWindow* window = ctx_.text_windows->window(QLatin1String(DIAGNOSTICS_KEY))) {
        window->set_text(_speech_diagnostics_text());
    }
}

// An empty or unknown voice language falls back to German. The wait window appears before the
// hand-over, and the window is refreshed so it shows the sample batch in the plan and status.
void VoiceArea::test_speech_diagnostics_voice() {
    QString language = normalize_language(voice_language_var_);
    if (language.isEmpty()) {
        language = QStringLiteral("de");
    }
    _show_speech_wait_window(QStringLiteral("Stimme wird vorbereitet..."));
    areas_.speech->_speak_diagnostics_sample(voice_sample_text(language), language);
    _refresh_speech_diagnostics_window();
}

QWidget* VoiceArea::speech_wait_window() const {
    return qobject_cast<QWidget*>(speech_wait_window_.object.data());
}

// Any earlier wait window is removed first, so only one exists at a time.
void VoiceArea::_show_speech_wait_window(const QString& text) {
    _hide_speech_wait_window();
    QWidget* owner = areas_.window->main_window();
    const bool over_main_window = owner != nullptr && owner->isVisible();
    // A tool window over the main window stays above it; without one it is a window of its own.
    auto* window = new QDialog(over_main_window ? owner : nullptr,
                               over_main_window ? Qt::Tool : Qt::Window);
    window->setObjectName(QStringLiteral("speechWaitWindow"));
    window->setWindowTitle(QLatin1String(APP_NAME));
    // Closing by the user only hides the window. It is deleted through `_hide_speech_wait_window`.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(0xF4, 0xF7, 0xFB));
    palette.setColor(QPalette::WindowText, QColor(0x14, 0x20, 0x33));
    window->setPalette(palette);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(22, 16, 22, 16);
    auto* label = new QLabel(text, window);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("speechWaitText"));
    QFont font = ui::interface_font(10);
    font.setBold(true);
    label->setFont(font);
    layout->addWidget(label);
    window->adjustSize();
    // Fixed at its hint, so the label text sets the size.
    window->setFixedSize(window->sizeHint());
    // With no primary screen the area stays empty and the window lands at (40, 40).
    QRect area;
    if (over_main_window) {
        area = owner->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // Centred, but never closer than 40 px to the area's corner: an area 1000 px wide with a 200
    // px window gives an offset of 400, and a window wider than the area gives 40.
    window->move(area.x() + std::max(WAIT_WINDOW_MIN_OFFSET, (area.width() - window->width()) / 2),
                 area.y() + std::max(WAIT_WINDOW_MIN_OFFSET, (area.height() - window->height()) / 2));
    speech_wait_window_.object = window;
    window->show();
}

// The pointer is cleared before hiding, so `speech_wait_window()` is already null while the old
// window waits for deletion.
void VoiceArea::_hide_speech_wait_window() {
    if (QWidget* window = speech_wait_window()) {
        speech_wait_window_.object = nullptr;
        window->hide();
        window->deleteLater();
    }
}

} // namespace merevane
