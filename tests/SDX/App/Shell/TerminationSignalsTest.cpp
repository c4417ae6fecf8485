#include "SDX/App/Shell/TerminationSignals.hpp"

#include "common/Polling.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using qel::TerminationSignals;
using Action = TerminationSignals::Action;

// One thing that happens to the program, in the order it happens.
enum class Step {
    Signal,  // SIGTERM arrives
    Poll,    // the status timer looks (its answer is checked)
    Ask,     // the close handler opens its question
    Cancel,  // ... and the user refuses the close
    Answer,  // ... and the user answers Yes or No (the program ends)
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Action> polled; // what each Poll answered, in order
};

std::string Name(Action action)
{
    switch (action) {
    case Action::None: return "None";
    case Action::Close: return "Close";
    case Action::EndNow: return "EndNow";
    case Action::EndStart: return "EndStart";
    }
    return "?";
}

TEST(TerminationSignals, EachSignalIsAnsweredAsTheCloseItBelongsToStands)
{
    using enum Step;
    const std::vector<Case> cases = {
        {"the first signal closes, once", {Signal, Poll, Poll}, {Action::Close, Action::None}},
        {"nothing arrived", {Poll}, {Action::None}},
        {"a second signal while the question is open ends at once",
         {Signal, Poll, Ask, Signal, Poll},
         {Action::Close, Action::EndNow}},
        {"a second signal before the close began ends at once",
         {Signal, Poll, Signal, Poll},
         {Action::Close, Action::EndNow}},
        {"two signals before the timer looked end at once", {Signal, Signal, Poll}, {Action::EndNow}},
        {"a refused close is forgotten: the next signal asks again",
         {Signal, Poll, Ask, Cancel, Poll, Signal, Poll, Ask, Cancel, Poll, Signal, Poll},
         {Action::Close, Action::None, Action::Close, Action::None, Action::Close}},
        {"after a refusal the question asked again still ends on a second signal",
         {Signal, Poll, Ask, Cancel, Signal, Poll, Ask, Signal, Poll},
         {Action::Close, Action::Close, Action::EndNow}},
        {"a signal sent while the question was open ends even when Cancel came first",
         {Signal, Poll, Ask, Signal, Cancel, Poll},
         {Action::Close, Action::EndNow}},
        {"a signal during the close box's question is that question's own",
         {Ask, Signal, Poll, Cancel, Poll, Signal, Poll},
         {Action::None, Action::None, Action::Close}},
        {"the close box's question ends on a second signal",
         {Ask, Signal, Poll, Signal, Poll},
         {Action::None, Action::EndNow}},
        {"a close box refused without signals leaves the first signal asking",
         {Ask, Cancel, Signal, Poll},
         {Action::Close}},
        {"a close that was answered stays answered",
         {Signal, Poll, Ask, Answer, Poll},
         {Action::Close, Action::None}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminationSignals signals;
        std::vector<std::string> polled;
        for (const Step step : c.steps) {
            switch (step) {
            case Signal: signals.Record(SIGTERM); break;
            case Poll: polled.push_back(Name(signals.Poll())); break;
            case Ask: signals.BeginQuestion(); break;
            case Cancel: signals.EndQuestion(true); break;
            case Answer: signals.EndQuestion(false); break;
            }
        }
        std::vector<std::string> expected;
        for (const Action action : c.polled)
            expected.push_back(Name(action));
        EXPECT_EQ(polled, expected);
    }
}

TEST(TerminationSignals, KeepsTheLastSignalsNumberAndForgetsAllOnReset)
{
    TerminationSignals signals;
    EXPECT_EQ(signals.LastSignal(), 0);
    signals.Record(SIGTERM);
    signals.Record(SIGINT);
    EXPECT_EQ(signals.LastSignal(), SIGINT);
    signals.BeginQuestion();
    EXPECT_TRUE(signals.IsAsking());
    EXPECT_EQ(signals.Poll(), Action::EndNow);

    signals.Reset();
    EXPECT_EQ(signals.LastSignal(), 0);
    EXPECT_FALSE(signals.IsAsking());
    EXPECT_EQ(signals.Poll(), Action::None);
    signals.Record(SIGINT);
    EXPECT_EQ(signals.Poll(), Action::Close);
}

// During the start-up there is nothing to save and no question to ask:
// every signal ends the start; once the start-up is over the rules above
// hold again, with no signal of the start-up left over.
TEST(TerminationSignals, DuringTheStartUpASignalEndsTheStartAtOnce)
{
    TerminationSignals signals;
    signals.BeginStartUp();
    EXPECT_EQ(signals.Poll(), Action::None);
    signals.Record(SIGINT);
    EXPECT_EQ(signals.Poll(), Action::EndStart);
    EXPECT_EQ(signals.LastSignal(), SIGINT);

    TerminationSignals started;
    started.BeginStartUp();
    started.EndStartUp();
    started.Record(SIGTERM);
    EXPECT_EQ(started.Poll(), Action::Close);

    TerminationSignals reset;
    reset.BeginStartUp();
    reset.Reset();
    reset.Record(SIGTERM);
    EXPECT_EQ(reset.Poll(), Action::Close) << "a new start in the process begins its start-up itself";
}

// The wake-up pipe: every recorded signal makes its read end readable, a
// flood of signals never blocks the handler, and the handler leaves errno
// as it found it (it interrupts code that is about to read errno).
TEST(TerminationSignals, ARecordedSignalWakesThePipesWatcher)
{
    TerminationSignals signals;
    signals.Record(SIGTERM); // before the pipe: recorded all the same
    EXPECT_EQ(signals.WakeDescriptor(), -1);
    signals.OpenWake();
    const int descriptor = signals.WakeDescriptor();
    ASSERT_GE(descriptor, 0);
    signals.OpenWake();
    EXPECT_EQ(signals.WakeDescriptor(), descriptor) << "one pipe for the process";

    const auto readable = [descriptor] {
        pollfd watch{descriptor, POLLIN, 0};
        return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLIN) != 0;
    };
    EXPECT_FALSE(readable());
    errno = EINTR;
    signals.Record(SIGINT);
    EXPECT_EQ(errno, EINTR);
    EXPECT_TRUE(readable());
    signals.DrainWake();
    EXPECT_FALSE(readable());

    // Far more signals than the pipe holds bytes: Record returns each time.
    for (int i = 0; i < 200000; ++i)
        signals.Record(SIGTERM);
    EXPECT_TRUE(readable());
    // The pipe is full now, so the handler's write fails (EAGAIN): errno is
    // still as the interrupted code left it. (A write that succeeds sets no
    // errno; only this one tells a handler that restores it from one that
    // does not.)
    const int capacity = ::fcntl(descriptor, F_GETPIPE_SZ);
    int held = 0;
    ASSERT_GT(capacity, 0);
    ASSERT_EQ(::ioctl(descriptor, FIONREAD, &held), 0);
    ASSERT_EQ(held, capacity) << "the pipe is full";
    errno = EINTR;
    signals.Record(SIGTERM);
    EXPECT_EQ(errno, EINTR);
    signals.DrainWake();
    EXPECT_FALSE(readable());
    EXPECT_EQ(signals.Poll(), Action::EndNow);
}

// Signals the handler has seen.
std::atomic<int> handled{0};

void CountSignal(int) noexcept
{
    handled.fetch_add(1);
}

// Whether the thread sits in read(2) on that descriptor, as /proc tells.
bool InRead(pid_t thread, int descriptor)
{
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string number;
    std::string first;
    call >> number >> first;
    return number == std::to_string(SYS_read) && !first.empty() &&
           std::stoul(first, nullptr, 16) == static_cast<unsigned long>(descriptor);
}

// Ctrl+C or SIGTERM may be delivered to any thread of the program, in the
// middle of a slow system call (a read from a device, a wait for a child):
// the call goes on after the handler has recorded the signal instead of
// failing with EINTR, which its caller would take for a failed device.
TEST(TerminationHandler, ASlowCallOfTheThreadTheSignalInterruptsGoesOn)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        qel::InstallTerminationHandler(&CountSignal);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        std::atomic<pid_t> readerId{0};
        ssize_t got = -2;
        int error = 0;
        std::thread reader([&] {
            readerId = static_cast<pid_t>(::syscall(SYS_gettid));
            char byte = 0;
            got = ::read(ends[0], &byte, 1);
            error = errno;
        });
        EXPECT_TRUE(sondrake::test::WaitFor([&] { return readerId != 0 && InRead(readerId, ends[0]); }))
            << "the reader never reached its read";
        const int before = handled.load();
        ASSERT_EQ(::pthread_kill(reader.native_handle(), signal), 0);
        // The handler has run on the reader, so its read was interrupted:
        // it has either failed already or goes on and takes this byte.
        EXPECT_TRUE(sondrake::test::WaitFor([&] { return handled.load() > before; }));
        const char byte = 'x';
        EXPECT_EQ(::write(ends[1], &byte, 1), 1);
        reader.join();
        EXPECT_EQ(got, 1) << std::strerror(error);
        ::close(ends[0]);
        ::close(ends[1]);
        std::signal(signal, SIG_DFL);
    }
}

} // namespace
