// A full simulated spatial scan: the simulated positioner walks every cell
// of the 42 x 29 adapter grid and the simulated analyzer sweeps 1001
// points at each, measured as measurements per second, once through the
// scheduler (its threads, turns and state machine included) and once with
// the task run directly, so that the difference shows the scheduler's cost.
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Task/GenericScanTask.hpp"
#include "SDX/App/Task/TaskScheduler.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Simulated/NullAnalyzer.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Registers a simulated scanner and analyzer, enables every cell of the grid and fills in the scan
// arguments; the destructor unregisters both by the keys stored there.
struct SimulatedBench {
    SimulatedBench()
    {
        scanner = std::make_shared<qel::NullScanner>(42);
        analyzer = std::make_shared<qel::NullAnalyzer>(42);
        qel::RegisterDevice(scanner);
        qel::RegisterDevice(analyzer);
        for (std::int32_t row = 0; row < qel::TarnelV1Parameters::kRows; ++row)
            for (std::int32_t column = 0; column < qel::TarnelV1Parameters::kColumns; ++column)
                grid.SetCellEnabled(column, row, true);
        // The keys are made after registration and are what the scan task uses to name its
        // devices.
        arguments.ScannerName = qel::MakeDeviceKey(*scanner);
        arguments.AnalyzerName = qel::MakeDeviceKey(*analyzer);
        // The arguments hold the addresses of this object's own members, so the object must not be
        // copied or moved while a task still uses them.
        arguments.ScannerParameters = &grid;
        arguments.AnalyzerParameters = &sweep; // 1001 points
    }
    ~SimulatedBench()
    {
        qel::UnregisterDevice(arguments.ScannerName);
        qel::UnregisterDevice(arguments.AnalyzerName);
    }

    std::shared_ptr<qel::NullScanner> scanner;
    std::shared_ptr<qel::NullAnalyzer> analyzer;
    qel::TarnelV1Parameters grid;
    qel::NullAnalyzerParameters sweep;
    qel::GenericScanArguments arguments;
};

// One item per grid cell, since every cell is enabled.
constexpr std::int64_t kCells = std::int64_t{qel::TarnelV1Parameters::kColumns} * qel::TarnelV1Parameters::kRows;

void BM_SpatialScanThroughScheduler(benchmark::State& state)
{
    SimulatedBench bench;
    // A 1 ms turn and idle period keep the scheduler's own waits short compared with the scan.
    qel::TaskScheduler::Timing timing;
    timing.Turn = std::chrono::milliseconds(1);
    timing.Idle = std::chrono::milliseconds(1);
    qel::TaskScheduler scheduler(nullptr, timing);
    for (auto _ : state) {
        auto data = std::make_shared<qel::SpatialScanData>();
        auto entry = scheduler.AddTask(std::make_unique<qel::GenericScanTask>(data, nullptr, bench.arguments), nullptr,
                                       nullptr, "Bench", -1);
        // Polls every 200 µs, so each iteration's wall time can include up to about that much
        // waiting after the task ends.
        while (!entry->HasEnded())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Any final state other than Complete, including one that ended early, marks the benchmark
        // as failed.
        if (entry->GetState() != qel::TaskScheduler::EntryState::Complete)
            state.SkipWithError("the scan did not complete");
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_SpatialScanThroughScheduler)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpatialScanDirect(benchmark::State& state)
{
    SimulatedBench bench;
    for (auto _ : state) {
        auto data = std::make_shared<qel::SpatialScanData>();
        // Run is called on the benchmark's own thread, with no scheduler threads or turns
        // involved.
        qel::GenericScanTask task(data, nullptr, bench.arguments);
        task.Run();
        // Reading the result keeps the scan's output in use after the task is done.
        benchmark::DoNotOptimize(data->IsEmpty());
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_SpatialScanDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
