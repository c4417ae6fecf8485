#pragma once

// Walks of the sysfs tree that stand in for the system's device-interface
// lists. The root folder is a parameter so that tests run on a fixture tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::detail {

inline constexpr const char* kSysRoot = "/sys";

struct UsbIds {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

struct SerialTty {
    std::string name;           // "ttyUSB0"
    std::string devicePath;     // "/dev/ttyUSB0"
    std::string interfacePath;  // the tty's folder in the device tree
    std::optional<UsbIds> usb;  // the USB device the port belongs to
};

struct UsbDevice {
    std::string interfacePath;  // the device's folder in the device tree
    UsbIds ids;
    std::uint8_t deviceClass = 0;
};

// "ttyS3", "ttyUSB0", "ttyACM12": the names of serial ports.
bool IsSerialName(std::string_view name);

// Present serial ports (ttyS*, ttyUSB*, ttyACM*) in natural name order.
std::vector<SerialTty> ListSerialTtys(const std::string& sysRoot);

// Present USB devices (interfaces left out) in natural name order.
std::vector<UsbDevice> ListUsbDevices(const std::string& sysRoot);

// The USB identity of a device folder: the nearest folder at or above it
// that carries idVendor and idProduct.
std::optional<UsbIds> FindUsbIds(const std::string& devicePath, const std::string& sysRoot);

} // namespace qel::detail
