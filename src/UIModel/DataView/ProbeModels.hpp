#pragma once

#include <optional>
#include <string>

namespace qel {

// The compensation table that belongs to a probe model, by the id the
// camera's probe detector reports: 16 entries, ids 3, 7, 8, 9 and 13 empty
// (models without a table of their own). Nothing for ids outside 0..15.
std::optional<std::string> ProbeCompensationName(int probeId);

} // namespace qel
