#include "SDX/Filesystem/ReplaceFile.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"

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
#include <stdio.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel::fs {
namespace {

constexpr std::string_view kTemporarySuffix = ".saving";
// How much of a file's name its temporary shows: with the fields after it,
// a temporary name stays far below the 255 bytes a name may have.
constexpr std::size_t kShownNameBytes = 64;
constexpr std::size_t kBootIdDigits = 32;
constexpr std::size_t kUniqueDigits = 8;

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

std::string NameOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

bool AllOf(std::string_view text, bool (*accept)(char))
{
    return std::all_of(text.begin(), text.end(), accept);
}

bool IsDecimal(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLowerHex(char c)
{
    return IsDecimal(c) || (c >= 'a' && c <= 'f');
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

// "<boot id>-<pid namespace>" of this process, empty when either cannot be
// read. The boot id changes with every boot, so a process id of an earlier
// boot (a power cut) is never taken for a live one of this boot, nor the
// other way round.
std::string ReadThisMachine()
{
    std::string boot;
    if (const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char buffer[64];
        const ::ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        for (::ssize_t i = 0; i < n; ++i)
            if (IsLowerHex(buffer[i]))
                boot += buffer[i];
            else if (buffer[i] >= 'A' && buffer[i] <= 'F')
                boot += static_cast<char>(buffer[i] - 'A' + 'a');
    }
    struct stat ns {};
    if (boot.size() != kBootIdDigits || ::stat("/proc/self/ns/pid", &ns) != 0)
        return {};
    return fmt::format("{}-{}", boot, static_cast<unsigned long long>(ns.st_ino));
}

const std::string& ThisMachine()
{
    static const std::string machine = ReadThisMachine();
    return machine;
}

// A file's name as its temporary shows it: at most kShownNameBytes, cut
// before a character, never inside one.
std::string_view ShownName(std::string_view name)
{
    if (name.size() <= kShownNameBytes)
        return name;
    std::size_t end = kShownNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

// The temporary of one write; removed again unless it was renamed into
// place.
class Temporary final {
public:
    // A temporary beside file (named after it), as new as the rename of it
    // will make the file: created with mode (less the umask).
    Temporary(const std::string& file, ::mode_t mode)
    {
        const std::string folder = FolderOf(file);
        const std::string name = NameOf(file);
        TemporaryWriter writer = ThisTemporaryWriter();
        if (writer.machine.empty())
            writer.machine = std::string(kBootIdDigits, '0') + "-0"; // never judged by its process id
        for (int attempt = 0; fd_ < 0; ++attempt) {
            path_ = folder + "/" + TemporaryName(name, writer, Unpredictable());
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ < 0 && (errno != EEXIST || attempt >= 100)) {
                const int error = errno;
                path_.clear();
                ThrowFileError("Cannot write", file, error);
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

    // Flushes what was written to the disk and closes it.
    void Flush(const std::string& file)
    {
        if (::fsync(fd_) != 0)
            ThrowFileError("Cannot write", file, errno);
        if (::close(std::exchange(fd_, -1)) != 0)
            ThrowFileError("Cannot write", file, errno);
    }

    // Renames the flushed temporary over file.
    void Replace(const std::string& file)
    {
        if (::rename(path_.c_str(), file.c_str()) != 0)
            ThrowFileError("Cannot replace", file, errno);
        path_.clear();
    }

    // Renames the flushed temporary to file unless a file or link is there
    // already (false then, the temporary kept).
    bool RenameToNew(const std::string& file)
    {
        const int error = TryMove(path_, file);
        if (error == EEXIST)
            return false;
        if (error != 0)
            ThrowFileError("Cannot write", file, error);
        path_.clear();
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

void FlushFolder(const std::string& file)
{
    const int folder = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void RemoveAbandonedTemporariesIn(const std::string& folder)
{
    const std::string& machine = ThisMachine();
    if (machine.empty())
        return;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto writer = WriterOfTemporary(it->path().filename().string());
        // Another machine's, boot's or namespace's writer may well be alive.
        if (!writer || writer->machine != machine || writer->pid > std::numeric_limits<::pid_t>::max())
            continue;
        std::error_code ignored;
        if (!it->is_regular_file(ignored) || it->is_symlink(ignored))
            continue;
        // EPERM: the process runs under another user.
        if (::kill(static_cast<::pid_t>(writer->pid), 0) == 0 || errno != ESRCH)
            continue;
        if (std::error_code removeError; !std::filesystem::remove(it->path(), removeError) && removeError)
            LogWarning(fmt::format("The abandoned save \"{}\" could not be removed: {}", it->path().string(),
                                   removeError.message()));
    }
}

} // namespace

TemporaryWriter ThisTemporaryWriter()
{
    return {ThisMachine(), static_cast<long long>(::getpid())};
}

std::string TemporaryName(std::string_view fileName, const TemporaryWriter& writer, std::uint32_t unique)
{
    return fmt::format("{}.{}.{}-{:08x}{}", ShownName(fileName), writer.machine, writer.pid, unique,
                       kTemporarySuffix);
}

std::optional<TemporaryWriter> WriterOfTemporary(std::string_view name)
{
    // From the end: ".saving", then "<pid>-<random>", then "<boot id>-<ns>".
    if (!name.ends_with(kTemporarySuffix))
        return std::nullopt;
    name.remove_suffix(kTemporarySuffix.size());
    const auto lastDot = name.rfind('.');
    if (lastDot == std::string_view::npos || lastDot == 0)
        return std::nullopt;
    const std::string_view process = name.substr(lastDot + 1);
    const auto machineDot = name.rfind('.', lastDot - 1);
    if (machineDot == std::string_view::npos || machineDot == 0)
        return std::nullopt;
    const std::string_view machine = name.substr(machineDot + 1, lastDot - machineDot - 1);

    const auto dash = process.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::string_view pid = process.substr(0, dash);
    const std::string_view unique = process.substr(dash + 1);
    if (pid.empty() || pid.size() > 10 || !AllOf(pid, IsDecimal) || unique.size() != kUniqueDigits ||
        !AllOf(unique, IsLowerHex))
        return std::nullopt;
    if (machine.size() < kBootIdDigits + 2 || machine[kBootIdDigits] != '-' ||
        !AllOf(machine.substr(0, kBootIdDigits), IsLowerHex) || machine.size() > kBootIdDigits + 1 + 20 ||
        !AllOf(machine.substr(kBootIdDigits + 1), IsDecimal))
        return std::nullopt;
    const long long value = std::stoll(std::string(pid));
    if (value <= 0)
        return std::nullopt;
    return TemporaryWriter{std::string(machine), value};
}

void TemporarySink::Write(std::string_view data)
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

void ReplaceFile(std::string_view path, const std::function<void(TemporarySink&)>& body)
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
    TemporarySink sink(temporary.Descriptor(), file);
    body(sink);
    temporary.Flush(file);
    temporary.Replace(file);
    FlushFolder(file);
    RemoveAbandonedTemporariesIn(FolderOf(file));
}

void ReplaceFile(std::string_view path, std::string_view data)
{
    ReplaceFile(path, [data](TemporarySink& sink) { sink.Write(data); });
}

std::string WriteNewFile(std::string_view folder, const std::function<std::string(unsigned)>& nameFor,
                         unsigned attempts, const std::function<void(TemporarySink&)>& body)
{
    const std::string base = folder.empty() ? std::string(".") : std::string(folder);
    const auto pathOf = [&](unsigned n) { return base + "/" + nameFor(n); };
    const std::string first = pathOf(1);
    Temporary temporary(first, 0666);
    TemporarySink sink(temporary.Descriptor(), first);
    body(sink);
    temporary.Flush(first);
    for (unsigned n = 1; n <= attempts; ++n) {
        std::string path = n == 1 ? first : pathOf(n);
        if (temporary.RenameToNew(path)) {
            FlushFolder(path);
            RemoveAbandonedTemporariesIn(FolderOf(path));
            return path;
        }
    }
    ThrowFileError("Cannot write", first, EEXIST);
}

void RemoveAbandonedTemporaries(std::string_view path)
{
    RemoveAbandonedTemporariesIn(FolderOf(ReplacedFile(path)));
}

} // namespace qel::fs
