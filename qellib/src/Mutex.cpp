#include "qel/Mutex.hpp"

#include "qel/Context.hpp"
#include "qel/File.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

namespace qel {
namespace {

boost::system::error_code Errno(int value = errno) noexcept
{
    return {value, boost::system::system_category()};
}

std::string LockFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return runtime;
    // A folder per user, so that another user cannot pre-create our files.
    return fmt::format("/tmp/qel-locks-{}", ::getuid());
}

int FlockRetrying(int fd, int operation) noexcept
{
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

struct SystemMutex::ThreadOwnership {
    std::recursive_mutex threads;  // held by the owning thread while it owns
    std::size_t depth = 0;         // locks not yet unlocked (owner only)
    std::atomic<std::thread::id> owner{};
};

bool SystemMutex::MakeOwnership() noexcept
{
    try {
        owner_ = std::make_unique<ThreadOwnership>();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void Mutex::lock()
{
    mutex_.lock();
}

bool Mutex::try_lock()
{
    return mutex_.try_lock();
}

void Mutex::unlock()
{
    mutex_.unlock();
}

std::string SystemMutex::LockFilePath(std::string_view name)
{
    std::string file;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || (c == '.' && !file.empty()))
            file.push_back(c);
        else
            file += fmt::format("%{:02X}", byte);
    }
    return fmt::format("{}/{}.lock", LockFolder(), file);
}

SystemMutex SystemMutex::OpenNamed(std::string_view name, boost::system::error_code& ec) noexcept
{
    SystemMutex mutex{NoHandle{}};
    try {
        const std::string folder = LockFolder();
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            ec = Errno();
            return mutex;
        }
        const std::string path = LockFilePath(name);
        mutex.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        ec = mutex.fd_ < 0 ? Errno() : boost::system::error_code();
        if (mutex.fd_ >= 0 && !mutex.MakeOwnership()) {
            ::close(std::exchange(mutex.fd_, -1));
            ec = Errno(ENOMEM);
        }
    } catch (const std::bad_alloc&) {
        ec = Errno(ENOMEM);
    }
    return mutex;
}

SystemMutex::SystemMutex(NoHandle) noexcept {}

SystemMutex::SystemMutex() noexcept
{
    // An anonymous file gives a lock that only this object can name.
    fd_ = ::memfd_create("qel-system-mutex", MFD_CLOEXEC);
    if (fd_ >= 0 && !MakeOwnership())
        ::close(std::exchange(fd_, -1));
    if (fd_ < 0)
        LogMessage("Unnamed system mutex could not be created", LogLevel::OperationFailure);
}

SystemMutex::SystemMutex(std::string_view name) noexcept
{
    boost::system::error_code error;
    *this = OpenNamed(name, error);
    if (error) {
        LogMessage("system mutex could not be constructed", LogLevel::OperationFailure);
        *this = SystemMutex();
    }
}

SystemMutex::~SystemMutex()
{
    Release();
}

void SystemMutex::Release() noexcept
{
    // A mutex still held by the thread that lets it go: the in-process lock
    // must not be destroyed while locked. Closing the descriptor frees the
    // lock for other processes.
    if (owner_ && owner_->owner.load() == std::this_thread::get_id()) {
        for (; owner_->depth > 0; --owner_->depth)
            owner_->threads.unlock();
        owner_->owner.store(std::thread::id());
    }
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

SystemMutex::SystemMutex(SystemMutex&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owner_(std::move(other.owner_))
{
}

SystemMutex& SystemMutex::operator=(SystemMutex&& other) noexcept
{
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        owner_ = std::move(other.owner_);
    }
    return *this;
}

void SystemMutex::lock() noexcept
{
    if (fd_ < 0)
        return;
    // Other threads of this process wait here; the owner passes.
    owner_->threads.lock();
    if (owner_->depth++ > 0)
        return;
    owner_->owner.store(std::this_thread::get_id());
    if (FlockRetrying(fd_, LOCK_EX) != 0)
        LogMessage(fmt::format("sys mutex lock err: {}", SystemErrorText(errno)), LogLevel::OperationFailure);
}

bool SystemMutex::try_lock() noexcept
{
    boost::system::error_code error;
    return try_lock(error);
}

bool SystemMutex::try_lock(boost::system::error_code& ec) noexcept
{
    ec.clear();
    if (fd_ < 0)
        return false;
    if (!owner_->threads.try_lock())
        return false;  // another thread of this process owns it
    if (owner_->depth == 0) {
        if (FlockRetrying(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                ec = Errno();
            owner_->threads.unlock();
            return false;
        }
        owner_->owner.store(std::this_thread::get_id());
    }
    ++owner_->depth;
    return true;
}

void SystemMutex::unlock() noexcept
{
    if (fd_ < 0)
        return;
    // Only the owner releases, as with the system's mutexes.
    if (owner_->owner.load() != std::this_thread::get_id()) {
        LogMessage(fmt::format("sys mutex unlock err: {}", SystemErrorText(EPERM)), LogLevel::OperationFailure);
        return;
    }
    if (--owner_->depth == 0) {
        owner_->owner.store(std::thread::id());
        if (FlockRetrying(fd_, LOCK_UN) != 0)
            LogMessage(fmt::format("sys mutex unlock err: {}", SystemErrorText(errno)), LogLevel::OperationFailure);
    }
    owner_->threads.unlock();
}

} // namespace qel
