// What the vendor-library road costs: one sweep of 20001 points through each
// analyzer driver and its binding (GetMeasurement: the library calls of a
// sweep plus copying the trace into the result), against the fake library
// filling the same buffer when called directly. Both are timed in the same
// loop, so the ratio holds for one run on one machine. The fakes are found by
// their bare names through the executable's run path (bench/CMakeLists.txt).
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBB.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSA.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSA.hpp"

#include <fakes/signalhound/FakeSignalHound.hpp>
#include <fakes/tektronix/FakeRsa.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPoints = 20001;

// Times `sweep` (through the driver) and `direct` (the fake's own call) in
// turn and reports both and their ratio.
void Compare(benchmark::State& state, const std::function<std::size_t()>& sweep,
             const std::function<void()>& direct, std::size_t expectedPoints)
{
    std::chrono::nanoseconds throughDriver{0};
    std::chrono::nanoseconds toFake{0};
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::size_t points = sweep();
        const auto middle = Clock::now();
        direct();
        const auto end = Clock::now();
        if (points != expectedPoints) {
            state.SkipWithError("wrong sweep length");
            return;
        }
        throughDriver += middle - start;
        toFake += end - middle;
    }
    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && toFake.count() > 0) {
        state.counters["driver_ns"] = static_cast<double>(throughDriver.count()) / iterations;
        state.counters["direct_ns"] = static_cast<double>(toFake.count()) / iterations;
        state.counters["ratio"] = static_cast<double>(throughDriver.count()) / static_cast<double>(toFake.count());
    }
}

void BM_BB60SweepAgainstDirectFetch(benchmark::State& state)
{
    try {
        sondrake::test::FakeBB fake;
        fake.AddUnit(1200, 2);
        fake.SetTraceLength(kPoints);
        qel::SignalHoundBB driver(1200);
        if (!driver.Open()) {
            state.SkipWithError("the fake BB60 did not open");
            return;
        }
        const qel::SignalHoundBBParameters parameters;
        driver.SetAnalyzerParameters(&parameters);
        driver.InitAnalyzer();
        const sondrake::test::VendorFake library("libbb_api.so");
        const auto fetch = library.Get<int (*)(int, int, float*, float*)>("bbFetchTrace_32f");
        std::vector<float> buffer(kPoints);
        Compare(
            state, [&] { return driver.GetMeasurement().size(); },
            [&] { benchmark::DoNotOptimize(fetch(0, kPoints, nullptr, buffer.data())); }, kPoints);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_BB60SweepAgainstDirectFetch)->Unit(benchmark::kMicrosecond);

void BM_SASweepAgainstDirectSweep(benchmark::State& state)
{
    try {
        sondrake::test::FakeSA fake;
        fake.AddUnit(16001, 1);
        fake.SetTraceLength(kPoints);
        qel::SignalHoundSA driver(16001);
        if (!driver.Open()) {
            state.SkipWithError("the fake SA did not open");
            return;
        }
        const qel::SignalHoundSAParameters parameters;
        driver.SetAnalyzerParameters(&parameters);
        driver.InitAnalyzer();
        const sondrake::test::VendorFake library("libsa_api.so");
        const auto sweep = library.Get<int (*)(int, float*, float*)>("saGetSweep_32f");
        std::vector<float> minimum(kPoints);
        std::vector<float> maximum(kPoints);
        Compare(
            state, [&] { return driver.GetMeasurement().size(); },
            [&] { benchmark::DoNotOptimize(sweep(0, minimum.data(), maximum.data())); }, kPoints - 1);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_SASweepAgainstDirectSweep)->Unit(benchmark::kMicrosecond);

void BM_RSASweepAgainstDirectGetTrace(benchmark::State& state)
{
    try {
        sondrake::test::FakeRsa fake;
        fake.AddDevice(3, "B010203", "RSA306B", "RSA306B");
        // A range no wider than one RBW asks for the shortest trace: make that 20001.
        fake.SetLimits({.MaxSpan = 6.2e9,
                        .MinSpan = 100.0,
                        .MaxRbw = 10e6,
                        .MinRbw = 10.0,
                        .MaxVbw = 10e6,
                        .MinVbw = 1.0,
                        .MaxTraceLength = 64001,
                        .MinTraceLength = kPoints});
        fake.SetPollsBeforeReady(0); // ready at once: the binding, not the polling, is measured
        qel::TektronixRSA driver(3);
        if (!driver.Open()) {
            state.SkipWithError("the fake RSA did not connect");
            return;
        }
        qel::TektronixRSAParameters parameters;
        parameters.StartFrequency = parameters.StopFrequency = 1e9;
        driver.SetAnalyzerParameters(&parameters);
        driver.InitAnalyzer();
        const sondrake::test::VendorFake library("libRSA_API.so");
        const auto getTrace = library.Get<int (*)(int, int, float*, int*)>("SPECTRUM_GetTrace");
        std::vector<float> buffer(kPoints);
        int points = 0;
        Compare(
            state, [&] { return driver.GetMeasurement().size(); },
            [&] { benchmark::DoNotOptimize(getTrace(0, kPoints, buffer.data(), &points)); }, kPoints);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_RSASweepAgainstDirectGetTrace)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
