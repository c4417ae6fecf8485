#pragma once

// The byte pipe between a driver and one instrument: write a command, read a
// reply within a timeout, read all that arrives, and tell whether the
// instrument is still there. SerialConnection runs it over a serial port of
// the support library, VisaConnection over a VISA resource.
//
// A connection has no lock of its own: the one driver that owns it uses it
// under that device's usage lock.

#include "SDX/Visa/Visa.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace qel {

class IIcmpEcho;
class Serial;

// The virtual operations of IO and Connection keep their order (Write,
// Read, ReadAll, the destructor, then Open, Close, IsOpen, IsAlive):
// connections written against this interface override them in it. Anything
// added goes after IsAlive.
class IO {
public:
    // The bytes written, 0 on failure.
    virtual std::size_t Write(const void* data, std::size_t length) = 0;
    // The bytes read, 0 on failure or timeout.
    virtual std::size_t Read(void* buffer, std::size_t length, std::uint64_t timeoutNs) = 0;
    // 1024-byte reads appended until one answers 0.
    virtual std::string ReadAll(std::uint64_t timeoutNs);
    virtual ~IO() = default;
};

class Connection : public IO {
public:
    // True when the connection is now open. Default: false.
    virtual bool Open() { return false; }
    virtual void Close() {}
    virtual bool IsOpen() { return false; }
    // Whether the instrument is still reachable.
    virtual bool IsAlive() { return false; }

    // Opens, and when it did not, says why from this same call (there is
    // no getter to read afterwards): nothing when the connection is now
    // open, otherwise why not, in words where the connection knows and
    // empty where it does not. Default: Open's answer, with no words for a
    // false; an exception from Open passes through unchanged. Our
    // connections override it and answer Open from it.
    virtual std::expected<void, std::string> TryOpen();
};

// A serial port at a fixed speed, 8N1 without flow control. Every failure is
// a 0 count or false (TryOpen says why, which the log has too); nothing is
// thrown from Open, TryOpen, Read or Write.
class SerialConnection final : public Connection {
public:
    // Throws while the support library's context is not running.
    SerialConnection(std::string port, int baudRate);
    ~SerialConnection() override;
    SerialConnection(const SerialConnection&) = delete;
    SerialConnection& operator=(const SerialConnection&) = delete;

    bool Open() override { return TryOpen().has_value(); }
    void Close() override;
    bool IsOpen() override;
    bool IsAlive() override { return true; }
    // Fails with "Cannot open serial port …" or why the speed was refused.
    std::expected<void, std::string> TryOpen() override;

    std::size_t Write(const void* data, std::size_t length) override;
    // Exactly `length` bytes or 0: a read that times out delivers nothing.
    std::size_t Read(void* buffer, std::size_t length, std::uint64_t timeoutNs) override;

    // Why the line has gone, once a read or write found the port gone (the
    // device unplugged, the line hung up); every later call fails the same
    // way. Nothing while the line works or a read merely timed out. Open and
    // Close forget it.
    const std::optional<std::string>& LostReason() const noexcept { return lost_; }

private:
    std::shared_ptr<Serial> stream_;
    std::string port_;
    int baudRate_;
    std::optional<std::string> lost_;
};

// A VISA resource. Open and IsAlive answer false for an absent instrument
// (TryOpen says why); Read, ReadAll and Write throw VisaError with VISA's
// description, and every VISA call, Open's too, throws Error when no VISA
// library is loaded. A network instrument that does not answer an ICMP echo
// within 500 ms counts as absent before VISA is asked, which spares VISA's
// long connection timeouts.
class VisaConnection final : public Connection {
public:
    explicit VisaConnection(std::string resource);
    // With a binding and an ICMP layer of the caller's (tests).
    VisaConnection(std::string resource, VisaBinding& binding, IIcmpEcho& echo);
    VisaConnection(const VisaConnection&) = delete;
    VisaConnection& operator=(const VisaConnection&) = delete;

    // False for an unanswered ping and for a VisaError; any other exception
    // (no VISA library) passes through.
    bool Open() override { return TryOpen().has_value(); }
    void Close() override;
    bool IsOpen() override;
    bool IsAlive() override;
    // Fails with "the host … did not answer a ping within 500 ms", or
    // VISA's own text; throws as Open does.
    std::expected<void, std::string> TryOpen() override;

    std::size_t Write(const void* data, std::size_t length) override;
    // Up to `length` bytes with the term char disabled for this read.
    std::size_t Read(void* buffer, std::size_t length, std::uint64_t timeoutNs) override;
    // 1024-byte reads with the term char enabled while each comes back full.
    std::string ReadAll(std::uint64_t timeoutNs) override;

    // The host of a TCPIP resource once Open has seen one.
    const std::optional<std::string>& Host() const noexcept { return host_; }

private:
    bool HostAnswers() const;

    VisaBinding& binding_;
    IIcmpEcho& echo_;
    bool open_ = false;
    std::string resource_;
    visa::ViSession session_ = 0;
    std::optional<std::string> host_;
};

// The host named by a TCPIP resource ("TCPIP0::host::inst0::INSTR",
// "TCPIP0::host::5025::SOCKET"); none for any other resource.
std::optional<std::string> VisaResourceHost(const std::string& resource);

} // namespace qel
