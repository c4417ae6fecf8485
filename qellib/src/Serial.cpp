#include "qel/Serial.hpp"

#include "Sysfs.hpp"
#include "TimedIo.hpp"

#include <boost/asio/serial_port.hpp>
#include <boost/system/system_error.hpp>

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

namespace qel {

using boost::asio::serial_port;

struct Serial::Impl : detail::StreamCore<serial_port> {};

namespace {

boost::system::error_code LastSystemError()
{
    return {errno, boost::system::system_category()};
}

Expected<void> OpenAndConfigure(serial_port& io, const std::string& path)
{
    boost::system::error_code error;
    // Asio opens the device non-blocking, without becoming its controlling
    // terminal, and puts it in raw mode.
    io.open(path, error);
    if (error)
        return std::unexpected(error);
    const int fd = io.native_handle();
    // No other process may open the port while we hold it.
    ::ioctl(fd, TIOCEXCL);
    // The results of these settings are not examined: a device that lacks one
    // of them still works with its defaults.
    io.set_option(serial_port::baud_rate(9600), error);
    io.set_option(serial_port::character_size(8), error);
    io.set_option(serial_port::stop_bits(serial_port::stop_bits::one), error);
    io.set_option(serial_port::parity(serial_port::parity::none), error);
    io.set_option(serial_port::flow_control(serial_port::flow_control::none), error);
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
    return {};
}

// The exclusive mode stays with the terminal, not with our descriptor: give
// it back before closing so that the next open succeeds.
void ReleaseExclusive(serial_port& io) noexcept
{
    if (io.is_open())
        ::ioctl(io.native_handle(), TIOCNXCL);
}

} // namespace

Serial::Serial() : TimedStream(std::make_unique<Impl>()) {}

Serial::Impl& Serial::State() const noexcept
{
    return static_cast<Impl&>(Engine());
}

Serial::~Serial()
{
    (*State().io)([](serial_port& io) {
        ReleaseExclusive(io);
        boost::system::error_code ignored;
        io.close(ignored);
    });
}

std::shared_ptr<Serial> Serial::Create()
{
    return std::shared_ptr<Serial>(new Serial());
}

Expected<void> Serial::Open(std::string_view port)
{
    std::string path(port);
    if (!path.starts_with('/'))
        path.insert(0, "/dev/");
    return State().io->WithLoss([&](serial_port& io, boost::system::error_code& lost) {
        auto opened = OpenAndConfigure(io, path);
        if (opened)
            lost.clear();
        return opened;
    });
}

Expected<void> Serial::SetBaudRate(std::size_t baud)
{
    boost::system::error_code error;
    const auto rate = serial_port::baud_rate(static_cast<unsigned int>(static_cast<std::uint32_t>(baud)));
    (*State().io)([&](serial_port& io) { io.set_option(rate, error); });
    if (error)
        return std::unexpected(error);
    return {};
}

std::size_t Serial::GetBaudRate() const
{
    serial_port::baud_rate rate;
    boost::system::error_code error;
    (*State().io)([&](serial_port& io) { io.get_option(rate, error); });
    return error ? 0 : rate.value();
}

Expected<void> Serial::Discard(int queue)
{
    return (*State().io)([queue](serial_port& io) -> Expected<void> {
        if (!io.is_open())
            return std::unexpected(std::make_error_code(std::errc::not_connected));
        if (::tcflush(io.native_handle(), queue) != 0)
            return std::unexpected(LastSystemError());
        return {};
    });
}

Expected<void> Serial::DiscardInput()
{
    return Discard(TCIFLUSH);
}

Expected<void> Serial::DiscardOutput()
{
    return Discard(TCOFLUSH);
}

bool Serial::IsOpen() const
{
    return (*State().io)([](serial_port& io) { return io.is_open(); });
}

void Serial::Close()
{
    State().io->WithLoss([](serial_port& io, boost::system::error_code& lost) {
        lost.clear();
        if (!io.is_open())
            return;
        ReleaseExclusive(io);
        io.close();  // throws system_error with the context "close"
    });
}

std::vector<std::string> GetSerialPorts()
{
    return GetSerialPorts(detail::kSysRoot);
}

std::vector<std::string> GetSerialPorts(std::string_view sysRoot)
{
    std::vector<std::string> names;
    for (auto& port : detail::ListSerialTtys(std::string(sysRoot)))
        names.push_back(std::move(port.devicePath));
    return names;
}

} // namespace qel
