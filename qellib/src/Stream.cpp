#include "qel/Stream.hpp"

#include "qel/VisaStream.hpp"

#include "TimedIo.hpp"
#include "VisaInternal.hpp"

#include <boost/asio/error.hpp>

#include <cerrno>

namespace qel {

bool IsConnectionLost(const boost::system::error_code& error) noexcept
{
    if (!error)
        return false;
    if (error == boost::asio::error::eof)
        return true;
    if (error.category() == VisaErrorCategory())
        return error.value() == detail::kViErrorConnectionLost;
    if (error.category() != boost::system::system_category())
        return false;
    switch (error.value()) {
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
    case EPIPE:
    case EIO:
    case ENODEV:
    case ENXIO:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

Stream::~Stream() = default;

Expected<std::size_t> Stream::Write(std::string_view text)
{
    return Write(text.data(), text.size());
}

std::future<Expected<std::size_t>> Stream::WriteAsync(std::string_view text)
{
    return WriteAsync(text.data(), text.size());
}

TimedStream::TimedStream(std::unique_ptr<detail::StreamEngine> engine) : engine_(std::move(engine)) {}

TimedStream::~TimedStream() = default;

float TimedStream::GetTimeout() const
{
    return engine_->timeout.load();
}

void TimedStream::SetTimeout(float seconds)
{
    engine_->timeout.store(seconds);
}

Expected<std::size_t> TimedStream::Write(const void* data, std::size_t size)
{
    return WriteAsync(data, size).get();
}

Expected<std::size_t> TimedStream::Read(void* buffer, std::size_t size)
{
    return ReadAsync(buffer, size).get();
}

Expected<std::string> TimedStream::ReadUntil(char delimiter)
{
    return ReadUntilAsync(delimiter).get();
}

std::future<Expected<std::size_t>> TimedStream::WriteAsync(const void* data, std::size_t size)
{
    return engine_->WriteAsync(data, size);
}

std::future<Expected<std::size_t>> TimedStream::ReadAsync(void* buffer, std::size_t size)
{
    return engine_->ReadAsync(buffer, size);
}

std::future<Expected<std::string>> TimedStream::ReadUntilAsync(char delimiter)
{
    return engine_->ReadUntilAsync(delimiter);
}

} // namespace qel
