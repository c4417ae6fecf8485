#pragma once

#include <string_view>

namespace qel {

// Names the calling thread: the full name where the program keeps it (its
// log lines and task entries), the first 15 bytes, cut at a character
// boundary, for the operating system, which keeps no more.
void SetCurrentThreadName(std::string_view name);

} // namespace qel
