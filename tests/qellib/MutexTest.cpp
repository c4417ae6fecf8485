#include <qel/Mutex.hpp>

#include <common/TempDir.hpp>

#include <fakes/ChildProcess.hpp>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Frees counted while a forked child runs its fork handlers. Between fork
// and exec a child may only make async-signal-safe calls: another thread of
// the parent may have held the allocator's lock at the fork (under a
// sanitizer's allocator the child then waits on it for ever). The window
// opens with a child handler registered before any of the library's (at
// start-up, below) and closes with one registered after the lock table's.
namespace {
volatile std::sig_atomic_t countingFrees = 0;
volatile std::sig_atomic_t countingStarted = 0;
volatile std::sig_atomic_t freesInForkHandlers = 0;
[[maybe_unused]] const bool countingRegistered = ::pthread_atfork(nullptr, nullptr, [] {
    countingFrees = 1;
    countingStarted = 1;
}) == 0;
} // namespace

// The process's allocation functions are replaced as a family, so that
// every block they free is counted here. Each one frees only what its
// partner made: under AddressSanitizer, a block of the runtime's operator new
// given to free is an alloc-dealloc mismatch, reported before main.
void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ::operator new(size, std::nothrow);
}

void operator delete(void* pointer) noexcept
{
    if (countingFrees && pointer)
        freesInForkHandlers = freesInForkHandlers + 1;
    std::free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    ::operator delete(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    ::operator delete(pointer);
}

void operator delete[](void* pointer) noexcept
{
    ::operator delete(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    ::operator delete(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    ::operator delete(pointer);
}

namespace {

using sondrake::test::RunInChild;

class QelSystemMutex : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1); }

    sondrake::test::TempDir runtime;
    // A name per test, so parallel test processes never meet.
    std::string name = "QELTechnologies-Test-" + std::to_string(::getpid());
};

TEST_F(QelSystemMutex, ExcludesOtherProcessesUntilReleased)
{
    qel::SystemMutex mutex(name);
    ASSERT_TRUE(mutex.HasHandle());
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_EQ(RunInChild([&] { return qel::SystemMutex(name).try_lock() ? 1 : 0; }), 0);
    mutex.unlock();
    EXPECT_EQ(RunInChild([&] { return qel::SystemMutex(name).try_lock() ? 1 : 0; }), 1);
}

TEST_F(QelSystemMutex, AnOwnerThatDiesFreesTheMutex)
{
    // The child takes the mutex and ends without releasing it.
    EXPECT_EQ(RunInChild([&] {
                  qel::SystemMutex held(name);
                  held.lock();
                  ::_exit(7);
                  return 0;
              }),
              7);
    qel::SystemMutex mutex(name);
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST_F(QelSystemMutex, ExcludesOtherThreadsSharingTheObject)
{
    qel::SystemMutex named(name);
    qel::SystemMutex unnamed;
    for (qel::SystemMutex* mutex : {&named, &unnamed}) {
        ASSERT_TRUE(mutex->HasHandle());
        ASSERT_TRUE(mutex->try_lock());
        // The owner may take it again; each lock needs its own unlock.
        ASSERT_TRUE(mutex->try_lock());
        mutex->unlock();
        std::thread([&] {
            EXPECT_FALSE(mutex->try_lock());
            mutex->unlock();  // not the owner: refused, the owner keeps it
        }).join();
        std::thread([&] { EXPECT_FALSE(mutex->try_lock()); }).join();
        mutex->unlock();
        std::thread([&] {
            EXPECT_TRUE(mutex->try_lock());
            mutex->unlock();
        }).join();
    }

    // A thread that locks waits until the owner releases.
    named.lock();
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        named.lock();
        acquired = true;
        named.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired.load());
    named.unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
    // Released by the last owner: another process may take it.
    EXPECT_EQ(RunInChild([&] { return qel::SystemMutex(name).try_lock() ? 1 : 0; }), 1);
}

// Two objects of one name stand for one mutex: it belongs to the thread that
// took it, through whichever object.
TEST_F(QelSystemMutex, OwnedByTheThreadAcrossObjectsOfOneName)
{
    // A blocking lock of the second object would hang its own owner: run it
    // in a child that an alarm ends should it hang.
    EXPECT_EQ(RunInChild([&] {
                  ::alarm(20);
                  qel::SystemMutex first(name);
                  qel::SystemMutex second(name);
                  first.lock();
                  second.lock();
                  second.unlock();
                  first.unlock();
                  return 1;
              }),
              1);

    qel::SystemMutex second(name);
    const auto otherThreadTakes = [&] {
        bool taken = false;
        std::thread([&] {
            qel::SystemMutex own(name);
            taken = own.try_lock();
            if (taken)
                own.unlock();
        }).join();
        return taken;
    };
    const auto otherProcessTakes = [&] {
        return RunInChild([&] { return qel::SystemMutex(name).try_lock() ? 1 : 0; }) == 1;
    };
    {
        qel::SystemMutex first(name);
        ASSERT_TRUE(first.try_lock());
        ASSERT_TRUE(second.try_lock());
        second.lock();
        std::thread([&] {
            EXPECT_FALSE(first.try_lock());
            EXPECT_FALSE(second.try_lock());
        }).join();
        EXPECT_FALSE(otherThreadTakes());
        EXPECT_FALSE(otherProcessTakes());
        // The object that took the file's lock lets go; the thread still
        // owns the mutex through the other one.
        first.unlock();
        EXPECT_FALSE(otherThreadTakes());
        EXPECT_FALSE(otherProcessTakes());
    }
    EXPECT_FALSE(otherThreadTakes());
    EXPECT_FALSE(otherProcessTakes());
    second.unlock();
    EXPECT_FALSE(otherThreadTakes());  // locked twice through it
    second.unlock();
    EXPECT_TRUE(otherThreadTakes());
    EXPECT_TRUE(otherProcessTakes());

    // A thread that waits for the mutex gets it only when every object of
    // the owner has let go; an object that took nothing releases nothing.
    qel::SystemMutex first(name);
    first.lock();
    second.lock();
    second.unlock();
    second.unlock();  // not locked through it any more: refused
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        qel::SystemMutex own(name);
        own.lock();
        acquired = true;
        own.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired.load());
    first.unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());

    // Held through two objects, one dropped on another thread: the other
    // object still holds it; dropping that one too frees it.
    auto dropped = std::make_unique<qel::SystemMutex>(name);
    ASSERT_TRUE(dropped->try_lock());
    ASSERT_TRUE(second.try_lock());
    std::thread([&] { dropped.reset(); }).join();
    EXPECT_FALSE(otherThreadTakes());
    {
        qel::SystemMutex last(std::move(second));
    }
    EXPECT_TRUE(otherThreadTakes());
    EXPECT_TRUE(otherProcessTakes());

    // Unnamed mutexes are each their own.
    qel::SystemMutex a;
    qel::SystemMutex b;
    ASSERT_TRUE(a.try_lock());
    std::thread([&] {
        EXPECT_TRUE(b.try_lock());
        b.unlock();
    }).join();
    a.unlock();
}

TEST_F(QelSystemMutex, DroppingAHeldMutexReleasesIt)
{
    {
        qel::SystemMutex held(name);
        ASSERT_TRUE(held.try_lock());
        ASSERT_TRUE(held.try_lock());
        qel::SystemMutex replaced;
        ASSERT_TRUE(replaced.try_lock());
        replaced = qel::SystemMutex(name + "-other");  // the held one is let go
        EXPECT_TRUE(replaced.try_lock());
        replaced.unlock();
    }  // destroyed while held twice
    EXPECT_EQ(RunInChild([&] { return qel::SystemMutex(name).try_lock() ? 1 : 0; }), 1);
}

// A child forked while the parent holds named mutexes: its fork handler
// frees nothing (it may not touch the allocator), and the parent's locks
// are not the child's: the child's own object of that name finds the mutex
// held (by the parent), and a name of its own works as in any process.
TEST_F(QelSystemMutex, AForkedChildTouchesNoAllocatorAndOwnsNoneOfTheParentsLocks)
{
    qel::SystemMutex held(name);
    ASSERT_TRUE(held.try_lock());
    std::vector<std::unique_ptr<qel::SystemMutex>> open;
    for (int i = 0; i < 8; ++i)
        open.push_back(std::make_unique<qel::SystemMutex>(name + "-open-" + std::to_string(i)));
    // The window closes here, after the lock table's handler (made with the
    // first named mutex of the process).
    static const bool stopRegistered = ::pthread_atfork(nullptr, nullptr, [] { countingFrees = 0; }) == 0;
    ASSERT_TRUE(stopRegistered);

    // Forked from another thread while this one keeps opening and closing
    // mutexes of the same names.
    std::atomic<bool> forked{false};
    std::thread churn([&] {
        for (unsigned i = 0; !forked.load(); ++i)
            qel::SystemMutex(name + "-open-" + std::to_string(i % 8)).HasHandle();
    });
    int result = -2;
    std::thread([&] {
        result = RunInChild([&] {
            ::alarm(20);
            if (!countingStarted)
                return 90;  // the window never opened: nothing was counted
            if (freesInForkHandlers != 0)
                return 91;
            // The parent holds the mutex; the child's own object of its name
            // must not take the parent's lock for its own.
            if (qel::SystemMutex(name).try_lock())
                return 92;
            qel::SystemMutex own(name + "-child");
            if (!own.try_lock())
                return 93;
            own.unlock();
            // Objects inherited from the parent may go in the child.
            open.clear();
            return 0;
        });
        forked = true;
    }).join();
    churn.join();
    EXPECT_EQ(result, 0) << "90: counting never started, 91: the fork handler freed memory, 92: the parent's "
                            "lock taken, 93: the child's own mutex refused";
    held.unlock();
}

TEST_F(QelSystemMutex, NamesStayInTheLockFolder)
{
    const std::string path = qel::SystemMutex::LockFilePath("Global\\../../etc/passwd");
    EXPECT_EQ(std::filesystem::path(path).parent_path(), runtime.Path());
    EXPECT_EQ(std::filesystem::path(path).filename(), "Global%5C..%2F..%2Fetc%2Fpasswd.lock");
    qel::SystemMutex odd("Global\\../../x");
    ASSERT_TRUE(odd.try_lock());
    EXPECT_TRUE(std::filesystem::exists(qel::SystemMutex::LockFilePath("Global\\../../x")));
    odd.unlock();
}

TEST_F(QelSystemMutex, FallsBackAndMoves)
{
    // An unusable lock folder: the named mutex falls back to an unnamed one.
    ::setenv("XDG_RUNTIME_DIR", (runtime / "file").c_str(), 1);
    std::ofstream(runtime / "file") << "x";
    boost::system::error_code error;
    auto failed = qel::SystemMutex::OpenNamed(name, error);
    EXPECT_TRUE(error);
    EXPECT_FALSE(failed.HasHandle());
    EXPECT_FALSE(failed.try_lock());
    failed.lock();  // without a handle: nothing happens
    failed.unlock();

    qel::SystemMutex fallback(name);
    ASSERT_TRUE(fallback.HasHandle());
    EXPECT_TRUE(fallback.try_lock());
    qel::SystemMutex moved(std::move(fallback));
    EXPECT_FALSE(fallback.HasHandle());
    EXPECT_TRUE(moved.HasHandle());
    moved.unlock();

    qel::Mutex local;
    EXPECT_TRUE(local.try_lock());
    std::thread([&] { EXPECT_FALSE(local.try_lock()); }).join();
    local.unlock();
}

} // namespace
