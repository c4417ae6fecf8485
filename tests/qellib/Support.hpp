#pragma once

// Shared pieces of the library's tests: a started context for the length of
// a test, the real peers of fakes/LoopbackPeers.hpp, names resolved inside a
// namespace of the test's own.

#include <qel/Context.hpp>
#include <qel/Stream.hpp>

#include <boost/asio/error.hpp>

#include <common/TempDir.hpp>
#include <fakes/ChildProcess.hpp>
#include <fakes/LoopbackPeers.hpp>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace qel::test {

// Starts the library context for one test and stops it afterwards.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeContext(); }
    void TearDown() override { ShutdownContext(); }
};

using sondrake::test::BlockedConnector;
using sondrake::test::LoopbackListener;
using sondrake::test::SocketPair;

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

// After the peer has gone: three rounds of Read, ReadUntil and Write, each of
// which must fail with `expected` well before the stream's timeout (the
// caller sets one long enough that waiting it out would show).
inline void ExpectEveryCallFailsAtOnce(Stream& stream, const boost::system::error_code& expected)
{
    const double bound = stream.GetTimeout() / 2.0;
    char buffer[8];
    const auto errorOf = [](const auto& result) { return result ? boost::system::error_code() : result.error(); };
    struct Call {
        const char* name;
        std::function<boost::system::error_code()> run;
    };
    const Call calls[] = {
        {"Read", [&] { return errorOf(stream.Read(buffer, sizeof buffer)); }},
        {"ReadUntil", [&] { return errorOf(stream.ReadUntil(';')); }},
        {"Write", [&] { return errorOf(stream.Write(std::string_view("GetPose();"))); }},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Call& call : calls) {
            SCOPED_TRACE(::testing::Message() << call.name << ", round " << round);
            const auto start = std::chrono::steady_clock::now();
            const auto error = call.run();
            EXPECT_LT(Elapsed(start), bound);
            EXPECT_EQ(error, expected) << error.message();
            EXPECT_TRUE(IsConnectionLost(error));
        }
    }
}

} // namespace qel::test
