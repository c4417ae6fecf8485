#include "SDX/Device/Device.hpp"

#include "SDX/Base/Error.hpp"

#include <exception>
#include <stdexcept>

namespace qel {

bool LegacyDevice::IsAvailable()
{
    if (IsConnected())
        return true;
    bool opened = false;
    try {
        opened = Open();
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

OpenResult LegacyDevice::TryOpen()
{
    if (openingWithWhy_)
        throw std::logic_error("A device's Open asks for its reason, but the device does not tell it (TryOpen)");
    return Open() ? OpenResult() : NotOpened();
}

bool LegacyDevice::OpenOrThrowWhy()
{
    openingWithWhy_ = true;
    OpenResult opened;
    try {
        opened = TryOpen();
    } catch (...) {
        openingWithWhy_ = false;
        throw;
    }
    openingWithWhy_ = false;
    if (opened)
        return true;
    if (opened.error().empty())
        return false;
    throw Error(opened.error());
}

} // namespace qel
