#pragma once

#include "qel/Export.hpp"
#include "qel/Stream.hpp"

#include <memory>
#include <string_view>

namespace qel {

// A timed byte stream over a file descriptor: a pipe, socket, terminal,
// character device or file. Reading past the end reports end-of-file.
class QEL_API HandleStream final : public TimedStream {
public:
    // A closed stream bound to the library context; throws while the context
    // is not running.
    static std::shared_ptr<HandleStream> Create();
    ~HandleStream() override;

    // Opens the path for reading and writing and adopts the descriptor; when
    // it cannot be adopted the new descriptor is closed again.
    Expected<void> Open(std::string_view path);
    // Adopts a descriptor the caller opened. On success the stream owns it;
    // on failure (already_open, or a descriptor that cannot be watched) the
    // caller keeps it.
    Expected<void> Open(int descriptor);

    bool IsOpen() const override;
    // Throws boost::system::system_error ("close") when the system refuses;
    // the stream is closed in any case.
    void Close() override;

private:
    HandleStream();

    struct Impl;
    Impl& State() const noexcept;
};

} // namespace qel
