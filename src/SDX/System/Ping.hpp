#pragma once

#include <boost/asio/ip/address_v4.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qel {

// What one ICMP echo request came to.
enum class EchoOutcome {
    Reply,        // the address answered
    ErrorStatus,  // an error came back instead (for example unreachable)
    TimedOut,     // nothing within the timeout
};

// The ICMP echo beneath Ping. The system's sends from a raw socket when the
// process may open one, else from an unprivileged ping socket; tests give
// their own.
class IIcmpEcho {
public:
    virtual ~IIcmpEcho() = default;
    // Throws qel::Error for failures of the system other than a timeout.
    virtual EchoOutcome Echo(const boost::asio::ip::address_v4& address, std::span<const std::uint8_t> payload,
                             int timeoutMs) = 0;
};

IIcmpEcho& SystemIcmpEcho();

// The 32 bytes every echo request carries: "QEL TECHNOLOGIES" and 16 zeros.
const std::array<std::uint8_t, 32>& PingPayload() noexcept;

// True when the address answered one echo request within the timeout; a
// timeout or an error reply is false. Throws qel::Error when the system
// cannot send (no ICMP socket may be opened, or a failure other than an
// unreachable network).
bool Ping(const boost::asio::ip::address_v4& address, int timeoutMs);
bool Ping(const boost::asio::ip::address_v4& address, int timeoutMs, IIcmpEcho& echo);

// Resolves a name or dotted address through the library (its context must
// be running) and pings the first IPv4 address; false when there is none.
bool PingHost(std::string_view host, int timeoutMs);
bool PingHost(std::string_view host, int timeoutMs, IIcmpEcho& echo);

} // namespace qel
