#pragma once

// Runs part of a test in a forked child process: a second program instance
// that takes a lock, a process that drops its privileges, or one that moves
// into a network namespace of its own. The child reports through its exit
// code; a child that ends by a signal gives -1.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace sondrake::test {

// The exit code the children use for "this machine cannot do that here".
inline constexpr int kChildCannotRun = 77;

template <typename Body>
int RunInChild(Body body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a child that has moved into a network namespace of its own
// with only loopback up: whatever it sends (a name lookup that reaches for
// the DNS server included) stays inside. Gives kChildCannotRun where no
// namespace can be made. The parent must not have the library context
// running when it calls this: the child starts its own.
template <typename Body>
int RunInOwnNetworkNamespace(Body body)
{
    return RunInChild([&] {
        if (::unshare(CLONE_NEWNET) != 0)
            return kChildCannotRun;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback{};
        std::strcpy(loopback.ifr_name, "lo");
        const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                        (loopback.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
        if (fd >= 0)
            ::close(fd);
        return up ? body() : kChildCannotRun;
    });
}

} // namespace sondrake::test
