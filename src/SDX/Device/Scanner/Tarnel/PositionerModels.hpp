#pragma once

#include "App/Node/DeviceSettings.hpp"
#include "SDX/Device/Device.hpp"

namespace qel {

// The positioner family of a device, for the root node's scanner defaults:
// None for no device, Other for anything that is not one of the families
// with their own defaults.
PositionerModel ClassifyPositioner(const LegacyDevice* device) noexcept;

// Installs the lookup that answers the family of the device registered
// under a key (None when nothing is registered). Answers the previous one.
PositionerModelLookup InstallPositionerModelLookup();

} // namespace qel
