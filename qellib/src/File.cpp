#include "qel/File.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qel {
namespace {

boost::system::error_code Errno(int value = errno) noexcept
{
    return {value, boost::system::system_category()};
}

} // namespace

File::~File()
{
    Close();
}

File::File(File&& other) noexcept : fd_(other.fd_), mode_(other.mode_)
{
    other.fd_ = -1;
    other.mode_ = FileMode::NotOpen;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        mode_ = other.mode_;
        other.fd_ = -1;
        other.mode_ = FileMode::NotOpen;
    }
    return *this;
}

bool File::Open(std::string_view path, FileMode mode, boost::system::error_code& ec)
{
    Close();
    mode_ = FileMode::NotOpen;
    int flags = O_CLOEXEC;
    switch (mode) {
    case FileMode::Read: flags |= O_RDONLY; break;
    case FileMode::Write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case FileMode::WriteNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    default: ec = Errno(EINVAL); return false;
    }
    const std::string name(path);
    fd_ = ::open(name.c_str(), flags, 0666);
    if (fd_ < 0) {
        ec = Errno();
        return false;
    }
    ec.clear();
    mode_ = mode;
    return true;
}

std::string File::Read(std::size_t count, boost::system::error_code& ec)
{
    if (count == 0) {
        count = GetRemainingBytes(ec);
        if (ec || count == 0)
            return {};
    }
    std::string bytes(count, '\0');
    bytes.resize(Read(bytes.data(), count, ec));
    return bytes;
}

std::size_t File::Read(void* buffer, std::size_t count, boost::system::error_code& ec)
{
    const ssize_t got = ::read(fd_, buffer, count);
    if (got < 0) {
        ec = Errno();
        return 0;
    }
    ec.clear();
    return static_cast<std::size_t>(got);
}

bool File::Write(const void* data, std::size_t count, boost::system::error_code& ec)
{
    const ssize_t put = ::write(fd_, data, count);
    if (put < 0) {
        ec = Errno();
        return false;
    }
    // One call, as the system allows: a short write is a failure of the disk.
    if (static_cast<std::size_t>(put) != count) {
        ec = Errno(ENOSPC);
        return false;
    }
    ec.clear();
    return true;
}

bool File::Write(std::string_view text, boost::system::error_code& ec)
{
    return Write(text.data(), text.size(), ec);
}

std::size_t File::GetSize(boost::system::error_code& ec) const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        ec = Errno();
        return 0;
    }
    ec.clear();
    return static_cast<std::size_t>(info.st_size);
}

std::size_t File::GetPosition(boost::system::error_code& ec) const
{
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) {
        ec = Errno();
        return 0;
    }
    ec.clear();
    return static_cast<std::size_t>(position);
}

std::size_t File::GetRemainingBytes(boost::system::error_code& ec) const
{
    const std::size_t size = GetSize(ec);
    if (ec)
        return 0;
    const std::size_t position = GetPosition(ec);
    if (ec || position > size)
        return 0;
    return size - position;
}

void File::Close() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void MakeDirectory(std::string_view path, boost::system::error_code& ec)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path), error);
    ec = error ? Errno(error.value()) : boost::system::error_code();
}

std::vector<std::string> GetDirectoryItems(std::string_view path, boost::system::error_code& ec)
{
    const std::string name(path);
    DIR* folder = ::opendir(name.c_str());
    if (!folder) {
        ec = Errno();
        return {};
    }
    std::vector<std::string> items;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view item = entry->d_name;
        if (item != "." && item != "..")
            items.emplace_back(item);
    }
    ::closedir(folder);
    return items;
}

std::string GetWorkingDirectory(boost::system::error_code& ec)
{
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    if (error) {
        ec = Errno(error.value());
        return {};
    }
    return current.string();
}

void SetWorkingDirectory(std::string_view path, boost::system::error_code& ec)
{
    const std::string name(path);
    ec = ::chdir(name.c_str()) == 0 ? boost::system::error_code() : Errno();
}

std::string SystemErrorText(int error)
{
    return std::system_category().message(error);
}

} // namespace qel
