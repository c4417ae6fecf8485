/*
 * Walks the device registry under its shared lock and asks each device that implements
 * IEmergencyStop to stop. Any device whose stop throws is gathered into the result rather than
 * ending the walk. Logging happens only after the lock block closes. FormatEmergencyStopFailures
 * turns that result's failure list into one multi-line text for display.
 */
#include "SDX/App/Shell/EmergencyStop.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Device/DeviceRegistry.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>

namespace qel {

EmergencyStopResult SendEmergencyStop()
{
    EmergencyStopResult result;
    {
        const auto lock = LockDevicesShared();
        for (auto device = DevicesBegin(); device != DevicesEnd(); ++device) {
            // Devices without the stop interface are skipped before the count, so Count covers
            // only the devices that were asked.
            auto* stop = dynamic_cast<IEmergencyStop*>(device->second.get());
            if (stop == nullptr)
                continue;
            ++result.Count;
            // Stopping the arms is the one thing that must not stop halfway:
            // an arm that fails to answer leaves the others still to be told.
            std::string message;
            try {
                stop->EmergencyStop();
                continue;
            } catch (const std::exception& error) {
                message = error.what();
            } catch (...) {
                message = "Unknown exception";
            }
            // A device with an empty name is reported under its registry key instead.
            const std::string& name = device->second->GetName().empty() ? device->first : device->second->GetName();
            result.Failures.push_back({name, message});
        }
    }
    // Failures are logged outside the lock block, so the registry's shared lock is not held while
    // writing the log.
    for (const EmergencyStopFailure& failure : result.Failures)
        LogError("Emergency stop failed on {}: {}", failure.Device, failure.Message);
    Log(fmt::format("Emergency stop command sent to {} device(s)", result.Count));
    return result;
}

std::string FormatEmergencyStopFailures(const std::vector<EmergencyStopFailure>& failures)
{
    std::string text = "The emergency stop failed on:";
    for (const EmergencyStopFailure& failure : failures)
        text += fmt::format("\n{}: {}", failure.Device, failure.Message);
    return text;
}

} // namespace qel
