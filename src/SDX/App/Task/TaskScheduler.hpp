#pragma once

#include "SDX/App/Task/Task.hpp"
#include "SDX/Device/TaskEvent.hpp"
#include "SDX/System/WorkerThread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class DataViewOptions;
class Node;

// Runs queued tasks one at a time in priority order while the user keeps
// working. Every queued task gets an entry with an atomic state and a
// thread of its own ("SDX2: [Task] <name>") that runs the task's state
// machine; the scheduler thread ("SDX2: Task Scheduler") decides every turn
// which entry may run (only the head of the queue), asks the others to give
// their devices back, and removes a finished head.
//
// Easy to break: a head is removed only once its thread has ended, and the
// thread ends only after it has destroyed the task, queued the task's error
// text and freed the live-tracking slot. Whoever sees an entry gone from
// the queue (a test, the GUI starting the next live-tracking scan) must
// find all of that done; never move any of it into the entry's destructor,
// which runs whenever the last row or snapshot lets go.
//
// This is the toolkit-free core. The task window (the GUI side) polls the
// intervention flag, the message queue and the GUI function queue from its
// timer and answers requests through Entry::Answer; the IHost interface is
// how the core tells it that something changed. No code here runs a dialog
// or touches a window.
//
// Threads and locks: AddTask, Cancel, GetEntries and the destructor run on
// the GUI thread. The queue lock is held exclusively by AddTask and by each
// scheduler turn, shared by GetEntries and the GUI's row work; no task
// operation runs under it. Entry states change only by atomic store or
// compare-and-set, as the state table of EntryState describes.
//
// Both kinds of thread are WorkerThreads. The scheduler thread ends when its
// stop is requested (by the destructor). An entry's thread ends with its
// task, never by its stop token: whoever joins it sets a final state first
// (Cancel), and the task's end, its error text and the live-tracking slot
// must be settled by the thread itself, not cut short.
class TaskScheduler final {
public:
    using Priority = int;

    enum class EntryState : int {
        Start = 0,          // at the head; the thread must obtain the resources
        Running = 1,        // the thread steps the task
        Paused = 2,         // resources released; the thread sleeps
        Cancel = 3,         // the thread finishes the task as cancelled and ends
        Complete = 4,       // the task is done; the thread finishes and ends
        PauseRequested = 5, // the thread must release and pause
        Waiting = 6,        // not at the head; the thread sleeps
        Preempted = 7,      // no longer the head; the thread must release
        Error = 8,          // the task threw; the thread has ended
        Unsuitable = 9,     // the thread ends without doing anything
    };

    // The periods of the scheduler; tests shorten them.
    struct Timing {
        std::chrono::milliseconds Turn{100}; // one scheduler turn
        std::chrono::milliseconds Idle{250}; // a waiting or paused entry's sleep
        // LockResources may answer false (a device busy for 0.5 s) this many
        // times in a row before the task fails; in between it sleeps Idle.
        int ResourceAttempts = 40;
    };

    // The icon of a queued message box. The GUI maps it to its toolkit's
    // icon; this core stays free of the toolkit.
    enum class MessageIcon : int {
        Information = 0,
        Exclamation = 1,
        Error = 2,
    };

    // A message box the GUI thread shows with an OK button.
    struct Message {
        std::string Text;
        std::string Caption;
        MessageIcon Icon = MessageIcon::Information;
    };

    // The GUI side. Both calls arrive on worker threads and must only queue
    // work for the GUI thread (a wx layer posts events).
    class IHost {
    public:
        virtual ~IHost() = default;
        // The number of queued entries changed (scheduler thread).
        virtual void QueueCountChanged(int count) = 0;
        // An intervention request, a message or a GUI function waits.
        virtual void GuiWorkPending() = 0;

    protected:
        IHost() = default;
        IHost(const IHost&) = default;
        IHost& operator=(const IHost&) = default;
    };

    class Entry;

    // What the task's user data points to while its entry exists.
    struct RunContext {
        std::shared_ptr<Node> node;
        Entry* entry = nullptr;
        std::shared_ptr<DataViewOptions> options;
    };

    // One queued task with its thread; also the handler of the task events
    // that drivers raise on that thread.
    class Entry final : public TaskEventHandler {
    public:
        // Joins the thread (which has ended once the scheduler removed the
        // entry) and frees the run context.
        ~Entry() override;

        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        const std::string& GetName() const noexcept { return name_; }
        Priority GetPriority() const noexcept { return priority_; }
        EntryState GetState() const noexcept { return state_.load(); }
        // Requests cancellation, whatever the state short of an end: an
        // entry that completed or failed keeps that end.
        void Cancel();
        // The user's pause: a running entry gives its devices back and
        // sleeps (Pausing, then Paused), keeping its scanner's place. False
        // when the entry is not running.
        bool Pause();
        // Undoes Pause: a paused entry waits for its turn and goes on where
        // its scanner stopped; one still pausing simply keeps running. False
        // when the entry is neither.
        bool Resume();
        // Whether Pause or Resume can act on the state.
        static bool CanPause(EntryState state) noexcept;
        static bool CanResume(EntryState state) noexcept;
        // Cancelled, complete or failed: the entry only waits for removal.
        static bool IsFinal(EntryState state) noexcept;
        // The error texts of the task, separated by blank lines.
        std::string GetMessage() const;
        // Step calls that answered true (and the last, false one).
        std::uint64_t GetStepCount() const noexcept { return stepCount_.load(); }
        // True once the thread has ended: the task is destroyed, its error
        // text queued for the GUI and its live-tracking slot free.
        bool HasEnded() const;

        // The task's progress and status for the row; nothing once the
        // task has been destroyed.
        bool GetTaskProgress(float& progress) const;
        std::optional<Task::DisplayStatus> GetTaskStatus() const;
        // The task's devices; none once the task has been destroyed.
        std::vector<std::shared_ptr<LegacyDevice>> GetTaskDevices() const;
        // Connects the slot to the task's progress signal (emitted on the
        // task's thread); an empty connection once the task is destroyed.
        boost::signals2::connection ConnectProgress(const std::function<void()>& slot) const;
        const RunContext& GetRunContext() const noexcept { return context_; }

        // A user-intervention request: the GUI reads the code while the
        // flag is set, then answers (which clears the flag and wakes the
        // waiting thread).
        bool HasRequest() const noexcept { return requestPending_.load(); }
        int GetRequestCode() const;
        void Answer(int answer);
        void SetCellsSkipped() noexcept { cellsSkipped_.store(true); }
        bool GetCellsSkipped() const noexcept { return cellsSkipped_.load(); }

        int HandleTaskEvent(int code) override;

    private:
        friend class TaskScheduler;
        struct Mailbox;

        Entry(std::shared_ptr<Mailbox> mailbox, Timing timing, std::string name, Priority priority,
              std::unique_ptr<Task> task, RunContext context);

        void Start();
        void Join();
        void ThreadFn();
        void RunStateMachine();
        // The task's natural or cancelled end: TaskEnd, Finish, release.
        void EndTask(bool cancelled);
        void Fail(std::string_view text);
        void AppendMessage(std::string_view text);
        void DestroyTask() noexcept;
        // What the end owes the others, done before the entry counts as
        // ended: logs and queues the error text, frees the live-tracking
        // slot.
        void ReportEnd();
        // Stores the end state unless the entry already has one.
        void Settle(EntryState end) noexcept;
        bool Transition(EntryState from, EntryState to);
        void Wake();
        // Sleeps up to Idle or until the state leaves `state`.
        void SleepWhile(EntryState state);
        int PostRequest(int code);
        // At the task's end: the run context shows a heat map without an
        // overlay (none, or a missing one) and a device is a live-tracking
        // scanner with a camera.
        bool WantsSnapshot() const;

        std::shared_ptr<Mailbox> mailbox_;
        const Timing timing_;
        const std::string name_;
        const Priority priority_;
        RunContext context_;

        mutable std::mutex taskMutex_; // guards the pointer against GUI reads
        std::unique_ptr<Task> task_;

        std::atomic<EntryState> state_{EntryState::Waiting};
        std::atomic<std::uint64_t> stepCount_{0};
        std::atomic<bool> cellsSkipped_{false};
        bool holdsLiveTracking_ = false;
        // Entry thread only: a pause saved the scanner's state, which the
        // next start restores after taking the devices again.
        bool restoreAfterPause_ = false;

        mutable std::mutex messageMutex_;
        std::string message_;

        // Wakes the thread from its sleeps and from a request wait.
        mutable std::mutex signalMutex_;
        std::condition_variable signal_;
        std::atomic<bool> requestPending_{false};
        int requestCode_ = 0; // under signalMutex_
        int answer_ = 1;      // under signalMutex_

        std::promise<int> done_;
        std::shared_future<int> doneFuture_;
        // Last: joined before the members the thread uses go.
        WorkerThread thread_;
    };

    explicit TaskScheduler(IHost* host = nullptr);
    TaskScheduler(IHost* host, Timing timing);
    // Cancels every entry, stops the scheduler thread and joins every
    // entry's thread. Never waits on the GUI: every request wait ends.
    ~TaskScheduler();

    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Queues the task before the first entry of lower priority and starts
    // its thread. A second live-tracking scan is refused: the task ends as
    // cancelled, a message explains why, and the answer is empty.
    std::shared_ptr<Entry> AddTask(std::unique_ptr<Task> task, std::shared_ptr<Node> node,
                                   std::shared_ptr<DataViewOptions> options, std::string_view name,
                                   Priority priority);

    std::vector<std::weak_ptr<Entry>> GetEntries() const;
    // For the GUI's row work: the queue cannot change while held.
    std::shared_lock<std::shared_mutex> LockQueueShared() const { return std::shared_lock(queueMutex_); }
    // Cancels every queued entry (the stop-all command).
    void CancelAll();
    // Moves the entry one place towards the head (offset -1) or the tail
    // (+1) by trading places with its neighbour. The queue stays in
    // priority order, so only neighbours of equal priority trade, and
    // neither may have ended or been cancelled. A new head takes over at the
    // scheduler's next turn as after a higher-priority arrival. False when
    // the move is not possible.
    bool MoveEntry(const Entry& entry, int offset);
    // Whether two neighbours, upper nearer the head, may trade places.
    static bool CanTradePlaces(const Entry& upper, const Entry& lower) noexcept;

    // The GUI thread's work, polled by its timer.
    void PostToGui(std::function<void()> function);
    void PostMessage(Message message);
    std::vector<Message> TakeMessages();
    std::vector<std::function<void()>> TakeGuiFunctions();
    // True once per posted request (compare-and-set to false).
    bool TakeInterventionPending() noexcept;
    // 2: the queue changed (rows must be rebuilt); 1: a row changed; 0: the
    // GUI handled it.
    int GetLayoutState() const noexcept { return layoutState_.load(); }
    void SetLayoutState(int state) noexcept { layoutState_.store(state); }
    // Compare-and-set, so that the GUI never overwrites a 2 that the
    // scheduler thread stored meanwhile.
    bool ChangeLayoutState(int from, int to) noexcept { return layoutState_.compare_exchange_strong(from, to); }

    const Timing& GetTiming() const noexcept { return timing_; }

private:
    void SchedulerThreadFn(std::stop_token stop);
    void Turn();

    IHost* const host_;
    const Timing timing_;
    std::shared_ptr<Entry::Mailbox> mailbox_;

    mutable std::shared_mutex queueMutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    int lastCount_ = 0; // scheduler thread only
    std::atomic<int> layoutState_{0};

    // Guards the start of the scheduler thread, and is the lock of its
    // pause between turns, which a stop request cuts short (hence the _any).
    std::mutex runMutex_;
    std::condition_variable_any runSignal_;
    // Last: stopped and joined before the members it uses go.
    WorkerThread schedulerThread_;
};

} // namespace qel
