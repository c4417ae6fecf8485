#include "SDX/Device/Device.hpp"

#include <exception>

namespace qel {

bool LegacyDevice::IsAvailable()
{
    if (IsConnected())
        return true;
    bool opened = false;
    try {
        opened = Open().has_value();
    } catch (const std::exception&) {
        opened = false;
    }
    try {
        Close();
    } catch (const std::exception&) {
        // The answer is Open's; a device that fails to close is still there.
    }
    return opened;
}

} // namespace qel
