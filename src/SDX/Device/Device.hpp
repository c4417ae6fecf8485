#pragma once

#include <expected>
#include <mutex>
#include <source_location>
#include <string>

namespace qel {

// Why a device (or a connection) did not open, from the same call that
// tried: nothing when it is now connected, otherwise why not, in words where
// the driver knows ("VISA is not present on the system") and empty where it
// does not. What TryOpen answers.
using OpenResult = std::expected<void, std::string>;

// An open that did not connect, and why. The words carry one code, as an
// Error's text does: the one they came with when they are an Error's text
// passed on, else the line that calls this. No words stay none.
OpenResult NotOpened(std::string why = {}, std::source_location where = std::source_location::current());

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
    // operations, so its text ends the scan). Our own drivers answer it
    // from TryOpen (OpensWithReason): they throw the reason they know.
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
    // Open passes through unchanged. Our drivers put their logic here and
    // take Open from OpensWithReason.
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

    std::string name_;
    std::string manufacturer_;
    std::string serial_;

private:
    std::timed_mutex usageLock_;
};

// The second base of our own drivers (class X final : public Scanner,
// public OpensWithReason): their open is TryOpen, which every one of them
// must write, and Open is answered from it here, once, and cannot be
// overridden. So Open never reaches the default TryOpen, which asks Open:
// the two cannot call each other.
class OpensWithReason : public virtual LegacyDevice {
public:
    // True when TryOpen connected. Its words are thrown as Error with the
    // one code they carry; false only when it failed without words.
    bool Open() final;
    OpenResult TryOpen() override = 0;

protected:
    OpensWithReason() = default;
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
