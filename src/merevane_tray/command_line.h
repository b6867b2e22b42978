#pragma once

#include <QStringList>

namespace merevane {

// The program's entry: reads the options and
// runs a console mode or the tray program. `arguments` are the process arguments including the program
// name. Returns the exit status.
int run_main(const QStringList& arguments);

} // namespace merevane
