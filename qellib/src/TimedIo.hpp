#pragma once

// The timed operations shared by the descriptor, serial and TCP streams.
//
// Each call owns a shared block with its deadline timer and its promise.
// The transfer runs piece by piece (at most 65536 bytes each); every piece is
// started under the block's mutex after checking whether the deadline has
// already passed, and the deadline handler marks the block expired and
// cancels the I/O object under the same mutex. So a piece is either started
// before the cancel (and aborted by it) or not at all, and the result is set
// only by the transfer side, once its last piece has come back: a timed-out
// call never touches the caller's buffer after its result is known.
//
// Be careful here: the I/O object is used only under its Guarded mutex, and
// every handler holds it by shared pointer, so a stream dropped while calls
// are pending stays valid until they end. Lock order: a call's mutex before
// the I/O object's.
//
// A peer that has gone (end-of-file, reset, hang-up) is remembered with the
// I/O object until it is opened or closed again, and every later piece fails
// at once with that error instead of being started. Asio cannot be relied on
// for this: after a read that came back short (end-of-file included) it waits
// for the next readiness event before trying again, and a closed peer sends
// none, so later calls would wait out their whole deadline.

#include "qel/Stream.hpp"

#include "ContextInternal.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/system/errc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace qel::detail {

using SteadyClock = std::chrono::steady_clock;

inline constexpr std::size_t kMaxPiece = 65536;

// The expiry of a call started now with the given timeout. Zero or negative
// timeouts have already expired. A NaN, an infinity or a count of nanoseconds
// that does not fit in 64 bits waits without limit (rather than wrapping to
// an already expired deadline).
inline SteadyClock::time_point DeadlineAfter(float seconds) noexcept
{
    const auto now = SteadyClock::now();
    const float nanoseconds = seconds * 1e9f;
    if (std::isnan(nanoseconds))
        return SteadyClock::time_point::max();
    if (nanoseconds <= 0.0f)
        return now;
    const auto room = static_cast<float>((SteadyClock::time_point::max() - now).count());
    if (!(nanoseconds < room))
        return SteadyClock::time_point::max();
    return now + std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

inline boost::system::error_code TimedOutError() noexcept
{
    return boost::system::errc::make_error_code(boost::system::errc::timed_out);
}

inline boost::system::error_code InvalidArgumentError() noexcept
{
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
}

template <typename Result>
struct TimedCall {
    explicit TimedCall(float timeout) : timer(GetContext()) { timer.expires_at(DeadlineAfter(timeout)); }

    boost::asio::steady_timer timer;
    std::mutex mutex;
    bool expired = false;   // the deadline passed first (under mutex)
    bool finished = false;  // the transfer has ended (under mutex)
    std::promise<Expected<Result>> promise;

    // Starts the wait; `cancel` stops every pending operation of the stream.
    template <typename Cancel>
    static void ArmDeadline(const std::shared_ptr<TimedCall>& call, Cancel cancel)
    {
        call->timer.async_wait([call, cancel](const boost::system::error_code& error) {
            if (error)
                return;
            std::lock_guard lock(call->mutex);
            if (call->finished)
                return;
            call->expired = true;
            cancel();
        });
    }

    // Runs `start` under the mutex unless the deadline has passed, in which
    // case the call ends with timed_out.
    template <typename Start>
    static void StartPiece(const std::shared_ptr<TimedCall>& call, Start start)
    {
        {
            std::lock_guard lock(call->mutex);
            if (!call->expired) {
                start();
                return;
            }
        }
        Finish(call, std::unexpected(TimedOutError()));
    }

    static void Finish(const std::shared_ptr<TimedCall>& call, Expected<Result> result)
    {
        {
            std::lock_guard lock(call->mutex);
            call->finished = true;
            if (call->expired)
                result = std::unexpected(TimedOutError());
        }
        call->timer.cancel();
        call->promise.set_value(std::move(result));
    }
};

// An I/O object with the mutex that every use of it takes: Asio's objects
// are not safe for concurrent use, and a stream's operations start on the
// workers while its owner opens, cancels or closes it on its own thread.
// Beside it, under the same mutex, the error that showed the peer gone.
template <typename IoObject>
class Guarded final {
public:
    explicit Guarded(boost::asio::io_context& context) : object_(context) {}

    template <typename Use>
    decltype(auto) operator()(Use use)
    {
        std::lock_guard lock(mutex_);
        return use(object_);
    }

    // As above, with the remembered loss (empty while the peer is there).
    template <typename Use>
    decltype(auto) WithLoss(Use use)
    {
        std::lock_guard lock(mutex_);
        return use(object_, lost_);
    }

    // Keeps the first error that showed the peer gone.
    void NoteFailure(const boost::system::error_code& error)
    {
        if (!IsConnectionLost(error))
            return;
        std::lock_guard lock(mutex_);
        if (!lost_)
            lost_ = error;
    }

private:
    std::mutex mutex_;
    IoObject object_;
    boost::system::error_code lost_;
};

template <typename IoObject>
void CancelAll(Guarded<IoObject>& io) noexcept
{
    io([](IoObject& object) {
        boost::system::error_code ignored;
        object.cancel(ignored);
    });
}

// Marks a completion handler as the continuation of work already running on
// this worker: when a transfer completes at once, Asio then queues the
// handler on the same thread instead of waking another worker, which saves a
// thread hand-off per piece.
template <typename Handler>
struct ContinuationHandler {
    Handler handler;

    template <typename... Args>
    void operator()(Args&&... args)
    {
        handler(std::forward<Args>(args)...);
    }
    friend bool asio_handler_is_continuation(ContinuationHandler*) { return true; }
};

template <typename Handler>
ContinuationHandler<std::decay_t<Handler>> AsContinuation(Handler&& handler)
{
    return {std::forward<Handler>(handler)};
}

template <typename Result>
std::future<Expected<Result>> ReadyFuture(Expected<Result> result)
{
    std::promise<Expected<Result>> promise;
    promise.set_value(std::move(result));
    return promise.get_future();
}

// Moves exactly `size` bytes, reading or writing.
template <typename IoObject, bool Reading>
class TransferOp : public std::enable_shared_from_this<TransferOp<IoObject, Reading>> {
public:
    using Call = TimedCall<std::size_t>;
    using Pointer = std::conditional_t<Reading, unsigned char*, const unsigned char*>;

    static std::future<Expected<std::size_t>> Start(std::shared_ptr<Guarded<IoObject>> io, Pointer data,
                                                    std::size_t size, float timeout)
    {
        if (!data || size == 0)
            return ReadyFuture<std::size_t>(std::unexpected(InvalidArgumentError()));
        auto call = std::make_shared<Call>(timeout);
        auto future = call->promise.get_future();
        auto op = std::make_shared<TransferOp>(std::move(io), data, size, call);
        // Always posted, never run on the caller's thread.
        boost::asio::post(GetContext(), [op] {
            Call::ArmDeadline(op->call_, [io = op->io_] { CancelAll(*io); });
            op->Next();
        });
        return future;
    }

    TransferOp(std::shared_ptr<Guarded<IoObject>> io, Pointer data, std::size_t size, std::shared_ptr<Call> call)
        : io_(std::move(io)), data_(data), size_(size), call_(std::move(call))
    {
    }

private:
    void Next()
    {
        Call::StartPiece(call_, [self = this->shared_from_this()] {
            const std::size_t piece = std::min(self->size_ - self->moved_, kMaxPiece);
            auto handler = AsContinuation([self](const boost::system::error_code& error, std::size_t count) {
                self->Done(error, count);
            });
            const auto where = boost::asio::buffer(self->data_ + self->moved_, piece);
            self->io_->WithLoss([&](IoObject& object, const boost::system::error_code& lost) {
                if (lost)
                    boost::asio::post(GetContext(), [handler = std::move(handler), lost]() mutable { handler(lost, 0); });
                else if constexpr (Reading)
                    object.async_read_some(where, std::move(handler));
                else
                    object.async_write_some(where, std::move(handler));
            });
        });
    }

    void Done(const boost::system::error_code& error, std::size_t count)
    {
        moved_ += count;
        if (error) {
            io_->NoteFailure(error);
            return Call::Finish(call_, std::unexpected(error));
        }
        if (count == 0 || moved_ == size_)
            return Call::Finish(call_, moved_);
        Next();
    }

    std::shared_ptr<Guarded<IoObject>> io_;
    Pointer data_;
    std::size_t size_;
    std::size_t moved_ = 0;
    std::shared_ptr<Call> call_;
};

template <typename IoObject>
std::future<Expected<std::size_t>> StreamAsyncRead(std::shared_ptr<Guarded<IoObject>> io, void* buffer, std::size_t size,
                                                   float timeout)
{
    return TransferOp<IoObject, true>::Start(std::move(io), static_cast<unsigned char*>(buffer), size, timeout);
}

template <typename IoObject>
std::future<Expected<std::size_t>> StreamAsyncWrite(std::shared_ptr<Guarded<IoObject>> io, const void* data,
                                                    std::size_t size, float timeout)
{
    return TransferOp<IoObject, false>::Start(std::move(io), static_cast<const unsigned char*>(data), size,
                                              timeout);
}

// Reads into a buffer of its own until the delimiter arrives. Each piece asks
// for the larger of 512 bytes and the buffer's free capacity, at most 65536,
// so bytes that follow the delimiter in the same burst are part of the text.
template <typename IoObject>
class ReadUntilOp : public std::enable_shared_from_this<ReadUntilOp<IoObject>> {
public:
    using Call = TimedCall<std::string>;

    static std::future<Expected<std::string>> Start(std::shared_ptr<Guarded<IoObject>> io, char delimiter,
                                                    float timeout)
    {
        auto call = std::make_shared<Call>(timeout);
        auto future = call->promise.get_future();
        auto op = std::make_shared<ReadUntilOp>(std::move(io), delimiter, call);
        boost::asio::post(GetContext(), [op] {
            Call::ArmDeadline(op->call_, [io = op->io_] { CancelAll(*io); });
            op->Next();
        });
        return future;
    }

    ReadUntilOp(std::shared_ptr<Guarded<IoObject>> io, char delimiter, std::shared_ptr<Call> call)
        : io_(std::move(io)), delimiter_(delimiter), call_(std::move(call))
    {
    }

private:
    void Next()
    {
        Call::StartPiece(call_, [self = this->shared_from_this()] {
            const std::size_t room = self->buffer_.capacity() - self->buffer_.size();
            const std::size_t piece = std::min(std::max<std::size_t>(512, room), kMaxPiece);
            auto handler = AsContinuation(
                [self](const boost::system::error_code& error, std::size_t count) { self->Done(error, count); });
            self->io_->WithLoss([&](IoObject& object, const boost::system::error_code& lost) {
                if (lost)
                    boost::asio::post(GetContext(), [handler = std::move(handler), lost]() mutable { handler(lost, 0); });
                else
                    object.async_read_some(self->buffer_.prepare(piece), std::move(handler));
            });
        });
    }

    void Done(const boost::system::error_code& error, std::size_t count)
    {
        const std::size_t searched = buffer_.size();
        buffer_.commit(count);
        if (error) {
            io_->NoteFailure(error);
            return Call::Finish(call_, std::unexpected(error));
        }
        const auto* bytes = static_cast<const char*>(buffer_.data().data());
        if (std::memchr(bytes + searched, delimiter_, count) != nullptr)
            return Call::Finish(call_, std::string(bytes, buffer_.size()));
        Next();
    }

    std::shared_ptr<Guarded<IoObject>> io_;
    char delimiter_;
    std::shared_ptr<Call> call_;
    boost::asio::streambuf buffer_;
};

template <typename IoObject>
std::future<Expected<std::string>> StreamAsyncReadUntil(std::shared_ptr<Guarded<IoObject>> io, char delimiter, float timeout)
{
    return ReadUntilOp<IoObject>::Start(std::move(io), delimiter, timeout);
}

// What a TimedStream keeps: its timeout and the timed operations on its I/O
// object.
class StreamEngine {
public:
    virtual ~StreamEngine() = default;

    std::atomic<float> timeout{2.0f};

    virtual std::future<Expected<std::size_t>> WriteAsync(const void* data, std::size_t size) = 0;
    virtual std::future<Expected<std::size_t>> ReadAsync(void* buffer, std::size_t size) = 0;
    virtual std::future<Expected<std::string>> ReadUntilAsync(char delimiter) = 0;
};

template <typename IoObject>
class StreamCore : public StreamEngine {
public:
    StreamCore() : io(std::make_shared<Guarded<IoObject>>(GetContext())) {}

    const std::shared_ptr<Guarded<IoObject>> io;

    std::future<Expected<std::size_t>> WriteAsync(const void* data, std::size_t size) final
    {
        return StreamAsyncWrite(io, data, size, timeout.load());
    }
    std::future<Expected<std::size_t>> ReadAsync(void* buffer, std::size_t size) final
    {
        return StreamAsyncRead(io, buffer, size, timeout.load());
    }
    std::future<Expected<std::string>> ReadUntilAsync(char delimiter) final
    {
        return StreamAsyncReadUntil(io, delimiter, timeout.load());
    }
};

} // namespace qel::detail
