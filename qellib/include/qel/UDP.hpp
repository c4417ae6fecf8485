#pragma once

#include "qel/Export.hpp"
#include "qel/Stream.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// An IPv4 UDP socket on the library context with a timed receive. The
// socket is neither bound nor connected: every transfer names its peer.
// Errors are returned, never thrown, except by Close.
class QEL_API UDPClient final {
public:
    // Throws while the library context is not running.
    static std::shared_ptr<UDPClient> Create();
    ~UDPClient();
    UDPClient(const UDPClient&) = delete;
    UDPClient& operator=(const UDPClient&) = delete;

    Expected<void> Open();
    // `port` is read from its leading decimal digits ("80abc" is 80): no
    // leading digit gives invalid_argument, a value above 65535
    // result_out_of_range. The port takes no further part.
    Expected<void> Open(std::string_view host, std::string_view port);
    // `host` must be a dotted IPv4 address.
    Expected<void> Open(std::string_view host, int port);

    // One datagram, synchronously and without a timeout; `host` may be a
    // name or an address.
    Expected<std::size_t> SendTo(std::string_view host, int port, const void* data, std::size_t len);
    // Waits at most the client's timeout for one datagram from anyone; a
    // longer datagram is cut to `len` bytes. `host` must be a dotted IPv4
    // address; it does not filter.
    Expected<std::size_t> ReceiveFrom(std::string_view host, int port, void* buffer, std::size_t len);

    // Throws boost::system::system_error ("close") when the system refuses.
    void Close();
    bool IsOpen() const;
    float GetTimeout() const;
    void SetTimeout(float seconds);

private:
    UDPClient();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct UDPBroadcastResponse {
    std::string address;  // the sender, dotted decimal
    std::string data;     // the reply's bytes (at most 2048)
};

// Where a discovery broadcast goes and from which local addresses it is sent.
struct UDPBroadcastTarget {
    std::string destination = "255.255.255.255";
    // Local IPv4 addresses to send from; empty means every address that
    // GetNetworkInterfaces lists.
    std::vector<std::string> interfaces;
};

// Sends the payload once from each local address to the destination and
// collects every reply until the timeout (seconds) has passed: entries in
// address order, replies in arrival order. Throws boost::system::system_error
// ("open", "set_option", "bind") when a socket cannot be set up, and the
// context error while the library is stopped. With no local address it
// returns at once.
QEL_API std::vector<UDPBroadcastResponse> UDPBroadcastAll(std::uint16_t port, const void* data, std::size_t len,
                                                          float timeout);
QEL_API std::vector<UDPBroadcastResponse> UDPBroadcastAll(std::uint16_t port, const void* data, std::size_t len,
                                                          float timeout, const UDPBroadcastTarget& target);

// The computer's IPv4 addresses (dotted), without 0.0.0.0 and 127.0.0.0/8, in
// the order of the interface list. Throws the context error while the
// library is stopped.
QEL_API std::vector<std::string> GetNetworkInterfaces();

} // namespace qel
