#pragma once

#include "qel/Export.hpp"
#include "qel/Stream.hpp"

#include <future>
#include <memory>
#include <string_view>

namespace qel {

// A timed byte stream over a TCP connection. Connecting resolves the host and
// port (a number or a service name), tries the first address only and has a
// fixed deadline of 5 s of its own, independent of the stream's timeout.
// The library sets no socket options.
class QEL_API TCPStream final : public TimedStream {
public:
    static std::shared_ptr<TCPStream> Create();
    ~TCPStream() override;

    // The connect keeps the stream alive until it has finished. Throws
    // std::bad_weak_ptr on a stream not owned by a std::shared_ptr.
    // Errors: the resolver's error, host_unreachable when the name has no
    // address, the connect's error, timed_out after 5 s. A failed connect
    // may leave the socket open (IsOpen is true) until Close.
    std::future<Expected<void>> OpenAsync(std::string_view host, std::string_view port);
    Expected<void> Open(std::string_view host, std::string_view port);

    bool IsOpen() const override;
    void Close() override;

private:
    TCPStream();

    struct Impl;
    Impl& State() const noexcept;
};

} // namespace qel
