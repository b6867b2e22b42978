// The platform's speech engines: the voice listing and the service's default factories.

#include "tts_service/default_engines.h"

#include "tts_service/speech_engines.h"
#include "tts_service/voices.h"

namespace merevane {

// Each factory returns a lambda that builds a new engine on every call.
SpeechEngineFactory _default_primary_engine_factory() {
    return [] { return make_primary_speech_engine(); };
}
SpeechEngineFactory _default_fallback_engine_factory() {
    return [] { return make_fallback_speech_engine(); };
}
QString _default_primary_backend() {
    return QString::fromUtf8(PRIMARY_SPEECH_BACKEND);
}
QString _default_fallback_backend() {
    return QString::fromUtf8(FALLBACK_SPEECH_BACKEND);
}

// Voices are listed with the primary and the fallback default factories.
QList<VoiceInfo> list_system_voices() {
    return list_system_voices(_default_primary_engine_factory(), _default_fallback_engine_factory());
}

// Counts voices only on Windows and only when the primary engine identifies itself as "SAPI". An
// exception while building the engine or listing voices gives 0, as does every other platform.
int sapi_voice_count() {
#ifdef Q_OS_WIN
    try {
        std::unique_ptr<SpeechEngine> engine = _default_primary_engine_factory()();
        if (engine->identifier() != QLatin1String("SAPI")) {
            return 0;
        }
        return static_cast<int>(engine->voices().size());
    } catch (...) {
        return 0;
    }
#else
    return 0;
#endif
}

} // namespace merevane
