/*
 * Plans, hands over and settles speech for SpeechArea. After a check, _plan_speech_after_check
 * sorts the fresh headlines into muted, textless and speakable, and either stores the speakable
 * ones in the settings' deferred list or queues them as a batch. _queue_speech_payload registers
 * each batch in pending_speech_batches_, records it as delivered, and passes it to SpeechService
 * at once or after a delay. The service's callbacks post to the UI queue, and the constructor's
 * handlers route those posts to _handle_speech_result and _handle_speech_status, which split a
 * batch into confirmed and unconfirmed headlines. Aborts and quitting close pending batches that
 * got no result by recording them as unconfirmed. The toggles, rate and time-limit settings are
 * saved and pushed to the service.
 */
#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/check_area.h"
#include "merevane_tray/gui_latency.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/tray_area.h"
#include "merevane_tray/voice_area.h"
#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "rss_service/parse.h"
#include "settings_store/seen_bookkeeping.h"
#include "ui/speech/speech_queue_window.h"
#include "ui/system/plain_text.h"
#include "ui/system/text_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <exception>

namespace merevane {

namespace {

// Caps the lines per group kept in a speech plan; the plan's counts are not capped.
constexpr int SPEECH_PLAN_MAX_LINES = 30;
constexpr int SPEECH_QUEUE_TEXT_MAX_LINES = 50;
// A title longer than PLAN_TITLE_MAX_CHARS is cut to PLAN_TITLE_CUT_CHARS and "..." is appended. A
// 200-character title becomes at most 177 characters plus "...", which is 180.
constexpr int PLAN_TITLE_MAX_CHARS = 180;
constexpr int PLAN_TITLE_CUT_CHARS = 177;

// Used as the batch id of the result built when cancelled batches are finalised. Every headline
// taken in one finalisation is recorded under this single id.
const char* const FINALIZED_ABORT_BATCH_ID = "manueller-abbruch";
const char* const FINALIZED_ABORT_ERROR =
    "Die Sprachausgabe wurde manuell abgebrochen, bevor eine Rückmeldung geliefert wurde.";
// Goes into the backend field of the result recorded at quit, in place of an engine name.
const char* const QUIT_BACKEND = "Beenden des Programms";
const char* const QUIT_ERROR =
    "Das Programm wurde beendet, bevor die Sprachausgabe eine Rückmeldung geliefert hat.";

// Used in log lines. on_off below gives the display text for the queue window.
QString bool_text(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString on_off(bool value) {
    return value ? QStringLiteral("Ein") : QStringLiteral("Aus");
}

// Copies each language-to-voice pair, in the map's order, into the map type the speech service
// takes.
LanguageVoiceMap voice_map_of(const OrderedMap<QString>& voices) {
    LanguageVoiceMap map;
    for (const auto& [language, voice] : voices) {
        map.insert(language, voice);
    }
    return map;
}

double round_to_millis(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

// Takes the first limit headlines in the order given; callers sort where order matters.
QStringList plan_lines(const SpeechArea& app, const QList<Headline>& headlines, int limit) {
    QStringList lines;
    for (qsizetype i = 0; i < headlines.size() && i < limit; ++i) {
        lines.append(app._speech_plan_line(headlines[i]));
    }
    return lines;
}

// The headlines newest first, each with its speech text; headlines without one are left out.
SpeechArea::SpeechPayload speakable_payload(const SpeechArea& app, const QList<Headline>& headlines) {
    SpeechArea::SpeechPayload payload;
    // Because the list is sorted before filtering, batch positions, and so spoken_indexes in a
    // result, follow sort_headlines order.
    for (const Headline& headline : sort_headlines(headlines)) {
        QString text = app._speech_text(headline);
        if (!text.isEmpty()) {
            payload.append({headline, std::move(text)});
        }
    }
    return payload;
}

SpeechArea::SpeechDialogs default_speech_dialogs() {
    SpeechArea::SpeechDialogs dialogs;
    // The default dialogs use message boxes without a parent. question is true only for Yes, and
    // ask_integer returns nullopt when the user cancels.
    dialogs.information = [](const QString& text) {
        ui::plain_message_box(QMessageBox::Information, QLatin1String(APP_NAME), text);
    };
    dialogs.question = [](const QString& text) {
        return ui::plain_message_box(QMessageBox::Question, QLatin1String(APP_NAME), text,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    dialogs.ask_integer = [](const QString& prompt, int value, int minimum,
                             int maximum) -> std::optional<int> {
        bool ok = false;
        const int chosen =
            QInputDialog::getInt(nullptr, QLatin1String(APP_NAME), prompt, value, minimum, maximum, 1, &ok);
        return ok ? std::optional<int>(chosen) : std::nullopt;
    };
    return dialogs;
}

} // namespace

void SpeechArea::_init_speech() {
    // Must be created before the seeding call below, which reads the delivered history through it.
    speech_histories_ = std::make_shared<SpeechHistories>(ctx_.store.base_dir());
    speech_dialogs_ = default_speech_dialogs();
    _seed_seen_from_delivered_speech_history();

    SpeechServiceOptions options;
    options.voice_id = ctx_.settings.speech_voice_id;
    options.language_voice_ids = voice_map_of(ctx_.settings.language_voice_ids);
    options.rate_percent = ctx_.settings.speech_rate_percent;
    options.batch_seconds = ctx_.settings.speech_batch_seconds;
    // The callbacks run on the speech thread: they only post, and hold the queue rather than the app.
    const UiQueuePtr queue = ctx_.ui_queue;
    options.status_callback = [queue](const QString& status) {
        queue->post(QStringLiteral("speech_status"), status);
    };
    options.result_callback = [queue](const SpeechResult& result) {
        queue->post(QStringLiteral("speech_result"), result);
    };
    // Like the other callbacks, the beep is posted as a ui_callback so that QApplication::beep
    // runs on the UI thread.
    options.beep = [queue] {
        queue->post(QStringLiteral("ui_callback"), std::function<void()>([] { QApplication::beep(); }));
    };
    options.primary_engine = ctx_.timings.speech.primary_engine;
    options.fallback_engine = ctx_.timings.speech.fallback_engine;
    options.primary_backend = ctx_.timings.speech.primary_backend;
    options.fallback_backend = ctx_.timings.speech.fallback_backend;
    options.clock = ctx_.timings.speech.clock;
    options.voice_lists_running = areas_.voice->voice_lists_running();
    speech_ = std::make_unique<SpeechService>(std::move(options));

    // The latency monitor sees whether a check is running and how many batches still wait for a
    // result.
    ctx_.latency->set_activity_probe([this] {
        return GuiActivity{areas_.check->check_running(), static_cast<int>(pending_speech_batches_.size())};
    });
    // Single shot, started by arm_deferred_speech_release. Its timeout releases deferred speech
    // only if _flush_deferred_speech_if_possible allows it, and errors are handled by
    // ctx_.guarded.
    deferred_speech_start_timer_.setSingleShot(true);
    connect(&deferred_speech_start_timer_, &QTimer::timeout, this,
            [this] { ctx_.guarded("deferred_speech", [this] { _flush_deferred_speech_if_possible(); }); });
}

QString SpeechArea::_speech_text(const Headline& headline) const {
    return headline_speech_text(headline);
}

// The id has the form prefix|ISO time|nanoseconds. If a pending batch already has that id, the
// counter goes up by one until the id is free, so two calls in the same nanosecond still get
// different ids. Only pending ids are checked.
QString SpeechArea::_new_speech_batch_id(const QString& prefix) const {
    const auto now = std::chrono::system_clock::now();
    qint64 nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const QString iso = utc_now_iso();
    QString id;
    do {
        id = QStringLiteral("%1|%2|%3").arg(prefix, iso, QString::number(nanoseconds++));
    } while (pending_speech_batches_.contains(id));
    return id;
}

void SpeechArea::_queue_speech_payload(const SpeechPayload& payload, const QString& prefix,
                                       const QString& reason, int delay_ms) {
    // An empty payload creates no batch, no delivered record and no runtime record.
    if (payload.isEmpty()) {
        return;
    }
    const QString batch_id = _new_speech_batch_id(prefix);
    QList<Headline> headlines;
    QList<QStringList> items;
    headlines.reserve(payload.size());
    items.reserve(payload.size());
    for (const auto& [headline, text] : payload) {
        headlines.append(headline);
        // Each item is the text, the language and a label: the feed URL, or the source when the
        // headline has no feed URL.
        items.append(
            {text, headline.language, headline.feed_url.isEmpty() ? headline.source : headline.feed_url});
    }
    // Registered before hand-over so that both _hand_over_speech_batch and _handle_speech_result
    // can find the batch. The runtime record shows it as waiting until a result arrives.
    pending_speech_batches_.insert(batch_id, headlines);
    last_speech_runtime_ = SpeechRunRecord{
        batch_id, utc_now_iso(), {}, static_cast<int>(headlines.size()), 0, QStringLiteral("wartet"),
        {},       0.0,           {}};
    // Counted as delivered at hand-over, before anything is spoken.
    _record_delivered_speech_headlines(headlines, reason, batch_id);
    // While a delayed hand-over waits, its id stays in speech_handover_waiting_, which
    // abort_speech_now uses to leave it out. The timer uses this as its context object, so it does
    // not fire after SpeechArea is gone.
    if (delay_ms > 0) {
        speech_handover_waiting_.insert(batch_id);
        QTimer::singleShot(delay_ms, this, [this, batch_id, items] {
            speech_handover_waiting_.remove(batch_id);
            ctx_.guarded("speech_handover", [&] { _hand_over_speech_batch(batch_id, items); });
        });
    } else {
        _hand_over_speech_batch(batch_id, items);
    }
    _refresh_speech_queue_window();
    areas_.voice->_refresh_speech_diagnostics_window();
}

void SpeechArea::_hand_over_speech_batch(const QString& batch_id, const QList<QStringList>& items) {
    // "Alles gelesen" may have dropped the batch while its hand-over waited.
    if (!pending_speech_batches_.contains(batch_id) || !speech_) {
        return;
    }
    // The delivered record written above stays even when the batch is dropped here.
    if (speech_->speak_many_by_language(items, batch_id) == 0) {
        // Nothing was queued, so no result will ever come for it.
        pending_speech_batches_.remove(batch_id);
        get_logger().warning(
            QStringLiteral("Vorlese-Stapel ohne sprechbaren Text verworfen | batch=%1").arg(batch_id));
        _refresh_speech_queue_window();
    }
}

void SpeechArea::_handle_speech_result(const SpeechResult& result) {
    QList<Headline> headlines;
    // An unknown batch id, for example one already finalised by an abort, leaves headlines empty,
    // so nothing is confirmed or recorded.
    if (const QList<Headline>* pending = pending_speech_batches_.find(result.batch_id)) {
        headlines = *pending;
        pending_speech_batches_.remove(result.batch_id);
    }
    const qsizetype count = headlines.size();
    QList<bool> confirmed_flags(count, false);
    // spoken_indexes, when present, mark exact positions and ignore out-of-range ones. Otherwise
    // the first spoken_count headlines are confirmed after clamping. With 5 headlines, a count of
    // 7 confirms all 5 and a count of -1 confirms none.
    if (!result.spoken_indexes.isEmpty()) {
        for (const int index : result.spoken_indexes) {
            if (index >= 0 && index < count) {
                confirmed_flags[index] = true;
            }
        }
    } else {
        const qsizetype spoken = std::clamp<qsizetype>(result.spoken_count, 0, count);
        for (qsizetype i = 0; i < spoken; ++i) {
            confirmed_flags[i] = true;
        }
    }
    QList<Headline> confirmed;
    QList<Headline> remaining;
    for (qsizetype i = 0; i < count; ++i) {
        (confirmed_flags[i] ? confirmed : remaining).append(headlines[i]);
    }

    // Replaces the waiting record with the final one, using the current time and the elapsed time
    // rounded to milliseconds.
    last_speech_runtime_ = SpeechRunRecord{result.batch_id,     {},
                                           utc_now_iso(),       result.requested_count,
                                           result.spoken_count, result.status,
                                           result.backend,      round_to_millis(result.elapsed_seconds),
                                           result.error};
    const bool completed = result.status == QLatin1String("completed");
    // What the engine confirmed was heard, whatever ended the batch (closing the popup aborts speech).
    if (!confirmed.isEmpty()) {
        _record_spoken_headlines(confirmed);
        _clear_confirmed_unconfirmed_speech(confirmed);
        ctx_.save_settings();
    }
    // Leftovers are recorded as unconfirmed only when the run did not complete or reported fewer
    // spoken items than the batch held. The other branches only log.
    if (!remaining.isEmpty() && (!completed || result.spoken_count < count)) {
        _record_unconfirmed_speech_headlines(remaining, result);
        get_logger().warning(QStringLiteral("Nicht bestätigte Vorlesungen protokolliert; bereits übergebene "
                                            "Meldungen bleiben als gesehen markiert | anzahl=%1")
                                 .arg(remaining.size()));
    } else if (!completed) {
        get_logger().warning(
            QStringLiteral(
                "Vorlesen nicht vollständig abgeschlossen | status=%1 | backend=%2 | gesprochen=%3/%4 | "
                "fehler=%5")
                .arg(result.status, result.backend)
                .arg(result.spoken_count)
                .arg(result.requested_count)
                .arg(result.error));
    } else if (count > 0 && confirmed.isEmpty()) {
        get_logger().warning(
            QStringLiteral("Vorlesen ohne bestätigte Meldung beendet | backend=%1 | angefordert=%2")
                .arg(result.backend)
                .arg(result.requested_count));
    }
    _refresh_speech_queue_window();
    areas_.voice->_refresh_speech_diagnostics_window();
}

void SpeechArea::_handle_speech_status(const QString& text) {
    speech_status_var_ = text;
    areas_.voice->_sync_voice_selector();
    _refresh_speech_queue_window();
    // Status texts are compared exactly. An abort text also stamps the abort time shown in the
    // plan and queue texts.
    if (text == QLatin1String("Vorlesen abgebrochen")) {
        last_speech_abort_iso_ = utc_now_iso();
        areas_.voice->_refresh_speech_diagnostics_window();
    }
    // These texts mean the engine started speaking or finished, so the wait window is hidden.
    if (text.startsWith(QLatin1String("Spricht:")) || text == QLatin1String("Vorlesen fehlgeschlagen") ||
        text == QLatin1String("Vorlesen bereit") || text == QLatin1String("Vorlesen abgebrochen")) {
        areas_.voice->_hide_speech_wait_window();
    }
}

void SpeechArea::_remember_deferred_speech_headlines(const QList<Headline>& headlines) {
    if (headlines.isEmpty()) {
        return;
    }
    // Merged by uid: a newer headline replaces the older one with the same uid in its place.
    OrderedMap<Headline> merged;
    // Existing entries are inserted first so that they keep their places. New headlines without a
    // uid are skipped, while existing entries are kept as they are.
    for (const Headline& headline : ctx_.settings.deferred_speech_headlines) {
        merged.insert(headline.uid, headline);
    }
    for (const Headline& headline : headlines) {
        if (!headline.uid.isEmpty()) {
            merged.insert(headline.uid, headline);
        }
    }
    QList<Headline> list;
    list.reserve(merged.size());
    for (const auto& entry : merged) {
        list.append(entry.second);
    }
    // Sorting before truncating keeps the first MAX_DEFERRED_SPEECH_HEADLINES in sort order, and
    // the rest are dropped.
    ctx_.settings.deferred_speech_headlines = sort_headlines(list).mid(0, MAX_DEFERRED_SPEECH_HEADLINES);
    ctx_.save_settings();
    _refresh_speech_queue_window();
    get_logger().info(QStringLiteral("Vorlesen verschoben | anzahl=%1 | gesamt=%2")
                          .arg(headlines.size())
                          .arg(ctx_.settings.deferred_speech_headlines.size()));
}

void SpeechArea::_flush_deferred_speech_if_possible() {
    // Runs only when deferral is off, speech is on and something is waiting.
    if (ctx_.settings.speech_deferred || !ctx_.settings.sound_enabled ||
        ctx_.settings.deferred_speech_headlines.isEmpty()) {
        return;
    }
    _release_deferred_speech();
}

// Does not check whether speech is on. speak_deferred_speech_now relies on this to speak on
// request.
void SpeechArea::_release_deferred_speech() {
    if (ctx_.settings.deferred_speech_headlines.isEmpty()) {
        return;
    }
    const SpeechPayload payload = speakable_payload(*this, ctx_.settings.deferred_speech_headlines);
    // The list is cleared and saved before queuing, so headlines without speech text leave the
    // list without being spoken.
    ctx_.settings.deferred_speech_headlines.clear();
    ctx_.save_settings();
    if (!payload.isEmpty()) {
        _queue_speech_payload(payload, QStringLiteral("verschoben"),
                              QStringLiteral("nach Aufheben von Vorlesen verschieben"));
    }
    _refresh_speech_queue_window();
    areas_.voice->_refresh_speech_diagnostics_window();
}

// Overwrites the previous plan. The group lists keep at most SPEECH_PLAN_MAX_LINES lines, while
// the counts are full.
void SpeechArea::_remember_speech_plan(const QList<Headline>& fresh, const QList<Headline>& queued,
                                       const QList<Headline>& muted, const QList<Headline>& textless,
                                       const QList<Headline>& already_seen, const QList<Headline>& deferred) {
    SpeechPlanRecord plan;
    plan.planned_iso = utc_now_iso();
    plan.global_sound_enabled = ctx_.settings.sound_enabled;
    plan.speech_deferred = ctx_.settings.speech_deferred;
    plan.new_count = static_cast<int>(fresh.size());
    plan.queued_count = static_cast<int>(queued.size());
    plan.muted_count = static_cast<int>(muted.size());
    plan.textless_count = static_cast<int>(textless.size());
    plan.already_seen_count = static_cast<int>(already_seen.size());
    plan.deferred_count = static_cast<int>(deferred.size());
    plan.queued = plan_lines(*this, queued, SPEECH_PLAN_MAX_LINES);
    plan.muted = plan_lines(*this, muted, SPEECH_PLAN_MAX_LINES);
    plan.textless = plan_lines(*this, textless, SPEECH_PLAN_MAX_LINES);
    plan.already_seen = plan_lines(*this, already_seen, SPEECH_PLAN_MAX_LINES);
    plan.deferred = plan_lines(*this, deferred, SPEECH_PLAN_MAX_LINES);
    last_speech_plan_ = std::move(plan);
}

QString SpeechArea::_speech_plan_line(const Headline& headline) const {
    QString when = format_iso_for_display(_speech_headline_time_iso(headline));
    if (when.isEmpty()) {
        when = QStringLiteral("ohne Datum");
    }
    // Falls back to the summary when there is no title. A long text is cut, trailing spaces are
    // removed, and "..." is appended.
    QString title = (headline.title.isEmpty() ? headline.summary : headline.title).trimmed();
    if (title.size() > PLAN_TITLE_MAX_CHARS) {
        title = title.left(PLAN_TITLE_CUT_CHARS);
        while (!title.isEmpty() && title.back().isSpace()) {
            title.chop(1);
        }
        title += QStringLiteral("...");
    }
    return QStringLiteral("- %1 | %2 | %3 | %4").arg(when, headline.source, headline.category, title);
}

// The result is kept in last_speech_plan_ for the plan text, and speakable headlines are queued or
// deferred.
void SpeechArea::_plan_speech_after_check(const CheckSplit& split) {
    // split.fresh_speech_texts must hold one text per fresh headline at the same index, because
    // the loop reads it by position.
    const QList<Headline>& sorted = split.fresh;
    const QList<Headline>& already_seen = split.already_seen;
    if (sorted.isEmpty()) {
        // With nothing new, the plan still records the already-seen headlines. Deferred is left to
        // its default.
        _remember_speech_plan({}, {}, {}, {}, already_seen);
        return;
    }
    // The first configured feed of an address decides; an address of no feed speaks.
    QHash<QString, bool> feed_speech;
    for (const FeedConfig& feed : ctx_.settings.feeds) {
        if (!feed_speech.contains(feed.url)) {
            feed_speech.insert(feed.url, feed.speech_enabled);
        }
    }
    QList<Headline> muted;
    QList<Headline> textless;
    QList<Headline> speakable;
    SpeechPayload payload;
    speakable.reserve(sorted.size());
    payload.reserve(sorted.size());
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const Headline& headline = sorted[i];
        // A headline whose feed URL matches no configured feed is not muted.
        if (!feed_speech.value(headline.feed_url, true)) {
            muted.append(headline);
            continue;
        }
        const QString& text = split.fresh_speech_texts[i];
        if (text.isEmpty()) {
            textless.append(headline);
        } else {
            speakable.append(headline);
            payload.append({headline, text});
        }
    }
    QList<Headline> queued;
    QList<Headline> deferred;
    // With speech off, speakable headlines are neither queued nor deferred. They appear in the
    // plan only in the count of new headlines.
    if (ctx_.settings.sound_enabled && !speakable.isEmpty()) {
        if (ctx_.settings.speech_deferred) {
            _remember_deferred_speech_headlines(speakable);
            deferred = speakable;
        } else {
            // Automatic batches wait AUTO_SPEECH_DELAY_MS before hand-over.
            _queue_speech_payload(payload, QStringLiteral("auto"), QStringLiteral("automatisch übergeben"),
                                  AUTO_SPEECH_DELAY_MS);
            queued = speakable;
        }
    }
    _remember_speech_plan(sorted, queued, muted, textless, already_seen, deferred);
    get_logger().info(
        QStringLiteral("Vorlesen geplant | global=%1 | verschoben=%2 | neu=%3 | uebergeben=%4 | "
                       "aufgeschoben=%5 | stumm=%6 | ohne_sprechtext=%7 | schon_gesehen=%8")
            .arg(bool_text(ctx_.settings.sound_enabled), bool_text(ctx_.settings.speech_deferred))
            .arg(sorted.size())
            .arg(queued.size())
            .arg(deferred.size())
            .arg(muted.size())
            .arg(textless.size())
            .arg(already_seen.size()));
}

void SpeechArea::abort_speech_now(const QString& reason) {
    if (speech_) {
        speech_->cancel_current();
    }
    last_speech_abort_iso_ = utc_now_iso();
    // Only the batches pending now: a headline asked for again right after the abort is a new batch that
    // is spoken and recorded normally. A batch whose delayed hand-over is still waiting goes to the
    // service after the abort and gets its own result.
    QStringList batch_ids;
    for (const auto& entry : pending_speech_batches_) {
        if (!speech_handover_waiting_.contains(entry.first)) {
            batch_ids.append(entry.first);
        }
    }
    // Finalising waits abort_finalize_ms. A result that arrives in the meantime removes its batch
    // first, and finalising skips ids that are no longer pending.
    QTimer::singleShot(ctx_.timings.speech.abort_finalize_ms, this, [this, reason, batch_ids] {
        ctx_.guarded("speech_abort",
                     [&] { _finalize_cancelled_speech_batches_without_result(reason, batch_ids); });
    });
    _refresh_speech_queue_window();
    areas_.voice->_refresh_speech_diagnostics_window();
    get_logger().info(QStringLiteral("Vorlesen abgebrochen | grund=%1").arg(reason));
}

void SpeechArea::_finalize_cancelled_speech_batches_without_result(
    const QString& reason, const std::optional<QStringList>& batch_ids) {
    if (pending_speech_batches_.isEmpty()) {
        return;
    }
    const QStringList ids = batch_ids ? *batch_ids : pending_speech_batches_.keys();
    QList<Headline> headlines;
    bool taken = false;
    for (const QString& id : ids) {
        if (const QList<Headline>* batch = pending_speech_batches_.find(id)) {
            headlines.append(*batch);
            pending_speech_batches_.remove(id);
            taken = true;
        }
    }
    if (!taken) {
        return;
    }
    // All taken headlines are recorded as one aborted entry, with the abort reason in the backend
    // field.
    SpeechResult result;
    result.batch_id = QLatin1String(FINALIZED_ABORT_BATCH_ID);
    result.status = QStringLiteral("aborted");
    result.backend = reason;
    result.error = QString::fromUtf8(FINALIZED_ABORT_ERROR);
    _record_unconfirmed_speech_headlines(headlines, result);
    _refresh_speech_queue_window();
    areas_.voice->_refresh_speech_diagnostics_window();
}

// Nothing is recorded as unconfirmed. A delayed hand-over timer still fires, but it finds its
// batch gone and returns.
void SpeechArea::_drop_pending_speech() {
    pending_speech_batches_.clear();
    speech_handover_waiting_.clear();
    if (speech_) {
        speech_->cancel_current();
    }
    last_speech_abort_iso_ = utc_now_iso();
}

// The service is stopped first, then delivered-list jobs get up to QUIT_ARCHIVE_WAIT_MS, and then
// the unconfirmed entry is written.
void SpeechArea::_stop_speech_for_quit() {
    if (speech_) {
        speech_->stop();
    }
    _wait_for_speech_list_jobs(QUIT_ARCHIVE_WAIT_MS);
    if (pending_speech_batches_.isEmpty()) {
        return;
    }
    // No result can come any more: what was handed over but not confirmed is recorded before the last save.
    QList<Headline> headlines = _pending_speech_headlines();
    pending_speech_batches_.clear();
    speech_handover_waiting_.clear();
    SpeechResult result;
    result.batch_id = QStringLiteral("beenden");
    result.status = QStringLiteral("aborted");
    result.backend = QString::fromUtf8(QUIT_BACKEND);
    result.error = QString::fromUtf8(QUIT_ERROR);
    _record_unconfirmed_speech_headlines(headlines, result);
}

// Concatenates the headlines of every pending batch in the map's order, without sorting.
QList<Headline> SpeechArea::_pending_speech_headlines() const {
    QList<Headline> headlines;
    for (const auto& entry : pending_speech_batches_) {
        headlines.append(entry.second);
    }
    return headlines;
}

void SpeechArea::speak_headlines_manually(const QList<Headline>& headlines, const QString& reason,
                                          const QString& empty_message) {
    // Sorted and filtered like deferred speech. Manual batches are handed over without a delay,
    // and if nothing is speakable the message is shown through the information hook when it is
    // set.
    const SpeechPayload payload = speakable_payload(*this, headlines);
    if (payload.isEmpty()) {
        if (speech_dialogs_.information) {
            speech_dialogs_.information(empty_message);
        }
        return;
    }
    _queue_speech_payload(payload, QStringLiteral("manuell"), reason);
}

QList<Headline> SpeechArea::_latest_headlines_for_feed(const QString& feed_url, int limit) const {
    QList<Headline> matching;
    for (const Headline& headline : ctx_.settings.recent_headlines) {
        if (headline.feed_url == feed_url) {
            matching.append(headline);
        }
    }
    // Takes the newest headlines first; a negative limit gives an empty list.
    return sort_headlines(matching).mid(0, std::max(0, limit));
}

void SpeechArea::toggle_sound() {
    ctx_.settings.sound_enabled = !ctx_.settings.sound_enabled;
    ctx_.save_settings();
    areas_.tray->_refresh_tray();
    get_logger().info(
        QStringLiteral("Vorlesen geändert | aktiv=%1").arg(bool_text(ctx_.settings.sound_enabled)));
    // Switching speech on while deferral is off releases anything that was deferred.
    if (ctx_.settings.sound_enabled && !ctx_.settings.speech_deferred) {
        _flush_deferred_speech_if_possible();
    }
}

void SpeechArea::toggle_deferred_speech() {
    ctx_.settings.speech_deferred = !ctx_.settings.speech_deferred;
    ctx_.save_settings();
    areas_.tray->_refresh_tray();
    areas_.voice->_refresh_speech_diagnostics_window();
    get_logger().info(QStringLiteral("Vorlesen verschieben geändert | aktiv=%1")
                          .arg(bool_text(ctx_.settings.speech_deferred)));
    // Switching deferral off releases waiting headlines, but only if speech is on, because the
    // flush checks that itself.
    if (!ctx_.settings.speech_deferred) {
        _flush_deferred_speech_if_possible();
    }
}

void SpeechArea::apply_speech_rate(const QString& text) {
    // The text is sanitised before it is stored or passed to the service; the slider variant below
    // does the same without logging.
    const int percent = sanitize_speech_rate_percent(text);
    ctx_.settings.speech_rate_percent = percent;
    if (speech_) {
        speech_->set_rate_percent(percent);
    }
    areas_.voice->_sync_voice_selector();
    ctx_.save_settings();
    get_logger().info(QStringLiteral("Vorlesetempo geändert | prozent=%1").arg(percent));
}

void SpeechArea::apply_speech_rate_from_slider(int value) {
    const int percent = sanitize_speech_rate_percent(static_cast<double>(value));
    ctx_.settings.speech_rate_percent = percent;
    if (speech_) {
        speech_->set_rate_percent(percent);
    }
    areas_.voice->_sync_voice_selector();
    ctx_.save_settings();
}

void SpeechArea::configure_speech_time_limit() {
    ctx_.open_modal_dialog([this] { _ask_speech_time_limit(); });
}

void SpeechArea::_ask_speech_time_limit() {
    if (!speech_dialogs_.ask_integer) {
        return;
    }
    // The stored value is sanitised before it is offered, and the chosen value is sanitised again
    // before it is stored. Cancelling changes nothing.
    const int current =
        sanitize_speech_batch_seconds(static_cast<double>(ctx_.settings.speech_batch_seconds));
    const std::optional<int> chosen = speech_dialogs_.ask_integer(
        QStringLiteral("Vorlese-Zeitlimit je Feed in Sekunden.\n\nErlaubt sind 10 bis 600 Sekunden."),
        current, MIN_SPEECH_BATCH_SECONDS, MAX_SPEECH_BATCH_SECONDS);
    if (!chosen) {
        return;
    }
    const int seconds = sanitize_speech_batch_seconds(static_cast<double>(*chosen));
    ctx_.settings.speech_batch_seconds = seconds;
    if (speech_) {
        speech_->set_batch_seconds(seconds);
    }
    ctx_.save_settings();
    areas_.tray->_refresh_tray();
    areas_.voice->_refresh_speech_diagnostics_window();
    get_logger().info(QStringLiteral("Vorlese-Zeitlimit geändert | sekunden=%1").arg(seconds));
}

void SpeechArea::show_speech_queue() {
    ui::SpeechQueueActions actions;
    // Each window action runs under ctx_.guarded with the same tag.
    actions.speak_deferred_now = [this] {
        ctx_.guarded("speech_queue", [this] { speak_deferred_speech_now(); });
    };
    actions.clear_deferred = [this] {
        ctx_.guarded("speech_queue", [this] { clear_deferred_speech_queue(); });
    };
    actions.export_queue = [this] { ctx_.guarded("speech_queue", [this] { open_speech_queue_export(); }); };
    actions.open_unconfirmed = [this] {
        ctx_.guarded("speech_queue", [this] { open_unconfirmed_speech_list(); });
    };
    actions.open_delivered = [this] {
        ctx_.guarded("speech_queue", [this] { open_delivered_speech_list(); });
    };
    ui::show_speech_queue_window(ctx_.text_window_registry(), _speech_queue_text(), actions);
}

void SpeechArea::_refresh_speech_queue_window() {
    // Rebuilds the text only when the queue window exists.
    if (!ctx_.text_windows ||
        ctx_.text_windows->window(QLatin1String(ui::SPEECH_QUEUE_WINDOW_KEY)) == nullptr) {
        return;
    }
    ui::refresh_speech_queue_window(ctx_.text_windows.get(), _speech_queue_text());
}

// Each group lists at most SPEECH_QUEUE_TEXT_MAX_LINES headlines. Deferred headlines are sorted,
// while pending ones keep batch order.
QString SpeechArea::_speech_queue_text() const {
    const QList<Headline> deferred = sort_headlines(ctx_.settings.deferred_speech_headlines);
    const QList<Headline> pending = _pending_speech_headlines();
    QStringList lines{
        QStringLiteral("Vorlese-Warteschlange"),
        QString(),
        QStringLiteral("Vorlesen verschieben: %1").arg(on_off(ctx_.settings.speech_deferred)),
        QStringLiteral("Aufgeschoben: %1").arg(deferred.size()),
        QStringLiteral("An Sprachausgabe übergeben, noch ohne Rückmeldung: %1").arg(pending.size()),
        QStringLiteral("Aktueller Status: %1").arg(speech_status_var_)};
    if (last_speech_runtime_) {
        const SpeechRunRecord& run = *last_speech_runtime_;
        lines << QString() << QStringLiteral("Letzter Sprachlauf")
              << QStringLiteral("Status: %1").arg(run.status)
              << QStringLiteral("Angefordert: %1").arg(run.requested_count)
              << QStringLiteral("Bestätigt: %1").arg(run.spoken_count)
              << QStringLiteral("Dauer: %1 s").arg(_format_latency_seconds(run.elapsed_seconds))
              << QStringLiteral("Backend: %1")
                     .arg(run.backend.isEmpty() ? QStringLiteral("noch nicht gestartet") : run.backend);
        if (!run.error.isEmpty()) {
            lines << QStringLiteral("Fehler: %1").arg(run.error);
        }
    }
    lines << QString() << QStringLiteral("Aufgeschoben");
    const QStringList deferred_lines = plan_lines(*this, deferred, SPEECH_QUEUE_TEXT_MAX_LINES);
    lines << (deferred_lines.isEmpty() ? QStringList{QStringLiteral("- Keine.")} : deferred_lines);
    lines << QString() << QStringLiteral("Noch ohne Rückmeldung");
    const QStringList pending_lines = plan_lines(*this, pending, SPEECH_QUEUE_TEXT_MAX_LINES);
    lines << (pending_lines.isEmpty() ? QStringList{QStringLiteral("- Keine.")} : pending_lines);
    return lines.join(QLatin1Char('\n'));
}

void SpeechArea::speak_deferred_speech_now() {
    if (ctx_.settings.deferred_speech_headlines.isEmpty()) {
        if (speech_dialogs_.information) {
            speech_dialogs_.information(QStringLiteral("Die Vorlese-Warteschlange ist leer."));
        }
        return;
    }
    // Deferral is switched off and saved so that new headlines after this request are not deferred
    // again.
    ctx_.settings.speech_deferred = false;
    ctx_.save_settings();
    areas_.tray->_refresh_tray();
    // An explicit request: spoken even while speech is switched off, as on-demand speech is; the switch
    // itself stays as it is.
    _release_deferred_speech();
    _refresh_speech_queue_window();
}

void SpeechArea::clear_deferred_speech_queue() {
    const qsizetype count = ctx_.settings.deferred_speech_headlines.size();
    if (count == 0) {
        if (speech_dialogs_.information) {
            speech_dialogs_.information(QStringLiteral("Die Vorlese-Warteschlange ist bereits leer."));
        }
        return;
    }
    // Without a question hook, or when the answer is No, the queue stays as it is.
    if (!speech_dialogs_.question ||
        !speech_dialogs_.question(QStringLiteral("%1 aufgeschobene Vorlesungen löschen?").arg(count))) {
        return;
    }
    ctx_.settings.deferred_speech_headlines.clear();
    ctx_.save_settings();
    _refresh_speech_queue_window();
    areas_.voice->_refresh_speech_diagnostics_window();
    get_logger().info(QStringLiteral("Aufgeschobene Vorlese-Warteschlange geleert | anzahl=%1").arg(count));
}

SpeechArea::SpeechArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {
    // These handlers receive what the service callbacks set up in _init_speech post to the UI
    // queue.
    ctx_.on_ui_message<SpeechResult>(QStringLiteral("speech_result"),
                                     [this](const SpeechResult& payload) { _handle_speech_result(payload); });
    ctx_.on_ui_message<QString>(QStringLiteral("speech_status"),
                                [this](const QString& payload) { _handle_speech_status(payload); });
}

SpeechArea::~SpeechArea() = default;

void SpeechArea::arm_deferred_speech_release() {
    // Starting the timer while it runs restarts the countdown.
    deferred_speech_start_timer_.start(DEFERRED_SPEECH_START_DELAY_MS);
}

void SpeechArea::stop_for_quit() {
    // Stopped first so that no deferred release starts while speech is shutting down.
    deferred_speech_start_timer_.stop();
    _stop_speech_for_quit();
}

} // namespace merevane
