// The TCP stream against listeners on 127.0.0.1 with ephemeral ports.
#include "Support.hpp"
#include "common/TimeScale.hpp"

#include <qel/TCPStream.hpp>

#include <gtest/gtest.h>

#include <netdb.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using qel::test::Elapsed;
using qel::test::LoopbackListener;

using QelTCPStream = qel::test::ContextTest;

TEST_F(QelTCPStream, ConnectsAndExchanges)
{
    LoopbackListener listener;
    auto stream = qel::TCPStream::Create();
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_FLOAT_EQ(stream->GetTimeout(), 2.0f);
    ASSERT_TRUE(stream->Open("127.0.0.1", listener.PortText()));
    EXPECT_TRUE(stream->IsOpen());
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    ASSERT_EQ(stream->Write(std::string_view("GetPose()")).value(), 9u);
    char request[9];
    ASSERT_EQ(::recv(peer, request, sizeof request, MSG_WAITALL), 9);
    EXPECT_EQ(std::string(request, 9), "GetPose()");
    ASSERT_EQ(::send(peer, "0,{1.0,2.0},GetPose();", 22, 0), 22);
    EXPECT_EQ(stream->ReadUntil(';').value(), "0,{1.0,2.0},GetPose();");

    ::close(peer);
    char buffer[4];
    EXPECT_EQ(stream->Read(buffer, sizeof buffer).error(), boost::asio::error::eof);
    stream->Close();
    EXPECT_FALSE(stream->IsOpen());
    // A closed stream can connect again. (Connecting by name is tested with
    // a hosts file of the test's own: "localhost" is IPv6 first on many
    // machines, where it would miss this IPv4 listener.)
    ASSERT_TRUE(stream->Open("127.0.0.1", listener.PortText()));
    ::close(listener.Accept());
}

TEST_F(QelTCPStream, ConnectsOverIPv6)
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        if (fd >= 0)
            ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    auto stream = qel::TCPStream::Create();
    EXPECT_TRUE(stream->Open("::1", std::to_string(ntohs(address.sin6_port))));
    ::close(fd);
}

TEST_F(QelTCPStream, RefusedConnectLeavesTheSocketOpen)
{
    std::string freePort;
    {
        LoopbackListener listener;
        freePort = listener.PortText();
    }
    auto stream = qel::TCPStream::Create();
    stream->SetTimeout(0.5f);
    const auto start = std::chrono::steady_clock::now();
    const auto result = stream->Open("127.0.0.1", freePort);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), boost::asio::error::connection_refused);
    EXPECT_LT(Elapsed(start), 2.0);
    EXPECT_TRUE(stream->IsOpen());
    stream->Close();
    EXPECT_FALSE(stream->IsOpen());
}

TEST_F(QelTCPStream, UnansweredConnectTimesOutAfterFiveSeconds)
{
    LoopbackListener listener(0);
    qel::test::BlockedConnector filler(listener.Port());
    auto stream = qel::TCPStream::Create();
    stream->SetTimeout(0.5f);  // not the connect's deadline
    const auto start = std::chrono::steady_clock::now();
    const auto result = stream->Open("127.0.0.1", listener.PortText());
    const double took = Elapsed(start);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), boost::system::errc::timed_out);
    EXPECT_EQ(result.error().category(), boost::system::generic_category());
    EXPECT_GE(took, 4.8);
    EXPECT_LT(took, 8.0);
}

TEST_F(QelTCPStream, ServiceNamesAndUnknownHosts)
{
    // The service name resolves to its port: nothing listens on loopback's
    // discard port here, so the connect is refused rather than failing to
    // resolve.
    if (::getservbyname("discard", "tcp") == nullptr)
        GTEST_SKIP() << "no services database on this machine";
    auto stream = qel::TCPStream::Create();
    const auto result = stream->Open("127.0.0.1", "discard");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), boost::asio::error::connection_refused);

    auto other = qel::TCPStream::Create();
    const auto unknown = other->Open("127.0.0.1", "no-such-service-qel");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error(), boost::asio::error::connection_refused);
    EXPECT_FALSE(other->IsOpen());
}

TEST_F(QelTCPStream, OpenAsyncKeepsTheStreamAliveUntilItEnds)
{
    LoopbackListener listener;
    std::weak_ptr<qel::TCPStream> watch;
    std::future<qel::Expected<void>> pending;
    {
        auto stream = qel::TCPStream::Create();
        watch = stream;
        pending = stream->OpenAsync("127.0.0.1", listener.PortText());
    }
    ASSERT_EQ(pending.wait_for(sondrake::test::Scaled(5s)), std::future_status::ready);
    EXPECT_TRUE(pending.get());
    // The connect block let go of the stream once it had finished.
    for (int i = 0; i < 100 * sondrake::test::kTimeScale && !watch.expired(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watch.expired());
    ::close(listener.Accept());
}

// A name is connected through its first address only: with the IPv6
// address first, an IPv4 listener on the same port is never tried.
TEST(QelTCPStreamNamespace, ANameConnectsToItsFirstAddressOnly)
{
    const int result = qel::test::RunWithOwnHostsFile("::1 dualhost\n127.0.0.1 dualhost\n", [] {
        qel::InitializeContext();
        int code = 0;
        {
            LoopbackListener v4;
            auto refused = qel::TCPStream::Create();
            const auto first = refused->Open("dualhost", v4.PortText());
            if (first || first.error() != boost::asio::error::connection_refused)
                code = 1;

            // Now the IPv6 loopback listens on the same port: the name connects there.
            const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            address.sin6_port = htons(v4.Port());
            if (code == 0 && (v6 < 0 || ::bind(v6, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                              ::listen(v6, 4) != 0))
                code = sondrake::test::kChildCannotRun;
            auto stream = qel::TCPStream::Create();
            if (code == 0 && !stream->Open("dualhost", v4.PortText()))
                code = 2;
            if (code == 0) {
                const int accepted = ::accept4(v6, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted < 0)
                    code = 3;
                else
                    ::close(accepted);
            }
            if (v6 >= 0)
                ::close(v6);
        }
        qel::ShutdownContext();
        return code;
    });
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "cannot make a mount and network namespace with IPv6 loopback here";
    EXPECT_EQ(result, 0);
}

} // namespace

namespace {

// A peer that goes away, in the ways a controller on a bench does: every
// later call fails at once with the error that showed it, and what arrived
// before it is delivered.
TEST_F(QelTCPStream, PeerGoneFailsEveryLaterCallAtOnce)
{
    using sondrake::test::ResetConnection;
    struct Case {
        const char* what;
        const char* sent;        // bytes the peer sends before it goes
        const char* delivered;   // what the first ReadUntil returns
        bool reset;
        boost::system::error_code expected;
    };
    const Case cases[] = {
        {"closed while idle", "", nullptr, false, boost::asio::error::eof},
        {"closed after a whole reply", "0,{1.0};", "0,{1.0};", false, boost::asio::error::eof},
        {"closed mid-reply", "0,{1.0", nullptr, false, boost::asio::error::eof},
        {"reset", "", nullptr, true, boost::asio::error::connection_reset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackListener listener;
        auto stream = qel::TCPStream::Create();
        stream->SetTimeout(5.0f);
        ASSERT_TRUE(stream->Open("127.0.0.1", listener.PortText()));
        const int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        // An exchange before the loss keeps its result.
        ASSERT_EQ(::send(peer, "ok;", 3, MSG_NOSIGNAL), 3);
        EXPECT_EQ(stream->ReadUntil(';').value(), "ok;");

        const std::string sent(c.sent);
        if (!sent.empty()) {
            ASSERT_EQ(::send(peer, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
        }
        if (c.reset)
            ResetConnection(peer);
        else
            ::close(peer);
        if (c.delivered) {
            EXPECT_EQ(stream->ReadUntil(';').value(), c.delivered);
        }
        qel::test::ExpectEveryCallFailsAtOnce(*stream, c.expected);

        // A new connection has a peer again.
        stream->Close();
        ASSERT_TRUE(stream->Open("127.0.0.1", listener.PortText()));
        const int second = listener.Accept();
        ASSERT_EQ(::send(second, "again;", 6, MSG_NOSIGNAL), 6);
        EXPECT_EQ(stream->ReadUntil(';').value(), "again;");
        ::close(second);
    }
}

} // namespace
