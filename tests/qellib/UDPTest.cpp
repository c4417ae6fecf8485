// The UDP client and the discovery broadcast against peers on loopback, and
// real broadcasts inside a network namespace that the test makes itself.
#include "Support.hpp"

#include <qel/ICMP.hpp>
#include <qel/UDP.hpp>

#include <fakes/ChildProcess.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using qel::test::Elapsed;
using Errc = boost::system::errc::errc_t;

// A UDP socket on 127.0.0.1 that answers every datagram with `replies`
// datagrams of its own.
class UdpResponder final {
public:
    explicit UdpResponder(std::vector<std::string> replies, const char* address = "127.0.0.1")
        : replies_(std::move(replies))
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("bind failed");
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        timeval wait{0, 50000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        thread_ = std::thread([this] { Run(); });
    }
    ~UdpResponder()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    std::uint16_t Port() const noexcept { return port_; }
    int Received() const noexcept { return received_.load(); }
    std::string LastRequest()
    {
        std::lock_guard guard(lock_);
        return last_;
    }

private:
    void Run()
    {
        char buffer[2048];
        while (!stop_) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
            if (n < 0)
                continue;
            {
                std::lock_guard guard(lock_);
                last_.assign(buffer, static_cast<std::size_t>(n));
            }
            ++received_;
            for (const auto& reply : replies_)
                ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
        }
    }

    std::vector<std::string> replies_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> received_{0};
    std::mutex lock_;
    std::string last_;
    std::thread thread_;
};

using QelUDP = qel::test::ContextTest;

TEST_F(QelUDP, PortTextParsing)
{
    auto client = qel::UDPClient::Create();
    EXPECT_TRUE(client->Open("127.0.0.1", std::string_view("80abc")));
    EXPECT_TRUE(client->IsOpen());
    EXPECT_EQ(client->Open().error(), boost::asio::error::already_open);
    client->Close();
    EXPECT_EQ(client->Open("127.0.0.1", std::string_view("x80")).error(), Errc::invalid_argument);
    EXPECT_EQ(client->Open("127.0.0.1", std::string_view("")).error(), Errc::invalid_argument);
    EXPECT_EQ(client->Open("127.0.0.1", std::string_view("65536")).error(), Errc::result_out_of_range);
    EXPECT_EQ(client->Open("127.0.0.1", std::string_view("99999999999999999999")).error(),
              Errc::result_out_of_range);
    EXPECT_FALSE(client->IsOpen());
    // Opening wants a dotted address; only sending resolves names.
    EXPECT_FALSE(client->Open("localhost", 9761));
    EXPECT_TRUE(client->Open("127.0.0.1", std::string_view("65535")));
}

TEST_F(QelUDP, SendAndReceive)
{
    UdpResponder responder({"0123456789"});
    auto client = qel::UDPClient::Create();
    ASSERT_TRUE(client->Open());
    const std::string wake = "WAKE";
    ASSERT_EQ(client->SendTo("localhost", responder.Port(), wake.data(), wake.size()).value(), 4u);
    char small[4];
    ASSERT_EQ(client->ReceiveFrom("127.0.0.1", responder.Port(), small, sizeof small).value(), 4u);
    EXPECT_EQ(std::string(small, 4), "0123");
    EXPECT_EQ(responder.LastRequest(), "WAKE");

    EXPECT_EQ(client->ReceiveFrom("127.0.0.1", 1, nullptr, 4).error(), Errc::invalid_argument);
    EXPECT_EQ(client->ReceiveFrom("127.0.0.1", 1, small, 0).error(), Errc::invalid_argument);
    EXPECT_FALSE(client->ReceiveFrom("not an address", 1, small, sizeof small));
}

TEST_F(QelUDP, ReceiveTimesOut)
{
    auto client = qel::UDPClient::Create();
    ASSERT_TRUE(client->Open());
    EXPECT_FLOAT_EQ(client->GetTimeout(), 2.0f);
    client->SetTimeout(0.3f);
    char buffer[16];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->ReceiveFrom("127.0.0.1", 9, buffer, sizeof buffer).error(), Errc::timed_out);
    EXPECT_GE(Elapsed(start), 0.25);
    // A receive on a closed client fails at once.
    client->Close();
    EXPECT_FALSE(client->ReceiveFrom("127.0.0.1", 9, buffer, sizeof buffer));
    EXPECT_NO_THROW(client->Close());
}

TEST_F(QelUDP, BroadcastCollectsEveryReplyUntilTheDeadline)
{
    UdpResponder responder({"QUADREL R SN=1", "QUADREL R SN=2"});
    const std::string probe = "DISCOVER";
    const qel::UDPBroadcastTarget target{"127.0.0.1", {"127.0.0.1"}};
    const auto start = std::chrono::steady_clock::now();
    const auto replies = qel::UDPBroadcastAll(responder.Port(), probe.data(), probe.size(), 0.5f, target);
    EXPECT_GE(Elapsed(start), 0.45);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].address, "127.0.0.1");
    EXPECT_EQ(replies[0].data, "QUADREL R SN=1");
    EXPECT_EQ(replies[1].data, "QUADREL R SN=2");
    EXPECT_EQ(responder.LastRequest(), "DISCOVER");

    // A deadline that has already passed returns promptly.
    const auto quick = std::chrono::steady_clock::now();
    qel::UDPBroadcastAll(responder.Port(), probe.data(), probe.size(), 0.0f, target);
    EXPECT_LT(Elapsed(quick), 1.0);

    // A local address that cannot be bound throws, naming the step.
    try {
        qel::UDPBroadcastAll(responder.Port(), probe.data(), probe.size(), 0.1f, {"127.0.0.1", {"192.0.2.1"}});
        FAIL();
    } catch (const boost::system::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("bind"), std::string::npos) << error.what();
    }
}

TEST_F(QelUDP, NetworkInterfacesLeaveOutLoopback)
{
    for (const auto& address : qel::GetNetworkInterfaces()) {
        EXPECT_FALSE(address.starts_with("127.")) << address;
        EXPECT_NE(address, "0.0.0.0");
    }
}

TEST_F(QelUDP, ResolveAddress)
{
    EXPECT_EQ(qel::ResolveAddressICMP("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(qel::ResolveAddressICMP("localhost"), "127.0.0.1");
    EXPECT_FALSE(qel::ResolveAddressICMP("::1"));  // IPv6 only
    qel::PingClient holder;
}

// Names that no local file knows go to the DNS server: only ever from a
// network namespace of the test's own, where the query cannot leave.
TEST(QelUDPNamespace, UnknownNamesResolveToNothing)
{
    const int result = sondrake::test::RunInOwnNetworkNamespace([] {
        qel::InitializeContext();
        const bool empty = !qel::ResolveAddressICMP("") && !qel::ResolveAddressICMP("no-such-host.invalid");
        qel::ShutdownContext();
        return empty ? 0 : 1;
    });
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "cannot make a network namespace here; unknown names are not looked up outside one";
    EXPECT_EQ(result, 0);
}

// "localhost" and many other names resolve to an IPv6 address first. The
// client's socket is IPv4, so sending must use the name's IPv4 address. The
// child gives itself such a name through a hosts file of its own (in a mount
// namespace) inside its own network namespace.
TEST(QelUDPNamespace, SendToANameWhoseFirstAddressIsIPv6)
{
    const int result = qel::test::RunWithOwnHostsFile("::1 dualhost\n127.0.0.1 dualhost\n", [] {
        qel::InitializeContext();
        int code = 0;
        {
            UdpResponder responder({"UNIT"});
            auto client = qel::UDPClient::Create();
            char reply[8];
            if (!client->Open())
                code = 1;
            else if (const auto sent = client->SendTo("dualhost", responder.Port(), "WAKE", 4); !sent || *sent != 4)
                code = 2;
            else if (const auto got = client->ReceiveFrom("127.0.0.1", responder.Port(), reply, sizeof reply);
                     !got || std::string(reply, *got) != "UNIT")
                code = 3;
        }
        qel::ShutdownContext();
        return code;
    });
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "cannot make a mount and network namespace here";
    EXPECT_EQ(result, 0);
}

TEST(QelUDPContext, NeedsTheContext)
{
    EXPECT_THROW(qel::UDPClient::Create(), std::runtime_error);
    EXPECT_THROW(qel::GetNetworkInterfaces(), std::runtime_error);
    EXPECT_THROW(qel::ResolveAddressICMP("127.0.0.1"), std::runtime_error);
}

// Real broadcasts need interfaces that broadcast. A child process moves into
// a network namespace of its own with a veth pair (10.231.0.1 and .2), so no
// packet ever leaves the namespace.
int BroadcastInNamespace()
{
    qel::InitializeContext();
    // With loopback only there is no address to send from: the broadcast
    // returns at once, long before its deadline.
    const auto start = std::chrono::steady_clock::now();
    const bool nothingLocal = qel::GetNetworkInterfaces().empty() &&
                              qel::UDPBroadcastAll(9761, "x", 1, 5.0f).empty() && Elapsed(start) < 1.0;
    qel::ShutdownContext();
    if (!nothingLocal)
        return 5;
    const char* setup =
        "ip link add qa type veth peer name qb && "
        "ip addr add 10.231.0.1/24 brd + dev qa && ip addr add 10.231.0.2/24 brd + dev qb && "
        "ip link set qa up && ip link set qb up";
    if (std::system(setup) != 0)
        return sondrake::test::kChildCannotRun;
    qel::InitializeContext();
    int result = 0;
    {
        UdpResponder responder({"UNIT"}, "0.0.0.0");
        auto interfaces = qel::GetNetworkInterfaces();
        std::sort(interfaces.begin(), interfaces.end());
        if (interfaces != std::vector<std::string>{"10.231.0.1", "10.231.0.2"}) {
            for (const auto& address : interfaces)
                std::fprintf(stderr, "local address: %s\n", address.c_str());
            result = 10;
        }
        const std::string probe = "DISCOVER";
        const auto replies = qel::UDPBroadcastAll(responder.Port(), probe.data(), probe.size(), 1.0f);
        // Each address's broadcast reaches the responder and its reply comes
        // back to the socket that sent it.
        for (const auto& reply : replies)
            std::fprintf(stderr, "reply from %s: %s\n", reply.address.c_str(), reply.data.c_str());
        if (result == 0 && replies.size() != 2)
            result = 20 + static_cast<int>(replies.size());
        for (const auto& reply : replies)
            if (result == 0 && (reply.data != "UNIT" || !reply.address.starts_with("10.231.0.")))
                result = 30;
    }
    qel::ShutdownContext();
    return result;
}

TEST(QelUDPNamespace, BroadcastFromEveryLocalAddress)
{
    const int result = sondrake::test::RunInOwnNetworkNamespace(BroadcastInNamespace);
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "cannot make a network namespace with a veth pair here (needs root and iproute2)";
    EXPECT_EQ(result, 0);
}

} // namespace
