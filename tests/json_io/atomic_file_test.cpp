/*
 * Exercises the file helpers that write via a neighbouring temporary file and then replace the
 * target, and that read a whole file under a size limit. The temporary path swaps the extension
 * for ".tmp". Writing creates missing folders and leaves no temporary behind. A failed write
 * reports an error text and keeps the old content.
 */
#include "json_io/atomic_file.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

// Only the last extension is swapped, so the temporary sits in the same folder as the target.
TEST(AtomicFile, TempPathReplacesTheExtension) {
    EXPECT_EQ(atomic_temp_path(QStringLiteral("/d/settings.json")), QStringLiteral("/d/settings.tmp"));
    EXPECT_EQ(atomic_temp_path(QStringLiteral("/d/headline-archive.html")),
              QStringLiteral("/d/headline-archive.tmp"));
}

// Both parent folders are created on the first write; the second write replaces the content
// entirely rather than appending.
TEST(AtomicFile, WritesReplacesAndCreatesFolders) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("neu/unter/settings.json"));
    QString error;
    ASSERT_TRUE(atomic_write_file(path, "eins", &error)) << error.toStdString();
    ASSERT_TRUE(atomic_write_file(path, "zwei", &error)) << error.toStdString();
    const FileReadResult read = read_whole_file(path);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.data, QByteArray("zwei"));
    EXPECT_FALSE(QFile::exists(atomic_temp_path(path)));
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNoTemporary) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    ASSERT_TRUE(atomic_write_file(path, "alt"));
    // A folder where the temporary file should go makes the write fail.
    ASSERT_TRUE(QDir().mkpath(atomic_temp_path(path)));
    QString error;
    EXPECT_FALSE(atomic_write_file(path, "neu", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(read_whole_file(path).data, QByteArray("alt"));
}

// The limit is inclusive: a file of exactly 1000 bytes reads under a limit of 1000 but not 999. A
// missing file reports failure.
TEST(AtomicFile, ReadRespectsTheSizeLimit) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gross.json"));
    ASSERT_TRUE(atomic_write_file(path, QByteArray(1000, 'x')));
    EXPECT_FALSE(read_whole_file(path, 999).ok);
    EXPECT_TRUE(read_whole_file(path, 1000).ok);
    EXPECT_FALSE(read_whole_file(dir.filePath(QStringLiteral("fehlt.json"))).ok);
}

} // namespace
} // namespace merevane
