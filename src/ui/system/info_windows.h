#pragma once

// The texts of the help, release-notes and info windows, the shipped versions list, and the calls
// that open those windows.

#include <QString>

namespace merevane::ui {

class TextWindowRegistry;
class TextWindow;

// The operating help; `speech_seconds` is the speech time limit per feed (sanitised here).
QString help_text(int speech_seconds);
// The release notes around the shipped versions list (the notice for a missing list when empty).
QString release_notes_text(const QString& versions_text);
// Product facts, tray colours, the data folder and the log file.
QString info_text(const QString& data_dir, const QString& log_file);

// "versions.txt" of the resource folder, else of its subfolder "website", as UTF-8 without a
// byte-order mark; "" when neither can be read.
QString _load_versions_text(const QString& resource_dir);

// Open (or show again with the current text) the windows "help", "release_notes" and "info", and
// log that they were opened.
TextWindow* show_help_dialog(TextWindowRegistry& registry, int speech_seconds);
TextWindow* show_release_notes_dialog(TextWindowRegistry& registry, const QString& resource_dir);
TextWindow* show_info_dialog(TextWindowRegistry& registry, const QString& data_dir, const QString& log_file);

} // namespace merevane::ui
