#include "SDX/Device/Scanner/Tarnel/PositionerModels.hpp"

#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelV1.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelV2.hpp"

#include <string>

namespace qel {

PositionerModel ClassifyPositioner(const LegacyDevice* device) noexcept
{
    if (!device)
        return PositionerModel::None;
    if (dynamic_cast<const TarnelV1*>(device))
        return PositionerModel::TarnelV1;
    if (dynamic_cast<const TarnelV2*>(device))
        return PositionerModel::TarnelV2;
    if (dynamic_cast<const DobotMagician*>(device))
        return PositionerModel::DobotMagician;
    return PositionerModel::Other;
}

PositionerModelLookup InstallPositionerModelLookup()
{
    return SetPositionerModelLookup([](std::string_view key) {
        const auto guard = LockDevicesShared();
        return ClassifyPositioner(FindDevice(std::string(key)).get());
    });
}

} // namespace qel
