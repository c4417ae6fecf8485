#pragma once

#include "qel/Export.hpp"

#include <boost/system/error_code.hpp>

#include <cstddef>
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
// Like the system mutexes it stands for, it is owned by the thread that
// acquired it, whichever object of that name it went through: the owning
// thread may take it again through any of them (each lock needs its unlock
// on the object that took it), other threads of this process wait. An
// advisory lock alone would let every thread holding the descriptor in at
// once, and would make a second object of one name block its own owner.
// Within the process the objects of one lock file therefore share one
// descriptor and one record of the owning thread; an unnamed mutex shares
// them with nobody. An object destroyed or replaced while locked gives up the
// locks taken through it, on whichever thread that happens.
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
    // Refused (and logged) unless the calling thread took it through this
    // object.
    void unlock() noexcept;

    bool HasHandle() const noexcept { return lock_ != nullptr; }

private:
    struct NoHandle {};
    explicit SystemMutex(NoHandle) noexcept {}

    // The descriptor of one lock file and the thread that owns it, shared by
    // this process's objects of that file.
    struct SharedLock;

    // Gives up the locks taken through this object and lets go of the
    // shared lock.
    void Release() noexcept;

    std::shared_ptr<SharedLock> lock_;
    std::size_t depth_ = 0;  // locks taken through this object, not yet unlocked
};

} // namespace qel
