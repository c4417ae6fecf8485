// The SCPI run state's exchanges: identity, the error queue, checked
// queries and the mode switch, against scripted and simulated instruments.

#include "ScriptedConnection.hpp"
#include "SDX/Visa/LogCapture.hpp"

#include "SDX/Vyn/SCPI/SCPISpecAnState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

using namespace sondrake::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The state is returned by value but holds the connection's address, so the connection must
// outlive it. The feature set is optional.
qel::SCPISpecAnState MakeState(qel::Connection& connection,
                               const qel::VynFeatureSet* set = nullptr)
{
    qel::SCPISpecAnState state;
    state.timing = FastTiming();
    qel::SCPIScanInit(state, &connection, set);
    return state;
}

TEST(SCPIIdentity, SplitsAtTheFirstThreeCommasAndTrims)
{
    struct Case {
        std::string answer;
        bool ok;
        std::vector<std::string> fields; // manufacturer, model, serial, firmware
        bool clears;
        bool commaError;
    };
    // Fields split at the first three commas only, so "2.0,beta" stays whole as the firmware.
    // Blanks, tabs and the trailing CR LF are trimmed, and empty fields are kept. Fewer than three
    // commas fails and logs. A 256-byte answer fails and sends *CLS once, even when it is made of
    // commas. An empty answer fails with neither.
    const Case cases[] = {
        {"ACME,SIMSA,SN0001,1.0\n", true, {"ACME", "SIMSA", "SN0001", "1.0"}, false, false},
        {"A,B,,D\n", true, {"A", "B", "", "D"}, false, false},
        {" Acme Corp ,\tX-1 , 42 ,2.0,beta\r\n", true, {"Acme Corp", "X-1", "42", "2.0,beta"}, false,
         false},
        {"A,B,C\n", false, {}, false, true},
        {std::string(256, 'x'), false, {}, true, false},
        {std::string(255, ',') + "\n", false, {}, true, false}, // 256 bytes even with commas
        {"", false, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 40));
        LogCapture log;
        ScriptedConnection connection([&](const std::string& written) {
            return written == "*IDN?\n" ? c.answer : std::string();
        });
        auto state = MakeState(connection);
        // The "old" values are checked only on success; after a failure they are not examined.
        std::string manufacturer = "old", model = "old", serial = "old", firmware = "old";
        EXPECT_EQ(qel::SCPIQueryIdentity(state, manufacturer, model, serial, firmware), c.ok);
        if (c.ok) {
            EXPECT_THAT((std::vector<std::string>{manufacturer, model, serial, firmware}),
                        ::testing::ElementsAreArray(c.fields));
        }
        EXPECT_EQ(connection.Count("*CLS\n"), c.clears ? 1u : 0u);
        const auto lines = log.Lines();
        if (c.commaError) {
            // The log quotes the answer without its final line feed.
            EXPECT_THAT(lines, Contains("Error: A command response to *IDN? did not contain enough "
                                        "comma sep (expected 3) [" + c.answer.substr(0, c.answer.size() - 1)));
        } else {
            // Neither success nor an empty answer logs anything naming *IDN?.
            EXPECT_THAT(lines, Not(Contains(HasSubstr("*IDN?"))));
        }
    }
}

TEST(SCPIErrorQueue, AppendsRecordsUntilCodeZeroAndCountsThem)
{
    int asked = 0;
    // The first SYST:ERR? reports -113, and each later one reports code zero, which ends the
    // reading.
    ScriptedConnection connection([&](const std::string& written) -> std::string {
        if (written != "SYST:ERR?\n")
            return {};
        ++asked;
        return asked == 1 ? "-113,\"Undefined header\"\n" : "+0,\"No error\"\n";
    });
    auto state = MakeState(connection);
    // The 99 is overwritten, not added to.
    std::size_t count = 99;
    EXPECT_TRUE(qel::SCPIScanCheckErrors(state, &count));
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(state.errors.size(), 1u);
    EXPECT_EQ(state.errors[0].code, -113);
    // The message is kept with its quotes.
    EXPECT_EQ(state.errors[0].message, "\"Undefined header\"");
    // One query reads the record and one reads the terminating code zero, which is not recorded.
    EXPECT_EQ(asked, 2);

    // The list grows until init or close clears it.
    asked = 0;
    // With asked reset, the script reports -113 again. The list reaches two, so records accumulate
    // across calls until SCPIScanInit empties it.
    EXPECT_TRUE(qel::SCPIScanCheckErrors(state, &count));
    EXPECT_EQ(state.errors.size(), 2u);
    qel::SCPIScanInit(state, &connection, nullptr);
    EXPECT_THAT(state.errors, IsEmpty());
}

TEST(SCPIErrorQueue, AQueueThatNeverEmptiesStopsAfterAHundredRecords)
{
    LogCapture log;
    ScriptedConnection connection([](const std::string& written) -> std::string {
        return written == "SYST:ERR?\n" ? "-100,\"Command error\"\n" : "";
    });
    auto state = MakeState(connection);
    std::size_t count = 0;
    // Each answer is recorded and counted, and reading stops after kSCPIMaxErrorRecords queries.
    // The log text shows that limit as 100.
    EXPECT_FALSE(qel::SCPIScanCheckErrors(state, &count));
    EXPECT_EQ(connection.Count("SYST:ERR?\n"), qel::kSCPIMaxErrorRecords);
    EXPECT_EQ(state.errors.size(), qel::kSCPIMaxErrorRecords);
    EXPECT_EQ(count, qel::kSCPIMaxErrorRecords);
    EXPECT_THAT(log.Lines(), Contains("Error: SCPI error queue did not empty after 100 records"));
}

TEST(SCPIErrorQueue, AnswersThatAreNoRecordFailTheCheck)
{
    struct Case {
        std::string answer;
        bool clears;
        const char* logged;
    };
    // An empty answer fails without *CLS. An answer without a comma fails and is logged without
    // its line feed. A 1024-byte answer fails and sends *CLS once.
    const Case cases[] = {
        {"", false, nullptr},
        {"no comma here\n", false,
         "Error: A command response to SYST:ERR? did not contain a comma sep [no comma here"},
        {std::string(1024, '0'), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 20));
        LogCapture log;
        ScriptedConnection connection([&](const std::string& written) {
            return written == "SYST:ERR?\n" ? c.answer : std::string();
        });
        auto state = MakeState(connection);
        // The count argument is left out here.
        EXPECT_FALSE(qel::SCPIScanCheckErrors(state));
        EXPECT_EQ(connection.Count("*CLS\n"), c.clears ? 1u : 0u);
        if (c.logged) {
            EXPECT_THAT(log.Lines(), Contains(c.logged));
        }
    }
}

TEST(SCPIQuery, CheckedQueryClearsAsksAndDropsTheLineFeed)
{
    ScriptedConnection connection([](const std::string& written) -> std::string {
        if (written == "FREQ:CENT?\n")
            return "1000000000\n";
        return written == "SYST:ERR?\n" ? "0,\"No error\"\n" : "";
    });
    auto state = MakeState(connection);
    std::string answer;
    // With false the query is checked: *CLS first, then the query with a line feed appended, then
    // SYST:ERR?. The answer loses its line feed.
    EXPECT_TRUE(qel::SCPIScanQuery(state, "FREQ:CENT?", answer, false));
    EXPECT_EQ(answer, "1000000000");
    EXPECT_THAT(connection.writes, ElementsAre("*CLS\n", "FREQ:CENT?\n", "SYST:ERR?\n"));

    connection.writes.clear();
    // With true only the query is sent, and there is neither clear nor error check.
    EXPECT_TRUE(qel::SCPIScanQuery(state, "FREQ:CENT?", answer, true));
    EXPECT_THAT(connection.writes, ElementsAre("FREQ:CENT?\n"));
}

TEST(SCPIQuery, ACheckedQueryThatTheInstrumentRejectedFails)
{
    bool rejected = true;
    ScriptedConnection connection([&](const std::string& written) -> std::string {
        if (written == "FREQ:CENT?\n")
            return "1000000000\n";
        if (written != "SYST:ERR?\n")
            return {};
        // std::exchange yields true on the first SYST:ERR? only, so exactly one -113 is queued.
        const bool report = std::exchange(rejected, false);
        return report ? "-113,\"Undefined header\"\n" : "0,\"No error\"\n";
    });
    auto state = MakeState(connection);
    std::string answer = "kept";
    // The instrument did answer, yet the queued error fails the query, and the answer variable
    // keeps its old value.
    EXPECT_FALSE(qel::SCPIScanQuery(state, "FREQ:CENT?", answer, false));
    EXPECT_EQ(answer, "kept");
    ASSERT_EQ(state.errors.size(), 1u);
    EXPECT_EQ(state.errors[0].code, -113);
}

TEST(SCPIQuery, AnUnterminatedAnswerLogsTheNewestDeviceError)
{
    struct Case {
        int queued; // errors the instrument reports after the bad answer
        std::string deviceError;
        std::string summary;
    };
    // "12" comes without a line feed. After that, the error queue is read even though the query
    // was unchecked. With no records the log blames the connection or a slow sweep. Otherwise it
    // quotes one record in "[code] message" form and counts the rest, e.g. three records give "(+2
    // more)".
    const Case cases[] = {
        {0, "(None provided)",
         "We have lost connection, the device is no longer responding OR the device is still "
         "waiting for a sweep to finish (try increasing timeout duration)."},
        {1, "[-113] \"Undefined header\"",
         "Possibly an incorrect command. Try generating the feature set again."},
        {3, "[-113] \"Undefined header\" (+2 more)",
         "Possibly an incorrect command. Try generating the feature set again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        LogCapture log;
        int left = c.queued;
        ScriptedConnection connection([&](const std::string& written) -> std::string {
            if (written == "BOGUS?\n")
                return "12";
            if (written != "SYST:ERR?\n")
                return {};
            // The post-decrement yields exactly queued error records before code zero.
            return left-- > 0 ? "-113,\"Undefined header\"\n" : "0,\"No error\"\n";
        });
        auto state = MakeState(connection);
        std::string answer = "kept";
        EXPECT_FALSE(qel::SCPIScanQuery(state, "BOGUS?", answer, true));
        EXPECT_EQ(answer, "kept");
        const std::string expected = "Error: SCPI blank or unterminated response\n"
                                     "Command: BOGUS? -> BOGUS?\n"
                                     "Response: 12\n"
                                     "Query time out length: 50ms\n"
                                     "Device error: " + c.deviceError + "\n"
                                     "Summary: " + c.summary;
        std::string text;
        for (const std::string& line : log.Lines())
            text += line + "\n";
        EXPECT_THAT(text, HasSubstr(expected));
    }
}

// An instrument that streams (or left a trace in its output queue) answers
// megabytes without the line end: the log quotes their start and length,
// control bytes by their codes, not the megabytes.
TEST(SCPIQuery, AnUnterminatedAnswerIsLoggedByItsStartAndLength)
{
    LogCapture log;
    // Six header bytes and a million NULs with no line feed, 1000006 bytes in all.
    const std::string reply = "#41000" + std::string(1'000'000, '\0');
    ScriptedConnection connection([&](const std::string& written) -> std::string {
        if (written == "TRAC?\n")
            return reply;
        return written == "SYST:ERR?\n" ? "0,\"No error\"\n" : "";
    });
    auto state = MakeState(connection);
    std::string answer;
    EXPECT_FALSE(qel::SCPIScanQuery(state, "TRAC?", answer, true));
    std::string text;
    for (const std::string& line : log.Lines())
        text += line + "\n";
    // Each control byte is written as its hex code in angle brackets.
    EXPECT_THAT(text, HasSubstr("Response: #41000<0x00><0x00>"));
    EXPECT_THAT(text, HasSubstr("<0x00>... (1000006 bytes)\n"));
    // Only the start of the answer and its length are logged, keeping the whole log under 4000
    // characters.
    EXPECT_LT(text.size(), 4000u);
}

TEST(SCPIWrite, AFailingConnectionIsLoggedAndGivesFalse)
{
    LogCapture log;
    ScriptedConnection connection([](const std::string&) { return std::string(); });
    auto state = MakeState(connection);
    // Writes fail only from here on, after the state has been set up.
    connection.FailWrites();
    EXPECT_FALSE(qel::SCPIScanWrite(state, "INIT", true));
    std::string answer;
    EXPECT_FALSE(qel::SCPIScanQuery(state, "X?", answer, false));
    std::string text;
    for (const std::string& line : log.Lines())
        text += line + "\n";
    // Each failure log names the exchange kind ("write unchecked" or "write&read checked"), the
    // command, the wait between commands, and the connection's own error text.
    EXPECT_THAT(text, HasSubstr("Error: SCPI communication failed (write unchecked)\nCommand: "
                                "INIT -> INIT\nWait time between commands: 0ms\nError: link down"));
    EXPECT_THAT(text, HasSubstr("Error: SCPI communication failed (write&read checked)\nCommand: "
                                "X? -> \nResponse: \nWait time between commands: 0ms\nError: "
                                "link down"));
}

TEST(SCPIWrite, CheckedWriteFailsOnAnInstrumentError)
{
    SimulatedConnection connection;
    auto state = MakeState(connection);
    EXPECT_TRUE(qel::SCPIScanWrite(state, "FREQ:CENT 1e9", false));
    EXPECT_DOUBLE_EQ(connection.analyzer.CenterHz(), 1e9);
    // The unknown header leaves one error queued, so there are two SYST:ERR? reads: one for the
    // record and one for code zero. The write fails and the error is recorded with its negative
    // code.
    EXPECT_FALSE(qel::SCPIScanWrite(state, "BOGUS:HEADER 1", false));
    ASSERT_EQ(state.errors.size(), 1u);
    EXPECT_LT(state.errors[0].code, 0);
    EXPECT_THAT(connection.writes, ElementsAre("*CLS\n", "FREQ:CENT 1e9\n", "SYST:ERR?\n", "*CLS\n",
                                               "BOGUS:HEADER 1\n", "SYST:ERR?\n", "SYST:ERR?\n"));
}

// Maps spectrum analyzer mode to the name "SA", and adds one Mode feature whose command switches
// to it. The query is added only on request.
qel::VynFeatureSet ModeSet(bool withQuery)
{
    qel::VynFeatureSet set;
    set.mode_names[qel::VynDeviceMode::SpectrumAnalyzer] = "SA";
    qel::VynFeature mode;
    mode.label = "Mode";
    mode.type = qel::VynFeatureType::Mode;
    mode.command = "INST SA";
    if (withQuery)
        mode.command_query = "INST?";
    set.features.push_back(mode);
    return set;
}

TEST(SCPIModeSwitch, WithoutModeNamesNothingIsSent)
{
    LogCapture log;
    ScriptedConnection connection([](const std::string&) { return std::string(); });
    qel::VynFeatureSet set;
    auto state = MakeState(connection, &set);
    // A set without mode names writes nothing; only the two log lines appear.
    qel::SCPIScanSwitchMode(state, qel::VynDeviceMode::SpectrumAnalyzer);
    EXPECT_THAT(connection.writes, IsEmpty());
    EXPECT_THAT(log.Lines(), ElementsAre("Switching to spectrum analyzer mode",
                                         "Feature set has no modes, skipping mode setting."));
}

TEST(SCPIModeSwitch, SwitchesAndConfirmsTheNewMode)
{
    LogCapture log;
    std::string mode = "IQ";
    int confirmations = 0;
    ScriptedConnection connection([&](const std::string& written) -> std::string {
        if (written == "INST SA\n")
            mode = "SA";
        if (written == "INST?\n")
            return ++confirmations == 2 ? "" : mode + "\n"; // one confirmation goes unanswered
        return written == "SYST:ERR?\n" ? "0,\"No error\"\n" : "";
    });
    const auto set = ModeSet(true);
    auto state = MakeState(connection, &set);
    EXPECT_TRUE(qel::SCPIScanSetMode(state, qel::VynDeviceMode::SpectrumAnalyzer));
    EXPECT_EQ(connection.Count("INST SA\n"), 1u);
    EXPECT_EQ(connection.Count("INST?\n"), 3u);
    EXPECT_THAT(log.Lines(), Contains("Current device mode is IQ, changing to SA..."));

    // Already in the mode: confirmed without a switch.
    connection.writes.clear();
    // The first query already reads SA, so no switch command is sent.
    EXPECT_TRUE(qel::SCPIScanSetMode(state, qel::VynDeviceMode::SpectrumAnalyzer));
    EXPECT_EQ(connection.Count("INST SA\n"), 0u);
    EXPECT_THAT(log.Lines(), Contains("Device confirmed to be in SA mode"));
}

TEST(SCPIModeSwitch, AModeThatNeverConfirmsFailsAfterFiveQueries)
{
    ScriptedConnection connection([&](const std::string& written) -> std::string {
        if (written == "INST?\n")
            return "IQ\n";
        return written == "SYST:ERR?\n" ? "0,\"No error\"\n" : "";
    });
    const auto set = ModeSet(true);
    auto state = MakeState(connection, &set);
    EXPECT_FALSE(qel::SCPIScanSetMode(state, qel::VynDeviceMode::SpectrumAnalyzer));
    // The instrument always reads IQ, so after five confirmations fail the call returns false.
    EXPECT_EQ(connection.Count("INST?\n"), 6u); // the check before the switch, five after
}

TEST(SCPIModeSwitch, WithoutAQueryFeatureTheSwitchIsUnconfirmed)
{
    LogCapture log;
    SimulatedConnection connection;
    const auto set = ModeSet(false);
    auto state = MakeState(connection, &set);
    // The switch is sent once, but with no query it cannot be confirmed, so the call returns false
    // with a warning.
    EXPECT_FALSE(qel::SCPIScanSetMode(state, qel::VynDeviceMode::SpectrumAnalyzer));
    EXPECT_THAT(connection.writes, ElementsAre("INST SA\n"));
    EXPECT_THAT(log.Lines(),
                Contains("Warning: UNEXPECTED: A mode name (SA) exists but no mode query feature."));
}

TEST(SCPIModeSwitch, RetriesFourTimesThenTheErrorPropagates)
{
    int runs = 0;
    // Four retries mean five runs in all. When every run throws, the last exception leaves
    // RetryOnException.
    EXPECT_THROW(qel::RetryOnException(4, {}, [&]() -> bool {
                     ++runs;
                     throw std::runtime_error("mode");
                 }),
                 std::runtime_error);
    EXPECT_EQ(runs, 5);

    runs = 0;
    // Only exceptions are retried. The third run returns false, and that result is returned
    // without a further run.
    EXPECT_FALSE(qel::RetryOnException(4, {}, [&] {
        if (++runs < 3)
            throw std::runtime_error("mode");
        return false;
    }));
    EXPECT_EQ(runs, 3);
}

TEST(SCPIRunState, CloseForgetsConnectionSettingsAndInterpreter)
{
    ScriptedConnection connection([](const std::string&) { return std::string(); });
    auto state = MakeState(connection);
    state.settings["Span"] = qel::SCPIStoredValue{qel::Frequency(1e6), 2};
    state.setup_text = "FREQ:SPAN 1e6\n";
    // RunEnd succeeds while a connection is open and fails once Close has run.
    EXPECT_TRUE(qel::SCPIScanRunEnd(state));
    EXPECT_TRUE(qel::SCPIScanClose(state));
    EXPECT_FALSE(qel::SCPIScanRunEnd(state));
    EXPECT_EQ(state.connection, nullptr);
    EXPECT_FALSE(state.interpreter);
    EXPECT_THAT(state.settings, IsEmpty());
    // Close clears the connection, the interpreter and the settings, but leaves the generated
    // set-up text as it was.
    EXPECT_EQ(state.setup_text, "FREQ:SPAN 1e6\n");
    // Exchanges on a closed state fail cleanly instead of touching nothing.
    EXPECT_FALSE(qel::SCPIScanWrite(state, "INIT", true));
}

} // namespace
