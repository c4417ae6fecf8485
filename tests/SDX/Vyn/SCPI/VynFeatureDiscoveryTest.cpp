/*
 * Tests feature discovery: detecting the trace block and value format from raw bytes, planning the
 * commands a feature probe would send, probing single features against a scripted instrument, and
 * whole runs over a small catalogue or the built-in one. BytesConnection feeds fixed bytes to
 * DetectDataBlockFormat; FakeInstrument splits writes into SCPI commands, keeps an error queue and
 * answers queries. Probe and DiscoveryRun wire a VynFeatureDiscovery to it with NoWaits timing:
 * Probe calls BeginProbing before TestFeature, DiscoveryRun runs DiscoveryThreadFn on the test
 * thread, and one test drives Start's worker instead. Results are read from result, GetState and
 * the log, which GetLog empties as it returns it.
 */
#include "SDX/Vyn/SCPI/VynFeatureDiscovery.hpp"
#include "SDX/Vyn/SCPI/ScriptedConnection.hpp"
#include "SDX/Vyn/VynBuiltinFeatures.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Visa/Connection.hpp"
#include "common/TimeScale.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qel::VynBlockFormat;
using qel::VynFeature;
using qel::VynFeatureDiscovery;
using qel::VynFeatureDiscoveryState;
using qel::VynFeatureSetBehavior;
using qel::VynFeatureType;
using qel::VynValue;
using qel::VynValueFormat;
using ::testing::HasSubstr;

// Zeroes every pause and read window; the fakes in this file queue answers during the write
// itself, so a zero window still finds them.
qel::VynDiscoveryTiming NoWaits()
{
    qel::VynDiscoveryTiming timing;
    timing.pause = {};
    timing.query_window = {};
    timing.identity_read = {};
    timing.reset_read = {};
    timing.sweep_wait_read = {};
    timing.error_read = {};
    timing.retry_pause = {};
    timing.sample_read = {};
    timing.chunk_read = {};
    return timing;
}

// Counts non-overlapping matches: each search resumes past the previous match, so "aaa" holds "aa"
// once.
std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// ---------------------------------------------------------------- byte data

std::string Floats32(std::size_t count, bool swapped)
{
    // Values cycle with period 7: i = 0..6 give -50, -50.5, ... -53, then repeat; swapped reverses
    // each value's four bytes, giving the other byte order from this machine's memory layout.
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const float value = -50.0f - static_cast<float>(i % 7) * 0.5f;
        char raw[4];
        std::memcpy(raw, &value, 4);
        if (swapped)
            std::reverse(raw, raw + 4);
        bytes.append(raw, 4);
    }
    return bytes;
}

// A connection that hands out fixed bytes, then nothing; or, endless, the
// same bytes followed by filler for ever.
class BytesConnection final : public qel::Connection {
public:
    // With endless set, reads past the fixed bytes never run dry, modelling a sender that overruns
    // its declared block.
    explicit BytesConnection(std::string bytes, bool endless = false) : bytes_(std::move(bytes)), endless_(endless) {}
    std::size_t Write(const void*, std::size_t length) override { return length; }
    std::size_t Read(void* buffer, std::size_t length, std::uint64_t) override
    {
        // Past the fixed bytes a finite connection reports 0, while an endless one fills the whole
        // request with 'A' and counts it, so a test can bound how far the reader went.
        if (at_ >= bytes_.size()) {
            if (!endless_)
                return 0;
            std::memset(buffer, 'A', length);
            delivered_ += length;
            return length;
        }
        // Hands out at most what is left, so a reader asking for more gets a short read, not an
        // error.
        const std::size_t count = std::min(length, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, count);
        at_ += count;
        return count;
    }
    std::size_t endlessBytes() const noexcept { return delivered_; }
    // Fixed bytes not yet read; 0 after detection means the whole answer was consumed.
    std::size_t Remaining() const noexcept { return bytes_.size() - at_; }

private:
    std::string bytes_;
    bool endless_;
    std::size_t at_ = 0;
    std::size_t delivered_ = 0;
};

// ok is the expected DetectDataBlockFormat return; a failing row may still record a block or value
// format found before the failure, as "less than declared" does.
struct DetectionCase {
    const char* name;
    std::string bytes;
    bool endless;
    bool ok;
    VynBlockFormat block;
    VynValueFormat value;
    std::int32_t additional;
    std::vector<std::string> lines; // each must be in the log
};

TEST(VynFeatureDiscoveryDetection, TableOfTraceBlocks)
{
    // "#3100" is '#', the digit 3 for three length digits, then 100 bytes: exactly the 25
    // four-byte floats that follow.
    const std::string native = "#3100" + Floats32(25, false);
    const std::string swapped = "#3100" + Floats32(25, true);
    // "#78000001" declares 8000001 bytes and is refused as too large; "short" serves only the
    // first 40 bytes, the 5-byte header plus 35 of 100 data bytes; "less than declared" declares
    // 200 over 100 bytes; "#260" declares 60 bytes (15 floats) and the log reports a 32-byte read
    // finding no more; "five extra bytes" sets additional_characters to 5.
    const std::vector<DetectionCase> cases = {
        {"prefixed native with LF", native + "\n", false, true, VynBlockFormat::LengthPrefixedBinary,
         VynValueFormat::NativeFloat32, -1,
         {"\nData block format: successfully detected # length prefix\n"
          "Data block format: successfully detected native order 32-bit floating point data\n"
          "Data block format: matched data value format successfully.\n"
          "Data block format: termchar found after data block\n"}},
        {"prefixed swapped", swapped + "\n", false, true, VynBlockFormat::LengthPrefixedBinary,
         VynValueFormat::SwappedFloat32, -1,
         {"successfully detected swapped order 32-bit floating point data\n"}},
        {"unprefixed", Floats32(50, false), false, false, VynBlockFormat::UnprefixedBinary,
         VynValueFormat::NativeFloat32, -1,
         {"Data block format: matched data prefix and values but the data point count is unknown? Data must be "
          "prefixed with its length or we can query the size using a sweep points feature.\n"}},
        {"zero digits", "#0" + std::string(70, '1'), false, false, VynBlockFormat::None, VynValueFormat::None, -1,
         {"Data block format: found # and valid digit count on data block start but digits were unexpected. "
          "Values:  # 0 1 1"}},
        {"no digit after #", "#x" + std::string(70, '1'), false, false, VynBlockFormat::None, VynValueFormat::None,
         -1, {"found # on data block start but next character was unexpected. Values:  # x"}},
        {"too large", "#78000001" + Floats32(20, false), false, false, VynBlockFormat::None, VynValueFormat::None,
         -1, {"byte count is too large (reported 8000001). Values: "}},
        {"short", native.substr(0, 40), false, false, VynBlockFormat::None, VynValueFormat::None, -1,
         {"\nData block format: failed to read data\n"}},
        {"five extra bytes", native + "xxxxx", false, true, VynBlockFormat::LengthPrefixedBinary,
         VynValueFormat::NativeFloat32, 5, {"Data block format: additional byte count is 5\n"}},
        {"less than declared", "#3200" + Floats32(25, false), false, false, VynBlockFormat::LengthPrefixedBinary,
         VynValueFormat::NativeFloat32, -1, {"found less data than expected (found 100, expected at least 200)\n"}},
        {"nothing after the sample", "#260" + Floats32(15, false), false, false,
         VynBlockFormat::LengthPrefixedBinary, VynValueFormat::NativeFloat32, -1,
         {"(UNEXPECTED) no more data was reported after 32 byte read\n"}},
        {"not floats", "#3100" + std::string(100, '\0') + "\n", false, false, VynBlockFormat::LengthPrefixedBinary,
         VynValueFormat::None, -1, {"matched data prefix, but failed to match data to any known format. Values: "}},
        {"endless sender", native, true, false, VynBlockFormat::LengthPrefixedBinary, VynValueFormat::NativeFloat32,
         -1, {"Data block format: found more data than expected (found "}},
    };
    // Each row uses a fresh discovery over its own connection, so neither log nor result carries
    // over.
    for (const DetectionCase& item : cases) {
        SCOPED_TRACE(item.name);
        BytesConnection connection(item.bytes, item.endless);
        VynFeatureDiscovery discovery;
        discovery.timing = NoWaits();
        discovery.connection = &connection;
        // Only DetectDataBlockFormat runs: no feature tests and no BeginProbing beforehand.
        EXPECT_EQ(discovery.DetectDataBlockFormat(), item.ok);
        EXPECT_EQ(discovery.result.block_format, item.block);
        EXPECT_EQ(discovery.result.value_format, item.value);
        // -1 is what every row without extra bytes expects, including the LF-terminated ones.
        EXPECT_EQ(discovery.result.additional_characters, item.additional);
        const std::string log = discovery.GetLog();
        for (const std::string& line : item.lines)
            EXPECT_THAT(log, HasSubstr(line));
        if (item.endless) {
            EXPECT_LT(connection.endlessBytes(), 4096u); // stopped soon after the declared size
        } else {
            // Nothing of the trace is left to be taken for the next answer.
            EXPECT_EQ(connection.Remaining(), 0u);
        }
    }
}

TEST(VynFeatureDiscoveryDetection, SixtyFourBitValuesNeverReadPastTheSample)
{
    // 64-bit values fill only 7 of the 10 slots of the sample after a
    // "#3xxx" header, so even perfect doubles of the right size cannot be
    // taken as 64-bit data without reading past it: 7 of 10 plausible is the
    // threshold and the slots past the sample count as out of range.
    std::string doubles;
    for (int i = 0; i < 12; ++i) {
        const double value = -60.0;
        char raw[8];
        std::memcpy(raw, &value, 8);
        doubles.append(raw, 8);
    }
    // "#2" then "96" declares 96 bytes, exactly twelve doubles of -60.0 in this machine's order,
    // followed by an LF.
    BytesConnection connection("#296" + doubles.substr(0, 96) + "\n");
    VynFeatureDiscovery discovery;
    discovery.timing = NoWaits();
    discovery.connection = &connection;
    EXPECT_TRUE(discovery.DetectDataBlockFormat());
    EXPECT_EQ(discovery.result.value_format, VynValueFormat::NativeFloat64);
    EXPECT_THAT(discovery.GetLog(), HasSubstr("native order 64-bit"));
}

TEST(VynFeatureDiscoveryNames, TypeDisplayNames)
{
    VynFeature feature;
    // A type value outside the named ones falls back to the generic special-feature name.
    const std::vector<std::pair<VynFeatureType, const char*>> table = {
        {VynFeatureType::None, "[invalid feature]"},
        {VynFeatureType::PowerUnit, "[power unit]"},
        {VynFeatureType::FetchData, "[fetch trace data]"},
        {static_cast<VynFeatureType>(42), "[unnamed special feature type]"},
    };
    for (const auto& [type, name] : table) {
        feature.type = type;
        EXPECT_EQ(VynFeatureDiscovery::FeatureTypeDisplayName(feature), name);
    }
}

// The commands a feature test would send, planned without an instrument:
// derived forms, value slots, what the flags exclude and the log's name.
TEST(VynFeatureDiscoveryPlan, CommandsEachTestWouldSend)
{
    // Builds a candidate with only type, command, values and label; set behavior and other forms
    // stay at their defaults.
    const auto make = [](VynFeatureType type, std::string command, std::vector<VynValue> values, std::string label) {
        VynFeature feature;
        feature.type = type;
        feature.command = std::move(command);
        feature.values = std::move(values);
        feature.label = std::move(label);
        return feature;
    };
    const VynFeature center =
        make(VynFeatureType::FrequencyCenter, "FREQ:CENT", {qel::Frequency(700e6)}, "Frequency Center");
    const VynFeature mode = make(VynFeatureType::Mode, "INST SA", {}, "Mode");
    // This candidate supplies its own query, auto command and variable name, so the plan keeps
    // them instead of deriving from the setter.
    VynFeature ownForms = make(VynFeatureType::Setup, "BAND {Setup_Rbw}", {std::int64_t{1}}, "Rbw");
    ownForms.command_query = "BAND:RES?";
    ownForms.command_auto = "BAND:AUTO";
    ownForms.variable_name = "Setup_Rbw";
    // A read-only setup with no label: the plan keeps its command bare, without a value slot, and
    // the display name falls back to the type's.
    const VynFeature readOnly = [&] {
        VynFeature feature = make(VynFeatureType::Setup, "SYST:PRES", {}, "");
        feature.set_behavior = VynFeatureSetBehavior::ReadOnly;
        return feature;
    }();

    // The texts of the plan a case expects; a text it does not name is
    // empty. Each member has its own initialiser, so that a case may leave
    // it out (g++ warns about a designated initialiser that leaves out a
    // member without one).
    struct PlanTexts {
        std::string displayName{};
        std::string command{};
        std::string query{};
        std::string autoCommand{};
        std::string autoQuery{};
        std::string variable{};
        std::string autoVariable{};
    };
    struct Case {
        const char* name;
        const VynFeature* candidate;
        VynFeatureDiscovery::TestFeatureParameters flags;
        PlanTexts expected;
    };
    // From the header "FREQ:CENT" the query appends "?", the auto setter appends ":AUTO" plus a
    // slot named after the variable with "_Auto", and the auto query appends "?" to that; noAuto,
    // noSetter and noQuery blank the matching texts while the variable names stay. For the mode,
    // "INST SA" yields "INST?", built from the first word alone.
    const Case cases[] = {
        {"forms derived from the setter's header", &center, {},
         {.displayName = "Frequency Center [frequency center]",
          .command = "FREQ:CENT {FrequencyCenter}",
          .query = "FREQ:CENT?",
          .autoCommand = "FREQ:CENT:AUTO {FrequencyCenter_Auto}",
          .autoQuery = "FREQ:CENT:AUTO?",
          .variable = "FrequencyCenter",
          .autoVariable = "FrequencyCenter_Auto"}},
        {"no auto forms", &center, {.noAuto = true},
         {.displayName = "Frequency Center [frequency center]",
          .command = "FREQ:CENT {FrequencyCenter}",
          .query = "FREQ:CENT?",
          .variable = "FrequencyCenter",
          .autoVariable = "FrequencyCenter_Auto"}},
        {"query alone", &center, {.noSetter = true},
         {.displayName = "Frequency Center [frequency center]",
          .query = "FREQ:CENT?",
          .variable = "FrequencyCenter",
          .autoVariable = "FrequencyCenter_Auto"}},
        {"setter alone", &center, {.noQuery = true},
         {.displayName = "Frequency Center [frequency center]",
          .command = "FREQ:CENT {FrequencyCenter}",
          .variable = "FrequencyCenter",
          .autoVariable = "FrequencyCenter_Auto"}},
        {"a mode has no value slot and no auto forms", &mode, {.noSetter = true},
         {.displayName = "Mode [device mode]", .query = "INST?"}},
        {"the candidate's own forms are kept", &ownForms, {},
         {.displayName = "Rbw",
          .command = "BAND {Setup_Rbw}",
          .query = "BAND:RES?",
          .autoCommand = "BAND:AUTO {Setup_Rbw_Auto}",
          .autoQuery = "BAND:AUTO?",
          .variable = "Setup_Rbw",
          .autoVariable = "Setup_Rbw_Auto"}},
        {"read-only, unnamed", &readOnly, {},
         {.displayName = "[unnamed setup feature]", .command = "SYST:PRES", .query = "SYST:PRES?"}},
    };
    // Copying the row's flags lets the candidate pointer be set without touching the const table.
    for (const Case& c : cases) {
        VynFeatureDiscovery::TestFeatureParameters flags = c.flags;
        flags.feature = c.candidate;
        // PlanProbe is static and touches no instrument, so no connection or BeginProbing is
        // needed.
        const qel::VynProbePlan plan = VynFeatureDiscovery::PlanProbe(flags);
        EXPECT_EQ(plan.displayName, c.expected.displayName) << c.name;
        EXPECT_EQ(plan.command, c.expected.command) << c.name;
        EXPECT_EQ(plan.query, c.expected.query) << c.name;
        EXPECT_EQ(plan.autoCommand, c.expected.autoCommand) << c.name;
        EXPECT_EQ(plan.autoQuery, c.expected.autoQuery) << c.name;
        EXPECT_EQ(plan.variable, c.expected.variable) << c.name;
        EXPECT_EQ(plan.autoVariable, c.expected.autoVariable) << c.name;
    }
}

// The default's position among the test values: the candidate's, the
// first value when it names none, none without values.
TEST(VynFeatureDiscoveryPlan, DefaultPositionAmongTheTestValues)
{
    VynFeature candidate;
    candidate.type = VynFeatureType::SweepPoints;
    candidate.command = "SWE:POIN";
    const struct {
        std::vector<VynValue> values;
        std::int32_t defaultIndex;
        std::int32_t expected;
    } cases[] = {
        {{std::int64_t{401}, std::int64_t{801}}, 1, 1},
        {{std::int64_t{401}, std::int64_t{801}}, qel::kVynIndexNone, 0},
        {{}, qel::kVynIndexNone, qel::kVynIndexNone},
    };
    for (const auto& c : cases) {
        candidate.values = c.values;
        candidate.default_index = c.defaultIndex;
        const qel::VynProbePlan plan = VynFeatureDiscovery::PlanProbe({.feature = &candidate});
        EXPECT_EQ(plan.defaultPosition, c.expected);
        // The planned test values are the candidate's own, unchanged.
        EXPECT_EQ(plan.testValues, c.values);
    }
}

// ------------------------------------------------------ scripted instrument

// An SCPI instrument in the test process: it keeps an error queue, answers
// queries through `answer`, accepts commands through `accepts`, and reports
// -410 when a query is sent while an answer is still unread.
class FakeInstrument final : public qel::Connection {
public:
    // By default every command is accepted, so none queues an error.
    std::function<bool(const std::string&)> accepts = [](const std::string&) { return true; };
    // Only the identification query is answered by default; every other query queues -113.
    std::function<std::optional<std::string>(const std::string&)> answer = [](const std::string& query) {
        if (query == "*IDN?")
            return std::optional<std::string>("ACME,SA1,42,1.0\n");
        return std::optional<std::string>();
    };
    std::function<void(const std::string&)> onLine; // sees every line before it is handled
    // With this false no error is ever queued, so SYST:ERR? always answers "No error".
    bool reportsErrors = true;
    // With this false an unread answer is kept, the new one appended after it, and no -410 is
    // queued.
    bool interrupts = true;
    // A silent instrument still records every line and calls onLine, but answers nothing and
    // queues no error.
    bool silent = false;
    int errorQueriesToDrop = 0; // that many SYST:ERR? go unanswered
    std::vector<std::string> lines;

    // Splits a write at LF, then each line at ';', strips leading spaces and handles each
    // non-empty command in order: "A;B\nC" yields A, B, C.
    std::size_t Write(const void* data, std::size_t length) override
    {
        std::string text(static_cast<const char*>(data), length);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            std::size_t part = 0;
            // The <= lets the segment after the last ';' be taken; an empty one, as from a
            // trailing ';', is skipped.
            while (part <= line.size()) {
                std::size_t semicolon = line.find(';', part);
                if (semicolon == std::string::npos)
                    semicolon = line.size();
                std::string command = line.substr(part, semicolon - part);
                while (!command.empty() && command.front() == ' ')
                    command.erase(0, 1);
                if (!command.empty())
                    Handle(command);
                part = semicolon + 1;
            }
        }
        return length;
    }
    // Returns only what is already queued; an empty queue reads 0 at once, with no waiting.
    std::size_t Read(void* buffer, std::size_t length, std::uint64_t) override
    {
        const std::size_t count = std::min(length, pending_.size());
        std::memcpy(buffer, pending_.data(), count);
        pending_.erase(0, count);
        return count;
    }

private:
    // Entries take the form code,"message" plus LF, as SYST:ERR? hands them out.
    void Error(int code, const char* message)
    {
        if (reportsErrors)
            errors_.push_back(std::to_string(code) + ",\"" + message + "\"\n");
    }
    // Order matters: the line is recorded and shown to onLine before silent is checked, and
    // SYST:ERR? is handled before the generic query branch, so reading the error queue never
    // counts as interrupting an answer.
    void Handle(const std::string& command)
    {
        lines.push_back(command);
        if (onLine)
            onLine(command);
        if (silent)
            return;
        if (command == "*CLS") {
            errors_.clear();
            return;
        }
        if (command == "SYST:ERR?") {
            if (errorQueriesToDrop > 0) {
                --errorQueriesToDrop;
                return;
            }
            // Errors come out oldest first; an empty queue answers "No error".
            pending_ += errors_.empty() ? std::string("0,\"No error\"\n") : errors_.front();
            if (!errors_.empty())
                errors_.pop_front();
            return;
        }
        // *RST and *WAI are taken without consulting accepts or touching the error queue.
        if (command == "*RST" || command == "*WAI")
            return;
        // Any command with '?' is a query: an unread answer is discarded with -410 before the new
        // one is queued, and an unanswerable query queues -113.
        if (command.find('?') != std::string::npos) {
            if (!pending_.empty() && interrupts) {
                pending_.clear();
                Error(-410, "Query INTERRUPTED");
            }
            if (const std::optional<std::string> text = answer(command))
                pending_ += *text;
            else
                Error(-113, "Undefined header");
            return;
        }
        // A refused command queues -113, which the discovery sees on its next SYST:ERR?.
        if (!accepts(command))
            Error(-113, "Undefined header");
    }

    std::deque<std::string> errors_;
    std::string pending_;
};

// Wires a discovery to a fresh FakeInstrument for single-feature tests; BeginProbing runs in the
// constructor, so every Test call follows it.
struct Probe {
    FakeInstrument instrument;
    VynFeatureDiscovery discovery;
    Probe()
    {
        discovery.timing = NoWaits();
        discovery.connection = &instrument;
        discovery.BeginProbing();
    }
    // The candidate with the test's flags (all off, mode bit 1 unless given).
    std::optional<VynFeature> Test(const VynFeature& candidate,
                                   VynFeatureDiscovery::TestFeatureParameters test = {.modes = 1})
    {
        // The pointer refers to the caller's candidate, which must outlive this call.
        test.feature = &candidate;
        return discovery.TestFeature(test);
    }
    // Lines are single commands after the fake's splitting, so a match must be a whole command.
    bool Wrote(const std::string& line) const
    {
        return std::find(instrument.lines.begin(), instrument.lines.end(), line) != instrument.lines.end();
    }
};

// Any argument left out keeps its default: no values, no label, set behavior None and no default
// index.
VynFeature Candidate(VynFeatureType type, std::string command, std::vector<VynValue> values = {},
                     std::string label = {}, VynFeatureSetBehavior behavior = VynFeatureSetBehavior::None,
                     std::int32_t defaultIndex = qel::kVynIndexNone)
{
    VynFeature feature;
    feature.type = type;
    feature.command = std::move(command);
    feature.values = std::move(values);
    feature.label = std::move(label);
    feature.set_behavior = behavior;
    feature.default_index = defaultIndex;
    return feature;
}

// Default flags apart from mode bit 1, so setter, query and both auto forms are all probed.
TEST(VynFeatureDiscoveryTest, DerivesQueryAutoCommandsAndSetterFromAHeader)
{
    Probe probe;
    probe.instrument.answer = [](const std::string& query) -> std::optional<std::string> {
        if (query == "FREQ:CENT?")
            return "700000000\n";
        if (query == "FREQ:CENT:AUTO?")
            return "0\n";
        return std::nullopt;
    };
    const VynFeature candidate = Candidate(VynFeatureType::FrequencyCenter, "FREQ:CENT",
                                           {qel::Frequency(700e6)}, "Frequency Center");
    const std::optional<VynFeature> found = probe.Test(candidate);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->command, "FREQ:CENT {FrequencyCenter}");
    EXPECT_EQ(found->command_query, "FREQ:CENT?");
    EXPECT_EQ(found->command_auto, "FREQ:CENT:AUTO {FrequencyCenter_Auto}");
    EXPECT_EQ(found->command_auto_query, "FREQ:CENT:AUTO?");
    EXPECT_EQ(found->variable_name, "FrequencyCenter");
    EXPECT_EQ(found->set_behavior, VynFeatureSetBehavior::Normal);
    EXPECT_EQ(found->unset_behavior, qel::VynUnsetBehavior::Allow);
    EXPECT_EQ(found->modes, 1u);
    // The auto setter was written with 0, matching what the auto query answered.
    EXPECT_TRUE(probe.Wrote("FREQ:CENT:AUTO 0"));
    const std::string log = probe.discovery.GetLog();
    EXPECT_EQ(log.rfind("Frequency Center [frequency center]... ", 0), 0u) << log;
    // 2/2 counts the one candidate value plus the query's parsed answer 700000000, which is tried
    // after the candidate values.
    EXPECT_THAT(log, HasSubstr("Success:\n+ Discovered setter \"FREQ:CENT {FrequencyCenter}\" (passed 2/2 test "
                               "values)\n+ Discovered query \"FREQ:CENT?\"\n+ Discovered auto setter "
                               "\"FREQ:CENT:AUTO {FrequencyCenter_Auto}\"\n+ Discovered auto query "
                               "\"FREQ:CENT:AUTO?\"\n\n"));
}

TEST(VynFeatureDiscoveryTest, ModeWithoutSetterProbesOnlyItsQuery)
{
    Probe probe;
    probe.instrument.answer = [](const std::string& query) -> std::optional<std::string> {
        if (query == "INST?")
            return "SA\n";
        return std::nullopt;
    };
    const VynFeature candidate = Candidate(VynFeatureType::Mode, "INST SA", {}, "Mode");
    // noSetter limits the probe to the query; the modes mask is passed through unchanged.
    const std::optional<VynFeature> found = probe.Test(candidate, {.modes = 0xFFFFFFFFu, .noSetter = true});
    ASSERT_TRUE(found);
    // The whole exchange is *CLS, the query and one error check; the mode setter "INST SA" is
    // never sent.
    EXPECT_EQ(probe.instrument.lines, (std::vector<std::string>{"*CLS", "INST?", "SYST:ERR?"}));
    EXPECT_EQ(found->command_query, "INST?");
    EXPECT_TRUE(found->command.empty());
    EXPECT_EQ(found->modes, 0xFFFFFFFFu);
    EXPECT_EQ(probe.discovery.GetLog(), "Mode [device mode]... Success:\n+ Discovered query \"INST?\"\n\n");
}

TEST(VynFeatureDiscoveryTest, SetterValuesAndDefaults)
{
    struct Case {
        const char* name;
        VynFeatureSetBehavior behavior;
        std::int32_t defaultIndex;
        std::vector<std::int64_t> rejected;
        std::vector<VynValue> expectedValues;
        std::int32_t expectedDefault;
        const char* line;
    };
    // Values 10, 20, 30 with one refused: Normal keeps a single value, the first accepted (10, or
    // 20 when 10 fails), with default 0, unless the default is kVynIndexAuto, which stays;
    // ProvidedOnly keeps every accepted value, so with 20 refused its default index 2 (value 30)
    // becomes 1; Boolean drops the values and runs 2 tests of its own.
    const std::vector<Case> cases = {
        {"normal, middle rejected", VynFeatureSetBehavior::Normal, qel::kVynIndexNone, {20}, {std::int64_t{10}}, 0,
         "(passed 2/3 test values)"},
        {"normal, default rejected", VynFeatureSetBehavior::Normal, qel::kVynIndexNone, {10}, {std::int64_t{20}}, 0,
         "(passed 2/3 test values)"},
        {"normal, automatic default", VynFeatureSetBehavior::Normal, qel::kVynIndexAuto, {10}, {std::int64_t{20}},
         qel::kVynIndexAuto, "(passed 2/3 test values)"},
        {"provided only", VynFeatureSetBehavior::ProvidedOnly, 2, {20}, {std::int64_t{10}, std::int64_t{30}}, 1,
         "(passed 2/3 test values)"},
        {"boolean", VynFeatureSetBehavior::Boolean, 0, {}, {}, 0, "(passed 2/2 test values)"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        Probe probe;
        // Refuses only the exact setter lines for the listed values, such as "ATT 20"; everything
        // else is accepted.
        probe.instrument.accepts = [&item](const std::string& command) {
            for (const std::int64_t value : item.rejected)
                if (command == "ATT " + std::to_string(value))
                    return false;
            return true;
        };
        const VynFeature candidate =
            Candidate(VynFeatureType::Setup, "ATT", {std::int64_t{10}, std::int64_t{20}, std::int64_t{30}},
                      "Attenuation", item.behavior, item.defaultIndex);
        // With auto and query probing off only setter lines are sent; the variable is named from
        // type and label, "Setup_Attenuation".
        const std::optional<VynFeature> found = probe.Test(candidate, {.modes = 1, .noAuto = true, .noQuery = true});
        ASSERT_TRUE(found);
        EXPECT_EQ(found->command, "ATT {Setup_Attenuation}");
        EXPECT_EQ(found->values, item.expectedValues);
        EXPECT_EQ(found->default_index, item.expectedDefault);
        EXPECT_THAT(probe.discovery.GetLog(), HasSubstr(item.line));
    }
}

TEST(VynFeatureDiscoveryTest, ParsedQueryAnswerIsTriedLast)
{
    Probe probe;
    // Only the query answers, with 42, a value not among the candidate's.
    probe.instrument.answer = [](const std::string& query) -> std::optional<std::string> {
        if (query == "ATT?")
            return "42\n";
        return std::nullopt;
    };
    const VynFeature candidate = Candidate(VynFeatureType::Setup, "ATT",
                                           {std::int64_t{10}, std::int64_t{20}, std::int64_t{30}}, "Attenuation",
                                           VynFeatureSetBehavior::Normal);
    ASSERT_TRUE(probe.Test(candidate, {.modes = 1, .noAuto = true}));
    std::vector<std::string> setters;
    for (const std::string& line : probe.instrument.lines)
        if (line.rfind("ATT ", 0) == 0)
            setters.push_back(line);
    // The parsed answer 42 is written after all three candidate values, making 4 tests in all.
    EXPECT_EQ(setters, (std::vector<std::string>{"ATT 10", "ATT 20", "ATT 30", "ATT 42"}));
    EXPECT_THAT(probe.discovery.GetLog(), HasSubstr("(passed 4/4 test values)"));
}

TEST(VynFeatureDiscoveryTest, NothingAcceptedYieldsNothing)
{
    Probe probe;
    // Every command is refused and no query but *IDN? answers, so all four forms fail.
    probe.instrument.accepts = [](const std::string&) { return false; };
    const VynFeature candidate = Candidate(VynFeatureType::FrequencySpan, "FREQ:SPAN", {qel::Frequency(1e8)},
                                           "Frequency Span");
    // TestFeature returns no feature, rather than throwing, when nothing is found.
    EXPECT_FALSE(probe.Test(candidate));
    const std::string log = probe.discovery.GetLog();
    EXPECT_THAT(log, HasSubstr("Not Found:\n- Couldn't find setter \"FREQ:SPAN {FrequencySpan}\"\n- Couldn't find "
                               "query \"FREQ:SPAN?\"\n- Couldn't find auto setter \"FREQ:SPAN:AUTO "
                               "{FrequencySpan_Auto}\"\n- Couldn't find auto query \"FREQ:SPAN:AUTO?\"\n\n"));
}

TEST(VynFeatureDiscoveryTest, RetryBudgetIsFourThenTheRunFails)
{
    Probe probe;
    // Every SYST:ERR? goes unanswered, so no attempt can confirm its result.
    probe.instrument.errorQueriesToDrop = 1000;
    const VynFeature candidate = Candidate(VynFeatureType::SweepInit, "INIT", {}, "Single Sweep");
    try {
        probe.Test(candidate, {.modes = 1, .noAuto = true, .noQuery = true});
        ADD_FAILURE() << "no error";
    } catch (const qel::Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("Failed to communicate with the device under discovery"));
    }
    const std::string log = probe.discovery.GetLog();
    // Four retries after the first attempt: the label appears 5 times, then qel::Error ends the
    // test and the budget stands at 0.
    EXPECT_EQ(CountOf(log, "\nRetrying...\n"), 4u) << log;
    EXPECT_EQ(CountOf(log, "Single Sweep [sweep init]... "), 5u);
    EXPECT_EQ(probe.discovery.RetriesLeft(), 0);
}

// --------------------------------------------------------------- whole runs

std::vector<VynFeature> SmallCatalogue()
{
    // Entry order matters: index 3 is SWAP and 4 is NORM, which one test exchanges, and the
    // DiscoveryOnly first entry is the line the cancel test hooks.
    std::vector<VynFeature> list;
    list.push_back(Candidate(VynFeatureType::DiscoveryOnly, "AAAAAAA", {}, "(test)"));
    VynFeature mode = Candidate(VynFeatureType::Mode, "INST SA", {}, "Mode");
    mode.modes = 1;
    list.push_back(mode);
    list.push_back(Candidate(VynFeatureType::FrequencyCenter, "FREQ:CENT", {qel::Frequency(7e8)}, "Frequency Center"));
    list.push_back(Candidate(VynFeatureType::ByteOrder, "FORMAT:BORD SWAP", {}, "Swapped"));
    list.push_back(Candidate(VynFeatureType::ByteOrder, "FORMAT:BORD NORM", {}, "Native"));
    list.push_back(Candidate(VynFeatureType::SweepInit, "INIT", {}, "Single Sweep"));
    VynFeature fetch = Candidate(VynFeatureType::FetchData, "", {}, "Fetch Trace Data");
    fetch.command_query = "TRAC?";
    list.push_back(fetch);
    // Every feature but the DiscoveryOnly one is bound to mode bit 1.
    for (VynFeature& feature : list)
        if (feature.type != VynFeatureType::DiscoveryOnly)
            feature.modes = 1;
    return list;
}

// An analyzer with a mode and a byte order switch: "FORMAT:BORD NORM" gives
// this computer's order, "FORMAT:BORD SWAP" the other.
// With normSwaps, NORM is accepted but the data stay swapped.
void MakeAnalyzer(FakeInstrument& instrument, bool normExists = true, bool normSwaps = false)
{
    // swapped is shared by both lambdas, and by copies later wrapped around them, so a byte order
    // command changes what TRAC? sends next.
    auto swapped = std::make_shared<bool>(false);
    instrument.accepts = [swapped, normExists, normSwaps](const std::string& command) {
        if (command == "FORMAT:BORD SWAP") {
            *swapped = true;
            return true;
        }
        if (command == "FORMAT:BORD NORM") {
            *swapped = !normExists || normSwaps;
            return normExists;
        }
        // Beyond the byte orders, only the mode setter, INIT and FREQ:CENT with a value are
        // accepted.
        return command == "INST SA" || command == "INIT" || command.rfind("FREQ:CENT ", 0) == 0;
    };
    instrument.answer = [swapped](const std::string& query) -> std::optional<std::string> {
        if (query == "*IDN?")
            return "ACME,SA1,42,1.0\n";
        if (query == "INST?")
            return "SA\n";
        if (query == "FREQ:CENT?")
            return "700000000\n";
        // The trace is the "#3100" block of 25 floats plus LF, in the order the last byte order
        // command chose.
        if (query == "TRAC?")
            return "#3100" + Floats32(25, *swapped) + "\n";
        return std::nullopt;
    };
}

struct DiscoveryRun {
    FakeInstrument instrument;
    VynFeatureDiscovery discovery;
    // Candidates are taken by value and moved into the discovery; the default is the small
    // catalogue.
    explicit DiscoveryRun(std::vector<VynFeature> candidates = SmallCatalogue())
    {
        discovery.timing = NoWaits();
        discovery.connection = &instrument;
        discovery.candidates = std::move(candidates);
    }
    // DiscoveryThreadFn runs the whole discovery on the caller's thread, so the log is complete
    // when it returns.
    std::string Go()
    {
        discovery.DiscoveryThreadFn();
        return discovery.GetLog();
    }
    // Lists each found feature by its setter, or by its query when it has no setter, as the
    // expected command lists do.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> list;
        for (const VynFeature& feature : discovery.result.features)
            list.push_back(feature.command.empty() ? feature.command_query : feature.command);
        return list;
    }
};

TEST(VynFeatureDiscoveryRun, ByteOrdersPreferTheNativeOne)
{
    struct Case {
        const char* name;
        bool normExists;
        bool normSwaps;
        bool reverse; // try NORM first
        std::vector<std::string> commands;
        VynValueFormat format;
        std::size_t swappedLines;
        std::size_t nativeLines;
    };
    // The mode appears twice, as query and setter. "swap then native": SWAP is found first with
    // swapped data and logged once, then NORM replaces it; "native first": once NORM is held, SWAP
    // adds no swapped-order line; without NORM, SWAP is kept; when both give swapped data both are
    // logged and the earlier SWAP is kept.
    const std::vector<Case> cases = {
        {"swap then native", true, false, false,
         {"INST?", "INST SA", "FREQ:CENT {FrequencyCenter}", "INIT", "FORMAT:BORD NORM", "TRAC?"},
         VynValueFormat::NativeFloat32, 1, 1},
        {"native first", true, false, true,
         {"INST?", "INST SA", "FREQ:CENT {FrequencyCenter}", "INIT", "FORMAT:BORD NORM", "TRAC?"},
         VynValueFormat::NativeFloat32, 0, 1},
        {"only swapped data", false, false, false,
         {"INST?", "INST SA", "FREQ:CENT {FrequencyCenter}", "INIT", "FORMAT:BORD SWAP", "TRAC?"},
         VynValueFormat::SwappedFloat32, 1, 0},
        {"swap and swap", true, true, false,
         {"INST?", "INST SA", "FREQ:CENT {FrequencyCenter}", "INIT", "FORMAT:BORD SWAP", "TRAC?"},
         VynValueFormat::SwappedFloat32, 2, 0},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        std::vector<VynFeature> candidates = SmallCatalogue();
        if (item.reverse)
            std::swap(candidates[3], candidates[4]);
        DiscoveryRun run(candidates);
        MakeAnalyzer(run.instrument, item.normExists, item.normSwaps);
        const std::string log = run.Go();
        ASSERT_EQ(run.discovery.GetState(), VynFeatureDiscoveryState::Finished) << log;
        EXPECT_EQ(run.Commands(), item.commands);
        EXPECT_EQ(run.discovery.result.value_format, item.format);
        EXPECT_EQ(run.discovery.result.block_format, VynBlockFormat::LengthPrefixedBinary);
        EXPECT_EQ(run.discovery.result.additional_characters, -1);
        EXPECT_EQ(CountOf(log, "\nFeature succeeded but the byte order does not match the PC's."), item.swappedLines);
        EXPECT_EQ(CountOf(log, "\nFound suitable device byte order command that matches our PC's.\n"),
                  item.nativeLines);
        // The mode name is the INST? answer without its LF.
        EXPECT_EQ(run.discovery.result.mode_names.at(qel::VynDeviceMode::SpectrumAnalyzer), "SA");
        EXPECT_THAT(log, HasSubstr("Device mode change confirmed.\n"));
    }
}

TEST(VynFeatureDiscoveryRun, AFetchWithUnknownDataIsHeldOnlyWhenNothingElseIs)
{
    // One byte order's trace holds no plausible values. Accepted all the
    // same, it is held only while no other fetch is held, and silently.
    struct Case {
        const char* garbageOrder;
        std::vector<std::string> commands;
        VynValueFormat format;
        std::size_t swappedLines;
        std::size_t nativeLines;
    };
    // When SWAP's trace is unusable NORM is kept with no swapped-order line; when NORM's is, SWAP
    // is kept and logged once.
    const std::vector<Case> cases = {
        {"FORMAT:BORD SWAP",
         {"INST?", "INST SA", "FREQ:CENT {FrequencyCenter}", "INIT", "FORMAT:BORD NORM", "TRAC?"},
         VynValueFormat::NativeFloat32, 0, 1},
        {"FORMAT:BORD NORM",
         {"INST?", "INST SA", "FREQ:CENT {FrequencyCenter}", "INIT", "FORMAT:BORD SWAP", "TRAC?"},
         VynValueFormat::SwappedFloat32, 1, 0},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.garbageOrder);
        DiscoveryRun run;
        MakeAnalyzer(run.instrument);
        auto garbage = std::make_shared<bool>(false);
        // The wrappers copy the original lambdas and share garbage, which the last byte order
        // command sets.
        auto accepts = run.instrument.accepts;
        const std::string garbageOrder = item.garbageOrder;
        run.instrument.accepts = [accepts, garbage, garbageOrder](const std::string& command) {
            if (command == "FORMAT:BORD SWAP" || command == "FORMAT:BORD NORM")
                *garbage = command == garbageOrder;
            return accepts(command);
        };
        auto answer = run.instrument.answer;
        run.instrument.answer = [answer, garbage](const std::string& query) -> std::optional<std::string> {
            if (query == "TRAC?" && *garbage)
                return "#3100" + std::string(100, '\0') + "\n";
            return answer(query);
        };
        const std::string log = run.Go();
        ASSERT_EQ(run.discovery.GetState(), VynFeatureDiscoveryState::Finished) << log;
        EXPECT_EQ(run.Commands(), item.commands);
        EXPECT_EQ(run.discovery.result.value_format, item.format);
        EXPECT_EQ(run.discovery.result.block_format, VynBlockFormat::LengthPrefixedBinary);
        EXPECT_EQ(CountOf(log, "\nFeature succeeded but the byte order does not match the PC's."), item.swappedLines);
        EXPECT_EQ(CountOf(log, "\nFound suitable device byte order command that matches our PC's.\n"),
                  item.nativeLines);
        // The unusable trace still shows in the log through its failed value match.
        EXPECT_THAT(log, HasSubstr("failed to match data to any known format"));
    }
}

TEST(VynFeatureDiscoveryRun, LogHeadAndTail)
{
    DiscoveryRun run;
    MakeAnalyzer(run.instrument);
    const std::string log = run.Go();
    // The log opens with the identity, the invalid command and query interruption checks, the
    // default settings read, then the prerequisite commands.
    EXPECT_EQ(log.rfind("STARTED DISCOVERY\n=================\nIdentification test... \nACME,SA1,42,1.0\n\n"
                        "Invalid command test... Success\nQuery interruption test... Success\n"
                        "Getting device default settings... Done\nTesting prerequisite commands:\n",
                        0),
              0u)
        << log;
    EXPECT_TRUE(log.ends_with("\n=================\nFINISHED DISCOVERY\n")) << log;
    EXPECT_EQ(run.discovery.identity, "ACME,SA1,42,1.0\n");
    // GetLog hands out what accumulated and empties it, so a second call is empty.
    EXPECT_EQ(run.discovery.GetLog(), "");
}

// An instrument that answers the identification with megabytes (a trace
// left in its output queue) has their start and length in the log, not the
// megabytes; its identity is what it answered.
TEST(VynFeatureDiscoveryRun, ALongIdentityIsLoggedByItsStartAndLength)
{
    DiscoveryRun run;
    MakeAnalyzer(run.instrument);
    // 15 identity characters, a million NULs and an LF make 1000016 bytes, the count the log
    // reports.
    const std::string identity = "ACME,SA1,42,1.0" + std::string(1'000'000, '\0') + "\n";
    run.instrument.answer = [identity, answer = run.instrument.answer](const std::string& query) {
        return query == "*IDN?" ? std::optional<std::string>(identity) : answer(query);
    };
    const std::string log = run.Go();
    EXPECT_EQ(log.rfind("STARTED DISCOVERY\n=================\nIdentification test... \nACME,SA1,42,1.0<0x00>", 0), 0u)
        << log.substr(0, 2000);
    // NULs are logged as "<0x00>" and the rest elided, keeping the log under 20000 characters.
    EXPECT_THAT(log, HasSubstr("<0x00>... (1000016 bytes)\nInvalid command test... Success\n"));
    EXPECT_LT(log.size(), 20'000u);
    // The identity is kept in full, unlike the log.
    EXPECT_EQ(run.discovery.identity, identity);
}

TEST(VynFeatureDiscoveryRun, InstrumentFaultsEndOrMarkTheRun)
{
    struct Case {
        const char* name;
        std::function<void(FakeInstrument&)> setUp;
        VynFeatureDiscoveryState state;
        std::string text;
    };
    // A silent device fails the run at identification and one that queues no errors fails at the
    // invalid command test, while one without -410 is only noted and the run finishes.
    const std::vector<Case> cases = {
        {"silent", [](FakeInstrument& i) { i.silent = true; }, VynFeatureDiscoveryState::Failed,
         "Identification test... \nEncountered an error: "},
        {"no errors", [](FakeInstrument& i) { i.reportsErrors = false; }, VynFeatureDiscoveryState::Failed,
         "Invalid command test... Encountered an error: "},
        {"no -410", [](FakeInstrument& i) { i.interrupts = false; }, VynFeatureDiscoveryState::Finished,
         "Query interruption test... \nFailed to intentionally trigger a \"query interrupted\" error.\n"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        DiscoveryRun run;
        MakeAnalyzer(run.instrument);
        item.setUp(run.instrument);
        const std::string log = run.Go();
        EXPECT_EQ(run.discovery.GetState(), item.state);
        EXPECT_THAT(log, HasSubstr(item.text));
    }
    // Silence alone, with no analyzer set up, gives the identification failure message.
    DiscoveryRun silent;
    silent.instrument.silent = true;
    EXPECT_THAT(silent.Go(), HasSubstr("The device failed to respond to the identification query \"*IDN?\". Please "
                                       "check the connection."));
    DiscoveryRun trusting;
    MakeAnalyzer(trusting.instrument);
    trusting.instrument.reportsErrors = false;
    EXPECT_THAT(trusting.Go(), HasSubstr("The device unexpectedly reported no issues after an invalid command was "
                                         "provided. We can not check for features on this device."));
}

TEST(VynFeatureDiscoveryRun, ModeQueryWithoutSetterIgnoresTheMode)
{
    DiscoveryRun run;
    MakeAnalyzer(run.instrument);
    auto accepts = run.instrument.accepts;
    // With only the mode setter refused, the result holds just the mode query and none of the
    // catalogue's other mode-bit-1 features.
    run.instrument.accepts = [accepts](const std::string& command) { return command != "INST SA" && accepts(command); };
    const std::string log = run.Go();
    EXPECT_EQ(run.discovery.GetState(), VynFeatureDiscoveryState::Finished);
    EXPECT_THAT(log, HasSubstr("Ignored device mode spectrum analyzer as it was not found on the device.\n"));
    EXPECT_EQ(run.Commands(), (std::vector<std::string>{"INST?"}));
}

TEST(VynFeatureDiscoveryRun, CancelDuringATestEndsBeforeTheNext)
{
    DiscoveryRun run;
    MakeAnalyzer(run.instrument);
    // onLine fires as the DiscoveryOnly candidate's line is written, cancelling from inside that
    // feature's test.
    run.instrument.onLine = [&run](const std::string& line) {
        if (line == "AAAAAAA")
            run.discovery.Cancel();
    };
    const std::string log = run.Go();
    EXPECT_EQ(run.discovery.GetState(), VynFeatureDiscoveryState::Cancelled);
    // The next stage, mode querying, ends at once with an error, and the log closes on the
    // cancellation.
    EXPECT_THAT(log, HasSubstr("Testing mode querying:\nEncountered an error: "));
    EXPECT_TRUE(log.ends_with("discovery was cancelled\n")) << log;
    // The test in progress ran to its end: its report is there.
    EXPECT_THAT(log, HasSubstr("(test) [discovery-only setting]... Not Found:\n"));
}

TEST(VynFeatureDiscoveryRun, WorkerThreadRunsAndIsJoined)
{
    FakeInstrument instrument;
    MakeAnalyzer(instrument);
    std::string log;
    {
        VynFeatureDiscovery discovery;
        discovery.timing = NoWaits();
        discovery.connection = &instrument;
        discovery.candidates = SmallCatalogue();
        discovery.Start();
        // Polls every 5 ms for up to 2000 × kTimeScale rounds while the worker runs; GetLog
        // drains, so the pieces are appended.
        for (int i = 0; i < 2000 * sondrake::test::kTimeScale && discovery.GetState() == VynFeatureDiscoveryState::Running; ++i) {
            log += discovery.GetLog();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(discovery.GetState(), VynFeatureDiscoveryState::Finished);
        log += discovery.GetLog();
        // Six features: mode query and setter, FREQ:CENT, INIT, one byte order and TRAC?; the
        // discovery-only entry is not kept.
        EXPECT_EQ(discovery.result.features.size(), 6u);
        EXPECT_THROW(discovery.Start(), qel::Error); // one run per object
    }
    EXPECT_THAT(log, HasSubstr("FINISHED DISCOVERY"));

    // Destroyed while running: the destructor cancels and waits.
    FakeInstrument slow;
    MakeAnalyzer(slow);
    auto discovery = std::make_unique<VynFeatureDiscovery>();
    discovery->timing = NoWaits();
    // A 20 ms pause keeps the run busy so the reset below lands while the worker is still running.
    discovery->timing.pause = std::chrono::milliseconds(20);
    discovery->connection = &slow;
    discovery->candidates = SmallCatalogue();
    discovery->Start();
    discovery.reset();
    // No worker survives its owner: nothing more reaches the instrument.
    const std::size_t written = slow.lines.size();
    // 100 ms gives a surviving worker time to write more lines.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(slow.lines.size(), written);
}

// The built-in catalogue against the simulated analyzer in this process,
// without waits, for each of its personas.
TEST(VynFeatureDiscoveryRun, CatalogueAgainstSimulatorPersonas)
{
    // The built-in catalogue's expected result order; personas change entry 1, the mode setter, or
    // entry 8, the byte order.
    const std::vector<std::string> standard = {
        "INST?", "INST SA", "INIT:CONT {SweepContinuous}", "SWE:POIN {SweepPoints}", "FREQ:SPAN {FrequencySpan}",
        "FREQ:CENT {FrequencyCenter}", "FORMAT:DATA REAL,32", "INIT", "FORMAT:BORD SWAP", "TRAC? trace1"};
    std::vector<std::string> selected = standard;
    selected[1] = "INST:SEL SWP";
    std::vector<std::string> normal = standard;
    normal[8] = "FORMAT:BORD NORM";
    struct Case {
        const char* persona;
        VynFeatureDiscoveryState state;
        std::vector<std::string> commands;
        const char* modeName;
        VynValueFormat format;
        const char* line;
    };
    // "norm-only" yields NORM with swapped values, and "no-errors" fails at the invalid command
    // test, so its command list is never compared.
    const std::vector<Case> cases = {
        {"standard", VynFeatureDiscoveryState::Finished, standard, "SA", VynValueFormat::NativeFloat32,
         "Device mode change confirmed.\n"},
        {"inst-sel", VynFeatureDiscoveryState::Finished, selected, "SWP", VynValueFormat::NativeFloat32,
         "Device mode change confirmed.\n"},
        {"norm-only", VynFeatureDiscoveryState::Finished, normal, "SA", VynValueFormat::SwappedFloat32,
         "\nFeature succeeded but the byte order does not match the PC's."},
        {"no-410", VynFeatureDiscoveryState::Finished, standard, "SA", VynValueFormat::NativeFloat32,
         "\nFailed to intentionally trigger a \"query interrupted\" error.\n"},
        {"no-errors", VynFeatureDiscoveryState::Failed, {}, nullptr, VynValueFormat::None,
         "Invalid command test... Encountered an error: "},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.persona);
        // Parse's result is dereferenced directly, so each persona name in the table must parse.
        sondrake::test::SimulatedConnection connection(*sondrake::test::ScpiPersona::Parse(item.persona));
        VynFeatureDiscovery discovery;
        discovery.timing = NoWaits();
        discovery.connection = &connection;
        discovery.candidates = qel::GetBuiltinFeatures();
        discovery.DiscoveryThreadFn();
        const std::string log = discovery.GetLog();
        ASSERT_EQ(discovery.GetState(), item.state) << log;
        EXPECT_THAT(log, HasSubstr(item.line));
        if (item.state != VynFeatureDiscoveryState::Finished)
            continue;
        std::vector<std::string> commands;
        for (const VynFeature& feature : discovery.result.features)
            commands.push_back(feature.command.empty() ? feature.command_query : feature.command);
        EXPECT_EQ(commands, item.commands) << log;
        EXPECT_EQ(discovery.result.mode_names.at(qel::VynDeviceMode::SpectrumAnalyzer), item.modeName);
        EXPECT_EQ(discovery.result.value_format, item.format);
        EXPECT_EQ(discovery.result.block_format, VynBlockFormat::LengthPrefixedBinary);
    }
}

} // namespace
