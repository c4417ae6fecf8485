/*
 * Sends one ICMP echo request and waits for the answer that belongs to it. Socket opens a raw ICMP
 * socket, or an unprivileged ping socket when that is refused, and remembers which it got.
 * SocketIcmpEcho::Echo builds the request, sends it and polls until its deadline. It hands each
 * received message to Match, which tells a reply from an error about the request or an unrelated
 * message. Ping counts only a reply as success, and PingHost resolves a name first.
 */
#include "SDX/System/Ping.hpp"

#include "SDX/Base/Error.hpp"

#include <qel/ICMP.hpp>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace qel {
namespace {

// The ICMP message types the code writes or recognizes in the first byte of a message.
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kUnreachable = 3;
constexpr std::uint8_t kTimeExceeded = 11;

// Sums the data as big-endian 16-bit words, with an odd last byte as the high byte of a word,
// folds the carries back into 16 bits and answers the complement. For 08 00 00 00 00 01 00 01 the
// sum is 0x0802, so the checksum is 0xF7FD.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) noexcept
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

class Socket final {
public:
    Socket()
    {
        // A raw socket sees every ICMP message (root); an unprivileged ping
        // socket sees only the replies to its own requests.
        fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        // raw_ starts true and turns false only here, so Raw tells Match whether received messages
        // begin with an IP header.
        if (fd_ < 0) {
            raw_ = false;
            fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        }
        if (fd_ < 0)
            throw MakeLastError();
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const noexcept { return fd_; }
    bool Raw() const noexcept { return raw_; }

private:
    int fd_ = -1;
    bool raw_ = true;
};

class SocketIcmpEcho final : public IIcmpEcho {
public:
    EchoOutcome Echo(const boost::asio::ip::address_v4& address, std::span<const std::uint8_t> payload,
                     int timeoutMs) override
    {
        Socket socket;
        // Only the low 16 bits of the process id fit the identifier field, and the 16-bit
        // sequence_ wraps to 0 after 65535.
        const std::uint16_t id = static_cast<std::uint16_t>(::getpid());
        const std::uint16_t sequence = static_cast<std::uint16_t>(++sequence_);
        // Byte 1 (code) and bytes 2 to 3 (checksum) stay zero from the vector's initialization.
        // The checksum must be computed over a zero checksum field, hence before it is written.
        std::vector<std::uint8_t> request(8 + payload.size());
        request[0] = kEchoRequest;
        request[4] = static_cast<std::uint8_t>(id >> 8);
        request[5] = static_cast<std::uint8_t>(id);
        request[6] = static_cast<std::uint8_t>(sequence >> 8);
        request[7] = static_cast<std::uint8_t>(sequence);
        std::copy(payload.begin(), payload.end(), request.begin() + 8);
        const std::uint16_t sum = Checksum(request.data(), request.size());
        request[2] = static_cast<std::uint8_t>(sum >> 8);
        request[3] = static_cast<std::uint8_t>(sum);

        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(address.to_uint());
        if (::sendto(socket.Fd(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&target),
                     sizeof target) < 0) {
            // A network or host the system already knows to be unreachable counts as an error
            // answer, not as a failure to throw.
            if (errno == ENETUNREACH || errno == EHOSTUNREACH)
                return EchoOutcome::ErrorStatus;
            throw Error(GetLastErrorMessage());
        }

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::uint8_t reply[1500];
        for (;;) {
            // Recomputed on each turn, so interrupted polls, zero results and unmatched messages
            // only shorten the remaining wait. The cast truncates, so less than one millisecond
            // left counts as timed out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return EchoOutcome::TimedOut;
            pollfd ready{socket.Fd(), POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno != EINTR)
                throw Error(GetLastErrorMessage());
            if (polled <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = ::recvfrom(socket.Fd(), reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from),
                                           &fromLength);
            if (got <= 0)
                continue;
            if (const auto outcome = Match(socket.Raw(), std::span(reply, static_cast<std::size_t>(got)),
                                           from.sin_addr.s_addr == target.sin_addr.s_addr, id, sequence))
                return *outcome;
        }
    }

private:
    // Whether a received message answers our request.
    static std::optional<EchoOutcome> Match(bool raw, std::span<const std::uint8_t> message, bool fromTarget,
                                            std::uint16_t id, std::uint16_t sequence)
    {
        // A raw socket also delivers the IP header. Its length is the low nibble of the first byte
        // in 32-bit words, so 0x45 gives 20 bytes, and an 8-byte ICMP header must follow it.
        if (raw) {
            if (message.empty())
                return std::nullopt;
            const std::size_t header = static_cast<std::size_t>(message[0] & 0x0F) * 4;
            if (message.size() < header + 8)
                return std::nullopt;
            message = message.subspan(header);
        } else if (message.size() < 8) {
            return std::nullopt;
        }
        const auto word = [&](std::span<const std::uint8_t> bytes, std::size_t at) {
            return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
        };
        // A ping socket's kernel rewrites the identifier and filters by it.
        const bool ours = (!raw || word(message, 4) == id) && word(message, 6) == sequence;
        // Only an echo reply from the pinged address that carries our identifiers is the answer.
        if (message[0] == kEchoReply && fromTarget && ours)
            return EchoOutcome::Reply;
        // Errors are recognized only on a raw socket and may come from any router, so the sender
        // is not checked. The size covers the ICMP header, a minimal quoted IP header and the 8
        // quoted bytes.
        if (raw && (message[0] == kUnreachable || message[0] == kTimeExceeded) && message.size() >= 8 + 20 + 8) {
            // The error quotes our request's IP header and first 8 bytes.
            const auto quoted = message.subspan(8);
            const std::size_t innerHeader = static_cast<std::size_t>(quoted[0] & 0x0F) * 4;
            if (quoted.size() >= innerHeader + 8) {
                const auto inner = quoted.subspan(innerHeader);
                if (inner[0] == kEchoRequest && word(inner, 4) == id && word(inner, 6) == sequence)
                    return EchoOutcome::ErrorStatus;
            }
        }
        return std::nullopt;
    }

    std::atomic<std::uint16_t> sequence_{0};
};

} // namespace

IIcmpEcho& SystemIcmpEcho()
{
    // One shared instance, so the sequence numbers keep counting across every ping of the process.
    static SocketIcmpEcho echo;
    return echo;
}

const std::array<std::uint8_t, 32>& PingPayload() noexcept
{
    // The text fills the first bytes and the value-initialized rest stays zero.
    static const std::array<std::uint8_t, 32> payload = [] {
        std::array<std::uint8_t, 32> bytes{};
        constexpr std::string_view kText = "QEL TECHNOLOGIES";
        std::memcpy(bytes.data(), kText.data(), kText.size());
        return bytes;
    }();
    return payload;
}

bool Ping(const boost::asio::ip::address_v4& address, int timeoutMs)
{
    return Ping(address, timeoutMs, SystemIcmpEcho());
}

bool Ping(const boost::asio::ip::address_v4& address, int timeoutMs, IIcmpEcho& echo)
{
    return echo.Echo(address, PingPayload(), timeoutMs) == EchoOutcome::Reply;
}

bool PingHost(std::string_view host, int timeoutMs)
{
    return PingHost(host, timeoutMs, SystemIcmpEcho());
}

bool PingHost(std::string_view host, int timeoutMs, IIcmpEcho& echo)
{
    // False when nothing resolves or the result does not parse as an IPv4 address.
    const auto resolved = ResolveAddressICMP(host);
    if (!resolved)
        return false;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v4(*resolved, error);
    if (error)
        return false;
    return Ping(address, timeoutMs, echo);
}

} // namespace qel
