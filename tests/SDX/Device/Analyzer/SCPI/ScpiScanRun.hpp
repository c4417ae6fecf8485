#pragma once

// A spatial scan with the SCPI analyzer driver, run as the program runs it:
// a node of a project, its task on a scheduler of its own.

#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Task/TaskScheduler.hpp"
#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "common/Polling.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace sondrake::test {

// How a scan ended: the entry's state and message, and the measurements
// filed.
struct ScanOutcome {
    qel::TaskScheduler::EntryState state;
    std::string message;
    std::vector<qel::SpatialScanData::Record> records;
};

// Scans the (column, row) cells from 1 to 3 MHz with the registered devices
// until the task leaves the queue.
inline ScanOutcome ScanCells(const qel::LegacyDevice& scanner, qel::AutoSCPIAnalyzer& analyzer,
                             const std::vector<std::pair<int, int>>& cells)
{
    using namespace std::chrono_literals;
    qel::Project project;
    auto node = std::make_shared<qel::SpatialNode>(project.GetRootNode());
    project.GetRootNode()->AddChild(node);
    node->ScannerKey = qel::MakeDeviceKey(scanner);
    node->AnalyzerKey = qel::MakeDeviceKey(analyzer);
    qel::TarnelV1Parameters grid;
    for (const auto& [column, row] : cells)
        grid.SetCellEnabled(column, row, true);
    node->SetScannerParameters(&grid);
    auto sweep = analyzer.CreateParameters();
    EXPECT_TRUE(sweep);
    if (!sweep)
        return {qel::TaskScheduler::EntryState::Error, "no settings", {}};
    sweep->SetStartFrequency(qel::Frequency(1e6));
    sweep->SetStopFrequency(qel::Frequency(3e6));
    node->SetAnalyzerParameters(sweep.get());

    std::uint64_t id = 0;
    auto task = node->MakeTask(&id);
    const auto entry = node->GetEntry(id);
    const auto data = entry ? std::dynamic_pointer_cast<qel::SpatialScanData>(entry->data) : nullptr;
    EXPECT_TRUE(data);
    if (!data)
        return {qel::TaskScheduler::EntryState::Error, "no data", {}};
    qel::TaskScheduler::Timing timing;
    timing.Turn = 2ms;
    timing.Idle = 2ms;
    qel::TaskScheduler scheduler(nullptr, timing);
    auto queued = scheduler.AddTask(std::move(task), node, entry->options, node->GetName(), -1);
    EXPECT_TRUE(queued);
    if (!queued)
        return {qel::TaskScheduler::EntryState::Error, "not queued", {}};
    EXPECT_TRUE(WaitFor([&] { return scheduler.GetEntries().empty(); }, 60s));
    return {queued->GetState(), queued->GetMessage(), data->GetMeasurements(0, -1)};
}

} // namespace sondrake::test
