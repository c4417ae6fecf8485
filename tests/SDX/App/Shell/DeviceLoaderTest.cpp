/*
 * Drives DeviceLoader one cycle at a time through RunCycle, with scripted fake devices, a
 * recording sink and a captured log. Each family's enumerate function adds candidates to the
 * LoaderCycle. Candidates that open and identify themselves go into the process-wide device
 * registry, and the others are logged by description, each distinct set of failures once.
 * Registered devices that stop answering are pruned, and the cycle returns its wake time, or
 * nothing when a family without a failure format throws. The same file covers FormatDeviceStatus,
 * ListVisaResources and the VISA family's host lookup, per-address deduplication and per-status
 * log deduplication.
 */
#include "SDX/App/Shell/DeviceLoader.hpp"

#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Visa/LogCapture.hpp"
#include "common/TimeScale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <future>
#include <map>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// A device whose identity, opening and answers a test scripts.
struct Script {
    // TryOpen and IsConnected follow this flag.
    bool Opens = true;
    // IsAvailable returns true only for 1 and throws for any negative value.
    int Available = 1; // 1 yes, 0 no, -1 throws
    // Handed out by BoardType(), which the indexed adapter family reads to spot an incompatible
    // board.
    std::optional<int> BoardType;
};

// The reported name and serial become the device's identity only when QueryInfo runs, with the
// manufacturer always "Maker", which is why tests look devices up by keys such as "{Maker}{1}".
class FakeDevice : public qel::OpensWithReason {
public:
    FakeDevice(std::string name, std::string serial, Script script)
        : reportedName_(std::move(name)), reportedSerial_(std::move(serial)), script_(script)
    {
    }
    // As our drivers do: the reason from TryOpen, thrown by Open.
    qel::OpenResult TryOpen() override
    {
        // An errno set by FailOpenWith wins over the script; the system_error message reads e.g.
        // "opening Arm: No such file or directory".
        if (openError_ != 0)
            throw std::system_error(openError_, std::generic_category(), "opening " + reportedName_);
        // A closed result carries openFailure_, which may be empty; the log line then stops at "it
        // did not open" with no reason after it.
        return script_.Opens ? qel::OpenResult() : qel::NotOpened(openFailure_);
    }
    void Close() override {}
    bool IsConnected() override { return script_.Opens; }
    bool IsAvailable() override
    {
        if (script_.Available < 0)
            throw std::runtime_error("no answer");
        return script_.Available == 1;
    }
    void QueryInfo() override
    {
        // An anonymous device keeps an empty identity, which the loader reports as not having told
        // its name, manufacturer and serial number.
        if (anonymous_)
            return;
        name_ = reportedName_;
        manufacturer_ = "Maker";
        serial_ = reportedSerial_;
    }
    void SetAvailable(int available) { script_.Available = available; }
    // Open throws this errno.
    void FailOpenWith(int error) { openError_ = error; }
    // A failed Open says why.
    void SayWhyNotOpen(std::string why) { openFailure_ = std::move(why); }
    // QueryInfo tells no name, maker or serial.
    void StayAnonymous() { anonymous_ = true; }
    std::optional<int> BoardType() const { return script_.BoardType; }

private:
    std::string reportedName_;
    std::string reportedSerial_;
    Script script_;
    int openError_ = 0;
    std::string openFailure_;
    bool anonymous_ = false;
};

// Implementing IEmergencyStop is what makes the loader show the emergency-stop panel.
class FakeArm final : public FakeDevice, public qel::IEmergencyStop {
public:
    using FakeDevice::FakeDevice;
    void EmergencyStop() override {}
};

// Counted as a scanner by FormatDeviceStatus; every method is an inert stub.
class FakeScanner final : public FakeDevice, public qel::Scanner {
public:
    using FakeDevice::FakeDevice;
    qel::ScanStatus NextScanPosition() override { return {}; }
    qel::Vector<float, 3> GetPosition() override { return {}; }
    const qel::ScannerState* GetState() const override { return nullptr; }
    qel::ScannerState* GetState() override { return nullptr; }
    void SetState(const qel::ScannerState*) override {}
};

class FakeAnalyzer final : public FakeDevice, public qel::Analyzer {
public:
    using FakeDevice::FakeDevice;
    std::pair<qel::Frequency, qel::Frequency> GetFrequencyRange() override { return {}; }
    std::vector<qel::DecibelMilliwatts> GetMeasurement() override { return {}; }
    void SetAnalyzerParameters(const qel::AnalyzerParameters*) override {}
};

// Keeps every call in order, so tests can check the last visibility and count the boxes.
class RecordingSink final : public qel::ILoaderSink {
public:
    void PostStatusText(std::string text) override { texts.push_back(std::move(text)); }
    void SetEmergencyStopVisible(bool visible) override { visibility.push_back(visible); }
    void ShowIncompatibleAdapter(std::stop_token) override { ++boxes; }
    std::vector<std::string> texts;
    std::vector<bool> visibility;
    int boxes = 0;
};

// A family of keyed devices made through a cache, as the drivers' are: a
// key whose device is alive is not made again.
struct KeyedFamily {
    std::map<int, std::function<std::shared_ptr<qel::LegacyDevice>()>> Makers;
    std::map<int, std::string> Descriptions; // what the family says each device is
    std::map<int, int> Made;
    qel::DeviceCache<int> Cache;

    // The family captures this, so the KeyedFamily must outlive any loader built from it. The
    // empty failure format makes a throw from it end the cycle, as the failure test shows.
    qel::DeviceFamily Family(std::string name = "Keyed")
    {
        return {std::move(name),
                [this](qel::LoaderCycle& cycle) {
                    // Makers are walked in key order, so key 99 comes after keys 0, 1 and so on.
                    for (auto& [key, make] : Makers) {
                        // A connected device's key is skipped in later passes, while a failed
                        // candidate's key is made again; the Made counts show both.
                        if (Cache.IsLive(key))
                            continue;
                        auto device = make();
                        ++Made[key];
                        // Remembered before the loader has tried it, so the cache decides by the
                        // device's own life and not by whether it connected.
                        Cache.Remember(key, device);
                        const auto described = Descriptions.find(key);
                        // An empty description makes the loader fall back to "a device of the
                        // family Keyed".
                        cycle.AddCandidate(std::move(device),
                                           described != Descriptions.end() ? described->second : std::string());
                    }
                },
                {}};
    }
};

// Matches by the name that QueryInfo set, across the whole registry.
bool Registered(const std::string& name)
{
    for (const auto& device : qel::RegisteredDevices())
        if (device->GetName() == name)
            return true;
    return false;
}

class DeviceLoaderTest : public ::testing::Test {
protected:
    // The registry is shared by the process, so each test unregisters what it left behind to keep
    // the next one independent.
    void TearDown() override
    {
        for (const auto& device : qel::RegisteredDevices())
            qel::UnregisterDevice(qel::MakeDeviceKey(*device));
    }

    std::shared_mutex deviceLock;
    RecordingSink sink;
    sondrake::test::LogCapture log;

    // Only an exact match of a whole log line counts.
    bool Logged(const std::string& line) const
    {
        const auto lines = log.Lines();
        return std::ranges::find(lines, line) != lines.end();
    }
    long CountLogged(const std::string& line) const { return std::ranges::count(log.Lines(), line); }
    // The line of a candidate of the keyed family that did not open.
    static std::string DeadLine(int index)
    {
        // The number in parentheses is the candidate's index in the pass; with keys made from 0
        // and none skipped it equals the key.
        return "Failed to connect to device: (" + std::to_string(index) + ") a device of the family Keyed: it did "
               "not open";
    }
};

// A candidate that cannot be connected is named in the log by what it is
// and where it is reached, with why it failed in words, not by its index
// in the pass alone.
TEST_F(DeviceLoaderTest, AFailedConnectionNamesTheDeviceAndWhy)
{
    struct Case {
        const char* name;
        std::function<void(FakeDevice&)> fail;
        bool described;
        std::string line;
    };
    // The closed script, used for the cases whose expected line says the device did not open.
    const Script closed{.Opens = false, .Available = 1, .BoardType = {}};
    const std::vector<Case> cases = {
        {"does not open", [](FakeDevice&) {}, true,
         "Failed to connect to device: (0) fake arm at 127.0.0.1:29999: it did not open"},
        {"does not open, and the driver knows why",
         [](FakeDevice& device) { device.SayWhyNotOpen("VISA is not present on the system"); }, true,
         "Failed to connect to device: (0) fake arm at 127.0.0.1:29999: it did not open: VISA is not present on "
         "the system"},
        {"no such device file", [](FakeDevice& device) { device.FailOpenWith(ENOENT); }, true,
         "Failed to connect to device: (0) fake arm at 127.0.0.1:29999: opening Arm: No such file or directory"},
        {"no identity", [](FakeDevice& device) { device.StayAnonymous(); }, true,
         "Failed to connect to device: (0) fake arm at 127.0.0.1:29999: it did not report its name, manufacturer "
         "and serial number"},
        {"the family says nothing of it", [](FakeDevice&) {}, false,
         "Failed to connect to device: (0) a device of the family Keyed: it did not open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedFamily keyed;
        // The ENOENT case throws before the script is read, and the anonymous one opens, so both
        // keep the default open script.
        keyed.Makers[0] = [&] {
            // A candidate whose line says it did not open stays closed.
            auto device = std::make_shared<FakeDevice>(
                "Arm", "1", c.line.find("it did not open") != std::string::npos ? closed : Script{});
            c.fail(*device);
            return device;
        };
        if (c.described)
            keyed.Descriptions[0] = "fake arm at 127.0.0.1:29999";
        // A fresh family and loader per case, while the fixture's log is shared; the exact-count
        // check still holds because each case's line differs.
        qel::DeviceLoader loader({keyed.Family()}, deviceLock, sink);
        // A cycle that ends without a strict family failure returns a wake time.
        ASSERT_TRUE(loader.RunCycle().has_value());
        EXPECT_FALSE(Registered("Arm"));
        // Exactly once: the failure is neither dropped nor logged twice within one pass.
        EXPECT_EQ(CountLogged(c.line), 1) << ::testing::PrintToString(log.Lines());
    }
}

TEST_F(DeviceLoaderTest, FailedCandidateIsLoggedAndMadeAgainWhileConnectedOneIsKept)
{
    KeyedFamily keyed;
    keyed.Makers[0] = [] { return std::make_shared<FakeDevice>("Good", "1", Script{}); };
    keyed.Makers[1] = [] { return std::make_shared<FakeDevice>("Dead", "2", Script{.Opens = false, .Available = 1, .BoardType = {}}); };
    qel::DeviceLoader loader({keyed.Family()}, deviceLock, sink);

    ASSERT_TRUE(loader.RunCycle().has_value());
    EXPECT_TRUE(Registered("Good"));
    EXPECT_FALSE(Registered("Dead"));
    // TakeDevicesChanged reports the flag and clears it, so the second call sees false.
    EXPECT_TRUE(loader.TakeDevicesChanged());
    EXPECT_FALSE(loader.TakeDevicesChanged());
    EXPECT_TRUE(Logged("Connected to device: Good (1)"));
    EXPECT_TRUE(Logged("Failed to connect to device: (1) a device of the family Keyed: it did not open"));

    ASSERT_TRUE(loader.RunCycle().has_value());
    // The connected key 0 is live and skipped, while the failed key 1 is made in both passes.
    EXPECT_EQ(keyed.Made[0], 1);
    EXPECT_EQ(keyed.Made[1], 2);
    // DevicesChanged only reads the flag; this pass registered and dropped nothing.
    EXPECT_FALSE(loader.DevicesChanged());
    // The same failure, pass after pass, is logged once.
    EXPECT_EQ(CountLogged("Failed to connect to device: (1) a device of the family Keyed: it did not open"), 1);
}

// A candidate that fails in every pass is logged once until the failures
// change: another one failing too, or the first one gone.
TEST_F(DeviceLoaderTest, RepeatedConnectionFailuresAreLoggedOnceUntilTheyChange)
{
    KeyedFamily keyed;
    const Script dead{.Opens = false, .Available = 1, .BoardType = {}};
    keyed.Makers[0] = [&] { return std::make_shared<FakeDevice>("Dead", "1", dead); };
    qel::DeviceLoader loader({keyed.Family()}, deviceLock, sink);
    // Three identical passes give one line, not three.
    for (int pass = 0; pass < 3; ++pass)
        ASSERT_TRUE(loader.RunCycle().has_value());
    EXPECT_EQ(CountLogged(DeadLine(0)), 1);

    keyed.Makers[1] = [&] { return std::make_shared<FakeDevice>("Also dead", "2", dead); };
    // A second failing candidate changes the failure set, so both lines are logged: DeadLine(0)
    // goes from 1 to 2 and DeadLine(1) from 0 to 1, and the next identical pass adds nothing.
    for (int pass = 0; pass < 2; ++pass)
        ASSERT_TRUE(loader.RunCycle().has_value());
    EXPECT_EQ(CountLogged(DeadLine(0)), 2);
    EXPECT_EQ(CountLogged(DeadLine(1)), 1);

    keyed.Makers.clear();
    // A pass with no candidates empties the failure set, so the same failure coming back counts as
    // new and is logged a third time.
    ASSERT_TRUE(loader.RunCycle().has_value());
    keyed.Makers[0] = [&] { return std::make_shared<FakeDevice>("Dead", "1", dead); };
    ASSERT_TRUE(loader.RunCycle().has_value());
    EXPECT_EQ(CountLogged(DeadLine(0)), 3);
}

TEST_F(DeviceLoaderTest, PruneDropsSilentDevicesKeepsThrowingOnesAndSkipsDevicesInUse)
{
    auto silent = std::make_shared<FakeDevice>("Silent", "1", Script{});
    auto throwing = std::make_shared<FakeDevice>("Throwing", "2", Script{});
    auto busy = std::make_shared<FakeDevice>("Busy", "3", Script{});
    // Registered directly, without the loader, so only the prune acts on them.
    for (const auto& device : {silent, throwing, busy})
        ASSERT_NE(qel::RegisterDevice(device), nullptr);
    // Silent answers no and is dropped; Throwing's exception is logged and it is kept; Busy
    // answers no but is in use.
    silent->SetAvailable(0);
    throwing->SetAvailable(-1);
    busy->SetAvailable(0);
    // Holding the usage lock makes the prune leave Busy alone even though it is unavailable.
    std::unique_lock scan(busy->GetUsageLock());

    // With no families the cycle only prunes.
    qel::DeviceLoader loader({}, deviceLock, sink);
    ASSERT_TRUE(loader.RunCycle().has_value());
    EXPECT_FALSE(Registered("Silent"));
    EXPECT_TRUE(Registered("Throwing"));
    EXPECT_TRUE(Registered("Busy"));
    // The flag is set because Silent was dropped.
    EXPECT_TRUE(loader.TakeDevicesChanged());
    const auto lines = log.Lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.find("An error occured during the device connection check:") != std::string::npos;
    }));
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.find("DEVICE: Throwing") != std::string::npos;
    }));

    scan.unlock();
    // With the usage lock released, the next prune drops Busy.
    ASSERT_TRUE(loader.RunCycle().has_value());
    EXPECT_FALSE(Registered("Busy"));
}

TEST_F(DeviceLoaderTest, EmergencyStopPanelFollowsTheArm)
{
    KeyedFamily keyed;
    keyed.Makers[0] = [] { return std::make_shared<FakeArm>("Arm", "1", Script{}); };
    qel::DeviceLoader loader({keyed.Family()}, deviceLock, sink);
    ASSERT_TRUE(loader.RunCycle().has_value());
    // One visibility report for one cycle, true because an IEmergencyStop device was registered.
    ASSERT_EQ(sink.visibility.size(), 1u);
    EXPECT_TRUE(sink.visibility.back());

    // Unplugged: the next cycle's prune drops it and the panel goes.
    keyed.Makers.clear();
    {
        // The shared registry lock is held while the arm is looked up and changed.
        const auto lock = qel::LockDevicesShared();
        // The registry holds LegacyDevice pointers, so the cast recovers the fake to script it.
        auto arm = std::dynamic_pointer_cast<FakeDevice>(qel::FindDevice("{Maker}{1}"));
        ASSERT_NE(arm, nullptr);
        arm->SetAvailable(0);
    }
    ASSERT_TRUE(loader.RunCycle().has_value());
    // The prune dropped the arm, so the panel is reported hidden.
    EXPECT_FALSE(sink.visibility.back());
}

TEST_F(DeviceLoaderTest, IncompatibleAdapterShowsTheBoxAndTheWalkGoesOn)
{
    // Index 1 is of the incompatible board type, index 3 does not open and
    // says why: the walk ends there as at any index that does not open (the
    // walk asks TryOpen, so the reason ends nothing else).
    std::map<int, int> made;
    // Board types for indices 0, 1 and 2; index 1 gets 1515.
    const std::vector<int> types{7, 1515, 8};
    auto family = qel::MakeIndexedAdapterFamily(
        "V1", {.Make = [&](int index) -> std::shared_ptr<qel::LegacyDevice> {
                   ++made[index];
                   // Indices 0 to 2 open and index 3 does not, so the walk stops there and index 4
                   // is never made.
                   const bool opens = index < 3;
                   auto device = std::make_shared<FakeDevice>(
                       fmt::format("V1-{}", index), std::to_string(index),
                       Script{.Opens = opens, .Available = 1,
                              .BoardType = opens ? std::optional(types[index]) : std::nullopt});
                   // Every device gets a reason, but TryOpen returns it only when the device is
                   // closed.
                   device->SayWhyNotOpen("no adapter at this index");
                   return device;
               },
               .BoardType = [](qel::LegacyDevice& device) { return dynamic_cast<FakeDevice&>(device).BoardType(); }});
    qel::DeviceLoader loader({family}, deviceLock, sink);

    ASSERT_TRUE(loader.RunCycle().has_value());
    // One box for the one incompatible adapter, and the walk still registers index 2 after it.
    EXPECT_EQ(sink.boxes, 1);
    EXPECT_TRUE(Registered("V1-0"));
    EXPECT_FALSE(Registered("V1-1"));
    EXPECT_TRUE(Registered("V1-2"));

    // Connected adapters are not made again; the incompatible one is, and
    // the box comes again.
    ASSERT_TRUE(loader.RunCycle().has_value());
    EXPECT_EQ(sink.boxes, 2);
    EXPECT_EQ(made[0], 1);
    // The incompatible adapter is not kept, so it is made again each pass; index 3 is probed again
    // because the walk runs to the first index that does not open.
    EXPECT_EQ(made[1], 2);
    EXPECT_EQ(made[2], 1);
    EXPECT_EQ(made[3], 2);
    EXPECT_EQ(made.count(4), 0u);
}

TEST_F(DeviceLoaderTest, OnceFamilyMakesItsDevicesInTheFirstCycleOnly)
{
    int scanners = 0;
    int analyzers = 0;
    auto family = qel::MakeOnceFamily(
        "Simulated", {[&] { ++scanners; return std::make_shared<FakeScanner>("Sim scanner", "S", Script{}); },
                      [&] { ++analyzers; return std::make_shared<FakeAnalyzer>("Sim analyzer", "A", Script{}); }});
    qel::DeviceLoader loader({family}, deviceLock, sink);
    ASSERT_TRUE(loader.RunCycle().has_value());
    EXPECT_TRUE(Registered("Sim scanner"));
    EXPECT_TRUE(Registered("Sim analyzer"));
    // Dropped, and still not made again.
    qel::UnregisterDevice("{Maker}{S}");
    ASSERT_TRUE(loader.RunCycle().has_value());
    // Each maker ran once, even though one device is gone.
    EXPECT_EQ(scanners, 1);
    EXPECT_EQ(analyzers, 1);
    EXPECT_FALSE(Registered("Sim scanner"));
}

TEST_F(DeviceLoaderTest, ScanHoldingTheDeviceLockHoldsOffEnumeration)
{
    std::atomic<int> enumerations{0};
    qel::DeviceFamily family{"Counting", [&](qel::LoaderCycle&) { ++enumerations; }, {}};
    qel::DeviceLoader loader({family}, deviceLock, sink);

    // A shared lock alone blocks the cycle, so the cycle takes the device lock exclusively before
    // it enumerates.
    std::shared_lock scan(deviceLock);
    auto cycle = std::async(std::launch::async, [&] { return loader.RunCycle(); });
    // After 200 ms the cycle is still waiting and has not enumerated.
    EXPECT_EQ(cycle.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(enumerations.load(), 0);
    scan.unlock();
    // Once the lock is released, the cycle ends normally and enumerates once.
    ASSERT_EQ(cycle.wait_for(sondrake::test::Scaled(30s)), std::future_status::ready);
    EXPECT_TRUE(cycle.get().has_value());
    EXPECT_EQ(enumerations.load(), 1);
}

TEST_F(DeviceLoaderTest, FailuresEitherSkipTheFamilyOrRestartTheCycle)
{
    int later = 0;
    // "{}" in the failure format is filled with what(), giving "Discovery failure: no route".
    std::vector<qel::DeviceFamily> families{
        {"Discovery", [](qel::LoaderCycle&) { throw std::runtime_error("no route"); }, "Discovery failure: {}"},
        {"Later", [&](qel::LoaderCycle&) { ++later; }, {}},
    };
    qel::DeviceLoader tolerant(families, deviceLock, sink);
    // With a format, the failing family is logged and skipped, "Later" still runs, and no status
    // text is posted.
    ASSERT_TRUE(tolerant.RunCycle().has_value());
    EXPECT_EQ(later, 1);
    EXPECT_TRUE(Logged("Error: Discovery failure: no route"));
    EXPECT_TRUE(sink.texts.empty());

    // An empty format makes the failure end the whole cycle: RunCycle returns nothing, "Later" is
    // not reached, and the sink gets "Devices unavailable: " plus what().
    families[0].FailureFormat.clear();
    qel::DeviceLoader strict(families, deviceLock, sink);
    EXPECT_FALSE(strict.RunCycle().has_value());
    EXPECT_EQ(later, 1);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "Devices unavailable: no route");
    EXPECT_TRUE(Logged("Error: An error occurred while refreshing devices: no route"));
    // The cycle let its lock go.
    EXPECT_TRUE(deviceLock.try_lock());
    deviceLock.unlock();
}

// A throw that is no std::exception escapes the cycle's own catch: it ends
// the loader's run with a log line instead of taking the process down.
TEST_F(DeviceLoaderTest, WhatEscapesACycleEndsTheRunWithALogLine)
{
    // An int throw is not a std::exception, so the cycle's own catch lets it through.
    std::vector<qel::DeviceFamily> families{{"Odd", [](qel::LoaderCycle&) { throw 7; }, {}}};
    qel::DeviceLoader loader(families, deviceLock, sink);
    const std::stop_token stop; // never requested: only the throw ends the run
    auto run = std::async(std::launch::async, [&] { loader.Run(stop); });
    ASSERT_EQ(run.wait_for(sondrake::test::Scaled(30s)), std::future_status::ready);
    run.get();
    // The log line names the thread by DeviceLoader::kThreadName.
    EXPECT_TRUE(Logged("Error: The thread \"SDX2: App Device Loader\" failed: unknown exception"));
    // The cycle let its lock go.
    EXPECT_TRUE(deviceLock.try_lock());
    deviceLock.unlock();
}

// A device whose Open waits, as an arm that accepted the connection and
// never answers does, until its opening is cancelled (or, bounded, for 20 s:
// the wait a driver without a cancel would keep).
class HangingDevice final : public FakeDevice {
public:
    HangingDevice(std::string name, std::string serial, std::atomic<int>& waiting)
        : FakeDevice(std::move(name), std::move(serial), Script{}), waiting_(waiting)
    {
    }
    // The count goes up and waiters are notified before the wait, so the ender can tell when every
    // helper is inside an opening.
    qel::OpenResult TryOpen() override
    {
        std::unique_lock lock(lock_);
        ++waiting_;
        waiting_.notify_all();
        // The predicate is checked under lock_, so a cancel made before the wait starts is still
        // seen; a timeout means the device opens.
        if (wake_.wait_for(lock, sondrake::test::Scaled(20s), [this] { return cancelled_; }))
            return qel::NotOpened("cancelled");
        return {};
    }
    // cancelled_ is set under the same lock the waiter checks, so the wakeup cannot fall between
    // its check and its wait.
    void CancelOpen() override
    {
        const std::scoped_lock lock(lock_);
        cancelled_ = true;
        wake_.notify_all();
    }
    bool Cancelled()
    {
        const std::scoped_lock lock(lock_);
        return cancelled_;
    }

private:
    std::atomic<int>& waiting_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool cancelled_ = false;
};

// The program ends while the connection pass waits for silent devices: the
// stop cancels the openings under way, takes no further candidate, and the
// cycle logs nothing for them, so that the program's end follows the pass
// at once instead of the devices' time limits, and nothing comes after it.
TEST_F(DeviceLoaderTest, AStopCancelsTheOpeningsUnderWayTakesNoFurtherCandidateAndLogsNothing)
{
    std::atomic<int> waiting{0};
    std::vector<std::shared_ptr<HangingDevice>> hanging;
    int laterOpened = 0;
    class Counting final : public FakeDevice {
    public:
        explicit Counting(int& opened) : FakeDevice("Later", "9", Script{}), opened_(opened) {}
        // Counts every opening, so any open after the stop shows up as a non-zero count.
        qel::OpenResult TryOpen() override { return ++opened_, qel::OpenResult(); }

    private:
        int& opened_;
    };
    KeyedFamily keyed;
    // One hanging device per helper thread, so every helper is blocked at once.
    for (int key = 0; key < static_cast<int>(qel::DeviceLoader::kHelperThreads); ++key)
        keyed.Makers[key] = [&, key] {
            hanging.push_back(std::make_shared<HangingDevice>("Silent", std::to_string(key), waiting));
            return hanging.back();
        };
    // Taken only once a helper is free again.
    keyed.Makers[99] = [&] { return std::make_shared<Counting>(laterOpened); };
    qel::DeviceLoader loader({keyed.Family()}, deviceLock, sink);

    std::stop_source stop;
    std::jthread ender([&] {
        // Every helper waits in an opening: the program ends now.
        for (int now = waiting.load(); now < static_cast<int>(qel::DeviceLoader::kHelperThreads); now = waiting.load())
            waiting.wait(now);
        stop.request_stop();
    });
    // The wake time is not checked; the point is that the call returns.
    loader.RunCycle(stop.get_token());

    // Every hanging maker ran, so each helper took a candidate before the stop.
    ASSERT_EQ(hanging.size(), qel::DeviceLoader::kHelperThreads);
    for (const auto& device : hanging)
        EXPECT_TRUE(device->Cancelled()) << device->GetSerial();
    EXPECT_EQ(laterOpened, 0) << "a candidate was taken after the stop";
    // Cancelled openings register nothing.
    EXPECT_TRUE(qel::RegisteredDevices().empty());
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("Failed to connect"), std::string::npos) << line;
}

// The clock's Now gives the cycle start on its first call and start plus the pass time after that.
TEST_F(DeviceLoaderTest, PacingKeepsTwoSecondsAfterTheCycleAndFiveBetweenPasses)
{
    using TimePoint = qel::LoaderClock::TimePoint;
    const TimePoint start{std::chrono::hours(1)};
    struct Case {
        std::chrono::milliseconds PassTakes;
        std::chrono::milliseconds WakeAfterStart;
    };
    // The wake time is the later of start + 5 s and end + 2 s: 0 ms gives 5000 ms, 2500 ms gives
    // max(5000, 4500) = 5000 ms, 4000 ms gives max(5000, 6000) = 6000 ms, and 9000 ms gives 11000
    // ms.
    for (const Case& c : {Case{0ms, 5000ms}, Case{2500ms, 5000ms}, Case{4000ms, 6000ms}, Case{9000ms, 11000ms}}) {
        int calls = 0;
        qel::LoaderClock clock;
        clock.Now = [&] { return calls++ == 0 ? start : start + c.PassTakes; };
        qel::DeviceLoader loader({}, deviceLock, sink, clock);
        const auto wake = loader.RunCycle();
        ASSERT_TRUE(wake.has_value());
        EXPECT_EQ(*wake - start, c.WakeAfterStart) << c.PassTakes.count();
    }
}

TEST(DeviceStatusText, NamesScannersAndAnalyzersSortedOnce)
{
    // Each fake's name doubles as its serial.
    const auto scanner = [](std::string name) { return std::make_shared<FakeScanner>(name, name, Script{}); };
    const auto analyzer = [](std::string name) { return std::make_shared<FakeAnalyzer>(name, name, Script{}); };
    const auto other = std::make_shared<FakeDevice>("Other", "o", Script{});
    struct Case {
        std::vector<std::shared_ptr<qel::LegacyDevice>> Devices;
        std::string Text;
    };
    const std::vector<Case> cases{
        {{}, "Connected scanners : None; Connected analyzers : None"},
        {{scanner("A")}, "Connected scanners : [A]; Connected analyzers : None"},
        {{analyzer("Z"), scanner("b"), scanner("B"), scanner("B"), other},
         "Connected scanners : [B, b]; Connected analyzers : [Z]"},
    };
    for (const Case& c : cases) {
        // QueryInfo sets the names that FormatDeviceStatus prints.
        for (const auto& device : c.Devices)
            device->QueryInfo();
        EXPECT_EQ(qel::FormatDeviceStatus(c.Devices), c.Text);
    }
}

TEST(VisaResourceList, MergesSortedWithoutDuplicates)
{
    // The two lists are merged, the shared "TCPIP0::b::INSTR" is kept once, and the result is
    // sorted by byte order.
    EXPECT_EQ(qel::ListVisaResources({"USB0::2::INSTR", "TCPIP0::b::INSTR"}, {"TCPIP0::b::INSTR", "ASRL1::INSTR"}),
              (std::vector<std::string>{"ASRL1::INSTR", "TCPIP0::b::INSTR", "USB0::2::INSTR"}));
    EXPECT_TRUE(qel::ListVisaResources({}, {}).empty());
}

// Carries a status code for StatusOf to read, as a VISA error would.
struct FakeVisaError : std::runtime_error {
    FakeVisaError(int code, const std::string& text) : std::runtime_error(text), Code(code) {}
    int Code;
};

class VisaPassTest : public DeviceLoaderTest {
protected:
    // found is what FindResources returns, manual is the added addresses, resolutions counts
    // lookups per host, made records each resource passed to MakeAnalyzer, and failure, when set,
    // throws from inside FindResources.
    std::vector<std::string> found;
    std::vector<std::string> manual;
    std::map<std::string, int> resolutions;
    std::vector<std::string> made;
    std::function<void()> failure;

    qel::DeviceFamily Family()
    {
        return qel::MakeVisaFamily({
            .FindResources = [this] {
                if (failure)
                    failure();
                return found;
            },
            .ManualAddresses = [this] { return manual; },
            .Resolve = [this](std::string_view host) -> std::optional<std::string> {
                ++resolutions[std::string(host)];
                // Only these two hosts resolve; any other lookup fails.
                if (host == "localhost" || host == "127.0.0.1")
                    return "127.0.0.1";
                return std::nullopt;
            },
            .MakeAnalyzer = [this](const std::string& resource) -> std::shared_ptr<qel::LegacyDevice> {
                made.push_back(resource);
                return std::make_shared<FakeAnalyzer>(resource, resource, Script{});
            },
            .StatusOf = [](const std::exception& error) -> std::optional<std::int32_t> {
                if (const auto* visa = dynamic_cast<const FakeVisaError*>(&error))
                    return visa->Code;
                return std::nullopt;
            },
        });
    }
};

TEST_F(VisaPassTest, OneInstrumentPerResolvedAddressAndHostsResolvedOnce)
{
    // localhost appears in both lists, nowhere.invalid cannot be resolved, and the socket resource
    // is already written as an address.
    found = {"TCPIP0::localhost::inst0::INSTR", "TCPIP0::127.0.0.1::5025::SOCKET", "TCPIP0::nowhere.invalid::INSTR"};
    manual = {"TCPIP0::localhost::inst0::INSTR", "USB0::0x1::0x2::SN::INSTR"};
    qel::DeviceLoader loader({Family()}, deviceLock, sink);
    ASSERT_TRUE(loader.RunCycle().has_value());
    // The second pass makes nothing new and does not look localhost up again.
    ASSERT_TRUE(loader.RunCycle().has_value());
    // Sorted: the address form comes first and takes the key 127.0.0.1.
    EXPECT_EQ(made, (std::vector<std::string>{"TCPIP0::127.0.0.1::5025::SOCKET", "USB0::0x1::0x2::SN::INSTR"}));
    EXPECT_EQ(resolutions["localhost"], 1);
    // A failed lookup is tried again in the next pass.
    EXPECT_EQ(resolutions["nowhere.invalid"], 2);
    // The warning is not logged because resources were found.
    EXPECT_EQ(CountLogged("Warning: No NI-VISA devices were reported by Connection Expert/MAX/UltraSigma on "
                          "initialization."),
              0);
}

// A host whose name could not be looked up at first (its instrument or the
// name server not up yet) is found once the lookup works.
TEST_F(VisaPassTest, HostWhoseFirstLookupFailedIsFoundInALaterPass)
{
    found = {"TCPIP0::late::inst0::INSTR"};
    int lookups = 0;
    qel::DeviceLoader loader(
        {qel::MakeVisaFamily({
            .FindResources = [this] { return found; },
            .ManualAddresses = {},
            .Resolve = [&](std::string_view) -> std::optional<std::string> {
                // The first two lookups fail and the third returns the address.
                return ++lookups >= 3 ? std::optional<std::string>("127.0.0.1") : std::nullopt;
            },
            .MakeAnalyzer = [this](const std::string& resource) -> std::shared_ptr<qel::LegacyDevice> {
                made.push_back(resource);
                return std::make_shared<FakeAnalyzer>(resource, resource, Script{});
            },
            .StatusOf = {},
        })},
        deviceLock, sink);
    // The device is made in the third pass, and the fourth does no lookup.
    for (int pass = 0; pass < 4; ++pass)
        ASSERT_TRUE(loader.RunCycle().has_value());
    EXPECT_EQ(made, (std::vector<std::string>{"TCPIP0::127.0.0.1::inst0::INSTR"}));
    // Found once, the address is kept: no lookup after the third.
    EXPECT_EQ(lookups, 3);
}

TEST_F(VisaPassTest, HostNameAloneIsRewrittenToItsAddress)
{
    found = {"TCPIP0::localhost::inst0::INSTR"};
    qel::DeviceLoader loader({Family()}, deviceLock, sink);
    ASSERT_TRUE(loader.RunCycle().has_value());
    // The host name in the resource string is replaced by its resolved address.
    EXPECT_EQ(made, (std::vector<std::string>{"TCPIP0::127.0.0.1::inst0::INSTR"}));
}

TEST_F(VisaPassTest, SameStatusLoggedOnceOtherFailuresEveryTimeAndTheWarningOnce)
{
    // Captured by reference, so changing it changes the status that the next throw carries.
    int code = 5;
    failure = [&] { throw FakeVisaError(code, "bus error"); };
    qel::DeviceLoader loader({Family()}, deviceLock, sink);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(loader.RunCycle().has_value());
    // Three passes with status 5 log one line.
    EXPECT_EQ(CountLogged("Error: Failed to get devices from VISA: bus error"), 1);
    code = 6;
    ASSERT_TRUE(loader.RunCycle().has_value());
    // Status 6 differs from the last one, so the line is logged again.
    EXPECT_EQ(CountLogged("Error: Failed to get devices from VISA: bus error"), 2);
    failure = [] { throw std::runtime_error("other"); };
    ASSERT_TRUE(loader.RunCycle().has_value());
    ASSERT_TRUE(loader.RunCycle().has_value());
    // An error with no status is logged in each of the two passes.
    EXPECT_EQ(CountLogged("Error: Failed to get devices from VISA: other"), 2);
    // Logged once across every failing pass.
    EXPECT_EQ(CountLogged("Warning: No NI-VISA devices were reported by Connection Expert/MAX/UltraSigma on "
                          "initialization."),
              1);
    // These failures do not end the cycle, so no status text reaches the sink.
    EXPECT_TRUE(sink.texts.empty());
}

} // namespace
