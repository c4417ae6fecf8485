#pragma once

// A pseudo-terminal pair standing in for a serial line: the code under test
// opens the follower side by its name as it would a real port; the test (or
// a device fake) holds the master side as the device at the other end.

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace sondrake::test {

class PseudoTerminal final {
public:
    PseudoTerminal()
    {
        char name[256];
        int follower = -1;
        if (::openpty(&master_, &follower, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // The port opens the follower by name; our own handle to it only
        // keeps the pair alive until then.
        ::close(follower);
        name_ = name;
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    }
    ~PseudoTerminal()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& Name() const noexcept { return name_; }
    int Master() const noexcept { return master_; }
    // Hands the master side to a device fake that closes it when the device
    // goes away; the pair no longer closes it.
    int ReleaseMaster() noexcept
    {
        const int master = master_;
        master_ = -1;
        return master;
    }

private:
    int master_ = -1;
    std::string name_;
};

} // namespace sondrake::test
