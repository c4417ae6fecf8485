#pragma once

#include <qel/Mutex.hpp>

#include <string_view>

namespace qel {

// A mutex shared by every process that names it, used to let one instance of
// the program run at a time. It rests on QELLIB's system mutex (an advisory
// lock on a lock file): the system frees it when its owner ends, also after a
// crash, so it is never found abandoned. It is owned by the thread that
// acquired it: that thread acquires it again, through this object or another
// of the same name, and each acquisition needs its unlock.
class InterprocessNamedMutex final {
public:
    // Creates or opens the mutex; throws qel::Error("failed to create mutex
    // object: ...") when the system cannot.
    explicit InterprocessNamedMutex(std::string_view name);
    InterprocessNamedMutex(const InterprocessNamedMutex&) = delete;
    InterprocessNamedMutex& operator=(const InterprocessNamedMutex&) = delete;

    // True when acquired, false while another process or another thread
    // holds it; throws qel::Error() when the attempt itself fails, after
    // logging why.
    bool try_lock();
    void unlock() noexcept;

private:
    SystemMutex mutex_;
};

} // namespace qel
