#pragma once

// Runs part of a test in a forked child process: a second program instance
// that takes a lock, a process that drops its privileges, or one that moves
// into a network namespace of its own. The child reports through its exit
// code; a child that ends by a signal gives -1.

#include <sys/wait.h>
#include <unistd.h>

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

} // namespace sondrake::test
