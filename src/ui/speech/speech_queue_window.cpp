/*
 * Builds the five buttons of the speech queue window and opens or updates that window through a
 * TextWindowRegistry, always under SPEECH_QUEUE_WINDOW_KEY, so showing and refreshing reach the
 * same window; the caller supplies the text and the callback each button runs.
 */
#include "ui/speech/speech_queue_window.h"

namespace merevane::ui {

QList<TextWindowButton> speech_queue_buttons(const SpeechQueueActions& actions) {
    return {
        {QStringLiteral("Aufgeschobene jetzt lesen"), QStringLiteral("#2563EB"), actions.speak_deferred_now},
        {QStringLiteral("Aufgeschobene löschen"), QStringLiteral("#B91C1C"), actions.clear_deferred},
        {QStringLiteral("Warteschlange exportieren"), QStringLiteral("#334155"), actions.export_queue},
        {QStringLiteral("Nicht bestätigte Liste öffnen"), QStringLiteral("#334155"),
         actions.open_unconfirmed},
        {QStringLiteral("Bereits übergeben öffnen"), QStringLiteral("#334155"), actions.open_delivered},
    };
}

TextWindow* show_speech_queue_window(TextWindowRegistry& registry, const QString& text,
                                     const SpeechQueueActions& actions) {
    return registry.show_known(QLatin1String(SPEECH_QUEUE_WINDOW_KEY), text, speech_queue_buttons(actions));
}

void refresh_speech_queue_window(TextWindowRegistry* registry, const QString& text) {
    if (registry == nullptr) {
        return;
    }
    // window() yields null for a key that was never shown, so a refresh does not create a window
    // where none exists.
    if (TextWindow* window = registry->window(QLatin1String(SPEECH_QUEUE_WINDOW_KEY))) {
        window->set_text(text);
    }
}

} // namespace merevane::ui
