/*
 * Times building CSV text from a synthetic spectral trace and from a spatial grid, each against
 * one write of the same bytes to a scratch file. Each iteration builds the text, then passes it
 * straight to TimeOneWrite, so the baseline always matches the exact text just produced.
 * ReportRatio reports both totals side by side, and UseRealTime makes the library report wall
 * time.
 */
#include "BenchSupport.hpp"
#include "UIModel/Export/ScanCsv.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// One write(2) of the same number of bytes to a scratch file: what the
// export costs at the least once its text exists.
Clock::duration TimeOneWrite(const std::string& text)
{
    char name[] = "/tmp/export_benchXXXXXX";
    // mkstemp replaces the XXXXXX in place; on failure the write counts as zero time.
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return Clock::duration::zero();
    ::unlink(name);
    const auto begin = Clock::now();
    const ssize_t n = ::write(fd, text.data(), text.size());
    const auto end = Clock::now();
    benchmark::DoNotOptimize(n);
    ::close(fd);
    return end - begin;
}

void BM_SpectralCsvText(benchmark::State& state)
{
    qel::SpectralProcessor::Data data;
    data.StartFrequency = 10e6;
    data.FrequencyStep = 0.5e6;
    // There are 20001 points from 10 MHz in 0.5 MHz steps, reaching 10e6 + 20000 × 0.5e6 = 10.01
    // GHz, with levels swinging between -130 and -50.
    data.Composite.resize(20001);
    for (std::size_t i = 0; i < data.Composite.size(); ++i)
        data.Composite[i] = -90.0f + 40.0f * std::sin(static_cast<float>(i) * 0.01f);
    Clock::duration text{}, baseline{};
    for (auto _ : state) {
        const auto begin = Clock::now();
        auto csv = qel::SpectralCsv(data);
        text += Clock::now() - begin;
        baseline += TimeOneWrite(csv);
        benchmark::DoNotOptimize(csv);
    }
    sondrake::bench::ReportRatio(state, "text_ns", text, "write_ns", baseline);
}
BENCHMARK(BM_SpectralCsvText)->UseRealTime();

void BM_SpatialCsvText(benchmark::State& state)
{
    qel::SpatialProcessor::Data data;
    data.Origin = {-60, -27};
    data.Size = {121, 54};
    // 121 × 54 = 6534 cells, each with one frequency and one level.
    const std::size_t cells = 121 * 54;
    data.Frequencies.resize(cells);
    data.Levels.resize(cells);
    for (std::size_t k = 0; k < cells; ++k) {
        data.Frequencies[k] = 100.0f + static_cast<float>(k % 977);
        data.Levels[k] = -70.0f + static_cast<float>(k % 31) * 0.37f;
    }
    Clock::duration text{}, baseline{};
    for (auto _ : state) {
        const auto begin = Clock::now();
        auto csv = qel::SpatialCsv(data);
        text += Clock::now() - begin;
        baseline += TimeOneWrite(csv);
        benchmark::DoNotOptimize(csv);
    }
    sondrake::bench::ReportRatio(state, "text_ns", text, "write_ns", baseline);
}
BENCHMARK(BM_SpatialCsvText)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
