// The road of a scan without hardware: a project's spatial node makes its
// task, the scheduler runs it against the simulated positioner and analyzer
// found in the device registry while a reader watches the data grow, and
// the project with its result saves and reloads. Cancelled and failing
// scans end cleanly and give their devices back.
#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "fakes/PlainOpenDevices.hpp"
#include "fakes/ScriptedDevices.hpp"
#include "SDX/App/Task/TaskScheduler.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Simulated/NullAnalyzer.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"
#include "common/TempDir.hpp"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

namespace {

using namespace sondrake::test;
using namespace std::chrono_literals;
using State = qel::TaskScheduler::EntryState;

// The save dialog of a test: always the same file.
class SaveTo final : public qel::IProjectPrompts {
public:
    explicit SaveTo(std::string path) : path_(std::move(path)) {}
    void ShowMessage(std::string_view message, std::string_view) override { messages.emplace_back(message); }
    Answer AskYesNoCancel(std::string_view, std::string_view) override { return Answer::No; }
    std::optional<std::string> ChooseSaveFile(std::string_view, std::string_view, std::string_view) override
    {
        return path_;
    }
    std::vector<std::string> messages;

private:
    std::string path_;
};

class ScanEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qel::ApplicationServices::StartLog();
        // What the device loader does in debug mode.
        scanner = std::make_shared<qel::NullScanner>(0);
        analyzer = std::make_shared<qel::NullAnalyzer>(0);
        ASSERT_TRUE(qel::RegisterDevice(scanner));
        ASSERT_TRUE(qel::RegisterDevice(analyzer));
        timing.Turn = 2ms;
        timing.Idle = 2ms;
    }
    void TearDown() override
    {
        qel::UnregisterDevice(qel::MakeDeviceKey(*scanner));
        qel::UnregisterDevice(qel::MakeDeviceKey(*analyzer));
        qel::CloseLog();
    }

    // A spatial node of the project set up for the simulated devices.
    std::shared_ptr<qel::SpatialNode> MakeNode(qel::Project& project, const qel::ScannerParameters& grid,
                                               const qel::AnalyzerParameters& sweep)
    {
        auto node = std::make_shared<qel::SpatialNode>(project.GetRootNode());
        project.GetRootNode()->AddChild(node);
        node->SetName("Board scan");
        node->ScannerKey = qel::MakeDeviceKey(*scanner);
        node->AnalyzerKey = qel::MakeDeviceKey(*analyzer);
        node->SetScannerParameters(&grid);
        node->SetAnalyzerParameters(&sweep);
        return node;
    }

    void ExpectDevicesFree() { ExpectFree({scanner.get(), analyzer.get()}); }

    static void ExpectFree(std::initializer_list<qel::LegacyDevice*> devices)
    {
        for (qel::LegacyDevice* device : devices) {
            EXPECT_TRUE(device->GetUsageLock().try_lock());
            device->GetUsageLock().unlock();
        }
    }

    // How a task run to its end left its entry, and the messages it queued
    // for the GUI.
    struct Ended {
        State state = State::Error;
        std::string message;
        std::vector<qel::TaskScheduler::Message> messages;
    };

    // Runs the node's task, the one that fills entry, on a scheduler of its
    // own until it leaves the queue.
    Ended RunToTheEnd(std::unique_ptr<qel::Task> task, const std::shared_ptr<qel::Node>& node,
                      const qel::ScanDataEntry& entry, std::string_view name) const
    {
        qel::TaskScheduler scheduler(nullptr, timing);
        auto queued = scheduler.AddTask(std::move(task), node, entry.options, name, -1);
        EXPECT_TRUE(queued);
        if (!queued)
            return {};
        EXPECT_TRUE(WaitFor([&] { return scheduler.GetEntries().empty(); }));
        return {queued->GetState(), queued->GetMessage(), scheduler.TakeMessages()};
    }

    // Saves the project, loads the file into a fresh project and answers
    // the spatial data filed there under `id` (null, with a failure, when
    // any step fails).
    static std::shared_ptr<qel::SpatialScanData> SaveAndReload(qel::Project& project, const std::string& path,
                                                               const std::shared_ptr<SaveTo>& prompts,
                                                               std::uint64_t id, qel::Project& reloaded)
    {
        EXPECT_TRUE(project.Save());
        reloaded.SetPrompts(prompts);
        EXPECT_TRUE(reloaded.Load(path)) << (prompts->messages.empty() ? "" : prompts->messages.back());
        const auto again = reloaded.FindScanDataEntry(id);
        EXPECT_TRUE(again);
        return again ? std::dynamic_pointer_cast<qel::SpatialScanData>(again->data) : nullptr;
    }

    std::shared_ptr<qel::NullScanner> scanner;
    std::shared_ptr<qel::NullAnalyzer> analyzer;
    qel::TaskScheduler::Timing timing;
};

TEST_F(ScanEndToEndTest, SpatialNodeScansOnTheSchedulerAndItsResultSurvivesSaveAndReload)
{
    TempDir folder;
    qel::Project project;
    auto prompts = std::make_shared<SaveTo>(folder / "board.sdx");
    project.SetPrompts(prompts);

    qel::TarnelV1Parameters grid;
    const std::vector<std::pair<int, int>> cells = {{0, 0}, {5, 0}, {6, 6}, {41, 0}, {3, 28}, {20, 14}};
    for (const auto& [column, row] : cells)
        grid.SetCellEnabled(column, row, true);
    qel::NullAnalyzerParameters sweep;
    sweep.StopFrequency = sweep.StartFrequency + 100 * sweep.ResolutionBandwidth; // 101 points
    auto node = MakeNode(project, grid, sweep);

    std::uint64_t id = 0;
    auto task = node->MakeTask(&id);
    const auto entry = node->GetEntry(id);
    ASSERT_TRUE(entry);
    const auto data = std::dynamic_pointer_cast<qel::SpatialScanData>(entry->data);
    ASSERT_TRUE(data);

    // Readers: a slot that only counts (it must not take the data's lock)
    // and a thread that reads while the task writes.
    std::atomic<int> changes{0};
    data->DataChanged.connect([&] { ++changes; });
    std::atomic<bool> reading{true};
    std::atomic<std::size_t> mostSeen{0};
    std::thread reader([&] {
        while (reading.load()) {
            const auto records = data->GetMeasurements(0, -1);
            if (records.size() > mostSeen.load())
                mostSeen.store(records.size());
            std::this_thread::sleep_for(100us);
        }
    });

    const Ended ended = RunToTheEnd(std::move(task), node, *entry, node->GetName());
    EXPECT_EQ(ended.state, State::Complete);
    EXPECT_TRUE(ended.message.empty());
    EXPECT_TRUE(ended.messages.empty());
    reading = false;
    reader.join();

    EXPECT_EQ(data->GetState(), qel::ScanDataState::Complete);
    EXPECT_EQ(changes.load(), static_cast<int>(cells.size()));
    EXPECT_LE(mostSeen.load(), cells.size());
    ExpectDevicesFree();

    // Positions in the grid's visiting order: rows outside, columns inside.
    const auto records = data->GetMeasurements(0, -1);
    ASSERT_EQ(records.size(), cells.size());
    const std::vector<std::pair<int, int>> visited = {{0, 0}, {5, 0}, {41, 0}, {6, 6}, {20, 14}, {3, 28}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_NEAR(records[i]->Position.x(), (visited[i].first + 0.5f) * 0.0075f, 1e-6f);
        EXPECT_NEAR(records[i]->Position.y(), (visited[i].second + 0.5f) * 0.0075f, 1e-6f);
        EXPECT_GE(records[i]->PeakFrequency, sweep.StartFrequency);
        EXPECT_LE(records[i]->PeakFrequency, sweep.StopFrequency);
    }
    const auto options = std::dynamic_pointer_cast<qel::SpatialDataViewOptions>(entry->options);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->ScannerGridType, 1);
    EXPECT_TRUE(options->ScanAreaValid);

    // Save, reload into a fresh project, and find the same result.
    qel::Project reloaded;
    const auto reloadedData = SaveAndReload(project, folder / "board.sdx", prompts, id, reloaded);
    ASSERT_TRUE(reloadedData);
    EXPECT_EQ(reloadedData->GetState(), qel::ScanDataState::Complete);
    EXPECT_EQ(reloadedData->GetIdentity(), data->GetIdentity());
    const auto reloadedRecords = reloadedData->GetMeasurements(0, -1);
    ASSERT_EQ(reloadedRecords.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(reloadedRecords[i]->Position, records[i]->Position);
        EXPECT_EQ(reloadedRecords[i]->PeakFrequency, records[i]->PeakFrequency);
        EXPECT_EQ(reloadedRecords[i]->PeakLevel, records[i]->PeakLevel);
        EXPECT_EQ(reloadedRecords[i]->Time, records[i]->Time);
    }
    const auto reloadedOptions = std::dynamic_pointer_cast<qel::SpatialDataViewOptions>(reloaded.FindScanDataEntry(id)->options);
    ASSERT_TRUE(reloadedOptions);
    EXPECT_EQ(reloadedOptions->ScannerGridType, 1);
}

TEST_F(ScanEndToEndTest, AnEmptySweepIsTakenAgainNeverFiledAsMeasured)
{
    // A scripted positioner of four positions whose analyzer answers the
    // second sweep once with no points at all: the point is measured again.
    RegisteredDevices devices("empty-sweep", 4);
    std::atomic<int> turn{0};
    devices.scanner->onNext = [&] {
        if (++turn == 2)
            devices.analyzer->emptySweeps = 1;
    };

    TempDir folder;
    qel::Project project;
    auto prompts = std::make_shared<SaveTo>(folder / "board.sdx");
    project.SetPrompts(prompts);
    auto node = std::make_shared<qel::SpatialNode>(project.GetRootNode());
    project.GetRootNode()->AddChild(node);
    node->ScannerKey = devices.scannerKey;
    node->AnalyzerKey = devices.analyzerKey;
    std::uint64_t id = 0;
    auto task = node->MakeTask(&id);
    const auto entry = node->GetEntry(id);
    ASSERT_TRUE(entry);
    const auto data = std::dynamic_pointer_cast<qel::SpatialScanData>(entry->data);
    ASSERT_TRUE(data);

    const Ended ended = RunToTheEnd(std::move(task), node, *entry, node->GetName());
    EXPECT_EQ(ended.state, State::Complete);
    EXPECT_EQ(ended.message, "");
    EXPECT_TRUE(ended.messages.empty());
    EXPECT_EQ(data->GetState(), qel::ScanDataState::Complete);

    // Every position has its record with levels, in visiting order; the
    // scripted sweep's strongest point is its last (-66 dBm at 1 MHz + 4 kHz).
    EXPECT_EQ(devices.analyzer->Count("GetMeasurement"), 5);
    const auto records = data->GetMeasurements(0, -1);
    ASSERT_EQ(records.size(), 4u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(records[i]->Position.x(), 0.0075f * static_cast<float>(i + 1));
        EXPECT_EQ(records[i]->PeakLevel.Dbm(), -66.0f);
        EXPECT_DOUBLE_EQ(records[i]->PeakFrequency, 1e6 + 4e3);
    }

    // Saved and loaded again, every record is as it was.
    qel::Project reloaded;
    const auto reloadedData = SaveAndReload(project, folder / "board.sdx", prompts, id, reloaded);
    ASSERT_TRUE(reloadedData);
    const auto reloadedRecords = reloadedData->GetMeasurements(0, -1);
    ASSERT_EQ(reloadedRecords.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reloadedRecords[i]->Position, records[i]->Position);
        EXPECT_EQ(reloadedRecords[i]->PeakFrequency, records[i]->PeakFrequency);
        EXPECT_EQ(reloadedRecords[i]->Time, records[i]->Time);
        EXPECT_EQ(reloadedRecords[i]->PeakLevel, records[i]->PeakLevel);
    }
    EXPECT_EQ(reloadedData->Serialize(), data->Serialize());
    EXPECT_EQ(reloadedData->GetBox(), data->GetBox());
}

TEST_F(ScanEndToEndTest, CancelledScanKeepsWhatItMeasuredAndFreesTheDevices)
{
    qel::Project project;
    auto node = MakeNode(project, qel::NullScannerParameters(), qel::NullAnalyzerParameters());
    std::uint64_t id = 0;
    auto task = node->MakeTask(&id);
    const auto entry = node->GetEntry(id);
    ASSERT_TRUE(entry);
    const auto data = entry->data;
    ASSERT_TRUE(data);
    // The first measurement holds the task's thread until the test has
    // cancelled: the simulated positioner's few hundred positions could
    // otherwise all be measured first on a busy machine. The slot runs under
    // the data's lock, so the test waits for the slot, not for the data.
    std::atomic<bool> measured{false};
    std::atomic<bool> cancelled{false};
    data->DataChanged.connect([&] {
        measured = true;
        WaitFor([&] { return cancelled.load(); });
    });

    qel::TaskScheduler scheduler(nullptr, timing);
    auto queued = scheduler.AddTask(std::move(task), node, entry->options, "Cancel me", -1);
    ASSERT_TRUE(queued);
    ASSERT_TRUE(WaitFor([&] { return measured.load(); }));
    queued->Cancel();
    cancelled = true;
    ASSERT_TRUE(WaitFor([&] { return scheduler.GetEntries().empty(); }));
    EXPECT_EQ(queued->GetState(), State::Cancel);
    EXPECT_EQ(data->GetState(), qel::ScanDataState::Complete); // it holds measurements
    EXPECT_TRUE(LogHas("[Cancel me] Cancelled task"));
    ExpectDevicesFree();
}

TEST_F(ScanEndToEndTest, FailingScanIsReportedAndMarksItsDataFailed)
{
    qel::Project project;
    // Parameters the simulated analyzer refuses: the task fails while it
    // sets the devices up.
    qel::UnknownAnalyzerParameters foreign;
    auto node = MakeNode(project, qel::NullScannerParameters(), foreign);
    std::uint64_t id = 0;
    auto task = node->MakeTask(&id);
    const auto entry = node->GetEntry(id);
    ASSERT_TRUE(entry);
    const auto data = entry->data;
    ASSERT_TRUE(data);

    const Ended ended = RunToTheEnd(std::move(task), node, *entry, "Fail me");
    EXPECT_EQ(ended.state, State::Error);
    EXPECT_EQ(ended.message, "Cannot use these parameters with this analyzer.");
    EXPECT_EQ(data->GetState(), qel::ScanDataState::Failed);
    // Queued for the GUI by the time the queue is empty.
    const auto& messages = ended.messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, "Cannot use these parameters with this analyzer.");
    EXPECT_EQ(messages[0].Caption, "Sondrake");
    EXPECT_EQ(messages[0].Icon, qel::TaskScheduler::MessageIcon::Exclamation);
    ExpectDevicesFree();
}

// Drivers that answer Open with a bool only, as drivers written against the
// role interfaces alone do: the scan opens them without looking at the
// answer. One that connects is scanned; one that answers false throws from
// its next operation, and one that throws from Open ends the scan at once;
// either way the task ends in error with the driver's cause, and nothing
// is filed.
TEST_F(ScanEndToEndTest, DriversThatAnswerOnlyOpenScanOrEndTheTaskWithTheirCause)
{
    using sondrake::test::PlainOpen;
    struct Case {
        const char* name;
        PlainOpen scannerOpens;
        PlainOpen analyzerOpens;
        const char* cause; // null: the scan completes
    };
    const Case cases[] = {
        {"both connect", PlainOpen::Connects, PlainOpen::Connects, nullptr},
        {"the analyzer answers false", PlainOpen::Connects, PlainOpen::AnswersFalse, "the analyzer's cable is out"},
        {"the analyzer throws", PlainOpen::Connects, PlainOpen::ThrowsCause, "the analyzer's cable is out"},
        {"the scanner answers false", PlainOpen::AnswersFalse, PlainOpen::Connects, "the positioner's cable is out"},
        {"the scanner throws", PlainOpen::ThrowsCause, PlainOpen::Connects, "the positioner's cable is out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plainScanner = std::make_shared<sondrake::test::PlainScanner>(std::string("S-") + c.name, 3);
        auto plainAnalyzer = std::make_shared<sondrake::test::PlainAnalyzer>(std::string("A-") + c.name);
        // Registered while they work, as the device loader found them.
        ASSERT_TRUE(qel::RegisterDevice(plainScanner));
        ASSERT_TRUE(qel::RegisterDevice(plainAnalyzer));
        plainScanner->nextOpen = c.scannerOpens;
        plainAnalyzer->nextOpen = c.analyzerOpens;

        qel::Project project;
        auto node = std::make_shared<qel::SpatialNode>(project.GetRootNode());
        project.GetRootNode()->AddChild(node);
        node->ScannerKey = qel::MakeDeviceKey(*plainScanner);
        node->AnalyzerKey = qel::MakeDeviceKey(*plainAnalyzer);
        const qel::NullScannerParameters grid;
        const qel::NullAnalyzerParameters sweep;
        node->SetScannerParameters(&grid);
        node->SetAnalyzerParameters(&sweep);
        std::uint64_t id = 0;
        auto task = node->MakeTask(&id);
        const auto entry = node->GetEntry(id);
        ASSERT_TRUE(entry);
        const auto data = std::dynamic_pointer_cast<qel::SpatialScanData>(entry->data);
        ASSERT_TRUE(data);
        const Ended ended = RunToTheEnd(std::move(task), node, *entry, c.name);
        if (c.cause == nullptr) {
            EXPECT_EQ(ended.state, State::Complete) << ended.message;
            EXPECT_EQ(data->GetMeasurements(0, -1).size(), 3u);
        } else {
            EXPECT_EQ(ended.state, State::Error);
            EXPECT_THAT(ended.message, ::testing::HasSubstr(c.cause));
            EXPECT_TRUE(data->GetMeasurements(0, -1).empty());
            EXPECT_EQ(data->GetState(), qel::ScanDataState::Failed);
        }
        // The registry's open and the scan's (which a throwing scanner ends
        // before the analyzer's).
        EXPECT_EQ(plainScanner->opens.load(), 2);
        EXPECT_EQ(plainAnalyzer->opens.load(), c.scannerOpens == PlainOpen::ThrowsCause ? 1 : 2);
        ExpectFree({plainScanner.get(), plainAnalyzer.get()});
        qel::UnregisterDevice(qel::MakeDeviceKey(*plainScanner));
        qel::UnregisterDevice(qel::MakeDeviceKey(*plainAnalyzer));
    }
}

} // namespace
