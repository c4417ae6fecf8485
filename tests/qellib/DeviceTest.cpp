#include "common/TimeScale.hpp"

#include <qel/Device.hpp>
#include <qel/DeviceNotifier.hpp>
#include <qel/Text.hpp>

#include <fakes/FakeSysfs.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace qel::literals;
using sondrake::test::FakeSysfs;

TEST(QelDevice, DescriptionIdentityIsNameBased)
{
    EXPECT_EQ(qel::DeviceDescriptionNamespace().to_string(), "6942039d-1c08-4f7c-ae9b-f0b4f28d4b3c");
    qel::DeviceDescription description{"QuadrelR", "QR-000042", "QEL Technologies", ""};
    const auto expected = qel::UUID::v5(qel::UUID::v5(qel::DeviceDescriptionNamespace(), "QEL Technologies"),
                                        "QR-000042");
    EXPECT_EQ(description.GenerateUUID(), expected);
    // Name and fourth text take no part in the identity.
    qel::DeviceDescription renamed{"Other", "QR-000042", "QEL Technologies", "rev 2"};
    EXPECT_EQ(renamed.GenerateUUID(), expected);
    description.unit = "QR-000043";
    EXPECT_NE(description.GenerateUUID(), expected);
}

TEST(QelDevice, ErrorCategory)
{
    const auto& category = qel::DeviceErrorCategory();
    EXPECT_STREQ(category.name(), "device");
    EXPECT_EQ(category.message(1), "device is busy");
    EXPECT_EQ(category.message(2), "device is already in use");
    EXPECT_EQ(category.message(0), "unknown error");
    const boost::system::error_code busy = qel::DeviceError::Busy;
    EXPECT_EQ(&busy.category(), &category);
}

std::vector<std::string> Narrow(const std::vector<std::wstring>& paths)
{
    std::vector<std::string> out;
    for (const auto& path : paths)
        out.push_back(qel::os_to_utf8(path));
    return out;
}

// An arm's USB-serial bridge, a CDC instrument with two ports, a hub, an
// unrelated mouse, an 8250 UART and a placeholder, and a virtual terminal.
class QelEnumeration : public ::testing::Test {
protected:
    void SetUp() override
    {
        bridge = sys.AddUsbDevice("usb1/1-2", "1a86", "7523");
        bridgePort = sys.AddTty(sys.AddUsbInterface(bridge, "1-2:1.0") / "ttyUSB0", "ttyUSB0");
        instrument = sys.AddUsbDevice("usb1/1-3", "04D8", "00DF");  // upper-case ids read the same
        acm1 = sys.AddTty(sys.AddUsbInterface(instrument, "1-3:1.2"), "ttyACM1");
        acm0 = sys.AddTty(sys.AddUsbInterface(instrument, "1-3:1.0"), "ttyACM0");
        hub = sys.AddUsbDevice("usb1/1-4", "0424", "2514", "09");
        sys.AddUsbDevice("usb1/1-5", "046d", "c077");
        uart = sys.AddTty(sys.AddPlatformDevice("serial8250"), "ttyS0", "4");
        sys.AddTty(sys.AddPlatformDevice("serial8250.1"), "ttyS1", "0");
        sys.AddVirtualTty("tty1");
    }

    FakeSysfs sys;
    std::filesystem::path bridge, bridgePort, instrument, acm0, acm1, hub, uart;
};

TEST_F(QelEnumeration, SerialPortsOfAUsbDevice)
{
    EXPECT_EQ(Narrow(qel::GetSerialPortPaths(0x1A86, 0x7523, sys.Root())), (std::vector<std::string>{"/dev/ttyUSB0"}));
    EXPECT_EQ(Narrow(qel::GetSerialPortPaths(0x04D8, 0x00DF, sys.Root())),
              (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM1"}));
    EXPECT_TRUE(qel::GetSerialPortPaths(0x04D8, 0x00DE, sys.Root()).empty());
    EXPECT_TRUE(qel::GetSerialPortPaths(0x04D8, 0x00DF, sys.Root() + "/missing").empty());
}

TEST_F(QelEnumeration, InterfacePaths)
{
    const auto canonical = [](const std::filesystem::path& path) { return std::filesystem::canonical(path).string(); };
    EXPECT_EQ(Narrow(qel::GetSerialPortPaths(sys.Root())),
              (std::vector<std::string>{canonical(acm0), canonical(acm1), canonical(uart), canonical(bridgePort)}));
    EXPECT_EQ(Narrow(qel::GetDevicePaths(0x04D8, 0x00DF, sys.Root())), (std::vector<std::string>{canonical(instrument)}));
    EXPECT_EQ(Narrow(qel::GetUSBHubDevicePaths(0x0424, 0x2514, sys.Root())), (std::vector<std::string>{canonical(hub)}));
    // A device that is no hub is not listed as one.
    EXPECT_TRUE(qel::GetUSBHubDevicePaths(0x04D8, 0x00DF, sys.Root()).empty());
    EXPECT_EQ(qel::GetUSBDevicePaths(sys.Root()).size(), 4u);
}

TEST(QelEnumerationSystem, AbsentDevicesGiveEmptyLists)
{
    // On any machine: a vendor and product id nobody uses.
    EXPECT_TRUE(qel::GetSerialPortPaths(0xFFFE, 0xFFFE).empty());
    EXPECT_TRUE(qel::GetUSBHubDevicePaths(0xFFFE, 0xFFFE).empty());
}

// Events written to a pipe as lines "action subsystem devtype sysname
// syspath\n". A pipe keeps no boundaries between writes, so one event is read
// up to its newline, byte by byte: whatever follows stays in the pipe, which
// keeps the descriptor readable for the next Receive, just as the monitor's
// socket stays readable while messages wait.
class PipeEventSource final : public qel::IDeviceEventSource {
public:
    explicit PipeEventSource(int readEnd) : fd_(readEnd) {}
    ~PipeEventSource() override { ::close(fd_); }
    int Descriptor() const override { return fd_; }
    std::optional<qel::DeviceEvent> Receive() override
    {
        std::string line;
        for (char byte = 0; byte != '\n';) {
            if (::read(fd_, &byte, 1) != 1 || line.size() > 512)
                return std::nullopt;
            line.push_back(byte);
        }
        std::istringstream in(line);
        qel::DeviceEvent event;
        in >> event.action >> event.subsystem >> event.devtype >> event.sysname >> event.syspath;
        return event;
    }

private:
    int fd_;
};

TEST(QelDeviceNotifier, ReportsArrivalsAndRemovalsOnItsThread)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> seen;
    std::thread::id slotThread;
    {
        qel::DeviceConnectionNotifier notifier(std::make_unique<PipeEventSource>(fds[0]));
        const auto record = [&](const char* what) {
            return [&, what](const std::string& path) {
                std::lock_guard guard(lock);
                seen.push_back(std::string(what) + " " + path);
                slotThread = std::this_thread::get_id();
                changed.notify_all();
            };
        };
        notifier.OnUSBDeviceArrival.connect(record("usb+"));
        notifier.OnUSBDeviceRemoval.connect(record("usb-"));
        notifier.OnSerialPortArrival.connect(record("tty+"));
        notifier.OnSerialPortRemoval.connect(record("tty-"));
        notifier.OnSerialPortArrival.connect([](const std::string&) { throw std::runtime_error("slot failed"); });

        const char* events[] = {
            "add usb usb_device 1-2 /sys/devices/usb1/1-2",
            "add usb usb_interface 1-2:1.0 /sys/devices/usb1/1-2/1-2:1.0",  // not a device
            "add tty - ttyUSB0 /sys/devices/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0",
            "change tty - ttyUSB0 /sys/x",                                   // not an arrival
            "add tty - tty7 /sys/devices/virtual/tty/tty7",                  // not a serial port
            "remove tty - ttyUSB0 /sys/devices/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0",
            "remove usb usb_device 1-2 /sys/devices/usb1/1-2",
        };
        // All in one write: the reader must find each event by its newline.
        std::string written;
        for (const char* event : events)
            written += std::string(event) + "\n";
        ASSERT_LT(written.size(), std::size_t{PIPE_BUF});
        ASSERT_EQ(::write(fds[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
        std::unique_lock guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, sondrake::test::Scaled(std::chrono::seconds(5)), [&] { return seen.size() >= 4; }));
        EXPECT_NE(slotThread, std::this_thread::get_id());
    }
    ::close(fds[1]);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "usb+ /sys/devices/usb1/1-2",
                        "tty+ /sys/devices/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0",
                        "tty- /sys/devices/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0",
                        "usb- /sys/devices/usb1/1-2",
                    }));
}

// A source that fails outside an event (here its descriptor) ends the
// monitor's thread, not the process; the notifier still goes as usual.
TEST(QelDeviceNotifier, SourceFailingOutsideAnEventEndsOnlyTheMonitor)
{
    class BrokenSource final : public qel::IDeviceEventSource {
    public:
        explicit BrokenSource(std::promise<void>& asked) : asked_(&asked) {}
        int Descriptor() const override
        {
            asked_->set_value();
            throw std::runtime_error("no descriptor");
        }
        std::optional<qel::DeviceEvent> Receive() override { return std::nullopt; }

    private:
        std::promise<void>* asked_;
    };
    std::promise<void> asked;
    std::future<void> reached = asked.get_future();
    {
        qel::DeviceConnectionNotifier notifier(std::make_unique<BrokenSource>(asked));
        EXPECT_EQ(reached.wait_for(sondrake::test::Scaled(std::chrono::seconds(5))), std::future_status::ready);
    }
}

TEST(QelDeviceNotifier, SystemMonitorStopsPromptly)
{
    const auto start = std::chrono::steady_clock::now();
    try {
        qel::DeviceConnectionNotifier notifier;
    } catch (const std::system_error& error) {
        GTEST_SKIP() << "no hot-plug monitor here: " << error.what();
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

} // namespace
