// Set-up generation: the feature report, default settings, the commands the
// templates produce, and sending the set-up to the simulated analyzer.

#include "ScpiFeatureSets.hpp"
#include "ScriptedConnection.hpp"
#include "SDX/Visa/LogCapture.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Vyn/SCPI/SCPISpecAnState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sondrake::test;
using ::testing::Contains;
using ::testing::HasSubstr;

// The state is initialized with the addresses of the fixture's own feature set and connection. The
// state keeps them, as the feature_set member cleared below shows, so the three members live and
// die together.
struct SetupFixture {
    explicit SetupFixture(qel::VynFeatureSet featureSet = SimulatedAnalyzerSet())
        : set(std::move(featureSet))
    {
        // Timing is assigned before SCPIScanInit receives the state.
        state.timing = FastTiming();
        qel::SCPIScanInit(state, &connection, &set);
    }
    // Stores start and stop as Frequency values with unit index 2. Generation turns them into
    // center and span, e.g. 1e6 to 3e6 gives center (1e6+3e6)/2 = 2e6 and span 3e6-1e6 = 2e6.
    void Range(double start, double stop)
    {
        state.settings[qel::kSCPIFrequencyStartKey] = {qel::Frequency(start), 2};
        state.settings[qel::kSCPIFrequencyStopKey] = {qel::Frequency(stop), 2};
    }

    qel::VynFeatureSet set;
    SimulatedConnection connection;
    qel::SCPISpecAnState state;
};

// The simulated analyzer's set with a resolution bandwidth that may also be
// left to the instrument (automatic) or not sent at all (unset).
qel::VynFeatureSet SetWithAutomaticRBW()
{
    auto set = SimulatedAnalyzerSet();
    // RBW gets a second template, command_auto, that uses variable_auto_name. Its value list gives
    // it a default, since a feature without values has none.
    auto rbw = MakeFeature(qel::VynFeatureType::Setup, "RBW", "BAND {Setup_RBW}");
    rbw.command_auto = "BAND:AUTO {Setup_RBW_Auto}";
    rbw.variable_name = "Setup_RBW";
    rbw.variable_auto_name = "Setup_RBW_Auto";
    rbw.values = {qel::Frequency(1e3), qel::Frequency(1e4)};
    set.features.push_back(rbw);
    return set;
}

TEST(SCPISetup, TheReportListsRequiredAndRecommendedFeatures)
{
    SetupFixture fixture;
    // A fetch without its query and a mode feature of another mode only.
    fixture.set.features[0].modes = 2;
    // Dropping the query from every fetch feature makes "fetching sweep data" MISSING. That
    // feature is in the required group, and the check returns false.
    for (auto& feature : fixture.set.features) {
        if (feature.type == qel::VynFeatureType::FetchData)
            feature.command_query.clear();
    }
    std::string report;
    EXPECT_FALSE(qel::SCPIScanCheckFeatures(fixture.state, report));
    // The report lists the required group, then the recommended one, with one line per feature:
    // Present or MISSING, a description, and the feature type.
    EXPECT_EQ(report, "REQUIRED FEATURES:\n"
                      "Present: setting frequency center (feature type \"frequency_center\")\n"
                      "Present: setting frequency span (feature type \"frequency_span\")\n"
                      "Present: initiating single sweep (feature type \"sweep_init\")\n"
                      "MISSING: fetching sweep data (feature type \"fetch_data\")\n"
                      "RECOMMENDED FEATURES:\n"
                      "MISSING: setting to spectrum analyzer mode (feature type \"mode\")\n"
                      "Present: setting number of sweep points (feature type \"sweep_points\")\n"
                      "Present: getting number of sweep points (feature type \"sweep_points\")\n"
                      "Present: setting binary data endianness (feature type \"byte_order\")\n"
                      "MISSING: setting unit of amplitude to dbm (feature type \"power_unit\")\n"
                      "Present: enabling/disabling continuous sweeping (feature type "
                      "\"sweep_continuous\")\n");

    // The unaltered simulated set passes. With no feature set the report is replaced by a single
    // instruction line rather than the list.
    SetupFixture complete;
    EXPECT_TRUE(qel::SCPIScanCheckFeatures(complete.state, report));
    complete.state.feature_set = nullptr;
    EXPECT_FALSE(qel::SCPIScanCheckFeatures(complete.state, report));
    EXPECT_EQ(report, "There is no feature set for this device. Please run SCPI Feature Discovery.");
}

TEST(SCPISetup, DefaultSettingsTakeTheFirstFeatureOfALabelWithoutAUnit)
{
    const auto set = SimulatedAnalyzerSet();
    std::vector<const qel::VynFeature*> features;
    // Collects pointers into set.features, so set has to outlive features.
    qel::GetSpectrumAnalyzerFeatures(set.features, features);
    // A second "Format" feature placed after the original. The default still comes from the first
    // one, "REAL,32", not "ASCII".
    auto duplicate = MakeFeature(qel::VynFeatureType::Setup, "Format", "FORM {x}");
    duplicate.values = {qel::VynString("ASCII")};
    features.push_back(&duplicate);

    // The stale entry shows that the map is replaced, not merged into.
    qel::SCPISettings settings{{"stale", {std::int64_t{1}, 3}}};
    ASSERT_TRUE(qel::MakeDefaultSettings(features, settings));
    EXPECT_FALSE(settings.contains("stale"));
    EXPECT_FALSE(settings.contains("Trace")) << "a feature without a value list has no default";
    ASSERT_TRUE(settings.contains("Format"));
    EXPECT_EQ(settings.at("Format").value, qel::VynValue(qel::VynString("REAL,32")));
    // A unit index of -1 is what the test name calls a setting without a unit.
    EXPECT_EQ(settings.at("Format").unit_index, -1);
    EXPECT_EQ(settings.at("Sweep points").value, qel::VynValue(std::int64_t{401}));

    // An empty feature list fails and leaves the previous map as it was.
    EXPECT_FALSE(qel::MakeDefaultSettings({}, settings));
    EXPECT_TRUE(settings.contains("Format")) << "an empty list leaves the map alone";
}

TEST(SCPISetup, GeneratesTheSetupFromTheRangeAndTheSettings)
{
    LogCapture log;
    SetupFixture fixture;
    fixture.Range(1e6, 3e6);
    // An explicit 1001 replaces the default 401. "Format" is left unset, so it falls back to its
    // default with a warning.
    fixture.state.settings["Sweep points"] = {std::int64_t{1001}, -1};
    ASSERT_TRUE(qel::SCPIScanGenerateCommands(fixture.state));
    // Lines follow in this order: continuous sweep off, byte order, center, span, points, format.
    // Center and span are both 2e6 for the 1e6 to 3e6 range.
    EXPECT_EQ(fixture.state.setup_text, "INIT:CONT 0\n"
                                        "FORM:BORD NORM\n"
                                        "FREQ:CENT 2e+06\n"
                                        "FREQ:SPAN 2e+06\n"
                                        "SWE:POIN 1001\n"
                                        "FORM REAL,32\n");
    EXPECT_EQ(fixture.state.sweep_points_query_text, "SWE:POIN?\n");
    EXPECT_EQ(fixture.state.sweep_init_text, "INIT:IMM\n");
    EXPECT_EQ(fixture.state.fetch_text, "TRAC? TRACE1\n");
    double start = 0, stop = 0;
    // Start and stop are read back from the stored settings.
    EXPECT_TRUE(qel::SCPIScanGetFrequencyRange(fixture.state, start, stop));
    EXPECT_DOUBLE_EQ(start, 1e6);
    EXPECT_DOUBLE_EQ(stop, 3e6);
    // "Format" has no value of its own: the default is used and said so.
    EXPECT_THAT(log.Lines(), Contains("Warning: Missing value for setting \"Format\": using default value"));

    // Frequencies go out as numbers that read back exactly.
    fixture.Range(2412345600.0 - 5e6, 2412345600.0 + 5e6);
    ASSERT_TRUE(qel::SCPIScanGenerateCommands(fixture.state));
    // Center 2412345600 prints with eight significant digits, "2.4123456e+09". A six-digit "%g"
    // would give 2.41235e+09, which does not read back as the same number.
    EXPECT_THAT(fixture.state.setup_text, HasSubstr("FREQ:CENT 2.4123456e+09\nFREQ:SPAN 1e+07\n"));
}

TEST(SCPISetup, AutomaticAndUnsetValuesEmitOnlyWhatTheyMean)
{
    struct Case {
        qel::VynValue value;
        const char* emitted;
    };
    // Automatic sends only the auto command set to 1. Unset sends nothing. A concrete value first
    // turns auto off and then sends the value.
    const Case cases[] = {
        {qel::VynFeatureAuto{}, "BAND:AUTO 1\n"},
        {qel::VynFeatureUnset{}, ""},
        {qel::Frequency(1000), "BAND:AUTO 0\nBAND 1000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emitted);
        SetupFixture fixture(SetWithAutomaticRBW());
        fixture.state.settings["RBW"] = {c.value, 1};
        ASSERT_TRUE(qel::SCPIScanGenerateCommands(fixture.state));
        const std::string& text = fixture.state.setup_text;
        // "FORM REAL,32\n" is the last line of the base set-up and is 13 bytes long, so the
        // substring holds exactly what RBW added.
        const std::size_t at = text.find("FORM REAL,32\n");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(at + 13), c.emitted);
    }
}

// Each set-up feature's log line says in words what was sent for it, at the
// plain level: a setting is no warning.
TEST(SCPISetup, TheLogSaysWhatEachSetupFeatureSent)
{
    struct Case {
        qel::VynValue value;
        std::string line;
    };
    const Case cases[] = {
        {qel::Frequency(1000), "Analyzer setting \"RBW\": sent BAND:AUTO 0; BAND 1000"},
        {qel::VynFeatureAuto{}, "Analyzer setting \"RBW\": sent BAND:AUTO 1"},
        {qel::VynFeatureUnset{}, "Analyzer setting \"RBW\": nothing sent, the instrument keeps its own value."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        SetupFixture fixture(SetWithAutomaticRBW());
        fixture.state.settings["RBW"] = {c.value, 1};
        // "Format" is given explicitly so that no missing-value warning appears, and the loop
        // below can demand a log free of warnings and errors.
        fixture.state.settings["Format"] = {qel::VynString("REAL,32"), -1};
        ASSERT_TRUE(qel::SCPIScanGenerateCommands(fixture.state));
        EXPECT_THAT(log.Lines(), Contains(c.line));
        EXPECT_THAT(log.Lines(), Contains("Analyzer setting \"Format\": sent FORM REAL,32"));
        for (const std::string& line : log.Lines()) {
            EXPECT_FALSE(line.starts_with("Warning: ")) << line;
            EXPECT_FALSE(line.starts_with("Error: ")) << line;
        }
    }
}

TEST(SCPISetup, WithoutCenterOrSpanNothingIsGenerated)
{
    for (const auto missing : {qel::VynFeatureType::FrequencyCenter, qel::VynFeatureType::FrequencySpan}) {
        auto set = SimulatedAnalyzerSet();
        // Removes only the one feature type under test, leaving the rest of the set intact.
        std::erase_if(set.features, [&](const qel::VynFeature& f) { return f.type == missing; });
        SetupFixture fixture(set);
        // The prior text must survive a failed generation.
        fixture.state.setup_text = "previous\n";
        EXPECT_FALSE(qel::SCPIScanGenerateCommands(fixture.state));
        EXPECT_EQ(fixture.state.setup_text, "previous\n");
    }
}

TEST(SCPISetup, RunSetupSendsTheSetupAndLearnsTheTraceLength)
{
    SetupFixture fixture;
    fixture.Range(1e6, 3e6);
    fixture.state.settings["Sweep points"] = {std::int64_t{1001}, -1};
    ASSERT_TRUE(qel::SCPIScanGenerateCommands(fixture.state));
    // Sends the set-up and then asks the instrument for its sweep points.
    ASSERT_TRUE(qel::SCPIScanRunSetup(fixture.state));
    // 1001 points at 4 bytes each gives 4004 bytes.
    EXPECT_EQ(fixture.state.expected_trace_bytes, 4004u);
    EXPECT_DOUBLE_EQ(fixture.connection.analyzer.CenterHz(), 2e6);
    EXPECT_DOUBLE_EQ(fixture.connection.analyzer.SpanHz(), 2e6);
    // The simulated analyzer raised no error for any command sent.
    EXPECT_EQ(fixture.connection.analyzer.PendingErrors(), 0u);

    // Without a sweep-points query the length is learnt by the first fetch.
    fixture.state.sweep_points_query_text.clear();
    // The earlier 4004 is reset to 0, meaning the length is not known.
    ASSERT_TRUE(qel::SCPIScanRunSetup(fixture.state));
    EXPECT_EQ(fixture.state.expected_trace_bytes, 0u);
}

TEST(SCPISetup, RunSetupRefusesPointCountsBeyondTheTraceLimitAndSilence)
{
    struct Case {
        std::string answer;
        bool ok;
        std::uint64_t bytes;
    };
    // 2000000 points times 4 is 8000000 bytes, the largest accepted. 2000001 would need 8000004
    // bytes and is refused. A count too large to parse is refused with the same message. -5
    // passes, but leaves the length at 0.
    const Case cases[] = {
        {"2000000\n", true, 8'000'000},
        {"2000001\n", false, 0},
        {"99999999999999999999\n", false, 0},
        {"-5\n", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        LogCapture log;
        qel::VynFeatureSet set = SimulatedAnalyzerSet();
        // Only the sweep-points query gets an answer; every other exchange gets an empty string.
        ScriptedConnection connection([&](const std::string& written) {
            return written == "SWE:POIN?\n" ? c.answer : std::string();
        });
        qel::SCPISpecAnState state;
        state.timing = FastTiming();
        qel::SCPIScanInit(state, &connection, &set);
        state.sweep_points_query_text = "SWE:POIN?\n";
        EXPECT_EQ(qel::SCPIScanRunSetup(state), c.ok);
        EXPECT_EQ(state.expected_trace_bytes, c.bytes);
        if (!c.ok) {
            EXPECT_THAT(log.Lines(), Contains(HasSubstr("more than 8000000 bytes of trace data")));
        }
    }

    qel::VynFeatureSet set = SimulatedAnalyzerSet();
    // Every exchange gets an empty string, so the sweep-points query never has an answer.
    ScriptedConnection silent([](const std::string&) { return std::string(); });
    qel::SCPISpecAnState state;
    state.timing = FastTiming();
    qel::SCPIScanInit(state, &silent, &set);
    state.sweep_points_query_text = "SWE:POIN?\n";
    try {
        qel::SCPIScanRunSetup(state);
        FAIL() << "a silent instrument was taken for an answer";
    } catch (const qel::Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("The spectrum analyzer is not responding to commands. "
                                            "(sweep points cannot be read)"));
    }
    // RunSetup asks ten times before throwing.
    EXPECT_EQ(silent.Count("SWE:POIN?\n"), 10u);
}

} // namespace
