#pragma once

// The two concrete speech back-ends: the platform's speech service through Qt TextToSpeech (SAPI on Windows,
// speech-dispatcher elsewhere) and espeak-ng's own library speaking straight to the audio device, which does
// not depend on the platform service.

#include "tts_service/speech_engine.h"

#include <QString>
#include <memory>

namespace merevane {

#ifdef Q_OS_WIN
inline constexpr char PRIMARY_SPEECH_BACKEND[] = "SAPI";
#else
inline constexpr char PRIMARY_SPEECH_BACKEND[] = "speechd";
#endif
inline constexpr char FALLBACK_SPEECH_BACKEND[] = "espeak-ng";

// Both create the engine on the calling thread and throw SpeechEngineError when the back-end is missing or
// cannot start. The fallback engine is a process-wide resource: while one instance lives, creating a second
// one waits briefly and then throws.
std::unique_ptr<SpeechEngine> make_primary_speech_engine();
std::unique_ptr<SpeechEngine> make_fallback_speech_engine();

// The text an engine is given: control characters (escape sequences, line breaks, NUL) become blanks so
// that neither the engine nor its transport can read them as commands. Markup-like text stays as it is;
// the engines are driven in plain-text mode.
QString speakable_plain_text(const QString& text);

} // namespace merevane
