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

HandleStream::HandleStream() : TimedStream(std::make_unique<Impl>()) {}

HandleStream::Impl& HandleStream::State() const noexcept
{
    return static_cast<Impl&>(Engine());
}

HandleStream::~HandleStream()
{
    (*State().io)([](stream_descriptor& io) {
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
    State().io->WithLoss([&](stream_descriptor& io, boost::system::error_code& lost) {
        io.assign(descriptor, error);
        if (!error)
            lost.clear();
    });
    if (error) {
        LogMessage(fmt::format("unable to use stream handle {}", static_cast<unsigned>(descriptor)),
                   LogLevel::OperationFailure);
        return std::unexpected(error);
    }
    return {};
}

bool HandleStream::IsOpen() const
{
    return (*State().io)([](stream_descriptor& io) { return io.is_open(); });
}

void HandleStream::Close()
{
    State().io->WithLoss([](stream_descriptor& io, boost::system::error_code& lost) {
        lost.clear();
        if (io.is_open())
            io.close();  // throws system_error with the context "close"
    });
}

} // namespace qel
