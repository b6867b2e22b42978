#pragma once

// The speech queue window: the shared text window under the key "speech_queue" with the buttons that read,
// clear and export the deferred queue and open the two speech list pages.

#include "ui/system/text_window.h"

#include <QString>
#include <functional>

namespace merevane::ui {

inline constexpr const char* SPEECH_QUEUE_WINDOW_KEY = "speech_queue";

struct SpeechQueueActions {
    std::function<void()> speak_deferred_now;
    std::function<void()> clear_deferred;
    std::function<void()> export_queue;
    std::function<void()> open_unconfirmed;
    std::function<void()> open_delivered;
};

// The buttons of the window, left to right, each with its colour.
QList<TextWindowButton> speech_queue_buttons(const SpeechQueueActions& actions);

// Opens the window (or brings it back) with `text`.
TextWindow* show_speech_queue_window(TextWindowRegistry& registry, const QString& text,
                                     const SpeechQueueActions& actions);

// Replaces the text of an existing window; does nothing when the window was never opened.
void refresh_speech_queue_window(TextWindowRegistry* registry, const QString& text);

} // namespace merevane::ui
