#include "qel/Device.hpp"

#include "qel/Text.hpp"

#include "ErrorCategory.hpp"
#include "Sysfs.hpp"

namespace qel {

using namespace qel::literals;

Device::~Device() = default;

const UUID& DeviceDescriptionNamespace() noexcept
{
    static const UUID ns = "6942039d-1c08-4f7c-ae9b-f0b4f28d4b3c"_uuid;
    return ns;
}

UUID DeviceDescription::GenerateUUID() const
{
    return UUID::v5(UUID::v5(DeviceDescriptionNamespace(), manufacturer), unit);
}

const boost::system::error_category& DeviceErrorCategory() noexcept
{
    static const detail::NamedErrorCategory category("device", [](int value) {
        switch (static_cast<DeviceError>(value)) {
        case DeviceError::Busy: return "device is busy";
        case DeviceError::InUse: return "device is already in use";
        }
        return "unknown error";
    });
    return category;
}

boost::system::error_code make_error_code(DeviceError error) noexcept
{
    return {static_cast<int>(error), DeviceErrorCategory()};
}

namespace {

bool Matches(const detail::UsbIds& ids, std::uint16_t vid, std::uint16_t pid) noexcept
{
    return ids.vendor == vid && ids.product == pid;
}

// Paths found in sysfs are bytes; ones that are not UTF-8 cannot be named to
// a caller and are left out rather than failing the whole list.
void AddPath(std::vector<std::wstring>& paths, const std::string& path)
{
    try {
        paths.push_back(utf8_to_os(path));
    } catch (const std::range_error&) {
    }
}

template <typename Keep>
std::vector<std::wstring> UsbPaths(std::string_view sysRoot, Keep keep)
{
    std::vector<std::wstring> paths;
    for (const auto& device : detail::ListUsbDevices(std::string(sysRoot)))
        if (keep(device))
            AddPath(paths, device.interfacePath);
    return paths;
}

} // namespace

std::vector<std::wstring> GetDevicePaths(std::uint16_t vid, std::uint16_t pid)
{
    return GetDevicePaths(vid, pid, detail::kSysRoot);
}

std::vector<std::wstring> GetDevicePaths(std::uint16_t vid, std::uint16_t pid, std::string_view sysRoot)
{
    return UsbPaths(sysRoot, [&](const detail::UsbDevice& device) { return Matches(device.ids, vid, pid); });
}

std::vector<std::wstring> GetUSBHubDevicePaths(std::uint16_t vid, std::uint16_t pid)
{
    return GetUSBHubDevicePaths(vid, pid, detail::kSysRoot);
}

std::vector<std::wstring> GetUSBHubDevicePaths(std::uint16_t vid, std::uint16_t pid, std::string_view sysRoot)
{
    constexpr std::uint8_t kHubClass = 0x09;
    return UsbPaths(sysRoot, [&](const detail::UsbDevice& device) {
        return device.deviceClass == kHubClass && Matches(device.ids, vid, pid);
    });
}

std::vector<std::wstring> GetUSBDevicePaths()
{
    return GetUSBDevicePaths(detail::kSysRoot);
}

std::vector<std::wstring> GetUSBDevicePaths(std::string_view sysRoot)
{
    return UsbPaths(sysRoot, [](const detail::UsbDevice&) { return true; });
}

std::vector<std::wstring> GetSerialPortPaths(std::uint16_t vid, std::uint16_t pid)
{
    return GetSerialPortPaths(vid, pid, detail::kSysRoot);
}

std::vector<std::wstring> GetSerialPortPaths(std::uint16_t vid, std::uint16_t pid, std::string_view sysRoot)
{
    std::vector<std::wstring> names;
    for (const auto& port : detail::ListSerialTtys(std::string(sysRoot)))
        if (port.usb && Matches(*port.usb, vid, pid))
            AddPath(names, port.devicePath);
    return names;
}

std::vector<std::wstring> GetSerialPortPaths()
{
    return GetSerialPortPaths(detail::kSysRoot);
}

std::vector<std::wstring> GetSerialPortPaths(std::string_view sysRoot)
{
    std::vector<std::wstring> paths;
    for (const auto& port : detail::ListSerialTtys(std::string(sysRoot)))
        AddPath(paths, port.interfacePath);
    return paths;
}

} // namespace qel
