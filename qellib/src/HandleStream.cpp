#include "qel/HandleStream.hpp"

#include "qel/Context.hpp"

#include "TimedIo.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qel {

using boost::asio::posix::stream_descriptor;

struct HandleStream::Impl : detail::StreamCore<stream_descriptor> {};

HandleStream::HandleStream() : impl_(std::make_unique<Impl>()) {}

HandleStream::~HandleStream()
{
    (*impl_->io)([](stream_descriptor& io) {
        boost::system::error_code ignored;
        io.close(ignored);
    });
}

std::shared_ptr<HandleStream> HandleStream::Create()
{
    return std::shared_ptr<HandleStream>(new HandleStream());
}

Expected<void> HandleStream::Open(std::string_view path)
{
    const std::string name(path);
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(boost::system::error_code(errno, boost::system::system_category()));
    auto result = Open(fd);
    if (!result)
        ::close(fd);  // the descriptor is ours until the stream has taken it
    return result;
}

Expected<void> HandleStream::Open(int descriptor)
{
    boost::system::error_code error;
    (*impl_->io)([&](stream_descriptor& io) { io.assign(descriptor, error); });
    if (error) {
        LogMessage(fmt::format("unable to use stream handle {}", static_cast<unsigned>(descriptor)),
                   LogLevel::OperationFailure);
        return std::unexpected(error);
    }
    return {};
}

bool HandleStream::IsOpen() const
{
    return (*impl_->io)([](stream_descriptor& io) { return io.is_open(); });
}

void HandleStream::Close()
{
    (*impl_->io)([](stream_descriptor& io) {
        if (io.is_open())
            io.close();  // throws system_error with the context "close"
    });
}

float HandleStream::GetTimeout() const
{
    return impl_->timeout.load();
}

void HandleStream::SetTimeout(float seconds)
{
    impl_->timeout.store(seconds);
}

Expected<std::size_t> HandleStream::Write(const void* data, std::size_t size)
{
    return WriteAsync(data, size).get();
}

Expected<std::size_t> HandleStream::Read(void* buffer, std::size_t size)
{
    return ReadAsync(buffer, size).get();
}

Expected<std::string> HandleStream::ReadUntil(char delimiter)
{
    return ReadUntilAsync(delimiter).get();
}

std::future<Expected<std::size_t>> HandleStream::WriteAsync(const void* data, std::size_t size)
{
    return impl_->WriteAsync(data, size);
}

std::future<Expected<std::size_t>> HandleStream::ReadAsync(void* buffer, std::size_t size)
{
    return impl_->ReadAsync(buffer, size);
}

std::future<Expected<std::string>> HandleStream::ReadUntilAsync(char delimiter)
{
    return impl_->ReadUntilAsync(delimiter);
}

} // namespace qel
