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

// Appends `data` to the file at `path` and flushes it to disk before returning; a file that does not exist
// yet is created (its folder entry flushed too). The file is first cut to `keep_bytes` when it is longer,
// so a torn end left by an earlier crash is dropped rather than buried under the new data. On failure
// returns false and sets `error`; the file then ends at `keep_bytes` or holds a torn end that a reader
// has to recognise.
bool append_file_synced(const QString& path, qint64 keep_bytes, const QByteArray& data,
                        QString* error = nullptr);

// Reads a whole file; nullopt-like empty result with `ok` false when it cannot be read.
struct FileReadResult {
    QByteArray data;
    bool ok = false;
    QString error;
};
FileReadResult read_whole_file(const QString& path, qint64 max_bytes = -1);

} // namespace merevane
