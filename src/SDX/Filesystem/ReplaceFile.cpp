#include "SDX/Filesystem/ReplaceFile.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel::fs {
namespace {

constexpr std::string_view kTemporarySuffix = ".saving";

[[noreturn]] void ThrowFileError(std::string_view what, const std::string& file, int error)
{
    throw Error(fmt::format("{} \"{}\": {}", what, file, FormatSystemError(static_cast<unsigned long>(error))));
}

// The file a replacement of path replaces: a symbolic link's target, else
// path itself.
std::string ReplacedFile(std::string_view path)
{
    const std::string given(path);
    std::error_code ignored;
    if (std::filesystem::is_symlink(given, ignored)) {
        const auto resolved = std::filesystem::canonical(given, ignored);
        if (!resolved.empty())
            return resolved.string();
    }
    return given;
}

std::string FolderOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : file.substr(0, slash);
}

// A number no other process knows before the file exists.
std::uint32_t Unpredictable()
{
    std::uint32_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<::ssize_t>(sizeof value))
        return value;
    // Entropy not yet available (early boot): still unique within the process.
    static std::atomic<std::uint32_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<std::uint32_t>(now) ^ (counter.fetch_add(1) * 2654435761u);
}

// The temporary of one replacement; removed again unless it was renamed
// into place.
class Temporary final {
public:
    Temporary(const std::string& file, ::mode_t mode)
    {
        for (int attempt = 0; fd_ < 0; ++attempt) {
            path_ = fmt::format("{}.{}-{}{}", file, ::getpid(), Unpredictable(), kTemporarySuffix);
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ < 0 && (errno != EEXIST || attempt >= 100)) {
                path_.clear();
                ThrowFileError("Cannot write", file, errno);
            }
        }
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    int Descriptor() const noexcept { return fd_; }

    // Flushes to the disk, closes and renames over file.
    void Commit(const std::string& file)
    {
        if (::fsync(fd_) != 0)
            ThrowFileError("Cannot write", file, errno);
        if (::close(std::exchange(fd_, -1)) != 0)
            ThrowFileError("Cannot write", file, errno);
        if (::rename(path_.c_str(), file.c_str()) != 0)
            ThrowFileError("Cannot replace", file, errno);
        path_.clear();
    }

private:
    std::string path_;
    int fd_ = -1;
};

// The writer's process id in the name of a temporary of the file named
// base ("<base>.<pid>-<n>.saving"); nothing for any other name.
std::optional<::pid_t> TemporaryWriter(std::string_view name, std::string_view base)
{
    if (name.size() <= base.size() + 1 + kTemporarySuffix.size() || !name.starts_with(base) ||
        name[base.size()] != '.' || !name.ends_with(kTemporarySuffix))
        return std::nullopt;
    const std::string_view middle =
        name.substr(base.size() + 1, name.size() - base.size() - 1 - kTemporarySuffix.size());
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 10 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid = middle.substr(0, dash);
    if (!digits(pid) || !digits(middle.substr(dash + 1)))
        return std::nullopt;
    const long long value = std::stoll(std::string(pid));
    if (value <= 0 || value > std::numeric_limits<::pid_t>::max())
        return std::nullopt;
    return static_cast<::pid_t>(value);
}

void RemoveAbandonedTemporaries(const std::filesystem::path& file)
{
    const std::string base = file.filename().string();
    if (base.empty())
        return;
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto writer = TemporaryWriter(name, base);
        if (!writer)
            continue;
        std::error_code ignored;
        if (!it->is_regular_file(ignored) || it->is_symlink(ignored))
            continue;
        // EPERM: the process runs under another user.
        if (::kill(*writer, 0) == 0 || errno != ESRCH)
            continue;
        if (std::error_code removeError; !std::filesystem::remove(it->path(), removeError) && removeError)
            LogWarning(fmt::format("The abandoned save \"{}\" could not be removed: {}", it->path().string(),
                                   removeError.message()));
    }
}

} // namespace

void ReplacementSink::Write(std::string_view data)
{
    std::size_t written = 0;
    while (written < data.size()) {
        const ::ssize_t n = ::write(descriptor_, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowFileError("Cannot write", file_, errno);
        written += static_cast<std::size_t>(n);
    }
}

void ReplaceFile(std::string_view path, const std::function<void(ReplacementSink&)>& body)
{
    const std::string file = ReplacedFile(path);
    struct stat old {};
    const bool replacing = ::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (replacing && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
        ThrowFileError("Cannot write", file, errno);

    // Created no more open than the old file, then given its exact bits
    // (the umask may have taken some away).
    Temporary temporary(file, replacing ? old.st_mode & 0666 : 0666);
    if (replacing)
        ::fchmod(temporary.Descriptor(), old.st_mode & 07777);
    ReplacementSink sink(temporary.Descriptor(), file);
    body(sink);
    temporary.Commit(file);

    const int folder = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    RemoveAbandonedTemporaries(file);
}

void ReplaceFile(std::string_view path, std::string_view data)
{
    ReplaceFile(path, [data](ReplacementSink& sink) { sink.Write(data); });
}

void RemoveAbandonedReplacements(std::string_view path)
{
    RemoveAbandonedTemporaries(ReplacedFile(path));
}

} // namespace qel::fs
