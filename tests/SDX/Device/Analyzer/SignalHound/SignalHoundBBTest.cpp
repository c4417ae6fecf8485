/*
 * Checks the BB60 driver at three levels: its stored settings and their byte layout, the pure
 * helpers that plan a sweep, list serial numbers and bound the library's lengths and texts, and
 * then the driver itself over a fake vendor library. The fixture builds a fresh fake for each
 * test, so the units, queued statuses and call log of one test never reach the next. Most driver
 * tests add units to the fake, open and set up a driver through Ready, then read back the fake's
 * call log, the log lines captured during the call and the errors thrown.
 */
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBB.hpp"
#include "SDX/Device/Analyzer/VendorLibrary.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Visa/LogCapture.hpp"
#include "fakes/FakeSysfs.hpp"
#include "fakes/signalhound/FakeSignalHound.hpp"

#include <gtest/gtest.h>
#include "common/ErrorCodes.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using sondrake::test::FakeBB;
using sondrake::test::LogCapture;

// Exact match of a whole line, so a log message that only contains the text does not count.
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Two lowercase digits per byte, high nibble first, so a serialized body can be compared as
// readable text. Bytes are read as unsigned char so values above 0x7f index the table correctly.
std::string Hex(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

// ---- Stored settings -----------------------------------------------------------

TEST(SignalHoundBBParametersTest, BodyIsBaseThenLevelFlagAndVideoBandwidth)
{
    // The body is the base settings followed by 4 bytes of level, 1 byte of the automatic flag and
    // 8 bytes of video bandwidth. The level -10.0f shows up as 00 00 20 c1, the reverse of its
    // 0xC1200000 pattern, and the false flag as a single 00 byte.
    qel::SignalHoundBBParameters parameters;
    parameters.ReferenceLevel = -10.0f;       // 0xC1200000
    parameters.AutomaticVideoBandwidth = false;
    parameters.VideoBandwidth = 300000.0;     // 0x41124F8000000000
    const std::string body = parameters.Serialize();
    // Serializes default settings through the base class alone, to get the length of the shared
    // prefix and the bytes it should hold.
    const std::string base = qel::SignalHoundBBParameters().AnalyzerParameters::Serialize();
    ASSERT_EQ(body.size(), base.size() + 4 + 1 + 8);
    EXPECT_EQ(body.substr(0, base.size()), base);
    EXPECT_EQ(Hex(body.substr(base.size())), "000020c1" "00" "00000000804f1241");

    qel::SignalHoundBBParameters read;
    // Reading the body back at version 14 must restore all three fields written above.
    read.Deserialize(body, qel::SerializeInfo{.version = 14});
    EXPECT_EQ(read.ReferenceLevel, -10.0f);
    EXPECT_FALSE(read.AutomaticVideoBandwidth);
    EXPECT_EQ(read.VideoBandwidth, 300000.0);
}

// A version 13 reader must stop after the level and leave the cursor empty. The fields it never
// read keep their defaults: automatic video bandwidth on, and 100000 Hz.
TEST(SignalHoundBBParametersTest, BodyBeforeVersion14KeepsAutomaticVideoBandwidth)
{
    qel::SignalHoundBBParameters written;
    written.ReferenceLevel = -35.0f;
    // A body as version 13 wrote it: base and level, nothing after.
    const std::string body = written.Serialize().substr(0, 27 + 4);

    // 27 bytes of base plus 4 of level.
    qel::SignalHoundBBParameters read;
    std::string_view cursor = body;
    read.Deserialize(cursor, qel::SerializeInfo{.version = 13});
    EXPECT_TRUE(cursor.empty());
    EXPECT_EQ(read.ReferenceLevel, -35.0f);
    EXPECT_TRUE(read.AutomaticVideoBandwidth);
    EXPECT_EQ(read.VideoBandwidth, 100000.0);
}

// SerializeObject writes the type tag with the body, so the generic reader can rebuild the
// concrete BB60 settings class and not the base one.
TEST(SignalHoundBBParametersTest, TagReadsBackAsBB60Settings)
{
    qel::SignalHoundBBParameters parameters;
    parameters.ResolutionBandwidth = 30000.0;
    std::string stream;
    qel::SerializeObject(stream, &parameters);
    std::string_view cursor = stream;
    const auto read = qel::DeserializeAnalyzerParameters(cursor, qel::SerializeInfo{.version = 14});
    const auto* bb = dynamic_cast<const qel::SignalHoundBBParameters*>(read.get());
    ASSERT_NE(bb, nullptr);
    EXPECT_EQ(bb->GetTypeTag(), "BBAP");
    EXPECT_EQ(bb->ResolutionBandwidth, 30000.0);
}

// ---- Pure parts -------------------------------------------------------------------

TEST(SignalHoundBBPlanTest, SpanIsAtLeastOneRbwAndAutomaticVbwDoublesTheRbw)
{
    // Each case gives a start, stop and RBW, the automatic flag, the stored VBW, and the center,
    // span and VBW expected. For example, 10 to 110 MHz gives a center of 60 MHz and a span of 100
    // MHz, and automatic VBW gives 2 × 100 kHz = 200 kHz.
    struct Case {
        double start, stop, rbw;
        bool automatic;
        double storedVbw;
        double center, span, vbw;
    };
    // The second case has an empty range, so its span is raised to one RBW. The third case spans
    // 50 kHz, which is below its 100 kHz RBW, so it also gets 100 kHz around the 1 GHz + 25 kHz
    // midpoint. Its stored VBW of 30 kHz is kept because automatic VBW is off.
    const Case cases[] = {
        {10e6, 110e6, 100e3, true, 1.0, 60e6, 100e6, 200e3},
        {1e9, 1e9, 100e3, true, 1.0, 1e9, 100e3, 200e3},        // empty range: one RBW
        {1e9, 1e9 + 50e3, 100e3, false, 30e3, 1e9 + 25e3, 100e3, 30e3},
        {2e9, 3e9, 1e6, false, 10e3, 2.5e9, 1e9, 10e3},
    };
    for (const Case& c : cases) {
        qel::SignalHoundBBParameters parameters;
        parameters.StartFrequency = c.start;
        parameters.StopFrequency = c.stop;
        parameters.ResolutionBandwidth = c.rbw;
        parameters.AutomaticVideoBandwidth = c.automatic;
        parameters.VideoBandwidth = c.storedVbw;
        const qel::BBSweepPlan plan = qel::PlanBBSweep(parameters);
        // Labels each failure with the width of the range, which tells the cases apart.
        SCOPED_TRACE(c.stop - c.start);
        EXPECT_DOUBLE_EQ(plan.Center, c.center);
        EXPECT_DOUBLE_EQ(plan.Span, c.span);
        EXPECT_DOUBLE_EQ(plan.VideoBandwidth, c.vbw);
        EXPECT_DOUBLE_EQ(plan.ResolutionBandwidth, c.rbw);
    }
}

// Only the first `count` entries are considered, and a count above the 8 slots is clamped to them.
// In the first case the first 4 entries 0, 17, 0, 23 yield 0, 17, 23 in order, with zero listed
// once. A negative count yields an empty list.
TEST(SignalHoundBBPlanTest, SerialListKeepsOrderListsZeroOnceAndHonoursTheRoom)
{
    struct Case {
        std::vector<int> filled;
        int count;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{0, 17, 0, 23, 0, 0, 0, 0}, 4, {0, 17, 23}},
        {{5, 4, 3, 2, 1, 6, 7, 8}, 8, {5, 4, 3, 2, 1, 6, 7, 8}},
        {{5, 4, 3, 2, 1, 6, 7, 8}, 40, {5, 4, 3, 2, 1, 6, 7, 8}}, // a count beyond the room
        {{5, 4, 0, 0, 0, 0, 0, 0}, -3, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qel::DistinctSerialNumbers(c.filled, c.count), c.expected);
}

// Negative and zero lengths both become an empty trace, lengths up to 2^24 are accepted unchanged,
// and one more than 2^24 throws. The error message quotes the bad value.
TEST(VendorLibraryTest, TraceLengthsOutsideTheSaneRangeAreEmptyOrRefused)
{
    EXPECT_EQ(qel::CheckedTraceLength(-5), 0u);
    EXPECT_EQ(qel::CheckedTraceLength(0), 0u);
    EXPECT_EQ(qel::CheckedTraceLength(801), 801u);
    EXPECT_EQ(qel::CheckedTraceLength(std::int64_t{1} << 24), std::size_t{1} << 24);
    try {
        qel::CheckedTraceLength((std::int64_t{1} << 24) + 1);
        ADD_FAILURE() << "no error";
    } catch (const qel::Error& e) {
        EXPECT_NE(std::string(e.what()).find("The analyzer reported an invalid trace length (16777217)."),
                  std::string::npos);
    }
    // The buffer has no terminating zero, so BoundedText must stop at the given size. The second
    // check stops at the embedded zero, before the size is reached.
    const char unterminated[4] = {'R', 'S', 'A', '5'};
    EXPECT_EQ(qel::BoundedText(unterminated, sizeof unterminated), "RSA5");
    EXPECT_EQ(qel::BoundedText("ab\0cd", 5), "ab");
}

// ---- The driver over the fake library ---------------------------------------------------

class SignalHoundBBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With this variable set the fake libraries are not on the search path, so these tests are
        // skipped and the WithoutVendorLibraries test runs in their place.
        if (std::getenv("SONDRAKE_NO_VENDOR_LIBRARIES") != nullptr)
            GTEST_SKIP() << "run without the fake libraries";
        // A new fake for each test. It is destroyed with the fixture, which clears every unit and
        // queued status.
        fake_.emplace();
    }

    // An opened driver of unit `serial` with these settings applied and set up.
    std::unique_ptr<qel::SignalHoundBB> Ready(int serial, const qel::SignalHoundBBParameters& parameters = {})
    {
        // Open is only EXPECTed, so a failed open still goes on to set-up and the test sees the
        // error that set-up raises.
        auto driver = std::make_unique<qel::SignalHoundBB>(serial);
        EXPECT_TRUE(driver->Open());
        driver->SetAnalyzerParameters(&parameters);
        driver->InitAnalyzer();
        return driver;
    }

    std::optional<FakeBB> fake_;
};

TEST_F(SignalHoundBBTest, EnumerateListsAttachedUnitsWithZeroOnce)
{
    // No units have been added yet, so the list is empty.
    EXPECT_TRUE(qel::SignalHoundBB::Enumerate().empty());
    // Eight slots but a count of 4, so only 0, 1200, 0, 1300 are read. The repeated zero is listed
    // once.
    fake_->SetReportedList({0, 1200, 0, 1300, 0, 0, 0, 0}, 4);
    EXPECT_EQ(qel::SignalHoundBB::Enumerate(), (std::vector<int>{0, 1200, 1300}));
}

TEST_F(SignalHoundBBTest, OpenFollowsTheStatusOfTheLibrary)
{
    // Serial 99 was never added to the fake.
    qel::SignalHoundBB absent(99);
    sondrake::test::ExpectOpenSays(absent, "The BB60 with serial number 99 was not found. Check that it is plugged in.");
    EXPECT_FALSE(absent.IsConnected());

    fake_->AddUnit(1200, 2);
    {
        LogCapture log;
        // Status 6 from the open is a warning: the unit opens and counts as connected, but it is
        // flagged as uncalibrated and a warning is logged.
        fake_->PushStatus("bbOpenDeviceBySerialNumber", 6);
        qel::SignalHoundBB uncalibrated(1200);
        EXPECT_TRUE(uncalibrated.Open());
        EXPECT_TRUE(uncalibrated.IsConnected());
        EXPECT_FALSE(uncalibrated.IsCalibrated());
        EXPECT_TRUE(Contains(log.Lines(), "Warning: The connected BB60 device is not calibrated. Contact SignalHound!"));
    }
    // A negative status from the open throws a BBError carrying that status and the library's
    // text, and the driver stays disconnected.
    fake_->PushStatus("bbOpenDeviceBySerialNumber", -2);
    qel::SignalHoundBB failing(1200);
    try {
        failing.Open();
        ADD_FAILURE() << "no error";
    } catch (const qel::BBError& e) {
        EXPECT_EQ(e.GetStatus(), -2);
        EXPECT_STREQ(e.what(), "The device is not open");
    }
    EXPECT_FALSE(failing.IsConnected());

    // Serial -1 opens a unit without naming it. The last library call recorded is the
    // serial-number list query.
    qel::SignalHoundBB first(-1);
    EXPECT_TRUE(first.Open());
    EXPECT_TRUE(first.IsCalibrated());
    EXPECT_TRUE(first.IsAvailable());
    EXPECT_EQ(fake_->CallLog().back(), "bbGetSerialNumberList()");
}

TEST_F(SignalHoundBBTest, DestructorClosesAnOpenUnit)
{
    fake_->AddUnit(1200, 2);
    {
        // The scope ends without a Close, so the count dropping to 0 shows the destructor released
        // the handle.
        qel::SignalHoundBB driver(1200);
        ASSERT_TRUE(driver.Open());
        EXPECT_EQ(fake_->OpenHandles(), 1);
    }
    EXPECT_EQ(fake_->OpenHandles(), 0);
}

TEST_F(SignalHoundBBTest, NameFollowsTheTypeUnlessTheInternalHubIsThere)
{
    // Device types 0 to 3 map to model names, and an unknown type such as 9 gives an empty name.
    const std::pair<int, std::string> types[] = {{0, "BB60"}, {1, "BB60A"}, {2, "BB60C"}, {3, "BB60D"}, {9, ""}};
    // The fake sysfs holds a hub with the same vendor id but product 0608. The unit then keeps its
    // model name; only product 0610 gives "Internal Analyzer" further down.
    sondrake::test::FakeSysfs plain;
    plain.AddUsbDevice("usb1/1-1", "05e3", "0608", "09"); // another hub of the same maker
    for (const auto& [type, name] : types) {
        // The fake is reset for each type so that exactly one unit is attached.
        fake_->Reset();
        fake_->AddUnit(1000 + type, type);
        qel::SignalHoundBB driver(1000 + type, plain.Root());
        ASSERT_TRUE(driver.Open());
        driver.QueryInfo();
        EXPECT_EQ(driver.GetName(), name);
        EXPECT_EQ(driver.GetManufacturer(), "SignalHound");
        EXPECT_EQ(driver.GetSerial(), std::to_string(1000 + type));
    }

    sondrake::test::FakeSysfs internal;
    internal.AddUsbDevice("usb1/1-1", "05e3", "0610", "09");
    fake_->AddUnit(7, 3);
    qel::SignalHoundBB driver(7, internal.Root());
    ASSERT_TRUE(driver.Open());
    driver.QueryInfo();
    EXPECT_EQ(driver.GetName(), "Internal Analyzer");
}

TEST_F(SignalHoundBBTest, SetUpWithoutParametersIsAClearError)
{
    fake_->AddUnit(1200, 2);
    qel::SignalHoundBB driver(1200);
    ASSERT_TRUE(driver.Open());
    // Settings of the base class are not BB60 settings and are dropped. Clearing them with nullptr
    // leaves the driver with no settings at all.
    const qel::AnalyzerParameters foreign;
    driver.SetAnalyzerParameters(&foreign); // ignored
    driver.SetAnalyzerParameters(nullptr);
    const char* text = "Spectrum analyzer has not been set up. In node properties, please go to the Analyzer tab.";
    // Each call gets its own try, so both InitAnalyzer and GetFrequencyRange are shown to refuse,
    // with the same message.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                driver.InitAnalyzer();
            else
                driver.GetFrequencyRange();
            ADD_FAILURE() << "no error from call " << call;
        } catch (const qel::Error& e) {
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos);
        }
    }
}

TEST_F(SignalHoundBBTest, SetUpConfiguresTheLibraryInOrderAndSweepsPlausibleLevels)
{
    fake_->AddUnit(1200, 2);
    qel::SignalHoundBBParameters parameters; // 10 to 110 MHz, RBW 100 kHz, automatic VBW
    parameters.ReferenceLevel = -25.0f;
    auto driver = Ready(1200, parameters);

    std::vector<std::string> calls = fake_->CallLog();
    // Only the last 9 calls are compared, which skips the calls made by Open. The center and span
    // come from PlanBBSweep (60 MHz and 100 MHz), the RBW is 100000, and the VBW is 200000 because
    // automatic VBW doubles the RBW.
    const std::vector<std::string> setUp(calls.end() - 9, calls.end());
    EXPECT_EQ(setUp, (std::vector<std::string>{
                         "bbGetDeviceDiagnostics(0)",
                         "bbConfigureAcquisition(0,0,0)",
                         "bbConfigureCenterSpan(0,60000000,100000000)",
                         "bbConfigureRefLevel(0,-25)",
                         "bbConfigureGainAtten(0,-1,-1)",
                         "bbConfigureSweepCoupling(0,100000,200000,0.001,1,0)",
                         "bbConfigureProcUnits(0,0)",
                         "bbInitiate(0,0,0)",
                         "bbQueryTraceInfo(0)",
                     }));
    const auto range = driver->GetFrequencyRange();
    EXPECT_EQ(range.first.Hertz(), 10e6);
    EXPECT_EQ(range.second.Hertz(), 110e6);

    const auto trace = driver->GetMeasurement();
    // The 100 MHz span divided by 50 kHz (half the RBW) gives 2000 intervals, so 2001 points.
    ASSERT_EQ(trace.size(), 2001u); // the fake's span / (RBW / 2) + 1
    EXPECT_EQ(fake_->CallLog().back(), "bbFetchTrace_32f(0,2001,0,1)");
    // Bin 1000 is the middle of the 2001 bins, at the 60 MHz center, where the fake puts its -30
    // dBm carrier. The lower half must stay under -90 dBm, and no bin may fall under -100 dBm.
    EXPECT_FLOAT_EQ(trace[1000].Dbm(), -30.0f);
    const auto floor = std::max_element(trace.begin(), trace.begin() + 1000);
    EXPECT_LT(floor->Dbm(), -90.0f);
    EXPECT_GT(std::min_element(trace.begin(), trace.end())->Dbm(), -100.0f);
}

TEST_F(SignalHoundBBTest, LowSupplyVoltageIsLoggedAndTheSetUpGoesOn)
{
    fake_->AddUnit(1200, 2);
    // The logged "Voltage: 4.3V" shows the second value is the supply voltage.
    fake_->SetDiagnostics(41.5f, 4.3f, 480.0f);
    LogCapture log;
    auto driver = Ready(1200);
    const auto lines = log.Lines();
    EXPECT_TRUE(Contains(lines, "Resetting the BB60..."));
    EXPECT_TRUE(Contains(lines, "Voltage: 4.3V"));
    EXPECT_TRUE(Contains(lines, "Error: The voltage reading from the BB60 is below 4.4V. This may cause reading to "
                                "be out of spec; check your cable for damage and USB connectors for damage or "
                                "oxidation."));
    // The low-voltage error is only logged: set-up still completes and a full trace comes back.
    EXPECT_EQ(driver->GetMeasurement().size(), 2001u);
}

TEST_F(SignalHoundBBTest, FetchStatusesRetryFailOrPass)
{
    const std::string overload = "The maximum amplitude value was reached during a measurement. Signal analysis "
                                 "and reconstruction become issues when this happens. To prevent this, increase "
                                 "the reference level. This will allow for more headroom.";
    const std::string lost = "Failed to obtain measurement. This could be because of USB data loss during device "
                             "acquisition or being unable to keep up with the necessary processing to create the "
                             "sweep.";
    const std::string allocation = "The BB60 API was not able to reserve the space required for this scan. Try "
                                   "increasing your RBW or decreasing your frequency span.";
    // Each case lists the statuses the fake returns to successive fetches, the error expected
    // (empty when the trace comes back), the number of fetches made, and the number of clamp
    // warnings logged.
    struct Case {
        std::vector<int> statuses;
        std::string error; // empty: the trace comes back
        int fetches;
        int warnings;
    };
    // Status 8 is retried without logging, and status 7 is retried with a warning. Both share a
    // limit of 4 fetches, so four in a row fail after the 4th fetch. Statuses 2, -6 and -8 end the
    // sweep at once, even after an earlier retry.
    const Case cases[] = {
        {{8, 8, 8}, "", 4, 0},
        {{8, 8, 8, 8}, lost, 4, 0},
        {{2}, overload, 1, 0},
        {{8, 2}, overload, 2, 0},
        {{-6}, allocation, 1, 0},
        {{-8}, "The device was disconnected", 1, 0},
        {{7, 7}, "", 3, 2},
        {{7, 7, 7, 7}, "The parameters were clamped to the device limits", 4, 4},
    };
    for (const Case& c : cases) {
        // Reset and a new driver for each case, so the fetch count below holds only this case's
        // calls.
        fake_->Reset();
        fake_->AddUnit(1200, 2);
        auto driver = Ready(1200);
        for (const int status : c.statuses)
            fake_->PushStatus("bbFetchTrace_32f", status);
        // The capture starts after Ready, so lines logged during set-up are not counted as
        // warnings.
        LogCapture log;
        std::string error;
        std::size_t points = 0;
        try {
            points = driver->GetMeasurement().size();
        } catch (const std::exception& e) {
            error = e.what();
        }
        SCOPED_TRACE(c.statuses.front());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(points, c.error.empty() ? 2001u : 0u);
        const auto calls = fake_->CallLog();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "bbFetchTrace_32f(0,2001,0,1)"), c.fetches);
        const auto lines = log.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Warning: BB60 API: The parameters were clamped to the device limits"),
                  c.warnings);
    }
}

TEST_F(SignalHoundBBTest, ReportedTraceLengthsBeyondReasonGiveEmptyTracesOrAnError)
{
    fake_->AddUnit(1200, 2);
    // A zero or negative length from set-up gives an empty trace rather than an error.
    for (const int length : {0, -40}) {
        fake_->SetTraceLength(length);
        auto driver = Ready(1200);
        EXPECT_TRUE(driver->GetMeasurement().empty());
    }
    // A length above 2^24 is already rejected by InitAnalyzer, before any sweep.
    fake_->SetTraceLength((1 << 24) + 1);
    qel::SignalHoundBB driver(1200);
    ASSERT_TRUE(driver.Open());
    const qel::SignalHoundBBParameters parameters;
    driver.SetAnalyzerParameters(&parameters);
    EXPECT_THROW(driver.InitAnalyzer(), qel::Error);
}

TEST_F(SignalHoundBBTest, UnitThatVanishesMidSweepFailsAndIsNoLongerAvailable)
{
    fake_->AddUnit(1200, 2);
    fake_->AddUnit(1300, 3);
    // Unit 1200 answers two fetches and then disappears, while unit 1300 stays attached.
    fake_->UnplugAfterFetches(1200, 2);
    auto driver = Ready(1200);
    EXPECT_EQ(driver->GetMeasurement().size(), 2001u);
    EXPECT_EQ(driver->GetMeasurement().size(), 2001u);
    try {
        driver->GetMeasurement();
        ADD_FAILURE() << "no error";
    } catch (const qel::BBError& e) {
        // Status -8 is the disconnect status seen in the fetch cases.
        EXPECT_EQ(e.GetStatus(), -8);
    }
    EXPECT_FALSE(driver->IsAvailable());
    // The vanished unit is gone from the list and the remaining unit is still there.
    EXPECT_EQ(qel::SignalHoundBB::Enumerate(), std::vector<int>{1300});
    driver->Close();
    EXPECT_FALSE(driver->IsConnected());
    // After Close, opening the same serial again fails with the not-found message.
    sondrake::test::ExpectOpenSays(*driver, "The BB60 with serial number 1200 was not found.");
}

TEST_F(SignalHoundBBTest, LibraryWithoutOneFunctionSwitchesTheFamilyOffWithOneLine)
{
    LogCapture log;
    // A library that lacks one required function is rejected as a whole. Exactly one line is
    // logged, naming the file and the missing function.
    EXPECT_EQ(qel::bb::LoadApi(SONDRAKE_FAKE_BB_NOFETCH), nullptr);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = std::string("BB60 support is off: ") + SONDRAKE_FAKE_BB_NOFETCH + " could not be loaded (";
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("bbFetchTrace_32f"), std::string::npos) << lines[0];
    // The complete fake library still loads afterwards.
    EXPECT_NE(qel::bb::LoadApi("libbb_api.so"), nullptr);
}

} // namespace
