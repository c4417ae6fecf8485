/*
 * Range-checks the probe id, then answers an empty name for ids without a table, else a formatted
 * one.
 */
#include "UIModel/DataView/ProbeModels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace qel {

std::optional<std::string> ProbeCompensationName(int probeId)
{
    if (probeId < 0 || probeId >= 16)
        return std::nullopt;
    static constexpr std::array kWithoutTable{3, 7, 8, 9, 13};
    if (std::find(kWithoutTable.begin(), kWithoutTable.end(), probeId) != kWithoutTable.end())
        return std::string();
    // Two digits, zero-padded: id 5 gives "Probe 05".
    return fmt::format("Probe {:02}", probeId);
}

} // namespace qel
