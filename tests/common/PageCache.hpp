#pragma once

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

namespace sondrake::test {

// The pages of the file at path that are in memory but not yet on the disk
// (dirty or under writeback): 0 once the file was flushed (fsync) and nothing
// wrote it since. Nothing where the kernel cannot tell (cachestat is missing,
// Linux before 6.5) or where the file lives in memory only (tmpfs).
inline std::optional<std::uint64_t> PagesNotOnDisk(const char* path)
{
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr long kCachestat = 451; // the same number on both
    struct Range {
        std::uint64_t offset;
        std::uint64_t length; // 0: to the end of the file
    } range{0, 0};
    struct Counts {
        std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
    } counts{};
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct statfs info {};
    const bool inMemory = ::fstatfs(fd, &info) == 0 && info.f_type == TMPFS_MAGIC;
    const long result = inMemory ? -1 : ::syscall(kCachestat, fd, &range, &counts, 0u);
    ::close(fd);
    if (result != 0)
        return std::nullopt;
    return counts.dirty + counts.writeback;
#else
    (void)path;
    return std::nullopt;
#endif
}

} // namespace sondrake::test
