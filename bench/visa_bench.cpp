// What the VISA road costs: an *IDN? round trip through VisaConnection, the
// binding and the fake VISA library, against the same question put to the
// simulated analyzer directly. Both are timed in the same loop, so the ratio
// holds for one run on one machine. The fake library is found through the
// executable's run path (see bench/CMakeLists.txt).
#include "SDX/Visa/Connection.hpp"
#include "SDX/Visa/Visa.hpp"

#include <fakes/visa/FakeVisaControl.hpp>
#include <fakes/visa/SimulatedScpiAnalyzer.hpp>
#include <qel/Context.hpp>

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

void BM_IdnRoundTripVisaAgainstDirect(benchmark::State& state)
{
    qel::InitializeContext();
    if (!qel::Visa::Init()) {
        state.SkipWithError("the fake VISA library was not found");
        qel::ShutdownContext();
        return;
    }
    qel::VisaConnection connection(sondrake::test::fake_visa::kAnalyzerResource);
    try {
        qel::Visa::Close(qel::Visa::Open(sondrake::test::fake_visa::kAnalyzerResource));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        qel::ShutdownContext();
        return;
    }
    if (!connection.Open()) {
        state.SkipWithError("the simulated analyzer did not open");
        qel::ShutdownContext();
        return;
    }
    sondrake::test::SimulatedScpiAnalyzer direct;
    const std::string expected = sondrake::test::fake_visa::kIdentityResponse;

    std::chrono::nanoseconds throughVisa{0};
    std::chrono::nanoseconds toSimulator{0};
    for (auto _ : state) {
        const auto start = Clock::now();
        connection.Write("*IDN?\n", 6);
        std::string reply = connection.ReadAll(1'000'000'000);
        const auto middle = Clock::now();
        direct.Write("*IDN?\n");
        auto directReply = direct.ReadResponse();
        const auto end = Clock::now();
        benchmark::DoNotOptimize(reply);
        benchmark::DoNotOptimize(directReply);
        if (reply != expected) {
            state.SkipWithError("wrong answer through VISA");
            break;
        }
        throughVisa += middle - start;
        toSimulator += end - middle;
    }
    sondrake::bench::ReportRatio(state, "visa_ns", throughVisa, "direct_ns", toSimulator);
    connection.Close();
    qel::Visa::Shutdown();
    qel::ShutdownContext();
}
BENCHMARK(BM_IdnRoundTripVisaAgainstDirect)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
