#include "Sysfs.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace qel::detail {
namespace {

namespace stdfs = std::filesystem;

std::optional<std::string> ReadAttribute(const stdfs::path& path)
{
    std::ifstream in(path);
    std::string value;
    if (!in || !std::getline(in, value))
        return std::nullopt;
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.pop_back();
    return value;
}

template <typename Number>
std::optional<Number> ReadHex(const stdfs::path& path)
{
    const auto text = ReadAttribute(path);
    if (!text || text->empty())
        return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value, 16);
    if (error != std::errc{} || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

// "ttyS2" sorts before "ttyS10".
bool NaturalLess(std::string_view a, std::string_view b)
{
    const auto split = [](std::string_view s) {
        std::size_t digits = s.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])))
            --digits;
        return std::pair{s.substr(0, digits), s.substr(digits)};
    };
    const auto [stemA, numberA] = split(a);
    const auto [stemB, numberB] = split(b);
    if (stemA != stemB)
        return stemA < stemB;
    if (numberA.size() != numberB.size())
        return numberA.size() < numberB.size();
    return numberA < numberB;
}

std::vector<stdfs::path> SortedEntries(const stdfs::path& folder)
{
    std::vector<stdfs::path> entries;
    std::error_code error;
    for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end(), [](const stdfs::path& a, const stdfs::path& b) {
        return NaturalLess(a.filename().native(), b.filename().native());
    });
    return entries;
}

std::string Canonical(const stdfs::path& path)
{
    std::error_code error;
    auto resolved = stdfs::canonical(path, error);
    return error ? path.string() : resolved.string();
}

} // namespace

bool IsSerialName(std::string_view name)
{
    for (std::string_view prefix : {"ttyS", "ttyUSB", "ttyACM"})
        if (name.size() > prefix.size() && name.starts_with(prefix) &&
            std::isdigit(static_cast<unsigned char>(name[prefix.size()])))
            return true;
    return false;
}

std::optional<UsbIds> FindUsbIds(const std::string& devicePath, const std::string& sysRoot)
{
    const stdfs::path root = Canonical(sysRoot);
    for (stdfs::path folder = Canonical(devicePath); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        const auto vendor = ReadHex<std::uint16_t>(folder / "idVendor");
        const auto product = ReadHex<std::uint16_t>(folder / "idProduct");
        if (vendor && product)
            return UsbIds{*vendor, *product};
        if (folder == root)
            break;
    }
    return std::nullopt;
}

std::vector<SerialTty> ListSerialTtys(const std::string& sysRoot)
{
    std::vector<SerialTty> ports;
    for (const auto& entry : SortedEntries(stdfs::path(sysRoot) / "class" / "tty")) {
        const std::string name = entry.filename().string();
        if (!IsSerialName(name))
            continue;
        std::error_code error;
        // Virtual terminals have no device behind them.
        if (!stdfs::exists(entry / "device", error))
            continue;
        // The 8250 driver registers placeholders for ports without a UART.
        if (name.starts_with("ttyS") && ReadAttribute(entry / "type").value_or("0") == "0")
            continue;
        ports.push_back({name, "/dev/" + name, Canonical(entry), FindUsbIds((entry / "device").string(), sysRoot)});
    }
    return ports;
}

std::vector<UsbDevice> ListUsbDevices(const std::string& sysRoot)
{
    std::vector<UsbDevice> devices;
    for (const auto& entry : SortedEntries(stdfs::path(sysRoot) / "bus" / "usb" / "devices")) {
        const auto vendor = ReadHex<std::uint16_t>(entry / "idVendor");
        const auto product = ReadHex<std::uint16_t>(entry / "idProduct");
        if (!vendor || !product)
            continue;  // an interface, not a device
        devices.push_back({Canonical(entry), {*vendor, *product},
                           ReadHex<std::uint8_t>(entry / "bDeviceClass").value_or(0)});
    }
    return devices;
}

} // namespace qel::detail
