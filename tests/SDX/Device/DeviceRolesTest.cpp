/*
 * Tests the device role bases and parameter serialization. LegacyDevice's IsAvailable and default
 * TryOpen are run over a driver that answers only Open. OpensWithReason builds Open on TryOpen and
 * throws the reason as qel::Error, and the tests also cover the exclusive usage lock and an idle
 * scanner's defaults. The rest covers the 27-byte AnalyzerParameters base body, its version gate
 * and its truncation error, along with the placeholder objects that carry an unregistered type's
 * tag, body and version unchanged through later saves. ByteFixtures helpers build the expected
 * bytes and envelopes.
 */
#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"
#include "common/ErrorCodes.hpp"
#include "fakes/IdleScanner.hpp"

#include "SDX/Base/ByteFixtures.hpp"
#include "SDX/Base/Error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace sondrake::test;

// A device whose answers a test scripts; it records the calls it gets.
class ScriptedDevice final : public qel::LegacyDevice {
public:
    // This is the scripted outcome of Open; Throw makes it throw a runtime_error.
    enum class Answer { Yes, No, Throw };

    // connected is what IsConnected returns, and it decides whether IsAvailable probes the device
    // at all.
    ScriptedDevice(bool connected, Answer open, bool closeThrows)
        : connected_(connected), open_(open), closeThrows_(closeThrows)
    {
    }

    bool Open() override
    {
        calls.push_back("Open");
        if (open_ == Answer::Throw)
            throw std::runtime_error("no answer");
        return open_ == Answer::Yes;
    }
    void Close() override
    {
        calls.push_back("Close");
        if (closeThrows_)
            throw std::runtime_error("close failed");
    }
    bool IsConnected() override { return connected_; }

    std::vector<std::string> calls;

private:
    bool connected_;
    Answer open_;
    bool closeThrows_;
};

TEST(LegacyDevice, IsAvailableOpensAndClosesOnlyADisconnectedDevice)
{
    using A = ScriptedDevice::Answer;
    struct Case {
        bool connected;
        A open;
        bool closeThrows;
        bool available;
        std::vector<std::string> calls;
    };
    // Traced rows: a connected device is available with no calls, even if Open would throw. A
    // disconnected one is always opened and then closed, and it is available only when Open
    // returned true. An exception from Open counts as no, and one from Close leaves the answer
    // unchanged.
    const std::vector<Case> cases = {
        {true, A::Throw, true, true, {}},
        {false, A::Yes, false, true, {"Open", "Close"}},
        {false, A::No, false, false, {"Open", "Close"}},
        {false, A::Throw, false, false, {"Open", "Close"}},
        {false, A::Yes, true, true, {"Open", "Close"}},
        {false, A::Throw, true, false, {"Open", "Close"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        ScriptedDevice device(c.connected, c.open, c.closeThrows);
        EXPECT_EQ(device.IsAvailable(), c.available);
        EXPECT_EQ(device.calls, c.calls);
    }
}

// A driver that answers only Open (as every driver written against the role
// alone does) is asked why through the default TryOpen: its true and false
// come back with no words, its exception unchanged.
TEST(LegacyDevice, DefaultTryOpenAnswersOpensBoolAndLetsItsExceptionThrough)
{
    using A = ScriptedDevice::Answer;
    ScriptedDevice connects(false, A::Yes, false);
    EXPECT_TRUE(connects.TryOpen());
    ScriptedDevice refuses(false, A::No, false);
    const qel::OpenResult refused = refuses.TryOpen();
    ASSERT_FALSE(refused);
    // A refusal without words has an empty error text.
    EXPECT_EQ(refused.error(), "");
    ScriptedDevice throws(false, A::Throw, false);
    EXPECT_THROW((void)throws.TryOpen(), std::runtime_error);
    // TryOpen called each driver's Open exactly once.
    for (const ScriptedDevice* device : {&connects, &refuses, &throws})
        EXPECT_EQ(device->calls, std::vector<std::string>{"Open"});
}

// A driver of ours: its logic in TryOpen, and Open from OpensWithReason,
// which throws TryOpen's words as Error and answers false only where it has
// none.
class ReasoningDevice final : public qel::OpensWithReason {
public:
    // The function given here decides every open, and Open comes from OpensWithReason.
    explicit ReasoningDevice(std::function<qel::OpenResult()> tryOpen) : tryOpen_(std::move(tryOpen)) {}
    qel::OpenResult TryOpen() override { return tryOpen_(); }
    void Close() override {}
    bool IsConnected() override { return false; }

private:
    std::function<qel::OpenResult()> tryOpen_;
};

// A driver of ours that forgot TryOpen cannot be made at all, so its Open
// cannot reach the default TryOpen, which asks Open again.
class ForgetfulDevice final : public qel::OpensWithReason {
public:
    void Close() override {}
    bool IsConnected() override { return false; }
};
// The two asserts show that TryOpen is pure in OpensWithReason, because ForgetfulDevice differs
// from ReasoningDevice only in lacking it.
static_assert(std::is_abstract_v<ForgetfulDevice>);
static_assert(!std::is_abstract_v<ReasoningDevice>);

TEST(LegacyDevice, OurOpenThrowsTheWordsWithOneCodeAndAnswersFalseWithoutThem)
{
    // OpenResult() is a success, and NotOpened() without words is a plain failure that Open
    // answers with false.
    EXPECT_TRUE(ReasoningDevice([] { return qel::OpenResult(); }).Open());
    EXPECT_FALSE(ReasoningDevice([] { return qel::NotOpened(); }).Open());
    // Words of the driver's own get the line that said them; words that
    // carry a code already (an Error's text passed on) keep it, alone.
    const std::string passedOn = qel::Error("VISA is not present on the system").what();
    const struct {
        const char* name;
        std::function<qel::OpenResult()> tryOpen;
        std::string text;
    } cases[] = {
        {"own words", [] { return qel::NotOpened("the port /dev/ttyUSB3 has gone"); }, ""},
        {"an Error's text", [&] { return qel::NotOpened(passedOn); }, passedOn},
        {"an Error's text in context",
         [&] { return qel::NotOpened(qel::WithContext("The analyzer at USB0::1::INSTR did not open", passedOn)); },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qel::OpenResult said = c.tryOpen();
        ASSERT_FALSE(said);
        // The reason holds exactly one code, whether the code was added to the driver's words or
        // was already there.
        EXPECT_EQ(CountErrorCodes(said.error()), 1) << said.error();
        try {
            ReasoningDevice(c.tryOpen).Open();
            ADD_FAILURE() << "no exception";
        } catch (const qel::Error& error) {
            // Open throws exactly the words that TryOpen returned.
            EXPECT_EQ(std::string(error.what()), said.error());
            EXPECT_EQ(CountErrorCodes(error.what()), 1) << error.what();
            if (!c.text.empty())
                EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
    // ErrorMessage gives the readable form: the context, a colon, and the passed-on message
    // without its code.
    EXPECT_EQ(qel::ErrorMessage(qel::WithContext("The analyzer did not open", passedOn)),
              "The analyzer did not open: VISA is not present on the system");
    // An exception of TryOpen's own passes through as it is.
    EXPECT_THROW(ReasoningDevice([]() -> qel::OpenResult { throw std::out_of_range("odd"); }).Open(),
                 std::out_of_range);
    // And IsAvailable, which asks Open, turns the thrown reason into no.
    EXPECT_FALSE(ReasoningDevice([] { return qel::NotOpened("gone"); }).IsAvailable());
}

TEST(LegacyDevice, UsageLockIsExclusive)
{
    ScriptedDevice device(true, ScriptedDevice::Answer::Yes, false);
    std::unique_lock holder(device.GetUsageLock());
    // While the holder owns the usage lock, a timed attempt gives up after 10 ms.
    EXPECT_FALSE(device.GetUsageLock().try_lock_for(std::chrono::milliseconds(10)));
    holder.unlock();
    EXPECT_TRUE(device.GetUsageLock().try_lock());
    device.GetUsageLock().unlock();
}

TEST(Scanner, ProgressWithoutAStateAnswersFalseAndLeavesTheOutput)
{
    // IdleScanner has no state, so GetProgress has nothing to report.
    sondrake::test::IdleScanner scanner;
    float progress = 0.25f;
    EXPECT_FALSE(scanner.GetProgress(progress));
    EXPECT_EQ(progress, 0.25f);
    // Spatial mode is on by default and follows SetSpatialMode.
    EXPECT_TRUE(scanner.IsSpatialMode());
    scanner.SetSpatialMode(false);
    EXPECT_FALSE(scanner.IsSpatialMode());
}

// The base body of the analyzer parameters: start, stop, Reserved1, RBW,
// Reserved2 (low byte), Reserved3.
std::string BaseBody(double start, double stop, int reserved1, double rbw, int reserved2, int reserved3)
{
    // The start, stop and RBW are 8 bytes each, and each reserved value is one byte after the
    // uint8_t cast, which keeps only the low byte; 8 + 8 + 1 + 8 + 1 + 1 = 27.
    std::string out;
    qel::SerializeValue(out, start);
    qel::SerializeValue(out, stop);
    qel::SerializeValue(out, static_cast<std::uint8_t>(reserved1));
    qel::SerializeValue(out, rbw);
    qel::SerializeValue(out, static_cast<std::uint8_t>(reserved2));
    qel::SerializeValue(out, static_cast<std::uint8_t>(reserved3));
    return out;
}

TEST(AnalyzerParameters, DefaultsAndTheBaseBody)
{
    qel::AnalyzerParameters parameters;
    EXPECT_EQ(parameters.GetStartFrequency(), qel::Frequency(10e6));
    EXPECT_EQ(parameters.GetStopFrequency(), qel::Frequency(110e6));
    EXPECT_EQ(parameters.ResolutionBandwidth, 100e3);
    EXPECT_EQ(parameters.GetTypeTag(), "AnalyzerParameters");

    // The defaults as stored: 10 MHz, 110 MHz, 0, 100 kHz, 0, 0.
    EXPECT_EQ(parameters.Serialize(),
              Bytes({0x00, 0x00, 0x00, 0x00, 0xD0, 0x12, 0x63, 0x41,
                     0x00, 0x00, 0x00, 0x00, 0xDE, 0x39, 0x9A, 0x41,
                     0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x6A, 0xF8, 0x40,
                     0x00, 0x00}));

    parameters.SetStartFrequency(qel::Frequency(1e9));
    parameters.SetStopFrequency(qel::Frequency(2e9));
    parameters.Reserved1 = 0x11;
    parameters.ResolutionBandwidth = 30e3;
    parameters.Reserved2 = 300; // written as its low byte, 44
    parameters.Reserved3 = 0x33;
    const std::string body = parameters.Serialize();
    ASSERT_EQ(body.size(), 27u);
    EXPECT_EQ(body, BaseBody(1e9, 2e9, 0x11, 30e3, 44, 0x33));

    const auto clone = parameters.Clone();
    // Clone keeps every base field, so it writes the same body.
    EXPECT_EQ(clone->Serialize(), body);

    qel::AnalyzerParameters read;
    std::string_view in = body;
    // The second SerializeInfo field is the version, and 4 is the lowest version at which the base
    // body is read.
    read.Deserialize(in, qel::SerializeInfo{nullptr, 4});
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(read.GetStartFrequency(), qel::Frequency(1e9));
    EXPECT_EQ(read.GetStopFrequency(), qel::Frequency(2e9));
    EXPECT_EQ(read.Reserved1, 0x11);
    EXPECT_EQ(read.ResolutionBandwidth, 30e3);
    EXPECT_EQ(read.Reserved2, 44);
    EXPECT_EQ(read.Reserved3, 0x33);
}

TEST(AnalyzerParameters, BeforeVersionFourNothingIsRead)
{
    const std::string body = BaseBody(1e9, 2e9, 1, 30e3, 2, 3);
    qel::AnalyzerParameters read;
    std::string_view in = body;
    // At version 3 Deserialize consumes nothing, and the defaults stay.
    read.Deserialize(in, qel::SerializeInfo{nullptr, 3});
    EXPECT_EQ(in.size(), body.size());
    EXPECT_EQ(read.GetStartFrequency(), qel::Frequency(10e6));
    EXPECT_EQ(read.GetStopFrequency(), qel::Frequency(110e6));
    EXPECT_EQ(read.ResolutionBandwidth, 100e3);
}

TEST(AnalyzerParameters, BodyEndingBeforeItsLastFieldFails)
{
    const std::string body = BaseBody(1e9, 2e9, 1, 30e3, 2, 3);
    // Every prefix shorter than 27 bytes, the empty one included, must fail with the
    // deserialization error.
    for (std::size_t size = 0; size < body.size(); ++size) {
        SCOPED_TRACE(size);
        qel::AnalyzerParameters read;
        std::string_view in(body.data(), size);
        EXPECT_EQ(ErrorOf([&] { read.Deserialize(in, qel::SerializeInfo{nullptr, 10}); }), kDeserializationError);
    }
}

TEST(AnalyzerParameters, UnregisteredTypeSurvivesLoadSaveLoadSave)
{
    // The vendor text after the base body shows that the placeholder keeps the whole body as
    // opaque bytes.
    const std::string foreignBody = BaseBody(5e6, 6e6, 0, 1e3, 0, 0) + "vendor fields";
    std::string file = Envelope("FutureAP", foreignBody);
    std::string previous;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string_view in = file;
        // The rounds read at versions 10, 11 and 12, yet the placeholder reports 10, because from
        // the second round on the file records that version inside its own body.
        const auto parameters = qel::DeserializeAnalyzerParameters(in, qel::SerializeInfo{nullptr, 10 + round});
        EXPECT_TRUE(in.empty());
        const auto* unknown = dynamic_cast<const qel::UnknownAnalyzerParameters*>(parameters.get());
        ASSERT_NE(unknown, nullptr);
        EXPECT_EQ(unknown->GetUnknownTag(), "FutureAP");
        EXPECT_EQ(unknown->GetUnknownData(), foreignBody);
        EXPECT_EQ(unknown->GetUnknownVersion(), 10);
        // The placeholder's base fields stay at the defaults.
        EXPECT_EQ(unknown->GetStartFrequency(), qel::Frequency(10e6));

        std::string saved;
        // The saved form is an envelope tagged UnknownAnalyzerParameters that wraps the original
        // tag, the body and the int32 version.
        qel::SerializeObject(saved, parameters.get());
        std::string wrapped;
        qel::SerializeString(wrapped, "FutureAP");
        qel::SerializeString(wrapped, foreignBody);
        qel::SerializeValue(wrapped, std::int32_t{10});
        EXPECT_EQ(saved, Envelope("UnknownAnalyzerParameters", wrapped));
        // From the second round on, the save is byte-identical, so repeated load-save cycles
        // neither nest the envelope nor change it.
        if (round > 0) {
            EXPECT_EQ(saved, previous);
        }
        previous = saved;
        file = saved;
    }
}

TEST(ScannerParameters, UnregisteredTypeBecomesAScannerPlaceholder)
{
    const std::string file = Envelope("FutureSP", "\x01\x02"s);
    std::string_view in = file;
    const auto parameters = qel::DeserializeScannerParameters(in, qel::SerializeInfo{nullptr, 10});
    auto* unknown = dynamic_cast<qel::UnknownScannerParameters*>(parameters.get());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->GetUnknownTag(), "FutureSP");
    qel::Vector<float, 3> min{1, 1, 1}, max{2, 2, 2};
    // A placeholder has no scan area and creates no state.
    EXPECT_FALSE(unknown->GetScanArea(min, max));
    EXPECT_EQ(unknown->CreateState(), nullptr);

    std::string saved;
    qel::SerializeObject(saved, parameters.get());
    // Bytes({10, 0, 0, 0}) is the int32 version 10, matching what SerializeValue writes in the
    // analyzer test.
    EXPECT_EQ(saved, Envelope("UnknownScannerParameters", Envelope("FutureSP", "\x01\x02"s) + Bytes({10, 0, 0, 0})));
    std::string_view again = saved;
    // Rereading the saved form at version 11 gives back the same body bytes.
    const auto reread = qel::DeserializeScannerParameters(again, qel::SerializeInfo{nullptr, 11});
    EXPECT_EQ(dynamic_cast<const qel::UnknownScannerParameters&>(*reread).GetUnknownData(), "\x01\x02"s);

    // Other families' objects and null give null; a scanner state is not
    // scanner parameters either.
    qel::UnknownScannerState state;
    state.SetUnknownTag("FutureSS");
    float progress = 0.5f;
    EXPECT_FALSE(state.GetProgress(progress));
    EXPECT_EQ(progress, 0.5f);
    // Both inputs, a scanner-state envelope and eight zero bytes, are consumed whole and give
    // null.
    for (const std::string& foreign : {Envelope("UnknownScannerState", state.Serialize()), std::string(8, '\0')}) {
        std::string_view foreignIn = foreign;
        EXPECT_EQ(qel::DeserializeScannerParameters(foreignIn, qel::SerializeInfo{nullptr, 10}), nullptr);
        EXPECT_TRUE(foreignIn.empty());
    }
    std::string_view analyzer = saved;
    // The analyzer family does not accept a saved scanner-parameter object.
    EXPECT_EQ(qel::DeserializeAnalyzerParameters(analyzer, qel::SerializeInfo{nullptr, 10}), nullptr);
}

} // namespace
