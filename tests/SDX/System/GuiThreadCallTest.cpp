#include "SDX/System/GuiThreadCall.hpp"

#include "common/TimeScale.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using qel::CallOnGuiThreadAndWait;
using qel::GuiThreadAccess;

// A stand-in for the toolkit's event loop: one thread that runs what is
// queued to it, in order. Held: queued functions wait until Release. A
// function that throws is recorded, as the event loop reports it, and
// dropped.
class FakeGuiThread final {
public:
    explicit FakeGuiThread(bool held = false) : held_(held), thread_([this] { Loop(); }) {}
    ~FakeGuiThread()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            held_ = false;
        }
        wake_.notify_all();
        thread_.join();
    }
    FakeGuiThread(const FakeGuiThread&) = delete;
    FakeGuiThread& operator=(const FakeGuiThread&) = delete;

    GuiThreadAccess Access()
    {
        return {[this] { return std::this_thread::get_id() == thread_.get_id(); },
                [this](std::function<void()> work) {
                    {
                        const std::lock_guard lock(mutex_);
                        queue_.push_back(std::move(work));
                        ++posted_;
                    }
                    wake_.notify_all();
                }};
    }
    // Drops what is queued without running it, as an application that goes
    // away does with its pending events.
    void DropQueued()
    {
        const std::lock_guard lock(mutex_);
        queue_.clear();
    }
    void Release()
    {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }
    // Runs `work` on this thread and waits for it.
    template <typename Work>
    auto RunHere(Work work)
    {
        std::packaged_task<std::invoke_result_t<Work&>()> task(std::move(work));
        auto result = task.get_future();
        Access().post([&task] { task(); });
        return result.get();
    }
    // Waits until everything queued so far has run.
    void Drain() { RunHere([] { return 0; }); }
    std::thread::id Id() const { return thread_.get_id(); }
    int Posted()
    {
        const std::lock_guard lock(mutex_);
        return posted_;
    }
    int Failures() const { return failures_.load(); }

private:
    void Loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || (!held_ && !queue_.empty()); });
            if (queue_.empty())
                return;
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                work();
            } catch (...) {
                ++failures_;
            }
            work = nullptr; // the queued function goes before the next one runs
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool held_;
    bool stopping_ = false;
    int posted_ = 0;
    std::atomic<int> failures_{0};
    std::thread thread_;
};

const std::function<bool()> kNeverAbandoned = [] { return false; };

// Gives up only after the given time: a faulty wait ends the test as a
// failure instead of hanging it.
std::function<bool()> AbandonedAfter(std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    return [end] { return std::chrono::steady_clock::now() >= end; };
}

TEST(GuiThreadCall, FromAWorkerTheWorkRunsOnTheGuiThreadAndItsResultComesBack)
{
    FakeGuiThread gui;
    std::thread::id ranOn;
    const std::optional<int> answer =
        CallOnGuiThreadAndWait(gui.Access(), [&] { ranOn = std::this_thread::get_id(); return 42; }, kNeverAbandoned);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 42);
    EXPECT_EQ(ranOn, gui.Id());
    EXPECT_EQ(gui.Posted(), 1);
}

TEST(GuiThreadCall, OnTheGuiThreadTheWorkRunsAtOnceWithoutBeingQueued)
{
    FakeGuiThread gui;
    const GuiThreadAccess access = gui.Access();
    // A queued call would wait for this very function to return: only a
    // direct call can answer.
    const std::optional<int> answer = gui.RunHere([&] {
        return CallOnGuiThreadAndWait(access, [] { return 7; }, AbandonedAfter(std::chrono::seconds(2)));
    });
    EXPECT_EQ(answer, std::optional<int>(7));
    EXPECT_EQ(gui.Posted(), 1); // RunHere's own post only
}

TEST(GuiThreadCall, AnAbandonedWaitEndsWithoutAValueAndTheLateWorkStillRunsHarmlessly)
{
    FakeGuiThread gui(/*held=*/true);
    std::atomic<bool> closing{false};
    std::atomic<bool> ran{false};
    auto waiting = std::async(std::launch::async, [&] {
        return CallOnGuiThreadAndWait(gui.Access(), [&ran] { ran = true; return 1; }, [&] { return closing.load(); });
    });
    EXPECT_EQ(waiting.wait_for(3 * qel::kGuiCallPollInterval), std::future_status::timeout);
    closing = true;
    ASSERT_EQ(waiting.wait_for(sondrake::test::Scaled(std::chrono::seconds(10))), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::nullopt);
    EXPECT_FALSE(ran.load());
    // The GUI comes to the work after the caller left.
    gui.Release();
    gui.Drain();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(gui.Failures(), 0);
}

TEST(GuiThreadCall, WorkDroppedUnrunOrThrowingOnTheGuiThreadAnswersNoValueWithoutHanging)
{
    {
        SCOPED_TRACE("dropped");
        FakeGuiThread gui(/*held=*/true);
        auto waiting = std::async(std::launch::async, [&] {
            return CallOnGuiThreadAndWait(gui.Access(), [] { return 1; }, AbandonedAfter(sondrake::test::Scaled(std::chrono::seconds(20))));
        });
        while (gui.Posted() == 0)
            std::this_thread::yield();
        gui.DropQueued();
        ASSERT_EQ(waiting.wait_for(sondrake::test::Scaled(std::chrono::seconds(10))), std::future_status::ready);
        EXPECT_EQ(waiting.get(), std::nullopt);
    }
    {
        SCOPED_TRACE("throwing");
        FakeGuiThread gui;
        const auto begin = std::chrono::steady_clock::now();
        const std::optional<int> answer = CallOnGuiThreadAndWait(
            gui.Access(), []() -> int { throw std::runtime_error("the dialog failed"); },
            AbandonedAfter(sondrake::test::Scaled(std::chrono::seconds(20))));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, sondrake::test::Scaled(std::chrono::seconds(10))) << "only the give-up ended it";
        EXPECT_EQ(answer, std::nullopt);
        EXPECT_EQ(gui.Failures(), 1); // reported where it happened
    }
}

} // namespace
