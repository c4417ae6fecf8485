// Cost of the spatial and spectral processors on a combined scan of 120 x 40
// cells (4800 positions at 7.5 mm) with sweeps of 1001 points.
//
// FullFold: one rebuild (SetScanData again) and the wait for its result: the
// worker folds every record and publishes. Items are records folded.
//
// IncrementalFold: a running continuous scan; each iteration stores one sweep
// (overwriting the record of the previous pass) and waits for the next
// result, so the time is the add, the wake-up of the worker and the fold of
// the new record. Items are measurements.
//
// StraightLoop: the same folds, with the processors' own arithmetic, done by
// one thread in a plain loop over a vector of the same sweeps, without locks,
// threads, record reads or publication: the floor a processor is measured
// against.
//
// "/1" runs with a compensation table (a 200 x 200-cell table of 100 keys),
// "/0" without.
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/CompensationTable.hpp"
#include "SDX/App/Data/ProcessorMath.hpp"
#include "SDX/App/Data/SpatialProcessor.hpp"
#include "SDX/App/Data/SpectralProcessor.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"

#include "App/DataView/DataViewOptions.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kColumns = 120;
constexpr int kRows = 40;
constexpr int kPositions = kColumns * kRows;
constexpr int kPoints = 1001;
constexpr float kCell = 0.0075f;

qel::FullScanMeasurement MakeSweep(int position, int pass)
{
    qel::FullScanMeasurement m;
    m.Position = {{kCell * (static_cast<float>(position % kColumns) + 0.5f),
                   kCell * (static_cast<float>(position / kColumns) + 0.5f), 0.0f}};
    m.Time = 1'000'000LL * position;
    m.StartFrequency = 10e6;
    m.FrequencyStep = 1e6;
    m.Amplitudes.reserve(kPoints);
    for (int i = 0; i < kPoints; ++i)
        m.Amplitudes.emplace_back(-90.0f + static_cast<float>((i * 37 + position * 11 + pass * 5) % 61));
    m.PointCount = kPoints;
    m.UpdateMinMax();
    return m;
}

const std::vector<qel::FullScanMeasurement>& Sweeps()
{
    static const std::vector<qel::FullScanMeasurement> sweeps = [] {
        std::vector<qel::FullScanMeasurement> out;
        out.reserve(kPositions);
        for (int p = 0; p < kPositions; ++p)
            out.push_back(MakeSweep(p, 0));
        return out;
    }();
    return sweeps;
}

std::shared_ptr<qel::CombinedScanData> MakeScan()
{
    auto scan = std::make_shared<qel::CombinedScanData>();
    for (const auto& sweep : Sweeps())
        scan->AddMeasurement(sweep, qel::RepeatingBehavior::Overwrite);
    return scan;
}

template <typename T>
void Append(std::string& out, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.append(raw, sizeof(T));
}

// The application's services with one table, "Probe", loaded from a
// temporary working folder: 200 x 200 cells, 100 keys from 10 MHz to 1 GHz.
const qel::ApplicationServices& Services()
{
    static const qel::ApplicationServices* services = [] {
        const auto folder = std::filesystem::temp_directory_path() / "sondrake-processor-bench";
        std::filesystem::create_directories(folder / "calibration");
        std::string bytes = "CORRECTION";
        Append(bytes, std::int32_t{0});
        for (const std::int32_t value : {200, 200, 100})
            Append(bytes, value);
        for (int k = 0; k < 100; ++k) {
            Append(bytes, 10e6 + k * 10e6);
            for (int c = 0; c < 200 * 200; ++c)
                Append(bytes, static_cast<float>((k + c) % 9) * 0.5f);
        }
        std::ofstream(folder / "calibration/Probe.cor", std::ios::binary) << bytes;
        auto* made = new qel::ApplicationServices; // lives to the end, like the application's
        made->LoadCompensationTables(folder.string());
        std::filesystem::remove_all(folder);
        return made;
    }();
    return *services;
}

std::shared_ptr<qel::CombinedDataViewOptions> Options(bool table)
{
    auto options = std::make_shared<qel::CombinedDataViewOptions>();
    if (table)
        options->CompensationTable = "Probe";
    return options;
}

void BM_SpatialFullFold(benchmark::State& state)
{
    const auto scan = MakeScan();
    qel::SpatialProcessor processor(Services());
    processor.SetGridArea({{0.0f, 0.0f}}, {{kColumns * kCell, kRows * kCell}}, kCell);
    processor.SetViewOptions(Options(state.range(0) != 0));
    for (auto _ : state) {
        processor.SetScanData(scan); // a rebuild: every record again
        benchmark::DoNotOptimize(processor.AwaitSpatialData());
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}

void BM_SpectralFullFold(benchmark::State& state)
{
    const auto scan = MakeScan();
    qel::SpectralProcessor processor(Services());
    processor.SetViewOptions(Options(state.range(0) != 0));
    for (auto _ : state) {
        processor.SetScanData(scan);
        benchmark::DoNotOptimize(processor.AwaitSpectralData());
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}

// The second pass of a continuous scan, one sweep per iteration.
template <typename Processor, typename Await>
void IncrementalFold(benchmark::State& state, Processor& processor, Await await)
{
    const auto scan = MakeScan();
    const std::vector<qel::FullScanMeasurement> next = [] {
        std::vector<qel::FullScanMeasurement> out;
        for (int p = 0; p < 64; ++p)
            out.push_back(MakeSweep(p, 1));
        return out;
    }();
    processor.SetScanData(scan);
    await(processor);
    scan->MarkReset();
    int position = 0;
    for (auto _ : state) {
        auto sweep = next[static_cast<std::size_t>(position % 64)];
        sweep.Position = Sweeps()[static_cast<std::size_t>(position)].Position;
        scan->AddMeasurement(std::move(sweep), qel::RepeatingBehavior::PeakHold);
        benchmark::DoNotOptimize(await(processor));
        if (++position == kPositions) {
            position = 0;
            scan->MarkReset();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SpatialIncrementalFold(benchmark::State& state)
{
    qel::SpatialProcessor processor(Services());
    processor.SetGridArea({{0.0f, 0.0f}}, {{kColumns * kCell, kRows * kCell}}, kCell);
    processor.SetViewOptions(Options(state.range(0) != 0));
    IncrementalFold(state, processor, [](qel::SpatialProcessor& p) { return p.AwaitSpatialData(); });
}

void BM_SpectralIncrementalFold(benchmark::State& state)
{
    qel::SpectralProcessor processor(Services());
    processor.SetViewOptions(Options(state.range(0) != 0));
    IncrementalFold(state, processor, [](qel::SpectralProcessor& p) { return p.AwaitSpectralData(); });
}

// A cache aimed as a processor aims it after a rebuild (every sweep shares
// the axis), or one without a table. Its curves are made as the loop asks.
qel::CompensationCache AimedCache(bool withTable)
{
    qel::CompensationCache cache;
    if (withTable) {
        cache.SetTable(Services().FindCompensation("Probe"));
        cache.SetAxis(Sweeps()[0].StartFrequency, Sweeps()[0].FrequencyStep, kPoints);
    }
    return cache;
}

// The heat map in a plain loop: per sweep its strongest point (after the
// correction of its cell when there is a table) into its cell.
void BM_SpatialStraightLoop(benchmark::State& state)
{
    const bool withTable = state.range(0) != 0;
    const auto& sweeps = Sweeps();
    for (auto _ : state) {
        std::vector<float> levels(kPositions, std::numeric_limits<float>::quiet_NaN());
        std::vector<float> frequencies(kPositions, std::numeric_limits<float>::quiet_NaN());
        qel::CompensationCache cache = AimedCache(withTable);
        for (const auto& sweep : sweeps) {
            std::size_t best = sweep.MaximumIndex;
            float level = sweep.Amplitudes[best].Dbm();
            if (withTable) {
                const auto strongest =
                    qel::StrongestCorrected(sweep.Amplitudes, cache.GetAt(sweep.Position.x(), sweep.Position.y()));
                best = strongest->Index;
                level = strongest->Level;
            }
            const int x = static_cast<int>(std::floor(sweep.Position.x() / kCell));
            const int y = static_cast<int>(std::floor(sweep.Position.y() / kCell));
            const auto index = static_cast<std::size_t>(x + kColumns * y);
            if (!(levels[index] > level)) {
                levels[index] = level;
                frequencies[index] = static_cast<float>((static_cast<double>(best) * sweep.FrequencyStep +
                                                         sweep.StartFrequency) * 1e-6);
            }
        }
        benchmark::DoNotOptimize(levels.data());
        benchmark::DoNotOptimize(frequencies.data());
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}

// The composite in a plain loop: the max-hold of every (corrected) sweep.
void BM_SpectralStraightLoop(benchmark::State& state)
{
    const bool withTable = state.range(0) != 0;
    const auto& sweeps = Sweeps();
    for (auto _ : state) {
        std::vector<float> composite(kPoints, std::numeric_limits<float>::quiet_NaN());
        qel::CompensationCache cache = AimedCache(withTable);
        for (const auto& sweep : sweeps)
            qel::MergeMax(composite, sweep.Amplitudes,
                          withTable ? &cache.GetAt(sweep.Position.x(), sweep.Position.y()) : nullptr);
        benchmark::DoNotOptimize(composite.data());
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}

BENCHMARK(BM_SpatialFullFold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpatialStraightLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectralFullFold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpectralStraightLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpatialIncrementalFold)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SpectralIncrementalFold)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
