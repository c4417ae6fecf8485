// Cost of QELLIB's timed stream operations against the raw descriptor they
// wrap: round-trip latency of one small request and reply, and throughput of
// large writes, over a socket pair and over a pseudo-terminal pair; and a
// trace read through the VISA stream against the VISA library's own calls.
#include <qel/Context.hpp>
#include <qel/HandleStream.hpp>
#include <qel/Serial.hpp>
#include <qel/VisaStream.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts the library context once for the whole run.
struct ContextScope {
    // Each benchmark that uses the library builds its own scope, so the context is started and
    // shut down around every run of that benchmark function.
    ContextScope() { qel::InitializeContext(); }
    ~ContextScope() { qel::ShutdownContext(); }
};

// A peer thread at the other end: it echoes every byte it receives, or
// reads and drops everything, until it is told to stop.
class PeerThread final {
public:
    // Echo writes back every byte it reads; Sink reads and discards.
    enum class Mode { Echo, Sink };

    // thread_ is declared after fd_, mode_ and stop_, so those are already initialised when the
    // thread starts Run.
    PeerThread(int fd, Mode mode) : fd_(fd), mode_(mode), thread_([this] { Run(); }) {}
    // Run waits at most 20 ms in poll, so an idle thread sees stop_ and returns within about that
    // long after it is set.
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
        // A 1 MiB buffer lets even a 200 000-byte block drain in a few reads.
        std::vector<char> buffer(1 << 20);
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            // The timeout keeps the loop from blocking forever in read, so stop_ is checked again
            // at least every 20 ms; a timeout or poll error just loops.
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            // Zero means the other end closed, negative an error; either ends the thread, and the
            // destructor's join still succeeds.
            if (n <= 0)
                return;
            // The condition is false at once in Sink mode; in Echo mode it loops over partial
            // writes until all n bytes are sent back.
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

// fds[0] is the benchmark's end and fds[1] the peer's.
void SocketPairOf(int fds[2])
{
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
}

// The baseline for the stream round trip: plain write and read calls on the descriptor, with no
// library in the way.
void BM_RawSocketPairRoundTrip(benchmark::State& state)
{
    int fds[2];
    SocketPairOf(fds);
    PeerThread peer(fds[1], PeerThread::Mode::Echo);
    const std::string request = "MEAS:FREQ?\n";
    char reply[16];
    for (auto _ : state) {
        ::write(fds[0], request.data(), request.size());
        // A stream socket may hand back the echo in pieces, so reads repeat until all 11 request
        // bytes are back.
        std::size_t got = 0;
        while (got < request.size())
            got += static_cast<std::size_t>(::read(fds[0], reply + got, request.size() - got));
    }
    ::close(fds[0]);
    ::shutdown(fds[1], SHUT_RDWR);
}
// UseRealTime measures wall time, which includes the peer thread's work; the main thread's CPU
// time alone would leave it out.
BENCHMARK(BM_RawSocketPairRoundTrip)->UseRealTime();

void BM_StreamSocketPairRoundTrip(benchmark::State& state)
{
    // The context is built before the stream and outlives it, because the inner scope below
    // destroys the stream first.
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
            // The request ends in '\n', so the read finishes once the whole echoed line is back.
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
    // The block size comes from the Arg values, 4096 or 200 000 bytes.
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
    // Loops over partial writes, which a 200 000-byte block can cause when the socket buffer
    // fills.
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
        // cfmakeraw turns off echo, canonical line buffering and character translation.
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
    // O_NOCTTY keeps the pseudo-terminal from becoming the process's controlling terminal.
    const int port = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode is set through the port's descriptor as well, so the bytes written reach the peer
    // unchanged.
    termios mode{};
    ::tcgetattr(port, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(port, TCSANOW, &mode);
    {
        // The peer is in an inner scope, so its thread is joined before the port is closed.
        PeerThread peer(pty.master, PeerThread::Mode::Echo);
        const std::string request = "*IDN?\n";
        char reply[8];
        for (auto _ : state) {
            ::write(port, request.data(), request.size());
            std::size_t got = 0;
            while (got < request.size()) {
                const ssize_t n = ::read(port, reply + got, request.size() - got);
                // A read error or end of file ends the wait instead of spinning on it.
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
    // The library's serial port opens the follower by its path, as it would open a real device.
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
    // Closes the port while the pseudo-terminal and the context are still alive.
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

// One spectrum trace (a "#44004" block of 1001 f32 values and its line feed)
// fetched from the simulated analyzer of the VISA library found in
// LD_LIBRARY_PATH (the test fake): once with the library's plain viWrite and
// viRead on a session of the benchmark's own, once through qel::VisaStream,
// alternately in the same iterations. "visa_over_raw" is the ratio of the two
// times; run with LD_LIBRARY_PATH naming the fake's folder.
void BM_VisaStreamTraceRead(benchmark::State& state)
{
    using Status = std::int32_t;
    using Session = std::uint32_t;
    constexpr const char* kAnalyzer = "USB0::0x5344::0x0001::SN0001::INSTR";
    // 4004 bytes are the 1001 values of 4 bytes each, so a whole trace is 4011 bytes.
    constexpr std::size_t kTraceBytes = 6 + 4004 + 1; // "#44004", the values, "\n"

    ContextScope context;
    // RTLD_NOLOAD returns a handle only if libvisa.so is already loaded in the process and never
    // loads it itself; the handle is released by the dlclose calls.
    void* library = ::dlopen("libvisa.so", RTLD_NOW | RTLD_NOLOAD);
    if (!library) {
        state.SkipWithError("no VISA library: put the fake's folder in LD_LIBRARY_PATH");
        return;
    }
    const auto openDefaultRM = reinterpret_cast<Status (*)(Session*)>(::dlsym(library, "viOpenDefaultRM"));
    const auto open = reinterpret_cast<Status (*)(Session, const char*, std::uint32_t, std::uint32_t, Session*)>(
        ::dlsym(library, "viOpen"));
    const auto close = reinterpret_cast<Status (*)(Session)>(::dlsym(library, "viClose"));
    const auto write = reinterpret_cast<Status (*)(Session, const unsigned char*, std::uint32_t, std::uint32_t*)>(
        ::dlsym(library, "viWrite"));
    const auto read = reinterpret_cast<Status (*)(Session, unsigned char*, std::uint32_t, std::uint32_t*)>(
        ::dlsym(library, "viRead"));
    Session manager = 0;
    Session raw = 0;
    // Both the manager and the instrument session must open with status 0; 0 is the access mode,
    // and 2000 is passed as viOpen's open timeout in milliseconds.
    if (!openDefaultRM || !open || !close || !write || !read || openDefaultRM(&manager) != 0 ||
        open(manager, kAnalyzer, 0, 2000, &raw) != 0) {
        state.SkipWithError("the library's own session did not open");
        ::dlclose(library);
        return;
    }

    qel::VisaStream stream;
    const std::string setUp = "FORM:DATA REAL,32\n";
    const std::string query = "TRAC:DATA? TRACE1\n";
    // Twice the trace size, 8022 bytes, so a reply longer than expected shows up as a wrong count
    // instead of filling the buffer exactly.
    std::vector<unsigned char> buffer(2 * kTraceBytes);
    std::uint32_t count = 0;
    // Open's result is checked twice: it must be present, and its value must be true.
    const auto opened = stream.Open(kAnalyzer);
    // The data format is set on both sessions, so both return 32-bit binary traces of the same
    // length.
    if (!opened || !*opened || !stream.Write(setUp) ||
        write(raw, reinterpret_cast<const unsigned char*>(setUp.data()), static_cast<std::uint32_t>(setUp.size()),
              &count) != 0) {
        state.SkipWithError("the stream did not open");
    } else {
        using Clock = std::chrono::steady_clock;
        Clock::duration rawTime{};
        Clock::duration streamTime{};
        // Each iteration fetches one trace raw and then one through the stream into the same
        // buffer, so both paths meet the same analyzer state and cache conditions.
        for (auto _ : state) {
            const auto start = Clock::now();
            std::uint32_t got = 0;
            write(raw, reinterpret_cast<const unsigned char*>(query.data()), static_cast<std::uint32_t>(query.size()),
                  &count);
            const Status status = read(raw, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got);
            const auto middle = Clock::now();
            stream.Write(query);
            const auto fetched = stream.Read(buffer.data(), buffer.size());
            const auto end = Clock::now();
            // A negative VISA status is an error; both reads must also bring back exactly 4011
            // bytes.
            if (status < 0 || got != kTraceBytes || !fetched || *fetched != kTraceBytes) {
                state.SkipWithError("the trace did not come back whole");
                break;
            }
            // Times are added only after the check passes, so a failed iteration does not count
            // toward either total.
            rawTime += middle - start;
            streamTime += end - middle;
        }
        // Guards the division; for example, 1.2 ms of stream time against 1.0 ms of raw time gives
        // visa_over_raw = 1.2.
        if (rawTime.count() > 0) {
            state.counters["visa_over_raw"] =
                std::chrono::duration<double>(streamTime) / std::chrono::duration<double>(rawTime);
            const auto perIteration = [&](std::chrono::steady_clock::duration total) {
                return std::chrono::duration<double, std::micro>(total).count() /
                       static_cast<double>(state.iterations());
            };
            state.counters["raw_us"] = perIteration(rawTime);
            state.counters["visa_us"] = perIteration(streamTime);
        }
        // Two traces cross per iteration, 8022 bytes in all.
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * kTraceBytes));
    }
    // The stream and the two raw sessions are closed before the handle is dropped, since close is
    // a function inside the library.
    stream.Close();
    close(raw);
    close(manager);
    ::dlclose(library);
}
BENCHMARK(BM_VisaStreamTraceRead)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
