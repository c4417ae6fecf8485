#pragma once

#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace qel {

// What a worker's owner does with a failure that reached the worker's last
// catch: `error` is the exception, or null for a throw that is no
// std::exception. Runs on the worker thread, so it may only touch what the
// owner shares with the worker (atomics, state under a lock, the log).
using WorkerFailureHandler = std::function<void(const std::exception* error)>;

// The outermost frame of every thread the program starts: names the thread
// (see SetCurrentThreadName) and runs `body` under a last catch, so that an
// exception never reaches std::terminate. A failure goes to `onFailure`
// when given, otherwise to the log as "The thread "<name>" failed: <what>".
// For threads whose std::thread or std::jthread belongs to someone else (a
// pool of helpers, a thread the application owns).
void RunWorkerBody(std::string_view name, const std::function<void()>& body,
                   const WorkerFailureHandler& onFailure = {}) noexcept;

// One worker thread with an owner: started by the constructor, told to stop
// through its std::stop_token, joined by Stop and by the destructor, its
// body run by RunWorkerBody. The name is the one the log and the debugger
// show and follows the program's scheme, "SDX2: <what it does>".
//
// Easy to break: the body must watch its stop token (a sleep or a wait
// that ignores it holds Stop and the owner's destructor for its whole
// length; use std::condition_variable_any's waits that take the token).
// Declare the WorkerThread after every member its body uses, so that it is
// destroyed, and the thread joined, before they are.
class WorkerThread final {
public:
    using Body = std::function<void(std::stop_token stop)>;

    WorkerThread() noexcept = default;
    // Starts the thread. Throws qel::Error for a name outside the scheme
    // and std::system_error when the system cannot make a thread.
    WorkerThread(std::string name, Body body, WorkerFailureHandler onFailure = {});
    // Stop(); from the worker itself (its body dropped its owner) the
    // thread is left to end on its own instead of joining itself.
    ~WorkerThread();

    WorkerThread(WorkerThread&&) noexcept = default;
    // Stops and joins a thread this object still had first.
    WorkerThread& operator=(WorkerThread&&) noexcept = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // True from the start until Stop has joined the thread (also after the
    // body has returned on its own).
    bool Joinable() const noexcept { return thread_.joinable(); }
    // True when called on the worker itself: for an owner that must refuse,
    // there, a wait only the worker could end.
    bool IsCurrent() const noexcept { return thread_.get_id() == std::this_thread::get_id(); }
    void RequestStop() noexcept { thread_.request_stop(); }
    // Requests the stop and waits for the body to return; nothing when no
    // thread runs. Called from the worker itself it throws std::system_error
    // (resource_deadlock_would_occur) and requests nothing.
    void Stop();

private:
    std::jthread thread_;
};

} // namespace qel
