#pragma once

#include "qel/Export.hpp"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

template <typename T>
using Expected = std::expected<T, boost::system::error_code>;

// The library's abstract byte stream (serial port, file descriptor, TCP).
//
// Every operation has a synchronous form, which blocks, and an asynchronous
// form, which returns a future of the same result. Results carry the byte
// count or text, or the error; I/O failures are never thrown.
//
// Each call arms its own deadline from the stream's timeout (float seconds,
// 2.0 by default) when it starts. When the deadline passes first, the call
// reports timed_out and every other pending operation of the same stream is
// cancelled too (they report operation_aborted). A timed-out call reports
// its result only after its transfer has stopped, so the caller may reuse or
// free the buffer as soon as the result is known. A timeout of 0 or less has
// already expired; a NaN timeout or one too large to count in nanoseconds
// waits without limit.
//
// Transfers move exactly the requested count in pieces of at most 65536
// bytes. A null buffer or a size of 0 fails with invalid_argument without
// touching the device. Callers keep the buffer and the stream alive until
// the future is ready, and have at most one read and one write pending.
//
// Once a call has shown that the other end has gone (IsConnectionLost: the
// peer closed or reset the connection, the line hung up, the device went
// away), every later read and write of that stream fails at once with the
// same error, until the stream is closed or opened again. A peer that only
// shut down its sending side counts as gone too: writes then fail as well.
class QEL_API Stream : public std::enable_shared_from_this<Stream> {
public:
    Stream() = default;
    virtual ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    virtual float GetTimeout() const = 0;
    virtual void SetTimeout(float seconds) = 0;

    virtual Expected<std::size_t> Write(const void* data, std::size_t size) = 0;
    virtual Expected<std::size_t> Read(void* buffer, std::size_t size) = 0;
    // Reads until the delimiter has arrived; the text holds everything that
    // arrived with it, bytes after the delimiter in the same burst included.
    virtual Expected<std::string> ReadUntil(char delimiter) = 0;

    virtual std::future<Expected<std::size_t>> WriteAsync(const void* data, std::size_t size) = 0;
    virtual std::future<Expected<std::size_t>> ReadAsync(void* buffer, std::size_t size) = 0;
    virtual std::future<Expected<std::string>> ReadUntilAsync(char delimiter) = 0;

    Expected<std::size_t> Write(std::string_view text);
    std::future<Expected<std::size_t>> WriteAsync(std::string_view text);
};

// Whether an error of a stream means that the other end has gone: Asio's
// end-of-file, a connection reset, aborted or no longer connected, a broken
// pipe, a hung-up or vanished device (EIO, ENODEV, ENXIO), a connection the
// system timed out, or VISA's lost connection. A call's own deadline
// (timed_out in the generic category) is not among them.
QEL_API bool IsConnectionLost(const boost::system::error_code& error) noexcept;

namespace detail {
class StreamEngine;
}

// The streams whose reads and writes are the library's own timed operations
// on the I/O context (serial port, file descriptor, TCP): the timeout and
// slots 3 to 10 live here once; each stream adds opening and closing.
class QEL_API TimedStream : public Stream {
public:
    ~TimedStream() override;

    float GetTimeout() const final;
    void SetTimeout(float seconds) final;

    using Stream::Write;
    using Stream::WriteAsync;
    Expected<std::size_t> Write(const void* data, std::size_t size) final;
    Expected<std::size_t> Read(void* buffer, std::size_t size) final;
    Expected<std::string> ReadUntil(char delimiter) final;
    std::future<Expected<std::size_t>> WriteAsync(const void* data, std::size_t size) final;
    std::future<Expected<std::size_t>> ReadAsync(void* buffer, std::size_t size) final;
    std::future<Expected<std::string>> ReadUntilAsync(char delimiter) final;

protected:
    explicit TimedStream(std::unique_ptr<detail::StreamEngine> engine);
    detail::StreamEngine& Engine() const noexcept { return *engine_; }

private:
    std::unique_ptr<detail::StreamEngine> engine_;
};

} // namespace qel
