#pragma once

// Speech: planning after a check, the deferred queue, the hand-over to the speech service and the speech
// lists.

#include "merevane_tray/app_context.h"
#include "merevane_tray/check_evaluation.h"
#include "tts_service/speech_service.h"
#include "ui/speech/speech_histories.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <mutex>

namespace merevane {

struct AppAreas;

class SpeechArea : public QObject {
public:
    SpeechArea(AppContext& ctx, const AppAreas& areas);
    ~SpeechArea() override;
    // Start: deferred speech is released a few seconds after start.
    void arm_deferred_speech_release();
    // Quitting: nothing is released any more, and the speech service stops.
    void stop_for_quit();

    // Speech planning.
    // One headline to speak with its speech text.
    using SpeechPayload = QList<std::pair<Headline, QString>>;
    // The last batch handed over, and its result once it came.
    struct SpeechRunRecord {
        QString batch_id;
        QString queued_iso;
        QString finished_iso;
        int requested_count = 0;
        int spoken_count = 0;
        QString status;
        QString backend;
        double elapsed_seconds = 0.0;
        QString error;
    };
    // The last speech decision of a check: counts and the plan lines of the first headlines of each group.
    struct SpeechPlanRecord {
        QString planned_iso;
        bool global_sound_enabled = false;
        bool speech_deferred = false;
        int new_count = 0;
        int queued_count = 0;
        int muted_count = 0;
        int textless_count = 0;
        int already_seen_count = 0;
        int deferred_count = 0;
        QStringList queued;
        QStringList muted;
        QStringList textless;
        QStringList already_seen;
        QStringList deferred;
    };
    // Message boxes, the time-limit dialog and opening a local page; tests replace them.
    struct SpeechDialogs {
        std::function<void(const QString& text)> information;
        std::function<bool(const QString& text)> question;
        // The value, or nothing when cancelled.
        std::function<std::optional<int>(const QString& prompt, int value, int minimum, int maximum)>
            ask_integer;
        std::function<void(const QString& path)> open_local_page;
    };
    QString _speech_text(const Headline& headline) const;
    void _queue_speech_payload(const SpeechPayload& payload, const QString& prefix, const QString& reason,
                               int delay_ms = 0);
    void _handle_speech_result(const SpeechResult& result);
    void _handle_speech_status(const QString& text);
    void _remember_deferred_speech_headlines(const QList<Headline>& headlines);
    void _flush_deferred_speech_if_possible();
    void _remember_speech_plan(const QList<Headline>& fresh, const QList<Headline>& queued,
                               const QList<Headline>& muted, const QList<Headline>& textless,
                               const QList<Headline>& already_seen = {},
                               const QList<Headline>& deferred = {});
    QString _speech_plan_line(const Headline& headline) const;
    void abort_speech_now(const QString& reason = QStringLiteral("manueller Abbruch"));
    // `batch_ids`: the batches pending when the abort came; without it every pending batch.
    void _finalize_cancelled_speech_batches_without_result(const QString& reason,
                                                           const std::optional<QStringList>& batch_ids = {});
    void speak_headlines_manually(const QList<Headline>& headlines,
                                  const QString& reason = QStringLiteral("manuell erneut vorgelesen"),
                                  const QString& empty_message = QStringLiteral(
                                      "Keine gespeicherte Schlagzeile mit sprechbarem Text gefunden."));
    QList<Headline> _latest_headlines_for_feed(const QString& feed_url, int limit = 3) const;
    void toggle_sound();
    void toggle_deferred_speech();
    void apply_speech_rate(const QString& text);
    void apply_speech_rate_from_slider(int value);
    void configure_speech_time_limit();
    void show_speech_queue();
    void _refresh_speech_queue_window();
    QString _speech_queue_text() const;
    void speak_deferred_speech_now();
    void clear_deferred_speech_queue();
    void _record_delivered_speech_headlines(const QList<Headline>& headlines, const QString& reason,
                                            const QString& batch_id);
    void _record_unconfirmed_speech_headlines(const QList<Headline>& headlines, const SpeechResult& result);
    void _clear_confirmed_unconfirmed_speech(const QList<Headline>& headlines);
    void _record_spoken_headlines(const QList<Headline>& headlines);
    QString _write_speech_queue_html();
    void open_speech_queue_export();
    QString _unconfirmed_speech_report_text() const;
    QString _delivered_speech_report_text() const;
    const QString& speech_status_text() const { return speech_status_var_; }
    void set_speech_status_text(const QString& text) { speech_status_var_ = text; }
    const QString& last_speech_abort_iso() const { return last_speech_abort_iso_; }
    const std::optional<SpeechRunRecord>& last_speech_runtime() const { return last_speech_runtime_; }
    const std::optional<SpeechPlanRecord>& last_speech_plan() const { return last_speech_plan_; }
    const OrderedMap<QList<Headline>>& pending_speech_batches() const { return pending_speech_batches_; }
    QList<Headline> _pending_speech_headlines() const;
    SpeechHistories& speech_histories() { return *speech_histories_; }
    // The lock the jobs writing the delivered list hold; readers of that list on other threads take it too.
    std::shared_ptr<std::mutex> delivered_list_lock() const { return delivered_list_lock_; }
    // The last speech plan and run, as the speech diagnostics show them.
    QString _speech_plan_text() const;
    // Hands the sample of the speech diagnostics over as a batch of its own.
    void _speak_diagnostics_sample(const QString& text, const QString& language);
    SpeechService* speech() const { return speech_.get(); }
    void set_speech_dialogs(SpeechDialogs dialogs) { speech_dialogs_ = std::move(dialogs); }
    // Construction steps 6 and 8: seeds the seen maps from the delivered list and starts the speech service.
    void _init_speech();
    // Check-cycle step 11 (speech part) and the plan of step 12.
    void _plan_speech_after_check(const CheckSplit& split);
    // "Alles gelesen": drops the pending batches without recording them and stops the current speech.
    void _drop_pending_speech();
    void _open_local_page(const QString& path);

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    // Hands the deferred headlines over as one batch, whatever the switches say.
    void _release_deferred_speech();
    void _seed_seen_from_delivered_speech_history();
    void open_unconfirmed_speech_list();
    void open_delivered_speech_list();
    // Quitting: stops the service and records the batches still without result as unconfirmed.
    void _stop_speech_for_quit();
    QString _new_speech_batch_id(const QString& prefix) const;

    void _ask_speech_time_limit();
    void _hand_over_speech_batch(const QString& batch_id, const QList<QStringList>& items);
    // Runs one write of a speech list; a failure is logged and the caller goes on.
    bool _guard_speech_list(const char* what, const std::function<void()>& write);
    // Waits up to `timeout_ms` for the jobs writing the delivered-speech list (quitting, tests).
    void _wait_for_speech_list_jobs(int timeout_ms);
    // Shared with the jobs that write the delivered list, which hold `delivered_list_lock_` while they do.
    std::shared_ptr<SpeechHistories> speech_histories_;
    std::shared_ptr<std::mutex> delivered_list_lock_ = std::make_shared<std::mutex>();
    std::unique_ptr<SpeechService> speech_;
    SpeechDialogs speech_dialogs_;
    OrderedMap<QList<Headline>> pending_speech_batches_;
    // Batches whose delayed hand-over has not reached the service yet.
    QSet<QString> speech_handover_waiting_;
    std::optional<SpeechRunRecord> last_speech_runtime_;
    std::optional<SpeechPlanRecord> last_speech_plan_;
    QString last_speech_abort_iso_;
    QString speech_status_var_ = QStringLiteral("Vorlesen bereit");
    QTimer deferred_speech_start_timer_;
};

} // namespace merevane
