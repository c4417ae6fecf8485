#pragma once

#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Device.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"
#include "SDX/Device/ScannerKind.hpp"

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace qel {

// The process-wide list of connected, identified devices, keyed
// "{manufacturer}{serial}". The registry's shared pointer keeps a
// registered device alive; a pointer obtained from a lookup keeps it alive
// after it has been dropped.
//
// Lock order: a device's usage lock before the registry lock, never the
// other way round. No device operation runs under the registry lock (the
// emergency stop, which walks the map under the shared lock, is the one
// exception).
using DeviceMap = std::map<std::string, std::shared_ptr<LegacyDevice>>;

// "{" manufacturer "}{" serial "}".
std::string MakeDeviceKey(const LegacyDevice& device);

// Probes the device under its usage lock (Open, QueryInfo, Close) and
// registers it when it reports a name, a manufacturer and a serial; a
// registration under an existing key replaces the device stored there.
// Answers the device when registered, else empty. A std::exception from the
// probe means "not registered" (the device is closed again); any other
// exception propagates with the usage lock released.
std::shared_ptr<LegacyDevice> RegisterDevice(std::shared_ptr<LegacyDevice> device);
// The same; when the device is not registered, why is written to `why`
// (the probe's error text, or what the device failed to do).
std::shared_ptr<LegacyDevice> RegisterDevice(std::shared_ptr<LegacyDevice> device, std::string& why);

// Erases the key; true when an entry was erased.
bool UnregisterDevice(const std::string& key);

// Every lookup and walk holds this guard while it reads the map.
std::shared_lock<std::shared_mutex> LockDevicesShared();
DeviceMap::const_iterator DevicesBegin();
DeviceMap::const_iterator DevicesEnd();

// Lookups; the caller holds the shared lock.
std::shared_ptr<LegacyDevice> FindDevice(const std::string& key);
// Empty when the key is absent or the device is no analyzer.
std::shared_ptr<Analyzer> FindAnalyzer(const std::string& key);

// The key of the first device, in key order, that is an analyzer (a
// scanner); empty when none is. The caller holds the shared lock.
std::string FirstAnalyzerKey();
std::string FirstScannerKey();

// Takes the shared lock itself for kind Device (empty when the key is
// absent or the device is no scanner); kind LiveTracking asks the
// live-tracking lookup for the camera named by the key and never consults
// the map; any other kind answers empty.
std::shared_ptr<Scanner> FindScanner(const std::string& key, ScannerKind kind);

// The live-tracking driver installs the function that answers (creating on
// first use) the live-tracking scanner of a camera; without one, kind
// LiveTracking finds nothing. Answers the previous function.
using LiveTrackingLookup = std::shared_ptr<Scanner> (*)(const std::string& cameraKey);
LiveTrackingLookup SetLiveTrackingLookup(LiveTrackingLookup lookup) noexcept;

// Whether the device is a live-tracking scanner whose camera exists. The
// live-tracking driver installs the check; without one (a program or test
// without cameras) no device is one. Answers the previous check.
using LiveTrackingCameraCheck = bool (*)(const LegacyDevice& device);
LiveTrackingCameraCheck SetLiveTrackingCameraCheck(LiveTrackingCameraCheck check) noexcept;
bool IsLiveTrackingWithCamera(const LegacyDevice& device);

} // namespace qel
