/*
 * Writes and reads files with durability in mind. A whole-file replacement goes through a sibling
 * temporary file that is flushed to storage and then renamed over the target. An append first
 * truncates the file to a given length, then writes at the end and flushes before returning.
 * Errors come back as a bool plus an optional message, or in a FileReadResult for reads, and
 * atomic_temp_path supplies the temporary name the writer uses.
 */
#include "json_io/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace merevane {

namespace {

// QFile::flush only hands Qt's buffer to the OS; fsync or _commit then forces the data to the
// storage device.
bool flush_to_disk(QFile& file) {
    if (!file.flush()) {
        return false;
    }
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Syncs the directory so that a rename or a newly created entry survives a crash; a failure to
// open the directory is ignored, and on Windows the function does nothing.
void sync_folder(const QString& folder) {
#ifndef Q_OS_WIN
    const QByteArray path = QFile::encodeName(folder);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

void set_error(QString* error, const QString& text) {
    if (error != nullptr) {
        *error = text;
    }
}

} // namespace

// Swaps the last suffix for .tmp in the same folder: data/feeds.json gives data/feeds.tmp, and a
// name with no base, such as .config, gives .config.tmp.
QString atomic_temp_path(const QString& target_path) {
    const QFileInfo info(target_path);
    const QString base = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    return info.dir().filePath(base + QStringLiteral(".tmp"));
}

bool atomic_write_file(const QString& target_path, const QByteArray& data, QString* error) {
    const QFileInfo target(target_path);
    if (!QDir().mkpath(target.absolutePath())) {
        set_error(error, QStringLiteral("Ordner kann nicht angelegt werden: %1").arg(target.absolutePath()));
        return false;
    }
    // The temporary file sits beside the target, so the rename stays on one file system and can
    // replace the target in one step.
    const QString temp_path = atomic_temp_path(target_path);
    QFile temp(temp_path);
    if (!temp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        set_error(error, temp.errorString());
        return false;
    }
    // On any failure the temporary file is removed and the target is left as it was.
    if (temp.write(data) != data.size() || !flush_to_disk(temp)) {
        set_error(error, temp.errorString());
        temp.close();
        QFile::remove(temp_path);
        return false;
    }
    temp.close();
#ifdef Q_OS_WIN
    const bool renamed =
        ::MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(temp_path).utf16()),
                      reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target_path).utf16()),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    const bool renamed = std::rename(QFile::encodeName(temp_path).constData(),
                                     QFile::encodeName(target_path).constData()) == 0;
#endif
    if (!renamed) {
        set_error(error, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(temp_path);
        return false;
    }
    // The target already holds the new data at this point; the folder sync only makes the rename
    // durable.
    sync_folder(target.absolutePath());
    return true;
}

bool append_file_synced(const QString& path, qint64 keep_bytes, const QByteArray& data, QString* error) {
    const QFileInfo target(path);
    if (!QDir().mkpath(target.absolutePath())) {
        set_error(error, QStringLiteral("Ordner kann nicht angelegt werden: %1").arg(target.absolutePath()));
        return false;
    }
    // Checked before open, because open creates the file; this way only a newly created file
    // triggers the folder sync.
    const bool created = !target.exists();
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        set_error(error, file.errorString());
        return false;
    }
    // Only ever shrinks: a 120-byte file with keep_bytes 100 is cut to 100 bytes before data is
    // appended, and a shorter file is left whole.
    if (file.size() > keep_bytes && !file.resize(keep_bytes)) {
        set_error(error, file.errorString());
        return false;
    }
    if (!file.seek(file.size()) || file.write(data) != data.size() || !flush_to_disk(file)) {
        set_error(error, file.errorString());
        return false;
    }
    file.close();
    if (created) {
        sync_folder(target.absolutePath());
    }
    return true;
}

FileReadResult read_whole_file(const QString& path, qint64 max_bytes) {
    FileReadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    // A negative max_bytes means no limit; on every error path data is left empty and ok is set to
    // true only at the very end.
    if (max_bytes >= 0 && file.size() > max_bytes) {
        result.error = QStringLiteral("Datei ist zu groß (%1 Bytes)").arg(file.size());
        return result;
    }
    result.data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = file.errorString();
        result.data.clear();
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace merevane
