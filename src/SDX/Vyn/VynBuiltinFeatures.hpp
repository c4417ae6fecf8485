#pragma once

#include "SDX/Vyn/VynFeature.hpp"

#include <string_view>
#include <vector>

namespace qel {

// The program's built-in candidate features for SCPI spectrum analyzers
// without a feature set, in the order discovery tries them.
//
// Warning: the order matters. Among alternatives the first candidate that an
// instrument accepts wins, so moving an entry changes what discovery finds.
// The list is built during static initialisation and never changes after,
// so it may be read from any thread without a lock. Link sdx_vyn whole where
// the list must be present before main.
const std::vector<VynFeature>& GetBuiltinFeatures() noexcept;

// Writes the catalogue as a JSON array in feature-set form (groups are not
// part of it), indented by four blanks. The file is written beside the
// target and renamed into place, so a failed write leaves an older file as it
// was. Throws qel::Error when the file cannot be written.
void WriteBuiltinFeatures(std::string_view path);

} // namespace qel
