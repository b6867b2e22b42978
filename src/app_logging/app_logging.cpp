/*
 * Provides the program's logger: a file logger that appends UTF-8 lines and rotates by size, a
 * fallback to a per-process file, and a last-resort logger that drops every record, plus the
 * thread names shown in each line. get_logger builds the one logger on first use from
 * log_file_path, which goes through log_dir: the per-user folder first, then a folder under the
 * resource folder. Each record is formatted outside the lock and then written and, when needed,
 * rotated under one mutex, so no other thread writes while files are renamed.
 * set_current_thread_name stores a name in a thread-local, the shared register and the QThread
 * object, and current_thread_name reads it back.
 */
#include "app_logging/app_logging.h"

#include "app_logging/thread_names.h"
#include "app_metadata/app_metadata.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <exception>
#include <mutex>

#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace merevane {

namespace {

// Set only by set_current_thread_name and checked first by current_thread_name; it stays empty for
// a thread that was never named.
thread_local QString tls_thread_name;

// With APPDATA set the folder is APPDATA/APP_SLUG/LOG_DIRNAME; otherwise it is the hidden
// ".APP_SLUG/LOG_DIRNAME" folder in the home directory.
QString primary_log_dir() {
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (!appdata.isEmpty()) {
        return QDir(appdata).filePath(
            QStringLiteral("%1/%2").arg(QLatin1String(APP_SLUG), QLatin1String(LOG_DIRNAME)));
    }
    return QDir(QDir::homePath())
        .filePath(QStringLiteral(".%1/%2").arg(QLatin1String(APP_SLUG), QLatin1String(LOG_DIRNAME)));
}

// Takes Level's underlying value: 0 is INFO and 1 is WARNING, and any other value, Error included,
// prints as ERROR.
const char* level_name(int level) {
    switch (level) {
    case 0:
        return "INFO";
    case 1:
        return "WARNING";
    default:
        return "ERROR";
    }
}

// Appends records to one file and rotates it by size: ".1" newest backup, ".N" oldest.
class RotatingFileLogger final : public Logger {
public:
    explicit RotatingFileLogger(QString path) : path_(std::move(path)) {}

    // On failure only the reason is kept; make_rotating_file_logger then drops this object, so a
    // logger that is handed out always starts with an open file.
    bool open(QString* error) {
        file_.setFileName(path_);
        if (!open_file()) {
            *error = file_.errorString();
            return false;
        }
        // The BOM goes only into an empty file, so appending to an existing log never puts one in
        // the middle of it.
        write_bom_if_new();
        return true;
    }

    QString file_path() const override { return path_; }

protected:
    // The line is built before the lock is taken, so concurrent callers only queue for the write
    // itself. A multi-line trace follows the message and gets a closing newline, so the next
    // record starts on its own line.
    void write(Level level, const QString& message, const QString& trace) override {
        const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QString line = time + QStringLiteral(" | ") + QLatin1String(level_name(static_cast<int>(level))) +
                       QStringLiteral(" | ") + current_thread_name() + QStringLiteral(" | ") + message +
                       u'\n';
        if (!trace.isEmpty()) {
            line += trace;
            if (!trace.endsWith(u'\n')) {
                line += u'\n';
            }
        }
        const QByteArray bytes = line.toUtf8();
        const std::lock_guard lock(mutex_);
        // The file is closed only after a failed reopen in rotate; from then on records are
        // dropped without notice.
        if (!file_.isOpen()) {
            return;
        }
        // Rotates when this record would bring the file to LOG_MAX_BYTES or more. With 999,950
        // bytes written and a 60-byte record, 1,000,010 ≥ 1,000,000, so the record starts the new
        // file. The size > 0 test lets one record that exceeds the limit on its own land in an
        // empty file instead of rotating again.
        if (file_.size() > 0 && file_.size() + bytes.size() >= LOG_MAX_BYTES) {
            rotate();
        }
        file_.write(bytes);
        file_.flush();
    }

private:
    // Unbuffered append: each record is one write, so another process appending to the same file
    // never splits a line of ours.
    bool open_file() { return file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered); }

    void write_bom_if_new() {
        if (file_.size() == 0) {
            file_.write("\xEF\xBB\xBF");
            file_.flush();
        }
    }

    // With LOG_BACKUP_COUNT 5: ".5" is deleted, ".4" through ".1" each move up one number, the
    // live file becomes ".1", and path_ is opened again as a new, empty file. Closing first frees
    // path_ for the rename.
    void rotate() {
        file_.close();
        QFile::remove(backup_name(LOG_BACKUP_COUNT));
        for (int index = LOG_BACKUP_COUNT - 1; index >= 1; --index) {
            if (QFile::exists(backup_name(index))) {
                QFile::rename(backup_name(index), backup_name(index + 1));
            }
        }
        QFile::rename(path_, backup_name(1));
        // If reopening fails, file_ stays closed and write drops every later record.
        if (open_file()) {
            write_bom_if_new();
        }
    }

    // For path "x.log" and index 3 this gives "x.log.3".
    QString backup_name(int index) const { return path_ + u'.' + QString::number(index); }

    QString path_;
    QFile file_;
    std::mutex mutex_;
};

// Used when neither file can be opened. Records vanish, and the empty file_path makes
// current_log_file_path report the primary path.
class DiscardLogger final : public Logger {
public:
    QString file_path() const override { return {}; }

protected:
    void write(Level, const QString&, const QString&) override {}
};

} // namespace

// The error text is optional; a null return always means the file could not be opened.
std::unique_ptr<Logger> make_rotating_file_logger(const QString& path, QString* error) {
    auto logger = std::make_unique<RotatingFileLogger>(path);
    QString open_error;
    if (!logger->open(&open_error)) {
        if (error != nullptr) {
            *error = open_error;
        }
        return nullptr;
    }
    return logger;
}

// The fallback name carries the process id, so two processes running at once never share it. The
// warning is the first record in the fallback file; an error from opening the fallback is not
// kept.
std::unique_ptr<Logger> open_logger(const QString& primary_path) {
    QString primary_error;
    if (auto logger = make_rotating_file_logger(primary_path, &primary_error)) {
        return logger;
    }
    const QString fallback = QDir(QFileInfo(primary_path).absolutePath())
                                 .filePath(QStringLiteral("%1-%2.log")
                                               .arg(QLatin1String(APP_SLUG))
                                               .arg(QCoreApplication::applicationPid()));
    if (auto logger = make_rotating_file_logger(fallback)) {
        logger->warning(
            QStringLiteral(
                "Primaere Logdatei ist gesperrt; Ersatz-Logdatei aktiv | primaer=%1 | ersatz=%2 | fehler=%3")
                .arg(primary_path, fallback, primary_error));
        return logger;
    }
    return std::make_unique<DiscardLogger>();
}

// mkpath also succeeds when the folder already exists. The fallback's mkpath result is ignored:
// its path is returned even if it could not be created, and opening the log there then fails and
// leads to the discarding logger.
QString log_dir() {
    const QString primary = primary_log_dir();
    if (QDir().mkpath(primary)) {
        return primary;
    }
    const QString fallback =
        QDir(resource_dir()).filePath(QStringLiteral("user-data/%1").arg(QLatin1String(LOG_DIRNAME)));
    QDir().mkpath(fallback);
    return fallback;
}

QString log_file_path() {
    return QDir(log_dir()).filePath(QLatin1String(LOG_FILENAME));
}

// The QThread object name is set only when it is empty, so a name already given through Qt is
// kept.
void set_current_thread_name(const QString& name) {
    tls_thread_name = name;
    _register_current_thread_name(name);
    if (QThread* thread = QThread::currentThread(); thread != nullptr && thread->objectName().isEmpty()) {
        thread->setObjectName(name);
    }
#ifdef Q_OS_LINUX
    // The main thread's kernel name is the process name that ps, top and pgrep show: it stays the
    // program's own. Other threads carry theirs for the debugger; the kernel keeps at most 15 bytes.
    if (static_cast<pid_t>(syscall(SYS_gettid)) != getpid()) {
        pthread_setname_np(pthread_self(), name.toUtf8().left(15).constData());
    }
#endif
}

// Order of precedence: a name set by set_current_thread_name, "MainThread" for the application
// object's thread, the QThread object name, and finally "Thread-" followed by the numeric thread
// id.
QString current_thread_name() {
    if (!tls_thread_name.isEmpty()) {
        return tls_thread_name;
    }
    QThread* thread = QThread::currentThread();
    if (QCoreApplication::instance() != nullptr && thread == QCoreApplication::instance()->thread()) {
        return QStringLiteral("MainThread");
    }
    if (thread != nullptr && !thread->objectName().isEmpty()) {
        return thread->objectName();
    }
    return QStringLiteral("Thread-%1").arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

// Called outside a catch block, current_exception is null, nothing is rethrown and the record
// carries an empty trace. An exception not derived from std::exception gets a fixed text.
void Logger::exception(const QString& message) {
    QString trace;
    try {
        if (auto current = std::current_exception()) {
            std::rethrow_exception(current);
        }
    } catch (const std::exception& error) {
        trace = QString::fromUtf8(error.what());
    } catch (...) {
        trace = QStringLiteral("unbekannter Fehler");
    }
    error(message, trace);
}

// The function-local static is set up once, safely across threads, on the first call; release()
// takes ownership away, so no destructor ever runs.
Logger& get_logger() {
    // Never destroyed: detached workers may still log while static objects are torn down at exit.
    static Logger* const logger = open_logger(log_file_path()).release();
    return *logger;
}

// Only the discarding logger returns an empty path, so in that case the expected primary path is
// reported.
QString current_log_file_path() {
    const QString path = get_logger().file_path();
    return path.isEmpty() ? log_file_path() : path;
}

} // namespace merevane
