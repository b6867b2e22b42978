#pragma once

#include <QByteArray>
#include <QString>

namespace merevane::test {

// The folder of the checked-in fixtures (tests/data).
QString data_path(const QString& relative);
QByteArray read_data(const QString& relative);
// The shared feed corpus beside the project, or "" when it is not there.
QString bench_corpus_dir();
// The per-run data folder that main() put into APPDATA.
QString app_data_root();

} // namespace merevane::test
