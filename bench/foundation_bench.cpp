// Cost of the foundation's hot calls: a log line (stamp + three unbuffered
// writes under the mutex) and the label formatter used by plots and scales.
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Util/Text.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void BM_LogLine(benchmark::State& state)
{
    const auto home = std::filesystem::temp_directory_path() / "sondrake-bench-log";
    std::filesystem::create_directories(home);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    qel::fs::MakeDirectory(qel::fs::GetDataDirectory());
    qel::OpenLog();
    if (!qel::fs::Exists(std::string(qel::fs::GetDataDirectory()) + "/log.txt"))
        state.SkipWithError("the log did not open");
    for (auto _ : state)
        qel::Log("Scan position 12 of 480 measured");
    qel::CloseLog();
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_LogLine);

void BM_FormatSignificantDigits(benchmark::State& state)
{
    float value = 0.0123f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qel::FormatSignificantDigits(value, 3));
        value *= 1.37f;
        if (value > 1e7f)
            value = 0.0123f;
    }
}
BENCHMARK(BM_FormatSignificantDigits);

} // namespace

BENCHMARK_MAIN();
