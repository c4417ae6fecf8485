/*
 * Checks the SA44/SA124 driver over a fake vendor library, much as the BB60 tests do: the settings
 * body and its type tag, enumeration and names by device type, opening under various library
 * statuses, set-up calls, bin handling, sweep retries, and unplugging. Each fixture test gets a
 * fresh fake. Ready opens a driver, gives it settings and runs set-up, so each test starts from a
 * unit that is ready to sweep. The last test runs only when the fake libraries are hidden, and
 * checks that each family reports its absence just once.
 */
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBB.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSA.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Visa/LogCapture.hpp"
#include "fakes/signalhound/FakeSignalHound.hpp"

#include <gtest/gtest.h>
#include "common/ErrorCodes.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using sondrake::test::FakeSA;
using sondrake::test::LogCapture;

// Exact match of a whole line, as in the BB60 tests.
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SignalHoundSAParametersTest, BodyIsTheBaseThenTheReferenceLevel)
{
    // The SA body is the 27 base bytes plus the 4-byte level only. The bytes 00 00 20 c1 are
    // -10.0f, as the comment beside it gives.
    qel::SignalHoundSAParameters parameters;
    parameters.ReferenceLevel = -10.0f; // 0xC1200000
    parameters.StopFrequency = 4.4e9;
    const std::string body = parameters.Serialize();
    ASSERT_EQ(body.size(), 27u + 4u);
    EXPECT_EQ(body.substr(27), std::string("\x00\x00\x20\xc1", 4));

    std::string stream;
    qel::SerializeObject(stream, &parameters);
    std::string_view cursor = stream;
    // Read back through the generic reader by its tag, the body must give the SA class with the
    // level and stop frequency unchanged.
    const auto read = qel::DeserializeAnalyzerParameters(cursor, qel::SerializeInfo{.version = 14});
    const auto* sa = dynamic_cast<const qel::SignalHoundSAParameters*>(read.get());
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa->GetTypeTag(), "SignalHoundSAAP");
    EXPECT_EQ(sa->ReferenceLevel, -10.0f);
    EXPECT_EQ(sa->StopFrequency, 4.4e9);
}

class SignalHoundSATest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("SONDRAKE_NO_VENDOR_LIBRARIES") != nullptr)
            GTEST_SKIP() << "run without the fake libraries";
        fake_.emplace();
    }

    std::unique_ptr<qel::SignalHoundSA> Ready(int serial, const qel::SignalHoundSAParameters& parameters = {})
    {
        auto driver = std::make_unique<qel::SignalHoundSA>(serial);
        EXPECT_TRUE(driver->Open());
        driver->SetAnalyzerParameters(&parameters);
        driver->InitAnalyzer();
        return driver;
    }

    std::optional<FakeSA> fake_;
};

TEST_F(SignalHoundSATest, EnumerateAndNamesByDeviceType)
{
    // Types 1 to 4 have model names, while types 0 and 5 give empty names. Enumerate lists the
    // units in the order they were added, not sorted.
    const std::pair<int, std::string> types[] = {
        {1, "SA44"}, {2, "SA44B"}, {3, "SA124A"}, {4, "SA124B"}, {0, ""}, {5, ""}};
    for (const auto& [type, name] : types)
        fake_->AddUnit(16000 + type, type);
    EXPECT_EQ(qel::SignalHoundSA::Enumerate(), (std::vector<int>{16001, 16002, 16003, 16004, 16000, 16005}));
    for (const auto& [type, name] : types) {
        // Each driver is local to one iteration, so its destructor closes the unit before the next
        // one opens.
        qel::SignalHoundSA driver(16000 + type);
        ASSERT_TRUE(driver.Open());
        driver.QueryInfo();
        EXPECT_EQ(driver.GetName(), name) << type;
        EXPECT_EQ(driver.GetManufacturer(), "SignalHound");
        EXPECT_EQ(driver.GetSerial(), std::to_string(16000 + type));
    }
    EXPECT_EQ(fake_->OpenHandles(), 0); // each closed by its destructor
}

TEST_F(SignalHoundSATest, OpenFollowsTheStatusOfTheLibrary)
{
    qel::SignalHoundSA absent(5);
    sondrake::test::ExpectOpenSays(absent, "The SA44/SA124 with serial number 5 was not found.");
    EXPECT_FALSE(absent.IsAvailable());

    fake_->AddUnit(16001, 1);
    {
        LogCapture log;
        // For the SA family, status 3 from the open means the unit has no calibration data. It
        // opens anyway, flagged and with a warning logged.
        fake_->PushStatus("saOpenDeviceBySerialNumber", 3);
        qel::SignalHoundSA uncalibrated(16001);
        EXPECT_TRUE(uncalibrated.Open());
        EXPECT_FALSE(uncalibrated.IsCalibrated());
        EXPECT_TRUE(Contains(log.Lines(), "Warning: SA_API: The device has no calibration data"));
    }
    // Serial -1 opens through saOpenDevice, not the by-serial call. The -6 status is used by that
    // first Open alone, so the second Open on the same driver succeeds.
    fake_->PushStatus("saOpenDevice", -6);
    qel::SignalHoundSA failing(-1);
    EXPECT_THROW(failing.Open(), qel::SignalHoundSAError);
    EXPECT_FALSE(failing.IsConnected());
    EXPECT_TRUE(failing.Open());
    EXPECT_TRUE(failing.IsCalibrated());
    EXPECT_TRUE(failing.IsAvailable());
}

TEST_F(SignalHoundSATest, SetUpConfiguresOneRbwOfSpanForAnEmptyRange)
{
    fake_->AddUnit(16001, 1);
    qel::SignalHoundSAParameters parameters;
    parameters.StartFrequency = 1e9;
    parameters.StopFrequency = 1e9;
    parameters.ResolutionBandwidth = 30e3;
    parameters.ReferenceLevel = -20.0f;
    auto driver = Ready(16001, parameters);
    const auto calls = fake_->CallLog();
    // Only the last 8 calls are compared, which skips the ones made by Open. The empty 1 GHz range
    // is widened to a span of one RBW (30000), and the VBW equals the RBW here.
    const std::vector<std::string> setUp(calls.end() - 8, calls.end());
    EXPECT_EQ(setUp, (std::vector<std::string>{
                         "saConfigAcquisition(0,0,0)",
                         "saConfigCenterSpan(0,1000000000,30000)",
                         "saConfigLevel(0,-20)",
                         "saConfigGainAtten(0,-1,-1,0)",
                         "saConfigSweepCoupling(0,30000,30000,1)",
                         "saConfigProcUnits(0,0)",
                         "saInitiate(0,0,0)",
                         "saQuerySweepInfo(0)",
                     }));
    EXPECT_EQ(driver->GetMeasurement().size(), 2u); // the fake's 3 bins, the first dropped

    qel::SignalHoundSA unset(16001);
    ASSERT_TRUE(unset.Open());
    // A driver without settings refuses both set-up and the range query.
    EXPECT_THROW(unset.InitAnalyzer(), qel::Error);
    EXPECT_THROW(unset.GetFrequencyRange(), qel::Error);
}

TEST_F(SignalHoundSATest, SweepDropsTheFirstBin)
{
    fake_->AddUnit(16001, 1);
    struct Case {
        int length;
        std::size_t points;
    };
    // The first bin is always dropped: 801 bins give 800 points, 2 give 1, and 1, 0 or a negative
    // length give none.
    for (const Case c : {Case{801, 800}, Case{2, 1}, Case{1, 0}, Case{0, 0}, Case{-7, 0}}) {
        fake_->SetTraceLength(c.length);
        auto driver = Ready(16001);
        const auto trace = driver->GetMeasurement();
        EXPECT_EQ(trace.size(), c.points) << c.length;
        if (c.length == 801) {
            // The fake's carrier sits in bin 400, which is value 399 once bin 0 is gone.
            EXPECT_FLOAT_EQ(trace[399].Dbm(), -30.0f);
            EXPECT_LT(trace[400].Dbm(), -90.0f);
        }
    }
    // A length above 2^24 is refused at set-up, as in the BB60 driver.
    fake_->SetTraceLength((1 << 24) + 5);
    qel::SignalHoundSA driver(16001);
    ASSERT_TRUE(driver.Open());
    const qel::SignalHoundSAParameters parameters;
    driver.SetAnalyzerParameters(&parameters);
    EXPECT_THROW(driver.InitAnalyzer(), qel::Error);
}

TEST_F(SignalHoundSATest, SweepStatusesRetryWithWarningsOrFail)
{
    struct Case {
        std::vector<int> statuses;
        std::string error;
        int sweeps;
        int warnings;
    };
    // Status 4 logs a clamp warning and retries, up to 4 sweeps in all, so four in a row end in an
    // error. A -6 after a warning ends the sweep at once, with 2 sweeps made.
    const Case cases[] = {
        {{4, 4, 4}, "", 4, 3},
        {{4, 4, 4, 4}, "The settings were clamped to the device limits", 4, 4},
        {{4, -6}, "The device has not been configured", 2, 1},
    };
    for (const Case& c : cases) {
        fake_->Reset();
        fake_->AddUnit(16001, 1);
        auto driver = Ready(16001);
        for (const int status : c.statuses)
            fake_->PushStatus("saGetSweep_32f", status);
        // The capture starts after Ready, so only warnings from this sweep are counted.
        LogCapture log;
        std::string error;
        std::size_t points = 0;
        try {
            points = driver->GetMeasurement().size();
        } catch (const qel::SignalHoundSAError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        // 2000 points come back when no error is thrown.
        EXPECT_EQ(points, c.error.empty() ? 2000u : 0u);
        const auto calls = fake_->CallLog();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "saGetSweep_32f(0,1,1)"), c.sweeps);
        const auto lines = log.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Warning: SA_API: The settings were clamped to the device limits"),
                  c.warnings);
    }
}

TEST_F(SignalHoundSATest, UnitThatVanishesMidSweepFailsAndIsNoLongerListed)
{
    fake_->AddUnit(16001, 1);
    // The unit answers one sweep and then vanishes, so the second GetMeasurement throws and the
    // enumerated list becomes empty.
    fake_->UnplugAfterFetches(16001, 1);
    auto driver = Ready(16001);
    EXPECT_EQ(driver->GetMeasurement().size(), 2000u);
    EXPECT_THROW(driver->GetMeasurement(), qel::SignalHoundSAError);
    EXPECT_FALSE(driver->IsAvailable());
    EXPECT_TRUE(qel::SignalHoundSA::Enumerate().empty());
}

TEST_F(SignalHoundSATest, LibraryWithoutOneFunctionSwitchesTheFamilyOffWithOneLine)
{
    LogCapture log;
    // As with the BB60, a library missing one function is refused, with a single log line naming
    // the file and the function.
    EXPECT_EQ(qel::sa::LoadApi(SONDRAKE_FAKE_SA_NOSWEEP), nullptr);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix =
        std::string("SA44/SA124 support is off: ") + SONDRAKE_FAKE_SA_NOSWEEP + " could not be loaded (";
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("saGetSweep_32f"), std::string::npos) << lines[0];
}

// Run by the ctest "signalhound_without_libraries" with no library path.
TEST(WithoutVendorLibraries, EnumerateIsEmptyAndTheLogSaysSoOncePerFamily)
{
    // This test needs the fake libraries to be missing, so it skips whenever they are on the path.
    if (std::getenv("SONDRAKE_NO_VENDOR_LIBRARIES") == nullptr)
        GTEST_SKIP() << "the fake libraries are on the search path";
    LogCapture log;
    // Enumerating three times per family must still log only once per family, as the counts at the
    // end check.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(qel::SignalHoundBB::Enumerate().empty());
        EXPECT_TRUE(qel::SignalHoundSA::Enumerate().empty());
    }
    qel::SignalHoundBB bb(1200);
    // Opening a unit of a family whose library is absent reports that family's not-installed text.
    sondrake::test::ExpectOpenSays(bb, qel::BBFamily::kNotInstalled);
    EXPECT_FALSE(bb.IsAvailable());
    qel::SignalHoundSA sa(16001);
    sondrake::test::ExpectOpenSays(sa, qel::SAFamily::kNotInstalled);
    EXPECT_FALSE(sa.IsAvailable());
    const auto lines = log.Lines();
    const auto count = [&lines](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&prefix](const std::string& line) { return line.starts_with(prefix); });
    };
    EXPECT_EQ(count("BB60 support is off: libbb_api.so could not be loaded ("), 1);
    EXPECT_EQ(count("SA44/SA124 support is off: libsa_api.so could not be loaded ("), 1);
    // Only the two notices are logged, nothing from the repeated enumerations or the failed opens.
    EXPECT_EQ(lines.size(), 2u);
}

} // namespace
