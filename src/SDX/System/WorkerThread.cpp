/*
 * Every worker body runs under RunWorkerBody, which names the thread and catches whatever escapes.
 * WorkerThread wraps a std::jthread whose lambda owns the name, the body and the handler, and
 * passes the body the thread's stop token.
 */
#include "SDX/System/WorkerThread.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/System/ThreadName.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace qel {

namespace {

// An exception from the handler or from formatting the log line is swallowed, because leaving this
// noexcept function would terminate the program.
void ReportFailure(std::string_view name, const WorkerFailureHandler& onFailure, const std::exception* error) noexcept
{
    try {
        if (onFailure) {
            onFailure(error);
            return;
        }
        LogError(std::string_view(
            fmt::format("The thread \"{}\" failed: {}", name, error != nullptr ? error->what() : "unknown exception")));
    } catch (...) {
        // The handler or the log failed in turn: nothing is left to tell.
    }
}

} // namespace

void RunWorkerBody(std::string_view name, const std::function<void()>& body,
                   const WorkerFailureHandler& onFailure) noexcept
{
    SetCurrentThreadName(name);
    try {
        body();
    } catch (const std::exception& error) {
        ReportFailure(name, onFailure, &error);
    } catch (...) {
        ReportFailure(name, onFailure, nullptr);
    }
}

WorkerThread::WorkerThread(std::string name, Body body, WorkerFailureHandler onFailure)
{
    // Checked before the thread starts, so a refused name or an empty body starts nothing.
    Verify(name.starts_with("SDX2: "), "A worker thread's name begins with \"SDX2: \"");
    Verify(static_cast<bool>(body), "A worker thread needs a body");
    thread_ = std::jthread([name = std::move(name), body = std::move(body),
                            onFailure = std::move(onFailure)](std::stop_token stop) {
        RunWorkerBody(name, [&] { body(stop); }, onFailure);
    });
}

WorkerThread::~WorkerThread()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    // A join from the worker itself would fail with a deadlock error, so the thread is detached to
    // end on its own.
    if (IsCurrent())
        thread_.detach();
    else
        thread_.join();
}

void WorkerThread::Stop()
{
    if (!thread_.joinable())
        return;
    if (IsCurrent())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    thread_.request_stop();
    thread_.join();
}

} // namespace qel
