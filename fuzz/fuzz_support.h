#pragma once

// Shared set-up of the fuzz targets: a private data folder (never the user's), a QCoreApplication, and a
// scratch folder that each input starts from empty.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace merevane::fuzz {

// Lives for the whole run; the data folder (APPDATA, HOME) points into it so the logger and every default
// path stay out of the user's home. In memory where possible: every save syncs its file to disk, which on
// a disk would cost more than the rest of an input's run.
inline QTemporaryDir& run_dir() {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/merevane-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/merevane-fuzz-XXXXXX"));
    return dir;
}

// Call once from LLVMFuzzerInitialize.
inline void initialize(int* argc, char*** argv) {
    const QByteArray root = run_dir().path().toUtf8();
    qputenv("APPDATA", root);
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("TZ", "Europe/Berlin");
    static QCoreApplication app(*argc, *argv);
}

// An empty folder for one input.
inline QString fresh_folder(const QString& name) {
    QDir folder(run_dir().filePath(name));
    folder.removeRecursively();
    QDir().mkpath(folder.path());
    return folder.path();
}

inline void write_file(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(data);
    }
}

} // namespace merevane::fuzz
