#include "qel/TCPStream.hpp"

#include "TimedIo.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace qel {

using boost::asio::ip::tcp;

struct TCPStream::Impl : detail::StreamCore<tcp::socket> {};

namespace {

constexpr float kConnectTimeout = 5.0f;

// The shared state of one connect. Whichever of the connect and the deadline
// ends first decides the result; the block keeps the stream alive until both
// handlers have run.
struct OpenAsyncData {
    explicit OpenAsyncData(std::shared_ptr<TCPStream> owner, std::shared_ptr<detail::Guarded<tcp::socket>> io)
        : stream(std::move(owner)),
          socket(std::move(io)),
          resolver(detail::GetContext()),
          timer(detail::GetContext())
    {
        timer.expires_at(detail::DeadlineAfter(kConnectTimeout));
    }

    std::shared_ptr<TCPStream> stream;
    std::shared_ptr<detail::Guarded<tcp::socket>> socket;
    std::string host;
    std::string port;
    tcp::resolver resolver;
    boost::asio::steady_timer timer;
    std::promise<Expected<void>> promise;
    std::atomic<bool> done{false};

    void Decide(const boost::system::error_code& error)
    {
        if (done.exchange(true))
            return;
        timer.cancel();
        if (error)
            promise.set_value(std::unexpected(error));
        else
            promise.set_value({});
    }
};

} // namespace

TCPStream::TCPStream() : TimedStream(std::make_unique<Impl>()) {}

TCPStream::Impl& TCPStream::State() const noexcept
{
    return static_cast<Impl&>(Engine());
}

TCPStream::~TCPStream()
{
    (*State().io)([](tcp::socket& io) {
        boost::system::error_code ignored;
        io.close(ignored);
    });
}

std::shared_ptr<TCPStream> TCPStream::Create()
{
    return std::shared_ptr<TCPStream>(new TCPStream());
}

std::future<Expected<void>> TCPStream::OpenAsync(std::string_view host, std::string_view port)
{
    // shared_from_this throws std::bad_weak_ptr before anything starts.
    auto self = std::static_pointer_cast<TCPStream>(shared_from_this());
    auto data = std::make_shared<OpenAsyncData>(std::move(self), State().io);
    data->host = host;
    data->port = port;
    auto future = data->promise.get_future();
    boost::asio::post(detail::GetContext(), [data] {
        // The deadline is armed first: a quick resolution's handler cancels
        // the timer and must find its wait already started.
        data->timer.async_wait([data](const boost::system::error_code&) {
            if (data->done.exchange(true))
                return;
            data->resolver.cancel();
            detail::CancelAll(*data->socket);
            data->promise.set_value(std::unexpected(detail::TimedOutError()));
        });
        data->resolver.async_resolve(
            data->host, data->port,
            [data](const boost::system::error_code& error, const tcp::resolver::results_type& results) {
                if (error)
                    return data->Decide(error);
                if (results.empty())
                    return data->Decide(boost::system::errc::make_error_code(boost::system::errc::host_unreachable));
                // Only the first address is tried.
                const tcp::endpoint endpoint = results.begin()->endpoint();
                boost::system::error_code openError;
                data->socket->WithLoss([&](tcp::socket& socket, boost::system::error_code& lost) {
                    // Once the deadline has decided, no connect may start: it
                    // would outlive the call (the deadline cancels under this
                    // same lock, so a connect started here is cancelled).
                    if (data->done.load())
                        return;
                    // A new connection has a peer again.
                    lost.clear();
                    if (!socket.is_open())
                        socket.open(endpoint.protocol(), openError);
                    if (!openError)
                        socket.async_connect(endpoint, [data](const boost::system::error_code& connectError) {
                            data->Decide(connectError);
                        });
                });
                if (openError)
                    data->Decide(openError);
            });
    });
    return future;
}

Expected<void> TCPStream::Open(std::string_view host, std::string_view port)
{
    return OpenAsync(host, port).get();
}

bool TCPStream::IsOpen() const
{
    return (*State().io)([](tcp::socket& io) { return io.is_open(); });
}

void TCPStream::Close()
{
    State().io->WithLoss([](tcp::socket& io, boost::system::error_code& lost) {
        lost.clear();
        if (io.is_open())
            io.close();  // throws system_error with the context "close"
    });
}

} // namespace qel
