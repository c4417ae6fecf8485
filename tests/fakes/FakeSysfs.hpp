#pragma once

// A small sysfs tree in a temporary folder, laid out like the kernel's:
// devices under devices/, the class and bus views as symbolic links into it.

#include <common/TempDir.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace sondrake::test {

class FakeSysfs final {
public:
    const std::string& Root() const noexcept { return root_.Path(); }
    std::filesystem::path Sys() const { return root_.Path(); }

    // A USB device at `devpath` (such as "usb1/1-2"), listed on the USB bus.
    std::filesystem::path AddUsbDevice(const std::string& devpath, const char* vid, const char* pid,
                                       const char* deviceClass = "00")
    {
        const auto folder = Sys() / "devices/pci0000:00/0000:00:14.0" / devpath;
        std::filesystem::create_directories(folder);
        Write(folder / "idVendor", vid);
        Write(folder / "idProduct", pid);
        Write(folder / "bDeviceClass", deviceClass);
        Link(folder, Sys() / "bus/usb/devices" / folder.filename());
        return folder;
    }

    // A USB interface folder (no ids of its own) below a device.
    std::filesystem::path AddUsbInterface(const std::filesystem::path& device, const std::string& name)
    {
        const auto folder = device / name;
        std::filesystem::create_directories(folder);
        Write(folder / "bInterfaceClass", "ff");
        Link(folder, Sys() / "bus/usb/devices" / name);
        return folder;
    }

    // A tty below `parent` (a device folder), listed in class/tty. `type` is
    // the 8250 port type file, or null for other drivers.
    std::filesystem::path AddTty(const std::filesystem::path& parent, const std::string& name,
                                 const char* type = nullptr)
    {
        const auto folder = parent / "tty" / name;
        std::filesystem::create_directories(folder);
        std::filesystem::create_directory_symlink(parent, folder / "device");
        if (type)
            Write(folder / "type", type);
        Link(folder, Sys() / "class/tty" / name);
        return folder;
    }

    std::filesystem::path AddPlatformDevice(const std::string& name)
    {
        const auto folder = Sys() / "devices/platform" / name;
        std::filesystem::create_directories(folder);
        return folder;
    }

    // A virtual terminal: listed, but without a device behind it.
    void AddVirtualTty(const std::string& name)
    {
        const auto folder = Sys() / "devices/virtual/tty" / name;
        std::filesystem::create_directories(folder);
        Link(folder, Sys() / "class/tty" / name);
    }

private:
    static void Write(const std::filesystem::path& file, const char* value) { std::ofstream(file) << value << "\n"; }
    static void Link(const std::filesystem::path& target, const std::filesystem::path& link)
    {
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_directory_symlink(std::filesystem::relative(target, link.parent_path()), link);
    }

    TempDir root_;
};

} // namespace sondrake::test
