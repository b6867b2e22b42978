/*
 * Builds the main window's voice row and loads the installed voices in the background, both for
 * that row and for the speech diagnostics window. Selector signals run through ctx_.guarded into
 * select_voice_language, apply_voice or the speech area's rate setters. Each loader goes through
 * _start_voice_loader, whose worker posts either a voice list or an error text to the UI queue.
 * The constructor's handlers turn that into voice_choices_ and voice_label_to_id_, which
 * _fill_voice_field, _refresh_voice_label_for_language and apply_voice read. Only one enumeration
 * runs at a time, and none once voices are stored.
 */
#include "app_logging/app_logging.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/voice_area.h"
#include "tts_service/default_engines.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/tooltips.h"
#include "ui/speech/voice_selector.h"

#include <QHBoxLayout>
#include <QHash>
#include <QInputDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <exception>

// The voice selector of the main window and the two voice loaders (the selector's and the diagnostics
// window's).

namespace merevane {

namespace {

// Milliseconds between building the voice row and starting the first voice enumeration.
constexpr int VOICE_LOAD_DELAY_MS = 160;
constexpr char VOICE_LOAD_THREAD[] = "MerevaneVoiceLoad";
constexpr char DIAGNOSTICS_VOICE_LOAD_THREAD[] = "MerevaneSpeechDiagnosticsVoices";

#ifdef Q_OS_WIN
constexpr char VOICES_WORD[] = "Windows-Stimmen";
#else
constexpr char VOICES_WORD[] = "System-Stimmen";
#endif

QString voices_word() {
    return QString::fromLatin1(VOICES_WORD);
}

// Returns the typed text even when it is empty; only cancelling gives none, and
// select_voice_language treats an empty code after normalize_language like a cancel.
std::optional<QString> ask_language_code_in_dialog() {
    bool ok = false;
    const QString code = QInputDialog::getText(nullptr, QLatin1String(APP_NAME),
                                               QStringLiteral("Sprachcode eintragen, z. B. nl, pl oder pt:"),
                                               QLineEdit::Normal, QString(), &ok);
    return ok ? std::optional<QString>(code) : std::nullopt;
}

} // namespace

ui::VoiceSelector* VoiceArea::voice_selector() const {
    return voice_selector_.data();
}

// With a null row nothing is built and voice_selector() stays null, so the methods that touch the
// selector return early or skip it.
void VoiceArea::_setup_voice_selector(QWidget* row) {
    if (row == nullptr) {
        return;
    }
    // Before any voices load, the map holds just the system default with an empty id, so
    // _refresh_voice_label_for_language has a label for an unset stored voice.
    if (voice_label_to_id_.isEmpty()) {
        voice_label_to_id_.insert(QString::fromLatin1(ui::SYSTEM_DEFAULT_VOICE_LABEL), QString());
    }
    // The row becomes the selector's Qt parent; voice_selector_ is a QPointer, so it reads null
    // once the selector is destroyed.
    auto* selector = new ui::VoiceSelector(row);
    if (QLayout* layout = row->layout()) {
        layout->addWidget(selector);
    }
    voice_selector_ = selector;
    _fill_voice_field();
    connect(selector, &ui::VoiceSelector::language_chosen, this, [this](const QString& label) {
        ctx_.guarded("voice_selector", [&] { select_voice_language(label); });
    });
    connect(selector, &ui::VoiceSelector::voice_chosen, this, [this](const QString& label) {
        ctx_.guarded("voice_selector", [&] {
            // The label is stored before apply_voice reads it; true marks a real choice, so it is
            // saved even when the stored voice is not among the loaded ones.
            voice_label_var_ = label;
            apply_voice(true);
        });
    });
    connect(selector, &ui::VoiceSelector::probe_requested, this,
            [this] { ctx_.guarded("voice_selector", [&] { apply_voice(false); }); });
    connect(selector, &ui::VoiceSelector::rate_slider_moved, this, [this](int percent) {
        ctx_.guarded("voice_selector", [&] { areas_.speech->apply_speech_rate_from_slider(percent); });
    });
    connect(selector, &ui::VoiceSelector::rate_entered, this, [this](const QString& text) {
        ctx_.guarded("voice_selector", [&] { areas_.speech->apply_speech_rate(text); });
    });
    // The label is resolved before the sync, because _sync_voice_selector writes voice_label_var_
    // into the selector.
    _refresh_voice_label_for_language();
    _sync_voice_selector();
    areas_.window->tooltips().install_text_tooltips(selector);
    // Voices are requested only while none are stored; because the selector is the timer's
    // context, the call is dropped if the selector is destroyed before the delay ends.
    if (voice_choices_.isEmpty()) {
        QTimer::singleShot(VOICE_LOAD_DELAY_MS, selector, [this] { _load_voices_async(); });
    }
}

void VoiceArea::_sync_voice_selector() {
    ui::VoiceSelector* selector = voice_selector();
    if (selector == nullptr) {
        return;
    }
    const QString language_label = language_label_for_code(voice_language_var_);
    selector->set_language_label(language_label);
    // Only when the code maps to the "other" label does the selector get the normalised code for
    // its extra field; otherwise that field is cleared.
    selector->set_other_language_code(language_label == QLatin1String(OTHER_LANGUAGE_LABEL)
                                          ? normalize_language(voice_language_var_)
                                          : QString());
    selector->set_voice_label(voice_label_var_);
    selector->set_rate(sanitize_speech_rate_percent(static_cast<double>(ctx_.settings.speech_rate_percent)));
    selector->set_status(areas_.speech->speech_status_text());
}

void VoiceArea::select_voice_language(const QString& label) {
    if (label == QLatin1String(OTHER_LANGUAGE_LABEL)) {
        const std::optional<QString> answer =
            language_code_prompt_ ? language_code_prompt_() : ask_language_code_in_dialog();
        const QString code = answer ? normalize_language(*answer) : QString();
        if (code.isEmpty()) {
            // Cancelled or empty: nothing changes, the field goes back to the language it showed.
            _sync_voice_selector();
            return;
        }
        // The normalised code is kept, not the raw answer, so later lookups in language_voice_ids
        // use the same key.
        voice_language_var_ = code;
    } else {
        voice_language_var_ = language_code_for_label(label);
    }
    // The field is regrouped for the new language first, then the stored voice's label is resolved
    // and shown; apply_voice(false) plays the sample and stores only when the stored voice is
    // listed.
    _fill_voice_field();
    _refresh_voice_label_for_language();
    _sync_voice_selector();
    apply_voice(false);
}

// Shows the label mapped to the voice id stored for the current language; a stored id that no
// label carries, e.g. while voices are not loaded, leaves the system default label shown.
void VoiceArea::_refresh_voice_label_for_language() {
    const QString stored = ctx_.settings.language_voice_ids.value(normalize_language(voice_language_var_));
    QString shown = QString::fromLatin1(ui::SYSTEM_DEFAULT_VOICE_LABEL);
    for (const auto& [label, id] : voice_label_to_id_) {
        if (id == stored) {
            shown = label;
            break;
        }
    }
    voice_label_var_ = shown;
    if (ui::VoiceSelector* selector = voice_selector()) {
        selector->set_voice_label(shown);
    }
}

// The lister, the shared queue pointer, the kind names and the shared counter are all copied into
// the job, so the worker never reaches into VoiceArea. Each run posts one message: loaded_kind
// with the list, or failed_kind with the error text.
void VoiceArea::_start_voice_loader(const QString& thread_name, const QString& loaded_kind,
                                    const QString& failed_kind, const QString& failure_log) {
    VoiceLister lister = voice_lister_;
    if (!lister) {
        // The engines the speech service uses: the platform's, or those a test put in.
        const bool own_engines = !ctx_.timings.speech.primary_engine && !ctx_.timings.speech.fallback_engine;
        const SpeechEngineFactory primary =
            own_engines ? _default_primary_engine_factory() : ctx_.timings.speech.primary_engine;
        const SpeechEngineFactory fallback =
            own_engines ? _default_fallback_engine_factory() : ctx_.timings.speech.fallback_engine;
        lister = [primary, fallback] { return list_system_voices_or_throw(primary, fallback); };
    }
    const UiQueuePtr queue = ctx_.ui_queue;
    ctx_.workers.start(
        thread_name, [lister, queue, loaded_kind, failed_kind, failure_log, running = voice_lists_running_] {
            // The counter rises on the worker and the scope guard lowers it on every way out,
            // exceptions included, so the speech thread can tell when no list is being read.
            ++*running;
            const auto done = qScopeGuard([&running] { --*running; });
            try {
                // The std::any holds the QList<VoiceInfo> that lister() returns, the type the
                // constructor's loaded handlers are registered for.
                queue->post(loaded_kind, lister());
            } catch (const std::exception& error) {
                get_logger().exception(failure_log);
                queue->post(failed_kind, QString::fromUtf8(error.what()));
            } catch (...) {
                get_logger().exception(failure_log);
                queue->post(failed_kind, QStringLiteral("unbekannter Fehler"));
            }
        });
}

void VoiceArea::_load_voices_async() {
    // One enumeration at a time, whichever window asked for it.
    if (ctx_.quitting || voice_load_running_ || speech_diagnostics_voice_load_running_ ||
        !voice_choices_.isEmpty()) {
        return;
    }
    // Set before the worker starts and cleared only in the loaded or failed handler, so a request
    // in between returns early.
    voice_load_running_ = true;
    areas_.speech->set_speech_status_text(QStringLiteral("Stimmen werden geladen..."));
    _sync_voice_selector();
    _start_voice_loader(QString::fromLatin1(VOICE_LOAD_THREAD), QStringLiteral("voices_loaded"),
                        QStringLiteral("voices_failed"),
                        voices_word() + QStringLiteral(" konnten nicht geladen werden"));
}

void VoiceArea::_load_speech_diagnostics_voices_async() {
    if (ctx_.quitting || voice_load_running_ || speech_diagnostics_voice_load_running_ ||
        !voice_choices_.isEmpty()) {
        return;
    }
    speech_diagnostics_voice_load_running_ = true;
    // An earlier diagnostics error is dropped so that this run's outcome replaces it; unlike the
    // main loader, this one leaves the status text alone.
    speech_diagnostics_voice_error_.clear();
    _start_voice_loader(QString::fromLatin1(DIAGNOSTICS_VOICE_LOAD_THREAD),
                        QStringLiteral("speech_diagnostics_voices_loaded"),
                        QStringLiteral("speech_diagnostics_voices_failed"),
                        voices_word() + QStringLiteral(" für Vorlese-Diagnose konnten nicht geladen werden"));
}

// Rebuilds the label map from scratch, with the system default and its empty id first, followed by
// one label per loaded voice.
void VoiceArea::_store_voice_choices(const QList<VoiceInfo>& voices) {
    voice_choices_ = voices;
    voice_label_to_id_.clear();
    voice_label_to_id_.insert(QString::fromLatin1(ui::SYSTEM_DEFAULT_VOICE_LABEL), QString());
    for (const VoiceInfo& voice : voices) {
        QString label = voice.label();
        if (voice_label_to_id_.contains(label)) {
            // A repeated label gets the map's size as a suffix; e.g. with the default and "Anna"
            // already in, a second "Anna" becomes "Anna [2]".
            label += QStringLiteral(" [%1]").arg(voice_label_to_id_.size());
        }
        voice_label_to_id_.insert(label, voice.voice_id);
    }
    _fill_voice_field();
    _refresh_voice_label_for_language();
}

// Takes each voice id's languages from its first VoiceInfo. It then passes every label except the
// empty-id system default, with the current language, to group_voice_labels.
void VoiceArea::_fill_voice_field() {
    ui::VoiceSelector* selector = voice_selector();
    if (selector == nullptr) {
        return;
    }
    QHash<QString, QStringList> languages_by_id;
    for (const VoiceInfo& voice : voice_choices_) {
        if (!languages_by_id.contains(voice.voice_id)) {
            languages_by_id.insert(voice.voice_id, voice.languages);
        }
    }
    QList<ui::VoiceEntry> entries;
    for (const auto& [label, id] : voice_label_to_id_) {
        if (label != QLatin1String(ui::SYSTEM_DEFAULT_VOICE_LABEL) || !id.isEmpty()) {
            entries.append({label, languages_by_id.value(id)});
        }
    }
    selector->set_voice_groups(ui::group_voice_labels(entries, voice_language_var_));
}

void VoiceArea::_handle_voices_loaded(const QList<VoiceInfo>& voices) {
    voice_load_running_ = false;
    _store_voice_choices(voices);
    // A successful load replaces the loading text; the diagnostics window is refreshed too, since
    // it reads the same choices.
    areas_.speech->set_speech_status_text(QStringLiteral("Vorlesen bereit"));
    _sync_voice_selector();
    get_logger().info(voices_word() + QStringLiteral(" geladen | anzahl=%1").arg(voices.size()));
    _refresh_speech_diagnostics_window();
}

void VoiceArea::_handle_voices_failed(const QString& error) {
    voice_load_running_ = false;
    areas_.speech->set_speech_status_text(QStringLiteral("Stimmen konnten nicht geladen werden"));
    // The main loader's failure is also kept as the diagnostics error, so the diagnostics window
    // can show why no voices are listed.
    speech_diagnostics_voice_error_ = error;
    _sync_voice_selector();
    _refresh_speech_diagnostics_window();
}

void VoiceArea::_handle_speech_diagnostics_voices_loaded(const QList<VoiceInfo>& voices) {
    speech_diagnostics_voice_load_running_ = false;
    // Fills the same choices as the main loader, so the selector gains the voices as well, and
    // later load requests return early because voice_choices_ is no longer empty.
    _store_voice_choices(voices);
    _refresh_speech_diagnostics_window();
    get_logger().info(voices_word() + QStringLiteral(" für Vorlese-Diagnose geladen | anzahl=%1").arg(voices.size()));
}

void VoiceArea::_handle_speech_diagnostics_voices_failed(const QString& error) {
    speech_diagnostics_voice_load_running_ = false;
    speech_diagnostics_voice_error_ = error;
    _refresh_speech_diagnostics_window();
}

void VoiceArea::apply_voice(bool user_chose_voice) {
    const QString language = normalize_language(voice_language_var_);
    const QString shown_id = voice_label_to_id_.value(voice_label_var_);
    const QString stored_id = ctx_.settings.language_voice_ids.value(language);
    // An empty stored id counts as listed, since the system default needs no loaded voice.
    bool stored_is_listed = stored_id.isEmpty();
    for (const VoiceInfo& voice : voice_choices_) {
        stored_is_listed = stored_is_listed || voice.voice_id == stored_id;
    }
    // "Systemstandard" is also what the field shows while the voices are not loaded (or the stored voice is
    // not among them); storing that would delete the user's choice. Then the stored voice stays and is only
    // heard.
    const bool store = !voice_choices_.isEmpty() && (user_chose_voice || stored_is_listed);
    // E.g. voices are loaded, "de" has a stored id the list lacks, and the user presses "Probe":
    // store is false, so the settings stay and the stored id is played. If the user picks
    // "Systemstandard" instead, store is true with an empty id, and the "de" entry is removed.
    const QString voice_id = store ? shown_id : stored_id;
    if (store) {
        if (voice_id.isEmpty()) {
            ctx_.settings.language_voice_ids.remove(language);
        } else {
            ctx_.settings.language_voice_ids.insert(language, voice_id);
        }
        // The last stored voice also becomes the general speech voice, next to its per-language
        // entry.
        ctx_.settings.speech_voice_id = voice_id;
        // Without a speech service, the settings are still changed and saved.
        if (areas_.speech->speech()) {
            areas_.speech->speech()->set_language_voice(language, voice_id);
            areas_.speech->speech()->set_voice(voice_id);
        }
        ctx_.save_settings();
        get_logger().info(QStringLiteral("Stimme gespeichert | sprache=%1 | stimme=%2")
                              .arg(language, voice_label_var_.isEmpty()
                                                 ? QString::fromLatin1(ui::SYSTEM_DEFAULT_VOICE_LABEL)
                                                 : voice_label_var_));
    }
    // The sample plays whether or not anything was stored.
    speak_voice_sample(voice_id);
}

void VoiceArea::speak_voice_sample(const QString& voice_id) {
    QString language = normalize_language(voice_language_var_);
    // A language that normalises to nothing falls back to "de" for the sample text and its
    // language.
    if (language.isEmpty()) {
        language = QStringLiteral("de");
    }
    // The wait window opens even when there is no speech service to play the sample.
    _show_speech_wait_window(QStringLiteral("Stimme wird vorbereitet..."));
    if (areas_.speech->speech()) {
        areas_.speech->speech()->speak_sample(voice_sample_text(language), language, voice_id);
    }
}

// Each handler's payload type must match what _start_voice_loader posts: QList<VoiceInfo> for the
// loaded kinds, QString for the failed kinds.
VoiceArea::VoiceArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {
    // The voice loaders post the voices they read, or the reason they could not.
    ctx_.on_ui_message<QList<VoiceInfo>>(
        QStringLiteral("voices_loaded"),
        [this](const QList<VoiceInfo>& voices) { _handle_voices_loaded(voices); });
    ctx_.on_ui_message<QString>(QStringLiteral("voices_failed"),
                                [this](const QString& error) { _handle_voices_failed(error); });
    ctx_.on_ui_message<QList<VoiceInfo>>(
        QStringLiteral("speech_diagnostics_voices_loaded"),
        [this](const QList<VoiceInfo>& voices) { _handle_speech_diagnostics_voices_loaded(voices); });
    ctx_.on_ui_message<QString>(
        QStringLiteral("speech_diagnostics_voices_failed"),
        [this](const QString& error) { _handle_speech_diagnostics_voices_failed(error); });
}

VoiceArea::~VoiceArea() = default;

} // namespace merevane
