#pragma once

#include <QStringList>
#include <functional>

namespace merevane {

// Runs the tray program (it makes its own QApplication from argc/argv) and returns the exit status.
using TrayRunner = std::function<int(int& argc, char** argv, bool show_window)>;

// The program's entry: reads the options and runs a console mode (with a QCoreApplication) or the tray
// program through `run_tray`. Returns the exit status: 2 for a usage error.
int run_main(int& argc, char** argv, const TrayRunner& run_tray);

} // namespace merevane
