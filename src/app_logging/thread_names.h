#pragma once

// The program's own register of thread names, keyed by the thread id the system shows (the kernel's
// thread id on Linux). The kernel keeps only 15 bytes of a name; diagnostics that list the threads of
// the process read the full names from here.

#include <QString>
#include <QtGlobal>

namespace merevane {

// The calling thread's id as the system shows it (gettid on Linux, GetCurrentThreadId on Windows).
qint64 native_thread_id();

// The full name the program gave thread `id` with set_current_thread_name; empty for a thread it did
// not name or one that has ended.
QString registered_thread_name(qint64 id);

// Records `name` for the calling thread until it ends (called by set_current_thread_name).
void _register_current_thread_name(const QString& name);

} // namespace merevane
