/*
 * Scratch-file, log and event-loop helpers; write_file and set_mtime report problems as gtest
 * failures, which return from the helper only, not from the calling test.
 */
#include "support/test_files.h"

#include "app_logging/app_logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

namespace merevane::test {

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

void set_mtime(const QString& path, const QDateTime& time) {
    QFile file(path);
    // setFileTime needs an open file, so it is opened for read and write, which does not truncate
    // it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime)) << path.toStdString();
}

QString read_log() {
    return QString::fromUtf8(read_file(log_file_path()));
}

bool process_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    // The loop runs in 20 ms slices with done checked between them, so the timeout is overshot by
    // roughly one slice.
    while (!done() && clock.elapsed() < timeout_ms) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        // What the slice's last events posted (a follow-up of a result, say) runs before `done` is asked.
        QCoreApplication::processEvents();
    }
    // done is asked once more, so a condition met during the last slice still counts as success.
    return done();
}

} // namespace merevane::test
