#include "SDX/System/Ping.hpp"

#include "SDX/Base/Error.hpp"

#include <qel/Context.hpp>

#include <fakes/ChildProcess.hpp>

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using boost::asio::ip::make_address_v4;

// An ICMP layer that records what it was asked and answers as told.
class ScriptedEcho final : public qel::IIcmpEcho {
public:
    explicit ScriptedEcho(qel::EchoOutcome outcome) : outcome_(outcome) {}

    qel::EchoOutcome Echo(const boost::asio::ip::address_v4& address, std::span<const std::uint8_t> payload,
                          int timeoutMs) override
    {
        ++calls;
        lastAddress = address.to_string();
        lastPayload.assign(payload.begin(), payload.end());
        lastTimeout = timeoutMs;
        return outcome_;
    }

    int calls = 0;
    std::string lastAddress;
    std::vector<std::uint8_t> lastPayload;
    int lastTimeout = 0;

private:
    qel::EchoOutcome outcome_;
};

TEST(Ping, OutcomesAndPayload)
{
    struct Case {
        qel::EchoOutcome outcome;
        bool answered;
    };
    for (const auto& c : {Case{qel::EchoOutcome::Reply, true}, Case{qel::EchoOutcome::ErrorStatus, false},
                          Case{qel::EchoOutcome::TimedOut, false}}) {
        ScriptedEcho echo(c.outcome);
        EXPECT_EQ(qel::Ping(make_address_v4("10.1.2.3"), 250, echo), c.answered);
        EXPECT_EQ(echo.lastAddress, "10.1.2.3");
        EXPECT_EQ(echo.lastTimeout, 250);
        // "QEL TECHNOLOGIES" followed by 16 zero bytes.
        std::vector<std::uint8_t> expected(32, 0);
        const std::string text = "QEL TECHNOLOGIES";
        std::copy(text.begin(), text.end(), expected.begin());
        EXPECT_EQ(echo.lastPayload, expected);
    }
}

TEST(Ping, HostsAreResolvedFirst)
{
    qel::InitializeContext();
    ScriptedEcho echo(qel::EchoOutcome::Reply);
    EXPECT_TRUE(qel::PingHost("127.0.0.1", 100, echo));
    EXPECT_EQ(echo.lastAddress, "127.0.0.1");
    EXPECT_TRUE(qel::PingHost("localhost", 100, echo));
    EXPECT_EQ(echo.calls, 2);
    qel::ShutdownContext();
}

// A name no local file knows is looked up only inside a network namespace
// of the test's own, so the query cannot leave the machine.
TEST(Ping, UnknownHostIsFalseWithoutAnEcho)
{
    const int result = sondrake::test::RunInOwnNetworkNamespace([] {
        qel::InitializeContext();
        ScriptedEcho echo(qel::EchoOutcome::Reply);
        const bool answered = qel::PingHost("no-such-host.invalid", 100, echo) || qel::PingHost("", 100, echo);
        qel::ShutdownContext();
        return answered || echo.calls != 0 ? 1 : 0;
    });
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "cannot make a network namespace here; unknown names are not looked up outside one";
    EXPECT_EQ(result, 0);
}

bool CanOpenIcmpSocket()
{
    for (int type : {SOCK_RAW, SOCK_DGRAM}) {
        const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

TEST(Ping, LoopbackAnswers)
{
    if (!CanOpenIcmpSocket())
        GTEST_SKIP() << "this process may open neither a raw nor a ping socket";
    EXPECT_TRUE(qel::Ping(make_address_v4("127.0.0.1"), 1000));
}

// The real timeout path: a child in a network namespace of its own, where
// the kernel is told to ignore echo requests, pings its own loopback.
TEST(Ping, SilentAddressTimesOutWithoutThrowing)
{
    const int result = sondrake::test::RunInOwnNetworkNamespace([] {
        // The setting belongs to the namespace: the machine keeps answering.
        std::ofstream ignoreEchoes("/proc/sys/net/ipv4/icmp_echo_ignore_all");
        if (!CanOpenIcmpSocket() || !(ignoreEchoes << "1\n") || !ignoreEchoes.flush())
            return sondrake::test::kChildCannotRun;
        try {
            const auto start = std::chrono::steady_clock::now();
            const bool answered = qel::Ping(make_address_v4("127.0.0.1"), 300);
            const auto took = std::chrono::steady_clock::now() - start;
            return answered ? 1 : took < std::chrono::milliseconds(250) ? 2 : 0;
        } catch (...) {
            return 3;
        }
    });
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "cannot make a network namespace here (needs root and iproute2)";
    EXPECT_EQ(result, 0);
}

} // namespace
