#pragma once

// The substring scan behind the archive tab's search (internal to the archive store): the folded search
// texts of a payload lie one after the other in one buffer, so a keystroke is a scan of contiguous memory.

#include <cstddef>

namespace merevane::archive_detail {

// The first place of `needle` in `[text, text + size)`, or nullptr. Vector compares pick the places where
// the needle's first and last bytes both fit and only those are compared in full.
const char* find_bytes(const char* text, std::size_t size, const char* needle, std::size_t needle_size);

} // namespace merevane::archive_detail
