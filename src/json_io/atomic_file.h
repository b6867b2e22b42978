#pragma once

#include <QByteArray>
#include <QString>

namespace merevane {

// The temporary file of an atomic write: the target's extension replaced by ".tmp"
// ("settings.json" -> "settings.tmp").
QString atomic_temp_path(const QString& target_path);

// Writes `data` to the temporary file beside the target, flushes it to disk and renames it over
// the target, so a crash at any moment leaves either the old or the new file. Creates missing
// parent folders. On failure returns false, removes the temporary file and sets `error`.
bool atomic_write_file(const QString& target_path, const QByteArray& data, QString* error = nullptr);

// Reads a whole file; nullopt-like empty result with `ok` false when it cannot be read.
struct FileReadResult {
    QByteArray data;
    bool ok = false;
    QString error;
};
FileReadResult read_whole_file(const QString& path, qint64 max_bytes = -1);

} // namespace merevane
