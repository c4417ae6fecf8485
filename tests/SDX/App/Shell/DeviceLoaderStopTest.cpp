// The loader on its worker thread: a stop ends the pause between cycles and
// the wait for the incompatible-adapter box, so that the owner's Stop returns
// without waiting for the next pass.

#include "SDX/App/Shell/DeviceLoader.hpp"
#include "SDX/System/WorkerThread.hpp"

#include "common/Polling.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Counts the cycles that ended (each publishes the emergency-stop state)
// and holds the incompatible-adapter box open until its stop is requested.
class WaitingSink final : public qel::ILoaderSink {
public:
    void PostStatusText(std::string) override {}
    void SetEmergencyStopVisible(bool) override { cycles.fetch_add(1); }
    void ShowIncompatibleAdapter(std::stop_token stop) override
    {
        boxes.fetch_add(1);
        std::mutex mutex;
        std::condition_variable_any closed;
        std::unique_lock lock(mutex);
        closed.wait(lock, stop, [] { return false; });
        givenUp.store(stop.stop_requested());
    }

    std::atomic<int> cycles{0};
    std::atomic<int> boxes{0};
    std::atomic<bool> givenUp{false};
};

// The clock says an hour later than it is: the next pass is an hour away,
// so only the stop can end the loader's sleep within the test's limits.
qel::LoaderClock AnHourAhead()
{
    qel::LoaderClock clock;
    clock.Now = [] { return std::chrono::steady_clock::now() + 1h; };
    return clock;
}

// Stops the thread from another one, so that a stop that does not reach
// the loader fails the test instead of hanging it.
bool StopsInTime(qel::WorkerThread& thread)
{
    auto stopped = std::async(std::launch::async, [&thread] { thread.Stop(); });
    return stopped.wait_for(sondrake::test::Scaled(30s)) == std::future_status::ready;
}

TEST(DeviceLoaderStop, AStopEndsTheSleepBetweenCycles)
{
    std::shared_mutex deviceLock;
    WaitingSink sink;
    qel::DeviceLoader loader({}, deviceLock, sink, AnHourAhead());
    qel::WorkerThread thread(std::string(qel::DeviceLoader::kThreadName),
                             [&loader](std::stop_token stop) { loader.Run(stop); });
    ASSERT_TRUE(sondrake::test::WaitFor([&] { return sink.cycles.load() >= 1; }, 30s));
    ASSERT_TRUE(StopsInTime(thread));
    EXPECT_EQ(sink.cycles.load(), 1) << "the sleep was cut short, not over";
    // The cycle let the device lock go.
    EXPECT_TRUE(deviceLock.try_lock());
    deviceLock.unlock();
}

TEST(DeviceLoaderStop, AStopGivesUpTheWaitForTheIncompatibleAdapterBox)
{
    std::shared_mutex deviceLock;
    WaitingSink sink;
    std::vector<qel::DeviceFamily> families{
        {"Incompatible", [](qel::LoaderCycle& cycle) { cycle.MarkIncompatibleAdapter(); }, {}}};
    qel::DeviceLoader loader(families, deviceLock, sink, AnHourAhead());
    qel::WorkerThread thread(std::string(qel::DeviceLoader::kThreadName),
                             [&loader](std::stop_token stop) { loader.Run(stop); });
    ASSERT_TRUE(sondrake::test::WaitFor([&] { return sink.boxes.load() == 1; }, 30s));
    ASSERT_TRUE(StopsInTime(thread));
    EXPECT_TRUE(sink.givenUp.load());
    // The cycle went on after the box and ended; none followed.
    EXPECT_EQ(sink.cycles.load(), 1);
    EXPECT_EQ(sink.boxes.load(), 1);
}

} // namespace
