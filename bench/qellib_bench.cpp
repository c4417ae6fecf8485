// Cost of QELLIB's timed stream operations against the raw descriptor they
// wrap: round-trip latency of one small request and reply, and throughput of
// large writes, over a socket pair and over a pseudo-terminal pair.
#include <qel/Context.hpp>
#include <qel/HandleStream.hpp>
#include <qel/Serial.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts the library context once for the whole run.
struct ContextScope {
    ContextScope() { qel::InitializeContext(); }
    ~ContextScope() { qel::ShutdownContext(); }
};

// A peer thread at the other end: it echoes every byte it receives, or
// reads and drops everything, until it is told to stop.
class PeerThread final {
public:
    enum class Mode { Echo, Sink };

    PeerThread(int fd, Mode mode) : fd_(fd), mode_(mode), thread_([this] { Run(); }) {}
    ~PeerThread()
    {
        stop_ = true;
        thread_.join();
    }
    PeerThread(const PeerThread&) = delete;
    PeerThread& operator=(const PeerThread&) = delete;

private:
    void Run()
    {
        std::vector<char> buffer(1 << 20);
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n <= 0)
                return;
            for (ssize_t sent = 0; mode_ == Mode::Echo && sent < n;) {
                const ssize_t put = ::write(fd_, buffer.data() + sent, static_cast<std::size_t>(n - sent));
                if (put <= 0)
                    return;
                sent += put;
            }
        }
    }

    int fd_;
    Mode mode_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void SocketPairOf(int fds[2])
{
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
}

void BM_RawSocketPairRoundTrip(benchmark::State& state)
{
    int fds[2];
    SocketPairOf(fds);
    PeerThread peer(fds[1], PeerThread::Mode::Echo);
    const std::string request = "MEAS:FREQ?\n";
    char reply[16];
    for (auto _ : state) {
        ::write(fds[0], request.data(), request.size());
        std::size_t got = 0;
        while (got < request.size())
            got += static_cast<std::size_t>(::read(fds[0], reply + got, request.size() - got));
    }
    ::close(fds[0]);
    ::shutdown(fds[1], SHUT_RDWR);
}
BENCHMARK(BM_RawSocketPairRoundTrip)->UseRealTime();

void BM_StreamSocketPairRoundTrip(benchmark::State& state)
{
    ContextScope context;
    int fds[2];
    SocketPairOf(fds);
    PeerThread peer(fds[1], PeerThread::Mode::Echo);
    {
        auto stream = qel::HandleStream::Create();
        if (!stream->Open(fds[0]))
            state.SkipWithError("the stream did not open");
        const std::string request = "MEAS:FREQ?\n";
        for (auto _ : state) {
            stream->Write(request);
            auto reply = stream->ReadUntil('\n');
            if (!reply)
                state.SkipWithError("the echo did not come back");
        }
    }
    ::shutdown(fds[1], SHUT_RDWR);
}
BENCHMARK(BM_StreamSocketPairRoundTrip)->UseRealTime();

void BM_StreamSocketPairWrite(benchmark::State& state)
{
    ContextScope context;
    int fds[2];
    SocketPairOf(fds);
    PeerThread peer(fds[1], PeerThread::Mode::Sink);
    const std::string block(static_cast<std::size_t>(state.range(0)), 'T');
    {
        auto stream = qel::HandleStream::Create();
        stream->Open(fds[0]);
        for (auto _ : state)
            if (!stream->Write(block.data(), block.size()))
                state.SkipWithError("write failed");
    }
    ::shutdown(fds[1], SHUT_RDWR);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StreamSocketPairWrite)->Arg(4096)->Arg(200000)->UseRealTime();

void BM_RawSocketPairWrite(benchmark::State& state)
{
    int fds[2];
    SocketPairOf(fds);
    PeerThread peer(fds[1], PeerThread::Mode::Sink);
    const std::string block(static_cast<std::size_t>(state.range(0)), 'T');
    for (auto _ : state)
        for (std::size_t sent = 0; sent < block.size();)
            sent += static_cast<std::size_t>(::write(fds[0], block.data() + sent, block.size() - sent));
    ::close(fds[0]);
    ::shutdown(fds[1], SHUT_RDWR);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawSocketPairWrite)->Arg(4096)->Arg(200000)->UseRealTime();

// A pseudo-terminal whose master side runs in raw mode, so the echo peer
// sees the bytes unchanged.
struct PtyPair {
    PtyPair()
    {
        int follower = -1;
        char name[256];
        ::openpty(&master, &follower, name, nullptr, nullptr);
        ::close(follower);
        path = name;
        termios mode{};
        ::tcgetattr(master, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(master, TCSANOW, &mode);
    }
    ~PtyPair() { ::close(master); }
    int master = -1;
    std::string path;
};

void BM_RawPtyRoundTrip(benchmark::State& state)
{
    PtyPair pty;
    const int port = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    ::tcgetattr(port, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(port, TCSANOW, &mode);
    {
        PeerThread peer(pty.master, PeerThread::Mode::Echo);
        const std::string request = "*IDN?\n";
        char reply[8];
        for (auto _ : state) {
            ::write(port, request.data(), request.size());
            std::size_t got = 0;
            while (got < request.size()) {
                const ssize_t n = ::read(port, reply + got, request.size() - got);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
        }
    }
    ::close(port);
}
BENCHMARK(BM_RawPtyRoundTrip)->UseRealTime();

void BM_SerialPtyRoundTrip(benchmark::State& state)
{
    ContextScope context;
    PtyPair pty;
    auto port = qel::Serial::Create();
    if (!port->Open(pty.path))
        state.SkipWithError("the port did not open");
    {
        PeerThread peer(pty.master, PeerThread::Mode::Echo);
        const std::string request = "*IDN?\n";
        for (auto _ : state) {
            port->Write(request);
            if (!port->ReadUntil('\n'))
                state.SkipWithError("the echo did not come back");
        }
    }
    port.reset();
}
BENCHMARK(BM_SerialPtyRoundTrip)->UseRealTime();

void BM_SerialPtyWrite(benchmark::State& state)
{
    ContextScope context;
    PtyPair pty;
    auto port = qel::Serial::Create();
    port->Open(pty.path);
    const std::string block(static_cast<std::size_t>(state.range(0)), 'T');
    {
        PeerThread peer(pty.master, PeerThread::Mode::Sink);
        for (auto _ : state)
            if (!port->Write(block.data(), block.size()))
                state.SkipWithError("write failed");
    }
    port.reset();
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SerialPtyWrite)->Arg(4096)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
