/*
 * Supplies the default availability check and the two bridges between Open and TryOpen.
 * LegacyDevice::TryOpen asks Open, while OpensWithReason::Open asks TryOpen and turns its words
 * into a thrown Error.
 */
#include "SDX/Device/Device.hpp"

#include "SDX/Base/Error.hpp"

#include <exception>
#include <utility>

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

OpenResult NotOpened(std::string why, std::source_location where)
{
    // Empty words stay empty, so OpensWithReason::Open answers false instead of throwing.
    if (why.empty())
        return std::unexpected(std::move(why));
    return std::unexpected(Error::Relayed(why, where).what());
}

OpenResult LegacyDevice::TryOpen()
{
    return Open() ? OpenResult() : OpenResult(std::unexpect);
}

bool OpensWithReason::Open()
{
    const OpenResult opened = TryOpen();
    if (opened)
        return true;
    if (opened.error().empty())
        return false;
    throw Error::Relayed(opened.error());
}

} // namespace qel
