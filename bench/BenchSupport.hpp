#pragma once

// Shared pieces of the benchmarks: each figure is a ratio of the code under
// test against a baseline timed in the same run, and the raw peers read
// whole replies.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sondrake::bench {

// Reports both times per iteration (divided by `perIteration` units, e.g.
// records per batch) and their ratio; nothing when no baseline was timed.
template <class Duration>
void ReportRatio(benchmark::State& state, const std::string& measuredName, Duration measured,
                 const std::string& baselineName, Duration baseline, double perIteration = 1.0)
{
    const double iterations = static_cast<double>(state.iterations());
    if (iterations <= 0 || baseline.count() <= 0)
        return;
    const auto ns = [](Duration d) { return std::chrono::duration<double, std::nano>(d).count(); };
    state.counters[measuredName] = ns(measured) / iterations / perIteration;
    state.counters[baselineName] = ns(baseline) / iterations / perIteration;
    state.counters["ratio"] = ns(measured) / ns(baseline);
}

// Reads exactly `size` bytes from a descriptor; false when it ends or fails first.
inline bool ReadExactly(int fd, void* buffer, std::size_t size)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace sondrake::bench
