#pragma once

#include <atomic>

namespace qel {

// How the program answers SIGTERM and SIGINT, without a window: the signal
// handler only records, the GUI thread polls and acts on the answer.
//
//   - The first signal closes as the close box does (a modified project is
//     asked whether to save it).
//   - A further signal while that close is under way (its question open, or
//     the close not yet begun) ends the run at once, without saving.
//   - A close the user refused is over: the signals it answered are
//     forgotten, and the next single signal asks again. Only a signal that
//     came while the question was still open ends the run after a refusal.
//   - A signal that arrives while a close begun otherwise (the close box) is
//     asking counts as that close's own: its question is the one the signal
//     would ask.
//   - During the start-up (from BeginStartUp until EndStartUp) there is no
//     project to save and no close to ask: any signal ends the start at once,
//     in order.
//
// The GUI thread does not poll on a timer of its own: Record also writes a
// byte to the wake-up pipe (once OpenWake made it), whose read end the GUI
// thread watches in every event loop it runs, also the one of a modal box
// that is open while nothing else runs.
//
// WARNING: Record runs in the signal handler; it may touch the atomics and
// write(2) to the pipe and nothing else (the atomics are lock-free, checked
// below; errno is kept as it was). Every other member is for the GUI thread
// only.
class TerminationSignals final {
public:
    enum class Action {
        None,   // nothing new, or a close is already asking
        Close,  // start a close, as the close box does
        EndNow, // a second signal: end in order without saving
        EndStart, // a signal during the start-up: end it in order at once
    };

    TerminationSignals() = default;
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // From the signal handler: counts the signal, keeps its number and wakes
    // the watcher of the pipe.
    void Record(int signal) noexcept;

    // Makes the wake-up pipe, non-blocking and closed on exec, unless it
    // exists; throws qel::Error when the system refuses. To be called before
    // the handler is installed.
    void OpenWake();
    // The pipe's read end, readable once a signal was recorded (-1 before
    // OpenWake).
    int WakeDescriptor() const noexcept { return wakeRead_; }
    // Empties the pipe; the watcher calls it before it polls, so that a
    // signal recorded meanwhile wakes it again.
    void DrainWake() noexcept;

    // What to do about the signals recorded so far. A Close answer marks the
    // close as begun; the caller starts it.
    Action Poll() noexcept;
    // The start-up runs from BeginStartUp until EndStartUp (its last step
    // has run).
    void BeginStartUp() noexcept { starting_ = true; }
    void EndStartUp() noexcept { starting_ = false; }
    // The close handler asks the pages from BeginQuestion until
    // EndQuestion; refused tells that the user kept the program running.
    void BeginQuestion() noexcept;
    void EndQuestion(bool refused) noexcept;
    bool IsAsking() const noexcept { return asking_; }

    // The number of the last signal recorded (0 before any).
    int LastSignal() const noexcept { return signal_.load(); }
    // Forgets everything but the pipe (a new start in the same process).
    void Reset() noexcept;

private:
    static_assert(std::atomic<int>::is_always_lock_free);
    std::atomic<int> received_{0};
    std::atomic<int> signal_{0};
    std::atomic<int> wakeWrite_{-1};
    int wakeRead_ = -1;
    // GUI thread: the signals a refused close answered, whether a close
    // counts the pending signal as its own, and whether a question is open.
    int answered_ = 0;
    bool closing_ = false;
    bool asking_ = false;
    bool starting_ = false;
};

// Installs `handler` for SIGTERM and SIGINT with SA_RESTART, so that a slow
// system call of another thread that the signal happens to interrupt (a read
// from a device, a wait for a child process) goes on instead of failing
// with EINTR; the handler only records, nothing there needs the interrupt.
// Throws qel::Error when the system refuses.
void InstallTerminationHandler(void (*handler)(int));

} // namespace qel
