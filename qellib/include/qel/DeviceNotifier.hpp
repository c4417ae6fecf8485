#pragma once

#include "qel/Export.hpp"

#include <boost/signals2/signal.hpp>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qel {

// One hot-plug event as the system reports it.
struct DeviceEvent {
    std::string action;     // "add", "remove", ...
    std::string subsystem;  // "usb", "tty", ...
    std::string devtype;    // "usb_device" for a whole USB device
    std::string sysname;    // "ttyUSB0", "1-2"
    std::string syspath;    // the device's folder in the device tree
};

// Where a notifier's events come from: a descriptor that becomes readable
// when an event is waiting, and the read of one event. The system source
// is a udev monitor; tests give their own.
class QEL_API IDeviceEventSource {
public:
    virtual ~IDeviceEventSource();
    virtual int Descriptor() const = 0;
    // Nothing when what was read is not an event (or the read failed).
    virtual std::optional<DeviceEvent> Receive() = 0;
};

// Reports arrivals and removals of USB devices and serial ports from a
// thread of its own ("QEL Device Monitor"); slots run on that thread, one
// event at a time, with the interface path as argument. A slot must not
// destroy the notifier that calls it.
class QEL_API DeviceConnectionNotifier final {
public:
    // Watches the system's hot-plug events. Throws std::system_error when
    // the monitor or its thread cannot be set up.
    DeviceConnectionNotifier();
    explicit DeviceConnectionNotifier(std::unique_ptr<IDeviceEventSource> source);
    ~DeviceConnectionNotifier();
    DeviceConnectionNotifier(const DeviceConnectionNotifier&) = delete;
    DeviceConnectionNotifier& operator=(const DeviceConnectionNotifier&) = delete;

    boost::signals2::signal<void(const std::string&)> OnUSBDeviceArrival;
    boost::signals2::signal<void(const std::string&)> OnUSBDeviceRemoval;
    boost::signals2::signal<void(const std::string&)> OnSerialPortArrival;
    boost::signals2::signal<void(const std::string&)> OnSerialPortRemoval;

private:
    // The thread: names it and runs Watch under its last catch.
    void Run() noexcept;
    // Waits for events and dispatches them until the stop descriptor is
    // written or the source's descriptor fails.
    void Watch();
    void Dispatch(const DeviceEvent& event);

    std::unique_ptr<IDeviceEventSource> source_;
    int stop_ = -1;  // eventfd that ends the thread
    std::thread thread_;
};

} // namespace qel
