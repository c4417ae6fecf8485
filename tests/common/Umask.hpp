#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace sondrake::test {

// Sets the process's umask for a scope and puts the old one back. The umask
// is process-wide: use it only where no other thread of the test creates
// files meanwhile.
class ScopedUmask final {
public:
    explicit ScopedUmask(::mode_t mask) noexcept : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    ::mode_t saved_;
};

// The mode a plain write makes a new file with, 0666 less the umask, for
// umasks users have.
struct UmaskMode {
    ::mode_t umask;
    ::mode_t mode;
};
inline constexpr UmaskMode kUmaskModes[] = {{022, 0644}, {027, 0640}, {002, 0664}};

// The permission bits of the file at path; 0 when there is none.
inline ::mode_t FileMode(const char* path) noexcept
{
    struct stat info {};
    return ::stat(path, &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace sondrake::test
