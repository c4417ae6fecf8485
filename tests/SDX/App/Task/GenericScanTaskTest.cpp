/*
 * Tests the task base's progress and status bookkeeping and its lock, step and release cycle, the
 * thread-local task event handlers, and GenericScanTask driven against scripted devices. The
 * GenericScanTask tests share a fixture that starts the log in SetUp and closes it in TearDown, so
 * several tests can search the log their task wrote. A scan test calls LockResources, then Step
 * until it answers false, then Finish and ReleaseResources, in that order, and checks the scan
 * data it recorded into. The checks cover device validation in the constructor, frequency range
 * refusal, the order of device calls, the retry budget of twenty turns, repeating passes, busy
 * devices, and data or devices that are gone.
 */
#include "SDX/App/Task/GenericScanTask.hpp"
#include "SDX/Device/TaskEvent.hpp"

#include "common/TimeScale.hpp"
#include "fakes/ScriptedDevices.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using namespace std::chrono_literals;
using Level = qel::Task::StatusLevel;

// A task whose resources and steps do nothing; for the base's bookkeeping.
class IdleTask final : public qel::Task {
public:
    // Answers lockAnswer, so a test can make locking refuse and check that Run then never steps.
    bool LockResources() override { return lockAnswer; }
    // The comma operator counts the release and then answers true.
    bool ReleaseResources() override { return ++releases, true; }
    // Answers true on the first two calls and false on the third (steps goes 1, 2, 3 and 3 < 3
    // fails), so Run steps exactly three times.
    bool Step() override { return ++steps < 3; }
    void SaveScannerState() override {}
    void RestoreScannerState() override {}
    std::vector<std::shared_ptr<qel::LegacyDevice>> GetDevices() const override { return {}; }
    std::vector<std::shared_ptr<qel::IScanData>> GetScanData() const override { return {}; }

    // Public so that tests set the lock answer and read the counts directly.
    bool lockAnswer = true;
    int steps = 0;
    int releases = 0;
};

TEST(TaskTest, ProgressIsClampedAndAbsentUntilSet)
{
    IdleTask task;
    float progress = -1.0f;
    // No progress has been set yet, so GetProgress answers false.
    EXPECT_FALSE(task.GetProgress(progress));
    // Each pair is a given value and the value stored: 1.5 clamps to 1, -0.2 clamps to 0, 0.25 is
    // kept, and NaN becomes 0.
    const std::vector<std::pair<float, float>> cases = {
        {1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& [given, stored] : cases) {
        task.SetProgress(given);
        ASSERT_TRUE(task.GetProgress(progress));
        // Streaming the given value names the case that failed.
        EXPECT_EQ(progress, stored) << given;
    }
}

TEST(TaskTest, StatusChangesEmitAndEmptyOnEmptyDoesNothing)
{
    IdleTask task;
    int emitted = 0;
    task.ProgressSignal().connect([&] { ++emitted; });

    // Empty text on an empty status, and a clear of a cleared status, change nothing: no signal
    // fires, and the level stays Information although Warning was given.
    task.SetStatus("", Level::Warning);
    task.ClearStatus();
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(task.GetStatus().Text, "");
    EXPECT_EQ(task.GetStatus().Level, Level::Information);

    // The first non-empty text emits once and keeps its level.
    task.SetStatus("Waiting", Level::Warning);
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(task.GetStatus().Text, "Waiting");
    EXPECT_EQ(task.GetStatus().Level, Level::Warning);
    task.SetStatus("", Level::Error); // a non-empty status becomes empty
    EXPECT_EQ(emitted, 2);
    EXPECT_EQ(task.GetStatus().Level, Level::Error);
    // The text is already empty, so this clear emits nothing even though the last level set was
    // Error.
    task.ClearStatus();
    EXPECT_EQ(emitted, 2);
    // Setting "x" and clearing it emit once each (2 becomes 4), and the clear puts the level back
    // to Information.
    task.SetStatus("x", Level::Success);
    task.ClearStatus();
    EXPECT_EQ(emitted, 4);
    EXPECT_EQ(task.GetStatus().Level, Level::Information);
}

TEST(TaskTest, RunStepsOnlyWithItsResources)
{
    IdleTask task;
    // Run locks, steps until Step answers false (three calls), and releases once.
    EXPECT_TRUE(task.Run());
    EXPECT_EQ(task.steps, 3);
    EXPECT_EQ(task.releases, 1);

    IdleTask refused;
    refused.lockAnswer = false;
    // When locking is refused, Run answers false without stepping.
    EXPECT_FALSE(refused.Run());
    EXPECT_EQ(refused.steps, 0);
}

class CountingHandler final : public qel::TaskEventHandler {
public:
    // Records each code and answers ten times it, so a returned value shows which handler ran.
    int HandleTaskEvent(int code) override { return codes.push_back(code), code * 10; }
    std::vector<int> codes;
};

TEST(TaskEventTest, ThreadWithoutHandlerAnswersOneAndHandlersAreThreadLocal)
{
    // With no handler set on this thread, every code from 0 to 6 answers 1.
    for (int code = 0; code <= 6; ++code)
        EXPECT_EQ(qel::RaiseTaskEvent(code), 1);

    CountingHandler handler;
    qel::SetCurrentTaskEventHandler(&handler);
    // The handler answers 40, so RotateProbePrompt carries code 4, as the recorded codes confirm
    // below.
    EXPECT_EQ(qel::RaiseTaskEvent(qel::TaskEvent::RotateProbePrompt), 40);
    // Another thread still has none.
    EXPECT_EQ(std::async(std::launch::async, [] { return qel::RaiseTaskEvent(3); }).get(), 1);
    // Passing nullptr removes the handler, and this thread is back to answering 1.
    qel::SetCurrentTaskEventHandler(nullptr);
    EXPECT_EQ(qel::RaiseTaskEvent(3), 1);
    // Only the one event raised while the handler was installed reached it.
    EXPECT_EQ(handler.codes, std::vector<int>{4});
}

class GenericScanTaskTest : public ::testing::Test {
protected:
    // Each test's log is opened here and closed in TearDown; LogHas and ReadLogLines search what
    // was written in between.
    void SetUp() override { qel::ApplicationServices::StartLog(); }
    void TearDown() override { qel::CloseLog(); }

    // Names only the registered scanner and analyzer by their keys; every other argument keeps its
    // default.
    qel::GenericScanArguments Arguments(const RegisteredDevices& devices) const
    {
        qel::GenericScanArguments arguments;
        arguments.ScannerName = devices.scannerKey;
        arguments.AnalyzerName = devices.analyzerKey;
        return arguments;
    }

    // The data that each test's task records into; tests read its state and measurements.
    std::shared_ptr<RecordingScanData> data = std::make_shared<RecordingScanData>();
};

TEST_F(GenericScanTaskTest, ConstructorNamesTheFirstMissingDevice)
{
    RegisteredDevices devices("ctor");
    struct Case {
        std::string scanner;
        std::string analyzer;
        std::string message;
    };
    // The scanner is checked first, so with both names missing the scanner's message wins. An
    // empty name reports that nothing was chosen, while an unknown key, or a key of the wrong kind
    // of device, reports that the device is not connected.
    const std::vector<Case> cases = {
        {"", "", std::string(qel::kNoScannerChosen)},
        {"", devices.analyzerKey, std::string(qel::kNoScannerChosen)},
        {"{Test}{absent}", "", "The scanning device is not connected"},
        {devices.scannerKey, "", std::string(qel::kNoAnalyzerChosen)},
        {devices.scannerKey, "{Test}{absent}", "The analyzer is not connected"},
        {devices.scannerKey, devices.scannerKey, "The analyzer is not connected"}, // not an analyzer
        {devices.analyzerKey, devices.analyzerKey, "The scanning device is not connected"},
    };
    for (const Case& c : cases) {
        qel::GenericScanArguments arguments;
        arguments.ScannerName = c.scanner;
        arguments.AnalyzerName = c.analyzer;
        try {
            // Construction must throw qel::Error; reaching the next line is a failure.
            qel::GenericScanTask task(data, nullptr, arguments);
            ADD_FAILURE() << "made a task for " << c.message;
        } catch (const qel::Error& e) {
            EXPECT_EQ(WithoutLine(e.what()), c.message);
        }
    }
    // None of the refused constructions moved the data out of None.
    EXPECT_EQ(data->GetState(), qel::ScanDataState::None);
    // Settings that name no device, or one that is gone, are the user's to
    // mend: no assertion report in the log.
    qel::CloseLog();
    const std::string log = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos) << log;

    // A valid construction sets progress to 0 and the data to Scanning, but the device list stays
    // empty until LockResources.
    qel::GenericScanTask task(data, nullptr, Arguments(devices));
    float progress = -1.0f;
    EXPECT_TRUE(task.GetProgress(progress));
    EXPECT_EQ(progress, 0.0f);
    EXPECT_EQ(data->GetState(), qel::ScanDataState::Scanning);
    EXPECT_TRUE(task.GetDevices().empty()); // set by LockResources
}

TEST_F(GenericScanTaskTest, ARangeTheScanCannotRunOverIsRefusedBeforeAnyDeviceIsTouched)
{
    RegisteredDevices devices("range");
    using Use = qel::FrequencyRangeUse;
    struct Case {
        double start, stop;
        Use use;
        const char* error; // null: the task is made
    };
    // Sweep needs start strictly below stop, while SweepOrSingleFrequency also accepts equal
    // values. The messages print frequencies in MHz, so 120e6 reads "120 MHz".
    const Case cases[] = {
        {120e6, 110e6, Use::Sweep, "The start frequency (120 MHz) must be below the stop frequency (110 MHz)."},
        {110e6, 110e6, Use::Sweep, "The start frequency (110 MHz) must be below the stop frequency (110 MHz)."},
        {120e6, 110e6, Use::SweepOrSingleFrequency,
         "The start frequency (120 MHz) must not be above the stop frequency (110 MHz)."},
        // A heat map at one frequency, and ordinary sweeps.
        {110e6, 110e6, Use::SweepOrSingleFrequency, nullptr},
        {10e6, 110e6, Use::Sweep, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " to " << c.stop);
        qel::AnalyzerParameters parameters;
        parameters.SetStartFrequency(qel::Frequency(c.start));
        parameters.SetStopFrequency(qel::Frequency(c.stop));
        auto arguments = Arguments(devices);
        arguments.AnalyzerParameters = &parameters;
        arguments.RangeUse = c.use;
        auto scanData = std::make_shared<RecordingScanData>();
        // A null error means construction must succeed and mark its own fresh data Scanning.
        if (c.error == nullptr) {
            qel::GenericScanTask task(scanData, nullptr, arguments);
            EXPECT_EQ(scanData->GetState(), qel::ScanDataState::Scanning);
            continue;
        }
        try {
            qel::GenericScanTask task(scanData, nullptr, arguments);
            ADD_FAILURE() << "made a task for a range it cannot scan";
        } catch (const qel::Error& e) {
            EXPECT_EQ(WithoutLine(e.what()), c.error);
        }
        // A refused construction leaves its fresh data at None.
        EXPECT_EQ(scanData->GetState(), qel::ScanDataState::None);
    }
    // Neither device was asked anything: no retries, no connection reported lost.
    EXPECT_TRUE(devices.analyzer->Calls().empty());
    EXPECT_TRUE(devices.scanner->Calls().empty());
}

TEST_F(GenericScanTaskTest, RunsAScanFromLockToReleaseAndFilesEverySweep)
{
    // A scripted scanner of three positions, which gives the three measurements checked below.
    RegisteredDevices devices("run", 3);
    // Each sweep answers 11 points, which the PointCount and Amplitudes checks expect.
    devices.analyzer->points = 11;
    auto arguments = Arguments(devices);
    // The scanner must not be put in spatial mode when SpatialMode is false, which the check after
    // locking confirms.
    arguments.RepeatMode = qel::RepeatingBehavior::PeakHold;
    arguments.SpatialMode = false;
    qel::GenericScanTask task(data, nullptr, arguments);

    ASSERT_TRUE(task.LockResources());
    // Locking leaves "Initializing devices" as the status until the steps clear it.
    EXPECT_EQ(task.GetStatus().Text, "Initializing devices");
    EXPECT_FALSE(devices.scanner->IsSpatialMode());
    EXPECT_EQ(task.GetDevices().size(), 2u);
    // Step answers true while positions remain; once it answers false, the data is Complete.
    while (task.Step()) {
    }
    EXPECT_EQ(data->GetState(), qel::ScanDataState::Complete);
    task.Finish(false);
    EXPECT_TRUE(task.ReleaseResources());

    const auto measurements = data->Measurements();
    ASSERT_EQ(measurements.size(), 3u);
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        // The scripted positions lie at 0.0075 times (i + 1), so 0.0075, 0.015 and 0.0225; the
        // start frequency and step come from the scripted analyzer.
        EXPECT_FLOAT_EQ(measurements[i].Position.x(), 0.0075f * static_cast<float>(i + 1));
        EXPECT_EQ(measurements[i].StartFrequency, 1e6);
        EXPECT_DOUBLE_EQ(measurements[i].FrequencyStep, 1e3);
        EXPECT_EQ(measurements[i].PointCount, 11u);
        EXPECT_EQ(measurements[i].Amplitudes.size(), 11u);
    }
    // A loose check: the first record's time is not later than the third's plus one.
    EXPECT_LT(measurements[0].Time, measurements[2].Time + 1);
    float progress = 0.0f;
    ASSERT_TRUE(task.GetProgress(progress));
    // A completed scan leaves progress at 1 and the status text empty.
    EXPECT_EQ(progress, 1.0f);
    EXPECT_EQ(task.GetStatus().Text, "");

    // The scanner is opened, the scan begun and ended, then closed. The analyzer gets its
    // parameters and is initialised once before the three sweeps, then reset before it is closed.
    const std::vector<std::string> scannerCalls = {"Open", "BeginScan", "EndScan", "Close"};
    EXPECT_EQ(devices.scanner->Calls(), scannerCalls);
    const std::vector<std::string> analyzerCalls = {"Open", "SetAnalyzerParameters", "InitAnalyzer", "GetMeasurement",
                                                    "GetMeasurement", "GetMeasurement", "ResetAnalyzer", "Close"};
    EXPECT_EQ(devices.analyzer->Calls(), analyzerCalls);
    EXPECT_EQ(data->GetState(), qel::ScanDataState::Complete);

    // Everything was given back: the device lock can be taken exclusively
    // and both usage locks are free.
    EXPECT_TRUE(devices.scanner->GetUsageLock().try_lock());
    devices.scanner->GetUsageLock().unlock();
    EXPECT_TRUE(devices.analyzer->GetUsageLock().try_lock());
    devices.analyzer->GetUsageLock().unlock();
    // Runs on another thread with a bounded wait, so a device lock that was never given back fails
    // the test instead of blocking the test thread.
    auto exclusive = std::async(std::launch::async, [] { qel::ApplicationServices::Get().LockDeviceRefreshExclusive(); });
    EXPECT_EQ(exclusive.wait_for(sondrake::test::Scaled(5s)), std::future_status::ready);
}

TEST_F(GenericScanTaskTest, SweepSizesGiveTheirFrequencyStep)
{
    RegisteredDevices devices("sizes", 3);
    qel::GenericScanTask task(data, nullptr, Arguments(devices));
    ASSERT_TRUE(task.LockResources());
    // No pause between retries, so a failing step answers at once.
    task.SetRetryDelay(0ms);
    // One point and then two, each filed as its own measurement; both give a 1 kHz step.
    for (const int points : {1, 2}) {
        devices.analyzer->points = points;
        ASSERT_TRUE(task.Step());
    }
    task.ReleaseResources();
    const auto measurements = data->Measurements();
    ASSERT_EQ(measurements.size(), 2u);
    // One point: the range's width (1 kHz here).
    EXPECT_EQ(measurements[0].PointCount, 1u);
    EXPECT_DOUBLE_EQ(measurements[0].FrequencyStep, 1e3);
    EXPECT_EQ(measurements[1].PointCount, 2u);
    EXPECT_DOUBLE_EQ(measurements[1].FrequencyStep, 1e3);
}

TEST_F(GenericScanTaskTest, EmptySweepIsAFailedMeasurementNotAMeasuredPoint)
{
    RegisteredDevices devices("empty-sweep", 2);
    qel::GenericScanTask task(data, nullptr, Arguments(devices));
    // Set before locking, so the retry after the empty sweep does not wait.
    task.SetRetryDelay(0ms);
    ASSERT_TRUE(task.LockResources());
    // A sweep with no levels counts as a failed measurement: nothing is filed, and the retry
    // budget drops from 20 to 19.
    devices.analyzer->points = 0;
    EXPECT_TRUE(task.Step());
    EXPECT_EQ(task.GetStatus().Text, "Retrying measurement");
    EXPECT_TRUE(data->Measurements().empty());
    EXPECT_TRUE(LogHas("Error: Measure failed (19 remaining): The analyzer answered a sweep without any levels."));
    // The retry that gets levels files them at the same position.
    devices.analyzer->points = 3;
    // The retry measures the first position again, at 0.0075, and files its three points.
    EXPECT_TRUE(task.Step());
    task.ReleaseResources();
    const auto measurements = data->Measurements();
    ASSERT_EQ(measurements.size(), 1u);
    EXPECT_EQ(measurements[0].PointCount, 3u);
    EXPECT_FLOAT_EQ(measurements[0].Position.x(), 0.0075f);
}

TEST_F(GenericScanTaskTest, ScannerWithoutPositionsEndsOnTheFirstStep)
{
    // With zero positions, the first Step answers false and the data stays None.
    RegisteredDevices devices("empty", 0);
    qel::GenericScanTask task(data, nullptr, Arguments(devices));
    ASSERT_TRUE(task.LockResources());
    EXPECT_FALSE(task.Step());
    task.Finish(false);
    task.ReleaseResources();
    EXPECT_EQ(data->GetState(), qel::ScanDataState::None); // nothing measured
}

TEST_F(GenericScanTaskTest, FailingSweepsAreRetriedWithTheirTextsThenFiled)
{
    RegisteredDevices devices("retry", 2);
    qel::GenericScanTask task(data, nullptr, Arguments(devices));
    task.SetRetryDelay(0ms);
    std::vector<qel::Task::DisplayStatus> statuses;
    // Copies the status each time the progress signal fires.
    task.ProgressSignal().connect([&] { statuses.push_back(task.GetStatus()); });

    ASSERT_TRUE(task.LockResources());
    // The first two sweeps fail. Step one arms a retry with a Warning and 19 remaining. Step two's
    // retry fails with an Error and 18 remaining. Step three succeeds and clears the status.
    devices.analyzer->failures = 2;
    EXPECT_TRUE(task.Step()); // fails: retry armed
    EXPECT_EQ(task.GetStatus().Text, "Retrying measurement");
    EXPECT_EQ(task.GetStatus().Level, Level::Warning);
    EXPECT_TRUE(task.Step()); // first retry fails
    EXPECT_EQ(task.GetStatus().Text, "Retrying connection (18)");
    EXPECT_EQ(task.GetStatus().Level, Level::Error);
    EXPECT_TRUE(task.Step()); // second retry succeeds at the same position
    EXPECT_EQ(task.GetStatus().Text, "");
    ASSERT_EQ(data->Measurements().size(), 1u);
    EXPECT_FLOAT_EQ(data->Measurements()[0].Position.x(), 0.0075f);
    // The second position is measured, and the next Step ends the scan.
    EXPECT_TRUE(task.Step());
    EXPECT_FALSE(task.Step());
    task.ReleaseResources();
    EXPECT_EQ(data->Measurements().size(), 2u);

    EXPECT_TRUE(LogHas("Error: Measure failed (19 remaining): sweep lost"));
    EXPECT_TRUE(LogHas("Error: Retry failed (18 remaining): sweep lost"));
    // Each retry reconnected the analyzer.
    EXPECT_EQ(devices.analyzer->Count("Close"), 3);
    EXPECT_EQ(devices.analyzer->Count("InitAnalyzer"), 3);
    ASSERT_GE(statuses.size(), 3u);
}

// A reconnection whose Open throws (our drivers throw why they did not
// open) is one failed retry like a failed sweep: counted, logged with the
// reason, and the next turn reconnects again.
TEST_F(GenericScanTaskTest, ARetryWhoseOpenThrowsIsAFailedRetry)
{
    RegisteredDevices devices("reopen", 2);
    qel::GenericScanTask task(data, nullptr, Arguments(devices));
    task.SetRetryDelay(0ms);
    ASSERT_TRUE(task.LockResources());
    // One failed sweep, then one reconnection whose Open throws.
    devices.analyzer->failures = 1;
    devices.analyzer->refusedOpens = 1;
    EXPECT_TRUE(task.Step()); // the sweep fails: retry armed
    EXPECT_TRUE(task.Step()); // the reconnection throws
    EXPECT_EQ(task.GetStatus().Text, "Retrying connection (18)");
    EXPECT_EQ(task.GetStatus().Level, Level::Error);
    EXPECT_TRUE(data->Measurements().empty());
    EXPECT_TRUE(task.Step()); // reconnected and measured
    EXPECT_EQ(data->Measurements().size(), 1u);
    EXPECT_EQ(task.GetStatus().Text, "");
    task.ReleaseResources();

    const auto lines = ReadLogLines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        // Only the prefix is fixed; the line must end with the reason the driver threw.
        return line.starts_with("Error: Retry failed (18 remaining): ") && line.ends_with("the analyzer was unplugged");
    })) << ::testing::PrintToString(lines);
    // The failed reconnection set nothing up; the next one did.
    EXPECT_EQ(devices.analyzer->Count("Open"), 3);
    EXPECT_EQ(devices.analyzer->Count("InitAnalyzer"), 2);
}

TEST_F(GenericScanTaskTest, AnalyzerThatNeverRecoversEndsTheScanAfterTwentyTurns)
{
    RegisteredDevices devices("dead", 2);
    qel::GenericScanTask task(data, nullptr, Arguments(devices));
    task.SetRetryDelay(0ms);
    ASSERT_TRUE(task.LockResources());
    // More failures than the budget allows. The cap of 100 turns stops the loop if Step never
    // throws.
    devices.analyzer->failures = 1000;
    int turns = 0;
    try {
        while (task.Step() && turns < 100)
            ++turns;
        ADD_FAILURE() << "the retries never gave up";
    } catch (const std::runtime_error& e) {
        // The thrown text is the fixed advice, a newline, and the cause of the last failure.
        EXPECT_STREQ(e.what(), "The analyzer is no longer connected or has stopped taking measurements. "
                               "Check your analyzer connection.\nsweep lost");
    }
    EXPECT_EQ(turns, 20); // the failing step and 19 retries answered true
    EXPECT_TRUE(LogHas("Error: Retry failed (1 remaining): sweep lost"));
    task.ReleaseResources();
}

TEST_F(GenericScanTaskTest, RepeatingScanStartsNewPassesAndNeverEnds)
{
    RegisteredDevices devices("repeat", 2);
    devices.scanner->skipEvery = 0;
    qel::GenericScanTask task(data, nullptr, Arguments(devices));
    // With repeat on, the task starts a new pass instead of completing.
    task.SetRepeat(true);
    ASSERT_TRUE(task.LockResources());
    // A scripted scanner without a state restarts by itself when asked;
    // restart it each time the task reports a pass ended.
    int passes = 0;
    data->DataChanged.connect([&] {});
    for (int turn = 0; turn < 12; ++turn) {
        ASSERT_TRUE(task.Step());
        // Resets rises once per ended pass, and each rise restarts the scripted scanner for the
        // next pass.
        if (data->Resets() > passes) {
            passes = data->Resets();
            devices.scanner->Restart();
        }
    }
    task.ReleaseResources();
    // Twelve turns make four passes of three turns each, with two measurements per pass, so 8
    // records; the data never reaches Complete.
    EXPECT_EQ(passes, 4); // 2 positions and one pass end per 3 turns
    EXPECT_EQ(data->Measurements().size(), 8u);
    EXPECT_EQ(data->GetState(), qel::ScanDataState::Scanning);
}

TEST_F(GenericScanTaskTest, BusyDeviceMakesLockResourcesAnswerFalseHoldingNothing)
{
    RegisteredDevices devices("busy", 2);
    qel::GenericScanTask task(data, nullptr, Arguments(devices));

    // Another holder keeps the analyzer for the whole attempt. It is let go
    // and joined however the test leaves this scope: a joinable thread
    // destroyed by an exception would end the whole test program.
    std::promise<void> release;
    std::promise<void> held;
    // The holder takes the analyzer's usage lock and signals before it waits to be released.
    std::thread holder([&] {
        std::unique_lock usage(devices.analyzer->GetUsageLock());
        held.set_value();
        release.get_future().wait();
    });
    // Releases and joins only while the thread is still joinable, so after the explicit join below
    // it does nothing.
    struct LetGo {
        std::promise<void>& release;
        std::thread& holder;
        ~LetGo()
        {
            if (holder.joinable()) {
                release.set_value();
                holder.join();
            }
        }
    } letGo{release, holder};
    held.get_future().wait();
    // The analyzer is held elsewhere, so locking answers false.
    EXPECT_FALSE(task.LockResources());
    // The scanner's lock was given back, and so was the device lock.
    EXPECT_TRUE(devices.scanner->GetUsageLock().try_lock());
    devices.scanner->GetUsageLock().unlock();
    auto exclusive = std::async(std::launch::async, [] { qel::ApplicationServices::Get().LockDeviceRefreshExclusive(); });
    EXPECT_EQ(exclusive.wait_for(sondrake::test::Scaled(5s)), std::future_status::ready);
    // A failed lock never drove the scanner, even though its lock had been taken.
    EXPECT_TRUE(devices.scanner->Calls().empty()); // never driven
    release.set_value();
    holder.join();

    // Once the holder lets go, the same task locks.
    ASSERT_TRUE(task.LockResources());
    task.ReleaseResources();
}

TEST_F(GenericScanTaskTest, LostScanDataOrDeviceEndsLockResources)
{
    RegisteredDevices devices("lost", 2);
    {
        auto transient = std::make_shared<RecordingScanData>();
        qel::GenericScanTask task(transient, nullptr, Arguments(devices));
        // The task does not keep the data alive: once the test drops it, locking answers false and
        // GetScanData is empty.
        transient.reset();
        EXPECT_FALSE(task.LockResources());
        EXPECT_TRUE(task.GetScanData().empty());
    }
    qel::GenericScanTask task(data, nullptr, Arguments(devices));
    // Unregistered after construction, so LockResources throws instead of answering false.
    qel::UnregisterDevice(devices.scannerKey);
    try {
        task.LockResources();
        ADD_FAILURE() << "locked a scanner that is gone";
    } catch (const qel::Error& e) {
        EXPECT_EQ(WithoutLine(e.what()), "Connection to the scanner has been lost.");
    }
    // Release is still called after the failed lock, and the scanner was never driven.
    task.ReleaseResources();
    EXPECT_TRUE(devices.scanner->Calls().empty());
}

} // namespace
