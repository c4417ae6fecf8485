#include "SDX/App/Shell/TerminationSignals.hpp"

#include "SDX/Base/Error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qel {

TerminationSignals::~TerminationSignals()
{
    if (wakeRead_ >= 0) {
        ::close(wakeWrite_.exchange(-1));
        ::close(wakeRead_);
    }
}

void TerminationSignals::Record(int signal) noexcept
{
    signal_.store(signal);
    received_.fetch_add(1);
    if (const int wake = wakeWrite_.load(); wake >= 0) {
        const int saved = errno;
        // A full pipe wakes the watcher already: the byte is not needed.
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
        errno = saved;
    }
}

void InstallTerminationHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT})
        if (::sigaction(signal, &action, nullptr) != 0)
            throw Error(fmt::format("Cannot install the handler of signal {}: {}", signal, GetLastErrorMessage()));
}

void TerminationSignals::OpenWake()
{
    if (wakeRead_ >= 0)
        return;
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        throw Error(fmt::format("Cannot make the pipe that wakes the program on a termination signal: {}",
                                FormatSystemError(static_cast<unsigned long>(errno))));
    wakeRead_ = ends[0];
    wakeWrite_.store(ends[1]);
}

void TerminationSignals::DrainWake() noexcept
{
    if (wakeRead_ < 0)
        return;
    char bytes[64];
    while (::read(wakeRead_, bytes, sizeof bytes) > 0) {
    }
}

TerminationSignals::Action TerminationSignals::Poll() noexcept
{
    const int pending = received_.load() - answered_;
    if (pending <= 0)
        return Action::None;
    if (starting_)
        return Action::EndStart;
    // Two signals that no refused close answered: one more than a close
    // needs, whether or not the first was acted on yet.
    if (pending >= 2)
        return Action::EndNow;
    if (closing_)
        return Action::None;
    closing_ = true;
    // A question already open (the close box) is the one this signal asks.
    return asking_ ? Action::None : Action::Close;
}

void TerminationSignals::BeginQuestion() noexcept
{
    asking_ = true;
}

void TerminationSignals::EndQuestion(bool refused) noexcept
{
    asking_ = false;
    if (!refused)
        return;
    const int received = received_.load();
    // A second signal came while the question was open and was not acted
    // on before the answer: it still ends the run at the next poll.
    if (received - answered_ >= 2)
        return;
    answered_ = received;
    closing_ = false;
}

void TerminationSignals::Reset() noexcept
{
    received_.store(0);
    signal_.store(0);
    answered_ = 0;
    closing_ = false;
    asking_ = false;
    starting_ = false;
}

} // namespace qel
