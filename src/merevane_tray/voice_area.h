#pragma once

// Voices: the voice row of the main window, the voice loaders, the speech diagnostics window and the
// speech wait window.

#include "merevane_tray/app_context.h"
#include "tts_service/speech_service.h"

#include <QObject>
#include <QPointer>

class QWidget;
namespace merevane::ui {
class VoiceSelector;
} // namespace merevane::ui

namespace merevane {

struct AppAreas;

class VoiceArea : public QObject {
public:
    VoiceArea(AppContext& ctx, const AppAreas& areas);
    ~VoiceArea() override;

    // The voice selector of the main window, the speech diagnostics window and the speech wait window.
    // Lists the installed voices on a loader thread; throws when no engine could list them. Tests replace it.
    using VoiceLister = std::function<QList<VoiceInfo>()>;
    void set_voice_lister(VoiceLister lister) { voice_lister_ = std::move(lister); }
    // Asks for the code of an "Andere" language; nothing when cancelled. Tests replace it.
    void set_language_code_prompt(std::function<std::optional<QString>()> prompt) {
        language_code_prompt_ = std::move(prompt);
    }
    // Builds the voice row into `row` (the main window's voice row).
    void _setup_voice_selector(QWidget* row);
    void show_speech_diagnostics();
    void _refresh_speech_diagnostics_window();
    void test_speech_diagnostics_voice();
    void _hide_speech_wait_window();
    ui::VoiceSelector* voice_selector() const;
    QWidget* speech_wait_window() const;
    const QString& voice_language() const { return voice_language_var_; }
    const QString& voice_label() const { return voice_label_var_; }
    const QList<VoiceInfo>& voice_choices() const { return voice_choices_; }
    const OrderedMap<QString>& voice_label_to_id() const { return voice_label_to_id_; }
    bool voice_load_running() const { return voice_load_running_; }
    // Voice lists being read on workers right now; shared with the speech thread.
    std::shared_ptr<std::atomic<int>> voice_lists_running() const { return voice_lists_running_; }
    bool speech_diagnostics_voice_load_running() const { return speech_diagnostics_voice_load_running_; }
    const QString& speech_diagnostics_voice_error() const { return speech_diagnostics_voice_error_; }
    // The row shows the status line, the rate and the selector's language and voice.
    void _sync_voice_selector();
    // The speech diagnostics member of the report.
    QString _speech_diagnostics_text() const;

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    void select_voice_language(const QString& label);
    void _refresh_voice_label_for_language();
    void _load_voices_async();
    // The voice field: the voices of the selector's language first.
    void _fill_voice_field();
    void _store_voice_choices(const QList<VoiceInfo>& voices);
    void _handle_voices_loaded(const QList<VoiceInfo>& voices);
    void _handle_voices_failed(const QString& error);
    // `user_chose_voice`: the user picked the shown voice in the voice field (not "Probe" or a language).
    void apply_voice(bool user_chose_voice = false);
    void speak_voice_sample(const QString& voice_id);
    void _load_speech_diagnostics_voices_async();
    void _handle_speech_diagnostics_voices_loaded(const QList<VoiceInfo>& voices);
    void _handle_speech_diagnostics_voices_failed(const QString& error);
    void _show_speech_wait_window(const QString& text);

    void _start_voice_loader(const QString& thread_name, const QString& loaded_kind,
                             const QString& failed_kind, const QString& failure_log);
    VoiceLister voice_lister_;
    // Voice lists being read on workers right now; the speech thread lets an utterance wait for them.
    std::shared_ptr<std::atomic<int>> voice_lists_running_ = std::make_shared<std::atomic<int>>(0);
    std::function<std::optional<QString>()> language_code_prompt_;
    QPointer<ui::VoiceSelector> voice_selector_;
    QString voice_language_var_ = QStringLiteral("de");
    QString voice_label_var_;
    QList<VoiceInfo> voice_choices_;
    OrderedMap<QString> voice_label_to_id_;
    bool voice_load_running_ = false;
    bool speech_diagnostics_voice_load_running_ = false;
    QString speech_diagnostics_voice_error_;
    OwnedWindow speech_wait_window_;
};

} // namespace merevane
