#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace merevane::test {

struct ProgramRun {
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs the built program with `arguments` and the test's environment (its own APPDATA), waiting at most
// `timeout_ms`.
inline ProgramRun
run_program(const QStringList& arguments, int timeout_ms = 60000,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(MEREVANE_TRAY_EXE), arguments);
    ProgramRun run;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace merevane::test
