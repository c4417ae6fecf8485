#pragma once

#include "qel/Export.hpp"

#include <boost/system/error_code.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qel {

// An in-process exclusive lock.
class QEL_API Mutex final {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    std::mutex mutex_;
};

// A lock shared by processes through its name: an advisory lock (flock) on a
// lock file named after the mutex in $XDG_RUNTIME_DIR, or in a per-user
// folder below /tmp. The system releases the lock when its owner ends, so a
// crashed owner frees it and a mutex is never found abandoned.
//
// Like the system mutexes it stands for, it also excludes the threads of this
// process that share one object: the owning thread may take it again (each
// lock needs its unlock), other threads wait. An advisory lock alone would let
// every thread holding the descriptor in at once.
//
// The constructors never throw: a named mutex that cannot be made falls back
// to an unnamed one (a lock private to this object), and failures of lock
// and unlock are logged through the library's log hook.
class QEL_API SystemMutex final {
public:
    SystemMutex() noexcept;
    explicit SystemMutex(std::string_view name) noexcept;
    ~SystemMutex();
    SystemMutex(SystemMutex&& other) noexcept;
    SystemMutex& operator=(SystemMutex&& other) noexcept;
    SystemMutex(const SystemMutex&) = delete;
    SystemMutex& operator=(const SystemMutex&) = delete;

    // Opens the named mutex, reporting the failure instead of falling back.
    static SystemMutex OpenNamed(std::string_view name, boost::system::error_code& ec) noexcept;
    // The lock file of a name: characters other than letters, digits, '-',
    // '_' and '.' are written as %XX, so a name never leaves the folder.
    static std::string LockFilePath(std::string_view name);

    void lock() noexcept;
    bool try_lock() noexcept;
    // Non-blocking attempt that reports a failure other than "held elsewhere".
    bool try_lock(boost::system::error_code& ec) noexcept;
    void unlock() noexcept;

    bool HasHandle() const noexcept { return fd_ >= 0; }

private:
    struct NoHandle {};
    explicit SystemMutex(NoHandle) noexcept;

    // The owning thread and its lock count; made with the descriptor.
    struct ThreadOwnership;
    bool MakeOwnership() noexcept;
    // Gives up what this thread still holds and closes the descriptor.
    void Release() noexcept;

    int fd_ = -1;
    std::unique_ptr<ThreadOwnership> owner_;
};

} // namespace qel
