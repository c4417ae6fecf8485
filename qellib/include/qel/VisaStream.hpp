#pragma once

#include "qel/Export.hpp"
#include "qel/Stream.hpp"

#include <boost/system/error_category.hpp>

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

namespace detail {
struct VisaFunctions;
}

// A byte stream over one session of the VISA library that the context start
// loads ("libvisa.so" from the system's search path; without it VISA is
// simply unavailable). All VISA calls run on the caller's thread: the stream
// does not use the I/O context and has no lock, so one caller at a time.
//
// Errors carry the raw VISA status in VisaErrorCategory(). Reads, writes and
// ReadUntil on a stream that is not open, or on a library that lacks a
// function they call, fail with not_connected; a null buffer or a size of 0
// fails with invalid_argument. The asynchronous forms are not supported: they
// return a ready future holding address_not_available and send nothing.
//
// A session that reports a lost connection (VI_ERROR_CONN_LOST) is not asked
// again: later reads and writes fail at once with that status until Close or
// Open.
//
// Easy to break: the termination character is sent to the session only when
// the wanted delimiter differs from the last one sent to it; a new session
// starts without one, so Open forgets the last delimiter and the first
// ReadUntil on the new session sends it again. Every transfer starts an
// asynchronous VISA job and waits for its completion event; Read and Write
// wait once, bounded by the timeout, and ReadUntil, which may take many
// pieces, has one deadline for the whole call.
class QEL_API VisaStream final : public Stream {
public:
    VisaStream();
    ~VisaStream() override; // closes an open session

    // True when the session is open. False when no VISA library is loaded or
    // the library refuses the resource (the refused session is closed again).
    // A successful Open on an open stream closes the previous session.
    // Errors: invalid_argument for a resource text holding a NUL,
    // not_connected when the library lacks a function the open needs.
    Expected<bool> Open(std::string_view resource);
    std::optional<int> GetSession() const;

    bool IsOpen() const override;
    void Close() override;
    float GetTimeout() const override;
    // Also the VISA open and I/O timeout, in whole milliseconds.
    void SetTimeout(float seconds) override;

    using Stream::Write;
    using Stream::WriteAsync;
    Expected<std::size_t> Write(const void* data, std::size_t size) override;
    Expected<std::size_t> Read(void* buffer, std::size_t size) override;
    // Reads 1024-byte pieces until one ends with the delimiter. A delimiter
    // of 0x80 or above is not given to the session as its termination
    // character; the pieces then end where the instrument's response ends.
    // The whole call ends with VISA's timeout status once the timeout has
    // passed since it started, and with message_size when the text would
    // grow beyond the ReadUntil limit; what arrived until then is dropped.
    Expected<std::string> ReadUntil(char delimiter) override;
    // The longest text ReadUntil returns, kDefaultReadUntilLimit unless set.
    static constexpr std::size_t kDefaultReadUntilLimit = std::size_t{16} << 20;
    std::size_t GetReadUntilLimit() const noexcept;
    void SetReadUntilLimit(std::size_t bytes) noexcept;
    std::future<Expected<std::size_t>> WriteAsync(const void* data, std::size_t size) override;
    std::future<Expected<std::size_t>> ReadAsync(void* buffer, std::size_t size) override;
    std::future<Expected<std::string>> ReadUntilAsync(char delimiter) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;

    void UpdateDelimiter(int value);
    Expected<std::string> ReadPieces(const detail::VisaFunctions& visa, char delimiter);
};

// The "visa" category: the message is the loaded library's own description
// of the status; every non-zero status, warnings included, is a failure.
QEL_API const boost::system::error_category& VisaErrorCategory() noexcept;

// The default resource manager session while a VISA library is loaded.
QEL_API std::optional<std::uint32_t> GetVisaResourceManager() noexcept;

} // namespace qel
