#pragma once

// Shared pieces of the library's tests: a started context for the length of
// a test, and real peers (socket pairs, loopback listeners) to talk to.

#include <qel/Context.hpp>

#include <boost/asio/error.hpp>

#include <common/TempDir.hpp>
#include <fakes/ChildProcess.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <chrono>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <utility>

namespace qel::test {

// Starts the library context for one test and stops it afterwards.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeContext(); }
    void TearDown() override { ShutdownContext(); }
};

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

// Runs `body` in a child with a network namespace and a mount namespace of
// its own, in which /etc/hosts holds `hostsText`: host names that the test
// controls, while no lookup and no packet leaves the child. Gives
// sondrake::test::kChildCannotRun where the namespaces cannot be made.
template <typename Body>
int RunWithOwnHostsFile(const std::string& hostsText, Body body)
{
    sondrake::test::TempDir folder;
    const std::string hosts = folder / "hosts";
    std::ofstream(hosts) << hostsText;
    return sondrake::test::RunInOwnNetworkNamespace([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return sondrake::test::kChildCannotRun;
        return body();
    });
}

inline auto Elapsed(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace qel::test
