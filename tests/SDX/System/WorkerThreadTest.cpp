/*
 * Exercises WorkerThread, which runs a body that takes a std::stop_token on a named thread. The
 * tests cover naming, stopping and joining through Stop, the destructor and move assignment, the
 * last catch that hands a body's exception to the owner's handler or to the log, the refusal of a
 * Stop called from the worker itself, and the refusal of unusable names. Bodies report back
 * through promises and atomics, so each check waits for the worker to reach a known point instead
 * of sleeping. The log tests start from a fresh log file and close it before reading, so every
 * line written is on disk.
 */
#include "SDX/System/WorkerThread.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

using qel::WorkerThread;

// Linux keeps at most 15 bytes of a thread name plus the terminating zero, hence the 16-byte
// buffer.
std::string CurrentThreadName()
{
    std::array<char, 16> name{};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    return name.data();
}

// Blocks on the stop token as a well-behaved body does.
void WaitForStop(std::stop_token stop)
{
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock guard(lock);
    // The predicate never holds, so this wait returns only once a stop is requested on the token.
    wake.wait(guard, stop, [] { return false; });
}

TEST(WorkerThread, RunsTheBodyUnderItsNameUntilStopped)
{
    std::promise<std::string> seenName;
    std::atomic<bool> sawStop{false};
    WorkerThread worker("SDX2: Worker Test", [&](std::stop_token stop) {
        seenName.set_value(CurrentThreadName());
        WaitForStop(stop);
        sawStop = stop.stop_requested();
    });
    // "SDX2: Worker Test" is 17 bytes, and the system keeps only the first 15.
    EXPECT_EQ(seenName.get_future().get(), "SDX2: Worker Te"); // the system keeps 15 bytes
    EXPECT_TRUE(worker.Joinable());
    EXPECT_FALSE(sawStop.load());
    // Stop requests the stop and joins before it returns, so sawStop is already set when it is
    // checked.
    worker.Stop();
    EXPECT_TRUE(sawStop.load());
    EXPECT_FALSE(worker.Joinable());
    worker.Stop(); // a second stop has nothing left to do
}

TEST(WorkerThread, DestructorStopsAndJoins)
{
    std::atomic<bool> returned{false};
    std::promise<void> started;
    {
        WorkerThread worker("SDX2: Worker Test", [&](std::stop_token stop) {
            started.set_value();
            WaitForStop(stop);
            returned = true;
        });
        // The scope is left only after the body has started, so the destructor is shown to stop a
        // running body and not one that never began.
        started.get_future().wait();
    }
    EXPECT_TRUE(returned.load());

    // Assigning a new thread stops and joins the one held before.
    std::atomic<int> ended{0};
    WorkerThread held("SDX2: Worker Test", [&](std::stop_token stop) {
        WaitForStop(stop);
        ++ended;
    });
    // Move assignment stops and joins the first worker before it takes the second, so exactly one
    // body has ended right after.
    held = WorkerThread("SDX2: Worker Test", [&](std::stop_token stop) {
        WaitForStop(stop);
        ++ended;
    });
    EXPECT_EQ(ended.load(), 1);
    held.Stop();
    EXPECT_EQ(ended.load(), 2);
}

TEST(WorkerThread, LastCatchHandsEveryFailureToTheOwner)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string expected;
    };
    const Case cases[] = {
        {"runtime_error", [] { throw std::runtime_error("the device vanished"); }, "the device vanished"},
        {"qel::Error", [] { throw qel::Error("with text"); }, "with text"},
        {"not a std::exception", [] { throw 42; }, "<none>"},
    };
    for (const Case& c : cases) {
        std::promise<std::string> reported;
        WorkerThread worker(
            "SDX2: Worker Test", [&](std::stop_token) { c.fail(); },
            [&](const std::exception* error) {
                // The handler gets a null pointer for an exception that is not a std::exception,
                // such as the thrown int.
                const std::string text = error != nullptr ? error->what() : "<none>";
                reported.set_value(text);
            });
        std::string text = reported.get_future().get();
        if (text.starts_with('('))
            text = text.substr(text.find(") ") + 2); // qel::Error's "(line) " prefix
        EXPECT_EQ(text, c.expected) << c.name;
        // The body has already returned after throwing, so Stop only joins it.
        worker.Stop();
    }
}

// The worker knows itself (IsCurrent), and a Stop from there is refused.
TEST(WorkerThread, StopFromTheWorkerItselfIsRefused)
{
    struct Outcome {
        std::errc code{};
        bool stopRequested = true;
        bool current = false;
    };
    std::promise<Outcome> refused;
    std::promise<void> assigned;
    WorkerThread worker;
    EXPECT_FALSE(worker.IsCurrent()); // no thread yet
    worker = WorkerThread("SDX2: Worker Test", [&](std::stop_token stop) {
        // The body waits until the move assignment into worker is done, so it reads the new
        // thread's state and not that of the empty object.
        assigned.get_future().wait();
        Outcome outcome;
        outcome.current = worker.IsCurrent();
        try {
            // A Stop from inside would join the calling thread itself; it throws std::system_error
            // with resource_deadlock_would_occur instead and requests no stop.
            worker.Stop();
        } catch (const std::system_error& error) {
            outcome.code = static_cast<std::errc>(error.code().value());
        }
        outcome.stopRequested = stop.stop_requested();
        refused.set_value(outcome);
    });
    assigned.set_value();
    // On the test's own thread the worker is not current.
    EXPECT_FALSE(worker.IsCurrent());
    const Outcome outcome = refused.get_future().get();
    EXPECT_TRUE(outcome.current);
    EXPECT_EQ(outcome.code, std::errc::resource_deadlock_would_occur);
    EXPECT_FALSE(outcome.stopRequested);
}

TEST(WorkerThread, NameOutsideTheSchemeIsRefused)
{
    // Both constructions throw qel::Error; the second pairs a name that begins with "SDX2: " with
    // an empty Body.
    EXPECT_THROW(WorkerThread("Worker", [](std::stop_token) {}), qel::Error);
    EXPECT_THROW(WorkerThread("SDX2: Worker", WorkerThread::Body{}), qel::Error);
}

class WorkerThreadLog : public ::testing::Test {
protected:
    static std::string LogPath() { return std::string(qel::fs::GetDataDirectory()) + "/log.txt"; }
    void SetUp() override
    {
        // Old log files are removed, so the log read back holds only this test's lines.
        for (const char* name : {"log.txt", "log_old.txt"}) {
            const std::string path = std::string(qel::fs::GetDataDirectory()) + "/" + name;
            if (qel::fs::Exists(path))
                std::filesystem::remove_all(path);
        }
        qel::OpenLog();
    }
    void TearDown() override { qel::CloseLog(); }
};

// Without a handler the failure is logged with the thread's name; a thread
// of someone else's (RunWorkerBody) gets the same last catch.
TEST_F(WorkerThreadLog, FailureWithoutHandlerIsLogged)
{
    {
        // With no handler, the failure reaches the log when the worker is destroyed at the brace,
        // under the full 20-byte name and not the 15 bytes the system keeps.
        WorkerThread worker("SDX2: Failing Worker", [](std::stop_token) { throw std::runtime_error("gone"); });
    }
    // RunWorkerBody gives a thread made outside WorkerThread the same last catch; an int has no
    // text, so the log says unknown exception.
    std::thread foreign([] { qel::RunWorkerBody("SDX2: Foreign", [] { throw 7; }); });
    foreign.join();
    // Closing the log writes it out before it is read; TearDown then closes it a second time.
    qel::CloseLog();
    const std::string log = qel::fs::ReadFile(LogPath());
    EXPECT_NE(log.find("Error: The thread \"SDX2: Failing Worker\" failed: gone\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Error: The thread \"SDX2: Foreign\" failed: unknown exception\n"), std::string::npos) << log;
}

} // namespace
