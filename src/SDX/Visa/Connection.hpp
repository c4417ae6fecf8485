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

class IO {
public:
    virtual ~IO() = default;
    // The bytes written, 0 on failure.
    virtual std::size_t Write(const void* data, std::size_t length) = 0;
    // The bytes read, 0 on failure or timeout.
    virtual std::size_t Read(void* buffer, std::size_t length, std::uint64_t timeoutNs) = 0;
    // 1024-byte reads appended until one answers 0.
    virtual std::string ReadAll(std::uint64_t timeoutNs);
};

class Connection : public IO {
public:
    // Nothing when the connection is now open, otherwise why not, in words
    // where the connection knows (empty where it does not).
    virtual std::expected<void, std::string> Open() { return std::unexpected(std::string()); }
    virtual void Close() {}
    virtual bool IsOpen() { return false; }
    // Whether the instrument is still reachable.
    virtual bool IsAlive() { return false; }
};

// A serial port at a fixed speed, 8N1 without flow control. Every failure is
// a 0 count or a failed Open (with why, which the log has too); nothing is
// thrown from Open, Read or Write.
class SerialConnection final : public Connection {
public:
    // Throws while the support library's context is not running.
    SerialConnection(std::string port, int baudRate);
    ~SerialConnection() override;
    SerialConnection(const SerialConnection&) = delete;
    SerialConnection& operator=(const SerialConnection&) = delete;

    std::expected<void, std::string> Open() override;
    void Close() override;
    bool IsOpen() override;
    bool IsAlive() override { return true; }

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

// A VISA resource. Open fails and IsAlive answers false for an absent
// instrument; Read, ReadAll and Write throw VisaError with VISA's
// description, or Error when no VISA library is loaded. A network instrument that does not answer
// an ICMP echo within 500 ms counts as absent before VISA is asked, which
// spares VISA's long connection timeouts.
class VisaConnection final : public Connection {
public:
    explicit VisaConnection(std::string resource);
    // With a binding and an ICMP layer of the caller's (tests).
    VisaConnection(std::string resource, VisaBinding& binding, IIcmpEcho& echo);
    VisaConnection(const VisaConnection&) = delete;
    VisaConnection& operator=(const VisaConnection&) = delete;

    // Fails with "the host … did not answer a ping", or VISA's own text.
    std::expected<void, std::string> Open() override;
    void Close() override;
    bool IsOpen() override;
    bool IsAlive() override;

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
