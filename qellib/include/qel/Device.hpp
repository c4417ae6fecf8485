#pragma once

#include "qel/Export.hpp"
#include "qel/UUID.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qel {

// What identifies a physical unit: its name, a unit text (a serial number),
// its maker and a fourth free text.
struct QEL_API DeviceDescription {
    std::string name;
    std::string unit;
    std::string manufacturer;
    std::string extra;

    // v5(v5(DeviceDescriptionNamespace, manufacturer), unit): stable across
    // runs, so stored identities keep matching.
    UUID GenerateUUID() const;
};

// "6942039d-1c08-4f7c-ae9b-f0b4f28d4b3c"
QEL_API const UUID& DeviceDescriptionNamespace() noexcept;

// The library's device base, implemented by networked units.
class QEL_API Device {
public:
    Device() = default;
    Device(const Device&) = default;
    Device& operator=(const Device&) = default;
    virtual ~Device();

    virtual std::future<boost::system::error_code> OpenAsync() = 0;
    virtual boost::system::error_code Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual UUID GetUUID() = 0;
    virtual boost::system::error_code GetDescription(DeviceDescription& description) = 0;
    // Empty while the unit is attached; no_such_device once it is gone.
    virtual boost::system::error_code CheckPresence() = 0;
};

// Error values of the "device" category.
enum class DeviceError : std::int32_t {
    Busy = 1,       // "device is busy"
    InUse = 2,      // "device is already in use"
};

QEL_API const boost::system::error_category& DeviceErrorCategory() noexcept;
QEL_API boost::system::error_code make_error_code(DeviceError error) noexcept;

// Device enumeration from the sysfs tree (the root folder is a parameter so
// that tests run on a fixture). Interface paths are the devices' folders in
// the device tree, as the arrival notices report them; port names are the
// device files that qel::Serial opens ("/dev/ttyUSB0").
//
// Present USB devices with this vendor and product id.
QEL_API std::vector<std::wstring> GetDevicePaths(std::uint16_t vid, std::uint16_t pid);
QEL_API std::vector<std::wstring> GetDevicePaths(std::uint16_t vid, std::uint16_t pid, std::string_view sysRoot);
// Present USB hubs (device class 09) with this vendor and product id.
QEL_API std::vector<std::wstring> GetUSBHubDevicePaths(std::uint16_t vid, std::uint16_t pid);
QEL_API std::vector<std::wstring> GetUSBHubDevicePaths(std::uint16_t vid, std::uint16_t pid,
                                                       std::string_view sysRoot);
// Port names of the serial ports that belong to a USB device with this
// vendor and product id.
QEL_API std::vector<std::wstring> GetSerialPortPaths(std::uint16_t vid, std::uint16_t pid);
QEL_API std::vector<std::wstring> GetSerialPortPaths(std::uint16_t vid, std::uint16_t pid, std::string_view sysRoot);
// Interface paths of every present serial port.
QEL_API std::vector<std::wstring> GetSerialPortPaths();
QEL_API std::vector<std::wstring> GetSerialPortPaths(std::string_view sysRoot);
// Interface paths of every present USB device.
QEL_API std::vector<std::wstring> GetUSBDevicePaths();
QEL_API std::vector<std::wstring> GetUSBDevicePaths(std::string_view sysRoot);

} // namespace qel

template <>
struct boost::system::is_error_code_enum<qel::DeviceError> : std::true_type {};
