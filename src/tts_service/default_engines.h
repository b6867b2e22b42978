#pragma once

// The platform's speech engines as the service and the voice listing use them by default.

#include "tts_service/speech_engine.h"

namespace merevane {

SpeechEngineFactory _default_primary_engine_factory();
SpeechEngineFactory _default_fallback_engine_factory();
QString _default_primary_backend();
QString _default_fallback_backend();

} // namespace merevane
