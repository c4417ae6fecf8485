/*
 * Keeps one process-wide map of probed devices behind a shared mutex, plus two atomic function
 * pointers that the live-tracking driver installs. RegisterDevice probes a device under its usage
 * lock and takes the registry lock only afterwards, which keeps the usage-before-registry order.
 * Lookups and walks do not lock, so callers hold LockDevicesShared first; FindScanner takes the
 * lock itself.
 */
#include "SDX/Device/DeviceRegistry.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace qel {

namespace {

struct Registry {
    std::shared_mutex lock;
    DeviceMap devices;
};

Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}

// Atomic, so a driver can install or replace its function while other threads read it; null means
// none is installed.
std::atomic<LiveTrackingLookup> liveTrackingLookup{nullptr};
std::atomic<LiveTrackingCameraCheck> liveTrackingCameraCheck{nullptr};

} // namespace

std::string MakeDeviceKey(const LegacyDevice& device)
{
    // Doubled braces are literal braces in fmt: manufacturer "A" and serial "7" give "{A}{7}".
    return fmt::format("{{{}}}{{{}}}", device.GetManufacturer(), device.GetSerial());
}

std::shared_ptr<LegacyDevice> RegisterDevice(std::shared_ptr<LegacyDevice> device)
{
    std::string why;
    return RegisterDevice(std::move(device), why);
}

std::shared_ptr<LegacyDevice> RegisterDevice(std::shared_ptr<LegacyDevice> device, std::string& why)
{
    if (!device) {
        why = "there is no device";
        return nullptr;
    }

    bool qualifies = false;
    std::string key;
    {
        // Holding the usage lock keeps any scan off the device during the probe; the lock is
        // released before the registry lock is taken below.
        std::unique_lock usage(device->GetUsageLock());
        try {
            // TryOpen, not Open: the reason comes back from this same call,
            // and a driver that only answers Open is asked that way.
            if (const OpenResult opened = device->TryOpen(); opened) {
                device->QueryInfo();
                // The device is closed again after QueryInfo, so a registered device starts
                // disconnected with its identity already filled.
                device->Close();
                key = MakeDeviceKey(*device);
                // All three parts are required; an empty one would give keys such as "{M}{}" that
                // different units can share.
                qualifies = !device->GetName().empty() && !device->GetSerial().empty()
                            && !device->GetManufacturer().empty();
                if (!qualifies)
                    why = "it did not report its name, manufacturer and serial number";
            } else {
                // The driver's reason, which it may have logged on the
                // line before: the failure's own line names it too, in
                // words (its code is for a user's message).
                why = opened.error().empty() ? "it did not open"
                                             : fmt::format("it did not open: {}", ErrorMessage(opened.error()));
            }
        } catch (const std::exception& error) {
            // A probe that throws is not registered and its text becomes the reason; Close is
            // still tried so that a half-opened device is not left connected.
            why = error.what();
            try {
                device->Close();
            } catch (const std::exception& e) {
                LogWarning(fmt::format("LegacyDevice disconnect failed: {}", e.what()));
            }
        }
    }
    if (!qualifies)
        return nullptr;

    Registry& registry = GetRegistry();
    std::unique_lock lock(registry.lock);
    // Re-registering under the same key replaces the earlier device, so each key keeps one entry.
    registry.devices.insert_or_assign(std::move(key), device);
    return device;
}

bool UnregisterDevice(const std::string& key)
{
    Registry& registry = GetRegistry();
    std::unique_lock lock(registry.lock);
    return registry.devices.erase(key) != 0;
}

std::shared_lock<std::shared_mutex> LockDevicesShared()
{
    return std::shared_lock(GetRegistry().lock);
}

DeviceMap::const_iterator DevicesBegin()
{
    return GetRegistry().devices.cbegin();
}

DeviceMap::const_iterator DevicesEnd()
{
    return GetRegistry().devices.cend();
}

std::shared_ptr<LegacyDevice> FindDevice(const std::string& key)
{
    const DeviceMap& devices = GetRegistry().devices;
    const auto found = devices.find(key);
    // Returns a copy of the shared pointer, which keeps the device alive after the caller releases
    // the lock.
    return found == devices.end() ? nullptr : found->second;
}

std::shared_ptr<Analyzer> FindAnalyzer(const std::string& key)
{
    return std::dynamic_pointer_cast<Analyzer>(FindDevice(key));
}

namespace {
template <typename Role>
std::string FirstKeyOf()
{
    // The map is ordered by key, so the first match has the smallest key of that role.
    for (const auto& [key, device] : GetRegistry().devices)
        if (dynamic_cast<const Role*>(device.get()) != nullptr)
            return key;
    return {};
}
} // namespace

std::string FirstAnalyzerKey()
{
    return FirstKeyOf<Analyzer>();
}

std::string FirstScannerKey()
{
    return FirstKeyOf<Scanner>();
}

std::shared_ptr<Scanner> FindScanner(const std::string& key, ScannerKind kind)
{
    switch (kind) {
    case ScannerKind::Device: {
        // The guard lives until the pointer has been copied out.
        const auto lock = LockDevicesShared();
        return std::dynamic_pointer_cast<Scanner>(FindDevice(key));
    }
    case ScannerKind::LiveTracking:
        // Loading once into a local means the call uses one function even if another thread swaps
        // it at the same moment.
        if (const LiveTrackingLookup lookup = liveTrackingLookup.load())
            return lookup(key);
        return nullptr;
    }
    return nullptr;
}

LiveTrackingLookup SetLiveTrackingLookup(LiveTrackingLookup lookup) noexcept
{
    return liveTrackingLookup.exchange(lookup);
}

LiveTrackingCameraCheck SetLiveTrackingCameraCheck(LiveTrackingCameraCheck check) noexcept
{
    return liveTrackingCameraCheck.exchange(check);
}

bool IsLiveTrackingWithCamera(const LegacyDevice& device)
{
    const LiveTrackingCameraCheck check = liveTrackingCameraCheck.load();
    return check != nullptr && check(device);
}

} // namespace qel
