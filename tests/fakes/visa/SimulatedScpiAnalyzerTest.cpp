// The simulated analyzer is the instrument behind every VISA test: when it
// answers wrongly, driver tests pass or fail for the wrong reason. Checked
// here through exchanges as a controller would make them.

#include "fakes/visa/SimulatedScpiAnalyzer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sondrake::test {
namespace {

using Persona = SimulatedScpiAnalyzer::Persona;

// Everything the analyzer has to say now, all responses in order.
std::string ReadAll(SimulatedScpiAnalyzer& analyzer)
{
    std::string text;
    while (std::optional<std::string> response = analyzer.ReadResponse())
        text += *response;
    return text;
}

// The error queue, drained through the analyzer's own SYST:ERR?.
std::vector<int> DrainErrors(SimulatedScpiAnalyzer& analyzer)
{
    // Pending output is read first; otherwise the first SYST:ERR? would interrupt it and queue a
    // -410 of its own.
    std::vector<int> codes;
    ReadAll(analyzer);
    // The cap of 40 is above the queue size of 16, so a queue that never empties ends the loop
    // with a failure.
    for (int i = 0; i < 40; ++i) {
        analyzer.Write("SYST:ERR?\n");
        const std::string answer = analyzer.ReadResponse().value_or("");
        // atoi reads the code before the comma. An empty answer also gives 0, which the check
        // below then reports as a mismatch.
        const int code = std::atoi(answer.c_str());
        if (code == 0) {
            EXPECT_EQ(answer, "0,\"No error\"\n");
            return codes;
        }
        codes.push_back(code);
    }
    ADD_FAILURE() << "error queue did not empty";
    return codes;
}

struct Step {
    std::string write;
    // An empty string expects nothing pending. Leaving the output unread is how the steps test
    // -410.
    std::optional<std::string> read; // everything pending after the write; nothing: leave it unread
};

struct Exchange {
    const char* name;
    std::string persona;
    std::vector<Step> steps;
    std::vector<int> errors; // queued by the steps, oldest first
};

// gtest prints the parameter by its name instead of dumping its bytes.
void PrintTo(const Exchange& exchange, std::ostream* out) { *out << exchange.name; }

std::string PrintName(const testing::TestParamInfo<Exchange>& info) { return info.param.name; }

class AnalyzerExchange : public testing::TestWithParam<Exchange> {};

TEST_P(AnalyzerExchange, AnswersAndQueuesErrors)
{
    const Exchange& exchange = GetParam();
    const std::optional<Persona> persona = Persona::Parse(exchange.persona);
    ASSERT_TRUE(persona) << exchange.persona;
    SimulatedScpiAnalyzer analyzer(*persona);
    for (std::size_t i = 0; i < exchange.steps.size(); ++i) {
        const Step& step = exchange.steps[i];
        analyzer.Write(step.write);
        // Every pending response is read and compared at once, so several messages in one write
        // are checked together.
        if (step.read) {
            EXPECT_EQ(ReadAll(analyzer), *step.read) << "step " << i << ": " << step.write;
        }
    }
    // Errors are checked with reporting on, whatever the persona.
    analyzer.SetPersona(Persona{});
    EXPECT_EQ(DrainErrors(analyzer), exchange.errors);
}

const std::string kIdn = "ACME,SIMSA,SN0001,1.0\n";

// Example from StartAndStopMoveCenterAndSpan: START 100MHZ keeps the stop at 1.05e9, which gives
// center 5.75e8 and span 9.5e8. STOP 300MHZ then keeps start 1e8, which gives center 2e8 and span
// 2e8, so the four answers are 2e8, 2e8, 1e8 and 3e8.
INSTANTIATE_TEST_SUITE_P(
    Commands, AnalyzerExchange,
    testing::Values(
        Exchange{"Identity", "", {{"*IDN?\n", kIdn}}, {}},
        Exchange{"IdentityWithoutLineFeedLowerCase", "", {{"*idn?", kIdn}}, {}},
        Exchange{"CommonCommandsAccepted", "", {{"*CLS\n*WAI\n*RST\n*OPC?\n", "1\n"}}, {}},
        Exchange{"LongFormWithSenseRoot", "", {{"SENSe:FREQuency:CENTer 2.5GHz\n", ""}, {":freq:cent?\n", "2500000000\n"}}, {}},
        Exchange{"ShortFormMixedCaseWithUnitAfterSpace", "", {{":SeNs:FrEq:SpAn 10 MHZ;:FREQ:SPAN?", "10000000\n"}}, {}},
        Exchange{"FractionalHertzPlainDecimal", "", {{"FREQ:CENT 1234.5\nFREQ:CENT?\n", "1234.5\n"}}, {}},
        Exchange{"StartAndStopMoveCenterAndSpan", "",
                 {{"FREQ:STAR 100MHZ;:FREQ:STOP 300MHZ\n", ""},
                  {"FREQ:CENT?;FREQ:SPAN?;SENS:FREQ:STAR?;FREQ:STOP?\n", "200000000;200000000;100000000;300000000\n"}},
                 {}},
        Exchange{"SeveralMessagesPerWriteAnswerInOrder", "",
                 {{"FREQ:CENT 1e9\nFREQ:SPAN 2e6\nFREQ:CENT?;FREQ:SPAN?\n", "1000000000;2000000\n"}}, {}},
        Exchange{"SweepPoints", "", {{"SWE:POIN?\n", "1001\n"}, {"SENS:SWE:POIN 501;:SWEEP:POINTS?\n", "501\n"}}, {}},
        Exchange{"SweepPointsOutOfRange", "", {{"SWE:POIN 1\nSWE:POIN 99999\nSWE:POIN 12x\nSWE:POIN?\n", "1001\n"}}, {-224, -224, -224}},
        Exchange{"InstrumentMode", "", {{"INST SA;INST:SEL sa;INST?;INST:SEL?\n", "SA;SA\n"}, {"INST SAN\n", ""}}, {-224}},
        Exchange{"ContinuousSweep", "",
                 {{"INIT:CONT?\n", "1\n"}, {"INIT:CONT OFF;INIT:CONT?\n", "0\n"}, {"INITiate:CONTinuous 1;:INIT;INIT:IMM;INIT:CONT?\n", "1\n"},
                  {"INIT:CONT maybe\n", ""}},
                 {-224}},
        Exchange{"DataFormat", "", {{"FORM REAL,32;FORM:DATA real, 32;FORM?\n", "REAL,32\n"}, {"FORM:DATA ASC\n", ""}}, {-224}},
        Exchange{"ByteOrder", "",
                 {{"FORM:BORD?\n", "NORM\n"}, {"FORM:BORD SWAP;FORM:BORD?\n", "SWAP\n"}, {"FORMat:BORDer NORMal;FORM:BORD?\n", "NORM\n"},
                  {"FORM:BORD LITTLE\n", ""}},
                 {-224}},
        Exchange{"UnknownHeadersQueueErrorsAndAnswerNothing", "",
                 {{"FREQ:CENTRE 1e9\nBOGUS?\nSYST:ERRS?\n*IDN\nFREQ::CENT?\n", ""}}, {-113, -113, -113, -113, -113}},
        Exchange{"BadParameters", "",
                 {{"FREQ:CENT\nFREQ:CENT -5\nFREQ:SPAN abc\nFREQ:CENT 3 PARSECS\nTRAC? TRACE2\nTRAC?\n", ""}},
                 {-224, -224, -224, -224, -224, -224}},
        // A unit is read from the root: "SPAN" alone is no header.
        Exchange{"UnitsAreReadFromTheRoot", "", {{"FREQ:CENT 1e9;SPAN 1e6\n", ""}}, {-113}},
        Exchange{"ErrorsComeOutOldestFirst", "",
                 {{"BOGUS\n", ""},
                  {"FREQ:CENT x\n", ""},
                  {"SYST:ERR?;SYST:ERR:NEXT?;:SYSTem:ERRor?\n",
                   "-113,\"Undefined header\";-224,\"Illegal parameter value\";0,\"No error\"\n"}},
                 {}},
        Exchange{"ClearStatusEmptiesTheErrorQueue", "", {{"BOGUS\nBOGUS\n*CLS\n", ""}}, {}},
        Exchange{"ResetRestoresSettingsNotErrors", "",
                 {{"FREQ:CENT 5e9;:SWE:POIN 11;:FORM:BORD SWAP;:INIT:CONT 0;:BOGUS\n*RST\n", ""},
                  {"FREQ:CENT?;FREQ:SPAN?;SWE:POIN?;FORM:BORD?;INIT:CONT?\n", "1000000000;100000000;1001;NORM;1\n"}},
                 {-113}},
        Exchange{"QueryInterruptsUnreadOutput", "", {{"*IDN?\n", std::nullopt}, {"FREQ:CENT?\n", "1000000000\n"}}, {-410}},
        Exchange{"QueryInterruptsWithinOneWrite", "", {{"*IDN?\nSWE:POIN?\n", "1001\n"}}, {-410}},
        Exchange{"CommandLeavesUnreadOutput", "", {{"*IDN?\n", std::nullopt}, {"FREQ:CENT 2e9\n", kIdn}}, {}},
        Exchange{"PersonaWithout410KeepsBothResponses", "no-410",
                 {{"*IDN?\n", std::nullopt}, {"SWE:POIN?\n", kIdn + "1001\n"}}, {}},
        Exchange{"PersonaWithoutLineFeed", "no-lf", {{"*IDN?;SWE:POIN?\n", "ACME,SIMSA,SN0001,1.0;1001"}}, {}},
        Exchange{"PersonaSilent", "silent", {{"*IDN?\nSWE:POIN 11\nSWE:POIN?\n", ""}, {"SYST:ERR?\n", ""}}, {}},
        Exchange{"PersonaWithoutErrorReports", "no-errors",
                 {{"BOGUS\nFREQ:CENT x\n", ""}, {"*IDN?\n", std::nullopt}, {"SYST:ERR?\n", "0,\"No error\"\n"}}, {}}),
    PrintName);

TEST(SimulatedScpiAnalyzer, ErrorQueueOverflowKeepsOldestAndMarksTheLast)
{
    SimulatedScpiAnalyzer analyzer;
    // Thirty errors overflow the 16 slots. The first 15 -113 codes stay, and the last slot ends as
    // -350.
    for (int i = 0; i < 30; ++i)
        analyzer.Write("BOGUS\n");
    const std::vector<int> errors = DrainErrors(analyzer);
    ASSERT_EQ(errors.size(), SimulatedScpiAnalyzer::kErrorQueueSize);
    EXPECT_TRUE(std::all_of(errors.begin(), errors.end() - 1, [](int code) { return code == -113; }));
    EXPECT_EQ(errors.back(), -350);
}

TEST(SimulatedScpiAnalyzerPersona, ParsesWordsAndRejectsUnknownOnes)
{
    EXPECT_EQ(Persona::Parse(""), Persona{});
    EXPECT_EQ(Persona::Parse("standard"), Persona{});
    Persona expected;
    expected.lineFeed = false;
    expected.answers = false;
    EXPECT_EQ(Persona::Parse("NO-LF, silent"), expected);
    expected = Persona{};
    expected.queryInterrupts = false;
    expected.blockPrefix = false;
    expected.errorReports = false;
    EXPECT_EQ(Persona::Parse("no-410 no-block-prefix,no-errors"), expected);
    // One unknown word fails the whole text, even when it follows a valid word.
    EXPECT_FALSE(Persona::Parse("no-lf,chatty"));
    expected = Persona{};
    expected.selectMode = true;
    expected.normalOrderOnly = true;
    expected.pointsQuery = false;
    EXPECT_EQ(Persona::Parse("inst-sel norm-only no-points-query"), expected);
}

// The discovery personas: each exchange with the errors it leaves.
TEST(SimulatedScpiAnalyzerPersona, DiscoveryPersonasAnswerAsTheirFirmware)
{
    struct Case {
        const char* persona;
        const char* write;
        std::string answer;
        std::vector<int> errors;
    };
    const std::vector<Case> cases = {
        {"inst-sel", "INST SA\n", "", {-113}},
        {"inst-sel", "INST SWP\n", "", {-113}},
        {"inst-sel", "INST:SEL SWP\nINST?\n", "SWP\n", {}},
        {"inst-sel", "INST:SEL SA\n", "", {-224}},
        {"standard", "INST SA\nINST?\n", "SA\n", {}},
        {"norm-only", "FORM:BORD SWAP\nFORM:BORD?\n", "NORM\n", {-224}},
        {"norm-only", "FORM:BORD NORM\n", "", {}},
        {"no-points-query", "SWE:POIN?\n", "", {-113}},
        {"no-points-query", "SWE:POIN 11\n", "", {}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.persona) + ": " + item.write);
        // Dereferenced without a check because every persona word in the cases is known.
        SimulatedScpiAnalyzer analyzer(*Persona::Parse(item.persona));
        analyzer.Write(item.write);
        EXPECT_EQ(ReadAll(analyzer), item.answer);
        EXPECT_EQ(DrainErrors(analyzer), item.errors);
    }
}

// The trace block: "#4" and the length, 1001 floats near -80 dBm with a peak
// in the middle, LF; the byte order as FORM:BORD says.
class AnalyzerTrace : public testing::Test {
protected:
    // Uses the same shifts as TraceBlock, so a value decoded with the wrong order comes out as a
    // different float.
    static std::vector<float> Decode(const std::string& data, bool swapped)
    {
        std::vector<float> values;
        for (std::size_t at = 0; at + 4 <= data.size(); at += 4) {
            std::uint32_t bits = 0;
            for (int byte = 0; byte < 4; ++byte) {
                const auto value = static_cast<std::uint8_t>(data[at + static_cast<std::size_t>(byte)]);
                bits |= static_cast<std::uint32_t>(value) << (swapped ? 8 * byte : 8 * (3 - byte));
            }
            values.push_back(std::bit_cast<float>(bits));
        }
        return values;
    }

    static std::string Trace(SimulatedScpiAnalyzer& analyzer, const char* order)
    {
        // The first message holds only commands and leaves no response, so the TRAC? answer is the
        // only response read.
        analyzer.Write(std::string("FORM:BORD ") + order + ";:FORM REAL,32\nTRAC:DATA? TRACE1\n");
        return analyzer.ReadResponse().value_or("");
    }
};

TEST_F(AnalyzerTrace, BigEndianBlockHoldsTheNoiseAndThePeak)
{
    SimulatedScpiAnalyzer analyzer;
    const std::vector<float> expected = analyzer.PeekTrace();
    const std::string response = Trace(analyzer, "NORM");
    // The size is the six-byte header "#44004", plus 1001 values of four bytes each, plus the LF.
    ASSERT_EQ(response.size(), 6U + 4004U + 1U);
    EXPECT_EQ(response.substr(0, 6), "#44004");
    EXPECT_EQ(response.back(), '\n');
    const std::vector<float> values = Decode(response.substr(6, 4004), false);
    ASSERT_EQ(values.size(), 1001U);
    EXPECT_EQ(values, expected);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Index 500 is 1001/2. The peak is -80 + 50 with noise of ±2, so about -32 to -28, inside
        // the bounds checked.
        if (i == 500) {
            EXPECT_GT(values[i], -35.0F);
            EXPECT_LT(values[i], -25.0F);
        } else {
            // Noise lies in [-82, -78), inside the checked margin of -82.5 to -77.5.
            EXPECT_GT(values[i], -82.5F) << i;
            EXPECT_LT(values[i], -77.5F) << i;
        }
    }
    EXPECT_EQ(DrainErrors(analyzer), std::vector<int>{});
}

TEST_F(AnalyzerTrace, SwappedOrderReversesEveryValuesBytes)
{
    // Two fresh analyzers both use seed 0, so their values are equal and only the byte order
    // differs.
    SimulatedScpiAnalyzer normal;
    SimulatedScpiAnalyzer swapped;
    const std::string big = Trace(normal, "NORM");
    const std::string little = Trace(swapped, "SWAP");
    ASSERT_EQ(big.size(), little.size());
    ASSERT_EQ(little.substr(0, 6), "#44004");
    for (std::size_t at = 6; at + 4 <= 6 + 4004; at += 4) {
        std::string value = big.substr(at, 4);
        std::reverse(value.begin(), value.end());
        ASSERT_EQ(little.substr(at, 4), value) << "value at byte " << at;
    }
    EXPECT_EQ(Decode(little.substr(6, 4004), true), Decode(big.substr(6, 4004), false));
}

TEST_F(AnalyzerTrace, LengthFollowsPointsAndEachSweepIsNew)
{
    SimulatedScpiAnalyzer analyzer;
    analyzer.Write("SWE:POIN 11\n");
    const std::string first = Trace(analyzer, "NORM");
    // Eleven points give 44 bytes, so the header is "#2" followed by "44", four bytes in all.
    EXPECT_EQ(first.substr(0, 4), "#244");
    EXPECT_EQ(first.size(), 4U + 44U + 1U);
    const std::string second = Trace(analyzer, "NORM");
    ASSERT_EQ(second.size(), first.size());
    // The first TRAC? advanced the sweep count, so the second trace uses a new seed.
    EXPECT_NE(second, first);
    const std::vector<float> values = Decode(second.substr(4, 44), false);
    ASSERT_EQ(values.size(), 11U);
    // The peak sits at 11/2, which is index 5.
    EXPECT_EQ(std::max_element(values.begin(), values.end()) - values.begin(), 5);
}

TEST_F(AnalyzerTrace, PersonaWithoutBlockPrefixSendsBareValues)
{
    SimulatedScpiAnalyzer analyzer(*Persona::Parse("no-block-prefix"));
    const std::vector<float> expected = analyzer.PeekTrace();
    const std::string response = Trace(analyzer, "NORM");
    // Without the header, the response is the 4004 data bytes followed by the LF.
    ASSERT_EQ(response.size(), 4004U + 1U);
    EXPECT_EQ(Decode(response.substr(0, 4004), false), expected);
}

TEST(SimulatedScpiAnalyzerRead, PiecesCarryEndAndStopAfterTheTerminator)
{
    SimulatedScpiAnalyzer analyzer;
    // Nothing is pending yet, so Read gives nothing.
    EXPECT_FALSE(analyzer.Read(10));
    analyzer.Write("*IDN?\n");
    std::optional<SimulatedScpiAnalyzer::Chunk> chunk = analyzer.Read(10);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->bytes, "ACME,SIMSA");
    EXPECT_FALSE(chunk->end);
    EXPECT_FALSE(chunk->terminated);
    // The piece stops right after the comma, even though 100 bytes were allowed; the rest stays
    // pending.
    chunk = analyzer.Read(100, ',');
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->bytes, ",");
    EXPECT_TRUE(chunk->terminated);
    EXPECT_FALSE(chunk->end);
    // The LF is the last byte, so the piece is both terminated and the end of its response.
    chunk = analyzer.Read(100, '\n');
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->bytes, "SN0001,1.0\n");
    EXPECT_TRUE(chunk->terminated);
    EXPECT_TRUE(chunk->end);
    EXPECT_FALSE(analyzer.HasOutput());
}

TEST(SimulatedScpiAnalyzerRead, PartlyReadResponseIsStillUnreadOutput)
{
    SimulatedScpiAnalyzer analyzer;
    analyzer.Write("*IDN?\n");
    // Reading only part of the response leaves the rest pending, so the next query discards it and
    // queues -410.
    ASSERT_TRUE(analyzer.Read(4));
    analyzer.Write("SWE:POIN?\n");
    EXPECT_EQ(ReadAll(analyzer), "1001\n");
    EXPECT_EQ(DrainErrors(analyzer), std::vector<int>{-410});
}

TEST(SimulatedScpiAnalyzerRead, DeviceClearDropsOutputKeepsErrors)
{
    SimulatedScpiAnalyzer analyzer;
    // ClearOutput drops the identity response but keeps the -113 from BOGUS. The next query then
    // finds no output and queues no -410.
    analyzer.Write("BOGUS\n*IDN?\n");
    analyzer.ClearOutput();
    EXPECT_FALSE(analyzer.HasOutput());
    analyzer.Write("SWE:POIN?\n");
    EXPECT_EQ(ReadAll(analyzer), "1001\n");
    EXPECT_EQ(DrainErrors(analyzer), std::vector<int>{-113});
}

} // namespace
} // namespace sondrake::test
