#pragma once

#include "SDX/App/Shell/DeviceLoader.hpp"
#include "SDX/Device/NetworkSettings.hpp"

#include <functional>
#include <string>
#include <vector>

namespace qel {

struct ProgramDeviceOptions {
    // The simulated scanner and analyzer (the --d launch flag).
    bool DebugDevices = false;
    // Read once when the loader starts; a family whose settings are absent
    // (a malformed "network" file) is left out.
    NetworkSettings Network;
    // The user's VISA addresses, read at the start of every VISA pass.
    std::function<std::vector<std::string>()> ManualVisaAddresses;
};

// Every driver family of the program, in the order the loader walks them:
// the simulated pair, the first- and second-generation scanner adapters,
// the two robot arms, the SCPI analyzers over VISA and the analyzers of the
// vendor libraries.
std::vector<DeviceFamily> MakeProgramDeviceFamilies(const ProgramDeviceOptions& options);

// The VISA library's resources of the loader's expression.
std::vector<std::string> FindVisaResources();

} // namespace qel
