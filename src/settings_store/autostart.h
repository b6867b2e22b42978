#pragma once

// Starting the program at login. On Linux one XDG autostart entry in the user's configuration folder
// ($XDG_CONFIG_HOME/autostart/merevane-tray.desktop); on Windows the Run value of the current user with
// its StartupApproved companion. The program never creates or deletes a system-wide entry.

#include <QString>
#include <stdexcept>

namespace merevane {

inline constexpr const char* AUTOSTART_VALUE_NAME = "Merevane Tray";
inline constexpr const char* AUTOSTART_DESKTOP_FILE = "merevane-tray.desktop";
inline constexpr const char* REGISTRY_RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* REGISTRY_STARTUP_APPROVED_RUN_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

class AutostartError : public std::runtime_error {
public:
    explicit AutostartError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString message() const { return message_; }

private:
    QString message_;
};

// The diagnosis record. On Linux the "run" fields describe the user's autostart file and its Exec key,
// the "startup_approved" fields the desktop's switches in it (X-GNOME-Autostart-enabled, Hidden), and the
// "startup_folder" fields a same-named system-wide entry.
struct AutostartStatus {
    bool requested = false;
    QString expected_command;
    bool run_present = false;
    QString run_value;
    bool run_matches = false;
    bool startup_approved_present = false;
    QString startup_approved_hex;
    bool startup_approved_enabled = false;
    bool startup_approved_disabled = false;
    QString startup_folder_path;
    bool startup_folder_shortcut_present = false;
    QString current_user_sid;
    QString current_user_profile;
    bool repaired = false;
    QString error;
    // Linux: the full path of the user's autostart file (always known).
    QString entry_path;

    bool enabled_ok() const {
        return requested && run_present && run_matches && startup_approved_present &&
               startup_approved_enabled;
    }
    bool operator==(const AutostartStatus&) const = default;
};

// The executable the entry starts: $APPIMAGE when set (an AppImage's mount is gone at the next login),
// else the running program.
QString autostart_executable_path();
// The Exec value for `executable`: double-quoted, with `"`, `` ` ``, `$` and `\` escaped, backslashes doubled
// once more by the string rule of desktop files, line breaks written as `\n` and `\r` by that rule, and
// `%` written as `%%`.
QString desktop_exec_quoted(const QString& executable);
// The command the entry must hold (Linux: the Exec value; Windows: the quoted native path).
QString autostart_command();

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
QString user_autostart_dir();
QString user_autostart_path();
// The first same-named entry in $XDG_CONFIG_DIRS/autostart (default /etc/xdg), else the default path.
QString system_autostart_path(bool* present = nullptr);

AutostartStatus autostart_status(bool requested);
// Writes (enabled) or removes (disabled) the entry. Throws AutostartError when the entry cannot be written;
// removing a missing entry is fine.
void apply_autostart(bool enabled);
// Rewrites the entry when it is wanted and not in order; the error of a failed write is in the result.
AutostartStatus ensure_autostart_consistent(bool requested);
// The seventeen lines of the diagnosis, without a final line break.
QString autostart_status_text(const AutostartStatus& status);

// The start-up check: a development run (from the build tree) and a release smoke run only report.
struct AutostartSyncResult {
    AutostartStatus status;
    // The log line and whether it is a warning (empty when nothing is logged).
    QString log_line;
    bool warning = false;
};
AutostartSyncResult sync_autostart_at_start(bool requested, bool development_run, bool release_smoke);

// True when the running executable lies in the build tree it was compiled in.
bool is_development_run();

} // namespace merevane
