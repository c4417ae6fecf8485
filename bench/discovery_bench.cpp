// What trace format detection costs: DetectDataBlockFormat of a 4004-byte and
// an 80004-byte block handed out by an in-memory connection, with every wait
// at zero, against a memcpy of the same bytes. Both are timed in the same
// loop, so the ratio holds for one run on one machine.
#include "SDX/Visa/Connection.hpp"
#include "SDX/Vyn/SCPI/VynFeatureDiscovery.hpp"

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class MemoryConnection final : public qel::Connection {
public:
    explicit MemoryConnection(const std::string& bytes) : bytes_(bytes) {}
    void Rewind() noexcept { at_ = 0; }
    std::size_t Write(const void*, std::size_t length) override { return length; }
    std::size_t Read(void* buffer, std::size_t length, std::uint64_t) override
    {
        const std::size_t count = std::min(length, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, count);
        at_ += count;
        return count;
    }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

std::string Block(std::size_t values)
{
    std::string data;
    for (std::size_t i = 0; i < values; ++i) {
        const float value = -80.0f + static_cast<float>(i % 13) * 0.25f;
        char raw[4];
        std::memcpy(raw, &value, 4);
        data.append(raw, 4);
    }
    const std::string length = std::to_string(data.size());
    return "#" + std::to_string(length.size()) + length + data + "\n";
}

// range(0): values in the block (1001 gives 4004 bytes, 20001 gives 80004).
void BM_DetectAgainstMemcpy(benchmark::State& state)
{
    const std::string bytes = Block(static_cast<std::size_t>(state.range(0)));
    std::vector<char> copy(bytes.size());
    MemoryConnection connection(bytes);
    qel::VynDiscoveryTiming timing;
    timing.pause = timing.query_window = timing.identity_read = timing.reset_read = {};
    timing.sweep_wait_read = timing.error_read = timing.retry_pause = timing.sample_read = timing.chunk_read = {};
    std::chrono::nanoseconds detect{};
    std::chrono::nanoseconds baseline{};
    for (auto _ : state) {
        qel::VynFeatureDiscovery discovery;
        discovery.timing = timing;
        discovery.connection = &connection;
        connection.Rewind();
        const auto start = Clock::now();
        const bool ok = discovery.DetectDataBlockFormat();
        const auto middle = Clock::now();
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        const auto end = Clock::now();
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("detection failed");
        detect += middle - start;
        baseline += end - middle;
    }
    sondrake::bench::ReportRatio(state, "detect_ns", detect, "memcpy_ns", baseline);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DetectAgainstMemcpy)->Arg(1001)->Arg(20001);

} // namespace

BENCHMARK_MAIN();
