// The fake VISA library: the VISA functions this program and QELLIB call,
// over simulated analyzers and loopback sockets, plus the control functions
// of FakeVisaControl.hpp. Built as a shared library; only the functions
// marked kExport leave it.
//
// Lock order: the library mutex (objects, scripts, log, event queues), then
// a device's own mutex. No device operation that may block runs under the
// library mutex, and job threads are joined with it released, since a job
// takes it to queue its completion event.

#include "fakes/visa/FakeVisaControl.hpp"
#include "fakes/visa/SimulatedScpiAnalyzer.hpp"

#include "SDX/Visa/VisaLibrary.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
// g++ 12 with the sanitizers reports members of libstdc++'s own regex
// states as maybe uninitialised (a known false positive of its inliner).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

// Implements the VISA entry points over one process-wide Library object that keeps every handle
// (resource managers, find lists, sessions and event contexts) in a single map. Each exported
// function passes through Guard, which turns exceptions into a system-error status, and then
// through Library::Run, which appends the call to a bounded log and may swap in a scripted status.
// A session forwards reads and writes to a Device: either a SimulatedDevice shared by every
// session on the same name, or a SocketDevice connected to a loopback port when the session opens.
// Asynchronous reads and writes each run on their own job thread, which pushes a completion record
// onto the session's event queue for WaitOnEvent to pop into a new event object. Closing an object
// also closes what it owns and cancels its running jobs.
#define FAKE_VISA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace qel::visa;
namespace fv = sondrake::test::fake_visa;
using sondrake::test::SimulatedScpiAnalyzer;
using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>; // none: wait for ever

// Timeout that a new session starts with, until kAttrTimeoutValue changes it; each operation turns
// it into a deadline when it starts.
constexpr ViUInt32 kDefaultTimeoutMs = 2000;
// Run drops the oldest line once the log grows past this count, so the log never holds more than
// 100000 lines.
constexpr std::size_t kLogLines = 100000;
// Upper bound on one poll of a socket, so a blocked socket operation checks its cancel flag at
// least this often.
constexpr auto kSocketPollSlice = std::chrono::milliseconds(20);

// The infinite-timeout sentinel gives no deadline, so waits last until data, a cancel or a close;
// any other value counts from now, e.g. 2000 gives now plus two seconds and 0 gives now, which
// times out at once unless data is already there.
Deadline DeadlineAfter(ViUInt32 timeoutMs)
{
    if (timeoutMs == fv::kInfiniteTimeout)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Each character goes through unsigned char before toupper, since passing a negative char value to
// it is undefined; resource names are compared through this copy so that case never matters.
std::string Upper(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// Fixed-width upper-case hex for the log and for unknown statuses, e.g. 255 gives "0x000000FF";
// ten characters plus the terminator fit in the 16-byte buffer.
std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Renders bytes for the call log: newline, carriage return, tab, quote and backslash get C
// escapes, other bytes outside printable ASCII become \xNN, and only the first 256 bytes are
// shown, with "..." after them when more followed.
std::string Quote(std::string_view bytes)
{
    constexpr std::size_t kShown = 256;
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                text += static_cast<char>(c);
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                text += escaped;
            }
        }
    }
    if (bytes.size() > kShown)
        text += "...";
    return text + "\"";
}

// A null pointer is logged as NULL without quotes, so it cannot be confused with a quoted text.
std::string QuoteText(const char* text) { return text ? Quote(text) : std::string("NULL"); }

// VISA's resource expressions: '?' any character, "[list]" / "[^list]" a
// character of (not of) the list, '*' and '+' zero / one or more of what
// precedes, '|' between alternatives, "(...)" a group, '\\' takes the next
// character literally; case-insensitive, whole name. Translated once into a
// regular expression of the standard library.
class ResourceExpression final {
public:
    // Builds the pattern one character at a time: '?' becomes '.', the operators * + | ( ) pass
    // through unchanged, and everything else is emitted as a literal. For example
    // "TCPIP?*::SOCKET" becomes "TCPIP.*::SOCKET". An unclosed '[' or a backslash at the very end
    // gives nothing.
    static std::optional<ResourceExpression> Parse(std::string_view text)
    {
        std::string pattern;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '?') {
                pattern += '.';
            } else if (c == '*' || c == '+' || c == '|' || c == '(' || c == ')') {
                pattern += c;
            } else if (c == '[') {
                pattern += '[';
                // Inside a list a backslash is doubled so the regex reads it as a plain backslash;
                // '^' and '-' are copied unchanged, so negation and ranges keep their regex
                // meaning.
                for (++i; i < text.size() && text[i] != ']'; ++i) {
                    if (text[i] == '\\')
                        pattern += '\\';
                    pattern += text[i];
                }
                // The scan reached the end without finding ']', so the list is unclosed.
                if (i == text.size())
                    return std::nullopt;
                pattern += ']';
            } else {
                char literal = c;
                if (c == '\\') {
                    // A trailing backslash has no character after it to take literally.
                    if (++i == text.size())
                        return std::nullopt;
                    literal = text[i];
                }
                if (std::string_view(".^$\\{}[]()*+?|/").find(literal) != std::string_view::npos)
                    pattern += '\\';
                pattern += literal;
            }
        }
        try {
            // The icase flag makes matching case-insensitive; the regex is compiled once here and
            // then reused for every name Matches checks.
            return ResourceExpression(std::regex(pattern, std::regex::ECMAScript | std::regex::icase));
        } catch (const std::regex_error&) {
            return std::nullopt; // '*' with nothing before it, an unbalanced group
        }
    }

    bool Matches(std::string_view name) const
    {
        // regex_match needs the whole name to match, so an expression "GPIB" does not match
        // "GPIB0::INSTR".
        return std::regex_match(name.begin(), name.end(), regex_);
    }

private:
    explicit ResourceExpression(std::regex regex) : regex_(std::move(regex)) {}

    std::regex regex_;
};

// No exception leaves the library: C callers could not catch it.
template <class Body>
ViStatus Guard(Body body) noexcept
{
    // The body's own status passes through unchanged; any exception is printed to stderr and
    // reported as kErrorSystem. The control functions, which return no status, keep only the
    // printing.
    try {
        return body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake VISA: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "fake VISA: unknown exception\n");
    }
    return fv::kErrorSystem;
}

// A snapshot of a session's I/O settings, taken under the library mutex so that the device
// operation can then run without it; Write uses only the deadline. The deadline is absolute and
// fixed when the operation starts.
struct ReadSettings {
    bool termEnabled = false;
    unsigned char termChar = '\n';
    Deadline deadline;
};

// What a session talks to.
class Device {
public:
    virtual ~Device() = default;
    // Implementations set written to the number of bytes sent before returning, including when
    // they stop early.
    virtual ViStatus Write(std::string_view bytes, Deadline deadline, const std::atomic<bool>& cancel,
                           ViUInt32& written) = 0;
    // Fills at most count bytes and sets read to the number delivered, also on abort or timeout
    // where bytes were already gathered.
    virtual ViStatus Read(unsigned char* buffer, ViUInt32 count, const ReadSettings& settings,
                          const std::atomic<bool>& cancel, ViUInt32& read) = 0;
    // Discards input that has arrived but not yet been read.
    virtual void Clear() = 0;
    // Wakes a blocked operation so that it sees its cancel flag.
    virtual void Wake() = 0;
};

// A simulated analyzer; every session opened on its resource shares it, as
// they would share a real instrument.
class SimulatedDevice final : public Device {
public:
    // The persona can be replaced later through SetPersona or Reset without building a new device.
    explicit SimulatedDevice(const SimulatedScpiAnalyzer::Persona& persona)
        : analyzer_(persona)
    {
    }

    // The analyzer takes the whole write under the device mutex and never blocks, so deadline and
    // cancel go unused and written is always the full size; the notify afterwards wakes readers,
    // since the write may have produced output.
    ViStatus Write(std::string_view bytes, Deadline, const std::atomic<bool>&, ViUInt32& written) override
    {
        {
            std::lock_guard lock(mutex_);
            analyzer_.Write(bytes);
        }
        changed_.notify_all();
        written = static_cast<ViUInt32>(bytes.size());
        return kSuccess;
    }

    ViStatus Read(unsigned char* buffer, ViUInt32 count, const ReadSettings& settings,
                  const std::atomic<bool>& cancel, ViUInt32& read) override
    {
        // Zeroed first so that a timeout or an abort with no chunk reports zero bytes.
        read = 0;
        // A zero-byte read returns at once without touching the buffer, which Library::Read allows
        // to be null in this case.
        if (count == 0)
            return kSuccessMaxCount;
        std::unique_lock lock(mutex_);
        for (;;) {
            std::optional<char> terminator;
            if (settings.termEnabled)
                terminator = static_cast<char>(settings.termChar);
            // The analyzer hands back at most count bytes when it has output, stopping at the
            // terminator only when one is enabled. A chunk that stopped at the terminator gives
            // kSuccessTermChar, one flagged end gives kSuccess, and any other chunk gives
            // kSuccessMaxCount.
            if (std::optional<SimulatedScpiAnalyzer::Chunk> chunk = analyzer_.Read(count, terminator)) {
                std::memcpy(buffer, chunk->bytes.data(), chunk->bytes.size());
                read = static_cast<ViUInt32>(chunk->bytes.size());
                if (chunk->terminated)
                    return kSuccessTermChar;
                return chunk->end ? kSuccess : kSuccessMaxCount;
            }
            // Cancel is checked only when no chunk came, so output that is already waiting still
            // reaches a cancelled read; Terminate and CloseObjects set the flag and then call
            // Wake.
            if (cancel)
                return fv::kErrorAbort;
            // Without a deadline the wait ends on a write or a Wake. With one, a timed-out wait
            // still looks at HasOutput, so output that arrived right at the deadline is read on
            // the next pass instead of being lost to a timeout; cancel takes precedence over
            // timeout.
            if (!settings.deadline)
                changed_.wait(lock);
            else if (changed_.wait_until(lock, *settings.deadline) == std::cv_status::timeout && !analyzer_.HasOutput())
                return cancel ? fv::kErrorAbort : kErrorTimeout;
        }
    }

    // The analyzer is shared, so this drops pending output for every session opened on the
    // resource.
    void Clear() override
    {
        std::lock_guard lock(mutex_);
        analyzer_.ClearOutput();
    }

    // Taking and releasing the mutex before notifying means that a reader which has checked its
    // cancel flag but not yet begun to wait still holds the mutex, so the notify cannot fall
    // between its check and its wait.
    void Wake() override
    {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

    // The persona and the reset go through under one lock hold, so no Read sees the new persona
    // with the old state.
    void Reset(const SimulatedScpiAnalyzer::Persona& persona)
    {
        std::lock_guard lock(mutex_);
        analyzer_.SetPersona(persona);
        analyzer_.Reset();
    }

    // Unlike Reset, this keeps the analyzer's state and only changes its persona.
    void SetPersona(const SimulatedScpiAnalyzer::Persona& persona)
    {
        std::lock_guard lock(mutex_);
        analyzer_.SetPersona(persona);
    }

private:
    std::mutex mutex_;
    // Signalled by Write and Wake; readers wait on it while holding mutex_.
    std::condition_variable changed_;
    SimulatedScpiAnalyzer analyzer_;
};

// "TCPIP<n>::127.0.0.1::<port>::SOCKET": a TCP connection to a loopback port.
class SocketDevice final : public Device {
public:
    // Only loopback: the port of such a name, else nothing.
    static std::optional<std::uint16_t> LoopbackPort(std::string_view name)
    {
        const std::string upper = Upper(name);
        if (upper.rfind("TCPIP", 0) != 0)
            return std::nullopt;
        // Skips the optional board number after "TCPIP"; a name with no digits there is accepted
        // as well.
        std::size_t at = 5;
        while (at < upper.size() && std::isdigit(static_cast<unsigned char>(upper[at])))
            ++at;
        const std::string_view rest = std::string_view(upper).substr(at);
        constexpr std::string_view kHost = "::127.0.0.1::";
        constexpr std::string_view kSuffix = "::SOCKET";
        // The loopback host must follow the board number directly, and at least one character must
        // stand between it and the suffix.
        if (rest.substr(0, kHost.size()) != kHost || rest.size() <= kHost.size() + kSuffix.size() ||
            rest.substr(rest.size() - kSuffix.size()) != kSuffix)
            return std::nullopt;
        const std::string_view digits = rest.substr(kHost.size(), rest.size() - kHost.size() - kSuffix.size());
        // More than five digits cannot be a port; this limit also keeps the accumulation below
        // from overflowing.
        if (digits.empty() || digits.size() > 5)
            return std::nullopt;
        unsigned port = 0;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        // Zero and five-digit values above the port range, such as 99999, are rejected.
        if (port == 0 || port > 65535)
            return std::nullopt;
        return static_cast<std::uint16_t>(port);
    }

    // Connects within the timeout; nothing when the port does not answer.
    static std::shared_ptr<SocketDevice> Connect(std::uint16_t port, ViUInt32 timeoutMs)
    {
        // Non-blocking, so connect returns EINPROGRESS and can be bounded by poll; SOCK_CLOEXEC
        // keeps the descriptor out of child processes.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return nullptr;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // A connect that fails at once with any other errno, such as a refusal, goes straight to
        // the failure branch below.
        if (result != 0 && errno == EINPROGRESS) {
            pollfd poller{fd, POLLOUT, 0};
            // An infinite timeout makes poll wait without limit; any other timeout is capped at
            // 60000 ms, which also keeps the cast to int in range.
            const int waitMs = timeoutMs == fv::kInfiniteTimeout ? -1 : static_cast<int>(std::min<ViUInt32>(timeoutMs, 60000));
            // Preset to ETIMEDOUT so that a poll which times out or fails counts as failure; once
            // the socket is writable, SO_ERROR holds the connect result, 0 when connected.
            int error = ETIMEDOUT;
            socklen_t length = sizeof error;
            if (::poll(&poller, 1, waitMs) == 1)
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            result = error == 0 ? 0 : -1;
        }
        if (result != 0) {
            ::close(fd);
            return nullptr;
        }
        // From here the device owns the descriptor and closes it in its destructor.
        return std::make_shared<SocketDevice>(fd);
    }

    explicit SocketDevice(int fd)
        : fd_(fd)
    {
    }
    ~SocketDevice() override { ::close(fd_); }
    // Copying is deleted because a copy would close the same descriptor a second time.
    SocketDevice(const SocketDevice&) = delete;
    SocketDevice& operator=(const SocketDevice&) = delete;

    ViStatus Write(std::string_view bytes, Deadline deadline, const std::atomic<bool>& cancel,
                   ViUInt32& written) override
    {
        // Writers are serialised so the bytes of two writes cannot interleave; reads take a
        // separate mutex, so a read and a write can run at the same time.
        std::lock_guard lock(writeMutex_);
        written = 0;
        while (written < bytes.size()) {
            if (cancel)
                return fv::kErrorAbort;
            // MSG_NOSIGNAL makes a closed peer fail with an error, reported as kErrorIo, instead
            // of raising SIGPIPE.
            const ssize_t sent = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
            if (sent > 0) {
                written += static_cast<ViUInt32>(sent);
                continue;
            }
            // Would-block, an interrupt and a zero-byte send are all retried after waiting for the
            // socket.
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return fv::kErrorIo;
            // A slice that ends without readiness is a timeout only once the deadline has passed;
            // otherwise the loop checks cancel again and retries. written keeps the partial count
            // either way.
            if (!WaitSlice(POLLOUT, deadline) && Expired(deadline))
                return kErrorTimeout;
        }
        return kSuccess;
    }

    ViStatus Read(unsigned char* buffer, ViUInt32 count, const ReadSettings& settings,
                  const std::atomic<bool>& cancel, ViUInt32& read) override
    {
        std::lock_guard lock(readMutex_);
        read = 0;
        for (;;) {
            // take is what could be handed over now, at most count bytes from the bytes already
            // buffered.
            std::size_t take = std::min<std::size_t>(count, pending_.size());
            bool terminated = false;
            if (settings.termEnabled) {
                // The terminator only counts when it lies within the first count bytes: with count
                // 4 and pending "ABCDE\n", take stays 4, the result is kSuccessMaxCount and "E\n"
                // stays buffered for the next read.
                const std::size_t at = pending_.find(static_cast<char>(settings.termChar));
                if (at != std::string::npos && at < take) {
                    take = at + 1;
                    terminated = true;
                }
            }
            // Returns as soon as a terminator or count bytes are available; with the terminator
            // disabled a read ends only at count, cancel, timeout or end of connection.
            if (terminated || take == count) {
                Deliver(buffer, take, read);
                return terminated ? kSuccessTermChar : kSuccessMaxCount;
            }
            // An aborted read still hands over, and counts, the bytes it has gathered.
            if (cancel) {
                Deliver(buffer, take, read);
                return fv::kErrorAbort;
            }
            // When no readiness comes and the deadline has not passed, the loop runs again so that
            // cancel is checked each slice.
            if (!WaitSlice(POLLIN, settings.deadline)) {
                if (!Expired(settings.deadline))
                    continue;
                Deliver(buffer, take, read);
                return kErrorTimeout;
            }
            char piece[4096];
            // WaitSlice also reports readiness after a poll error, so this recv is where such an
            // error shows up.
            const ssize_t got = ::recv(fd_, piece, sizeof piece, 0);
            if (got > 0) {
                pending_.append(piece, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                Deliver(buffer, take, read);
                return read > 0 ? kSuccess : fv::kErrorConnectionLost;
            }
        }
    }

    // Only bytes already taken into pending_ are dropped; bytes still in the socket's receive
    // buffer arrive on the next read.
    void Clear() override
    {
        std::lock_guard lock(readMutex_);
        pending_.clear();
    }

    // Nothing to do: a blocked socket operation wakes after at most one poll slice and then sees
    // its cancel flag.
    void Wake() override {}

private:
    // Moves the first take bytes out of pending_ into the caller's buffer; every call site keeps
    // take at or below count, so the buffer is large enough.
    void Deliver(unsigned char* buffer, std::size_t take, ViUInt32& read)
    {
        std::memcpy(buffer, pending_.data(), take);
        pending_.erase(0, take);
        read = static_cast<ViUInt32>(take);
    }

    // Waits one short slice, so that the caller sees a cancel soon: true
    // when the socket is ready (or failed: the next call reports it).
    bool WaitSlice(short events, const Deadline& deadline) const
    {
        // The slice is shortened to the time left, e.g. 7 ms left gives a 7 ms poll, and a
        // deadline already past gives 0, so poll returns at once and the deadline is not overshot.
        auto slice = kSocketPollSlice;
        if (deadline)
            slice = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()),
                               std::chrono::milliseconds(0), slice);
        pollfd poller{fd_, events, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(slice.count()));
        // An interrupted poll counts as not ready, so the caller simply loops.
        return ready > 0 || (ready < 0 && errno != EINTR);
    }

    // With no deadline this is never expired.
    static bool Expired(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

    const int fd_;
    std::mutex readMutex_;
    std::mutex writeMutex_;
    // Bytes received but not yet delivered, guarded by readMutex_; keeping them lets a read that
    // stops at a terminator leave what followed for the next read.
    std::string pending_;
};

// The outcome of one finished job: its status, its id and the number of bytes it moved; every
// record created here keeps the I/O-completion type.
struct EventRecord {
    ViEventType type = kEventIoCompletion;
    ViStatus status = kSuccess;
    ViJobId job = 0;
    std::uint64_t count = 0;
};

// One asynchronous operation. Its thread reads cancel through the device operation and sets done
// when it ends. Whoever removes the Job from its session's list joins the thread before the Job is
// destroyed.
struct Job {
    ViJobId id = 0;
    std::atomic<bool> cancel{false};
    bool done = false; // under the library mutex
    std::thread thread;
};

// Jobs capture the shared pointer, so a closed session and its device live on until every job
// thread holding them has ended.
struct Session {
    ViSession resourceManager = 0;
    std::string resource;
    std::shared_ptr<Device> device;
    ViUInt32 timeoutMs = kDefaultTimeoutMs;
    bool termEnabled = false;
    unsigned char termChar = '\n';
    // Set by EnableEvent with the queue mechanism; only while it is set do finishing jobs push
    // their records.
    bool completionQueued = false;
    // Cleared by CloseObjects under the library mutex; WaitOnEvent waiters then return
    // kErrorInvalidObject.
    bool open = true;
    // Atomic because synchronous Read and Write use it as their cancel flag outside the library
    // mutex.
    std::atomic<bool> closing{false};
    // Completion records in the order the jobs finished, popped by WaitOnEvent.
    std::deque<EventRecord> events;
    std::list<std::unique_ptr<Job>> jobs;
};

// A resource manager has no state of its own; what it owns is found through the resourceManager
// field of find lists and sessions.
struct ResourceManager {};
// FindRsrc has already returned names[0], so next starts at 1 and is the index FindNext hands out
// next.
struct FindList {
    ViSession resourceManager = 0;
    std::vector<std::string> names;
    std::size_t next = 0;
};
// Holds a copy of the record, so its attributes stay readable after the queue entry is popped;
// session ties it to its session, which closes it.
struct EventObject {
    ViSession session = 0;
    EventRecord record;
};

using Object = std::variant<ResourceManager, FindList, std::shared_ptr<Session>, EventObject>;

// Every field is guarded by mutex_, and the members each handle names live in objects_.
class Library final {
public:
    // persona_ is declared before analyzer_, so it is already initialised when the analyzer is
    // built from it.
    Library()
        : analyzer_(std::make_shared<SimulatedDevice>(persona_))
    {
    }

    // Closing every object here joins all job threads before the members they use are destroyed;
    // handles reached twice through the cascade are skipped, since CloseObjects ignores handles
    // already erased.
    ~Library()
    {
        std::unique_lock lock(mutex_);
        std::vector<ViObject> all;
        for (const auto& [handle, object] : objects_)
            all.push_back(handle);
        CloseObjects(lock, all);
    }

    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Logs the call and applies its script; runs `call` unless a negative
    // status replaces it (then `failed` zeroes the outputs).
    template <class Call, class Failed>
    ViStatus Run(const char* function, const std::string& arguments, Call call, Failed failed)
    {
        // Each function's script is a queue, and every call takes one entry. For example,
        // scripting a negative status twice for viOpen makes the next two viOpen calls fail
        // without opening anything, and the third runs normally.
        std::optional<ViStatus> scripted;
        {
            std::lock_guard lock(mutex_);
            // The call is logged before anything runs, so calls failed by a script appear in the
            // log too.
            log_.push_back(std::string(function) + "(" + arguments + ")");
            if (log_.size() > kLogLines)
                log_.pop_front();
            auto script = scripts_.find(function);
            if (script != scripts_.end() && !script->second.empty()) {
                scripted = script->second.front();
                script->second.pop_front();
            }
        }
        if (scripted && *scripted < 0) {
            failed();
            return *scripted;
        }
        const ViStatus status = call();
        // A non-negative scripted status replaces the result only when the real call succeeded; a
        // real failure keeps its own error.
        return scripted && status >= 0 ? *scripted : status;
    }

    ViStatus OpenDefaultRM(ViSession* resourceManager)
    {
        if (!resourceManager)
            return fv::kErrorSystem;
        std::lock_guard lock(mutex_);
        *resourceManager = Add(ResourceManager{});
        return kSuccess;
    }

    ViStatus FindRsrc(ViSession resourceManager, const char* expression, ViFindList* list, ViUInt32* count,
                      char* first)
    {
        // The outputs are cleared before any check, so every early error leaves them empty.
        if (list)
            *list = 0;
        if (count)
            *count = 0;
        if (first)
            first[0] = '\0';
        std::lock_guard lock(mutex_);
        if (!Get<ResourceManager>(resourceManager))
            return fv::kErrorInvalidObject;
        if (!expression)
            return fv::kErrorInvalidExpression;
        const std::optional<ResourceExpression> parsed = ResourceExpression::Parse(expression);
        if (!parsed)
            return fv::kErrorInvalidExpression;
        FindList found{resourceManager, {}, 0};
        // The built-in analyzer is listed first, then the added names in the order they were
        // added, so the analyzer is the first match whenever it matches.
        for (const std::string& name : ResourceNames())
            if (parsed->Matches(name))
                found.names.push_back(name);
        // When nothing matches, no find list is created.
        if (found.names.empty())
            return kErrorResourceNotFound;
        if (count)
            *count = static_cast<ViUInt32>(found.names.size());
        if (first)
            CopyText(first, found.names[0]);
        // The list is stored even when the caller gave no pointer for it; it then lasts until its
        // resource manager closes.
        found.next = 1;
        const ViFindList handle = Add(std::move(found));
        if (list)
            *list = handle;
        return kSuccess;
    }

    ViStatus FindNext(ViFindList list, char* name)
    {
        if (name)
            name[0] = '\0';
        std::lock_guard lock(mutex_);
        FindList* found = Get<FindList>(list);
        if (!found)
            return fv::kErrorInvalidObject;
        // An exhausted list reports kErrorResourceNotFound and stays open until closed.
        if (found->next >= found->names.size())
            return kErrorResourceNotFound;
        if (name)
            CopyText(name, found->names[found->next]);
        ++found->next;
        return kSuccess;
    }

    ViStatus Open(ViSession resourceManager, const char* resource, ViUInt32 openTimeoutMs, ViSession* session)
    {
        if (session)
            *session = 0;
        if (!resource || !session)
            return fv::kErrorSystem;
        std::shared_ptr<Device> device;
        {
            std::lock_guard lock(mutex_);
            if (!Get<ResourceManager>(resourceManager))
                return fv::kErrorInvalidObject;
            // The lookup ignores case; every session opened on one of these names shares that
            // name's single device.
            const std::string upper = Upper(resource);
            if (upper == Upper(fv::kAnalyzerResource))
                device = analyzer_;
            else if (auto added = added_.find(upper); added != added_.end())
                device = added->second;
        }
        // Loopback socket names are never in added_ (AddResource only lists them), so each Open
        // makes its own connection; the open timeout is used only for that connect.
        if (!device) {
            // Connecting may take the open timeout: not under the lock.
            const std::optional<std::uint16_t> port = SocketDevice::LoopbackPort(resource);
            if (port)
                device = SocketDevice::Connect(*port, openTimeoutMs);
            if (!device)
                return kErrorResourceNotFound;
        }
        auto opened = std::make_shared<Session>();
        opened->resourceManager = resourceManager;
        opened->resource = resource;
        opened->device = std::move(device);
        // The lock was released while connecting, so the resource manager is checked again; if it
        // is gone, the new session and its connection are released on return.
        std::lock_guard lock(mutex_);
        if (!Get<ResourceManager>(resourceManager)) // closed meanwhile
            return fv::kErrorInvalidObject;
        *session = Add(std::move(opened));
        return kSuccess;
    }

    ViStatus Close(ViObject object)
    {
        // A zero handle gives a warning rather than an error, and nothing is closed.
        if (object == 0)
            return fv::kWarningNullObject;
        std::unique_lock lock(mutex_);
        if (!objects_.contains(object))
            return fv::kErrorInvalidObject;
        // Also closes everything the object owns and waits for the object's jobs.
        CloseObjects(lock, {object});
        return kSuccess;
    }

    ViStatus SetAttribute(ViObject object, ViAttr attribute, ViAttrState value)
    {
        std::lock_guard lock(mutex_);
        if (!objects_.contains(object))
            return fv::kErrorInvalidObject;
        const std::shared_ptr<Session> session = SessionOf(object);
        // Only sessions have writable attributes; on any other object the resource-manager
        // attribute is read-only and every other attribute is unsupported.
        if (!session)
            return attribute == kAttrResourceManager ? fv::kErrorReadOnly : fv::kErrorUnsupportedAttribute;
        switch (attribute) {
        case kAttrTimeoutValue:
            // Values that do not fit in 32 bits are rejected instead of being truncated.
            if (value > 0xFFFFFFFFULL)
                return fv::kErrorUnsupportedState;
            session->timeoutMs = static_cast<ViUInt32>(value);
            return kSuccess;
        case kAttrTermCharEnable:
            // Only 0 and 1 are accepted.
            if (value > 1)
                return fv::kErrorUnsupportedState;
            session->termEnabled = value == 1;
            return kSuccess;
        case kAttrTermChar:
            // The terminator must fit in one byte.
            if (value > 0xFF)
                return fv::kErrorUnsupportedState;
            session->termChar = static_cast<unsigned char>(value);
            return kSuccess;
        case kAttrResourceManager:
        case fv::kAttrResourceName:
            return fv::kErrorReadOnly;
        default:
            return fv::kErrorUnsupportedAttribute;
        }
    }

    ViStatus GetAttribute(ViObject object, ViAttr attribute, void* value)
    {
        std::lock_guard lock(mutex_);
        auto found = objects_.find(object);
        if (found == objects_.end())
            return fv::kErrorInvalidObject;
        if (!value)
            return fv::kErrorSystem;
        // Copies a value of the case's own type into the caller's storage, so the caller must pass
        // storage of that type: e.g. 8 bytes for the 64-bit count and 1 byte for the terminator.
        auto put = [value](auto typed) {
            std::memcpy(value, &typed, sizeof typed);
            return kSuccess;
        };
        // The count can be read as 64 or 32 bits; the 32-bit form keeps only the low bits.
        if (const auto* event = std::get_if<EventObject>(&found->second)) {
            switch (attribute) {
            case kAttrReturnCount64: return put(static_cast<std::uint64_t>(event->record.count));
            case fv::kAttrReturnCount32: return put(static_cast<ViUInt32>(event->record.count));
            case fv::kAttrStatus: return put(event->record.status);
            case fv::kAttrJobId: return put(event->record.job);
            case fv::kAttrEventType: return put(event->record.type);
            default: return fv::kErrorUnsupportedAttribute;
            }
        }
        // A resource manager reports its own handle for the resource-manager attribute.
        if (std::holds_alternative<ResourceManager>(found->second))
            return attribute == kAttrResourceManager ? put(static_cast<ViSession>(object)) : fv::kErrorUnsupportedAttribute;
        const std::shared_ptr<Session> session = SessionOf(object);
        // Find lists have no readable attributes.
        if (!session)
            return fv::kErrorUnsupportedAttribute;
        switch (attribute) {
        case kAttrTimeoutValue: return put(session->timeoutMs);
        case kAttrTermCharEnable: return put(static_cast<ViBoolean>(session->termEnabled ? 1 : 0));
        case kAttrTermChar: return put(static_cast<std::uint8_t>(session->termChar));
        case kAttrResourceManager: return put(session->resourceManager);
        case fv::kAttrResourceName:
            // The name is copied as text truncated to kTextSize - 1 characters, so value must hold
            // kTextSize bytes.
            CopyText(static_cast<char*>(value), session->resource);
            return kSuccess;
        default: return fv::kErrorUnsupportedAttribute;
        }
    }

    ViStatus StatusDesc(ViObject object, ViStatus status, char* text)
    {
        if (!text)
            return fv::kErrorSystem;
        // The description is written even for an unknown object; the returned status only says
        // whether the object is valid.
        CopyText(text, Describe(status));
        std::lock_guard lock(mutex_);
        return objects_.contains(object) ? kSuccess : fv::kErrorInvalidObject;
    }

    ViStatus Read(ViSession handle, unsigned char* buffer, ViUInt32 count, ViUInt32* read)
    {
        if (read)
            *read = 0;
        ReadSettings settings;
        // The settings are read under the lock, but the device read runs without it, so a Close
        // from another thread can proceed; Close sets closing and wakes the device, and this read
        // then ends with kErrorAbort.
        std::shared_ptr<Session> session = SessionFor(handle, &settings);
        if (!session)
            return fv::kErrorInvalidObject;
        // A null buffer is allowed only for a zero-byte read.
        if (!buffer && count > 0)
            return fv::kErrorSystem;
        ViUInt32 got = 0;
        const ViStatus status = session->device->Read(buffer, count, settings, session->closing, got);
        if (read)
            *read = got;
        return status;
    }

    ViStatus Write(ViSession handle, const unsigned char* bytes, ViUInt32 count, ViUInt32* written)
    {
        if (written)
            *written = 0;
        ReadSettings settings;
        // Only the deadline of the snapshot matters for a write.
        std::shared_ptr<Session> session = SessionFor(handle, &settings);
        if (!session)
            return fv::kErrorInvalidObject;
        // A null byte pointer is allowed only for a zero-byte write.
        if (!bytes && count > 0)
            return fv::kErrorSystem;
        ViUInt32 sent = 0;
        const ViStatus status = session->device->Write(
            std::string_view(reinterpret_cast<const char*>(bytes), count), settings.deadline, session->closing, sent);
        if (written)
            *written = sent;
        return status;
    }

    // Starts a job on its own thread; the buffer must outlive it, as VISA asks.
    ViStatus StartJob(ViSession handle, unsigned char* readBuffer, const unsigned char* writeBytes, ViUInt32 count,
                      ViJobId* jobId)
    {
        if (jobId)
            *jobId = 0;
        if ((!readBuffer && !writeBytes && count > 0))
            return fv::kErrorSystem;
        // Jobs already marked done are moved out here and joined after the unlock, so a session's
        // job list does not keep growing with finished jobs.
        std::vector<std::unique_ptr<Job>> finished;
        std::unique_lock lock(mutex_);
        const std::shared_ptr<Session> session = SessionOf(handle);
        if (!session)
            return fv::kErrorInvalidObject;
        for (auto it = session->jobs.begin(); it != session->jobs.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = session->jobs.erase(it);
            } else {
                ++it;
            }
        }
        // The deadline is fixed now, so the timeout counts from when the job was started, not from
        // when its thread begins.
        ReadSettings settings{session->termEnabled, session->termChar, DeadlineAfter(session->timeoutMs)};
        auto job = std::make_unique<Job>();
        // Job ids count up from 1 across all sessions.
        job->id = nextJob_++;
        if (jobId)
            *jobId = job->id;
        // The raw pointer stays valid while the thread runs, since every path that removes the Job
        // joins the thread before destroying it.
        Job* running = job.get();
        // The thread captures the session's shared pointer, so the session and its device outlive
        // a close until the thread ends.
        job->thread = std::thread([this, session, running, readBuffer, writeBytes, count, settings] {
            pthread_setname_np(pthread_self(), "fake-visa-job");
            EventRecord record;
            record.job = running->id;
            ViUInt32 moved = 0;
            // Guard turns an exception in the device operation into a system-error status in the
            // event.
            record.status = Guard([&] {
                if (readBuffer)
                    return session->device->Read(readBuffer, count, settings, running->cancel, moved);
                return session->device->Write(std::string_view(reinterpret_cast<const char*>(writeBytes), count),
                                              settings.deadline, running->cancel, moved);
            });
            record.count = moved;
            // done and the queued event are set under the library mutex, so StartJob's reaping and
            // WaitOnEvent see them together.
            std::lock_guard jobLock(mutex_);
            running->done = true;
            // The record is dropped when the session has closed or events are not enabled at
            // completion; events enabled after the job started but before it finished still
            // receive it.
            if (session->open && session->completionQueued) {
                try {
                    session->events.push_back(record);
                } catch (const std::bad_alloc&) {
                    std::fprintf(stderr, "fake VISA: completion event of job %u lost\n", record.job);
                }
            }
            // Waiters are woken even when nothing was queued; they recheck their condition.
            eventsChanged_.notify_all();
        });
        session->jobs.push_back(std::move(job));
        lock.unlock();
        for (auto& done : finished)
            done->thread.join();
        return kSuccess;
    }

    ViStatus Terminate(ViObject object, ViUInt16 degree, ViJobId jobId)
    {
        std::unique_lock lock(mutex_);
        const std::shared_ptr<Session> session = SessionOf(object);
        if (!session)
            return fv::kErrorInvalidObject;
        // Only degree 0 is accepted.
        if (degree != 0)
            return fv::kErrorInvalidDegree;
        auto found = std::find_if(session->jobs.begin(), session->jobs.end(),
                                  [jobId](const std::unique_ptr<Job>& job) { return job->id == jobId; });
        // A job that has already finished reports kErrorInvalidJob, even before StartJob has
        // reaped it.
        if (found == session->jobs.end() || (*found)->done)
            return fv::kErrorInvalidJob;
        // The job leaves the list under the lock, so no other path can also join its thread.
        std::unique_ptr<Job> job = std::move(*found);
        session->jobs.erase(found);
        job->cancel = true;
        lock.unlock();
        // Wake comes before the join so that a blocked device operation sees the cancel; when
        // events are enabled, the job still queues its record with whatever status the operation
        // returned.
        session->device->Wake();
        job->thread.join();
        return kSuccess;
    }

    ViStatus Clear(ViSession handle)
    {
        std::shared_ptr<Session> session = SessionFor(handle, nullptr);
        if (!session)
            return fv::kErrorInvalidObject;
        // On the simulated analyzer this drops output shared with every session on the resource;
        // on a socket it drops the bytes buffered but not yet read.
        session->device->Clear();
        return kSuccess;
    }

    ViStatus Flush(ViSession handle, ViUInt16 mask)
    {
        constexpr ViUInt16 kReadDiscard = 0x04;
        constexpr ViUInt16 kInputDiscard = 0x40;
        std::shared_ptr<Session> session = SessionFor(handle, nullptr);
        if (!session)
            return fv::kErrorInvalidObject;
        // Only socket devices are flushed, and only when one of the two discard bits is in the
        // mask; simulated output is left untouched.
        if ((mask & (kReadDiscard | kInputDiscard)) != 0 && dynamic_cast<SocketDevice*>(session->device.get()))
            session->device->Clear();
        return kSuccess;
    }

    ViStatus EnableEvent(ViSession handle, ViEventType event, ViUInt16 mechanism)
    {
        constexpr ViUInt16 kHandler = 2;
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Session> session = SessionOf(handle);
        if (!session)
            return fv::kErrorInvalidObject;
        if (event != kEventIoCompletion && event != fv::kAllEnabledEvents)
            return fv::kErrorInvalidEvent;
        // The handler mechanism is refused as not installed; only the queue mechanism is accepted.
        if (mechanism == kHandler)
            return fv::kErrorHandlerNotInstalled;
        if (mechanism != kQueue)
            return fv::kErrorInvalidMechanism;
        // A second enable succeeds with the already-enabled status and changes nothing.
        if (session->completionQueued)
            return fv::kSuccessEventEnabled;
        session->completionQueued = true;
        return kSuccess;
    }

    ViStatus WaitOnEvent(ViSession handle, ViEventType event, ViUInt32 timeoutMs, ViEventType* outType,
                         ViEvent* outContext)
    {
        if (outType)
            *outType = 0;
        if (outContext)
            *outContext = 0;
        std::unique_lock lock(mutex_);
        const std::shared_ptr<Session> session = SessionOf(handle);
        if (!session)
            return fv::kErrorInvalidObject;
        if (event != kEventIoCompletion && event != fv::kAllEnabledEvents)
            return fv::kErrorInvalidEvent;
        if (!session->completionQueued)
            return fv::kErrorNotEnabled;
        // A timeout of 0 gives a deadline of now, so the call returns a queued event or a timeout
        // at once.
        const Deadline deadline = DeadlineAfter(timeoutMs);
        // The predicate guards against spurious wakeups; the library mutex is released while
        // waiting, so jobs can queue their records.
        auto ready = [&] { return !session->events.empty() || !session->open; };
        if (deadline)
            eventsChanged_.wait_until(lock, *deadline, ready);
        else
            eventsChanged_.wait(lock, ready);
        // A close takes precedence over any events still queued.
        if (!session->open)
            return fv::kErrorInvalidObject;
        if (session->events.empty())
            return kErrorTimeout;
        const EventRecord record = session->events.front();
        session->events.pop_front();
        if (outType)
            *outType = record.type;
        // The event becomes an object of its own that the caller must close; closing its session
        // closes it as well.
        const ViEvent context = Add(EventObject{handle, record});
        if (outContext)
            *outContext = context;
        else
            objects_.erase(context); // nobody could close it
        return kSuccess;
    }

    // Control functions.
    void Reset()
    {
        // Open objects are not closed, and the handle and job counters keep counting; sessions
        // already open on added devices keep those devices through their shared pointers.
        std::lock_guard lock(mutex_);
        added_.clear();
        addedNames_.clear();
        scripts_.clear();
        log_.clear();
        persona_ = {};
        analyzer_->Reset(persona_);
    }

    void AddResource(const char* name)
    {
        // A null or empty name is ignored.
        if (!name || !*name)
            return;
        std::lock_guard lock(mutex_);
        const std::string upper = Upper(name);
        // Names are compared case-insensitively against the built-in analyzer, the added devices
        // and the listed names, so a duplicate in any case is ignored.
        if (upper == Upper(fv::kAnalyzerResource) || added_.contains(upper) ||
            std::find_if(addedNames_.begin(), addedNames_.end(),
                         [&](const std::string& added) { return Upper(added) == upper; }) != addedNames_.end())
            return;
        // A loopback socket is only listed: opening it connects.
        if (!SocketDevice::LoopbackPort(name))
            added_.emplace(upper, std::make_shared<SimulatedDevice>(persona_));
        // The name is listed for FindRsrc in its original spelling, after the names added before
        // it.
        addedNames_.push_back(name);
    }

    void ScriptStatus(const char* function, ViStatus status, int times)
    {
        if (!function)
            return;
        std::lock_guard lock(mutex_);
        // A count of zero or less removes the function's whole script.
        if (times <= 0) {
            scripts_.erase(std::string(function));
            return;
        }
        // Entries are appended, so scripts accumulate: two calls with one entry each queue two
        // statuses, used in that order.
        auto& script = scripts_[function];
        for (int i = 0; i < times; ++i)
            script.push_back(status);
    }

    std::size_t CallLog(char* buffer, std::size_t size)
    {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const std::string& line : log_)
            text += line + '\n';
        // At most size - 1 characters are copied and then terminated; the full length is returned
        // either way, so a call with size 0 gives the length and a second call with length + 1
        // bytes gets the whole log.
        if (buffer && size > 0) {
            const std::size_t copied = std::min(size - 1, text.size());
            std::memcpy(buffer, text.data(), copied);
            buffer[copied] = '\0';
        }
        return text.size();
    }

    int SetPersona(const char* text)
    {
        // A null text is parsed as empty; when parsing fails, nothing changes and -1 is returned.
        const std::optional<SimulatedScpiAnalyzer::Persona> persona =
            SimulatedScpiAnalyzer::Persona::Parse(text ? text : "");
        if (!persona) {
            std::fprintf(stderr, "fake VISA: persona \"%s\" not understood\n", text);
            return -1;
        }
        std::lock_guard lock(mutex_);
        // The new persona goes to the built-in analyzer, to every added simulated device, and to
        // devices added later, since they are built from persona_.
        persona_ = *persona;
        analyzer_->SetPersona(persona_);
        for (auto& [name, device] : added_)
            device->SetPersona(persona_);
        return 0;
    }

    std::size_t OpenObjects()
    {
        std::lock_guard lock(mutex_);
        // Counts every kind of handle, event objects and find lists included.
        return objects_.size();
    }

private:
    static void CopyText(char* target, const std::string& text)
    {
        // Truncates to kTextSize - 1 characters plus the terminator, so the target must hold
        // kTextSize bytes.
        const std::size_t length = std::min(text.size(), kTextSize - 1);
        std::memcpy(target, text.data(), length);
        target[length] = '\0';
    }

    static std::string Describe(ViStatus status)
    {
        static const std::map<ViStatus, const char*> kTexts = {
            {kSuccess, "VI_SUCCESS: Operation completed successfully."},
            {kSuccessTermChar, "VI_SUCCESS_TERM_CHAR: The specified termination character was read."},
            {kSuccessMaxCount, "VI_SUCCESS_MAX_CNT: The number of bytes read is equal to the input count."},
            {fv::kSuccessEventEnabled, "VI_SUCCESS_EVENT_EN: Specified event is already enabled."},
            {fv::kWarningNullObject, "VI_WARN_NULL_OBJECT: The specified object reference is uninitialized."},
            {kErrorTimeout, "VI_ERROR_TMO: Timeout expired before operation completed."},
            {kErrorResourceNotFound, "VI_ERROR_RSRC_NFOUND: Insufficient location information or resource not present in the system."},
            {fv::kErrorSystem, "VI_ERROR_SYSTEM_ERROR: Unknown system error."},
            {fv::kErrorInvalidObject, "VI_ERROR_INV_OBJECT: The given session or object reference is invalid."},
            {fv::kErrorInvalidExpression, "VI_ERROR_INV_EXPR: Invalid expression specified for search."},
            {fv::kErrorInvalidResourceName, "VI_ERROR_INV_RSRC_NAME: Invalid resource reference specified."},
            {fv::kErrorInvalidDegree, "VI_ERROR_INV_DEGREE: Specified degree is invalid."},
            {fv::kErrorInvalidJob, "VI_ERROR_INV_JOB_ID: Specified job identifier is invalid."},
            {fv::kErrorUnsupportedAttribute, "VI_ERROR_NSUP_ATTR: The specified attribute is not defined or supported."},
            {fv::kErrorUnsupportedState, "VI_ERROR_NSUP_ATTR_STATE: The specified state of the attribute is not valid."},
            {fv::kErrorReadOnly, "VI_ERROR_ATTR_READONLY: The specified attribute is read-only."},
            {fv::kErrorInvalidEvent, "VI_ERROR_INV_EVENT: Specified event type is not supported by the resource."},
            {fv::kErrorInvalidMechanism, "VI_ERROR_INV_MECH: Invalid mechanism specified."},
            {fv::kErrorHandlerNotInstalled, "VI_ERROR_HNDLR_NINSTALLED: A handler is not currently installed."},
            {fv::kErrorNotEnabled, "VI_ERROR_NENABLED: The session must be enabled for events of the specified type."},
            {fv::kErrorAbort, "VI_ERROR_ABORT: The operation was aborted."},
            {fv::kErrorIo, "VI_ERROR_IO: Could not perform operation because of I/O error."},
            {fv::kErrorConnectionLost, "VI_ERROR_CONN_LOST: The connection for the given session has been lost."},
        };
        const auto found = kTexts.find(status);
        if (found != kTexts.end())
            return found->second;
        // A status not in the table is described by its 32-bit pattern in hex.
        return "Unknown status " + Hex(static_cast<std::uint32_t>(status)) + ".";
    }

    std::vector<std::string> ResourceNames() const
    {
        // The built-in analyzer always comes first, then the added names in the order they were
        // added.
        std::vector<std::string> names{fv::kAnalyzerResource};
        names.insert(names.end(), addedNames_.begin(), addedNames_.end());
        return names;
    }

    ViObject Add(Object object)
    {
        // Handles count up from 1, so 0 never names an object here, which lets Close treat it as
        // the null object.
        const ViObject handle = nextHandle_++;
        objects_.emplace(handle, std::move(object));
        return handle;
    }

    template <class Kind>
    Kind* Get(ViObject handle)
    {
        auto found = objects_.find(handle);
        // Null both for an unknown handle and for a handle of another kind.
        return found == objects_.end() ? nullptr : std::get_if<Kind>(&found->second);
    }

    std::shared_ptr<Session> SessionOf(ViObject handle)
    {
        std::shared_ptr<Session>* session = Get<std::shared_ptr<Session>>(handle);
        // Returns a copy of the shared pointer, so the caller keeps the session alive after the
        // lock is released.
        return session ? *session : nullptr;
    }

    // The session with its I/O settings, read under the lock.
    std::shared_ptr<Session> SessionFor(ViSession handle, ReadSettings* settings)
    {
        // Takes the library mutex itself, so callers must not already hold it; settings may be
        // null when only the session is needed.
        std::lock_guard lock(mutex_);
        std::shared_ptr<Session> session = SessionOf(handle);
        if (session && settings)
            *settings = ReadSettings{session->termEnabled, session->termChar, DeadlineAfter(session->timeoutMs)};
        return session;
    }

    // Closes the objects and what belongs to them: a resource manager's
    // sessions and find lists, a session's events and jobs. Running jobs are
    // aborted and joined with the lock released.
    void CloseObjects(std::unique_lock<std::mutex>& lock, std::vector<ViObject> handles)
    {
        std::vector<std::shared_ptr<Session>> closed;
        std::vector<std::unique_ptr<Job>> jobs;
        // An index loop, because handles grows while it runs: closing a manager appends its
        // sessions, and each session appends its events. A handle reached twice is simply skipped
        // once it has been erased.
        for (std::size_t i = 0; i < handles.size(); ++i) {
            const ViObject handle = handles[i];
            auto found = objects_.find(handle);
            if (found == objects_.end())
                continue;
            if (std::holds_alternative<ResourceManager>(found->second)) {
                for (const auto& [other, object] : objects_) {
                    const auto* list = std::get_if<FindList>(&object);
                    const auto* session = std::get_if<std::shared_ptr<Session>>(&object);
                    if ((list && list->resourceManager == handle) ||
                        (session && (*session)->resourceManager == handle))
                        handles.push_back(other);
                }
            } else if (auto* session = std::get_if<std::shared_ptr<Session>>(&found->second)) {
                for (const auto& [other, object] : objects_) {
                    const auto* event = std::get_if<EventObject>(&object);
                    if (event && event->session == handle)
                        handles.push_back(other);
                }
                (*session)->open = false;
                (*session)->closing = true;
                for (auto& job : (*session)->jobs) {
                    job->cancel = true;
                    jobs.push_back(std::move(job));
                }
                (*session)->jobs.clear();
                // Closed sessions are kept so their devices can be woken after the unlock.
                closed.push_back(*session);
            }
            objects_.erase(handle);
        }
        // WaitOnEvent waiters wake and see open cleared.
        eventsChanged_.notify_all();
        lock.unlock();
        for (const auto& session : closed)
            session->device->Wake();
        for (auto& job : jobs)
            job->thread.join();
        // Relocked so the caller's unique_lock owns the mutex again on return.
        lock.lock();
    }

    std::mutex mutex_;
    std::condition_variable eventsChanged_;
    std::map<ViObject, Object> objects_;
    ViObject nextHandle_ = 1;
    ViJobId nextJob_ = 1;
    SimulatedScpiAnalyzer::Persona persona_;
    std::shared_ptr<SimulatedDevice> analyzer_;
    std::map<std::string, std::shared_ptr<SimulatedDevice>> added_; // by upper-case name
    // Original spellings, loopback names included, although those have no entry in added_.
    std::vector<std::string> addedNames_;
    // std::less<> lets Run look a function up by const char* without building a string.
    std::map<std::string, std::deque<ViStatus>, std::less<>> scripts_;
    // Lines of the form name(arguments), capped at kLogLines.
    std::deque<std::string> log_;
};

Library& Instance()
{
    // A function-local static, built on first use with thread-safe initialisation and destroyed at
    // exit, when its destructor closes all remaining objects.
    static Library library;
    return library;
}

// Joins its arguments with commas: strings as they are, numbers through to_string, e.g. Join(3,
// "x", 2000) gives "3,x,2000".
template <class First, class... Rest>
std::string Join(const First& first, const Rest&... rest)
{
    std::string text;
    if constexpr (std::is_convertible_v<First, std::string>)
        text = first;
    else
        text = std::to_string(first);
    if constexpr (sizeof...(rest) > 0)
        text += "," + Join(rest...);
    return text;
}

} // namespace

FAKE_VISA_EXPORT ViStatus viOpenDefaultRM(ViSession* resourceManager)
{
    // Guard sits outside Run so that exceptions thrown while logging or scripting are caught as
    // well; the second lambda zeroes the outputs when a script forces a failure.
    return Guard([&] {
        return Instance().Run("viOpenDefaultRM", "", [&] { return Instance().OpenDefaultRM(resourceManager); },
                              [&] { if (resourceManager) *resourceManager = 0; });
    });
}

FAKE_VISA_EXPORT ViStatus viFindRsrc(ViSession resourceManager, const char* expression, ViFindList* list,
                                     ViUInt32* count, char* firstName)
{
    return Guard([&] {
        return Instance().Run(
            "viFindRsrc", Join(resourceManager, QuoteText(expression)),
            [&] { return Instance().FindRsrc(resourceManager, expression, list, count, firstName); },
            [&] {
                if (list) *list = 0;
                if (count) *count = 0;
                if (firstName) firstName[0] = '\0';
            });
    });
}

FAKE_VISA_EXPORT ViStatus viFindNext(ViFindList list, char* name)
{
    return Guard([&] {
        return Instance().Run("viFindNext", Join(list), [&] { return Instance().FindNext(list, name); },
                              [&] { if (name) name[0] = '\0'; });
    });
}

FAKE_VISA_EXPORT ViStatus viOpen(ViSession resourceManager, const char* resource, ViAccessMode mode,
                                 ViUInt32 openTimeoutMs, ViSession* session)
{
    return Guard([&] {
        // The access mode is only logged; Open does not use it.
        return Instance().Run(
            "viOpen", Join(resourceManager, QuoteText(resource), mode, openTimeoutMs),
            [&] { return Instance().Open(resourceManager, resource, openTimeoutMs, session); },
            [&] { if (session) *session = 0; });
    });
}

FAKE_VISA_EXPORT ViStatus viClose(ViObject object)
{
    return Guard([&] {
        // viClose has no outputs, so nothing needs zeroing on a scripted failure.
        return Instance().Run("viClose", Join(object), [&] { return Instance().Close(object); }, [] {});
    });
}

FAKE_VISA_EXPORT ViStatus viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value)
{
    return Guard([&] {
        return Instance().Run("viSetAttribute", Join(object, Hex(attribute), value),
                              [&] { return Instance().SetAttribute(object, attribute, value); }, [] {});
    });
}

FAKE_VISA_EXPORT ViStatus viGetAttribute(ViObject object, ViAttr attribute, void* value)
{
    return Guard([&] {
        return Instance().Run("viGetAttribute", Join(object, Hex(attribute)),
                              [&] { return Instance().GetAttribute(object, attribute, value); }, [] {});
    });
}

FAKE_VISA_EXPORT ViStatus viStatusDesc(ViObject object, ViStatus status, char* text)
{
    return Guard([&] {
        return Instance().Run(
            "viStatusDesc", Join(object, Hex(static_cast<std::uint32_t>(status))),
            [&] { return Instance().StatusDesc(object, status, text); }, [&] { if (text) text[0] = '\0'; });
    });
}

FAKE_VISA_EXPORT ViStatus viRead(ViSession session, unsigned char* buffer, ViUInt32 count, ViUInt32* read)
{
    return Guard([&] {
        return Instance().Run("viRead", Join(session, count),
                              [&] { return Instance().Read(session, buffer, count, read); },
                              [&] { if (read) *read = 0; });
    });
}

FAKE_VISA_EXPORT ViStatus viWrite(ViSession session, const unsigned char* bytes, ViUInt32 count, ViUInt32* written)
{
    return Guard([&] {
        // The written bytes appear in the log, quoted and cut to 256 bytes; a null pointer appears
        // as NULL.
        const std::string shown = bytes ? Quote(std::string_view(reinterpret_cast<const char*>(bytes), count)) : "NULL";
        return Instance().Run("viWrite", Join(session, shown),
                              [&] { return Instance().Write(session, bytes, count, written); },
                              [&] { if (written) *written = 0; });
    });
}

FAKE_VISA_EXPORT ViStatus viReadAsync(ViSession session, unsigned char* buffer, ViUInt32 count, ViJobId* job)
{
    return Guard([&] {
        // StartJob picks a read because the buffer pointer is non-null and the write pointer is
        // null.
        return Instance().Run("viReadAsync", Join(session, count),
                              [&] { return Instance().StartJob(session, buffer, nullptr, count, job); },
                              [&] { if (job) *job = 0; });
    });
}

FAKE_VISA_EXPORT ViStatus viWriteAsync(ViSession session, const unsigned char* bytes, ViUInt32 count, ViJobId* job)
{
    return Guard([&] {
        const std::string shown = bytes ? Quote(std::string_view(reinterpret_cast<const char*>(bytes), count)) : "NULL";
        // Passing null as the read buffer makes StartJob run the job as a write.
        return Instance().Run("viWriteAsync", Join(session, shown),
                              [&] { return Instance().StartJob(session, nullptr, bytes, count, job); },
                              [&] { if (job) *job = 0; });
    });
}

FAKE_VISA_EXPORT ViStatus viTerminate(ViObject object, ViUInt16 degree, ViJobId job)
{
    return Guard([&] {
        return Instance().Run("viTerminate", Join(object, degree, job),
                              [&] { return Instance().Terminate(object, degree, job); }, [] {});
    });
}

FAKE_VISA_EXPORT ViStatus viClear(ViSession session)
{
    return Guard([&] {
        return Instance().Run("viClear", Join(session), [&] { return Instance().Clear(session); }, [] {});
    });
}

// Not exported by the build without viFlush (WithoutViFlush.map).
FAKE_VISA_EXPORT ViStatus viFlush(ViSession session, ViUInt16 mask)
{
    return Guard([&] {
        return Instance().Run("viFlush", Join(session, mask), [&] { return Instance().Flush(session, mask); }, [] {});
    });
}

FAKE_VISA_EXPORT ViStatus viEnableEvent(ViSession session, ViEventType event, ViUInt16 mechanism,
                                        ViEventFilter context)
{
    return Guard([&] {
        // The event filter context is logged but not used.
        return Instance().Run("viEnableEvent", Join(session, Hex(event), mechanism, context),
                              [&] { return Instance().EnableEvent(session, event, mechanism); }, [] {});
    });
}

FAKE_VISA_EXPORT ViStatus viWaitOnEvent(ViSession session, ViEventType event, ViUInt32 timeoutMs,
                                        ViEventType* outEvent, ViEvent* outContext)
{
    return Guard([&] {
        return Instance().Run(
            "viWaitOnEvent", Join(session, Hex(event), timeoutMs),
            [&] { return Instance().WaitOnEvent(session, event, timeoutMs, outEvent, outContext); },
            [&] {
                if (outEvent) *outEvent = 0;
                if (outContext) *outContext = 0;
            });
    });
}

FAKE_VISA_EXPORT void FakeVisa_Reset(void)
{
    // The comma expression returns kSuccess after the void call, to fit Guard; the status is
    // discarded and exceptions are only printed.
    Guard([] { return Instance().Reset(), kSuccess; });
}

FAKE_VISA_EXPORT void FakeVisa_AddResource(const char* name)
{
    Guard([&] { return Instance().AddResource(name), kSuccess; });
}

FAKE_VISA_EXPORT void FakeVisa_ScriptStatus(const char* function, std::int32_t status, int times)
{
    Guard([&] { return Instance().ScriptStatus(function, status, times), kSuccess; });
}

FAKE_VISA_EXPORT std::size_t FakeVisa_CallLog(char* buffer, std::size_t size)
{
    // Stays 0 if CallLog throws.
    std::size_t length = 0;
    Guard([&] { return length = Instance().CallLog(buffer, size), kSuccess; });
    return length;
}

FAKE_VISA_EXPORT int FakeVisa_SetPersona(const char* persona)
{
    // Stays -1 if SetPersona throws, so an exception reads as a rejected persona.
    int result = -1;
    Guard([&] { return result = Instance().SetPersona(persona), kSuccess; });
    return result;
}

FAKE_VISA_EXPORT std::size_t FakeVisa_OpenObjects(void)
{
    std::size_t count = 0;
    // Stays 0 if the count throws.
    Guard([&] { return count = Instance().OpenObjects(), kSuccess; });
    return count;
}
