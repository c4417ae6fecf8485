/*
 * Tests the Tektronix RSA analyzer driver at three levels. It checks the byte layout of the
 * driver's stored parameters across file versions, and the pure sweep planning that turns a
 * frequency range and bandwidths into span, VBW and trace length against the instrument limits. It
 * also runs the driver itself over FakeRsa, which records every library call it receives and can
 * be scripted with failing statuses, short traces, slow traces and unplugging. The fixture adds
 * device 3 with kLimits, and Ready opens, configures and initialises a driver in that order. The
 * fixture tests and WithoutVendorLibraries skip on opposite settings of
 * SONDRAKE_NO_VENDOR_LIBRARIES.
 */
#include "SDX/Device/Analyzer/Tektronix/TektronixRSA.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Visa/LogCapture.hpp"
#include "fakes/tektronix/FakeRsa.hpp"

#include <gtest/gtest.h>
#include "common/ErrorCodes.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sondrake::test::FakeRsa;
using sondrake::test::LogCapture;

// These limits are shared by the plan tests and by the fake through SetLimits. The range messages
// print the RBW and VBW bounds in MHz, so MinRbw of 1000 Hz shows as 0.001 and MinVbw of 100 Hz as
// 0.0001.
constexpr qel::rsa::SpectrumLimits kLimits{.MaxSpan = 6.2e9,
                                          .MinSpan = 100.0,
                                          .MaxRbw = 10e6,
                                          .MinRbw = 1000.0,
                                          .MaxVbw = 10e6,
                                          .MinVbw = 100.0,
                                          .MaxTraceLength = 64001,
                                          .MinTraceLength = 101};

// ---- Stored settings -------------------------------------------------------------

TEST(TektronixRSAParametersTest, BodyAppendsAllSevenFields)
{
    // The first 27 bytes of the body are the AnalyzerParameters base body, so only the tail after
    // offset 27 holds the fields set here.
    qel::TektronixRSAParameters parameters;
    parameters.ReferenceLevel = -10.0f;      // 0xC1200000
    parameters.AutomaticVideoBandwidth = false;
    parameters.VideoBandwidth = 300000.0;    // 0x41124F8000000000
    parameters.AutomaticAttenuation = true;
    parameters.Preamplifier = false;
    parameters.Attenuation = -10.0;          // 0xC024000000000000
    const std::string body = parameters.Serialize();
    // The body is 27 base bytes, then a float of 4, a bool of 1, a double of 8, two bools of 1 and
    // a double of 8, which makes 50 bytes. The 23-byte tail below follows that same order.
    ASSERT_EQ(body.size(), 27u + 4 + 1 + 8 + 1 + 1 + 8);
    EXPECT_EQ(body.substr(27), std::string("\x00\x00\x20\xc1"
                                           "\x00"
                                           "\x00\x00\x00\x00\x80\x4f\x12\x41"
                                           "\x01"
                                           "\x00"
                                           "\x00\x00\x00\x00\x00\x00\x24\xc0",
                                           23));
    qel::TektronixRSAParameters read;
    // Reading at version 14 and writing again must give back identical bytes, so every field
    // written is also read.
    read.Deserialize(body, qel::SerializeInfo{.version = 14});
    EXPECT_EQ(read.Serialize(), body);
}

TEST(TektronixRSAParametersTest, BodyBeforeVersion14ReadsAttenuationRightAfterTheLevel)
{
    // This builds a version 13 body by hand: the base body, then level, automatic attenuation,
    // pre-amplifier and attenuation, with no VBW flag or VBW. That is 4 + 1 + 1 + 8 = 14 bytes
    // after the base.
    qel::TektronixRSAParameters base;
    std::string body = base.AnalyzerParameters::Serialize();
    body += std::string("\x00\x00\x20\xc1", 4);                     // -10 dBm
    body += std::string("\x01\x00", 2);                             // automatic attenuation, no pre-amplifier
    body += std::string("\x00\x00\x00\x00\x00\x00\x24\xc0", 8);     // -10 dB
    qel::TektronixRSAParameters read;
    std::string_view cursor = body;
    read.Deserialize(cursor, qel::SerializeInfo{.version = 13});
    // The cursor ends empty, so at version 13 the reader takes exactly those 14 bytes and looks
    // for no VBW fields.
    EXPECT_TRUE(cursor.empty());
    EXPECT_EQ(read.ReferenceLevel, -10.0f);
    // The VBW fields that a version 13 body lacks keep the values of a fresh object: automatic,
    // and 0 Hz.
    EXPECT_TRUE(read.AutomaticVideoBandwidth);
    EXPECT_EQ(read.VideoBandwidth, 0.0);
    EXPECT_TRUE(read.AutomaticAttenuation);
    EXPECT_FALSE(read.Preamplifier);
    EXPECT_EQ(read.Attenuation, -10.0);

    std::string stream;
    // SerializeObject writes the type tag before the body, and DeserializeAnalyzerParameters uses
    // that tag to build a TektronixRSAParameters again rather than a base or placeholder object.
    qel::SerializeObject(stream, &read);
    std::string_view typed = stream;
    const auto back = qel::DeserializeAnalyzerParameters(typed, qel::SerializeInfo{.version = 14});
    ASSERT_NE(dynamic_cast<const qel::TektronixRSAParameters*>(back.get()), nullptr);
    EXPECT_EQ(back->GetTypeTag(), "TektronixRSA");
}

// ---- Pure parts -----------------------------------------------------------------------

TEST(TektronixRSAPlanTest, SpanAndTraceLengthFollowTheRangeAndTheLimits)
{
    struct Case {
        double start, stop, rbw;
        double span, vbw;
        std::int32_t length;
    };
    // Traced rows: 10 to 110 MHz gives a 100 MHz span. A 50 kHz range with a 100 kHz RBW widens to
    // the RBW, 100 kHz. Automatic VBW is twice the RBW in every row, 100 kHz giving 200 kHz and 1
    // MHz giving 2 MHz. The two narrowest spans get MinTraceLength, 101 points.
    const Case cases[] = {
        {1e9, 1e9, 100e3, 100e3, 200e3, 101},    // empty range: one RBW, the shortest trace
        {10e6, 110e6, 100e3, 100e6, 200e3, 801},
        {1e9, 1e9 + 50e3, 100e3, 100e3, 200e3, 101},
        {1e6, 3e6, 1e6, 2e6, 2e6, 801},          // automatic VBW of an RBW of 1 MHz
    };
    for (const Case& c : cases) {
        qel::TektronixRSAParameters parameters;
        parameters.StartFrequency = c.start;
        parameters.StopFrequency = c.stop;
        parameters.ResolutionBandwidth = c.rbw;
        const qel::RSASweepPlan plan = qel::PlanRSASweep(parameters, kLimits);
        // The trace label is the range width, which differs in every row.
        SCOPED_TRACE(c.stop - c.start);
        EXPECT_DOUBLE_EQ(plan.Span, c.span);
        EXPECT_DOUBLE_EQ(plan.VideoBandwidth, c.vbw);
        EXPECT_EQ(plan.TraceLength, c.length);
    }
    // A minimum span above the RBW is the narrowest span.
    qel::TektronixRSAParameters narrow;
    narrow.StartFrequency = narrow.StopFrequency = 1e9;
    narrow.ResolutionBandwidth = 10e3;
    auto limits = kLimits;
    // With MinSpan at 40 kHz and the RBW at 10 kHz, the larger of the two sets the span of an
    // empty range.
    limits.MinSpan = 40e3;
    EXPECT_DOUBLE_EQ(qel::PlanRSASweep(narrow, limits).Span, 40e3);
}

TEST(TektronixRSAPlanTest, BandwidthsOutsideTheLimitsAreRefusedRbwFirst)
{
    struct Case {
        double rbw;
        bool automaticVbw;
        double vbw;
        double maxVbw;
        std::string error;
    };
    // Traced rows: 20 MHz is above MaxRbw and is reported before the VBW. 500 Hz is below MinRbw
    // and prints as 0.00MHz at two decimals. The automatic VBW of a 1 MHz RBW is 2 MHz, above the
    // lowered MaxVbw of 1.5 MHz. 50 Hz is below MinVbw. A VBW equal to MaxVbw passes, so the
    // bounds are inclusive.
    const Case cases[] = {
        // VBW is out of range too, but the RBW is what is reported.
        {20e6, false, 50e6, 10e6, "RBW is out of range: 20.00MHz (expected 0.001-10MHz)"},
        {500.0, true, 0.0, 10e6, "RBW is out of range: 0.00MHz (expected 0.001-10MHz)"},
        {1e6, true, 0.0, 1.5e6, "VBW is out of range: 2.00MHz (expected 0.0001-1.5MHz)"},
        {1e6, false, 50.0, 10e6, "VBW is out of range: 0.00MHz (expected 0.0001-10MHz)"},
        {1e6, false, 1e6, 1e6, ""},
    };
    for (const Case& c : cases) {
        qel::TektronixRSAParameters parameters;
        parameters.ResolutionBandwidth = c.rbw;
        parameters.AutomaticVideoBandwidth = c.automaticVbw;
        parameters.VideoBandwidth = c.vbw;
        auto limits = kLimits;
        // Each row may lower MaxVbw, and the message prints the bound in force, as in the 1.5MHz
        // of the third row.
        limits.MaxVbw = c.maxVbw;
        std::string error;
        try {
            qel::PlanRSASweep(parameters, limits);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // The error stays empty when the plan does not throw, which is what the last row expects.
        EXPECT_EQ(error, c.error);
    }
}

// ---- The driver over the fake library ----------------------------------------------------

class TektronixRSATest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This skips when the run is meant to have no vendor libraries on the path;
        // WithoutVendorLibraries covers that run instead.
        if (std::getenv("SONDRAKE_NO_VENDOR_LIBRARIES") != nullptr)
            GTEST_SKIP() << "run without the fake libraries";
        // The fake is emplaced only after the skip check, so a skipped test never builds it.
        fake_.emplace();
        fake_->AddDevice(3, "B010203", "RSA306B", "RSA306B");
        fake_->SetLimits(kLimits);
    }

    std::unique_ptr<qel::TektronixRSA> Ready(const qel::TektronixRSAParameters& parameters = {},
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        // Open must succeed before the parameters are set, and InitAnalyzer then issues the
        // library set-up calls that the tests below inspect.
        auto driver = std::make_unique<qel::TektronixRSA>(3, timeout);
        EXPECT_TRUE(driver->Open());
        driver->SetAnalyzerParameters(&parameters);
        driver->InitAnalyzer();
        return driver;
    }

    std::optional<FakeRsa> fake_;
};

TEST_F(TektronixRSATest, SetUpCallsTheLibraryInOrder)
{
    qel::TektronixRSAParameters parameters; // 10 to 110 MHz, RBW 100 kHz, automatic VBW
    parameters.ReferenceLevel = -15.0f;
    parameters.Attenuation = -10.0;
    auto driver = Ready(parameters);
    // Traced: the centre is (10 MHz + 110 MHz) / 2 = 60 MHz. Manual attenuation turns
    // auto-attenuation off before sending the attenuator value. The limits are read before
    // SPECTRUM_SetSettings, which gets the planned span of 100 MHz, RBW 100 kHz, VBW 200 kHz and
    // 801 points.
    EXPECT_EQ(fake_->CallLog(), (std::vector<std::string>{
                                    "DEVICE_Connect(3)",
                                    "CONFIG_Preset()",
                                    "SPECTRUM_SetEnable(1)",
                                    "CONFIG_SetCenterFreq(60000000)",
                                    "CONFIG_SetReferenceLevel(-15)",
                                    "CONFIG_SetAutoAttenuationEnable(0)",
                                    "CONFIG_SetRFAttenuator(-10)",
                                    "CONFIG_SetRFPreampEnable(1)",
                                    "SPECTRUM_GetLimits()",
                                    "SPECTRUM_SetSettings(100000000,100000,1,200000,801,0,0)",
                                }));
    driver->ResetAnalyzer();
    // ResetAnalyzer ends by disabling the spectrum measurement again.
    EXPECT_EQ(fake_->CallLog().back(), "SPECTRUM_SetEnable(0)");

    // After Reset the fake no longer lists device 3, so it is added again before the second
    // set-up.
    fake_->Reset();
    fake_->AddDevice(3, "B010203", "RSA306B", "RSA306B");
    parameters.AutomaticAttenuation = true;
    auto automatic = Ready(parameters);
    const auto calls = fake_->CallLog();
    // With automatic attenuation the driver enables it once and sends no attenuator value, even
    // though Attenuation still holds -10.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CONFIG_SetAutoAttenuationEnable(1)"), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.starts_with("CONFIG_SetRFAttenuator"); }),
              0);
}

TEST_F(TektronixRSATest, FailingCallsEndTheSetUpExceptThePreamplifier)
{
    {
        // The log is captured so the pre-amplifier failure can be seen as a logged error line
        // instead of an exception.
        LogCapture log;
        fake_->PushStatus("CONFIG_SetRFPreampEnable", 200);
        auto driver = Ready();
        const auto lines = log.Lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Error: Failed to set pre-amplifier on this SA"), lines.end());
        // Set-up still reaches SPECTRUM_SetSettings, so a failing pre-amplifier call is logged and
        // passed over.
        EXPECT_EQ(fake_->CallLog().back(), "SPECTRUM_SetSettings(100000000,100000,1,200000,801,0,0)");
    }
    // A status of 200 from any of these calls aborts InitAnalyzer with a runtime_error that
    // carries the library's text for that status.
    for (const char* call : {"CONFIG_Preset", "CONFIG_SetCenterFreq", "SPECTRUM_GetLimits", "SPECTRUM_SetSettings"}) {
        fake_->PushStatus(call, 200);
        qel::TektronixRSA driver(3);
        ASSERT_TRUE(driver.Open());
        const qel::TektronixRSAParameters parameters;
        driver.SetAnalyzerParameters(&parameters);
        try {
            driver.InitAnalyzer();
            ADD_FAILURE() << call;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The spectrum analyzer failed: Parameter out of range") << call;
        }
    }
    // A driver that has no parameters set refuses both InitAnalyzer and GetFrequencyRange with
    // qel::Error.
    qel::TektronixRSA unset(3);
    ASSERT_TRUE(unset.Open());
    EXPECT_THROW(unset.InitAnalyzer(), qel::Error);
    EXPECT_THROW(unset.GetFrequencyRange(), qel::Error);
}

TEST_F(TektronixRSATest, SweepReturnsWhatTheLibraryDelivered)
{
    auto driver = Ready();
    const auto trace = driver->GetMeasurement();
    ASSERT_EQ(trace.size(), 801u);
    // The fake's trace has its -30 dBm peak at the middle index, 400, with a floor below -90 dBm
    // before it.
    EXPECT_FLOAT_EQ(trace[400].Dbm(), -30.0f);
    EXPECT_LT(std::max_element(trace.begin(), trace.begin() + 400)->Dbm(), -90.0f);
    const auto calls = fake_->CallLog();
    // The driver keeps polling until the fake reports a trace ready, which takes three polls here,
    // and then reads all 801 points from trace 0.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SPECTRUM_WaitForTraceReady(0)"), 3);
    EXPECT_EQ(calls.back(), "SPECTRUM_GetTrace(0,801)");

    // Fewer points than asked: no zero-filled tail posing as 0 dBm.
    fake_->SetShortBy(5);
    const auto shorter = driver->GetMeasurement();
    // The driver asked for 801 points and got 5 fewer, so it returns only the 796 points that were
    // delivered.
    ASSERT_EQ(shorter.size(), 796u);
    EXPECT_TRUE(std::none_of(shorter.begin(), shorter.end(),
                             [](qel::DecibelMilliwatts value) { return value.Dbm() == 0.0f; }));
}

TEST_F(TektronixRSATest, TraceThatNeverComesTimesOut)
{
    // The 20 ms timeout appears in the message as 0.02 s.
    auto driver = Ready({}, std::chrono::milliseconds(20));
    fake_->SetPollsBeforeReady(-1);
    try {
        driver->GetMeasurement();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The spectrum analyzer failed: no trace within 0.02 s");
    }
    const auto calls = fake_->CallLog();
    // At least two polls show that the driver retried within the timeout before giving up.
    EXPECT_GE(std::count(calls.begin(), calls.end(), "SPECTRUM_WaitForTraceReady(0)"), 2);
    // A failing status from the wait ends the measurement at once with the library's text for
    // status 101, instead of waiting out the timeout.
    fake_->PushStatus("SPECTRUM_WaitForTraceReady", 101);
    try {
        driver->GetMeasurement();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The spectrum analyzer failed: Not connected");
    }
}

TEST_F(TektronixRSATest, InstrumentThatVanishesMidScanFailsAndIsNoLongerFound)
{
    auto driver = Ready();
    // The first trace still arrives, and the device is gone by the second.
    fake_->UnplugAfterTraces(1);
    EXPECT_EQ(driver->GetMeasurement().size(), 801u);
    try {
        driver->GetMeasurement();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The spectrum analyzer failed: The device was disconnected");
    }
    // After the disconnect the driver reports itself unavailable and enumeration no longer lists
    // the device.
    EXPECT_FALSE(driver->IsAvailable());
    EXPECT_TRUE(qel::TektronixRSA::Enumerate().empty());
}

TEST_F(TektronixRSATest, EnumerateCapsTheCountAndInfoTextsStayInTheirFields)
{
    fake_->Reset();
    // There are 22 devices while the library reports 25, and Enumerate returns 20 ids, the first
    // twenty in order, from 0 to 19.
    for (int id = 0; id < 22; ++id)
        fake_->AddDevice(id, "S" + std::to_string(id), "RSA507A", "RSA507A");
    fake_->SetReportedCount(25);
    const auto ids = qel::TektronixRSA::Enumerate();
    ASSERT_EQ(ids.size(), 20u);
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 19);

    fake_->Reset();
    const std::string longName(100, 'N'); // fills the field, no terminator
    const std::string longSerial(100, '7');
    // Texts of 100 characters with no terminator must come back whole without running into the
    // neighbouring field.
    fake_->AddDevice(5, longSerial, "RSA306B", longName);
    qel::TektronixRSA driver(5);
    driver.QueryInfo(); // not connected: nothing changes
    EXPECT_EQ(driver.GetName(), "");
    ASSERT_TRUE(driver.Open());
    EXPECT_TRUE(driver.IsAvailable());
    driver.QueryInfo();
    EXPECT_EQ(driver.GetName(), longName);
    EXPECT_EQ(driver.GetSerial(), longSerial);
    // The manufacturer is a fixed text; it is not one of the fields the fake was given.
    EXPECT_EQ(driver.GetManufacturer(), "Tektronix");
}

TEST_F(TektronixRSATest, ConnectionFollowsTheLibraryAndTheDestructorDisconnects)
{
    qel::TektronixRSA absent(9);
    // Opening an id that the fake does not list fails, and the message begins with the prefix that
    // ExpectOpenSays checks.
    sondrake::test::ExpectOpenSays(absent, "The spectrum analyzer did not connect: ");
    EXPECT_FALSE(absent.IsAvailable());
    {
        qel::TektronixRSA driver(3);
        ASSERT_TRUE(driver.Open());
        EXPECT_TRUE(fake_->IsConnected());
        // Status 101 makes the library refuse the disconnect, so the driver is still connected
        // after Close.
        fake_->PushStatus("DEVICE_Disconnect", 101);
        driver.Close();
        EXPECT_TRUE(driver.IsConnected()); // the library refused
    }
    // Leaving the scope destroys the driver, and its destructor disconnects the device that the
    // refused Close left connected.
    EXPECT_FALSE(fake_->IsConnected());
}

TEST_F(TektronixRSATest, LibraryWithoutOneFunctionSwitchesTheFamilyOffWithOneLine)
{
    LogCapture log;
    // SONDRAKE_FAKE_RSA_NOTRACE names a build of the fake library that lacks SPECTRUM_GetTrace.
    // LoadApi returns null for it and logs one line that names the library and the missing
    // function.
    EXPECT_EQ(qel::rsa::LoadApi(SONDRAKE_FAKE_RSA_NOTRACE), nullptr);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix =
        std::string("Tektronix RSA support is off: ") + SONDRAKE_FAKE_RSA_NOTRACE + " could not be loaded (";
    // rfind from position 0 matches only when the line starts with the prefix.
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("SPECTRUM_GetTrace"), std::string::npos) << lines[0];
}

// Run by the ctest "tektronix_without_libraries" with no library path.
TEST(WithoutVendorLibraries, EnumerateIsEmptyAndTheLogSaysSoOnce)
{
    // This runs only when the variable is set, the reverse of the fixture's skip.
    if (std::getenv("SONDRAKE_NO_VENDOR_LIBRARIES") == nullptr)
        GTEST_SKIP() << "the fake libraries are on the search path";
    LogCapture log;
    // Three enumerations and an Open all find no library, yet the check below expects only one log
    // line.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(qel::TektronixRSA::Enumerate().empty());
    qel::TektronixRSA driver(3);
    sondrake::test::ExpectOpenSays(driver, "The Tektronix RSA library is not installed.");
    EXPECT_FALSE(driver.IsAvailable());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The line names libRSA_API.so, the library the driver loads when the fakes are off the search
    // path.
    EXPECT_TRUE(lines[0].starts_with("Tektronix RSA support is off: libRSA_API.so could not be loaded (")) << lines[0];
}

} // namespace
