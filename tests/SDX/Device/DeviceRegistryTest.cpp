/*
 * Tests the process-wide device registry. RegisterDevice probes a device by opening it, querying
 * its name, manufacturer and serial, and closing it again, then stores it under the key
 * "{manufacturer}{serial}". The lookups hand the device back only for its own role. ProbedDevice
 * scripts how the probe goes and records each call it gets, while TestScanner and TestAnalyzer
 * give it the two roles. The fixture unregisters the keys the tests use and checks that the device
 * count is back to its starting value. The live-tracking scanner kind is answered by a replaceable
 * lookup function, not by the registry map.
 */
#include "SDX/Device/DeviceRegistry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A device of either role whose probe answers a test scripts.
enum class Probe { Qualifies, OpenFails, OpenThrows, OpenAndCloseThrow, NoSerial, NoName, NoManufacturer, ThrowsInt };

// The template over the role base lets one scripted probe serve both TestScanner and TestAnalyzer.
template <typename Role>
class ProbedDevice : public Role {
public:
    ProbedDevice(Probe probe, std::string manufacturer, std::string serial)
        : probe_(probe), reportedManufacturer_(std::move(manufacturer)), reportedSerial_(std::move(serial))
    {
    }

    // Only the bool Open, as a driver written against the role alone has:
    // the registry asks it through the default TryOpen.
    bool Open() override
    {
        calls.push_back("Open");
        // The default branch covers Qualifies and the three missing-field probes, which open
        // successfully and fall short only later, in QueryInfo.
        switch (probe_) {
        case Probe::OpenFails: return false;
        case Probe::OpenThrows:
        case Probe::OpenAndCloseThrow: throw std::runtime_error("no answer");
        // It throws an int, which is no std::exception, to show that the registry lets such a
        // throw through.
        case Probe::ThrowsInt: throw 7;
        default: return true;
        }
    }
    void Close() override
    {
        calls.push_back("Close");
        // Only OpenAndCloseThrow fails here, to show that a Close failure after a failed Open does
        // not escape registration.
        if (probe_ == Probe::OpenAndCloseThrow)
            throw std::runtime_error("close failed");
    }
    bool IsConnected() override { return false; }
    void QueryInfo() override
    {
        calls.push_back("QueryInfo");
        // Each missing-field probe blanks just one of the three fields the registry requires.
        this->name_ = probe_ == Probe::NoName ? "" : "Device";
        this->manufacturer_ = probe_ == Probe::NoManufacturer ? "" : reportedManufacturer_;
        this->serial_ = probe_ == Probe::NoSerial ? "" : reportedSerial_;
    }

    // The calls are public so the tests can compare the exact call sequence.
    std::vector<std::string> calls;

private:
    Probe probe_;
    std::string reportedManufacturer_;
    std::string reportedSerial_;
};

class TestScanner final : public ProbedDevice<qel::Scanner> {
public:
    using ProbedDevice::ProbedDevice;
    qel::ScanStatus NextScanPosition() override { return qel::ScanStatus::Finished; }
    qel::Vector<float, 3> GetPosition() override { return {}; }
    const qel::ScannerState* GetState() const override { return nullptr; }
    qel::ScannerState* GetState() override { return nullptr; }
    void SetState(const qel::ScannerState*) override {}
};

class TestAnalyzer final : public ProbedDevice<qel::Analyzer> {
public:
    using ProbedDevice::ProbedDevice;
    std::pair<qel::Frequency, qel::Frequency> GetFrequencyRange() override { return {}; }
    std::vector<qel::DecibelMilliwatts> GetMeasurement() override { return {}; }
    void SetAnalyzerParameters(const qel::AnalyzerParameters*) override {}
};

std::size_t CountDevices()
{
    // The shared lock is held for the whole walk from DevicesBegin to DevicesEnd.
    const auto lock = qel::LockDevicesShared();
    return static_cast<std::size_t>(std::distance(qel::DevicesBegin(), qel::DevicesEnd()));
}

// Every test leaves the process-wide registry as it found it.
class DeviceRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = CountDevices(); }
    void TearDown() override
    {
        // Unregistering a key that was never registered only answers false, so the fixture can
        // always clear all three keys. The count check then catches any other entry a test left
        // behind.
        for (const char* key : {"{Maker}{S1}", "{Maker}{S2}", "{Maker}{A1}"})
            qel::UnregisterDevice(key);
        EXPECT_EQ(CountDevices(), before_);
    }

private:
    std::size_t before_ = 0;
};

TEST_F(DeviceRegistryTest, ProbeDecidesRegistrationAndAlwaysClosesWhatItOpened)
{
    struct Case {
        Probe probe;
        bool registered;
        std::vector<std::string> calls;
        std::string why; // what the device loader logs
    };
    const std::string unnamed = "it did not report its name, manufacturer and serial number";
    // Traced rows: only a failed Open skips Close. An Open that throws still gets Close, and its
    // text becomes the reason. A Close that throws as well is swallowed, and the reason stays
    // Open's. A probe that lacks any one of name, manufacturer or serial is refused after
    // QueryInfo and Close.
    const std::vector<Case> cases = {
        {Probe::Qualifies, true, {"Open", "QueryInfo", "Close"}, ""},
        {Probe::OpenFails, false, {"Open"}, "it did not open"},
        {Probe::OpenThrows, false, {"Open", "Close"}, "no answer"},
        {Probe::OpenAndCloseThrow, false, {"Open", "Close"}, "no answer"}, // logged, not thrown
        {Probe::NoSerial, false, {"Open", "QueryInfo", "Close"}, unnamed},
        {Probe::NoName, false, {"Open", "QueryInfo", "Close"}, unnamed},
        {Probe::NoManufacturer, false, {"Open", "QueryInfo", "Close"}, unnamed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.probe));
        auto device = std::make_shared<TestScanner>(c.probe, "Maker", "S1");
        std::string why;
        // why receives the refusal reason and stays empty on success.
        const auto answer = qel::RegisterDevice(device, why);
        EXPECT_EQ(answer != nullptr, c.registered);
        EXPECT_EQ(device->calls, c.calls);
        EXPECT_EQ(why, c.why);
        {
            const auto lock = qel::LockDevicesShared();
            // FindDevice, FindAnalyzer and the first-key queries are called here while the shared
            // lock is held; FindScanner is called without it.
            EXPECT_EQ(qel::FindDevice("{Maker}{S1}") != nullptr, c.registered);
        }
        // The usage lock is free again whatever the outcome.
        EXPECT_TRUE(device->GetUsageLock().try_lock());
        // This releases the lock taken by try_lock, so the next row starts with it free.
        device->GetUsageLock().unlock();
        // Each row starts from an empty key.
        qel::UnregisterDevice("{Maker}{S1}");
    }
}

TEST_F(DeviceRegistryTest, ForeignExceptionPropagatesWithTheUsageLockReleased)
{
    auto device = std::make_shared<TestScanner>(Probe::ThrowsInt, "Maker", "S1");
    // The int from Open is neither caught nor turned into a reason, yet the usage lock is released
    // and nothing gets registered.
    EXPECT_THROW(qel::RegisterDevice(device), int);
    EXPECT_TRUE(device->GetUsageLock().try_lock());
    device->GetUsageLock().unlock();
    EXPECT_EQ(qel::FindScanner("{Maker}{S1}", qel::ScannerKind::Device), nullptr);
}

TEST_F(DeviceRegistryTest, SecondRegistrationUnderTheSameKeyReplacesTheFirst)
{
    auto first = std::make_shared<TestScanner>(Probe::Qualifies, "Maker", "S1");
    auto second = std::make_shared<TestScanner>(Probe::Qualifies, "Maker", "S1");
    // RegisterDevice returns the stored pointer on success.
    ASSERT_EQ(qel::RegisterDevice(first), first);
    ASSERT_EQ(qel::RegisterDevice(second), second);
    EXPECT_EQ(qel::FindScanner("{Maker}{S1}", qel::ScannerKind::Device), second);
    // A use_count of 1 means only the test's own pointer is left, so the registry dropped the
    // device that was replaced.
    EXPECT_EQ(first.use_count(), 1); // the registry let go of the first
    EXPECT_EQ(qel::MakeDeviceKey(*second), "{Maker}{S1}");
}

TEST_F(DeviceRegistryTest, LookupsAnswerOnlyTheRequestedRole)
{
    auto scanner = std::make_shared<TestScanner>(Probe::Qualifies, "Maker", "S1");
    auto analyzer = std::make_shared<TestAnalyzer>(Probe::Qualifies, "Maker", "A1");
    ASSERT_TRUE(qel::RegisterDevice(scanner));
    ASSERT_TRUE(qel::RegisterDevice(analyzer));

    EXPECT_EQ(qel::FindScanner("{Maker}{S1}", qel::ScannerKind::Device), scanner);
    // The analyzer's key holds an entry, but not of the scanner role, so FindScanner answers null.
    EXPECT_EQ(qel::FindScanner("{Maker}{A1}", qel::ScannerKind::Device), nullptr);
    EXPECT_EQ(qel::FindScanner("{Maker}{S9}", qel::ScannerKind::Device), nullptr);
    // A kind outside the enum's named values finds nothing.
    EXPECT_EQ(qel::FindScanner("{Maker}{S1}", static_cast<qel::ScannerKind>(7)), nullptr);

    const auto lock = qel::LockDevicesShared();
    EXPECT_EQ(qel::FindAnalyzer("{Maker}{A1}"), analyzer);
    EXPECT_EQ(qel::FindAnalyzer("{Maker}{S1}"), nullptr);
    EXPECT_EQ(qel::FindAnalyzer("{Maker}{A9}"), nullptr);
}

TEST_F(DeviceRegistryTest, FirstKeyOfARoleFollowsKeyOrderNotRegistrationOrder)
{
    // This reads both first keys under a single shared lock.
    const auto firstKeys = [] {
        const auto lock = qel::LockDevicesShared();
        return std::pair(qel::FirstScannerKey(), qel::FirstAnalyzerKey());
    };
    // The expected keys hold only if no other test left devices behind.
    ASSERT_EQ(CountDevices(), 0u) << "the expectations below assume an empty registry";
    EXPECT_EQ(firstKeys(), std::pair(std::string(), std::string()));

    // The analyzer's key sorts first, so the scanner answer skips a device
    // of the other role.
    ASSERT_TRUE(qel::RegisterDevice(std::make_shared<TestScanner>(Probe::Qualifies, "Maker", "S2")));
    ASSERT_TRUE(qel::RegisterDevice(std::make_shared<TestAnalyzer>(Probe::Qualifies, "Maker", "A1")));
    EXPECT_EQ(firstKeys(), std::pair(std::string("{Maker}{S2}"), std::string("{Maker}{A1}")));

    // "{Maker}{S1}" sorts before "{Maker}{S2}", so the scanner registered later becomes the first
    // scanner key.
    ASSERT_TRUE(qel::RegisterDevice(std::make_shared<TestScanner>(Probe::Qualifies, "Maker", "S1")));
    EXPECT_EQ(firstKeys().first, "{Maker}{S1}");

    qel::UnregisterDevice("{Maker}{A1}");
    // With the only analyzer gone, its first key is empty again.
    EXPECT_EQ(firstKeys(), std::pair(std::string("{Maker}{S1}"), std::string()));
}

// These globals hold state for LookUpCamera, a free function that cannot capture any; the test
// resets them around its use.
std::atomic<int> liveTrackingCalls{0};
std::shared_ptr<qel::Scanner> liveTrackingScanner;

std::shared_ptr<qel::Scanner> LookUpCamera(const std::string& cameraKey)
{
    ++liveTrackingCalls;
    return cameraKey == "camera-1" ? liveTrackingScanner : nullptr;
}

TEST_F(DeviceRegistryTest, LiveTrackingKindAsksTheCameraLookupAndNeverTheMap)
{
    auto registered = std::make_shared<TestScanner>(Probe::Qualifies, "Maker", "S1");
    ASSERT_TRUE(qel::RegisterDevice(registered));

    // Without a live-tracking driver nothing is found, even for a key that
    // the map holds.
    const auto previous = qel::SetLiveTrackingLookup(nullptr);
    EXPECT_EQ(qel::FindScanner("{Maker}{S1}", qel::ScannerKind::LiveTracking), nullptr);

    liveTrackingScanner = std::make_shared<TestScanner>(Probe::Qualifies, "Cam", "C1");
    liveTrackingCalls = 0;
    qel::SetLiveTrackingLookup(&LookUpCamera);
    EXPECT_EQ(qel::FindScanner("camera-1", qel::ScannerKind::LiveTracking), liveTrackingScanner);
    // The registered key goes to the camera lookup as well, which answers null for it; two calls
    // and no fallback to the map show this.
    EXPECT_EQ(qel::FindScanner("{Maker}{S1}", qel::ScannerKind::LiveTracking), nullptr);
    EXPECT_EQ(liveTrackingCalls.load(), 2);

    qel::SetLiveTrackingLookup(previous);
    liveTrackingScanner.reset();
}

TEST_F(DeviceRegistryTest, UnregisterAnswersWhetherAnEntryWasErased)
{
    // Nothing is stored under the key yet, so the answer is false.
    EXPECT_FALSE(qel::UnregisterDevice("{Maker}{S2}"));
    auto device = std::make_shared<TestScanner>(Probe::Qualifies, "Maker", "S2");
    ASSERT_TRUE(qel::RegisterDevice(device));
    EXPECT_TRUE(qel::UnregisterDevice("{Maker}{S2}"));
    // The entry is already erased, so a second unregister answers false.
    EXPECT_FALSE(qel::UnregisterDevice("{Maker}{S2}"));
    // A reference taken before keeps the device alive.
    EXPECT_EQ(device->GetSerial(), "S2");
}

} // namespace
