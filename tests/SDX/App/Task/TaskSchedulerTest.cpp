#include "SDX/App/Task/TaskScheduler.hpp"

#include "SDX/App/Task/GenericScanTask.hpp"
#include "common/TimeScale.hpp"
#include "fakes/ScriptedDevices.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using namespace std::chrono_literals;
using State = qel::TaskScheduler::EntryState;

using Icon = qel::TaskScheduler::MessageIcon;

// Every message box the scheduler queues, whatever its cause, shows its text
// under the program's name with the exclamation icon.
void ExpectWarningBox(const qel::TaskScheduler::Message& message, const std::string& text)
{
    EXPECT_EQ(WithoutLine(message.Text), text);
    EXPECT_EQ(message.Caption, "Sondrake");
    EXPECT_EQ(message.Icon, Icon::Exclamation);
}

// Short periods so that tests do not wait out the real 100 ms and 250 ms.
qel::TaskScheduler::Timing FastTiming()
{
    qel::TaskScheduler::Timing timing;
    timing.Turn = 2ms;
    timing.Idle = 2ms;
    timing.ResourceAttempts = 5;
    return timing;
}

// What every scripted task did, in order, across tasks.
class Journal {
public:
    void Add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool Has(const std::string& line) const
    {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::ptrdiff_t IndexOf(const std::string& line) const
    {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A task that steps `steps` times (forever when negative), optionally
// waiting at each step until the test opens its gate, and raises a task
// event on a chosen step.
class ScriptedTask final : public qel::Task {
public:
    ScriptedTask(std::string name, Journal& journal, int steps) : name_(std::move(name)), journal_(journal), steps_(steps)
    {
    }
    ~ScriptedTask() override { journal_.Add(name_ + " destroyed"); }

    bool LockResources() override
    {
        ++locks;
        journal_.Add(name_ + " lock");
        if (refuseLocks.load() > 0) {
            --refuseLocks;
            return false;
        }
        if (device && !holding_) {
            // A device shared with other tasks, taken the way a scan task
            // takes its devices: wait a while, else give up for this turn.
            const auto deadline = std::chrono::steady_clock::now() + 500ms;
            while (!device->try_lock()) {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                std::this_thread::sleep_for(1ms);
            }
            holding_ = true;
            journal_.Add(name_ + " holds device");
        }
        return true;
    }
    bool ReleaseResources() override
    {
        ++releases;
        if (device && holding_) {
            holding_ = false;
            device->unlock();
        }
        journal_.Add(name_ + " release");
        if (releaseThrows)
            throw std::runtime_error("release broke");
        return true;
    }
    bool Step() override
    {
        if (stepCalls.load() == 0) {
            // Written before the count that publishes it.
            char threadName[16] = {};
            pthread_getname_np(pthread_self(), threadName, sizeof threadName);
            stepThreadName = threadName;
        }
        ++stepCalls;
        if (eventAtStep > 0 && stepCalls == eventAtStep) {
            eventAnswer = qel::RaiseTaskEvent(eventCode);
            // Where the entry stood when the wait let the task go on.
            const auto* context = static_cast<const qel::TaskScheduler::RunContext*>(GetUserData());
            journal_.Add(name_ + " answered in state " + std::to_string(static_cast<int>(context->entry->GetState())));
        }
        while (!gateOpen.load()) {
            atGate = true;
            std::this_thread::sleep_for(1ms);
        }
        atGate = false;
        if (stepThrows)
            throw std::runtime_error("step broke");
        if (steps_ >= 0 && stepCalls > steps_) {
            journal_.Add(name_ + " done");
            return false;
        }
        return true;
    }
    void SaveScannerState() override { journal_.Add(name_ + " save state"); }
    void RestoreScannerState() override { journal_.Add(name_ + " restore state"); }
    void Finish(bool cancelled) override
    {
        journal_.Add(name_ + (cancelled ? " finish cancelled" : " finish"));
        if (finishThrows)
            throw std::runtime_error("finish broke");
    }
    std::vector<std::shared_ptr<qel::LegacyDevice>> GetDevices() const override { return {}; }
    std::vector<std::shared_ptr<qel::IScanData>> GetScanData() const override
    {
        if (data)
            return {data};
        return {};
    }

    std::atomic<int> locks{0};
    std::atomic<int> releases{0};
    std::atomic<int> stepCalls{0};
    std::atomic<int> refuseLocks{0};
    std::atomic<bool> gateOpen{true};
    std::atomic<bool> atGate{false}; // a step waits for the gate
    std::atomic<int> eventAtStep{0};
    std::atomic<int> eventAnswer{-1};
    int eventCode = 0;
    bool stepThrows = false;
    bool finishThrows = false;
    bool releaseThrows = false;
    std::string stepThreadName;
    std::shared_ptr<qel::IScanData> data;
    std::mutex* device = nullptr;

private:
    bool holding_ = false;
    std::string name_;
    Journal& journal_;
    int steps_;
};

// The GUI side as the tests see it: it counts notifications and can answer
// intervention requests.
class TestHost final : public qel::TaskScheduler::IHost {
public:
    void QueueCountChanged(int count) override
    {
        std::lock_guard lock(mutex);
        counts.push_back(count);
    }
    void GuiWorkPending() override { ++pending; }

    std::mutex mutex;
    std::vector<int> counts;
    std::atomic<int> pending{0};
};

class TaskSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { qel::ApplicationServices::StartLog(); }
    void TearDown() override { qel::CloseLog(); }

    // Queues a scripted task and keeps a pointer to it (valid while its
    // entry's thread runs).
    std::shared_ptr<qel::TaskScheduler::Entry> Add(qel::TaskScheduler& scheduler, const std::string& name, int steps,
                                                   int priority, ScriptedTask** task = nullptr,
                                                   const std::function<void(ScriptedTask&)>& setUp = {})
    {
        auto owned = std::make_unique<ScriptedTask>(name, journal, steps);
        if (setUp)
            setUp(*owned);
        if (task)
            *task = owned.get();
        return scheduler.AddTask(std::move(owned), nullptr, nullptr, name, priority);
    }

    // Waits until the scheduler removed every entry.
    static bool Drained(const qel::TaskScheduler& scheduler)
    {
        return WaitFor([&] { return scheduler.GetEntries().empty(); });
    }

    // A set-up that makes the task raise the event on the given step.
    static std::function<void(ScriptedTask&)> Raising(int code, int atStep)
    {
        return [code, atStep](ScriptedTask& t) {
            t.eventAtStep = atStep;
            t.eventCode = code;
        };
    }
    static std::function<void(ScriptedTask&)> Raising(qel::TaskEvent event, int atStep)
    {
        return Raising(static_cast<int>(event), atStep);
    }

    Journal journal;
    TestHost host;
};

TEST_F(TaskSchedulerTest, TasksOfEqualPriorityRunOneAfterTheOtherInArrivalOrder)
{
    qel::TaskScheduler scheduler(&host, FastTiming());
    ScriptedTask* first = nullptr;
    auto a = Add(scheduler, "first", 3, -1, &first, [](ScriptedTask& t) { t.gateOpen = false; });
    auto b = Add(scheduler, "second", 2, -1);
    ASSERT_TRUE(a && b);

    ASSERT_TRUE(WaitFor([&] { return first->stepCalls.load() >= 1; }));
    EXPECT_EQ(a->GetState(), State::Running);
    EXPECT_EQ(b->GetState(), State::Waiting);
    EXPECT_FALSE(journal.Has("second lock"));
    first->gateOpen = true;

    ASSERT_TRUE(Drained(scheduler));
    EXPECT_EQ(a->GetState(), State::Complete);
    EXPECT_EQ(b->GetState(), State::Complete);
    EXPECT_EQ(a->GetStepCount(), 4u);
    EXPECT_LT(journal.IndexOf("first destroyed"), journal.IndexOf("second lock"));
    const std::vector<std::string> firstLife = {"first lock", "first done", "first finish", "first release",
                                                "first destroyed"};
    auto lines = journal.Lines();
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("first", 0) != 0; }),
                lines.end());
    EXPECT_EQ(lines, firstLife);
    EXPECT_TRUE(LogHas("[first] Obtaining task resources..."));
    EXPECT_TRUE(LogHas("[first] Task complete, stopping"));
    EXPECT_TRUE(LogHas("[second] Finished"));

    // The host heard of every change of the queue's size.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(host.mutex);
        return !host.counts.empty() && host.counts.back() == 0;
    }));
    EXPECT_TRUE(a->HasEnded());
}

TEST_F(TaskSchedulerTest, HigherPriorityPreemptsTheHeadWhichResumesFromAFreshLock)
{
    std::mutex device; // what both tasks drive
    qel::TaskScheduler scheduler(&host, FastTiming());
    ScriptedTask* low = nullptr;
    auto lowEntry = Add(scheduler, "low", -1, -1, &low, [&](ScriptedTask& t) { t.device = &device; });
    ASSERT_TRUE(lowEntry);
    ASSERT_TRUE(WaitFor([&] { return low->stepCalls.load() >= 5; }));

    auto highEntry = Add(scheduler, "high", 3, 5, nullptr, [&](ScriptedTask& t) { t.device = &device; });
    ASSERT_TRUE(highEntry);
    ASSERT_TRUE(WaitFor([&] { return highEntry->HasEnded(); }));
    // The old head takes its resources again once the new one is gone.
    ASSERT_TRUE(WaitFor([&] { return low->locks.load() >= 2 && lowEntry->GetState() == State::Running; }));
    const int stepsBefore = low->stepCalls.load();
    ASSERT_TRUE(WaitFor([&] { return low->stepCalls.load() > stepsBefore; }));
    lowEntry->Cancel();
    ASSERT_TRUE(Drained(scheduler));

    EXPECT_EQ(highEntry->GetState(), State::Complete);
    EXPECT_EQ(lowEntry->GetState(), State::Cancel);
    // The low task gave the device back before the high one held it, and
    // held it again only after the high one had released it.
    const auto lines = journal.Lines();
    const auto at = [&](const std::string& line, std::ptrdiff_t from = 0) {
        return std::find(lines.begin() + from, lines.end(), line) - lines.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(lines.size());
    const auto lowRelease = at("low release");
    const auto highHolds = at("high holds device");
    const auto highRelease = at("high release");
    ASSERT_LT(highRelease, end);
    EXPECT_LT(lowRelease, highHolds);
    EXPECT_LT(highHolds, highRelease);
    EXPECT_LT(at("low holds device", highRelease), end);
    EXPECT_EQ(std::count(lines.begin(), lines.begin() + highRelease, "low holds device"), 1);
}

TEST_F(TaskSchedulerTest, CancelledTasksRaiseTaskEndBeforeFinishingAndLeaveTheQueue)
{
    qel::TaskScheduler scheduler(&host, FastTiming());
    ScriptedTask* running = nullptr;
    auto head = Add(scheduler, "head", -1, -1, &running);
    auto waiting = Add(scheduler, "queued", 5, -1);
    ASSERT_TRUE(head && waiting);
    ASSERT_TRUE(WaitFor([&] { return running->stepCalls.load() >= 3; }));

    // A queued task is cancelled without ever locking anything.
    waiting->Cancel();
    ASSERT_TRUE(WaitFor([&] { return waiting->HasEnded(); }));
    EXPECT_EQ(waiting->GetState(), State::Cancel);
    EXPECT_FALSE(journal.Has("queued lock"));
    EXPECT_TRUE(journal.Has("queued finish cancelled"));

    // The head is cancelled mid-scan.
    head->Cancel();
    ASSERT_TRUE(Drained(scheduler));
    EXPECT_EQ(head->GetState(), State::Cancel);
    EXPECT_LT(journal.IndexOf("head finish cancelled"), journal.IndexOf("head release"));
    EXPECT_TRUE(LogHas("[head] Cancelling task..."));
    EXPECT_TRUE(LogHas("[head] Cancelled task"));
    EXPECT_TRUE(head->GetMessage().empty());
    EXPECT_TRUE(scheduler.TakeMessages().empty()); // a cancel is no error
}

TEST_F(TaskSchedulerTest, AnEntryKeepsTheFirstEndItReaches)
{
    qel::TaskScheduler scheduler(&host, FastTiming());

    // Cancelled while its last step runs (it waits there on a prompt, which
    // the cancel ends): the step's "done" does not turn the cancel into a
    // completion.
    auto cancelled = Add(scheduler, "last", 1, -1, nullptr, Raising(qel::TaskEvent::ShiftBoardPrompt, 2));
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(WaitFor([&] { return cancelled->HasRequest(); }));
    cancelled->Cancel();
    ASSERT_TRUE(Drained(scheduler));
    EXPECT_TRUE(journal.Has("last done"));
    EXPECT_EQ(cancelled->GetState(), State::Cancel);
    EXPECT_TRUE(journal.Has("last finish cancelled"));
    EXPECT_FALSE(journal.Has("last finish"));

    // A completed or failed entry stays so when cancelled afterwards (the
    // stop-all command reaching it before its removal).
    auto complete = Add(scheduler, "complete", 1, -1);
    auto failed = Add(scheduler, "failed", 1, -1, nullptr, [](ScriptedTask& t) { t.stepThrows = true; });
    ASSERT_TRUE(complete && failed);
    ASSERT_TRUE(Drained(scheduler));
    for (const auto& [entry, end] : {std::pair{complete, State::Complete}, std::pair{failed, State::Error}}) {
        ASSERT_EQ(entry->GetState(), end) << entry->GetName();
        entry->Cancel();
        EXPECT_EQ(entry->GetState(), end) << entry->GetName();
    }
}

TEST_F(TaskSchedulerTest, APausedHeadGivesItsDevicesBackAndResumesWhereItStopped)
{
    qel::TaskScheduler scheduler(&host, FastTiming());
    ScriptedTask* task = nullptr;
    auto head = Add(scheduler, "head", -1, -1, &task);
    auto next = Add(scheduler, "next", 3, -1);
    ASSERT_TRUE(head && next);
    // Only a running entry pauses; a waiting one has nothing to pause.
    EXPECT_FALSE(next->Pause());
    EXPECT_FALSE(next->Resume());
    ASSERT_TRUE(WaitFor([&] { return head->GetState() == State::Running; }));

    ASSERT_TRUE(head->Pause());
    // The state turns Paused just before the devices go back.
    ASSERT_TRUE(WaitFor([&] { return head->GetState() == State::Paused && journal.Has("head release"); }));
    EXPECT_FALSE(head->Pause());
    EXPECT_LT(journal.IndexOf("head save state"), journal.IndexOf("head release"));
    // Paused, it stays the head: nothing steps, the next entry keeps waiting.
    const int steps = task->stepCalls.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(task->stepCalls.load(), steps);
    EXPECT_EQ(next->GetState(), State::Waiting);
    EXPECT_FALSE(journal.Has("next lock"));

    ASSERT_TRUE(head->Resume());
    ASSERT_TRUE(WaitFor([&] { return task->stepCalls.load() > steps; }));
    EXPECT_EQ(task->locks.load(), 2);
    // The scanner's place comes back after the devices are taken again.
    const auto lines = journal.Lines();
    const auto secondLock = std::find(std::find(lines.begin(), lines.end(), "head lock") + 1, lines.end(), "head lock");
    ASSERT_NE(secondLock, lines.end());
    EXPECT_NE(std::find(secondLock, lines.end(), "head restore state"), lines.end());

    // A resume that comes before the thread gave anything back just runs on.
    const int releases = task->releases.load();
    {
        task->gateOpen = false;
        // Opened again however this part ends, or the scheduler could not
        // join; and only here, while the task surely exists: the cancel
        // below ends it, and its thread destroys it.
        using Reopen = std::unique_ptr<ScriptedTask, void (*)(ScriptedTask*)>;
        const Reopen reopen(task, [](ScriptedTask* t) { t->gateOpen = true; });
        ASSERT_TRUE(WaitFor([&] { return task->atGate.load(); })); // held inside a step
        ASSERT_TRUE(head->Pause());
        EXPECT_EQ(head->GetState(), State::PauseRequested);
        ASSERT_TRUE(head->Resume());
        EXPECT_EQ(head->GetState(), State::Running);
    }
    const int later = task->stepCalls.load();
    ASSERT_TRUE(WaitFor([&] { return task->stepCalls.load() > later + 2; }));
    EXPECT_EQ(task->releases.load(), releases);

    // A paused entry can still be cancelled.
    ASSERT_TRUE(head->Pause());
    ASSERT_TRUE(WaitFor([&] { return head->GetState() == State::Paused; }));
    head->Cancel();
    ASSERT_TRUE(Drained(scheduler));
    EXPECT_EQ(head->GetState(), State::Cancel);
    EXPECT_EQ(next->GetState(), State::Complete);
}

TEST_F(TaskSchedulerTest, EntriesOfEqualPriorityTradePlacesAndANewHeadTakesOver)
{
    qel::TaskScheduler scheduler(&host, FastTiming());
    auto first = Add(scheduler, "first", -1, -1);
    auto second = Add(scheduler, "second", -1, -1);
    auto third = Add(scheduler, "third", -1, -1);
    auto urgent = Add(scheduler, "urgent", -1, 5);
    ASSERT_TRUE(first && second && third && urgent);
    const auto names = [&] {
        std::vector<std::string> queued;
        for (const auto& reference : scheduler.GetEntries())
            if (const auto entry = reference.lock())
                queued.push_back(entry->GetName());
        return queued;
    };
    ASSERT_EQ(names(), (std::vector<std::string>{"urgent", "first", "second", "third"}));
    ASSERT_TRUE(WaitFor([&] { return urgent->GetState() == State::Running && first->GetState() == State::Waiting; }));

    // The queue stays in priority order: no move across priorities, past
    // either end, or by more than one place.
    const struct {
        const qel::TaskScheduler::Entry* entry;
        int offset;
    } refused[] = {{urgent.get(), 1}, {first.get(), -1}, {urgent.get(), -1}, {third.get(), 1}, {second.get(), 2}};
    for (const auto& move : refused)
        EXPECT_FALSE(scheduler.MoveEntry(*move.entry, move.offset)) << move.entry->GetName() << " " << move.offset;
    EXPECT_EQ(names(), (std::vector<std::string>{"urgent", "first", "second", "third"}));

    EXPECT_TRUE(scheduler.MoveEntry(*third, -1));
    EXPECT_EQ(names(), (std::vector<std::string>{"urgent", "first", "third", "second"}));
    EXPECT_EQ(scheduler.GetLayoutState(), 2) << "the rows must follow";
    EXPECT_TRUE(scheduler.MoveEntry(*first, 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"urgent", "third", "first", "second"}));

    // Once the urgent one is gone, the entry moved up runs first.
    urgent->Cancel();
    ASSERT_TRUE(WaitFor([&] { return third->GetState() == State::Running; }));
    EXPECT_EQ(first->GetState(), State::Waiting);
    // Moving the running head down hands the scanner over.
    EXPECT_TRUE(scheduler.MoveEntry(*third, 1));
    ASSERT_TRUE(WaitFor([&] { return first->GetState() == State::Running; }));
    EXPECT_TRUE(WaitFor([&] { return third->GetState() == State::Waiting && journal.Has("third release"); }));

    // A cancelled entry waits for removal where it is; nothing trades with it.
    second->Cancel();
    EXPECT_FALSE(scheduler.MoveEntry(*second, -1));
    EXPECT_FALSE(scheduler.MoveEntry(*third, 1));
    EXPECT_FALSE(qel::TaskScheduler::CanTradePlaces(*third, *second));

    first->Cancel();
    third->Cancel();
    ASSERT_TRUE(Drained(scheduler));
}

class TaskEndRecorder final : public qel::TaskEventHandler {
public:
    int HandleTaskEvent(int code) override { return code; }
};

TEST_F(TaskSchedulerTest, FailingTaskEndsInErrorWithItsMessageAndFailedData)
{
    auto data = std::make_shared<RecordingScanData>();
    {
        qel::TaskScheduler scheduler(&host, FastTiming());
        auto entry = Add(scheduler, "broken", 5, -1, nullptr, [&](ScriptedTask& t) {
            t.stepThrows = true;
            t.finishThrows = true;
            t.releaseThrows = true;
            t.data = data;
        });
        ASSERT_TRUE(entry);
        ASSERT_TRUE(Drained(scheduler));
        const std::string text = "step broke\n\nThe resource release process failed:\nrelease broke";
        EXPECT_EQ(entry->GetState(), State::Error);
        EXPECT_EQ(entry->GetMessage(), text);
        EXPECT_TRUE(LogHas("Error: [broken] Cancel process failed: finish broke"));
        EXPECT_TRUE(journal.Has("broken release")); // still released after Finish threw
        EXPECT_EQ(data->GetState(), qel::ScanDataState::Failed);
        // The entry is still held here, as a row of the task window holds
        // it: once the queue no longer shows it, its message is queued and
        // logged all the same.
        const auto messages = scheduler.TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        ExpectWarningBox(messages[0], text);
        EXPECT_TRUE(LogHas("Error: " + text.substr(0, text.find('\n'))));
        EXPECT_GT(host.pending.load(), 0);
        entry.reset(); // the last reference queues nothing more
        EXPECT_TRUE(scheduler.TakeMessages().empty());
    }
}

TEST_F(TaskSchedulerTest, TaskThatScannedNothingFailsWithItsExplanation)
{
    RegisteredDevices devices("nothing", 0);
    auto data = std::make_shared<RecordingScanData>();
    qel::GenericScanArguments arguments;
    arguments.ScannerName = devices.scannerKey;
    arguments.AnalyzerName = devices.analyzerKey;

    qel::TaskScheduler scheduler(&host, FastTiming());
    auto entry = scheduler.AddTask(std::make_unique<qel::GenericScanTask>(data, nullptr, arguments), nullptr, nullptr,
                                   "Spatial", -1);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(Drained(scheduler));
    const std::string text = "Nothing was scanned. Make sure a scan area has been selected in scanner properties.";
    EXPECT_EQ(entry->GetState(), State::Error);
    EXPECT_EQ(WithoutLine(entry->GetMessage()), text);
    const auto messages = scheduler.TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    ExpectWarningBox(messages[0], text);
    EXPECT_EQ(data->GetState(), qel::ScanDataState::Failed);
    // The devices were closed and given back.
    EXPECT_EQ(devices.scanner->Count("Close"), 1);
    EXPECT_TRUE(devices.scanner->GetUsageLock().try_lock());
    devices.scanner->GetUsageLock().unlock();
}

TEST_F(TaskSchedulerTest, RefusedResourcesAreRetriedAndNeverStepped)
{
    qel::TaskScheduler scheduler(&host, FastTiming());
    ScriptedTask* patient = nullptr;
    auto later = Add(scheduler, "patient", 2, -1, &patient, [](ScriptedTask& t) { t.refuseLocks = 3; });
    ASSERT_TRUE(later);
    ASSERT_TRUE(Drained(scheduler));
    EXPECT_EQ(later->GetState(), State::Complete);
    EXPECT_EQ(later->GetStepCount(), 3u);

    ScriptedTask* hopeless = nullptr;
    auto never = Add(scheduler, "hopeless", 2, -1, &hopeless, [](ScriptedTask& t) { t.refuseLocks = 1000; });
    ASSERT_TRUE(never);
    ASSERT_TRUE(Drained(scheduler));
    EXPECT_EQ(never->GetState(), State::Error);
    EXPECT_EQ(WithoutLine(never->GetMessage()),
              "The scanner or the analyzer of this task stayed in use and could not be obtained.");
    EXPECT_FALSE(journal.Has("hopeless done"));
    const auto lines = journal.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "hopeless lock"), 5);
}

TEST_F(TaskSchedulerTest, InterventionRequestsWaitForTheGuiAnswer)
{
    qel::TaskScheduler scheduler(&host, FastTiming());
    ScriptedTask* prompting = nullptr;
    auto entry = Add(scheduler, "prompt", 3, -1, &prompting, Raising(qel::TaskEvent::ShiftBoardPrompt, 2));
    ASSERT_TRUE(entry);

    // The GUI's timer: sees the flag, reads the request, answers.
    ASSERT_TRUE(WaitFor([&] { return scheduler.TakeInterventionPending(); }));
    ASSERT_TRUE(entry->HasRequest());
    EXPECT_EQ(entry->GetRequestCode(), 3);
    EXPECT_EQ(prompting->stepCalls.load(), 2); // the thread waits meanwhile
    entry->Answer(0);
    ASSERT_TRUE(Drained(scheduler));
    EXPECT_EQ(entry->GetState(), State::Complete);
    EXPECT_FALSE(entry->HasRequest());
}

TEST_F(TaskSchedulerTest, UnansweredRequestsEndOnCancelAndAtShutdown)
{
    for (const int code : {3, 4, 5}) {
        SCOPED_TRACE(code);
        qel::TaskScheduler scheduler(&host, FastTiming());
        ScriptedTask* waiting = nullptr;
        auto entry = Add(scheduler, "wait", 3, -1, &waiting, Raising(code, 1));
        ASSERT_TRUE(entry);
        ASSERT_TRUE(WaitFor([&] { return entry->HasRequest(); }));
        if (code == 5) {
            EXPECT_TRUE(entry->GetCellsSkipped());
        }
        entry->Cancel();
        ASSERT_TRUE(WaitFor([&] { return entry->HasEnded(); }));
        EXPECT_EQ(entry->GetState(), State::Cancel);
    }
    // Destroying the scheduler while a request waits ends the wait too.
    auto scheduler = std::make_unique<qel::TaskScheduler>(&host, FastTiming());
    ScriptedTask* waiting = nullptr;
    auto entry = Add(*scheduler, "shutdown", 3, -1, &waiting, Raising(qel::TaskEvent::RotateProbePrompt, 1));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(WaitFor([&] { return entry->HasRequest(); }));
    auto destroyed = std::async(std::launch::async, [&] { scheduler.reset(); });
    ASSERT_EQ(destroyed.wait_for(sondrake::test::Scaled(10s)), std::future_status::ready);
    EXPECT_TRUE(entry->HasEnded());
    EXPECT_EQ(entry->GetState(), State::Cancel);
}

TEST_F(TaskSchedulerTest, ShutdownCancelsEveryEntryBeforeItReleasesTheirRequestWaits)
{
    // The request wait checks without pause, so that it sees the shutdown's
    // first move at once: a wait that ended before its entry was cancelled
    // would let the task step on, as if answered, and complete.
    auto timing = FastTiming();
    timing.Idle = 0ms;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "shutdown " + std::to_string(round);
        auto scheduler = std::make_unique<qel::TaskScheduler>(&host, timing);
        auto entry = Add(*scheduler, name, 3, -1, nullptr, Raising(qel::TaskEvent::ShiftBoardPrompt, 1));
        ASSERT_TRUE(entry);
        ASSERT_TRUE(WaitFor([&] { return entry->HasRequest(); }));
        scheduler.reset();
        ASSERT_TRUE(entry->HasEnded());
        EXPECT_TRUE(journal.Has(name + " answered in state " + std::to_string(static_cast<int>(State::Cancel))));
        EXPECT_EQ(entry->GetState(), State::Cancel);
        EXPECT_EQ(entry->GetStepCount(), 1u); // the step that asked, and no other
        EXPECT_TRUE(journal.Has(name + " finish cancelled"));
        if (HasFailure())
            break;
    }
}

TEST_F(TaskSchedulerTest, SkippedCellsAreReportedThroughTheMessageQueue)
{
    qel::TaskScheduler scheduler(&host, FastTiming());
    auto entry = Add(scheduler, "arm", 2, -1, nullptr, Raising(qel::TaskEvent::CellUnreachable, 1));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(WaitFor([&] { return entry->HasRequest(); }));
    entry->Answer(0);
    ASSERT_TRUE(Drained(scheduler));
    const auto messages = scheduler.TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    ExpectWarningBox(messages[0], "Some cells were skipped during this scan as they were unreachable.");
}

TEST_F(TaskSchedulerTest, EntryThreadsAreNamedAfterTheirTask)
{
    qel::TaskScheduler scheduler(&host, FastTiming());
    ScriptedTask* task = nullptr;
    auto entry = Add(scheduler, "Spatial Node", 1, -1, &task, [](ScriptedTask& t) { t.gateOpen = false; });
    ASSERT_TRUE(entry);
    ASSERT_TRUE(WaitFor([&] { return task->stepCalls.load() >= 1; }));
    EXPECT_EQ(task->stepThreadName, "SDX2: [Task] Sp"); // 15 bytes of the full name
    task->gateOpen = true;
    ASSERT_TRUE(Drained(scheduler));
    EXPECT_EQ(entry->GetName(), "Spatial Node");
}

TEST_F(TaskSchedulerTest, GuiFunctionsAndProgressAreHandedOverWithoutTheToolkit)
{
    qel::TaskScheduler scheduler(&host, FastTiming());
    int called = 0;
    scheduler.PostToGui([&] { ++called; });
    scheduler.PostToGui([&] { called += 10; });
    for (const auto& function : scheduler.TakeGuiFunctions())
        function();
    EXPECT_EQ(called, 11);
    EXPECT_TRUE(scheduler.TakeGuiFunctions().empty());

    ScriptedTask* task = nullptr;
    auto entry = Add(scheduler, "rows", 2, -1, &task, [](ScriptedTask& t) {
        t.gateOpen = false;
        t.SetProgress(0.5f);
        t.SetStatus("Working", qel::Task::StatusLevel::Success);
    });
    ASSERT_TRUE(entry);
    EXPECT_EQ(scheduler.GetLayoutState(), 2);
    float progress = 0.0f;
    EXPECT_TRUE(entry->GetTaskProgress(progress));
    EXPECT_EQ(progress, 0.5f);
    const auto status = entry->GetTaskStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->Text, "Working");
    EXPECT_EQ(entry->GetRunContext().entry, entry.get());
    task->gateOpen = true;
    ASSERT_TRUE(Drained(scheduler));
    EXPECT_FALSE(entry->GetTaskProgress(progress)); // the task is gone
    EXPECT_FALSE(entry->GetTaskStatus().has_value());
}

std::shared_ptr<qel::Scanner> trackingScanner;
std::shared_ptr<qel::Scanner> LookUpTracking(const std::string&)
{
    return trackingScanner;
}

// Every camera finds the given scanner while this lives; the process-wide
// lookup is put back however the test ends.
class TrackingLookup {
public:
    explicit TrackingLookup(std::shared_ptr<qel::Scanner> scanner)
    {
        trackingScanner = std::move(scanner);
        previous_ = qel::SetLiveTrackingLookup(&LookUpTracking);
    }
    ~TrackingLookup()
    {
        qel::SetLiveTrackingLookup(previous_);
        trackingScanner.reset();
    }
    TrackingLookup(const TrackingLookup&) = delete;
    TrackingLookup& operator=(const TrackingLookup&) = delete;

private:
    qel::LiveTrackingLookup previous_ = nullptr;
};

TEST_F(TaskSchedulerTest, SecondLiveTrackingScanIsRefused)
{
    RegisteredDevices devices("tracking", 1000000);
    const TrackingLookup lookup(devices.scanner);
    qel::GenericScanArguments arguments;
    arguments.ScannerName = "camera-0";
    arguments.ScannerKind = qel::ScannerKind::LiveTracking;
    arguments.AnalyzerName = devices.analyzerKey;

    {
        qel::TaskScheduler scheduler(&host, FastTiming());
        auto firstData = std::make_shared<RecordingScanData>();
        auto first = scheduler.AddTask(std::make_unique<qel::GenericScanTask>(firstData, nullptr, arguments), nullptr,
                                       nullptr, "Live 1", -1);
        ASSERT_TRUE(first);
        auto secondData = std::make_shared<RecordingScanData>();
        auto second = scheduler.AddTask(std::make_unique<qel::GenericScanTask>(secondData, nullptr, arguments),
                                        nullptr, nullptr, "Live 2", -1);
        EXPECT_FALSE(second);
        EXPECT_EQ(secondData->GetState(), qel::ScanDataState::None); // finished as cancelled, empty
        const auto messages = scheduler.TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        ExpectWarningBox(messages[0], "A live tracking scan is already in progress. Please stop the existing live "
                                      "tracking scan before running another.");

        ASSERT_TRUE(WaitFor([&] { return !firstData->IsEmpty(); }));
        first->Cancel();
        ASSERT_TRUE(Drained(scheduler));
        // The ended entry is still held, as its row holds it until the
        // window rebuilds: the slot is free as soon as the queue is empty.
        auto third = scheduler.AddTask(std::make_unique<qel::GenericScanTask>(secondData, nullptr, arguments), nullptr,
                                       nullptr, "Live 3", -1);
        ASSERT_TRUE(third);
        EXPECT_TRUE(scheduler.TakeMessages().empty());
        third->Cancel();
        ASSERT_TRUE(Drained(scheduler));
        EXPECT_EQ(first->GetState(), State::Cancel);
    }
}

} // namespace
