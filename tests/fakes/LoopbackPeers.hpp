#pragma once

// Real peers for tests of streams and of drivers that speak over sockets: a
// connected socket pair whose far end the test holds, a TCP listener on
// 127.0.0.1, and a connection that fills a listener's backlog. Every address
// is loopback; nothing leaves the machine.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace sondrake::test {

// A connected pair of stream sockets; the test keeps one end as its peer.
class SocketPair final {
public:
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        ours_ = fds[0];
        peer_ = fds[1];
    }
    ~SocketPair()
    {
        if (ours_ >= 0)
            ::close(ours_);
        ::close(peer_);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    // Hands our end to a stream, which then owns it.
    int Release() noexcept { return std::exchange(ours_, -1); }
    int Peer() const noexcept { return peer_; }

    void Send(const std::string& bytes) const
    {
        ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

private:
    int ours_ = -1;
    int peer_ = -1;
};

// Closes a connected TCP socket with a reset instead of an orderly close,
// as a peer does that crashes or is killed with bytes still unread.
inline void ResetConnection(int fd)
{
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

// A TCP listener on 127.0.0.1 with an ephemeral port.
class LoopbackListener final {
public:
    explicit LoopbackListener(int backlog = 8)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, backlog) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Fills the backlog of a listener made with backlog 0: one connection that
// completes and is never accepted. Later connection requests are dropped.
class BlockedConnector final {
public:
    explicit BlockedConnector(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("the filler connection failed");
    }
    ~BlockedConnector() { ::close(fd_); }
    BlockedConnector(const BlockedConnector&) = delete;
    BlockedConnector& operator=(const BlockedConnector&) = delete;

private:
    int fd_ = -1;
};

} // namespace sondrake::test
