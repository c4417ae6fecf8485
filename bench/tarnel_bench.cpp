// What the networked scanner unit's driver costs per position, as a ratio
// against a baseline timed in the same loop of the same run: a SwitchProbe
// exchange (framing, byte-wise frame read on the TCP stream, reply check)
// against a raw round trip of the same 13-byte request and its 6-byte reply
// on a plain loopback socket, each against its own fake unit.
#include "SDX/Device/Scanner/Tarnel/QuadrelR.hpp"

#include <fakes/QuadrelFake.hpp>
#include <qel/Context.hpp>

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

int ConnectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_SwitchProbeAgainstRawTcp(benchmark::State& state)
{
    qel::InitializeContext();
    {
        sondrake::test::QuadrelFake unitForDriver;
        sondrake::test::QuadrelFake unitForRaw;
        sondrake::test::QuadrelDiscoveryResponder wakeSink({});
        qel::QuadrelNetworkSettings settings;
        settings.Port = unitForDriver.Port();
        settings.DiscoveryPort = wakeSink.Port();
        auto unit = qel::QuadrelR::Network("127.0.0.1", settings);
        const int raw = ConnectLoopback(unitForRaw.Port());
        if (unit->Open() || raw < 0) {
            state.SkipWithError("the loopback units did not open");
        } else {
            const auto request = qel::quadrel::SwitchProbeRequest(3, 40, 4, 2, 1);
            std::array<std::uint8_t, 6> reply{};
            std::chrono::nanoseconds exchange{0};
            std::chrono::nanoseconds direct{0};
            for (auto _ : state) {
                const auto start = Clock::now();
                const auto error = unit->SwitchProbe(3, 40, 4, 2, 1);
                const auto middle = Clock::now();
                const bool ok = ::write(raw, request.data(), request.size()) ==
                                    static_cast<ssize_t>(request.size()) &&
                                sondrake::bench::ReadExactly(raw, reply.data(), reply.size());
                const auto end = Clock::now();
                benchmark::DoNotOptimize(reply);
                if (error || !ok) {
                    state.SkipWithError("an exchange failed");
                    break;
                }
                exchange += middle - start;
                direct += end - middle;
            }
            sondrake::bench::ReportRatio(state, "exchange_ns", exchange, "raw_ns", direct);
        }
        if (raw >= 0)
            ::close(raw);
        unit->Close();
    }
    qel::ShutdownContext();
}
BENCHMARK(BM_SwitchProbeAgainstRawTcp)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
