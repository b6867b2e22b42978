#pragma once

// Settings backups as the application uses them: the file name proposed for a manual backup, the daily
// copies of a backup folder and the texts of the backup dialogs.

#include <QDate>
#include <QString>
#include <QStringList>

namespace merevane {

inline constexpr const char* BACKUP_SAVE_DIALOG_TITLE = "Einstellungen sichern";
inline constexpr const char* BACKUP_LOAD_DIALOG_TITLE = "Einstellungen laden";
// "Alle Dateien" is "*" here: "*.*" would hide files without a dot.
inline constexpr const char* BACKUP_FILE_FILTER = "JSON-Dateien (*.json);;Alle Dateien (*)";
inline constexpr const char* BACKUP_SAVED_TEXT = "Backup wurde gespeichert.";
inline constexpr const char* BACKUP_LOADED_TEXT = "Backup wurde geladen.";
inline constexpr const char* BACKUP_NOTHING_SELECTED_TEXT = "Bitte zuerst ein Backup auswählen.";

// "merevane-tray-einstellungen-{yyyyMMdd}.json".
QString settings_backup_proposed_name(const QDate& day);

// The regular files "settings-*.json" of `folder`, newest modification first (the later name first at
// equal times); empty when the folder cannot be listed.
QStringList settings_backup_files(const QString& folder);

QString backup_load_question(const QString& path);
QString backup_load_error_text(const QString& error);
QString backup_save_error_text(const QString& error);

} // namespace merevane
