#include "qel/UDP.hpp"

#include "TimedIo.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>

#include <ifaddrs.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <mutex>
#include <cctype>

namespace qel {

using boost::asio::ip::udp;

struct UDPClient::Impl {
    Impl() : socket(std::make_shared<detail::Guarded<udp::socket>>(detail::GetContext())), resolver(detail::GetContext())
    {
    }

    std::shared_ptr<detail::Guarded<udp::socket>> socket;
    udp::resolver resolver;
    std::atomic<float> timeout{2.0f};
};

namespace {

boost::system::error_code Generic(boost::system::errc::errc_t value)
{
    return boost::system::errc::make_error_code(value);
}

Expected<boost::asio::ip::address_v4> ParseIPv4(std::string_view host)
{
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v4(std::string(host), error);
    if (error)
        return std::unexpected(error);
    return address;
}

} // namespace

UDPClient::UDPClient() : impl_(std::make_unique<Impl>()) {}

UDPClient::~UDPClient()
{
    (*impl_->socket)([](udp::socket& socket) {
        boost::system::error_code ignored;
        socket.close(ignored);
    });
}

std::shared_ptr<UDPClient> UDPClient::Create()
{
    return std::shared_ptr<UDPClient>(new UDPClient());
}

Expected<void> UDPClient::Open()
{
    boost::system::error_code error;
    (*impl_->socket)([&](udp::socket& socket) { socket.open(udp::v4(), error); });
    if (error)
        return std::unexpected(error);
    return {};
}

Expected<void> UDPClient::Open(std::string_view host, std::string_view port)
{
    std::size_t digits = 0;
    while (digits < port.size() && std::isdigit(static_cast<unsigned char>(port[digits])))
        ++digits;
    if (digits == 0)
        return std::unexpected(Generic(boost::system::errc::invalid_argument));
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + digits, number);
    if (error == std::errc::result_out_of_range || number > 65535)
        return std::unexpected(Generic(boost::system::errc::result_out_of_range));
    return Open(host, static_cast<int>(number));
}

Expected<void> UDPClient::Open(std::string_view host, int /*port*/)
{
    if (const auto address = ParseIPv4(host); !address)
        return std::unexpected(address.error());
    return Open();
}

Expected<std::size_t> UDPClient::SendTo(std::string_view host, int port, const void* data, std::size_t len)
{
    boost::system::error_code error;
    // The socket is IPv4: a name whose first address is IPv6 (as "localhost"
    // often is) must still be reached through its IPv4 address.
    const auto results = impl_->resolver.resolve(udp::v4(), std::string(host), std::to_string(port), error);
    if (error)
        return std::unexpected(error);
    if (results.empty())
        return std::unexpected(Generic(boost::system::errc::host_unreachable));
    const std::size_t sent = (*impl_->socket)([&](udp::socket& socket) {
        return socket.send_to(boost::asio::buffer(data, len), *results.begin(), 0, error);
    });
    if (error)
        return std::unexpected(error);
    return sent;
}

Expected<std::size_t> UDPClient::ReceiveFrom(std::string_view host, int port, void* buffer, std::size_t len)
{
    if (!buffer || len == 0)
        return std::unexpected(detail::InvalidArgumentError());
    using Call = detail::TimedCall<std::size_t>;
    auto call = std::make_shared<Call>(impl_->timeout.load());
    const auto address = ParseIPv4(host);
    if (!address)
        return std::unexpected(address.error());
    // The endpoint only receives the sender's address; it does not filter.
    auto sender = std::make_shared<udp::endpoint>(*address, static_cast<unsigned short>(port));
    auto future = call->promise.get_future();
    boost::asio::post(detail::GetContext(), [call, sender, socket = impl_->socket, buffer, len] {
        Call::ArmDeadline(call, [socket] { detail::CancelAll(*socket); });
        Call::StartPiece(call, [&] {
            (*socket)([&](udp::socket& object) {
                object.async_receive_from(boost::asio::buffer(buffer, len), *sender,
                                          [call, sender, socket](const boost::system::error_code& error,
                                                                 std::size_t count) {
                                              // A datagram cut to the buffer still counts as received.
                                              if (error && error != boost::asio::error::message_size)
                                                  Call::Finish(call, std::unexpected(error));
                                              else
                                                  Call::Finish(call, count);
                                          });
            });
        });
    });
    return future.get();
}

void UDPClient::Close()
{
    (*impl_->socket)([](udp::socket& socket) {
        if (socket.is_open())
            socket.close();  // throws system_error with the context "close"
    });
}

bool UDPClient::IsOpen() const
{
    return (*impl_->socket)([](udp::socket& socket) { return socket.is_open(); });
}

float UDPClient::GetTimeout() const
{
    return impl_->timeout.load();
}

void UDPClient::SetTimeout(float seconds)
{
    impl_->timeout.store(seconds);
}

std::vector<std::string> GetNetworkInterfaces()
{
    detail::GetContext();  // the same precondition as every network call
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const boost::asio::ip::address_v4 address(ntohl(in->sin_addr.s_addr));
        if (address.is_unspecified() || address.is_loopback())
            continue;
        addresses.push_back(address.to_string());
    }
    ::freeifaddrs(list);
    return addresses;
}

namespace {

// The state one broadcast shares with its handlers.
struct BroadcastData {
    struct Entry {
        explicit Entry(boost::asio::io_context& context) : socket(context) {}
        udp::socket socket;
        udp::endpoint sender;
        std::array<char, 2048> buffer{};
        std::vector<UDPBroadcastResponse> responses;
        std::promise<int> ended;
    };

    explicit BroadcastData(boost::asio::io_context& context) : timer(context) {}

    // Receives start under this mutex after checking `expired`, and the
    // deadline cancels under it, so no receive can slip past the deadline.
    std::mutex mutex;
    bool expired = false;
    std::vector<std::unique_ptr<Entry>> entries;
    boost::asio::steady_timer timer;
    udp::endpoint destination;
    std::string payload;
};

// Starts the next receive on the entry's socket; the first call also sends
// the payload (its completion and any error are not examined).
void Receive(const std::shared_ptr<BroadcastData>& data, BroadcastData::Entry& entry, bool send = false)
{
    std::unique_lock lock(data->mutex);
    if (data->expired) {
        lock.unlock();
        entry.ended.set_value(0);
        return;
    }
    if (send)
        entry.socket.async_send_to(boost::asio::buffer(data->payload), data->destination,
                                   [data](const boost::system::error_code&, std::size_t) {});
    entry.socket.async_receive_from(
        boost::asio::buffer(entry.buffer), entry.sender,
        [data, &entry](const boost::system::error_code& error, std::size_t count) {
            if (error && error != boost::asio::error::message_size) {
                entry.ended.set_value(0);
                return;
            }
            entry.responses.push_back({entry.sender.address().to_string(), std::string(entry.buffer.data(), count)});
            Receive(data, entry);
        });
}

} // namespace

std::vector<UDPBroadcastResponse> UDPBroadcastAll(std::uint16_t port, const void* data, std::size_t len,
                                                  float timeout)
{
    return UDPBroadcastAll(port, data, len, timeout, UDPBroadcastTarget{});
}

std::vector<UDPBroadcastResponse> UDPBroadcastAll(std::uint16_t port, const void* payload, std::size_t len,
                                                  float timeout, const UDPBroadcastTarget& target)
{
    auto& context = detail::GetContext();
    auto data = std::make_shared<BroadcastData>(context);
    data->destination = udp::endpoint(boost::asio::ip::make_address_v4(target.destination), port);
    data->payload.assign(static_cast<const char*>(payload), len);
    const auto locals = target.interfaces.empty() ? GetNetworkInterfaces() : target.interfaces;
    if (locals.empty())
        return {};

    // Set up every socket on the calling thread; a failure throws, and the
    // sockets made so far close with the shared data.
    for (const auto& local : locals) {
        auto entry = std::make_unique<BroadcastData::Entry>(context);
        boost::system::error_code error;
        entry->socket.open(udp::v4(), error);
        if (error)
            throw boost::system::system_error(error, "open");
        entry->socket.set_option(boost::asio::socket_base::broadcast(true), error);
        if (error)
            throw boost::system::system_error(error, "set_option");
        entry->socket.bind(udp::endpoint(boost::asio::ip::make_address_v4(local), 0), error);
        if (error)
            throw boost::system::system_error(error, "bind");
        data->entries.push_back(std::move(entry));
    }

    std::vector<std::future<int>> ended;
    for (auto& entry : data->entries) {
        ended.push_back(entry->ended.get_future());
        boost::asio::post(context, [data, &socketEntry = *entry] { Receive(data, socketEntry, true); });
    }
    data->timer.expires_at(detail::DeadlineAfter(timeout));
    data->timer.async_wait([data](const boost::system::error_code&) {
        std::lock_guard lock(data->mutex);
        data->expired = true;
        for (auto& entry : data->entries) {
            boost::system::error_code ignored;
            entry->socket.cancel(ignored);
        }
    });
    for (auto& end : ended)
        end.wait();
    {
        // Every socket has ended: a deadline still pending would only keep
        // the context busy.
        std::lock_guard lock(data->mutex);
        data->timer.cancel();
    }
    std::vector<UDPBroadcastResponse> responses;
    for (auto& entry : data->entries)
        for (auto& response : entry->responses)
            responses.push_back(std::move(response));
    return responses;
}

} // namespace qel
