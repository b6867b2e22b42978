#pragma once

// Stacks of threads of this process for hang reports: the calling thread's own stack, and the stack of
// another thread taken while it runs (on Linux by interrupting it with a real-time signal whose
// handler only records return addresses). Frames are symbolised afterwards on the reading thread.

#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <optional>
#include <vector>

namespace merevane {

// Return addresses, innermost first.
using StackAddresses = std::vector<void*>;

// The calling thread's stack, leaving out this function's own frame; at most `max_frames`.
StackAddresses current_stack_addresses(int max_frames);

// The stack of thread `native_id` (see native_thread_id) at this moment, innermost first, at most
// `max_frames`; empty when the platform cannot interrupt a thread or the thread did not answer within
// `timeout` (it has ended, or it blocks the signal). Never call it for the calling thread.
std::optional<StackAddresses> capture_thread_stack(qint64 native_id, int max_frames,
                                                   std::chrono::milliseconds timeout);

// One line per frame: "  function+0xoffset in module [0xaddress]" (demangled where a symbol is known).
QStringList symbolize_stack(const StackAddresses& addresses);

} // namespace merevane
