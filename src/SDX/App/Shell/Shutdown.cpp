/*
 * Tears down the process-wide services at exit in a fixed order: devices, the VISA binding, the
 * log, then the I/O context. Each step has its own guard, so a throw in one does not skip the
 * next.
 */
#include "SDX/App/Shell/Shutdown.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Visa/Visa.hpp"

#include <qel/Context.hpp>

#include <exception>
#include <string>
#include <vector>

namespace qel {

std::size_t DropRegisteredDevices()
{
    // Keys are copied under the shared lock and unregistered after it is released, so the registry
    // is not being iterated while entries are removed.
    std::vector<std::string> keys;
    {
        const auto lock = LockDevicesShared();
        for (auto device = DevicesBegin(); device != DevicesEnd(); ++device)
            keys.push_back(device->first);
    }
    std::size_t dropped = 0;
    for (const std::string& key : keys)
        dropped += UnregisterDevice(key) ? 1 : 0;
    return dropped;
}

void ShutdownServices() noexcept
{
    try {
        DropRegisteredDevices();
    } catch (const std::exception& error) {
        LogError("Failed to release the devices: {}", std::string(error.what()));
    }
    try {
        Visa::Shutdown();
    } catch (const std::exception& error) {
        LogError("Failed to shut VISA down: {}", std::string(error.what()));
    }
    // The log closes only after the last LogError above has had its chance to run.
    CloseLog();
    try {
        ShutdownContext();
    } catch (...) {
        // Nothing is left to report to: the log is closed and the process ends.
    }
}

} // namespace qel
