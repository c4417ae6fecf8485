/*
 * Wraps one POSIX file descriptor and its path. The constructor opens, and the destructor, every
 * reopen and move assignment close first. A moved-from File keeps descriptor -1 and mode None, so
 * its destructor closes nothing. Reads and writes loop until all bytes are done, retrying calls
 * interrupted by signals. Failures throw Error with the system message and the path.
 */
#include "SDX/Filesystem/File.hpp"

#include "SDX/Base/Error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace qel::fs {
namespace {

[[noreturn]] void ThrowIoError(std::string_view what, const std::string& path, int code)
{
    throw Error(fmt::format("{}: {}\nFILE: {}", what, FormatSystemError(static_cast<unsigned long>(code)), path));
}

} // namespace

File::File(std::string path, FileMode mode)
    : path_(std::move(path))
{
    Open(mode);
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_))
    , handle_(std::exchange(other.handle_, -1))
    , mode_(std::exchange(other.mode_, FileMode::None))
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        Close();
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, -1);
        mode_ = std::exchange(other.mode_, FileMode::None);
    }
    return *this;
}

File::~File()
{
    Close();
}

void File::Open(FileMode mode)
{
    // Reopening the same object closes the previous descriptor first, so it is not left open.
    Close();
    // O_CLOEXEC keeps the descriptor from passing into programs this process executes.
    int flags = O_CLOEXEC;
    switch (mode) {
    case FileMode::Read:
        flags |= O_RDONLY;
        break;
    case FileMode::Write:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case FileMode::CreateNew:
        // O_EXCL makes the open fail when the path already exists.
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    default:
        Verify(false, fmt::format("invalid file mode ({})", static_cast<int>(mode)));
    }
    int fd;
    do {
        // The 0666 permissions are further reduced by the process umask when the file is created.
        fd = ::open(path_.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    // A directory opens read-only on this platform but is no file to read.
    if (fd >= 0 && mode == FileMode::Read) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        throw Error(fmt::format("Failed to open file with path: \"{}\"", path_));
    handle_ = fd;
    mode_ = mode;
}

std::string File::Read(std::size_t count)
{
    if (count == 0) {
        const std::size_t size = GetSize();
        const std::size_t position = GetPosition();
        // Count 0 means the rest of the file: size 100 at position 40 reads 60 bytes, and at or
        // past the end it reads none.
        count = size > position ? size - position : 0;
    }
    std::string data(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(handle_, data.data() + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowIoError("Failed to read file", path_, errno);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);
    return data;
}

void File::Write(std::string_view data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(handle_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowIoError("Failed to write file", path_, errno);
        }
        // After a short write the loop goes on from where it stopped instead of failing.
        done += static_cast<std::size_t>(n);
    }
}

std::size_t File::GetSize() const
{
    struct stat info {};
    // Without an open descriptor the size comes from the path, so it also answers for a closed
    // File.
    const int result = handle_ >= 0 ? ::fstat(handle_, &info) : ::stat(path_.c_str(), &info);
    if (result != 0)
        ThrowIoError("Failed to read file", path_, errno);
    return static_cast<std::size_t>(info.st_size);
}

std::size_t File::GetPosition() const
{
    const off_t position = ::lseek(handle_, 0, SEEK_CUR);
    if (position < 0)
        ThrowIoError("Failed to read file", path_, errno);
    return static_cast<std::size_t>(position);
}

void File::Close() noexcept
{
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
}

void File::SetWorkingDirectory(std::string_view path)
{
    // The copy gives chdir a null-terminated string, which a string_view need not be.
    const std::string copy(path);
    if (::chdir(copy.c_str()) != 0)
        ThrowIoError("Failed to set working directory", copy, errno);
}

} // namespace qel::fs
