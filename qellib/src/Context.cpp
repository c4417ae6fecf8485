#include "qel/Context.hpp"

#include "ContextInternal.hpp"
#include "ErrorCategory.hpp"
#include "ProcessorInternal.hpp"
#include "VisaInternal.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <fmt/format.h>

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace qel {
namespace {

constexpr std::size_t kWorkerCount = 4;

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

// Start and stop run under one mutex, so concurrent first callers cannot
// start two contexts and a stop cannot overlap a start; a caller that comes
// while the first one is still starting waits on the mutex until it is done.
struct ContextState {
    std::mutex lock;
    int useCount = 0;  // starts not yet matched by a stop
    std::unique_ptr<boost::asio::io_context> context;
    std::optional<WorkGuard> guard;
    std::array<std::thread, kWorkerCount> workers;
    std::atomic<boost::asio::io_context*> running{nullptr};

    ~ContextState()
    {
        // A host that forgot its last ShutdownContext: stop the workers
        // instead of letting joinable threads end the process at unload.
        if (context)
            Stop();
    }

    void Start();
    void Stop();
};

ContextState& State()
{
    static ContextState state;
    return state;
}

thread_local bool isContextWorker = false;

std::string WorkerName(std::size_t index)
{
    return fmt::format("ASIO Context {}", index);
}

void ContextWorkerThread(boost::asio::io_context& context, int index)
{
    isContextWorker = true;
    SetThreadName(WorkerName(static_cast<std::size_t>(index)));
    // Every transfer runs on a worker. Writing to a pipe or socket descriptor
    // whose reader has gone raises SIGPIPE, which would end the whole host
    // process; blocked here, the write fails with EPIPE instead and the
    // stream reports the peer gone. (Sockets of the TCP stream already send
    // without the signal; descriptors adopted by a HandleStream do not.)
    sigset_t pipe;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        try {
            boost::system::error_code error;
            context.run(error);
            if (!error)
                return;
            throw boost::system::system_error(error);
        } catch (const std::exception& failure) {
            // A throwing completion handler must not take the worker down.
            LogMessage(fmt::format("The communications context failed unexpectedly: {}", failure.what()),
                       LogLevel::ContextFailure);
        } catch (...) {
            LogMessage("The communications context failed unexpectedly: unknown exception",
                       LogLevel::ContextFailure);
        }
    }
}

void ContextState::Start()
{
    detail::DetectX86Extensions();
    context = std::make_unique<boost::asio::io_context>();
    guard.emplace(context->get_executor());
    std::size_t started = 0;
    try {
        for (; started < kWorkerCount; ++started) {
            workers[started] = std::thread(ContextWorkerThread, std::ref(*context), static_cast<int>(started));
            // Named here, so the names are in place when the start returns
            // (the system keeps 15 characters; these have 14).
            ::pthread_setname_np(workers[started].native_handle(), WorkerName(started).c_str());
        }
    } catch (...) {
        // Undo the partial start so that a later call can try again.
        guard.reset();
        for (std::size_t i = 0; i < started; ++i)
            workers[i].join();
        context.reset();
        throw;
    }
    // A missing VISA library leaves VISA unavailable; the start goes on.
    detail::LoadVisaLibrary();
    running.store(context.get());
}

void ContextState::Stop()
{
    detail::UnloadVisaLibrary();
    running.store(nullptr);
    guard.reset();
    for (auto& worker : workers)
        if (worker.joinable())
            worker.join();
    context.reset();
}

} // namespace

void InitializeContext()
{
    auto& state = State();
    std::lock_guard lock(state.lock);
    if (state.useCount == 0)
        state.Start();
    ++state.useCount;
}

void ShutdownContext()
{
    auto& state = State();
    if (isContextWorker)
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "ShutdownContext on an I/O worker");
    std::lock_guard lock(state.lock);
    if (state.useCount == 0)
        return;
    if (--state.useCount == 0)
        state.Stop();
}

namespace detail {

boost::asio::io_context& GetContext()
{
    auto* context = State().running.load();
    if (!context)
        throw std::runtime_error("QEL API context has not been initialized.");
    return *context;
}

bool IsContextWorker() noexcept
{
    return isContextWorker;
}

} // namespace detail

void LogMessage(std::string_view, LogLevel) {}

void SetThreadName(std::string_view) {}

std::string GetThreadName()
{
    return {};
}

void Assert(bool condition, const char* message)
{
    if (!condition)
        throw std::runtime_error(message);
}

const boost::system::error_category& LibErrorCategory() noexcept
{
    static const detail::NamedErrorCategory category("qel", [](int value) {
        return value == static_cast<int>(LibError::NotInitialized) ? "library not initialized" : "unknown error";
    });
    return category;
}

boost::system::error_code make_error_code(LibError error) noexcept
{
    return {static_cast<int>(error), LibErrorCategory()};
}

} // namespace qel
