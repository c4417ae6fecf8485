// What the Dobot drivers' layers cost, each as a ratio against a baseline
// timed in the same loop of the same run:
// - a Magician exchange (serial stream, framing, identifier check) against
//   a raw round trip of the same bytes over a pseudo-terminal, each against
//   its own fake arm;
// - E6 feedback intake (TCP stream, reader thread, spin lock) against raw
//   blocking reads of the same records from a loopback socket.
#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"
#include "SDX/Device/Scanner/Dobot/MagicianProtocol.hpp"
#include "SDX/System/Ping.hpp"
#include "SDX/Visa/Connection.hpp"

#include <fakes/E6Fake.hpp>
#include <fakes/MagicianFake.hpp>
#include <qel/Context.hpp>

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace mg = qel::magician;

// Each iteration times the driver's exchange and then the raw round trip back to back, so the load
// of a shared machine weighs on both sums that ReportRatio compares.
void BM_MagicianExchangeAgainstRawPty(benchmark::State& state)
{
    // The context is started before any driver object and shut down only after the inner block has
    // destroyed the fakes and the connection.
    qel::InitializeContext();
    {
        sondrake::test::MagicianFake armForDriver;
        // A second fake arm keeps the raw side's bytes from mixing with the driver's replies on
        // one terminal.
        sondrake::test::MagicianFake armForRaw;
        qel::SerialConnection connection(armForDriver.Port(), mg::kBaudRate);
        const int raw = ::open(armForRaw.Port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        // Any of the three failures skips the run; the raw descriptor is still closed below if
        // only the serial connection failed.
        if (!connection.Open() || raw < 0 || ::tcgetattr(raw, &settings) != 0) {
            state.SkipWithError("the pseudo-terminals did not open");
        } else {
            ::cfmakeraw(&settings);
            ::tcsetattr(raw, TCSANOW, &settings);
            const auto frame = mg::BuildFrame(mg::kQueueCurrentIndex, false, false);
            // ExchangeFrame returns how many reply bytes it copied here; any count but 8 is
            // treated as a failed exchange.
            std::array<std::uint8_t, 8> index{};
            std::array<std::uint8_t, 14> reply{}; // header, id, control, 8 bytes, checksum
            std::chrono::nanoseconds exchange{0};
            std::chrono::nanoseconds direct{0};
            for (auto _ : state) {
                const auto start = Clock::now();
                const std::size_t copied = mg::ExchangeFrame(connection, frame, index.data(), index.size());
                const auto middle = Clock::now();
                // The raw side writes the same frame and reads a whole 14-byte reply; a short
                // write or an ended read makes ok false.
                const bool ok = ::write(raw, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size()) &&
                                sondrake::bench::ReadExactly(raw, reply.data(), reply.size());
                const auto end = Clock::now();
                benchmark::DoNotOptimize(index);
                benchmark::DoNotOptimize(reply);
                if (copied != 8 || !ok) {
                    state.SkipWithError("an exchange failed");
                    // Leaving at once keeps the failed iteration's times out of the sums;
                    // ReportRatio below still reports what was summed before.
                    break;
                }
                exchange += middle - start;
                direct += end - middle;
            }
            sondrake::bench::ReportRatio(state, "exchange_ns", exchange, "raw_ns", direct);
        }
        if (raw >= 0)
            ::close(raw);
        connection.Close();
    }
    qel::ShutdownContext();
}
BENCHMARK(BM_MagicianExchangeAgainstRawPty)->Unit(benchmark::kMicrosecond);

// The ICMP layer is never used here; no packet is sent.
class NoEcho final : public qel::IIcmpEcho {
public:
    // Always answers with a timeout, so handing it to the driver sends no packet.
    qel::EchoOutcome Echo(const boost::asio::ip::address_v4&, std::span<const std::uint8_t>, int) override
    {
        return qel::EchoOutcome::TimedOut;
    }
};

// Raw loopback peer: a listener, one accepted connection and our end.
struct RawLoopback {
    // A descriptor stays -1 when its step is never reached, and the destructor closes only those
    // at or above zero.
    int listener = -1, server = -1, client = -1;
    RawLoopback()
    {
        // The zeroed address asks for port 0, so the system picks a free port, which getsockname
        // writes back into address for connect.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The connection completes in the listen backlog, so connecting and then accepting on one
        // thread does not block.
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~RawLoopback()
    {
        for (const int fd : {listener, server, client}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

// Records per iteration; ReportRatio divides both sums by it, so 5 ms for a batch reports 10000 ns
// per record.
constexpr std::size_t kBatch = 500;

void BM_E6FeedbackIntakeAgainstRawReads(benchmark::State& state)
{
    qel::InitializeContext();
    {
        sondrake::test::E6Fake arm;
        arm.SetManualFeedback(true);
        NoEcho echo;
        qel::DobotMagicianE6 driver({.Address = "127.0.0.1", .DashboardPort = arm.DashboardPort(),
                                     .FeedbackPort = arm.FeedbackPort()},
                                    echo, {});
        RawLoopback raw;
        std::vector<std::uint8_t> batch;
        for (std::size_t i = 0; i < kBatch; ++i) {
            // Each record is 1440 bytes, matching the raw reader below, which takes 2 and then
            // 1438 bytes per record.
            const auto record = sondrake::test::E6Fake::MakeRecord(1440, 5, {330, 0, 150, -180, 0, -25});
            batch.insert(batch.end(), record.begin(), record.end());
        }
        if (raw.server < 0 || !driver.Open()) {
            state.SkipWithError("the loopback peers did not connect");
        } else {
            std::chrono::nanoseconds intake{0};
            std::chrono::nanoseconds direct{0};
            std::vector<std::uint8_t> record(1440);
            for (auto _ : state) {
                // Counting from the value taken before sending keeps records of earlier iterations
                // out of this batch's wait.
                const std::uint64_t before = driver.GetRecordCount();
                const auto start = Clock::now();
                if (!arm.SendFeedback(batch)) {
                    state.SkipWithError("the feed did not accept the records");
                    break;
                }
                const auto limit = Clock::now() + std::chrono::seconds(10);
                // Spinning with yield ends the timing close to when the count is reached; the
                // ten-second limit ends a wait for records that never come, and the check below
                // then skips.
                while (driver.GetRecordCount() < before + kBatch && Clock::now() < limit)
                    std::this_thread::yield();
                const auto middle = Clock::now();
                // A batch is 720000 bytes, which can be more than the socket buffers hold, so a
                // blocking send on this thread could never finish before the reads start.
                std::thread sender([&] { ::send(raw.server, batch.data(), batch.size(), MSG_NOSIGNAL); });
                std::size_t records = 0;
                for (; records < kBatch; ++records) {
                    if (!sondrake::bench::ReadExactly(raw.client, record.data(), 2) || !sondrake::bench::ReadExactly(raw.client, record.data() + 2, 1438))
                        break;
                    benchmark::DoNotOptimize(record);
                }
                sender.join();
                const auto end = Clock::now();
                // Either side short of the full batch skips the run instead of reporting a ratio
                // over partial work.
                if (driver.GetRecordCount() < before + kBatch || records != kBatch) {
                    state.SkipWithError("records went missing");
                    break;
                }
                intake += middle - start;
                direct += end - middle;
            }
            sondrake::bench::ReportRatio(state, "intake_ns_per_record", intake, "raw_ns_per_record", direct, kBatch);
            // Closed inside the block, before the fake arm and the raw peers are destroyed.
            driver.Close();
        }
    }
    qel::ShutdownContext();
}
BENCHMARK(BM_E6FeedbackIntakeAgainstRawReads)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
