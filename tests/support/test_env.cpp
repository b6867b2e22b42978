/*
 * Resolves fixture paths and the benchmark corpus folder from directories fixed at build time, and
 * reads the per-run data folder from APPDATA.
 */
#include "support/test_env.h"

#include <QDir>
#include <QFile>

namespace merevane::test {

QString data_path(const QString& relative) {
    return QDir(QStringLiteral(MEREVANE_TEST_DATA_DIR)).filePath(relative);
}

QByteArray read_data(const QString& relative) {
    QFile file(data_path(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

QString bench_corpus_dir() {
    const QDir dir(QStringLiteral(MEREVANE_BENCH_CORPUS_DIR));
    // A missing corpus yields an empty path, which callers can test for.
    return dir.exists() ? dir.absolutePath() : QString();
}

QString app_data_root() {
    return qEnvironmentVariable("APPDATA");
}

} // namespace merevane::test
