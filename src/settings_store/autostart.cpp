/*
 * Reads, repairs and describes the program's login autostart: on Linux through a desktop entry
 * file in the user's autostart folder, on Windows through the current user's Run value and its
 * StartupApproved value. autostart_command builds the expected command from
 * autostart_executable_path, autostart_status reads what is installed and compares it, and
 * apply_autostart writes or removes the entry. ensure_autostart_consistent and
 * sync_autostart_at_start chain these: read, rewrite only when the status is not in order, then
 * read again so the result reflects what was written. autostart_status_text turns a status record
 * into the German diagnosis lines.
 */
#include "settings_store/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStringList>
#include <vector>

#ifdef Q_OS_WIN
#include <sddl.h>
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace merevane {

namespace {

QString yes_no(bool value) {
    return value ? QStringLiteral("Ja") : QStringLiteral("Nein");
}

QString or_text(const QString& value, const char* missing) {
    return value.isEmpty() ? QString::fromUtf8(missing) : value;
}

// The keys of the [Desktop Entry] group; the first definition of a key wins, localized keys are skipped.
struct DesktopEntry {
    // True when at least one "[Desktop Entry]" header was seen, even if that group held no keys.
    bool has_group = false;
    QHash<QString, QString> keys;
};

// Parses the file line by line: blank and '#' lines are skipped, a '[' line switches the current
// group, and only key=value lines inside the wanted group are kept. An unreadable or oversized
// file gives an empty entry with has_group false, which the status treats as no entry at all.
DesktopEntry read_desktop_entry(const QString& path) {
    DesktopEntry entry;
    QFile file(path);
    // An autostart entry is a few hundred bytes; anything huge is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024) {
        return entry;
    }
    bool in_group = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // trimmed() also drops a trailing carriage return, so files with CRLF line ends parse the
        // same.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            // Any other group header ends the wanted group; a repeated "[Desktop Entry]" header
            // reopens it, and the first-wins rule still holds across both.
            in_group = line == QLatin1String("[Desktop Entry]");
            entry.has_group = entry.has_group || in_group;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // equals <= 0 drops lines without '=' and lines whose key would be empty, such as "=x".
        if (!in_group || equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        // A '[' marks a localized key such as "Name[de]"; a key already stored means a repeated
        // line, and the first value stays.
        if (key.contains(u'[') || entry.keys.contains(key)) {
            continue;
        }
        entry.keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return entry;
}

// Only an absolute value counts; an unset, empty or relative variable gives an empty string, so
// callers fall back to their defaults.
QString env_path(const char* name) {
    const QString value = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(value) ? value : QString();
}

#ifndef Q_OS_WIN
// Text for the diagnosis: the numeric user id, followed by the login name in parentheses when the
// password database lookup succeeds, e.g. "1000 (name)"; otherwise the id alone.
QString current_user_id() {
    const uid_t uid = getuid();
    QString text = QString::number(uid);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system gives no size hint; a 16384-byte buffer is used then.
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd record{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        text += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(found->pw_name));
    }
    return text;
}

// The content apply_autostart writes. It sets X-GNOME-Autostart-enabled=true and has no Hidden
// key, so reading it back with autostart_status gives the switch present and enabled, and an Exec
// value equal to autostart_command.
QByteArray desktop_entry_bytes() {
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Merevane Tray\n"
                             "Comment=Schlagzeilen-Monitor im Infobereich\n"
                             "Exec=") +
           autostart_command().toUtf8() +
           QByteArrayLiteral("\n"
                             "Icon=merevane-tray\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n");
}
#else
// Opens the subkey under HKEY_CURRENT_USER, or creates it when create is set; the diagnosis uses
// the plain open, so it creates no missing key. Returns null on any failure; the caller must close
// a returned key with RegCloseKey.
HKEY open_key(const char* path, bool create) {
    HKEY key = nullptr;
    const std::wstring wide = QString::fromLatin1(path).toStdWString();
    const LONG result = create ? RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0,
                                                 KEY_READ | KEY_WRITE, nullptr, &key, nullptr)
                               : RegOpenKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, KEY_READ, &key);
    return result == ERROR_SUCCESS ? key : nullptr;
}

// The SID of the current process token's user, as text; empty when the token cannot be opened or
// queried.
QString current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    QString text;
    DWORD size = 0;
    // This first call has no buffer; it is expected to fail and only report the needed size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
        std::vector<BYTE> buffer(size);
        if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
            LPWSTR sid = nullptr;
            if (ConvertSidToStringSidW(user->User.Sid, &sid) && sid != nullptr) {
                text = QString::fromWCharArray(sid);
                // ConvertSidToStringSidW allocates the string; LocalFree releases it once it has
                // been copied into the QString.
                LocalFree(sid);
            }
        }
    }
    CloseHandle(token);
    return text;
}
#endif

} // namespace

// An AppImage runs from a temporary mount, so the path in APPIMAGE is preferred over the running
// file. Without a QCoreApplication instance the result is empty.
QString autostart_executable_path() {
    const QString appimage = env_path("APPIMAGE");
    if (!appimage.isEmpty()) {
        return appimage;
    }
    return QCoreApplication::instance() != nullptr ? QCoreApplication::applicationFilePath() : QString();
}

// Two passes: the first escapes the four characters the Exec quoting rule reserves, the second
// applies the string rule to the whole text, so the backslashes added by the first pass are
// doubled too. Example: /opt/a$b becomes /opt/a\$b, then "/opt/a\\$b". Line breaks are replaced
// after the doubling, so the backslash of "\n" stays single; "50%" ends as "50%%".
QString desktop_exec_quoted(const QString& executable) {
    QString inner;
    for (const QChar character : executable) {
        if (character == u'"' || character == u'`' || character == u'$' || character == u'\\') {
            inner += u'\\';
        }
        inner += character;
    }
    // The string rule of the file format reads "\\" as one backslash, and "%" starts a field code. A line
    // break would end the Exec line: the string rule writes it as "\n" (and a carriage return as "\r").
    inner.replace(u'\\', QStringLiteral("\\\\"));
    inner.replace(u'\n', QStringLiteral("\\n"));
    inner.replace(u'\r', QStringLiteral("\\r"));
    inner.replace(u'%', QStringLiteral("%%"));
    return u'"' + inner + u'"';
}

QString autostart_command() {
#ifdef Q_OS_WIN
    // Windows takes the native path inside double quotes, with no further escaping.
    return u'"' + QDir::toNativeSeparators(autostart_executable_path()) + u'"';
#else
    return desktop_exec_quoted(autostart_executable_path());
#endif
}

// A relative or unset XDG_CONFIG_HOME falls back to ~/.config.
QString user_autostart_dir() {
    QString base = env_path("XDG_CONFIG_HOME");
    if (base.isEmpty()) {
        base = QDir::home().filePath(QStringLiteral(".config"));
    }
    return QDir(base).filePath(QStringLiteral("autostart"));
}

QString user_autostart_path() {
    return QDir(user_autostart_dir()).filePath(QLatin1String(AUTOSTART_DESKTOP_FILE));
}

// Searches each absolute XDG_CONFIG_DIRS entry in order (relative ones are dropped) and uses
// /etc/xdg when none is left. The first existing file wins; with none, the path under the first
// directory is returned and present is set to false. present may be null.
QString system_autostart_path(bool* present) {
    QStringList dirs;
    for (const QString& dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir)) {
            dirs.append(dir);
        }
    }
    if (dirs.isEmpty()) {
        dirs.append(QStringLiteral("/etc/xdg"));
    }
    for (const QString& dir : dirs) {
        const QString path = QDir(dir).filePath(QStringLiteral("autostart/%1").arg(AUTOSTART_DESKTOP_FILE));
        if (QFileInfo(path).isFile()) {
            if (present != nullptr) {
                *present = true;
            }
            return path;
        }
    }
    if (present != nullptr) {
        *present = false;
    }
    return QDir(dirs.constFirst()).filePath(QStringLiteral("autostart/%1").arg(AUTOSTART_DESKTOP_FILE));
}

#ifndef Q_OS_WIN

// Reads the user's file only; the system-wide entry is just located and reported and never changes
// run_present or the switch fields.
AutostartStatus autostart_status(bool requested) {
    AutostartStatus status;
    status.requested = requested;
    status.expected_command = autostart_command();
    status.entry_path = user_autostart_path();
    status.startup_folder_path = system_autostart_path(&status.startup_folder_shortcut_present);
    status.current_user_sid = current_user_id();
    status.current_user_profile = qEnvironmentVariable("HOME");

    const DesktopEntry entry = read_desktop_entry(status.entry_path);
    // run_matches needs the stored Exec text to equal the expected command exactly, escapes
    // included, so an equivalent but differently written line counts as a mismatch and
    // ensure_autostart_consistent rewrites the file.
    if (entry.has_group && entry.keys.contains(QStringLiteral("Exec"))) {
        status.run_present = true;
        status.run_value = entry.keys.value(QStringLiteral("Exec"));
        status.run_matches = status.run_value == status.expected_command;
    }
    // keys stays empty without the group, so hidden is false then.
    const bool hidden = entry.keys.value(QStringLiteral("Hidden")) == QLatin1String("true");
    const auto gnome = entry.keys.find(QStringLiteral("X-GNOME-Autostart-enabled"));
    // A missing X-GNOME-Autostart-enabled key leaves the switch absent, which keeps enabled_ok
    // false even when Exec matches.
    status.startup_approved_present = entry.has_group && gnome != entry.keys.end();
    // *gnome is only read when the key is present, through the short-circuit. Hidden=true
    // overrides the switch: with X-GNOME-Autostart-enabled=true and Hidden=true, enabled is false
    // and disabled is true.
    status.startup_approved_enabled =
        status.startup_approved_present && *gnome == QLatin1String("true") && !hidden;
    status.startup_approved_disabled =
        hidden || (status.startup_approved_present && *gnome == QLatin1String("false"));
    return status;
}

void apply_autostart(bool enabled) {
    const QString path = user_autostart_path();
    // Disabling removes only the user's file; a missing file is no error, and a system-wide entry
    // is left alone.
    if (!enabled) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            throw AutostartError(QStringLiteral("%1: %2").arg(path, file.errorString()));
        }
        return;
    }
    if (!QDir().mkpath(user_autostart_dir())) {
        throw AutostartError(
            QStringLiteral("Ordner kann nicht angelegt werden: %1").arg(user_autostart_dir()));
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous entry in place; a write error also makes commit fail, which is why
    // write's result is not checked on its own.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw AutostartError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    }
    file.write(desktop_entry_bytes());
    if (!file.commit()) {
        throw AutostartError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    }
}

#else

// Reads the Run value and the StartupApproved value of the current user; the startup folder
// shortcut and the SID are gathered for the diagnosis only.
AutostartStatus autostart_status(bool requested) {
    AutostartStatus status;
    status.requested = requested;
    status.expected_command = autostart_command();
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (!appdata.isEmpty()) {
        status.startup_folder_path = QDir::toNativeSeparators(QDir(appdata).filePath(
            QStringLiteral("Microsoft/Windows/Start Menu/Programs/Startup/Merevane Tray.lnk")));
        status.startup_folder_shortcut_present = QFileInfo::exists(status.startup_folder_path);
    }
    status.current_user_sid = current_user_sid();
    status.current_user_profile = qEnvironmentVariable("USERPROFILE");
    const std::wstring name = QString::fromLatin1(AUTOSTART_VALUE_NAME).toStdWString();
    if (HKEY key = open_key(REGISTRY_RUN_KEY, false)) {
        DWORD type = 0;
        DWORD size = 0;
        // The first query reports the type and byte size without reading the data; only string
        // values are read.
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            // The buffer holds one zero character more than the stored size, so the text is
            // terminated even when the stored value has no terminator. REG_EXPAND_SZ is compared
            // as stored, with no variables expanded.
            std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
            if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                 &size) == ERROR_SUCCESS) {
                status.run_present = true;
                status.run_value = QString::fromWCharArray(buffer.data());
                status.run_matches = status.run_value == status.expected_command;
            }
        }
        RegCloseKey(key);
    }
    if (HKEY key = open_key(REGISTRY_STARTUP_APPROVED_RUN_KEY, false)) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_BINARY) {
            QByteArray bytes(static_cast<qsizetype>(size), '\0');
            if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()),
                                 &size) == ERROR_SUCCESS) {
                status.startup_approved_present = true;
                // The raw bytes in upper-case hex, for the diagnosis.
                status.startup_approved_hex = QString::fromLatin1(bytes.toHex().toUpper());
                // Only the first byte is interpreted: 2 counts as enabled, 3 as disabled, and any
                // other value or an empty value as neither.
                status.startup_approved_enabled = !bytes.isEmpty() && bytes.at(0) == 2;
                status.startup_approved_disabled = !bytes.isEmpty() && bytes.at(0) == 3;
            }
        }
        RegCloseKey(key);
    }
    return status;
}

void apply_autostart(bool enabled) {
    const std::wstring name = QString::fromLatin1(AUTOSTART_VALUE_NAME).toStdWString();
    // The key is opened with create, so a missing Run key is made before the value is written or
    // deleted.
    HKEY run = open_key(REGISTRY_RUN_KEY, true);
    if (run == nullptr) {
        throw AutostartError(QStringLiteral("Run-Schlüssel kann nicht geöffnet werden"));
    }
    LONG result = ERROR_SUCCESS;
    if (enabled) {
        const std::wstring command = autostart_command().toStdWString();
        // The byte size includes the terminating null character.
        result = RegSetValueExW(run, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        result = RegDeleteValueW(run, name.c_str());
        // Deleting a value that does not exist counts as success, so disabling twice is fine.
        if (result == ERROR_FILE_NOT_FOUND) {
            result = ERROR_SUCCESS;
        }
    }
    // The key is closed before a possible throw, so it is closed on both paths.
    RegCloseKey(run);
    if (result != ERROR_SUCCESS) {
        throw AutostartError(QStringLiteral("Registry-Fehler %1").arg(result));
    }
    // The start-up manager's switch: errors here are ignored, the diagnosis shows them.
    if (HKEY approved = open_key(REGISTRY_STARTUP_APPROVED_RUN_KEY, true)) {
        if (enabled) {
            // The first byte 2 is what autostart_status reads as enabled, so after a successful
            // write the switch counts as active.
            const BYTE bytes[12] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            RegSetValueExW(approved, name.c_str(), 0, REG_BINARY, bytes, sizeof(bytes));
        } else {
            RegDeleteValueW(approved, name.c_str());
        }
        RegCloseKey(approved);
    }
}

#endif

// When autostart is not wanted, nothing changes: an existing entry is reported but not removed.
// Otherwise a status that is not in order triggers one rewrite and a fresh read; a failed rewrite
// returns the first status with the error text.
AutostartStatus ensure_autostart_consistent(bool requested) {
    AutostartStatus status = autostart_status(requested);
    if (!requested || status.enabled_ok()) {
        return status;
    }
    try {
        apply_autostart(true);
    } catch (const AutostartError& error) {
        status.error = error.message();
        return status;
    }
    // autostart_status builds a new record, so repaired must be set after the second read.
    status = autostart_status(requested);
    status.repaired = true;
    return status;
}

// When autostart is not requested, the "in order" line says yes whatever the entry holds.
QString autostart_status_text(const AutostartStatus& status) {
    QStringList lines;
    lines << QStringLiteral("Autostart-Diagnose:")
          << QStringLiteral("Autostart laut Einstellung: ") + yes_no(status.requested)
          << QStringLiteral("Autostart technisch in Ordnung: ") +
                 yes_no(!status.requested || status.enabled_ok())
          << QStringLiteral("Erwarteter Befehl: ") + status.expected_command;
#ifdef Q_OS_WIN
    lines << QStringLiteral("Run-Eintrag vorhanden: ") + yes_no(status.run_present)
          << QStringLiteral("Run-Eintrag passt: ") + yes_no(status.run_matches)
          << QStringLiteral("Run-Eintrag: ") + or_text(status.run_value, "(fehlt)")
          << QStringLiteral("StartupApproved vorhanden: ") + yes_no(status.startup_approved_present)
          << QStringLiteral("StartupApproved aktiv: ") + yes_no(status.startup_approved_enabled)
          << QStringLiteral("StartupApproved durch Windows deaktiviert: ") +
                 yes_no(status.startup_approved_disabled)
          << QStringLiteral("StartupApproved Hex: ") + or_text(status.startup_approved_hex, "(fehlt)")
          << QStringLiteral("Startup-Ordner-Link vorhanden: ") +
                 yes_no(status.startup_folder_shortcut_present)
          << QStringLiteral("Startup-Ordner-Link: ") + or_text(status.startup_folder_path, "(unbekannt)")
          << QStringLiteral("Aktuelle Benutzer-SID: ") + or_text(status.current_user_sid, "(unbekannt)");
#else
    lines << QStringLiteral("Autostart-Datei vorhanden: ") + yes_no(status.run_present)
          << QStringLiteral("Autostart-Befehl passt: ") + yes_no(status.run_matches)
          << QStringLiteral("Autostart-Befehl: ") + or_text(status.run_value, "(fehlt)")
          << QStringLiteral("Autostart-Schalter vorhanden: ") + yes_no(status.startup_approved_present)
          << QStringLiteral("Autostart-Schalter aktiv: ") + yes_no(status.startup_approved_enabled)
          << QStringLiteral("Autostart durch die Sitzung deaktiviert: ") +
                 yes_no(status.startup_approved_disabled)
          << QStringLiteral("Autostart-Datei: ") + or_text(status.entry_path, "(unbekannt)")
          << QStringLiteral("Systemweiter Autostart-Eintrag vorhanden: ") +
                 yes_no(status.startup_folder_shortcut_present)
          << QStringLiteral("Systemweiter Autostart-Eintrag: ") +
                 or_text(status.startup_folder_path, "(unbekannt)")
          << QStringLiteral("Aktuelle Benutzer-ID: ") + or_text(status.current_user_sid, "(unbekannt)");
#endif
    lines << QStringLiteral("Aktuelles Benutzerprofil: ") +
                 or_text(status.current_user_profile, "(unbekannt)")
          << QStringLiteral("Beim Start repariert: ") + yes_no(status.repaired)
          << QStringLiteral("Fehler: ") + or_text(status.error, "(keiner)");
    return lines.join(u'\n');
}

// Not requested: no log line. Development and release-smoke runs only log the current state.
// Otherwise the entry is repaired when needed, and a warning is logged when a repair succeeded or
// the entry is still not in order; an entry already in order logs nothing.
AutostartSyncResult sync_autostart_at_start(bool requested, bool development_run, bool release_smoke) {
    AutostartSyncResult result;
    result.status = autostart_status(requested);
    if (!requested) {
        return result;
    }
    // The log line uses the literals True and False.
    const QString ok = result.status.enabled_ok() ? QStringLiteral("True") : QStringLiteral("False");
    if (development_run) {
        result.log_line =
            QStringLiteral("Autostart-Selbstreparatur im Quelllauf übersprungen | status_ok=%1").arg(ok);
        return result;
    }
    if (release_smoke) {
        result.log_line =
            QStringLiteral("Autostart-Selbstreparatur im Release-Smoke übersprungen | status_ok=%1").arg(ok);
        return result;
    }
    result.status = ensure_autostart_consistent(true);
    const AutostartStatus& status = result.status;
    if (status.repaired && status.enabled_ok()) {
        result.log_line = QStringLiteral("Autostart beim App-Start repariert | %1").arg(status.run_value);
        result.warning = true;
    } else if (!status.enabled_ok()) {
        // The detail prefers the write error, then the stored command, then a fixed text.
        const QString detail = !status.error.isEmpty()       ? status.error
                               : !status.run_value.isEmpty() ? status.run_value
                                                             : QStringLiteral("kein Run-Eintrag");
        result.log_line = QStringLiteral("Autostart ist unvollständig | %1").arg(detail);
        result.warning = true;
    }
    return result;
}

// Without a QCoreApplication instance the run counts as a development run. Both paths are
// canonicalized, and a build directory that does not exist gives an empty path and false. The
// appended '/' keeps a sibling such as /src/build2 from matching /src/build.
bool is_development_run() {
#ifdef MEREVANE_BUILD_TREE_DIR
    if (QCoreApplication::instance() == nullptr) {
        return true;
    }
    const QString build = QFileInfo(QStringLiteral(MEREVANE_BUILD_TREE_DIR)).canonicalFilePath();
    const QString here = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    return !build.isEmpty() && (here == build || here.startsWith(build + u'/'));
#else
    return false;
#endif
}

} // namespace merevane
