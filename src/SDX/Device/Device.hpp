#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace qel {

// Why a device (or a connection) did not open, from the same call that
// tried: nothing when it is now connected, otherwise why not, in words where
// the driver knows ("VISA is not present on the system") and empty where it
// does not. What TryOpen answers.
using OpenResult = std::expected<void, std::string>;

// An open that did not connect, and why.
inline OpenResult NotOpened(std::string why = {})
{
    return std::unexpected(std::move(why));
}

// The common root of every device behind a scan: connect, disconnect,
// identity and the usage lock. Always inherited virtually, so that a driver
// deriving from a role and from further interfaces holds exactly one.
//
// Whoever drives the device holds the usage lock exclusively: the registry
// while it probes a new device, a scan task for its whole run, the device
// loader's pruning pass and the adapter panel. Every operation other than an
// emergency stop is called by the holder only; the identity is written once
// by QueryInfo before the device becomes visible and read freely afterwards.
class LegacyDevice {
public:
    virtual ~LegacyDevice() = default;

    LegacyDevice(const LegacyDevice&) = delete;
    LegacyDevice& operator=(const LegacyDevice&) = delete;

    // The operations below, up to QueryInfo, keep their order: drivers
    // written against this interface override them in it. Anything added
    // goes after QueryInfo.

    // Connects; true when the device is now connected. A failure is false or
    // an exception with a user-facing text (a scan calls Open without
    // looking at its answer: a device that failed throws from its later
    // operations, so its text ends the scan). Our own drivers throw the
    // reason they know (OpenOrThrowWhy) and answer false only where they
    // know none.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsConnected() = 0;

    // Is the device still present? A connected device is; otherwise the
    // answer is whether it opens (it is closed again either way, and a
    // std::exception from Open counts as no).
    virtual bool IsAvailable();

    // Fills name, manufacturer and serial from the connected device.
    virtual void QueryInfo() {}

    // Connects, and when it did not, says why from this same call: the one
    // way to ask why an open failed (there is no getter to read afterwards).
    // Default: Open's answer, with no words for a false; an exception from
    // Open passes through unchanged. Our drivers override it with their
    // logic and answer Open with OpenOrThrowWhy.
    virtual OpenResult TryOpen();
    // From another thread, while Open may run (the device loader when the
    // program ends): that Open, or the next one when none runs, fails soon
    // instead of waiting out the device's time limits. Drivers whose Open
    // never waits long keep the default, which does nothing.
    virtual void CancelOpen() {}

    const std::string& GetName() const noexcept { return name_; }
    const std::string& GetManufacturer() const noexcept { return manufacturer_; }
    const std::string& GetSerial() const noexcept { return serial_; }

    std::timed_mutex& GetUsageLock() noexcept { return usageLock_; }

protected:
    LegacyDevice() = default;

    // Open for a driver that overrides TryOpen: true when TryOpen connected,
    // false when it failed without words, and Error with its words
    // otherwise. Only for a driver that overrides TryOpen: the default
    // TryOpen calls Open, so that Open and this would call each other
    // forever (it is caught and thrown as a logic_error instead).
    bool OpenOrThrowWhy();

    std::string name_;
    std::string manufacturer_;
    std::string serial_;

private:
    std::timed_mutex usageLock_;
    // Set while OpenOrThrowWhy asks TryOpen, for the default TryOpen to
    // find a driver that forgot to override it; like Open itself, only the
    // holder of the usage lock touches it.
    bool openingWithWhy_ = false;
};

// The emergency stop of the robot arms. It is called from the GUI thread
// without the usage lock, possibly while a scan drives the same arm, so an
// implementation must be safe against a concurrent scan.
class IEmergencyStop {
public:
    virtual ~IEmergencyStop() = default;
    virtual void EmergencyStop() = 0;

protected:
    IEmergencyStop() = default;
    IEmergencyStop(const IEmergencyStop&) = default;
    IEmergencyStop& operator=(const IEmergencyStop&) = default;
};

} // namespace qel
