// Discovery with the built-in catalogue against the simulated analyzer behind
// the fake VISA library, with the real waits; the discovered set is then
// stored and drives a scan.

#include "SDX/Vyn/SCPI/ScriptedConnection.hpp"
#include "common/TempDir.hpp"
#include "fakes/visa/FakeVisaControl.hpp"

#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/App/Task/TaskScheduler.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/Analyzer/SCPI/ScpiScanRun.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"
#include "SDX/Visa/Visa.hpp"
#include "SDX/Vyn/SCPI/VynFeatureDiscovery.hpp"
#include "SDX/Vyn/VynBuiltinFeatures.hpp"
#include "common/TimeScale.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace sondrake::test;
using namespace std::chrono_literals;
using qel::VynFeatureDiscovery;
using qel::VynFeatureDiscoveryState;

// Polls condition every 10 ms until it holds or the scaled limit has passed. After the deadline it
// asks once more, so a condition that became true during the last sleep still counts.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit)
{
    // The deadline is fixed once, before the first poll, and is stretched by the test time scale
    // through Scaled.
    const auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class ScpiDiscoveryEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        qel::ApplicationServices::StartLog();
        // If the VISA library does not initialise, this fatal failure in SetUp stops the test
        // before its body runs; control_ is reset only after Init has succeeded.
        ASSERT_TRUE(qel::Visa::Init());
        control_.Reset();
    }
    void TearDown() override
    {
        // TearDown undoes SetUp in reverse order, shutting VISA down before the log is closed.
        qel::Visa::Shutdown();
        qel::CloseLog();
    }

    // A whole run on the worker, polled as the dialog polls it.
    void Discover(VynFeatureDiscovery& discovery, qel::VisaConnection& connection)
    {
        // Opens the connection, hands discovery that connection and the built-in catalogue as
        // candidates, and starts it; the worker then runs on its own while this thread polls its
        // state.
        ASSERT_TRUE(connection.Open());
        discovery.connection = &connection;
        discovery.candidates = qel::GetBuiltinFeatures();
        discovery.Start();
        ASSERT_TRUE(WaitUntil(
            [&] {
                // Each poll appends whatever GetLog returns to log_, so the failure messages below
                // can show the whole run.
                log_ += discovery.GetLog();
                return discovery.GetState() != VynFeatureDiscoveryState::Running;
            },
            10min));
        // Read once more after the state has left Running, so text written in the final step is
        // not lost.
        log_ += discovery.GetLog();
        // Leaving Running is not enough: the run must end in Finished, and on any other end state
        // the collected log is printed.
        ASSERT_EQ(discovery.GetState(), VynFeatureDiscoveryState::Finished) << log_;
    }

    // Lists each feature's command in set order, falling back to command_query when command is
    // empty, as for "INST?" below. Because of this, the expectations check the order of the
    // features as well as their presence.
    static std::vector<std::string> Commands(const qel::VynFeatureSet& set)
    {
        std::vector<std::string> list;
        for (const qel::VynFeature& feature : set.features)
            list.push_back(feature.command.empty() ? feature.command_query : feature.command);
        return list;
    }

    FakeVisaControl control_;
    std::string log_;
};

TEST_F(ScpiDiscoveryEndToEnd, TheCatalogueFindsWhatTheSimulatorSupportsAndTheSetScans)
{
    VynFeatureDiscovery discovery;
    qel::VisaConnection connection(fake_visa::kAnalyzerResource);
    Discover(discovery, connection);
    const qel::VynFeatureSet& set = discovery.result;
    EXPECT_EQ(Commands(set), (std::vector<std::string>{
                                 "INST?",
                                 "INST SA",
                                 "INIT:CONT {SweepContinuous}",
                                 "SWE:POIN {SweepPoints}",
                                 "FREQ:SPAN {FrequencySpan}",
                                 "FREQ:CENT {FrequencyCenter}",
                                 "FORMAT:DATA REAL,32",
                                 "INIT",
                                 "FORMAT:BORD SWAP",
                                 "TRAC? trace1",
                             }))
        << log_;
    EXPECT_EQ(set.mode_names.at(qel::VynDeviceMode::SpectrumAnalyzer), "SA");
    EXPECT_EQ(set.block_format, qel::VynBlockFormat::LengthPrefixedBinary);
    EXPECT_EQ(set.value_format, qel::VynValueFormat::NativeFloat32);
    EXPECT_EQ(set.additional_characters, -1);
    // Only the start of the identity is checked, so any text after "1.0" is accepted.
    EXPECT_THAT(discovery.identity, testing::StartsWith("ACME,SIMSA,SN0001,1.0"));
    // The log must show that the query interruption test passed, not merely that it ran.
    EXPECT_THAT(log_, testing::HasSubstr("Query interruption test... Success\n"));
    connection.Close();

    // Stored, the discovered set drives a scan of the SCPI analyzer.
    TempDir folder;
    // The set is filed under the maker and serial from the identity above, so the analyzer built
    // on the same resource can find it in the store.
    qel::VynMapStore store;
    store.SetDirectory(folder.Path(), false);
    store.Add("ACME", "SN0001", "", set);
    auto scanner = std::make_shared<qel::NullScanner>(0);
    auto analyzer = std::make_shared<qel::AutoSCPIAnalyzer>(
        fake_visa::kAnalyzerResource, std::make_unique<qel::VisaConnection>(fake_visa::kAnalyzerResource), store);
    // Starts from FastTiming and raises only the query timeout to 2 s.
    analyzer->Timing() = FastTiming();
    analyzer->Timing().query_timeout = 2s;
    // Both devices must be registered before ScanCells runs. This fixture keeps no list of them,
    // so they are unregistered by hand at the end of the test.
    ASSERT_TRUE(qel::RegisterDevice(scanner));
    ASSERT_TRUE(qel::RegisterDevice(analyzer));

    // Two cells are scanned, so exactly two records are expected.
    const ScanOutcome outcome = ScanCells(*scanner, *analyzer, {{1, 1}, {3, 2}});
    EXPECT_EQ(outcome.state, qel::TaskScheduler::EntryState::Complete) << outcome.message;
    const auto& records = outcome.records;
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        // The simulator's traces lie near -80 dBm with a +50 dB peak.
        EXPECT_GT(record->PeakLevel.Dbm(), -40.0f);
        EXPECT_GE(record->PeakFrequency, 1e6);
        EXPECT_LE(record->PeakFrequency, 3e6);
    }
    qel::UnregisterDevice(qel::MakeDeviceKey(*scanner));
    qel::UnregisterDevice(qel::MakeDeviceKey(*analyzer));
}

TEST_F(ScpiDiscoveryEndToEnd, ABlockWithoutPrefixIsDetected)
{
    // Switches the simulator to a persona that sends blocks without a length prefix and offers no
    // points query.
    ASSERT_TRUE(control_.SetPersona("no-block-prefix no-points-query"));
    VynFeatureDiscovery discovery;
    qel::VisaConnection connection(fake_visa::kAnalyzerResource);
    Discover(discovery, connection);
    EXPECT_EQ(discovery.result.block_format, qel::VynBlockFormat::UnprefixedBinary);
    EXPECT_EQ(discovery.result.value_format, qel::VynValueFormat::NativeFloat32);
    // Without a prefix or a points query, discovery cannot learn the block length, and it says so
    // in the log.
    EXPECT_THAT(log_, testing::HasSubstr("the data point count is unknown?"));
    const std::vector<std::string> commands = Commands(discovery.result);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "TRAC? trace1"), commands.end()) << log_;
    // Without a points query the trace length can only be set, not learned.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "SWE:POIN {SweepPoints}"), commands.end());
    // The log names the points query it looked for and could not find.
    EXPECT_THAT(log_, testing::HasSubstr("- Couldn't find query \"SWE:POIN?\""));
    connection.Close();
}

} // namespace
