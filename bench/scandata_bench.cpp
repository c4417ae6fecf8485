// Cost of storing sweeps in scan data and of exporting a scan as CSV.
//
// AddMeasurement: one sweep of 1001 or 20001 points per call, as the scan
// step hands it over (copied in), into spatial and combined data. The data
// holds a pass of 1000 positions; after each pass MarkReset starts the next,
// which overwrites or peak-holds the records of the previous one, as in a
// continuous scan. Items are measurements, bytes are trace bytes (4 per
// point).
//
// ExportCSV: a finished 100 x 100-cell scan (10000 positions at 7.5 mm);
// bytes are the CSV text produced.
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

constexpr int kPassPositions = 1000;
constexpr int kGrid = 100;

qel::FullScanMeasurement MakeSweep(std::int64_t points, int position)
{
    qel::FullScanMeasurement m;
    m.Position = {{0.0075f * static_cast<float>(position % kGrid), 0.0075f * static_cast<float>(position / kGrid),
                   0.0f}};
    m.Time = 1'000'000LL * position;
    m.StartFrequency = 10e6;
    m.FrequencyStep = 1e9 / static_cast<double>(points - 1);
    m.Amplitudes.reserve(static_cast<std::size_t>(points));
    for (std::int64_t i = 0; i < points; ++i)
        m.Amplitudes.emplace_back(-90.0f + static_cast<float>((i * 37 + position * 11) % 61));
    m.PointCount = static_cast<std::uint64_t>(points);
    m.UpdateMinMax();
    return m;
}

template <typename Data>
void BM_AddMeasurement(benchmark::State& state)
{
    const std::int64_t points = state.range(0);
    const auto behavior = static_cast<qel::RepeatingBehavior>(state.range(1));
    // A few different sweeps so that peak hold has work to do.
    const qel::FullScanMeasurement sweeps[] = {MakeSweep(points, 0), MakeSweep(points, 1), MakeSweep(points, 2)};
    Data data;
    int position = 0;
    for (auto _ : state) {
        data.AddMeasurement(sweeps[position % 3], behavior);
        if (++position == kPassPositions) {
            position = 0;
            data.MarkReset();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * points * static_cast<std::int64_t>(sizeof(float)));
}

// Arguments: points per sweep, behaviour (0 overwrite, 1 peak hold).
void SweepArguments(benchmark::internal::Benchmark* bench)
{
    for (const int points : {1001, 20001})
        for (const int behavior : {0, 1})
            bench->Args({points, behavior});
}

BENCHMARK_TEMPLATE(BM_AddMeasurement, qel::SpatialScanData)->Apply(SweepArguments);
BENCHMARK_TEMPLATE(BM_AddMeasurement, qel::CombinedScanData)->Apply(SweepArguments);

template <typename Data>
void BM_ExportCSV(benchmark::State& state)
{
    Data data;
    for (int position = 0; position < kGrid * kGrid; ++position)
        data.AddMeasurement(MakeSweep(1001, position), qel::RepeatingBehavior::Overwrite);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const std::string csv = data.ExportCSV();
        bytes += static_cast<std::int64_t>(csv.size());
        benchmark::DoNotOptimize(csv.data());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
}

BENCHMARK_TEMPLATE(BM_ExportCSV, qel::SpatialScanData)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ExportCSV, qel::CombinedScanData)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
