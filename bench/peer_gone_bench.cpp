// How soon a device that has gone shows as an error, per transport family:
// the time from the peer's close to the driver's failed call, for the first
// call after the close and for a later one (which must not wait out the
// stream's timeout), against a raw socket's read seeing end-of-file in the
// same iteration. "later_over_raw" is the ratio of the later call to the raw
// end-of-file. Every stream's timeout is 2 s, so a wait shows plainly.
// VISA needs the fake library's folder in LD_LIBRARY_PATH.
#include "SDX/Device/Scanner/Tarnel/QuadrelR.hpp"

#include <fakes/LoopbackPeers.hpp>
#include <fakes/PseudoTerminal.hpp>
#include <fakes/QuadrelFake.hpp>
#include <qel/Context.hpp>
#include <qel/Serial.hpp>
#include <qel/TCPStream.hpp>
#include <qel/VisaStream.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct ContextScope {
    ContextScope() { qel::InitializeContext(); }
    ~ContextScope() { qel::ShutdownContext(); }
};

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// A raw loopback connection whose peer closes: the time until recv() sees
// end-of-file.
Clock::duration RawEndOfFile()
{
    sondrake::test::LoopbackListener listener;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.Port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int peer = listener.Accept();
    const auto start = Clock::now();
    ::close(peer);
    char byte = 0;
    (void)::recv(fd, &byte, 1, 0);
    const auto end = Clock::now();
    ::close(fd);
    return end - start;
}

// One family's iteration: closes the peer, then makes the driver's first and
// a later call; answers their times from the close.
struct Times {
    Clock::duration first{};
    Clock::duration later{};
    bool failed = true;
};

void Report(benchmark::State& state, const std::function<Times()>& once)
{
    ContextScope context;
    Clock::duration first{}, later{}, raw{};
    for (auto _ : state) {
        const Times times = once();
        if (!times.failed) {
            state.SkipWithError("the call after the close did not fail");
            return;
        }
        first += times.first;
        later += times.later;
        raw += RawEndOfFile();
        state.SetIterationTime(std::chrono::duration<double>(times.later).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_us"] = Micros(first) / n;
    state.counters["later_us"] = Micros(later) / n;
    state.counters["raw_eof_us"] = Micros(raw) / n;
    state.counters["later_over_raw"] = Micros(later) / Micros(raw);
}

void BM_TcpStreamPeerGone(benchmark::State& state)
{
    Report(state, [] {
        sondrake::test::LoopbackListener listener;
        auto stream = qel::TCPStream::Create();
        Times times;
        if (!stream->Open("127.0.0.1", listener.PortText()))
            return times;
        const int peer = listener.Accept();
        char buffer[4];
        const auto start = Clock::now();
        ::close(peer);
        const bool first = !stream->Read(buffer, sizeof buffer);
        times.first = Clock::now() - start;
        const bool later = !stream->Read(buffer, sizeof buffer);
        times.later = Clock::now() - start;
        times.failed = first && later;
        return times;
    });
}
BENCHMARK(BM_TcpStreamPeerGone)->UseManualTime()->Iterations(20);

void BM_SerialPtyLineGone(benchmark::State& state)
{
    Report(state, [] {
        auto line = std::make_unique<sondrake::test::PseudoTerminal>();
        auto port = qel::Serial::Create();
        Times times;
        if (!port->Open(line->Name()))
            return times;
        char buffer[4];
        const auto start = Clock::now();
        line.reset();
        const bool first = !port->Read(buffer, sizeof buffer);
        times.first = Clock::now() - start;
        const bool later = !port->Write(std::string_view("x"));
        times.later = Clock::now() - start;
        times.failed = first && later;
        return times;
    });
}
BENCHMARK(BM_SerialPtyLineGone)->UseManualTime()->Iterations(20);

// The unit closes its connection on the next request: one failed command,
// then another on the dead connection.
void BM_QuadrelRUnitGone(benchmark::State& state)
{
    sondrake::test::QuadrelFake fake;
    qel::QuadrelNetworkSettings settings;
    settings.DiscoveryAddress = "127.0.0.1";
    settings.DiscoveryInterfaces = {"127.0.0.1"};
    settings.Port = fake.Port();
    settings.DiscoveryPort = fake.Port(); // wake datagrams go nowhere on a TCP port
    Report(state, [&] {
        Times times;
        fake.SetMode(sondrake::test::QuadrelFake::Mode::Normal);
        auto unit = qel::QuadrelR::Network("127.0.0.1", settings);
        if (unit->Open())
            return times;
        fake.SetMode(sondrake::test::QuadrelFake::Mode::CloseOnRequest);
        const auto start = Clock::now();
        const bool first = static_cast<bool>(unit->SwitchProbe(1, 2, 1, 0, 0));
        times.first = Clock::now() - start;
        const bool later = static_cast<bool>(unit->EndScan());
        times.later = Clock::now() - start;
        times.failed = first && later;
        unit->Close();
        return times;
    });
}
BENCHMARK(BM_QuadrelRUnitGone)->UseManualTime()->Iterations(10);

void BM_VisaSocketPeerGone(benchmark::State& state)
{
    Report(state, [] {
        sondrake::test::LoopbackListener listener;
        qel::VisaStream stream;
        Times times;
        const auto opened = stream.Open(fmt::format("TCPIP0::127.0.0.1::{}::SOCKET", listener.PortText()));
        if (!opened || !*opened)
            return times;
        const int peer = listener.Accept();
        char buffer[4];
        const auto start = Clock::now();
        ::close(peer);
        const bool first = !stream.Read(buffer, sizeof buffer);
        times.first = Clock::now() - start;
        const bool later = !stream.Read(buffer, sizeof buffer);
        times.later = Clock::now() - start;
        times.failed = first && later;
        return times;
    });
}
BENCHMARK(BM_VisaSocketPeerGone)->UseManualTime()->Iterations(20);

} // namespace

BENCHMARK_MAIN();
