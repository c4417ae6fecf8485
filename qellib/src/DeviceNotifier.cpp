#include "qel/DeviceNotifier.hpp"

#include "qel/Context.hpp"

#include "Sysfs.hpp"

#include <libudev.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qel {
namespace {

[[noreturn]] void ThrowSystemError(const char* what)
{
    throw std::system_error(errno ? errno : EIO, std::system_category(), what);
}

// The system's hot-plug events through a udev monitor: the events udev has
// processed when udevd runs, else the kernel's own.
class UdevEventSource final : public IDeviceEventSource {
public:
    UdevEventSource()
    {
        udev_ = ::udev_new();
        if (!udev_)
            ThrowSystemError("udev_new");
        const bool udevRunning = ::access("/run/udev/control", F_OK) == 0;
        monitor_ = ::udev_monitor_new_from_netlink(udev_, udevRunning ? "udev" : "kernel");
        if (!monitor_) {
            ::udev_unref(udev_);
            ThrowSystemError("udev_monitor_new_from_netlink");
        }
        ::udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
        ::udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr);
        if (::udev_monitor_enable_receiving(monitor_) < 0) {
            ::udev_monitor_unref(monitor_);
            ::udev_unref(udev_);
            ThrowSystemError("udev_monitor_enable_receiving");
        }
    }
    ~UdevEventSource() override
    {
        ::udev_monitor_unref(monitor_);
        ::udev_unref(udev_);
    }
    UdevEventSource(const UdevEventSource&) = delete;
    UdevEventSource& operator=(const UdevEventSource&) = delete;

    int Descriptor() const override { return ::udev_monitor_get_fd(monitor_); }

    std::optional<DeviceEvent> Receive() override
    {
        udev_device* device = ::udev_monitor_receive_device(monitor_);
        if (!device)
            return std::nullopt;
        const auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
        DeviceEvent event{text(::udev_device_get_action(device)), text(::udev_device_get_subsystem(device)),
                          text(::udev_device_get_devtype(device)), text(::udev_device_get_sysname(device)),
                          text(::udev_device_get_syspath(device))};
        ::udev_device_unref(device);
        return event;
    }

private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

} // namespace

IDeviceEventSource::~IDeviceEventSource() = default;

DeviceConnectionNotifier::DeviceConnectionNotifier() : DeviceConnectionNotifier(std::make_unique<UdevEventSource>()) {}

DeviceConnectionNotifier::DeviceConnectionNotifier(std::unique_ptr<IDeviceEventSource> source)
    : source_(std::move(source))
{
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0)
        ThrowSystemError("eventfd");
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        ::close(stop_);
        throw;
    }
}

DeviceConnectionNotifier::~DeviceConnectionNotifier()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(stop_);
}

void DeviceConnectionNotifier::Run() noexcept
{
    ::pthread_setname_np(::pthread_self(), "QEL Device Moni");
    try {
        Watch();
    } catch (...) {
        // The thread's last catch: a source that fails outside an event (its
        // descriptor) ends the monitor, not the process.
        LogMessage("The device monitor stopped: its event source failed", LogLevel::OperationFailure);
    }
}

void DeviceConnectionNotifier::Watch()
{
    pollfd watched[2] = {{stop_, POLLIN, 0}, {source_->Descriptor(), POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[0].revents != 0)
            return;
        if (watched[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            return;
        if (!(watched[1].revents & POLLIN))
            continue;
        try {
            if (const auto event = source_->Receive())
                Dispatch(*event);
        } catch (...) {
            // A throwing slot must not end the monitor; the event is dropped.
        }
    }
}

void DeviceConnectionNotifier::Dispatch(const DeviceEvent& event)
{
    const bool arrival = event.action == "add";
    const bool removal = event.action == "remove";
    if (!arrival && !removal)
        return;
    if (event.subsystem == "usb" && event.devtype == "usb_device")
        (arrival ? OnUSBDeviceArrival : OnUSBDeviceRemoval)(event.syspath);
    else if (event.subsystem == "tty" && detail::IsSerialName(event.sysname))
        (arrival ? OnSerialPortArrival : OnSerialPortRemoval)(event.syspath);
}

} // namespace qel
