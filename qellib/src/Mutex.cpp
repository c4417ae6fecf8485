#include "qel/Mutex.hpp"

#include "qel/Context.hpp"
#include "qel/File.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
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

// Lock files are told apart by the file itself (device and inode): that is
// what flock locks, whatever path or name led to it.
struct SystemMutex::SharedLock {
    struct Key {
        dev_t device;
        ino_t inode;
        auto operator<=>(const Key&) const = default;
    };

    // The shared locks of this process by lock file, each dropped from the
    // table when its last object lets go. Never destroyed, so that a mutex
    // with static storage may still let go at exit.
    //
    // A forked child inherits the table, but the locks in it are the
    // parent's (their in-process owner is a thread of the parent): the child
    // advances `generation`, and an entry of an earlier generation is stale,
    // never shared, replaced when the child opens that file itself. Between
    // fork and exec only async-signal-safe work is allowed, so the child's
    // fork handler must not touch the allocator (another thread of the
    // parent may have held its lock at the fork): it only counts.
    struct Entry {
        std::weak_ptr<SharedLock> lock;
        std::uint64_t generation = 0;
    };
    struct Table {
        std::mutex mutex;
        std::map<Key, Entry> locks;
        std::uint64_t generation = 0;
    };
    static Table& Locks();

    // The shared lock of the file open on `descriptor`, taking the descriptor
    // over: closed when this process already shares a lock of that file.
    static std::shared_ptr<SharedLock> OfFile(int descriptor, boost::system::error_code& ec);

    SharedLock(int descriptor, std::optional<Key> fileKey) noexcept : fd(descriptor), key(fileKey) {}
    ~SharedLock();
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    const int fd;
    const std::optional<Key> key;  // absent for an unnamed mutex, found in no table

    // Lock order: Table::mutex is never taken while holding this one.
    std::mutex mutex;
    std::condition_variable released;  // signalled when owner becomes empty
    std::thread::id owner;             // empty while no thread of this process owns it
    std::size_t count = 0;             // the owner's locks, over all objects
};

SystemMutex::SharedLock::Table& SystemMutex::SharedLock::Locks()
{
    static Table* const table = [] {
        auto* made = new Table;
        // A child forked while another thread held the table would wait on
        // it forever; and the child's objects must not join the parent's
        // locks, whose in-process owner is a thread of the parent.
        ::pthread_atfork([] { Locks().mutex.lock(); }, [] { Locks().mutex.unlock(); },
                         [] {
                             ++Locks().generation;
                             Locks().mutex.unlock();
                         });
        return made;
    }();
    return *table;
}

std::shared_ptr<SystemMutex::SharedLock> SystemMutex::SharedLock::OfFile(int descriptor,
                                                                         boost::system::error_code& ec)
{
    struct stat file {};
    if (::fstat(descriptor, &file) != 0) {
        ec = Errno();
        ::close(descriptor);
        return nullptr;
    }
    const Key fileKey{file.st_dev, file.st_ino};
    Table& table = Locks();
    std::lock_guard guard(table.mutex);
    try {
        Entry& slot = table.locks[fileKey];
        if (slot.generation == table.generation) {
            if (auto shared = slot.lock.lock()) {
                ::close(descriptor);
                return shared;
            }
        }
        auto shared = std::make_shared<SharedLock>(descriptor, fileKey);
        slot = Entry{shared, table.generation};
        return shared;
    } catch (const std::bad_alloc&) {
        ::close(descriptor);
        throw;
    }
}

SystemMutex::SharedLock::~SharedLock()
{
    if (key) {
        Table& table = Locks();
        std::lock_guard guard(table.mutex);
        // The slot may already serve a newer lock of the same file.
        if (const auto slot = table.locks.find(*key); slot != table.locks.end() && slot->second.lock.expired())
            table.locks.erase(slot);
    }
    ::close(fd);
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
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            ec = Errno();
            return mutex;
        }
        ec.clear();
        mutex.lock_ = SharedLock::OfFile(fd, ec);
    } catch (const std::bad_alloc&) {
        ec = Errno(ENOMEM);
    }
    return mutex;
}

SystemMutex::SystemMutex() noexcept
{
    // An anonymous file gives a lock that only this object can name.
    const int fd = ::memfd_create("qel-system-mutex", MFD_CLOEXEC);
    if (fd >= 0) {
        try {
            lock_ = std::make_shared<SharedLock>(fd, std::nullopt);
        } catch (const std::bad_alloc&) {
            ::close(fd);
        }
    }
    if (!lock_)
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
    if (!lock_)
        return;
    // A mutex let go while locked through it gives those locks up, whichever
    // thread lets it go; the file's lock ends with its owner's last lock.
    {
        std::lock_guard guard(lock_->mutex);
        if (depth_ > 0) {
            lock_->count -= std::exchange(depth_, 0);
            if (lock_->count == 0) {
                lock_->owner = std::thread::id();
                if (FlockRetrying(lock_->fd, LOCK_UN) != 0)
                    LogMessage(fmt::format("sys mutex unlock err: {}", SystemErrorText(errno)),
                               LogLevel::OperationFailure);
                lock_->released.notify_all();
            }
        }
    }
    lock_.reset();
}

SystemMutex::SystemMutex(SystemMutex&& other) noexcept
    : lock_(std::move(other.lock_)), depth_(std::exchange(other.depth_, 0))
{
}

SystemMutex& SystemMutex::operator=(SystemMutex&& other) noexcept
{
    if (this != &other) {
        Release();
        lock_ = std::move(other.lock_);
        depth_ = std::exchange(other.depth_, 0);
    }
    return *this;
}

void SystemMutex::lock() noexcept
{
    if (!lock_)
        return;
    const auto self = std::this_thread::get_id();
    std::unique_lock guard(lock_->mutex);
    if (lock_->owner != self) {
        // Other threads of this process wait here; the owner passes.
        lock_->released.wait(guard, [&] { return lock_->owner == std::thread::id(); });
        lock_->owner = self;
        // Other processes are waited for without holding the in-process
        // state, which the owner's record already keeps for this thread.
        guard.unlock();
        const int result = FlockRetrying(lock_->fd, LOCK_EX);
        const int error = errno;
        guard.lock();
        if (result != 0)
            LogMessage(fmt::format("sys mutex lock err: {}", SystemErrorText(error)), LogLevel::OperationFailure);
    }
    ++lock_->count;
    ++depth_;
}

bool SystemMutex::try_lock() noexcept
{
    boost::system::error_code error;
    return try_lock(error);
}

bool SystemMutex::try_lock(boost::system::error_code& ec) noexcept
{
    ec.clear();
    if (!lock_)
        return false;
    const auto self = std::this_thread::get_id();
    std::lock_guard guard(lock_->mutex);
    if (lock_->owner != self) {
        if (lock_->owner != std::thread::id())
            return false;  // another thread of this process owns it
        if (FlockRetrying(lock_->fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                ec = Errno();
            return false;
        }
        lock_->owner = self;
    }
    ++lock_->count;
    ++depth_;
    return true;
}

void SystemMutex::unlock() noexcept
{
    if (!lock_)
        return;
    std::lock_guard guard(lock_->mutex);
    // Only the owner releases, as with the system's mutexes, and only what
    // it took through this object.
    if (lock_->owner != std::this_thread::get_id() || depth_ == 0) {
        LogMessage(fmt::format("sys mutex unlock err: {}", SystemErrorText(EPERM)), LogLevel::OperationFailure);
        return;
    }
    --depth_;
    if (--lock_->count == 0) {
        lock_->owner = std::thread::id();
        if (FlockRetrying(lock_->fd, LOCK_UN) != 0)
            LogMessage(fmt::format("sys mutex unlock err: {}", SystemErrorText(errno)), LogLevel::OperationFailure);
        lock_->released.notify_all();
    }
}

} // namespace qel
