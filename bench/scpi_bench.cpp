// What an SCPI trace costs. The byte swap of a big-endian float trace on
// each processor path, against a plain memcpy of the same bytes; and one
// GetMeasurement of the SCPI analyzer through the fake VISA library, against
// the simulated analyzer handing out the same raw trace directly. Each pair
// is timed in the same loop, so the ratios hold for one run on one machine.
#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/System/ProcessorFeatures.hpp"
#include "SDX/Visa/Visa.hpp"
#include "SDX/Vyn/SCPI/SCPISpecAnState.hpp"

#include <fakes/visa/FakeVisaControl.hpp>
#include <fakes/visa/SimulatedScpiAnalyzer.hpp>

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// range(0): 0 plain, 1 SSSE3, 2 AVX2, 3 the decoder's choice; range(1): values.
void BM_SwapAgainstMemcpy(benchmark::State& state)
{
    using Swap = void (*)(const std::byte*, std::byte*, std::size_t) noexcept;
    const Swap paths[] = {qel::SCPISwapFloat32Plain, qel::SCPISwapFloat32Ssse3, qel::SCPISwapFloat32Avx2,
                          qel::SCPISwapFloat32};
    const bool available[] = {true, qel::CpuHasFeature(3), qel::CpuHasFeature(28), true};
    const auto path = static_cast<std::size_t>(state.range(0));
    if (!available[path]) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    const auto count = static_cast<std::size_t>(state.range(1));
    std::vector<std::byte> in(count * 4);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::byte>(i * 7);
    std::vector<std::byte> out(count * 4);
    std::vector<std::byte> copy(count * 4);

    std::chrono::nanoseconds swapped{0};
    std::chrono::nanoseconds copied{0};
    for (auto _ : state) {
        const auto start = Clock::now();
        paths[path](in.data(), out.data(), count);
        benchmark::ClobberMemory();
        const auto middle = Clock::now();
        std::memcpy(copy.data(), in.data(), in.size());
        benchmark::ClobberMemory();
        const auto end = Clock::now();
        swapped += middle - start;
        copied += end - middle;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(copy.data());
    sondrake::bench::ReportRatio(state, "swap_ns", swapped, "memcpy_ns", copied);
}
BENCHMARK(BM_SwapAgainstMemcpy)->ArgsProduct({{0, 1, 2, 3}, {1001, 20001}});

qel::VynFeatureSet BenchSet()
{
    using Type = qel::VynFeatureType;
    qel::VynFeatureSet set;
    const auto feature = [&](Type type, std::string command, std::string query = {}) {
        qel::VynFeature f;
        f.type = type;
        f.label = command + query;
        f.command = std::move(command);
        f.command_query = std::move(query);
        f.modes = 1;
        set.features.push_back(f);
    };
    feature(Type::FrequencyCenter, "FREQ:CENT 2e6");
    feature(Type::FrequencySpan, "FREQ:SPAN 2e6");
    feature(Type::SweepPoints, "SWE:POIN 1001", "SWE:POIN?");
    feature(Type::SweepInit, "INIT:IMM");
    feature(Type::FetchData, "", "TRAC? TRACE1");
    set.block_format = qel::VynBlockFormat::LengthPrefixedBinary;
    set.value_format = qel::VynValueFormat::SwappedFloat32;
    set.additional_characters = -1;
    return set;
}

void BM_MeasurementThroughVisaAgainstRawTrace(benchmark::State& state)
{
    if (!qel::Visa::Init()) {
        state.SkipWithError("the fake VISA library was not found");
        return;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "scpi_bench_XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        qel::Visa::Shutdown();
        return;
    }
    {
        qel::VynMapStore store;
        store.SetDirectory(folder, true);
        store.Add("ACME", "SN0001", "", BenchSet());
        qel::AutoSCPIAnalyzer analyzer(
            sondrake::test::fake_visa::kAnalyzerResource,
            std::make_unique<qel::VisaConnection>(sondrake::test::fake_visa::kAnalyzerResource), store);
        analyzer.Timing().command_spacing = {};
        analyzer.Timing().trailing_read = std::chrono::milliseconds(50);
        try {
            if (!analyzer.Open())
                throw std::runtime_error("the simulated analyzer did not open");
            qel::AutoSCPIAnalyzerParameters parameters;
            analyzer.SetAnalyzerParameters(&parameters);
            analyzer.InitAnalyzer();
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
        }
        sondrake::test::SimulatedScpiAnalyzer direct;
        direct.Write("SWE:POIN 1001\n");

        std::chrono::nanoseconds measured{0};
        std::chrono::nanoseconds raw{0};
        for (auto _ : state) {
            const auto start = Clock::now();
            auto values = analyzer.GetMeasurement();
            const auto middle = Clock::now();
            direct.Write("INIT:IMM\n*WAI\nTRAC? TRACE1\n");
            auto trace = direct.ReadResponse();
            const auto end = Clock::now();
            benchmark::DoNotOptimize(values.data());
            benchmark::DoNotOptimize(trace);
            if (values.size() != 1001) {
                state.SkipWithError("wrong trace through VISA");
                break;
            }
            measured += middle - start;
            raw += end - middle;
        }
        sondrake::bench::ReportRatio(state, "measurement_ns", measured, "raw_trace_ns", raw);
        analyzer.Close();
    }
    std::filesystem::remove_all(folder);
    qel::Visa::Shutdown();
}
BENCHMARK(BM_MeasurementThroughVisaAgainstRawTrace)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
