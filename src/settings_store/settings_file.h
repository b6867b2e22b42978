#pragma once

// The settings file "settings.json" in the per-user data folder: tolerant loading, atomic saving with a
// fallback folder, one backup copy per day, export and import of whole settings files.

#include "settings_store/app_settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <stdexcept>

namespace merevane {

inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";
inline constexpr const char* SETTINGS_TEMP_FILE_NAME = "settings.tmp";
inline constexpr const char* SETTINGS_DEFECT_FILE_NAME = "settings.defekt.json";
inline constexpr const char* SETTINGS_BACKUP_DIRNAME = "backups";
inline constexpr const char* FALLBACK_DATA_DIRNAME = "user-data";
inline constexpr int SETTINGS_SCHEMA_VERSION = 1;
// Larger files are treated as unreadable (kept as "settings.defekt.json") instead of exhausting memory.
inline constexpr qint64 MAX_SETTINGS_FILE_BYTES = 512LL * 1024 * 1024;
// Pauses between the tries to read a settings file that exists but cannot be read (a lock held by backup
// or sync software usually ends within a moment).
inline constexpr int SETTINGS_READ_RETRY_DELAYS_MS[] = {100, 250, 500};
inline constexpr const char* INVALID_SETTINGS_BACKUP_MESSAGE =
    "Die Datei ist keine gültige Merevane-Tray-Sicherungsdatei.";
// A file to import is read on the UI thread: a settings file at full size is a few MB, so anything
// larger is refused without being read.
inline constexpr qint64 MAX_SETTINGS_BACKUP_BYTES = 64LL * 1024 * 1024;

class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString message() const { return message_; }

private:
    QString message_;
};

// A folder or file could not be read or written.
class SettingsFileError : public SettingsError {
public:
    using SettingsError::SettingsError;
};

// A file to import is no settings file (not JSON, or not an object with "feeds").
class SettingsValueError : public SettingsError {
public:
    using SettingsError::SettingsError;
};

// "merevane-tray" in APPDATA when set and not empty, else ".merevane-tray" in the home folder.
QString app_data_dir();
// "user-data" beside the executable.
QString fallback_app_data_dir();

// The whole payload text of a save: "schema", "saved_iso", then every field, pretty-printed.
QByteArray settings_payload(const AppSettings& settings, const QDateTime& now);

class JsonSettingsStore {
public:
    using Clock = std::function<QDateTime()>;

    // An empty `base_dir` means `app_data_dir()`, an empty `fallback_dir` `fallback_app_data_dir()`.
    explicit JsonSettingsStore(const QString& base_dir = {}, const QString& fallback_dir = {});

    // The folder of the settings file last read or written, and that file.
    QString base_dir() const { return base_dir_; }
    QString path() const;
    QString primary_dir() const { return primary_dir_; }
    QString fallback_dir() const { return fallback_dir_; }

    // Time source for "saved_iso" and the day of the daily backup.
    void set_clock(Clock clock) { clock_ = std::move(clock); }

    // Never throws: a missing or broken file gives the defaults (with the UI-state mirror applied).
    // The fallback folder's file is read only when it is newer than the primary folder's. A file that
    // exists but cannot be read (permissions, a lock, an I/O error) is tried again briefly; when it stays
    // unreadable the defaults are returned and `read_failed()` holds until a later load succeeds.
    AppSettings load();

    // The last load found a settings file it could not read. Saves then write nothing, so the user's
    // file is never replaced by the defaults this process runs on.
    bool read_failed() const { return !read_error_.isEmpty(); }
    QString read_error() const { return read_error_; }
    // Why the file the last load found was damaged (kept as "settings.defekt.json", the defaults were
    // returned); empty when it was read or there was none. Console modes that would otherwise work on
    // the defaults report it instead.
    QString damaged_error() const { return damaged_error_; }
    // Why the last load gave the defaults for a file that exists (unreadable, too large, not a JSON
    // object): "{path}: {reason}"; empty when the file was read or there was none.
    QString defaults_reason() const;

    // Trims the seen maps, mirrors the UI state, writes the file atomically (primary folder first, the
    // fallback folder for this save only when that fails) and the day's first backup. Throws
    // SettingsFileError when neither folder can be written. Writes nothing while `read_failed()`.
    void save(AppSettings& settings);

    void export_settings(const QString& destination);
    // Throws SettingsValueError for a file that is not a settings file; settings.json is then untouched.
    // Only a regular file below MAX_SETTINGS_BACKUP_BYTES is read (a pipe or device is refused without
    // blocking), never the live settings file itself, and it must look like a settings file: an object
    // whose "feeds" is a list, with at least one key that only settings files carry.
    void import_settings(const QString& source);

private:
    QDateTime now() const;
    // Writes the text to the primary folder, else to the fallback folder; returns the folder used.
    QString _write_payload(const QByteArray& payload, const QDateTime& modified = {});
    QString settings_file_to_read() const;
    // Logs why the file is broken, keeps a copy as "settings.defekt.json" and returns the defaults.
    AppSettings defaults_for_broken_file(const QString& file_path, const QString& reason);

    QString primary_dir_;
    QString fallback_dir_;
    QString base_dir_;
    QString read_error_;
    QString damaged_error_;
    // The file the last load read or tried to read.
    QString loaded_path_;
    bool skipped_save_logged_ = false;
    Clock clock_;
};

} // namespace merevane
