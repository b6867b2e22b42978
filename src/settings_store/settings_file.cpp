/*
 * Loads, saves, exports and imports the settings JSON file. `load` picks the primary or fallback
 * folder's file by modification time and reads it with retries. It tolerates overflowing numbers
 * and invalid UTF-8, and for a damaged file it keeps a defect copy and returns the defaults. An
 * unreadable file sets `read_error_`, which makes every `save` a no-op. `save` and
 * `import_settings` both end in `_write_payload`, which tries the primary folder, then the
 * fallback folder, and moves `base_dir_` to the folder it used. That is why `path()`, the daily
 * backup and `export_settings` follow the last successful write.
 */
#include "settings_store/settings_file.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "json_io/atomic_file.h"
#include "rss_service/dates.h"
#include "settings_store/seen_bookkeeping.h"
#include "settings_store/ui_state_mirror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace merevane {

namespace {

QString join(const QString& folder, const char* name) {
    return QDir(folder).filePath(QLatin1String(name));
}

// Strict UTF-8 check. It rejects stray continuation bytes and lead bytes longer than four bytes,
// truncated sequences, overlong forms (a code below the minimum for its length), values above
// U+10FFFF and surrogates. For example, C0 80 decodes to 0, which is below 0x80, so it is refused
// as overlong.
bool is_valid_utf8(const QByteArray& data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype size = data.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // The lead byte at i needs bytes i+1 to i+extra, so i+extra must stay below size. For
        // example, with size 2, i 0 and extra 2, the check 2 >= 2 refuses the truncated sequence.
        if (i + extra >= size) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits. For E2 82 AC: 0x2, then 0x82, then 0x20AC,
            // which is at least 0x800 and outside the surrogates, so it is accepted.
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Numbers beyond the range of a double (1e400) make the parser give up on the whole file. They are
// capped at the largest double so the rest of the file still loads and the sanitisers clamp them.
QByteArray cap_overflowing_numbers(const QByteArray& text, bool* changed) {
    // String contents are copied byte for byte, so digits inside strings are never touched.
    // Outside strings, a token starting with '-' or a digit runs over digits, '.', 'e', 'E', '+'
    // and '-'. Only a token that strtod turns into infinity is replaced. Literals such as true and
    // null pass through unchanged.
    QByteArray out;
    out.reserve(text.size());
    bool in_string = false;
    bool escaped = false;
    *changed = false;
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (in_string) {
            out += c;
            // The byte after a backslash is copied and never ends the string, so \" stays inside
            // it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype end = i + 1;
            while (end < text.size() && (std::strchr("0123456789.eE+-", text[end]) != nullptr)) {
                ++end;
            }
            const QByteArray token = text.mid(i, end - i);
            const double number = std::strtod(token.constData(), nullptr);
            // For example, "1e400" becomes 1.7976931348623157e308 and sets `changed`. An
            // underflowing token such as 1e-400 stays finite and is copied unchanged.
            if (!std::isfinite(number)) {
                out += number < 0 ? "-1.7976931348623157e308" : "1.7976931348623157e308";
                *changed = true;
            } else {
                out += token;
            }
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Capping runs only after a failed parse, so a well-formed file is parsed once with no extra scan.
// The retried result is used only if it parses; otherwise the first error, which refers to the
// original text, is returned.
json::ParseResult parse_settings_text(const QByteArray& text) {
    json::ParseResult parsed = json::parse(text);
    if (parsed.ok()) {
        return parsed;
    }
    bool changed = false;
    const QByteArray capped = cap_overflowing_numbers(text, &changed);
    if (!changed) {
        return parsed;
    }
    json::ParseResult retried = json::parse(capped);
    return retried.ok() ? std::move(retried) : std::move(parsed);
}

// An invalid time, such as the default argument of `_write_payload`, leaves the time the write
// gave the file. QFile::setFileTime needs an open file. A failure to open is ignored.
void set_modification_time(const QString& path, const QDateTime& time) {
    if (!time.isValid()) {
        return;
    }
    QFile file(path);
    if (file.open(QIODevice::ReadWrite)) {
        file.setFileTime(time, QFileDevice::FileModificationTime);
    }
}

// A byte copy that keeps the source's modification time; the target is replaced atomically.
void copy_with_timestamps(const QString& source, const QString& target) {
    // Both failures throw SettingsFileError with the reason followed by the path concerned.
    const FileReadResult read = read_whole_file(source);
    if (!read.ok) {
        throw SettingsFileError(QStringLiteral("%1: %2").arg(read.error, source));
    }
    QString error;
    if (!atomic_write_file(target, read.data, &error)) {
        throw SettingsFileError(QStringLiteral("%1: %2").arg(error, target));
    }
    // The time is set after the write, since the atomically written target is a new file carrying
    // the current time.
    set_modification_time(target, QFileInfo(source).lastModified());
}

// The copy goes to a temporary file first: an older copy is replaced only once the new one is complete,
// so a copy that fails never costs the one that exists.
void keep_defect_copy(const QString& settings_path) {
    const QString defect = join(QFileInfo(settings_path).absolutePath(), SETTINGS_DEFECT_FILE_NAME);
    const QString temp = atomic_temp_path(defect);
    // A temp file left by an interrupted earlier attempt is removed first, because QFile::copy
    // does not overwrite an existing target.
    QFile::remove(temp);
    if (!QFile::copy(settings_path, temp)) {
        get_logger().warning(
            QStringLiteral("Kopie der defekten Einstellungsdatei fehlgeschlagen | pfad=%1").arg(defect));
        QFile::remove(temp);
        return;
    }
    set_modification_time(temp, QFileInfo(settings_path).lastModified());
    // QFile::rename does not replace an existing file, so the older copy has to go first. If it
    // cannot be removed, it stays and the new copy is dropped.
    if (QFile::exists(defect) && !QFile::remove(defect)) {
        QFile::remove(temp);
        return;
    }
    if (!QFile::rename(temp, defect)) {
        QFile::remove(temp);
    }
}

// A file that cannot be opened or read now is often held by backup or sync software for a moment.
FileReadResult read_settings_file(const QString& path) {
    // The file is read at most four times: the first try, then once after each delay. That sleeps
    // the calling thread for up to 100 + 250 + 500 = 850 ms in all.
    FileReadResult file = read_whole_file(path, MAX_SETTINGS_FILE_BYTES);
    for (const int delay_ms : SETTINGS_READ_RETRY_DELAYS_MS) {
        if (file.ok) {
            break;
        }
        QThread::msleep(static_cast<unsigned long>(delay_ms));
        file = read_whole_file(path, MAX_SETTINGS_FILE_BYTES);
    }
    return file;
}

AppSettings defaults_with_mirror() {
    AppSettings settings;
    restore_window_ui_state(settings);
    return settings;
}

// Keys that every settings file carries and the other JSON files of the data folder do not (the archive
// also has "schema", "saved_iso" and a list "feeds").
constexpr const char* SETTINGS_ONLY_KEYS[] = {"check_interval_minutes", "seen_uids",
                                              "seen_content_keys",      "feed_statuses",
                                              "recent_headlines",       "last_settings_backup_date"};

// The values of the settings-only keys are not checked, only their presence. For example,
// {"feeds": []} alone is refused, while {"feeds": [], "seen_uids": {}} is accepted.
bool looks_like_settings_file(const json::Value& document) {
    if (!document.IsObject()) {
        return false;
    }
    const json::Value* feeds = json::member(document, "feeds");
    if (feeds == nullptr || !feeds->IsArray()) {
        return false;
    }
    return std::any_of(std::begin(SETTINGS_ONLY_KEYS), std::end(SETTINGS_ONLY_KEYS),
                       [&document](const char* key) { return json::member(document, key) != nullptr; });
}

// Marked noreturn so the callers need no return after it.
[[noreturn]] void refuse_backup_source() {
    throw SettingsValueError(QString::fromUtf8(INVALID_SETTINGS_BACKUP_MESSAGE));
}

// Reads a file the user picked to import. Its type and size are checked on the open descriptor before a
// byte is read: opening does not wait for a writer of a pipe, and a sparse multi-GB file costs nothing.
// The live settings file is refused too, by identity, so links to it count as well.
QByteArray read_backup_source(const QString& source, const QStringList& live_files) {
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(source);
    // O_NONBLOCK makes opening a FIFO with no writer return at once instead of waiting.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw SettingsFileError(
            QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(std::strerror(errno)), source));
    }
    QFile file;
    // With AutoCloseHandle the QFile owns the descriptor, so every later throw closes it through
    // QFile's destructor. Only this failed open needs the explicit close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw SettingsFileError(QStringLiteral("%1: %2").arg(file.errorString(), source));
    }
    struct stat info {};
    // fstat inspects the object already opened, so the type and size checked are those of the file
    // that will be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MAX_SETTINGS_BACKUP_BYTES) {
        refuse_backup_source();
    }
    for (const QString& live : live_files) {
        struct stat live_info {};
        // The same device and inode mean the same file, whichever path or hard link leads to it. A
        // live file that does not exist fails stat and is skipped.
        if (::stat(QFile::encodeName(live).constData(), &live_info) == 0 && live_info.st_dev == info.st_dev &&
            live_info.st_ino == info.st_ino) {
            refuse_backup_source();
        }
    }
#else
    const QFileInfo info(source);
    // Here the checks go by path before opening. A missing source passes them and then fails at
    // open with its own error. canonicalFilePath is empty for missing files, so they never match.
    if (info.exists() && (!info.isFile() || info.size() > MAX_SETTINGS_BACKUP_BYTES)) {
        refuse_backup_source();
    }
    for (const QString& live : live_files) {
        const QString canonical = QFileInfo(live).canonicalFilePath();
        if (!canonical.isEmpty() && canonical == info.canonicalFilePath()) {
            refuse_backup_source();
        }
    }
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SettingsFileError(QStringLiteral("%1: %2").arg(file.errorString(), source));
    }
#endif
    // The file may grow while it is read: never more than the bound.
    QByteArray data = file.read(MAX_SETTINGS_BACKUP_BYTES + 1);
    if (file.error() != QFileDevice::NoError) {
        throw SettingsFileError(QStringLiteral("%1: %2").arg(file.errorString(), source));
    }
    // Reading one byte past the bound tells an exactly full file from a larger one: 64 MiB passes,
    // 64 MiB plus one byte is refused.
    if (data.size() > MAX_SETTINGS_BACKUP_BYTES) {
        refuse_backup_source();
    }
    return data;
}

} // namespace

QString app_data_dir() {
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (!appdata.isEmpty()) {
        return QDir(appdata).filePath(QLatin1String(APP_SLUG));
    }
    return QDir::home().filePath(QLatin1Char('.') + QLatin1String(APP_SLUG));
}

QString fallback_app_data_dir() {
    return QDir(executable_dir()).filePath(QLatin1String(FALLBACK_DATA_DIRNAME));
}

// Unlike `save`'s thread-local buffer, this one lives only for the call, so the bytes are copied
// into the returned array.
QByteArray settings_payload(const AppSettings& settings, const QDateTime& now) {
    rapidjson::StringBuffer buffer;
    write_settings_payload(settings, to_utc_iso(now), buffer);
    return QByteArray(buffer.GetString(), static_cast<qsizetype>(buffer.GetSize()));
}

// `base_dir_` starts at the primary folder and moves only when a load or a write chooses a folder.
JsonSettingsStore::JsonSettingsStore(const QString& base_dir, const QString& fallback_dir)
    : primary_dir_(base_dir.isEmpty() ? app_data_dir() : base_dir),
      fallback_dir_(fallback_dir.isEmpty() ? fallback_app_data_dir() : fallback_dir),
      base_dir_(primary_dir_) {}

QString JsonSettingsStore::path() const {
    return join(base_dir_, SETTINGS_FILE_NAME);
}

QDateTime JsonSettingsStore::now() const {
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

// When both folders resolve to the same path, only one file is considered. The fallback file wins
// only when it is strictly newer; equal times pick the primary. The result is empty when neither
// file exists.
QString JsonSettingsStore::settings_file_to_read() const {
    const QFileInfo primary(join(primary_dir_, SETTINGS_FILE_NAME));
    if (QDir(fallback_dir_).absolutePath() == QDir(primary_dir_).absolutePath()) {
        return primary.exists() ? primary.filePath() : QString();
    }
    const QFileInfo fallback(join(fallback_dir_, SETTINGS_FILE_NAME));
    if (fallback.exists() && (!primary.exists() || fallback.lastModified() > primary.lastModified())) {
        return fallback.filePath();
    }
    return primary.exists() ? primary.filePath() : QString();
}

AppSettings JsonSettingsStore::load() {
    // Both errors are cleared, so `read_failed()` and `damaged_error()` describe this load only.
    read_error_.clear();
    damaged_error_.clear();
    const QString file_path = settings_file_to_read();
    loaded_path_ = file_path;
    if (file_path.isEmpty()) {
        base_dir_ = primary_dir_;
        return defaults_with_mirror();
    }
    // The folder of the chosen file becomes `base_dir_`, so `path()` and `export_settings` refer
    // to it before any save.
    base_dir_ = QFileInfo(file_path).absolutePath() == QDir(fallback_dir_).absolutePath() ? fallback_dir_
                                                                                          : primary_dir_;
    const qint64 size = QFileInfo(file_path).size();
    // The size is checked before reading, so an oversized file is never loaded into memory. It is
    // handled like a damaged one: logged, copied and replaced by the defaults.
    if (size > MAX_SETTINGS_FILE_BYTES) {
        return defaults_for_broken_file(file_path, QStringLiteral("Datei ist zu groß (%1 Bytes)").arg(size));
    }
    const FileReadResult file = read_settings_file(file_path);
    if (!file.ok) {
        // Unlike a broken file, this one may hold the user's feeds: it is never replaced while we run.
        read_error_ = file.error.isEmpty() ? QStringLiteral("unbekannter Lesefehler") : file.error;
        get_logger().error(QStringLiteral("Einstellungsdatei nicht lesbar, Standardwerte werden verwendet und "
                                          "nichts wird gespeichert | pfad=%1 | fehler=%2")
                               .arg(file_path, read_error_));
        return defaults_with_mirror();
    }
    const json::ParseResult parsed = parse_settings_text(file.data);
    if (!parsed.ok() || !parsed.document.IsObject()) {
        return defaults_for_broken_file(file_path,
                                        !parsed.ok() ? parsed.error : QStringLiteral("kein JSON-Objekt"));
    }
    // This runs only after the text parsed as an object. Bad UTF-8 costs a log line and a defect
    // copy, but the load goes on.
    if (!is_valid_utf8(file.data)) {
        // Read anyway so the feed list survives; the original bytes stay in the defect copy.
        get_logger().warning(
            QStringLiteral("Einstellungsdatei enthält ungültiges UTF-8, Kopie angelegt | pfad=%1")
                .arg(file_path));
        keep_defect_copy(file_path);
    }
    AppSettings settings = AppSettings::from_dict(parsed.document);
    // Seeding is stamped with `now()`, so an injected clock also governs these entries.
    _seed_seen_content_keys(settings, to_utc_iso(now()));
    restore_window_ui_state(settings);
    trim_seen(settings);
    return settings;
}

QString JsonSettingsStore::defaults_reason() const {
    // A read error takes precedence over a damaged file. The result is "{path}: {reason}", or
    // empty when neither is set.
    const QString reason = read_failed() ? read_error_ : damaged_error_;
    return reason.isEmpty() ? QString() : QStringLiteral("%1: %2").arg(loaded_path_, reason);
}

AppSettings JsonSettingsStore::defaults_for_broken_file(const QString& file_path, const QString& reason) {
    get_logger().warning(
        QStringLiteral("Einstellungsdatei unlesbar, Standardwerte werden verwendet | pfad=%1 | fehler=%2")
            .arg(file_path, reason));
    // Only `damaged_error_` is set, not `read_error_`, so saves go on and replace the broken file
    // with the settings then in use. Its bytes survive in the defect copy.
    damaged_error_ = reason;
    keep_defect_copy(file_path);
    return defaults_with_mirror();
}

QString JsonSettingsStore::_write_payload(const QByteArray& payload, const QDateTime& modified) {
    QString primary_error;
    const QString primary_path = join(primary_dir_, SETTINGS_FILE_NAME);
    if (atomic_write_file(primary_path, payload, &primary_error)) {
        set_modification_time(primary_path, modified);
        // After a primary write, a fallback copy is deleted, so `settings_file_to_read` cannot
        // later prefer that stale but newer file. It is skipped when both folders are the same
        // path, where it would delete the file just written.
        const QString stale = join(fallback_dir_, SETTINGS_FILE_NAME);
        if (QDir(fallback_dir_).absolutePath() != QDir(primary_dir_).absolutePath() && QFile::exists(stale)) {
            QFile::remove(stale);
        }
        base_dir_ = primary_dir_;
        return primary_dir_;
    }
    get_logger().warning(QStringLiteral("Einstellungen nicht im Datenordner speicherbar, Ausweichordner wird "
                                        "verwendet | ordner=%1 | fehler=%2")
                             .arg(primary_dir_, primary_error));
    QString fallback_error;
    const QString fallback_path = join(fallback_dir_, SETTINGS_FILE_NAME);
    if (!atomic_write_file(fallback_path, payload, &fallback_error)) {
        throw SettingsFileError(QStringLiteral("%1: %2").arg(fallback_error, fallback_path));
    }
    // `modified` is not applied here: beside an older primary file the copy must count as the newest,
    // or the next `load` would read the primary file again.
    base_dir_ = fallback_dir_;
    return fallback_dir_;
}

void JsonSettingsStore::save(AppSettings& settings) {
    // While the last load could not read the file, nothing is written, and the warning is logged
    // once per store.
    if (read_failed()) {
        if (!skipped_save_logged_) {
            skipped_save_logged_ = true;
            get_logger().warning(
                QStringLiteral("Einstellungen werden nicht gespeichert, weil die Einstellungsdatei beim Start "
                               "nicht lesbar war | pfad=%1")
                    .arg(path()));
        }
        return;
    }
    trim_seen(settings);
    write_window_ui_state_registry(settings);
    const QDateTime current = now();
    // The day is taken in local time. It is stored in the settings before serialising, so the
    // backup carries its own date and later saves that day find no backup due.
    const QString today = current.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    const bool backup_due = settings.last_settings_backup_date != today;
    if (backup_due) {
        settings.last_settings_backup_date = today;
    }
    // One buffer per thread, kept between saves: a fresh multi-megabyte buffer on every save costs more in
    // page faults than writing the text does.
    thread_local rapidjson::StringBuffer buffer;
    write_settings_payload(settings, to_utc_iso(current), buffer);
    // fromRawData does not copy: `payload` points into the thread-local buffer and is valid only
    // until the next serialisation on this thread. All its uses below are in this call.
    const QByteArray payload =
        QByteArray::fromRawData(buffer.GetString(), static_cast<qsizetype>(buffer.GetSize()));
    const QString folder = _write_payload(payload);
    if (!backup_due) {
        return;
    }
    // An existing copy of the day is never replaced: after an import it is the only copy of the state
    // before the import.
    const QString backup_path = QDir(QDir(folder).filePath(QLatin1String(SETTINGS_BACKUP_DIRNAME)))
                                    .filePath(QStringLiteral("settings-%1.json").arg(today));
    if (!QFileInfo::exists(backup_path)) {
        // The backup goes into the folder the main write used. Its result is not checked, so a
        // failed backup does not fail the save.
        atomic_write_file(backup_path, payload);
    }
}

// When no settings file exists yet, default settings are written first, so there is always a file
// to copy; the copy keeps its modification time.
void JsonSettingsStore::export_settings(const QString& destination) {
    if (!QFileInfo::exists(path())) {
        // Written without touching the UI-state mirror, which holds the user's current values.
        _write_payload(settings_payload(AppSettings(), now()));
    }
    copy_with_timestamps(path(), destination);
}

void JsonSettingsStore::import_settings(const QString& source) {
    // The current path and both candidate files are refused, so neither folder's settings file can
    // import itself.
    QStringList live_files{path(), join(primary_dir_, SETTINGS_FILE_NAME),
                           join(fallback_dir_, SETTINGS_FILE_NAME)};
    live_files.removeDuplicates();
    const QByteArray data = read_backup_source(source, live_files);
    // A plain parse with no overflow capping, so a file with a number like 1e400 is refused here.
    const json::ParseResult parsed = json::parse(data);
    if (!parsed.ok()) {
        throw SettingsValueError(parsed.error);
    }
    if (!looks_like_settings_file(parsed.document)) {
        throw SettingsValueError(QString::fromUtf8(INVALID_SETTINGS_BACKUP_MESSAGE));
    }
    const QDateTime source_time = QFileInfo(source).lastModified();
    // The bytes are written unchanged, not re-serialised. The source's modification time is
    // applied only when the primary folder takes the write.
    _write_payload(data, source_time);
}

} // namespace merevane
