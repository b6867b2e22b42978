/*
 * Writes and opens the speech lists that SpeechArea keeps. Each list request is passed on to the
 * shared SpeechHistories object inside a guard that logs and swallows exceptions, so a list that
 * fails to write never stops speech or a check. Writes to the delivered list run as background
 * jobs on one named worker. delivered_list_lock_ serialises those jobs, and the page writer and
 * the report text for that list take the same lock. When speech starts up, the delivered history
 * is used to mark headlines as seen in the settings. The file also formats the last speech plan
 * and run as a status text, and can speak a diagnostic sample as its own batch.
 */
#include "app_logging/app_logging.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/speech_report_texts.h"
#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "settings_store/seen_bookkeeping.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <chrono>
#include <exception>

// The speech lists of the application: the delivered and unconfirmed lists, the spoken history, and the
// local pages made from them.

namespace merevane {

namespace {

// The jobs that write the delivered-speech list.
constexpr char SPEECH_LISTS_THREAD_NAME[] = "MerevaneSpeechLists";

// A speech list that cannot be written is logged; speech and the check cycle go on.
bool guard_speech_list(const char* what, const std::function<void()>& write) {
    // Every exception stops here. A std::exception is logged with its message and any other
    // exception is logged as unknown. Both cases fall through to return false, so callers only
    // ever see the bool.
    try {
        write();
        return true;
    } catch (const std::exception& error) {
        get_logger().error(
            QStringLiteral("Vorleseliste konnte nicht geschrieben werden | liste=%1 | fehler=%2")
                .arg(QLatin1String(what), QString::fromUtf8(error.what())));
    } catch (...) {
        get_logger().error(
            QStringLiteral("Vorleseliste konnte nicht geschrieben werden | liste=%1 | fehler=unbekannt")
                .arg(QLatin1String(what)));
    }
    return false;
}

// Maps the three final engine status words to display text. Any other status, such as the "wartet"
// set while a batch waits, is shown unchanged.
QString run_status_text(const QString& status) {
    if (status == QLatin1String("completed")) {
        return QStringLiteral("abgeschlossen");
    }
    if (status == QLatin1String("aborted")) {
        return QStringLiteral("abgebrochen");
    }
    if (status == QLatin1String("failed")) {
        return QStringLiteral("fehlgeschlagen");
    }
    return status;
}

// Adds a blank separator line and the group title, then either the group's plan lines or a single
// "- Keine." line, so an empty group still appears in the text.
void append_group(QStringList& lines, const QString& title, const QStringList& plan_lines) {
    lines << QString() << title;
    if (plan_lines.isEmpty()) {
        lines << QStringLiteral("- Keine.");
    } else {
        lines << plan_lines;
    }
}

} // namespace

// Loads the delivered items, turns them into headlines using the current UTC time, marks them seen
// in the settings and saves. Either empty case returns before the settings are touched.
void SpeechArea::_seed_seen_from_delivered_speech_history() {
    const QList<DeliveredSpeechItem> items = speech_histories_->_load_delivered_speech_items();
    if (items.isEmpty()) {
        return;
    }
    const QList<Headline> headlines = _headlines_from_delivered_speech_items(items, utc_now_iso());
    if (headlines.isEmpty()) {
        return;
    }
    mark_seen(ctx_.settings, headlines);
    // A failed save is logged and the success message is skipped. The headlines stay marked in the
    // in-memory settings and are written with a later save.
    try {
        ctx_.store.save(ctx_.settings);
    } catch (...) {
        get_logger().exception(
            QStringLiteral("Gelesen-Status aus Vorlesehistorie konnte nicht gespeichert werden"));
        return;
    }
    get_logger().info(
        QStringLiteral("Gelesen-Status aus Vorlesehistorie aufgefrischt | anzahl=%1").arg(headlines.size()));
}

bool SpeechArea::_guard_speech_list(const char* what, const std::function<void()>& write) {
    return guard_speech_list(what, write);
}

// Called from _queue_speech_payload right after a batch is registered, so a headline counts as
// delivered before the engine has spoken it.
void SpeechArea::_record_delivered_speech_headlines(const QList<Headline>& headlines, const QString& reason,
                                                    const QString& batch_id) {
    // Rewriting the list and its page (with fsync) takes tens of milliseconds; the hand-over to speech
    // must not wait for it. One job at a time holds the list's lock, so none loses another's entries.
    ctx_.workers.start(
        QString::fromLatin1(SPEECH_LISTS_THREAD_NAME),
        [histories = speech_histories_, lock = delivered_list_lock_, headlines, reason, batch_id] {
            // The job captures only the histories object, the lock and copies of its three
            // arguments, never SpeechArea itself. The lock_guard releases the lock even when the
            // guard below reports a failure.
            const std::lock_guard guard(*lock);
            guard_speech_list("uebergeben", [&] {
                histories->_record_delivered_speech_headlines(headlines, reason, batch_id);
            });
        });
}

// Waits up to timeout_ms for the named worker. On timeout it only logs a warning and returns, so a
// delivered list may still be being written afterwards. _stop_speech_for_quit calls this with
// QUIT_ARCHIVE_WAIT_MS.
void SpeechArea::_wait_for_speech_list_jobs(int timeout_ms) {
    if (!ctx_.workers.wait_for(QString::fromLatin1(SPEECH_LISTS_THREAD_NAME),
                               std::chrono::milliseconds(timeout_ms))) {
        get_logger().warning(QStringLiteral("Vorleseliste wird beim Beenden noch geschrieben"));
    }
}

// Runs on the calling thread without delivered_list_lock_. The result's status, backend and error
// are stored with the headlines as the reason they were not confirmed.
void SpeechArea::_record_unconfirmed_speech_headlines(const QList<Headline>& headlines,
                                                      const SpeechResult& result) {
    _guard_speech_list("nicht_bestaetigt", [&] {
        speech_histories_->_record_unconfirmed_speech_headlines(headlines, result.status, result.backend,
                                                                result.error);
    });
}

// Called for headlines the engine confirmed, so a headline that was once unconfirmed and is later
// spoken leaves that list.
void SpeechArea::_clear_confirmed_unconfirmed_speech(const QList<Headline>& headlines) {
    _guard_speech_list("nicht_bestaetigt",
                       [&] { speech_histories_->_clear_confirmed_unconfirmed_speech(headlines); });
}

// Spoken headlines go into the settings' speech_history, not into SpeechHistories. They are
// persisted by the settings save that _handle_speech_result makes right after.
void SpeechArea::_record_spoken_headlines(const QList<Headline>& headlines) {
    merevane::_record_spoken_headlines(ctx_.settings.speech_history, headlines, utc_now_iso());
}

// Returns the written page's path, or an empty string when writing threw. Deferred headlines are
// sorted first, and pending ones follow the order of pending_speech_batches_.
QString SpeechArea::_write_speech_queue_html() {
    QString path;
    _guard_speech_list("warteschlange", [&] {
        path = speech_histories_->_write_speech_queue_html(
            sort_headlines(ctx_.settings.deferred_speech_headlines), _pending_speech_headlines(),
            ctx_.settings.speech_deferred);
    });
    return path;
}

void SpeechArea::open_speech_queue_export() {
    const QString path = _write_speech_queue_html();
    // An empty path means the guard caught a failure, so no page is opened.
    if (!path.isEmpty()) {
        _open_local_page(path);
    }
}

void SpeechArea::open_unconfirmed_speech_list() {
    QString path;
    _guard_speech_list("nicht_bestaetigt",
                       [&] { path = speech_histories_->_write_unconfirmed_speech_html(); });
    if (!path.isEmpty()) {
        _open_local_page(path);
    }
}

void SpeechArea::open_delivered_speech_list() {
    QString path;
    _guard_speech_list("uebergeben", [&] {
        // The lock is taken inside the guard. The page then waits for any running background job,
        // and it never reads the delivered list while a job is rewriting it.
        const std::lock_guard guard(*delivered_list_lock_);
        path = speech_histories_->_write_delivered_speech_html();
    });
    if (!path.isEmpty()) {
        _open_local_page(path);
    }
}

QString SpeechArea::_unconfirmed_speech_report_text() const {
    return speech_histories_->_unconfirmed_speech_report_text();
}

QString SpeechArea::_delivered_speech_report_text() const {
    // Uses the same lock as the background jobs, for the same reason as the page writer.
    const std::lock_guard guard(*delivered_list_lock_);
    return speech_histories_->_delivered_speech_report_text();
}

void SpeechArea::_open_local_page(const QString& path) {
    // When the open_local_page hook is set, it alone handles the page and the desktop service is
    // not used.
    if (speech_dialogs_.open_local_page) {
        speech_dialogs_.open_local_page(path);
        return;
    }
    // A page this program wrote itself, so a file address. Opened on the UI thread like every link
    // (see _open_url_async).
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (!QDesktopServices::openUrl(url)) {
        get_logger().warning(QStringLiteral("Seite konnte nicht geöffnet werden | datei=%1").arg(url.toLocalFile()));
    }
}

QString SpeechArea::_speech_plan_text() const {
    // Without a finished plan only this sentence is returned, even when a diagnostic run has been
    // recorded.
    if (!last_speech_plan_) {
        return QStringLiteral("Seit diesem App-Start wurde noch keine Vorleseplanung abgeschlossen.");
    }
    const SpeechPlanRecord& plan = *last_speech_plan_;
    QStringList lines{
        QStringLiteral("Letzte Vorleseplanung: %1").arg(time_or_unknown_text(plan.planned_iso)),
        QStringLiteral("Globales Vorlesen bei der Planung: %1").arg(on_off_text(plan.global_sound_enabled)),
        QStringLiteral("Vorlesen verschieben bei der Planung: %1").arg(on_off_text(plan.speech_deferred)),
        QStringLiteral("Neue Meldungen: %1").arg(plan.new_count),
        QStringLiteral("An die Sprachausgabe übergeben: %1").arg(plan.queued_count),
        QStringLiteral("Für später vorgemerkt: %1").arg(plan.deferred_count),
        QStringLiteral("Stumm, weil der Feed Vorlesen=Nein hat: %1").arg(plan.muted_count),
        QStringLiteral("Ohne sprechbaren Text nach Filterung: %1").arg(plan.textless_count),
        QStringLiteral("Schon gesehen und deshalb nicht erneut automatisch vorgelesen: %1")
            .arg(plan.already_seen_count),
    };
    // The abort line is added only when the formatted time is non-empty.
    if (const QString abort = format_iso_for_display(last_speech_abort_iso_); !abort.isEmpty()) {
        lines << QStringLiteral("Letzter Zeitlimit-Abbruch: %1").arg(abort);
    }
    if (last_speech_runtime_) {
        const SpeechRunRecord& run = *last_speech_runtime_;
        // An empty backend means the engine has not started the run yet, so a placeholder is shown
        // instead.
        lines << QString() << QStringLiteral("Letzter tatsächlicher Sprachlauf")
              << QStringLiteral("Status: %1").arg(run_status_text(run.status))
              << QStringLiteral("Backend: %1")
                     .arg(run.backend.isEmpty() ? QStringLiteral("noch nicht gestartet") : run.backend)
              << QStringLiteral("Gesprochen bestätigt: %1 von %2")
                     .arg(run.spoken_count)
                     .arg(run.requested_count)
              << QStringLiteral("Dauer: %1 s").arg(_format_latency_seconds(run.elapsed_seconds));
        if (!run.error.isEmpty()) {
            lines << QStringLiteral("Fehler: %1").arg(run.error);
        }
    }
    // Each group holds at most SPEECH_PLAN_MAX_LINES lines, while the counts above are full
    // totals. A plan with 45 queued headlines shows 45 in the count but lists 30.
    append_group(lines, QStringLiteral("Übergeben"), plan.queued);
    append_group(lines, QStringLiteral("Für später vorgemerkt"), plan.deferred);
    append_group(lines, QStringLiteral("Stumm"), plan.muted);
    append_group(lines, QStringLiteral("Ohne sprechbaren Text"), plan.textless);
    append_group(lines, QStringLiteral("Schon gesehen"), plan.already_seen);
    return lines.join(u'\n');
}

void SpeechArea::_speak_diagnostics_sample(const QString& text, const QString& language) {
    const QString batch_id = _new_speech_batch_id(QStringLiteral("diagnose"));
    // The sample is registered as a pending batch with no headlines. Its result is then found and
    // removed, but it confirms nothing and adds nothing to the lists. The runtime record asks for
    // 1 item.
    pending_speech_batches_.insert(batch_id, {});
    last_speech_runtime_ =
        SpeechRunRecord{batch_id, utc_now_iso(), {}, 1, 0, QStringLiteral("wartet"), {}, 0.0, {}};
    if (speech_) {
        speech_->speak_many_by_language({{text, language, QStringLiteral("Diagnose")}}, batch_id);
    }
}

} // namespace merevane
