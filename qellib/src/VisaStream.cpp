#include "qel/VisaStream.hpp"

#include "VisaInternal.hpp"

#include <boost/system/errc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>

namespace qel {

using detail::ViSession;
using detail::ViStatus;
using detail::ViUInt32;

struct VisaStream::Impl {
    ViSession session = 0; // valid while open
    bool open = false;
    float timeout = 2.0f;
    int delimiter = -1; // the termination character last sent: 0..255, anything else none
    boost::system::error_code lost; // the lost connection this session reported, until Close or Open
    std::size_t readUntilLimit = VisaStream::kDefaultReadUntilLimit;

    // Remembers a lost connection from a transfer's result.
    template <typename Value>
    Expected<Value> Noted(Expected<Value> result)
    {
        if (!result && !lost && IsConnectionLost(result.error()))
            lost = result.error();
        return result;
    }
};

namespace {

constexpr std::size_t kPieceSize = 1024;

using Clock = std::chrono::steady_clock;

boost::system::error_code VisaError(ViStatus status) noexcept
{
    return {static_cast<int>(status), VisaErrorCategory()};
}

boost::system::error_code NotConnectedError() noexcept
{
    return boost::system::errc::make_error_code(boost::system::errc::not_connected);
}

boost::system::error_code InvalidArgumentError() noexcept
{
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
}

// Seconds to VISA milliseconds, truncated: 0 or less answers at once, NaN or
// more than the 32-bit range waits without limit.
ViUInt32 Milliseconds(float seconds) noexcept
{
    const float milliseconds = seconds * 1000.0f;
    if (!(milliseconds < static_cast<float>(detail::kViInfiniteTimeout)))
        return detail::kViInfiniteTimeout;
    if (milliseconds <= 0.0f)
        return 0;
    return static_cast<ViUInt32>(milliseconds);
}

// The end of a call started now: none for a NaN or an infinite timeout, as
// the session's own timeout then waits without limit too.
std::optional<Clock::time_point> CallDeadline(float seconds) noexcept
{
    if (!(seconds * 1000.0f < static_cast<float>(detail::kViInfiniteTimeout)))
        return std::nullopt;
    const auto now = Clock::now();
    if (seconds <= 0.0f)
        return now;
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<float>(seconds));
}

// What is left of a call's time, in seconds (0 once it has passed).
float SecondsLeft(const std::optional<Clock::time_point>& deadline, float whole) noexcept
{
    if (!deadline)
        return whole;
    return std::max(0.0f, std::chrono::duration<float>(*deadline - Clock::now()).count());
}

// The library when it has every function a transfer calls, else null.
const detail::VisaFunctions* TransferFunctions() noexcept
{
    const auto* visa = detail::LoadedVisa();
    if (!visa || !visa->setAttribute || !visa->getAttribute || !visa->terminate || !visa->waitOnEvent ||
        !visa->readAsync || !visa->writeAsync || !visa->close)
        return nullptr;
    return visa;
}

struct Completion {
    ViStatus wait;                       // of the wait for the completion event
    ViStatus query = detail::kViSuccess; // of the byte count's query
    ViStatus job = detail::kViSuccess;   // the job's own status, carried by its event
    std::uint64_t count = 0;             // bytes the job moved

    // A transfer's result. The job's own failure counts too: a job that ran
    // into the session's I/O timeout completes with a count of 0, and taking
    // that as success would make a read of an idle instrument return nothing
    // at once, and ReadUntil start piece after piece without end.
    ViStatus Status() const noexcept
    {
        if (wait != detail::kViSuccess)
            return wait;
        if (query != detail::kViSuccess)
            return query;
        return job < 0 ? job : detail::kViSuccess;
    }
};

// Waits for the job's completion event and reads its byte count; every event
// context is handed back to the library at once. A job ended by viTerminate
// before it completed still queues its event, so a wait may first meet the
// events of earlier jobs: they are passed over by their job identifier.
Completion WaitForJob(const detail::VisaFunctions& visa, ViSession session, detail::ViJobId job, float timeout,
                      std::size_t limit)
{
    for (;;) {
        detail::ViEventType type = 0;
        ViSession event = 0;
        Completion result{
            visa.waitOnEvent(session, detail::kViEventIoCompletion, Milliseconds(timeout), &type, &event)};
        if (result.wait < 0)
            return result;
        detail::ViJobId eventJob = job;
        const bool known = visa.getAttribute(event, detail::kViAttrJobId, &eventJob) == detail::kViSuccess;
        if (known && eventJob != job) {
            visa.close(event);
            continue;
        }
        result.query = visa.getAttribute(event, detail::kViAttrReturnCount64, &result.count);
        if (visa.getAttribute(event, detail::kViAttrStatus, &result.job) != detail::kViSuccess)
            result.job = detail::kViSuccess;
        visa.close(event);
        // A library must not claim more than the buffer holds.
        result.count = std::min<std::uint64_t>(result.count, limit);
        return result;
    }
}

template <typename Value>
std::future<Expected<Value>> ReadyFailure()
{
    std::promise<Expected<Value>> promise;
    promise.set_value(
        std::unexpected(boost::system::errc::make_error_code(boost::system::errc::address_not_available)));
    return promise.get_future();
}

// One asynchronous transfer of at most `size` bytes (capped at what one VISA
// call can count), begun by `start` and waited for on the calling thread.
template <class Start>
Expected<std::size_t> RunTransfer(const detail::VisaFunctions& visa, ViSession session, float timeout,
                                  std::size_t size, Start start)
{
    const auto count = static_cast<ViUInt32>(std::min<std::size_t>(size, std::numeric_limits<ViUInt32>::max()));
    detail::ViJobId job = 0;
    const ViStatus started = start(count, &job);
    if (started < 0)
        return std::unexpected(VisaError(started));
    const auto done = WaitForJob(visa, session, job, timeout, count);
    // Ends the job whether or not it completed, so the library lets go of the buffer.
    visa.terminate(session, detail::kViNull, job);
    if (done.Status() != detail::kViSuccess)
        return std::unexpected(VisaError(done.Status()));
    return static_cast<std::size_t>(done.count);
}

} // namespace

VisaStream::VisaStream() : impl_(std::make_unique<Impl>()) {}

VisaStream::~VisaStream()
{
    Close();
}

Expected<bool> VisaStream::Open(std::string_view resource)
{
    const auto* visa = detail::LoadedVisa();
    if (!visa)
        return false;
    // The library takes a C string: a NUL inside would name another resource.
    if (resource.find('\0') != std::string_view::npos)
        return std::unexpected(InvalidArgumentError());
    const auto manager = GetVisaResourceManager();
    if (!manager || !visa->open || !visa->enableEvent || !visa->close)
        return std::unexpected(NotConnectedError());
    const std::string name(resource);
    ViSession session = 0;
    if (visa->open(*manager, name.c_str(), detail::kViNull, Milliseconds(impl_->timeout), &session) !=
        detail::kViSuccess)
        return false;
    if (visa->enableEvent(session, detail::kViEventIoCompletion, detail::kViQueue, detail::kViNull) !=
        detail::kViSuccess) {
        visa->close(session);
        return false;
    }
    Close();
    impl_->session = session;
    impl_->open = true;
    impl_->lost.clear();
    // A new session starts without a termination character, whatever the
    // last one sent to an earlier session was.
    impl_->delimiter = -1;
    SetTimeout(impl_->timeout);
    return true;
}

std::optional<int> VisaStream::GetSession() const
{
    if (!impl_->open)
        return std::nullopt;
    return static_cast<int>(impl_->session);
}

bool VisaStream::IsOpen() const
{
    return impl_->open;
}

void VisaStream::Close()
{
    if (!impl_->open)
        return;
    impl_->open = false;
    impl_->lost.clear();
    const auto* visa = detail::LoadedVisa();
    if (visa && visa->close)
        visa->close(impl_->session);
}

float VisaStream::GetTimeout() const
{
    return impl_->timeout;
}

void VisaStream::SetTimeout(float seconds)
{
    impl_->timeout = seconds;
    const auto* visa = detail::LoadedVisa();
    if (impl_->open && visa && visa->setAttribute)
        visa->setAttribute(impl_->session, detail::kViAttrTimeoutValue, Milliseconds(seconds));
}

std::size_t VisaStream::GetReadUntilLimit() const noexcept
{
    return impl_->readUntilLimit;
}

void VisaStream::SetReadUntilLimit(std::size_t bytes) noexcept
{
    impl_->readUntilLimit = bytes;
}

void VisaStream::UpdateDelimiter(int value)
{
    if (value == impl_->delimiter)
        return;
    impl_->delimiter = value;
    const auto* visa = detail::LoadedVisa();
    if (!visa || !visa->setAttribute)
        return;
    if (value >= 0 && value <= 255) {
        visa->setAttribute(impl_->session, detail::kViAttrTermCharEnable, 1);
        visa->setAttribute(impl_->session, detail::kViAttrTermChar, static_cast<detail::ViAttrState>(value));
    } else {
        visa->setAttribute(impl_->session, detail::kViAttrTermCharEnable, 0);
    }
}

Expected<std::size_t> VisaStream::Write(const void* data, std::size_t size)
{
    const auto* visa = TransferFunctions();
    if (!impl_->open || !visa)
        return std::unexpected(NotConnectedError());
    if (!data || size == 0)
        return std::unexpected(InvalidArgumentError());
    if (impl_->lost)
        return std::unexpected(impl_->lost);
    UpdateDelimiter(-1);
    return impl_->Noted(
        RunTransfer(*visa, impl_->session, impl_->timeout, size, [&](ViUInt32 count, detail::ViJobId* job) {
            return visa->writeAsync(impl_->session, static_cast<const unsigned char*>(data), count, job);
        }));
}

Expected<std::size_t> VisaStream::Read(void* buffer, std::size_t size)
{
    const auto* visa = TransferFunctions();
    if (!impl_->open || !visa)
        return std::unexpected(NotConnectedError());
    if (!buffer || size == 0)
        return std::unexpected(InvalidArgumentError());
    if (impl_->lost)
        return std::unexpected(impl_->lost);
    UpdateDelimiter(-1);
    return impl_->Noted(
        RunTransfer(*visa, impl_->session, impl_->timeout, size, [&](ViUInt32 count, detail::ViJobId* job) {
            return visa->readAsync(impl_->session, static_cast<unsigned char*>(buffer), count, job);
        }));
}

Expected<std::string> VisaStream::ReadUntil(char delimiter)
{
    const auto* visa = TransferFunctions();
    if (!impl_->open || !visa)
        return std::unexpected(NotConnectedError());
    if (impl_->lost)
        return std::unexpected(impl_->lost);
    return impl_->Noted(ReadPieces(*visa, delimiter));
}

Expected<std::string> VisaStream::ReadPieces(const detail::VisaFunctions& visa, char delimiter)
{
    // Widened as a signed char: 0x80..0xFF become negative and switch the
    // termination character off; the pieces are still searched for them.
    UpdateDelimiter(static_cast<signed char>(delimiter));
    // One deadline for the whole call: an instrument that keeps sending
    // without the delimiter is given up on when it passes, as is one that
    // has sent more than any reply holds.
    const float timeout = impl_->timeout;
    const auto deadline = CallDeadline(timeout);
    std::array<unsigned char, kPieceSize> piece{};
    std::string text;
    for (bool first = true;; first = false) {
        const float left = SecondsLeft(deadline, timeout);
        if (!first && left <= 0.0f)
            return std::unexpected(VisaError(detail::kViErrorTimeout));
        detail::ViJobId job = 0;
        const ViStatus start = visa.readAsync(impl_->session, piece.data(), kPieceSize, &job);
        if (start < 0)
            return std::unexpected(VisaError(start));
        const auto done = WaitForJob(visa, impl_->session, job, left, kPieceSize);
        if (done.wait < 0) {
            visa.terminate(impl_->session, detail::kViNull, job);
            return std::unexpected(VisaError(done.wait));
        }
        const auto count = static_cast<std::size_t>(done.count);
        if (text.size() + count > impl_->readUntilLimit) {
            visa.terminate(impl_->session, detail::kViNull, job);
            return std::unexpected(boost::system::errc::make_error_code(boost::system::errc::message_size));
        }
        text.append(reinterpret_cast<const char*>(piece.data()), count);
        if (count >= 1 && piece[count - 1] == static_cast<unsigned char>(delimiter))
            return text;
        visa.terminate(impl_->session, detail::kViNull, job);
        if (done.job < 0)
            return std::unexpected(VisaError(done.job));
    }
}

std::future<Expected<std::size_t>> VisaStream::WriteAsync(const void*, std::size_t)
{
    return ReadyFailure<std::size_t>();
}

std::future<Expected<std::size_t>> VisaStream::ReadAsync(void*, std::size_t)
{
    return ReadyFailure<std::size_t>();
}

std::future<Expected<std::string>> VisaStream::ReadUntilAsync(char)
{
    return ReadyFailure<std::string>();
}

} // namespace qel
