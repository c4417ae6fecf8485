#pragma once

#include "SDX/Vyn/VynValue.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace qel {

// One setting of an SCPI instrument as the user left it: the value and the
// display unit the parameter panel chose for it (-1: none). The unit never
// changes the value.
struct SCPIStoredValue {
    VynValue value;
    std::int32_t unit_index = -1;
};

// Feature label -> stored value; also "Frequency Start" and "Frequency Stop"
// (Frequency values in hertz).
using SCPISettings = std::unordered_map<std::string, SCPIStoredValue>;

inline constexpr const char* kSCPIFrequencyStartKey = "Frequency Start";
inline constexpr const char* kSCPIFrequencyStopKey = "Frequency Stop";

} // namespace qel
