#pragma once

// The areas of the tray program, as the application object wires them. An area reaches another only
// through that area's public methods; the pointers are set once, before start, and stay valid for the
// application's life.

namespace merevane {

class ArchiveArea;
class BackupArea;
class CheckArea;
class FeedsArea;
class MainWindowArea;
class NewstickerArea;
class OpmlArea;
class SpeechArea;
class SuggestionArea;
class SystemArea;
class TrayArea;
class VoiceArea;

struct AppAreas {
    CheckArea* check = nullptr;
    TrayArea* tray = nullptr;
    NewstickerArea* newsticker = nullptr;
    SpeechArea* speech = nullptr;
    VoiceArea* voice = nullptr;
    ArchiveArea* archive = nullptr;
    MainWindowArea* window = nullptr;
    FeedsArea* feeds = nullptr;
    SuggestionArea* suggestions = nullptr;
    BackupArea* backups = nullptr;
    OpmlArea* opml = nullptr;
    SystemArea* system = nullptr;
};

} // namespace merevane
