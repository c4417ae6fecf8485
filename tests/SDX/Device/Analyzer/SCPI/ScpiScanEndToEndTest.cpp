// A spatial scan on the simulated positioner with the SCPI analyzer reached
// over the fake VISA resource: the road a real SCPI scan takes, from the
// registry through the scheduler to the stored peaks.

#include "SDX/Vyn/SCPI/ScpiFeatureSets.hpp"
#include "SDX/Vyn/SCPI/ScriptedConnection.hpp"
#include "common/ErrorCodes.hpp"
#include "common/TempDir.hpp"
#include "fakes/ScriptedDevices.hpp"
#include "fakes/visa/FakeVisaControl.hpp"

#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/App/Task/GenericScanTask.hpp"
#include "SDX/App/Task/TaskScheduler.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/Analyzer/SCPI/ScpiScanRun.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"
#include "SDX/Visa/Visa.hpp"
#include "common/TimeScale.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

namespace {

using namespace sondrake::test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::vector<std::pair<int, int>> kThreeCells = {{0, 0}, {4, 0}, {2, 3}};

// The log, a feature-set store that knows the simulated instrument, and the
// devices a test registers, let go of again at its end.
class ScpiScanEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        qel::ApplicationServices::StartLog();
        store.SetDirectory(folder.Path(), false);
        store.Add("ACME", "SN0001", "", SimulatedAnalyzerSet());
    }

    void TearDown() override
    {
        for (const std::string& key : registered)
            qel::UnregisterDevice(key);
        if (visa) {
            visaAnalyzer.reset();
            qel::Visa::Shutdown();
        }
        qel::CloseLog();
    }

    // The SCPI driver on the fake VISA library's analyzer resource.
    std::shared_ptr<qel::AutoSCPIAnalyzer> VisaAnalyzer()
    {
        visa = qel::Visa::Init();
        EXPECT_TRUE(visa);
        // After Init, so that it steers the copy the program loaded.
        control.emplace();
        control->Reset();
        visaAnalyzer = std::make_shared<qel::AutoSCPIAnalyzer>(
            fake_visa::kAnalyzerResource, std::make_unique<qel::VisaConnection>(fake_visa::kAnalyzerResource),
            store);
        visaAnalyzer->Timing() = FastTiming();
        return visaAnalyzer;
    }

    // Registers device, to be let go of at the test's end; false when the
    // registry refused it.
    bool Register(const std::shared_ptr<qel::LegacyDevice>& device)
    {
        std::string why;
        if (!qel::RegisterDevice(device, why)) {
            ADD_FAILURE() << why;
            return false;
        }
        registered.push_back(qel::MakeDeviceKey(*device));
        return true;
    }

    // Lets go of device before the test's end.
    void Unregister(const qel::LegacyDevice& device)
    {
        const std::string key = qel::MakeDeviceKey(device);
        qel::UnregisterDevice(key);
        std::erase(registered, key);
    }

    TempDir folder;
    qel::VynMapStore store;
    std::optional<FakeVisaControl> control;

private:
    bool visa = false;
    std::shared_ptr<qel::AutoSCPIAnalyzer> visaAnalyzer;
    std::vector<std::string> registered;
};

TEST_F(ScpiScanEndToEnd, ASpatialScanStoresThePeaksOfTheSimulatedTraces)
{
    auto scanner = std::make_shared<qel::NullScanner>(0);
    auto analyzer = VisaAnalyzer();
    analyzer->Timing().query_timeout = 2s;
    ASSERT_TRUE(Register(scanner));
    ASSERT_TRUE(Register(analyzer));
    EXPECT_EQ(qel::MakeDeviceKey(*analyzer).find("SN0001") != std::string::npos, true);

    const ScanOutcome outcome = ScanCells(*scanner, *analyzer, kThreeCells);
    EXPECT_EQ(outcome.state, qel::TaskScheduler::EntryState::Complete) << outcome.message;
    EXPECT_TRUE(outcome.message.empty()) << outcome.message;

    // The instrument's traces, from a twin that sweeps as often.
    SimulatedScpiAnalyzer twin;
    twin.Write("SWE:POIN 401\n");
    ASSERT_EQ(outcome.records.size(), kThreeCells.size());
    for (const auto& record : outcome.records) {
        twin.Write("INIT:IMM\n");
        const std::vector<float> trace = twin.PeekTrace();
        twin.Write("TRAC? TRACE1\n");
        twin.ReadResponse();
        ASSERT_EQ(trace.size(), 401u);
        const auto strongest = static_cast<std::size_t>(std::max_element(trace.begin(), trace.end()) - trace.begin());
        EXPECT_EQ(record->PeakLevel.Dbm(), trace[strongest]);
        EXPECT_NEAR(record->PeakFrequency, 1e6 + static_cast<double>(strongest) * 5e3, 1e-3);
    }
    const auto [start, stop] = analyzer->GetFrequencyRange();
    EXPECT_DOUBLE_EQ(start.Hertz(), 1e6);
    EXPECT_DOUBLE_EQ(stop.Hertz(), 3e6);
}

// An instrument that gave its identity and then stopped answering: the scan
// ends with the task's own words and the driver's, which say that the
// analyzer does not answer, not that it lacks a feature set (the identity
// asked again when the task reopens it is what fails).
TEST_F(ScpiScanEndToEnd, AnAnalyzerThatFallsSilentMidScanIsReportedAsNotAnswering)
{
    auto scanner = std::make_shared<ScriptedScanner>("scpi-silent", 3);
    auto analyzer = VisaAnalyzer();
    // Only a silence waits these out: every answer is there when it is read.
    analyzer->Timing().measurement_retry = {};
    ASSERT_TRUE(Register(scanner));
    ASSERT_TRUE(Register(analyzer));
    auto sweep = analyzer->CreateParameters();
    ASSERT_TRUE(sweep);
    sweep->SetStartFrequency(qel::Frequency(1e6));
    sweep->SetStopFrequency(qel::Frequency(3e6));

    qel::GenericScanArguments arguments;
    arguments.ScannerName = qel::MakeDeviceKey(*scanner);
    arguments.AnalyzerName = qel::MakeDeviceKey(*analyzer);
    arguments.AnalyzerParameters = sweep.get();
    auto data = std::make_shared<RecordingScanData>();
    {
        qel::GenericScanTask task(data, nullptr, arguments);
        task.SetRetryDelay(0ms);
        ASSERT_TRUE(task.LockResources());
        ASSERT_TRUE(task.Step());
        ASSERT_EQ(data->Measurements().size(), 1u);

        ASSERT_TRUE(control->SetPersona("silent"));
        std::string error;
        try {
            for (int turn = 0; turn < 100 && task.Step(); ++turn) {
            }
            ADD_FAILURE() << "the scan ended without an error";
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_THAT(error, StartsWith("The analyzer is no longer connected or has stopped taking measurements."));
        EXPECT_THAT(error, HasSubstr(std::string("The analyzer at ") + fake_visa::kAnalyzerResource +
                                     " does not answer. Check that it is switched on and connected."));
        EXPECT_THAT(error, Not(HasSubstr("feature set")));
        task.Finish(false);
        task.ReleaseResources();
    }
    EXPECT_EQ(data->Measurements().size(), 1u);
}

// An instrument that was found and then is gone when the scan opens it:
// the driver's Open throws VISA's reason, and the task ends in error with
// it at once, nothing filed.
TEST_F(ScpiScanEndToEnd, AnAnalyzerThatDoesNotOpenEndsTheScanWithItsCause)
{
    auto scanner = std::make_shared<qel::NullScanner>(0);
    auto analyzer = VisaAnalyzer();
    ASSERT_TRUE(Register(scanner));
    ASSERT_TRUE(Register(analyzer));
    // Resource not found, for every open from now on.
    control->ScriptStatus("viOpen", static_cast<std::int32_t>(0xBFFF0011), 1000);

    const ScanOutcome outcome = ScanCells(*scanner, *analyzer, kThreeCells);
    EXPECT_EQ(outcome.state, qel::TaskScheduler::EntryState::Error);
    EXPECT_THAT(outcome.message,
                HasSubstr("did not open: VI_ERROR_RSRC_NFOUND: Insufficient location information or resource not "
                          "present in the system."));
    EXPECT_THAT(outcome.message, HasSubstr("The analyzer at " + analyzer->GetAddress()));
    EXPECT_EQ(sondrake::test::CountErrorCodes(outcome.message), 1) << outcome.message;
    EXPECT_TRUE(outcome.records.empty());
    control->ScriptStatus("viOpen", 0, 0);
}

// A connection written against the interface alone: only the bool Open,
// answered as told, in front of the simulated analyzer.
class PlainSimulatedConnection final : public qel::Connection {
public:
    bool Open() override
    {
        open_ = opens.load();
        return open_;
    }
    void Close() override { open_ = false; }
    bool IsOpen() override { return open_; }
    bool IsAlive() override { return opens.load(); }
    std::size_t Write(const void* data, std::size_t length) override
    {
        if (!open_)
            return 0;
        analyzer.Write(std::string_view(static_cast<const char*>(data), length));
        return length;
    }
    std::size_t Read(void* buffer, std::size_t length, std::uint64_t) override
    {
        const auto chunk = open_ ? analyzer.Read(length) : std::nullopt;
        if (!chunk)
            return 0;
        std::memcpy(buffer, chunk->bytes.data(), chunk->bytes.size());
        return chunk->bytes.size();
    }

    std::atomic<bool> opens{true};
    SimulatedScpiAnalyzer analyzer;

private:
    bool open_ = false;
};

// The analyzer driver asks such a connection through the default TryOpen:
// registered and scanned while it opens; when it answers false at the
// scan's open, the task ends there, saying that the analyzer at its address
// did not open, with one code, nothing filed: never with VISA's "invalid
// session" of a first command sent over a session that is not there.
TEST_F(ScpiScanEndToEnd, AConnectionThatAnswersOnlyOpenIsRegisteredScannedOrEndsTheScan)
{
    const std::string address = "USB0::0x5344::0x0001::SN0001::INSTR";
    for (const bool opensForTheScan : {true, false}) {
        SCOPED_TRACE(opensForTheScan ? "opens" : "answers false");
        auto scanner = std::make_shared<ScriptedScanner>("plain-connection", 3);
        auto owned = std::make_unique<PlainSimulatedConnection>();
        PlainSimulatedConnection& connection = *owned;
        auto analyzer = std::make_shared<qel::AutoSCPIAnalyzer>(address, std::move(owned), store);
        analyzer->Timing() = FastTiming();
        analyzer->Timing().measurement_retry = {};
        ASSERT_TRUE(Register(scanner));
        ASSERT_TRUE(Register(analyzer));
        connection.opens = opensForTheScan;

        const ScanOutcome outcome = ScanCells(*scanner, *analyzer, kThreeCells);
        if (opensForTheScan) {
            EXPECT_EQ(outcome.state, qel::TaskScheduler::EntryState::Complete) << outcome.message;
            EXPECT_EQ(outcome.records.size(), 3u);
        } else {
            EXPECT_EQ(outcome.state, qel::TaskScheduler::EntryState::Error);
            EXPECT_THAT(outcome.message, HasSubstr("The analyzer at " + address +
                                                   " did not open. Check that it is switched on and connected."));
            EXPECT_EQ(sondrake::test::CountErrorCodes(outcome.message), 1) << outcome.message;
            EXPECT_TRUE(outcome.records.empty());
        }
        Unregister(*scanner);
        Unregister(*analyzer);
    }
}

} // namespace
