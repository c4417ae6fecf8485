#pragma once

#include "qel/Export.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The dotted text of the first IPv4 address the resolver gives for the host
// (a name or an address), or nothing. No packet is sent. Blocks for as long
// as the system's resolver takes; throws only the context error.
QEL_API std::optional<std::string> ResolveAddressICMP(std::string_view host);

// Holds an ICMP socket and resolver on the library context; it offers no
// operation of its own.
class QEL_API PingClient final {
public:
    PingClient();
    ~PingClient();
    PingClient(const PingClient&) = delete;
    PingClient& operator=(const PingClient&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qel
