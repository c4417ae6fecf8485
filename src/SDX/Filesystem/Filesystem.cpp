/*
 * Wraps the POSIX calls the program needs for files and folders: making directory chains, listing,
 * deleting, testing, exclusive renames, handing a target to xdg-open, and whole-file reads and
 * writes through File. The functions share no state. Each one copies its path view into a
 * null-terminated string before calling the system. ShellOpen alone leaves work running after it
 * returns: a detached thread waits for the spawned handler.
 */
#include "SDX/Filesystem/Filesystem.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/File.hpp"
#include "SDX/System/WorkerThread.hpp"
#include "SDX/Util/Text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qel::fs {
namespace {

// Directory listings keep the limit of the program's original platform so
// that a path accepted here is accepted everywhere the project travels.
constexpr std::size_t kMaxDirectoryUnits = 257;

// Counts the text as UTF-16 would store it, where a character above U+FFFF takes a surrogate pair:
// "a" followed by U+1F600 counts 1 + 2 = 3 units.
std::size_t Utf16Units(const std::wstring& text)
{
    std::size_t units = 0;
    for (wchar_t c : text)
        units += static_cast<char32_t>(c) > 0xFFFF ? 2 : 1;
    return units;
}

// The view need not end in a null byte, hence the copy. stat follows links, so a link whose target
// is missing answers false.
bool StatPath(std::string_view path, struct stat& info)
{
    const std::string copy(path);
    return ::stat(copy.c_str(), &info) == 0;
}

} // namespace

// Makes each prefix that ends before a slash, then the whole path: "a/b/c" tries "a", "a/b",
// "a/b/c". EEXIST is passed over at every step, so the closing stat decides, and a path held by a
// plain file answers ENOTDIR. The empty prefix before the slash of "/x" is skipped.
int TryMakeDirectory(std::string_view path)
{
    std::string partial;
    partial.reserve(path.size());
    std::size_t i = 0;
    while (i <= path.size()) {
        const std::size_t slash = path.find('/', i);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        partial.assign(path.substr(0, end));
        i = end + 1;
        if (partial.empty())
            continue; // the root of an absolute path
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat info {};
    if (!StatPath(path, info))
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

void MakeDirectory(std::string_view path)
{
    if (const int code = TryMakeDirectory(path); code != 0) {
        throw Error(fmt::format("Failed to create save directory: {}\nFILE: {}",
                                FormatSystemError(static_cast<unsigned long>(code)), path));
    }
}

std::vector<std::string> GetDirectoryItems(std::string_view directory)
{
    if (Utf16Units(WidenString(directory)) > kMaxDirectoryUnits)
        throw Error("Directory is too long");
    const auto fail = [&](int code) {
        return Error(fmt::format("Failed to find directory items: \"{}\"\nReason: {}", directory,
                                 FormatSystemError(static_cast<unsigned long>(code))));
    };
    const std::string path(directory);
    // The unique_ptr runs closedir on every way out, the throws included.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir)
        throw fail(errno);
    std::vector<std::string> items;
    for (;;) {
        // readdir answers null both at the end and on failure, and only an errno set during the
        // call tells them apart, so errno is cleared first.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                throw fail(errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        items.emplace_back(name);
    }
    return items;
}

void Delete(std::string_view path)
{
    const std::string copy(path);
    // unlink removes one name, a link itself and not its target; the system refuses a directory.
    if (::unlink(copy.c_str()) != 0)
        throw MakeLastError();
}

bool Exists(std::string_view path)
{
    struct stat info {};
    return StatPath(path, info);
}

bool IsDirectory(std::string_view path)
{
    struct stat info {};
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

int TryMove(std::string_view from, std::string_view to)
{
    const std::string source(from);
    const std::string target(to);
    // RENAME_NOREPLACE fails with EEXIST when the target exists, in one step with no gap between
    // the test and the rename.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // A file system without the exclusive rename says so in one of these
    // ways; any other error is the rename's own.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // link refuses a taken name with EEXIST just as the exclusive rename does. Once it succeeds
    // the file has both names, and the move counts as done.
    if (::link(source.c_str(), target.c_str()) != 0)
        return errno;
    ::unlink(source.c_str());
    return 0;
}

bool Move(std::string_view from, std::string_view to)
{
    return TryMove(from, to) == 0;
}

void ShellOpen(std::string_view target, ShellOpenFailure onFailure)
{
    std::string argument(target);
    // xdg-open would read a leading '-' as an option of its own.
    if (!argument.empty() && argument.front() == '-')
        argument.insert(0, "./");
    // posix_spawnp takes argv as non-const pointers, so the name lives in a writable array. The p
    // variant searches PATH for the program.
    char program[] = "xdg-open";
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    // The spawn answers its error number instead of setting errno.
    if (const int error = ::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ); error != 0) {
        const std::string reason = error == ENOENT ? std::string("xdg-open is not installed")
                                                   : fmt::format("xdg-open could not be started: {}", std::strerror(error));
        LogWarning(fmt::format("Could not open \"{}\": {}", target, reason));
        if (onFailure)
            onFailure(reason);
        return;
    }
    // Reaps the handler when it ends, so that no zombie stays behind, and
    // tells of a failure then.
    std::thread([pid, path = std::string(target), onFailure = std::move(onFailure)] {
        const auto reap = [&] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return;
            const std::string reason = WIFEXITED(status)
                                         ? fmt::format("xdg-open ended with status {}", WEXITSTATUS(status))
                                         : std::string("xdg-open did not end normally");
            LogWarning(fmt::format("Could not open \"{}\": {}", path, reason));
            if (onFailure)
                onFailure(reason);
        };
        // The handler given here logs any exception the body lets out, one thrown by onFailure
        // included; a null pointer stands for an exception of unknown type.
        RunWorkerBody("SDX2: Shell Open", reap, [&path](const std::exception* error) {
            LogError(fmt::format("Opening \"{}\" failed: {}", path,
                                 error != nullptr ? error->what() : "unknown exception"));
        });
    }).detach();
}

std::string ReadFile(std::string_view path, std::size_t count)
{
    File file(std::string(path), FileMode::Read);
    return file.Read(count);
}

void WriteFile(std::string_view path, std::string_view data)
{
    // Write mode truncates on open, so the old content is gone before any byte is written.
    File file(std::string(path), FileMode::Write);
    file.Write(data);
}

} // namespace qel::fs
