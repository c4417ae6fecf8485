// The SCPI analyzer driver against the simulated analyzer behind the fake
// VISA library, and its stored parameters byte by byte.

#include "SDX/Visa/LogCapture.hpp"
#include "SDX/Vyn/SCPI/ScpiFeatureSets.hpp"
#include "SDX/Vyn/SCPI/ScriptedConnection.hpp"
#include "common/TempDir.hpp"
#include "fakes/visa/FakeVisaControl.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Visa/Visa.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/ErrorCodes.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

using namespace sondrake::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Status the fake VISA layer is scripted to return from viRead in the retry test, making those
// reads fail.
constexpr qel::visa::ViStatus kIoError = static_cast<qel::visa::ViStatus>(0xBFFF003E);

// Spells each byte as two lowercase hex digits, high nibble first, so bytes 0x04 0x00 become
// "0400"; serialized bodies are compared in this form.
std::string Hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // The cast to unsigned char keeps bytes of 0x80 and above from sign-extending before the
        // shift.
        out += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// Each test gets VISA initialised, a fresh fake-instrument control and a feature-set store rooted
// in its own temporary folder. TearDown destroys the analyzer before Visa::Shutdown, so no
// analyzer outlives the VISA layer.
class AutoSCPIAnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qel::Visa::Init());
        // A new control, reset, for every test; each test scripts its own statuses.
        control.emplace();
        control->Reset();
        store.SetDirectory(folder.Path(), false);
    }
    void TearDown() override
    {
        analyzer.reset();
        qel::Visa::Shutdown();
    }

    // Builds the analyzer on the fake analyzer resource with FastTiming, a two-second query
    // timeout and a default-constructed measurement_retry. The fixture keeps ownership so TearDown
    // can destroy it first.
    qel::AutoSCPIAnalyzer& Make()
    {
        analyzer = std::make_unique<qel::AutoSCPIAnalyzer>(
            fake_visa::kAnalyzerResource,
            std::make_unique<qel::VisaConnection>(fake_visa::kAnalyzerResource), store);
        analyzer->Timing() = FastTiming();
        analyzer->Timing().query_timeout = std::chrono::seconds(2);
        analyzer->Timing().measurement_retry = {};
        return *analyzer;
    }

    // Opens, reads the identity and applies a 1-3 MHz sweep of 401 points.
    void SetUpScan(qel::AutoSCPIAnalyzer& device)
    {
        // A failed ASSERT here leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(device.Open());
        device.QueryInfo();
        // CreateParameters gives null when there is no feature set, hence the assert.
        auto parameters = device.CreateParameters();
        ASSERT_TRUE(parameters);
        parameters->SetStartFrequency(qel::Frequency(1e6));
        parameters->SetStopFrequency(qel::Frequency(3e6));
        device.SetAnalyzerParameters(parameters.get());
        device.InitAnalyzer();
    }

    // Destroyed in reverse order: analyzer, control, store, then folder.
    TempDir folder;
    qel::VynMapStore store;
    std::optional<FakeVisaControl> control;
    std::unique_ptr<qel::AutoSCPIAnalyzer> analyzer;
};

TEST_F(AutoSCPIAnalyzerTest, WithoutAFeatureSetTheScanCannotBeSetUp)
{
    // With an empty store the identity still reads, but no feature set matches it, so no
    // parameters can be made and InitAnalyzer must throw with the discovery hint.
    auto& device = Make();
    ASSERT_TRUE(device.Open());
    device.QueryInfo();
    EXPECT_EQ(device.GetManufacturer(), "ACME");
    EXPECT_EQ(device.GetName(), "SIMSA");
    EXPECT_EQ(device.GetSerial(), "SN0001");
    EXPECT_FALSE(device.HasFeatureSet());
    EXPECT_EQ(device.CreateParameters(), nullptr);
    try {
        device.InitAnalyzer();
        FAIL() << "a scan was set up without a feature set";
    } catch (const qel::Error& error) {
        EXPECT_THAT(error.what(),
                    HasSubstr("There is no feature set for this device. Please run SCPI Feature Discovery."));
    }
}

TEST_F(AutoSCPIAnalyzerTest, SetsUpFromTheStoredSetAndSweepsTheSimulatedTrace)
{
    // Filed under the same manufacturer and serial that the simulated instrument reports, so the
    // device finds it after QueryInfo.
    store.Add("ACME", "SN0001", "", SimulatedAnalyzerSet());
    auto& device = Make();
    ASSERT_NO_FATAL_FAILURE(SetUpScan(device));
    EXPECT_TRUE(device.HasFeatureSet());
    const auto [start, stop] = device.GetFrequencyRange();
    EXPECT_DOUBLE_EQ(start.Hertz(), 1e6);
    EXPECT_DOUBLE_EQ(stop.Hertz(), 3e6);

    // A twin of the instrument that sweeps as often tells the trace.
    SimulatedScpiAnalyzer twin;
    // The twin gets the same point count; each loop then sweeps it once and peeks its trace before
    // the device measures. The device's values must equal the twin's point for point, sweep after
    // sweep.
    twin.Write("SWE:POIN 401\n");
    for (int sweep = 0; sweep < 3; ++sweep) {
        twin.Write("INIT:IMM\n");
        const std::vector<float> expected = twin.PeekTrace();
        twin.Write("TRAC? TRACE1\n");
        twin.ReadResponse();
        const auto values = device.GetMeasurement();
        ASSERT_EQ(values.size(), 401u);
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i].Dbm(), expected[i]) << "sweep " << sweep << " point " << i;
    }
    device.ResetAnalyzer();
    device.Close();
    // After Close the device refuses to reset with a qel::Error.
    EXPECT_THROW(device.ResetAnalyzer(), qel::Error);
}

TEST_F(AutoSCPIAnalyzerTest, AMeasurementIsRetriedThreeTimesAndLoggedEachTime)
{
    store.Add("ACME", "SN0001", "", SimulatedAnalyzerSet());
    auto& device = Make();
    ASSERT_NO_FATAL_FAILURE(SetUpScan(device));

    // Collects the log lines written from here on.
    LogCapture log;
    // Three failing reads, then a working one: the measurement still comes back whole, with one
    // error line per failed attempt and the last one marked 3/4.
    control->ScriptStatus("viRead", kIoError, 3);
    EXPECT_EQ(device.GetMeasurement().size(), 401u);
    auto lines = log.Lines();
    // Counts the retry lines in lines, which is captured by reference so the recount after
    // reassignment sees the new capture.
    const auto failures = [&] {
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("Error: Failed to get measurement data from SCPI device (attempt ");
        });
    };
    EXPECT_EQ(failures(), 3);
    EXPECT_THAT(lines, ::testing::Contains(StartsWith(
                           "Error: Failed to get measurement data from SCPI device (attempt 3/4): ")));

    // Four failures use up every attempt: the call throws, and four more lines bring the count to
    // seven.
    control->ScriptStatus("viRead", kIoError, 4);
    try {
        device.GetMeasurement();
        FAIL() << "four failed attempts gave a measurement";
    } catch (const qel::Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("Sondrake failed to collect measurements from the analyzer."));
    }
    lines = log.Lines();
    EXPECT_EQ(failures(), 7);
}

TEST_F(AutoSCPIAnalyzerTest, ParametersOfAnotherKindOrNoneAreRefused)
{
    auto& device = Make();
    // Parameters of a type the SCPI analyzer does not accept; both this and null are refused with
    // qel::Error.
    struct Other final : qel::AnalyzerParameters {};
    const Other other;
    EXPECT_THROW(device.SetAnalyzerParameters(nullptr), qel::Error);
    try {
        device.SetAnalyzerParameters(&other);
        FAIL();
    } catch (const qel::Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("Tried to apply invalid parameters to a SCPI device"));
    }
}

TEST(AutoSCPIAnalyzerIdentity, AnHtraServerWithoutAnInstrumentIsRefused)
{
    struct Case {
        const char* answer;
        bool refused;
        const char* name;
    };
    // Of these answers only the first is refused. A different third field or manufacturer passes,
    // and an answer too short to be an identity leaves the name empty.
    const Case cases[] = {
        {"HTRA,Server,0,1.0\n", true, ""},
        {"HTRA,Server,7,1.0\n", false, "Server"},
        {"HTRAX,Server,0,1.0\n", false, "Server"},
        {"A,B\n", false, ""}, // no identity: empty fields
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Answers *IDN? with the case's text and every other write with nothing.
        auto connection = std::make_unique<ScriptedConnection>([&](const std::string& written) {
            return written == "*IDN?\n" ? std::string(c.answer) : std::string();
        });
        qel::VynMapStore store;
        qel::AutoSCPIAnalyzer device("TCPIP0::127.0.0.1::5025::SOCKET", std::move(connection), store);
        device.Timing() = FastTiming();
        if (c.refused) {
            try {
                device.QueryInfo();
                FAIL() << "refusal expected";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "HTRA Server has not established a device connection.");
            }
        } else {
            device.QueryInfo();
            EXPECT_EQ(device.GetName(), c.name);
        }
    }
}

TEST(AutoSCPIAnalyzerParameters, ABodyWithoutSettingsIsTwoStringsAndACount)
{
    qel::AutoSCPIAnalyzerParameters parameters;
    parameters.manufacturer = "ACME";
    parameters.serial = "SN0001";
    // Each string is a little-endian four-byte length, then its bytes; with no settings the body
    // ends in a zero entry count.
    EXPECT_EQ(Hex(parameters.Serialize()), "04000000" "41434d45"        // manufacturer
                                           "06000000" "534e30303031"    // serial
                                           "00000000");                 // entry count
    EXPECT_EQ(parameters.GetTypeTag(), "VynAP");
}

TEST(AutoSCPIAnalyzerParameters, EveryKindOfValueIsStoredByteForByte)
{
    struct Case {
        qel::VynValue value;
        const char* kindAndValue; // hex after label and unit index
    };
    // Each kind byte is followed by its value in little-endian form: -2 as eight bytes, 0.5 and
    // the frequency in hertz as doubles, dBm as a float, and the string with a length prefix. Nil,
    // Auto and Unset carry no value.
    const Case cases[] = {
        {qel::Nil{}, "00"},
        {std::int64_t{-2}, "01" "feffffffffffffff"},
        {0.5, "02" "000000000000e03f"},
        {qel::DecibelMilliwatts(-1.0f), "03" "000080bf"},
        {qel::Frequency(1e6), "04" "0000000080842e41"},
        {qel::VynString("ab"), "05" "02000000" "6162"},
        {qel::VynFeatureAuto{}, "06"},
        {qel::VynFeatureUnset{}, "07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kindAndValue);
        qel::AutoSCPIAnalyzerParameters parameters;
        parameters.settings["L"] = {c.value, 3};
        const std::string body = parameters.Serialize();
        // Empty manufacturer and serial, one entry, the one-byte label "L" and unit index 3 all
        // come before the kind.
        EXPECT_EQ(Hex(body), std::string("00000000" "00000000" "01000000" "01000000" "4c" "03000000") +
                                 c.kindAndValue);
        qel::AutoSCPIAnalyzerParameters read;
        std::string_view view(body);
        // Reading must consume the whole body and give back the same value and unit index.
        read.Deserialize(view, qel::SerializeInfo{});
        EXPECT_TRUE(view.empty());
        ASSERT_TRUE(read.settings.contains("L"));
        EXPECT_EQ(read.settings.at("L").value, c.value);
        EXPECT_EQ(read.settings.at("L").unit_index, 3);
    }
}

// Manufacturer and label are cut to 1000 bytes on the way out, while a string value of 3000 bytes
// is kept whole.
TEST(AutoSCPIAnalyzerParameters, LongTextsAreCutExceptStringValues)
{
    qel::AutoSCPIAnalyzerParameters parameters;
    parameters.manufacturer = std::string(1500, 'm');
    const std::string longValue(3000, 'v');
    parameters.settings[std::string(1200, 'l')] = {qel::VynString(longValue), -1};
    const std::string body = parameters.Serialize();
    qel::AutoSCPIAnalyzerParameters read;
    std::string_view view(body);
    read.Deserialize(view, qel::SerializeInfo{});
    EXPECT_EQ(read.manufacturer.size(), 1000u);
    ASSERT_EQ(read.settings.size(), 1u);
    EXPECT_EQ(read.settings.begin()->first.size(), 1000u);
    EXPECT_EQ(read.settings.begin()->second.value, qel::VynValue(qel::VynString(longValue)));
}

TEST(AutoSCPIAnalyzerParameters, DamagedBodiesFailWithoutReadingPastTheEnd)
{
    // Empty manufacturer and serial: two zero lengths.
    const std::string head = std::string("\0\0\0\0\0\0\0\0", 8);
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::size_t settings;
    };
    // Explicit lengths keep the embedded zero bytes. The first four cases run short of data and
    // must throw: a count of 0x7fffffff entries, a count with the sign bit set, two entries
    // announced and one given, and a frequency kind with two of its eight bytes. An unknown kind 9
    // and a label given twice still read as one entry.
    const Case cases[] = {
        {"huge count", head + std::string("\xff\xff\xff\x7f", 4), false, 0},
        {"negative count", head + std::string("\xff\xff\xff\xff", 4), false, 0},
        {"count beyond the entries", head + std::string("\x02\0\0\0" "\x01\0\0\0" "L" "\0\0\0\0" "\x00", 13 + 2),
         false, 0},
        {"value cut short", head + std::string("\x01\0\0\0" "\x01\0\0\0" "L" "\0\0\0\0" "\x04" "\0\0", 12 + 4),
         false, 0},
        {"unknown kind", head + std::string("\x01\0\0\0" "\x01\0\0\0" "L" "\0\0\0\0" "\x09", 14), true, 1},
        {"label twice", head + std::string("\x02\0\0\0" "\x01\0\0\0" "L" "\x01\0\0\0" "\x06"
                                           "\x01\0\0\0" "L" "\x02\0\0\0" "\x07", 4 + 10 + 10),
         true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::AutoSCPIAnalyzerParameters read;
        std::string_view view(c.body);
        if (!c.ok) {
            EXPECT_THROW(read.Deserialize(view, qel::SerializeInfo{}), qel::Error);
            continue;
        }
        read.Deserialize(view, qel::SerializeInfo{});
        ASSERT_EQ(read.settings.size(), c.settings);
        EXPECT_TRUE(view.empty());
    }
    // The first entry of a label wins; an unknown kind is Nil.
    qel::AutoSCPIAnalyzerParameters read;
    // cases[5] is the label-twice body: its first entry, with unit 1 and kind 6 (Auto), must win
    // over the second.
    std::string_view twice(cases[5].body);
    read.Deserialize(twice, qel::SerializeInfo{});
    EXPECT_EQ(read.settings.at("L").unit_index, 1);
    EXPECT_EQ(read.settings.at("L").value, qel::VynValue(qel::VynFeatureAuto{}));
}

TEST(AutoSCPIAnalyzerParameters, FrequencyAccessorsUseTheTwoRangeEntries)
{
    qel::AutoSCPIAnalyzerParameters parameters;
    // With no entries the accessors fall back to 0 Hz and 1 GHz.
    EXPECT_EQ(parameters.GetStartFrequency().Hertz(), 0.0);
    EXPECT_EQ(parameters.GetStopFrequency().Hertz(), 1e9);

    parameters.settings[qel::kSCPIFrequencyStartKey] = {qel::VynFeatureAuto{}, 4};
    EXPECT_EQ(parameters.GetStartFrequency().Hertz(), 0.0) << "an entry of another kind is absent";
    // Setting over an existing entry keeps its unit index of 4; setting a missing one, as for the
    // stop, gives -1.
    parameters.SetStartFrequency(qel::Frequency(2e6));
    EXPECT_EQ(parameters.GetStartFrequency().Hertz(), 2e6);
    EXPECT_EQ(parameters.settings.at(qel::kSCPIFrequencyStartKey).unit_index, 4);
    parameters.SetStopFrequency(qel::Frequency(5e6));
    EXPECT_EQ(parameters.GetStopFrequency().Hertz(), 5e6);
    EXPECT_EQ(parameters.settings.at(qel::kSCPIFrequencyStopKey).unit_index, -1);

    // Clone copies both entries.
    const auto copy = parameters.Clone();
    EXPECT_EQ(copy->GetStopFrequency().Hertz(), 5e6);
    EXPECT_EQ(copy->settings.size(), 2u);
}

} // namespace

namespace {

// A connection whose open fails with a set text (no VISA library, say), or
// works when the text is empty (and then takes commands but never answers).
class FailingConnection final : public qel::Connection {
public:
    // `asError`: thrown as qel::Error, with its line's code, as the VISA
    // binding throws "VISA is not present on the system".
    explicit FailingConnection(std::string text, bool asError = false) : text_(std::move(text)), asError_(asError) {}
    // Only the bool Open, as a connection written against the interface
    // alone has: the analyzer asks it through the default TryOpen.
    bool Open() override
    {
        // A non-empty text throws as qel::Error or std::runtime_error; an empty one opens.
        if (!text_.empty() && asError_)
            throw qel::Error(text_);
        if (!text_.empty())
            throw std::runtime_error(text_);
        open_ = true;
        return true;
    }
    void Close() override { open_ = false; }
    bool IsOpen() override { return open_; }
    // Writes report every byte taken; reads always return nothing.
    std::size_t Write(const void*, std::size_t length) override { return length; }
    std::size_t Read(void*, std::size_t, std::uint64_t) override { return 0; }

private:
    std::string text_;
    bool asError_;
    bool open_ = false;
};

// The device loader makes a new analyzer for the address in every pass: the
// same failure is logged once, a different one again, and after an open
// that worked the next failure is logged anew.
TEST(AutoSCPIAnalyzerOpen, TheSameFailureOfAnAddressIsLoggedOnceUntilItChanges)
{
    // The failures are remembered for the process: every run of the test
    // (--gtest_repeat) takes addresses of its own.
    static int run = 0;
    // Moves each repeat onto a port and serial of its own, for example 5026 and SN1 on the first
    // run.
    ++run;
    const std::string address = "TCPIP0::127.0.0.1::" + std::to_string(5025 + run) + "::SOCKET";
    const std::string otherAddress = "USB0::1::2::SN" + std::to_string(run) + "::INSTR";
    // Every logged failure of this address starts with this prefix.
    const std::string line = "Error: Failed to open SCPI device " + address + ": ";
    qel::VynMapStore store;
    LogCapture log;
    // TryOpen, as the registry asks (Open would throw the reason).
    const auto open = [&](const std::string& failure) {
        // A new analyzer each pass, on the same address and store, as the loader makes them.
        qel::AutoSCPIAnalyzer device(address, std::make_unique<FailingConnection>(failure), store);
        device.Timing() = FastTiming();
        return device.TryOpen().has_value();
    };
    // Three identical failures give one log line.
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_FALSE(open("No VISA library is loaded"));
    EXPECT_FALSE(open("bus error"));
    EXPECT_FALSE(open("bus error"));
    // An empty text opens; after that success the same bus error is logged again.
    EXPECT_TRUE(open(""));
    EXPECT_FALSE(open("bus error"));
    // Another address fails on its own account.
    qel::AutoSCPIAnalyzer other(otherAddress, std::make_unique<FailingConnection>("bus error"), store);
    EXPECT_FALSE(other.TryOpen());
    // Four lines in all: one for the repeated VISA failure, one per change of cause, and one for
    // the other address.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{line + "No VISA library is loaded", line + "bus error",
                                                    line + "bus error",
                                                    "Error: Failed to open SCPI device " + otherAddress + ": bus error"}));
}

// The device loader names why a candidate did not open: the cause the
// analyzer logged once, given on every failure's own line. TryOpen answers
// the cause with the address; Open throws it, so that a scan that opens the
// analyzer ends with it. One code, whether the cause came with one (an
// Error of the layer below keeps its own) or not.
TEST(AutoSCPIAnalyzerOpen, TheRegistryNamesWhyTheAnalyzerDidNotOpenAndOpenThrowsIt)
{
    const std::string address = "USB0::1::2::SN-why::INSTR";
    const std::string said = "The analyzer at " + address + " did not open: VISA is not present on the system";
    for (const bool asError : {false, true}) {
        SCOPED_TRACE(asError ? "qel::Error" : "std::runtime_error");
        qel::VynMapStore store;
        LogCapture log;
        // RegisterDevice must return null for this device and name the cause in why.
        auto device = std::make_shared<qel::AutoSCPIAnalyzer>(
            address, std::make_unique<FailingConnection>("VISA is not present on the system", asError), store);
        std::string why;
        EXPECT_EQ(qel::RegisterDevice(device, why), nullptr);
        EXPECT_EQ(why, "it did not open: " + said);
        const qel::OpenResult again = device->TryOpen();
        ASSERT_FALSE(again);
        // Without its code the error reads exactly as said, and the whole text carries one code,
        // whichever exception the connection threw.
        EXPECT_EQ(qel::ErrorMessage(again.error()), said);
        EXPECT_EQ(sondrake::test::CountErrorCodes(again.error()), 1) << again.error();
        try {
            device->Open();
            ADD_FAILURE() << "no exception";
        } catch (const qel::Error& error) {
            // Open throws the very text that TryOpen returns.
            EXPECT_EQ(std::string(error.what()), again.error());
        }
        // The failed opens leave the device unconnected.
        EXPECT_FALSE(device->IsConnected());
    }
}

} // namespace
