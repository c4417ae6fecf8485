#pragma once

// Shared pieces of the library's tests: a started context for the length of
// a test, the real peers of fakes/LoopbackPeers.hpp, names resolved inside a
// namespace of the test's own.

#include <qel/Context.hpp>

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
#include <string>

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

} // namespace qel::test
