#pragma once

// The program's one logger, "merevane_tray": a size-rotated UTF-8 file in the per-user log folder.
// Lines are "local time | LEVEL | thread name | message".

#include <QString>
#include <memory>

namespace merevane {

inline constexpr const char* LOGGER_NAME = "merevane_tray";

// The log folder (created with its parents); falls back to "user-data/logs" in the resource folder.
QString log_dir();
// The log folder joined with "merevane-tray.log".
QString log_file_path();

// Names the calling thread for log lines (and for the debugger, where the platform allows).
void set_current_thread_name(const QString& name);
QString current_thread_name();

class Logger {
public:
    virtual ~Logger() = default;
    void info(const QString& message) { write(Level::Info, message, {}); }
    void warning(const QString& message) { write(Level::Warning, message, {}); }
    void error(const QString& message, const QString& trace = {}) { write(Level::Error, message, trace); }
    // Logs at ERROR with the current exception's text as trace (call from a catch block).
    void exception(const QString& message);
    // The file records go to; empty when records are discarded.
    virtual QString file_path() const = 0;

protected:
    enum class Level { Info, Warning, Error };
    virtual void write(Level level, const QString& message, const QString& trace) = 0;
};

// The file the program's logger writes: the primary file, or the fallback file when the primary could
// not be opened; the primary path when records are discarded.
QString current_log_file_path();

// The configured logger; every call returns the same one. It lives until the process ends, so
// threads that outlive main() can still log.
Logger& get_logger();

// A logger appending to `path` with the program's rotation limits (LOG_MAX_BYTES, LOG_BACKUP_COUNT);
// null when the file cannot be opened, with the reason in `error`.
std::unique_ptr<Logger> make_rotating_file_logger(const QString& path, QString* error = nullptr);

// What get_logger sets up for a given primary file: that file; else "merevane-tray-{pid}.log" in the
// same folder, starting with a warning that names both files; else a logger that discards records.
std::unique_ptr<Logger> open_logger(const QString& primary_path);

} // namespace merevane
