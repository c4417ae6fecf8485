#include "Support.hpp"
#include "common/TimeScale.hpp"

#include <qel/Context.hpp>
#include <qel/HandleStream.hpp>
#include <qel/Serial.hpp>
#include <qel/TCPStream.hpp>

#include <fakes/ChildProcess.hpp>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::set<std::string> ThreadNames()
{
    std::set<std::string> names;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) {
        ADD_FAILURE() << "/proc/self/task cannot be listed";
        return names;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name))
            names.insert(name);
    }
    ::closedir(tasks);
    return names;
}

bool WorkersRunning()
{
    return ThreadNames().contains("ASIO Context 0");
}

// A joined thread may still be listed for a moment while the kernel reaps
// it, so the end of the workers is awaited, within a bound.
bool WorkersEnd()
{
    const auto deadline = std::chrono::steady_clock::now() + sondrake::test::Scaled(5s);
    while (WorkersRunning()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void ExpectNotInitialized()
{
    try {
        qel::Serial::Create();
        FAIL() << "a stream was made without a running context";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "QEL API context has not been initialized.");
    }
}

TEST(QelContext, StreamsNeedARunningContextAndStartsAreCounted)
{
    ExpectNotInitialized();
    EXPECT_THROW(qel::HandleStream::Create(), std::runtime_error);
    EXPECT_THROW(qel::TCPStream::Create(), std::runtime_error);

    qel::InitializeContext();
    qel::InitializeContext();
    const auto names = ThreadNames();
    for (const char* name : {"ASIO Context 0", "ASIO Context 1", "ASIO Context 2", "ASIO Context 3"})
        EXPECT_TRUE(names.contains(name)) << name;
    EXPECT_FALSE(names.contains("ASIO Context 4"));

    qel::ShutdownContext();
    EXPECT_TRUE(WorkersRunning());
    EXPECT_NE(qel::Serial::Create(), nullptr);
    qel::ShutdownContext();
    EXPECT_TRUE(WorkersEnd());
    ExpectNotInitialized();

    // An unmatched stop changes nothing; a fresh start works as before.
    qel::ShutdownContext();
    qel::InitializeContext();
    EXPECT_NE(qel::Serial::Create(), nullptr);
    qel::ShutdownContext();
    ExpectNotInitialized();
}

TEST(QelContext, ConcurrentStartsMakeOneContext)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> starters;
    for (int i = 0; i < 8; ++i)
        starters.emplace_back([&] {
            ++ready;
            while (ready.load() < 8)
                std::this_thread::yield();
            qel::InitializeContext();
            // Every caller returns with the workers running.
            EXPECT_NE(qel::TCPStream::Create(), nullptr);
        });
    for (auto& starter : starters)
        starter.join();
    const auto names = ThreadNames();
    int workers = 0;
    for (const auto& name : names)
        workers += name.starts_with("ASIO Context");
    EXPECT_EQ(workers, 4);
    for (int i = 0; i < 7; ++i)
        qel::ShutdownContext();
    EXPECT_TRUE(WorkersRunning());
    qel::ShutdownContext();
    EXPECT_TRUE(WorkersEnd());
}

TEST(QelContext, ShutdownWaitsForAPendingConnect)
{
    // A listener whose backlog is full drops further connection requests, so
    // the connect below stays pending until its 5 s deadline.
    qel::test::LoopbackListener listener(0);
    qel::test::BlockedConnector filler(listener.Port());
    qel::InitializeContext();
    std::future<qel::Expected<void>> pending;
    {
        auto stream = qel::TCPStream::Create();
        pending = stream->OpenAsync("127.0.0.1", listener.PortText());
    }  // the connect keeps the stream alive
    const auto start = std::chrono::steady_clock::now();
    qel::ShutdownContext();
    EXPECT_GE(qel::test::Elapsed(start), 4.0);
    ASSERT_EQ(pending.wait_for(0s), std::future_status::ready);
    const auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), boost::system::errc::timed_out);
}

// A start whose workers cannot be made reports the failure and leaves the
// library stopped, so that a later start can succeed. A child process caps
// its address space just above what it uses, so no thread stack fits.
TEST(QelContext, FailedStartCanBeRetried)
{
    const int result = sondrake::test::RunInChild([] {
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        const rlim_t original = limit.rlim_cur;
        limit.rlim_cur = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (2u << 20);
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            return sondrake::test::kChildCannotRun;
        try {
            std::thread([] {}).join();
            return sondrake::test::kChildCannotRun;  // a thread still fits: nothing to learn here
        } catch (const std::system_error&) {
        }
        try {
            qel::InitializeContext();
            return 1;
        } catch (const std::system_error&) {
        }
        try {
            qel::Serial::Create();
            return 2;
        } catch (const std::runtime_error&) {
        }
        limit.rlim_cur = original;
        ::setrlimit(RLIMIT_AS, &limit);
        qel::InitializeContext();
        const bool works = qel::Serial::Create() != nullptr;
        qel::ShutdownContext();
        return works ? 0 : 3;
    });
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "cannot make thread creation fail with an address-space limit here";
    EXPECT_EQ(result, 0);
}

TEST(QelContext, LibraryErrorCategory)
{
    const auto& category = qel::LibErrorCategory();
    EXPECT_STREQ(category.name(), "qel");
    EXPECT_EQ(category.message(1), "library not initialized");
    EXPECT_EQ(category.message(7), "unknown error");
    const boost::system::error_code code = qel::LibError::NotInitialized;
    EXPECT_EQ(code.value(), 1);
    EXPECT_EQ(&code.category(), &category);
    EXPECT_TRUE(code.failed());
}

TEST(QelContext, AssertThrowsItsMessage)
{
    EXPECT_NO_THROW(qel::Assert(true, "never"));
    try {
        qel::Assert(false, "the port table is full");
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the port table is full");
    }
    EXPECT_EQ(qel::GetThreadName(), "");
}

} // namespace
