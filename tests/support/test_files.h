#pragma once

// Small helpers many tests share: files in a scratch folder, the program's log, and running the event
// loop until something has happened.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>

namespace merevane::test {

// The file's bytes, or empty when it cannot be read.
QByteArray read_file(const QString& path);
// Writes `data` to `path` (replacing it), creating the folders on the way; a test failure when it cannot.
void write_file(const QString& path, const QByteArray& data);
// Sets the file's modification time; a test failure when it cannot.
void set_mtime(const QString& path, const QDateTime& time);
// The program's log file as text, or empty when there is none yet.
QString read_log();
// Runs the event loop until `done` holds or `timeout_ms` have passed; returns `done()`.
bool process_until(const std::function<bool()>& done, int timeout_ms = 30000);

} // namespace merevane::test
