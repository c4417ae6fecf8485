#pragma once

// A short name for the class of positioner settings, for expectations and
// failure messages: "none", "TarnelV2", "TarnelV1", "Magician",
// "Magician+rail", "E6", "Null", "Live" or "other". The second-generation
// adapter is tested before the first, from which it derives.

#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"

#include <string>

namespace sondrake::test {

inline std::string ScannerParametersName(const qel::ScannerParameters* parameters)
{
    if (!parameters)
        return "none";
    if (dynamic_cast<const qel::TarnelV2Parameters*>(parameters))
        return "TarnelV2";
    if (dynamic_cast<const qel::TarnelV1Parameters*>(parameters))
        return "TarnelV1";
    if (const auto* arm = dynamic_cast<const qel::DobotMagicianParameters*>(parameters))
        return arm->GetUseSlidingRail() ? "Magician+rail" : "Magician";
    if (dynamic_cast<const qel::DobotMagicianE6Parameters*>(parameters))
        return "E6";
    if (dynamic_cast<const qel::NullScannerParameters*>(parameters))
        return "Null";
    if (dynamic_cast<const qel::LiveTrackingParameters*>(parameters))
        return "Live";
    return "other";
}

} // namespace sondrake::test
