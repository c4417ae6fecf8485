#include "SDX/App/Task/TaskScheduler.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Overlay/Overlay.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/App/Task/GenericScanTask.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/DeviceRegistry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace qel {

namespace {

using EntryState = TaskScheduler::EntryState;

constexpr std::string_view kNothingScanned =
    "Nothing was scanned. Make sure a scan area has been selected in scanner properties.";
constexpr std::string_view kLiveTrackingBusy =
    "A live tracking scan is already in progress. Please stop the existing live tracking scan before running "
    "another.";
constexpr std::string_view kCellsSkipped = "Some cells were skipped during this scan as they were unreachable.";

// Every message the scheduler queues is a warning box under the program's
// name: refusals, notes and task errors alike.
TaskScheduler::Message WarningBox(std::string text)
{
    return {std::move(text), "Sondrake", TaskScheduler::MessageIcon::Exclamation};
}

bool IsFinalState(EntryState state) noexcept
{
    return state == EntryState::Cancel || state == EntryState::Complete || state == EntryState::Error;
}

// At most one live-tracking scan exists at a time. A flag rather than a
// mutex: the entry that takes it is created on the GUI thread but may be
// destroyed on another, and a mutex must be unlocked by its owner.
std::atomic<bool> liveTrackingTaken{false};

bool TryTakeLiveTracking() noexcept
{
    bool expected = false;
    return liveTrackingTaken.compare_exchange_strong(expected, true);
}

void ReleaseLiveTracking() noexcept
{
    liveTrackingTaken.store(false);
}

} // namespace

// What entries hand to the GUI thread. Shared with the entries so that an
// entry that outlives its scheduler (a row still holds it) can still be
// destroyed safely: once closed, its texts only reach the log.
struct TaskScheduler::Entry::Mailbox {
    explicit Mailbox(IHost* h) : host(h) {}

    void Notify()
    {
        if (open.load() && host)
            host->GuiWorkPending();
    }

    void PostMessage(Message message)
    {
        {
            std::lock_guard lock(messageMutex);
            if (!open.load())
                return;
            messages.push_back(std::move(message));
        }
        Notify();
    }

    void PostToGui(std::function<void()> function)
    {
        {
            std::unique_lock lock(functionMutex);
            functions.push_back(std::move(function));
        }
        Notify();
    }

    void RaiseIntervention()
    {
        interventionPending.store(true);
        Notify();
    }

    IHost* const host;
    std::atomic<bool> open{true};
    // Set by the scheduler's destructor once every entry is cancelled: a
    // request that only the GUI can answer stops waiting, since the GUI no
    // longer answers.
    std::atomic<bool> closing{false};
    std::atomic<bool> interventionPending{false};
    std::mutex messageMutex;
    std::vector<Message> messages;
    std::shared_mutex functionMutex;
    std::vector<std::function<void()>> functions;
};

// ---- Entry ---------------------------------------------------------------------

TaskScheduler::Entry::Entry(std::shared_ptr<Mailbox> mailbox, Timing timing, std::string name, Priority priority,
                            std::unique_ptr<Task> task, RunContext context)
    : mailbox_(std::move(mailbox))
    , timing_(timing)
    , name_(std::move(name))
    , priority_(priority)
    , context_(std::move(context))
    , task_(std::move(task))
    , doneFuture_(done_.get_future().share())
{
    context_.entry = this;
    task_->SetUserData(&context_);
}

TaskScheduler::Entry::~Entry()
{
    Join();
    // An entry whose thread could not be started still owes its end; one
    // whose thread ran has settled it before the thread ended.
    if (!HasEnded())
        ReportEnd();
    DestroyTask();
}

void TaskScheduler::Entry::Start()
{
    // ThreadFn catches what the task throws; the WorkerThread's last catch
    // only logs a failure of that handling itself.
    thread_ = WorkerThread(fmt::format("SDX2: [Task] {}", name_), [this](std::stop_token) { ThreadFn(); });
}

void TaskScheduler::Entry::Join()
{
    thread_.Stop();
}

bool TaskScheduler::Entry::HasEnded() const
{
    return doneFuture_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void TaskScheduler::Entry::Cancel()
{
    Settle(EntryState::Cancel);
    Wake();
}

bool TaskScheduler::Entry::CanPause(EntryState state) noexcept
{
    return state == EntryState::Running;
}

bool TaskScheduler::Entry::CanResume(EntryState state) noexcept
{
    return state == EntryState::Paused || state == EntryState::PauseRequested;
}

bool TaskScheduler::Entry::IsFinal(EntryState state) noexcept
{
    return IsFinalState(state);
}

bool TaskScheduler::Entry::Pause()
{
    // Only from Running: an entry still obtaining its devices (Start) has
    // nothing to give back yet, and a waiting one is not running at all.
    return Transition(EntryState::Running, EntryState::PauseRequested);
}

bool TaskScheduler::Entry::Resume()
{
    // Still pausing: the thread has not released anything, it just runs on.
    if (Transition(EntryState::PauseRequested, EntryState::Running))
        return true;
    // Paused: the scheduler makes a waiting head start again at its next
    // turn; a waiting entry that is not the head waits as any other.
    return Transition(EntryState::Paused, EntryState::Waiting);
}

std::string TaskScheduler::Entry::GetMessage() const
{
    std::lock_guard lock(messageMutex_);
    return message_;
}

void TaskScheduler::Entry::AppendMessage(std::string_view text)
{
    std::lock_guard lock(messageMutex_);
    if (!message_.empty())
        message_ += "\n\n";
    message_ += text;
}

bool TaskScheduler::Entry::GetTaskProgress(float& progress) const
{
    std::lock_guard lock(taskMutex_);
    return task_ && task_->GetProgress(progress);
}

std::optional<Task::DisplayStatus> TaskScheduler::Entry::GetTaskStatus() const
{
    std::lock_guard lock(taskMutex_);
    if (!task_)
        return std::nullopt;
    return task_->GetStatus();
}

boost::signals2::connection TaskScheduler::Entry::ConnectProgress(const std::function<void()>& slot) const
{
    std::lock_guard lock(taskMutex_);
    if (!task_)
        return {};
    return task_->ProgressSignal().connect(slot);
}

void TaskScheduler::Entry::DestroyTask() noexcept
{
    std::unique_ptr<Task> task;
    {
        std::lock_guard lock(taskMutex_);
        task = std::move(task_);
    }
    // Destroyed outside the lock: a task's destructor may take its time.
}

void TaskScheduler::Entry::ReportEnd()
{
    // The slot first: freeing it cannot fail, and a new live-tracking scan
    // must never be refused because of an entry that has ended.
    if (std::exchange(holdsLiveTracking_, false))
        ReleaseLiveTracking();
    const std::string message = GetMessage();
    if (!message.empty()) {
        LogError(message);
        mailbox_->PostMessage(WarningBox(message));
    }
}

void TaskScheduler::Entry::Settle(EntryState end) noexcept
{
    // The first end stands: a cancel that arrived while the last step ran
    // is not turned into a completion, and an entry that completed or
    // failed is not relabelled cancelled afterwards.
    EntryState current = state_.load();
    while (!IsFinalState(current) && !state_.compare_exchange_weak(current, end)) {
    }
}

bool TaskScheduler::Entry::Transition(EntryState from, EntryState to)
{
    if (!state_.compare_exchange_strong(from, to))
        return false;
    Wake();
    return true;
}

void TaskScheduler::Entry::Wake()
{
    {
        std::lock_guard lock(signalMutex_);
    }
    signal_.notify_all();
}

void TaskScheduler::Entry::SleepWhile(EntryState state)
{
    std::unique_lock lock(signalMutex_);
    signal_.wait_for(lock, timing_.Idle, [&] { return state_.load() != state; });
}

int TaskScheduler::Entry::GetRequestCode() const
{
    std::lock_guard lock(signalMutex_);
    return requestCode_;
}

void TaskScheduler::Entry::Answer(int answer)
{
    {
        std::lock_guard lock(signalMutex_);
        answer_ = answer;
        requestPending_.store(false);
    }
    signal_.notify_all();
}

int TaskScheduler::Entry::PostRequest(int code)
{
    {
        std::lock_guard lock(signalMutex_);
        requestCode_ = code;
        answer_ = 1;
        requestPending_.store(true);
    }
    mailbox_->RaiseIntervention();

    // Sleeps until the GUI answers. The snapshot is asked for at the task's
    // end, when the state is already final, so its wait ends only on the
    // answer; every other wait also ends when the entry is cancelled,
    // completes or fails. Every wait ends when the scheduler shuts down (its
    // destructor runs on the GUI thread, which then no longer answers), so
    // no answer that cannot come is ever waited for.
    const bool endsWithTask = code != static_cast<int>(TaskEvent::TaskEnd);
    const auto answered = [&] {
        return !requestPending_.load() || mailbox_->closing.load() || (endsWithTask && IsFinalState(state_.load()));
    };
    std::unique_lock lock(signalMutex_);
    while (!answered())
        signal_.wait_for(lock, timing_.Idle);
    requestPending_.store(false);
    return answer_;
}

std::vector<std::shared_ptr<LegacyDevice>> TaskScheduler::Entry::GetTaskDevices() const
{
    std::lock_guard lock(taskMutex_);
    if (!task_)
        return {};
    return task_->GetDevices();
}

bool TaskScheduler::Entry::WantsSnapshot() const
{
    const auto* spatial = dynamic_cast<const ISpatialDataViewOptions*>(context_.options.get());
    // A reference kept for an overlay the project lost is no picture.
    if (spatial == nullptr || (spatial->BoardOverlay != nullptr && !spatial->BoardOverlay->IsMissing()))
        return false;
    return std::ranges::any_of(GetTaskDevices(), [](const std::shared_ptr<LegacyDevice>& device) {
        return device != nullptr && IsLiveTrackingWithCamera(*device);
    });
}

int TaskScheduler::Entry::HandleTaskEvent(int code)
{
    switch (static_cast<TaskEvent>(code)) {
    case TaskEvent::TaskStart:
        return 0;
    case TaskEvent::TaskEnd:
        // A live-tracking scan over a heat map without a picture gets the
        // camera's picture as its overlay, made by the GUI thread.
        if (WantsSnapshot())
            return PostRequest(code);
        // The note is shown by the GUI thread: no dialog from a worker.
        if (cellsSkipped_.load())
            mailbox_->PostMessage(WarningBox(std::string(kCellsSkipped)));
        return 0;
    case TaskEvent::ShiftBoardPrompt:
    case TaskEvent::RotateProbePrompt:
        return PostRequest(code);
    case TaskEvent::CellUnreachable:
        cellsSkipped_.store(true);
        return PostRequest(code);
    }
    return 1;
}

void TaskScheduler::Entry::ThreadFn()
{
    SetCurrentTaskEventHandler(this);
    try {
        RunStateMachine();
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("The task failed with an unknown error.");
    }
    SetCurrentTaskEventHandler(nullptr);
    DestroyTask();
    // Before the entry counts as ended: the scheduler removes an ended head
    // on its next turn, and the queue must not look empty while the message
    // is still missing or the live-tracking slot still taken.
    try {
        ReportEnd();
    } catch (const std::exception& e) {
        LogError("[{}] Reporting the end of the task failed: {}", name_, e.what());
    }
    done_.set_value(1);
}

void TaskScheduler::Entry::RunStateMachine()
{
    bool started = false;
    int refusals = 0; // LockResources answering false in a row
    for (;;) {
        const EntryState state = state_.load();
        switch (state) {
        case EntryState::Start:
            Log(fmt::format("[{}] Obtaining task resources...", name_));
            if (!task_->LockResources()) {
                // The task holds nothing now; try again after a while, and
                // give up when the devices stay busy.
                if (++refusals >= timing_.ResourceAttempts)
                    throw Error("The scanner or the analyzer of this task stayed in use and could not be "
                                "obtained.");
                SleepWhile(EntryState::Start);
                break;
            }
            refusals = 0;
            if (std::exchange(restoreAfterPause_, false))
                task_->RestoreScannerState();
            Log(fmt::format("[{}] Starting task...", name_));
            if (!started) {
                started = true;
                RaiseTaskEvent(TaskEvent::TaskStart);
            }
            if (!Transition(EntryState::Start, EntryState::Running) && state_.load() == EntryState::Waiting) {
                // The entry stopped being the head while it obtained its
                // resources: it must not sit on them while it waits.
                task_->ReleaseResources();
            }
            break;
        case EntryState::Running:
            if (task_->Step()) {
                ++stepCount_;
            } else {
                if (stepCount_.load() == 0)
                    throw Error(std::string(kNothingScanned));
                ++stepCount_;
                Settle(EntryState::Complete);
            }
            break;
        case EntryState::Paused:
        case EntryState::Waiting:
            SleepWhile(state);
            break;
        case EntryState::PauseRequested:
        case EntryState::Preempted:
            if (Transition(EntryState::PauseRequested, EntryState::Paused)) {
                // The user's pause keeps the scanner's place; a pre-emption
                // starts over from the parameters when its turn comes.
                task_->SaveScannerState();
                restoreAfterPause_ = true;
                task_->ReleaseResources();
            } else if (Transition(EntryState::Preempted, EntryState::Waiting)) {
                task_->ReleaseResources();
            }
            break;
        case EntryState::Cancel:
            EndTask(true);
            return;
        case EntryState::Complete:
            EndTask(false);
            return;
        case EntryState::Unsuitable:
            Log(fmt::format("[{}] Did not perform any further action for task as it was deemed unsuitable.", name_));
            return;
        case EntryState::Error:
            return;
        }
    }
}

void TaskScheduler::Entry::EndTask(bool cancelled)
{
    Log(cancelled ? fmt::format("[{}] Cancelling task...", name_) : fmt::format("[{}] Task complete, stopping", name_));
    RaiseTaskEvent(TaskEvent::TaskEnd);
    task_->Finish(cancelled);
    Log(fmt::format("[{}] Releasing task resources", name_));
    task_->ReleaseResources();
    Log(cancelled ? fmt::format("[{}] Cancelled task", name_) : fmt::format("[{}] Finished", name_));
}

void TaskScheduler::Entry::Fail(std::string_view text)
{
    state_.store(EntryState::Error);
    AppendMessage(text);
    try {
        RaiseTaskEvent(TaskEvent::TaskEnd);
        task_->Finish(true);
    } catch (const std::exception& e) {
        LogError("[{}] Cancel process failed: {}", name_, e.what());
    } catch (...) {
        LogError("[{}] Cancel process failed: {}", name_, "unknown error");
    }
    try {
        task_->ReleaseResources();
    } catch (const std::exception& e) {
        AppendMessage(fmt::format("The resource release process failed:\n{}", e.what()));
    } catch (...) {
        AppendMessage("The resource release process failed:\nunknown error");
    }
    try {
        for (const auto& data : task_->GetScanData())
            data->SetState(ScanDataState::Failed);
    } catch (const std::exception& e) {
        LogError("[{}] {}", name_, e.what());
    }
}

// ---- Scheduler -----------------------------------------------------------------

TaskScheduler::TaskScheduler(IHost* host) : TaskScheduler(host, Timing()) {}

TaskScheduler::TaskScheduler(IHost* host, Timing timing)
    : host_(host), timing_(timing), mailbox_(std::make_shared<Entry::Mailbox>(host))
{
}

TaskScheduler::~TaskScheduler()
{
    // Every entry's end comes before the closing flag that releases the
    // request waits: a task let out of its wait must find its entry already
    // cancelled, or it would step on as if answered (a scan moving on
    // during shutdown) and could complete.
    CancelAll();
    mailbox_->closing.store(true);
    schedulerThread_.RequestStop();
    schedulerThread_.Stop();

    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::unique_lock lock(queueMutex_);
        entries.swap(entries_);
    }
    for (const auto& entry : entries) {
        // A snapshot request waits on past the entry's end: it learns of
        // the closing now rather than at its next look.
        entry->Wake();
        entry->Join();
    }
    // Every joined thread has queued its entry's message by now; nothing
    // later reaches the GUI, only the log.
    mailbox_->open.store(false);
}

std::shared_ptr<TaskScheduler::Entry> TaskScheduler::AddTask(std::unique_ptr<Task> task, std::shared_ptr<Node> node,
                                                             std::shared_ptr<DataViewOptions> options,
                                                             std::string_view name, Priority priority)
{
    Verify(task != nullptr, "A task must be given to the scheduler");
    {
        std::lock_guard lock(runMutex_);
        if (!schedulerThread_.Joinable())
            schedulerThread_ = WorkerThread("SDX2: Task Scheduler",
                                            [this](std::stop_token stop) { SchedulerThreadFn(stop); });
    }

    const auto* scan = dynamic_cast<const GenericScanTask*>(task.get());
    const bool liveTracking = scan && scan->GetScannerKind() == ScannerKind::LiveTracking;

    std::shared_ptr<Entry> entry(new Entry(mailbox_, timing_, std::string(name), priority, std::move(task),
                                           RunContext{std::move(node), nullptr, std::move(options)}));
    entry->state_.store(EntryState::Waiting);
    if (liveTracking && !TryTakeLiveTracking()) {
        // Refused: the thread finishes the task as cancelled, and the user
        // learns why from the GUI thread.
        entry->state_.store(EntryState::Cancel);
        entry->Start();
        entry->Join();
        PostMessage(WarningBox(std::string(kLiveTrackingBusy)));
        return nullptr;
    }
    entry->holdsLiveTracking_ = liveTracking;
    entry->Start();

    {
        std::unique_lock lock(queueMutex_);
        const auto position = std::find_if(entries_.begin(), entries_.end(),
                                           [priority](const auto& queued) { return queued->GetPriority() < priority; });
        entries_.insert(position, entry);
    }
    layoutState_.store(2);
    return entry;
}

std::vector<std::weak_ptr<TaskScheduler::Entry>> TaskScheduler::GetEntries() const
{
    std::shared_lock lock(queueMutex_);
    return {entries_.begin(), entries_.end()};
}

void TaskScheduler::CancelAll()
{
    std::shared_lock lock(queueMutex_);
    for (const auto& entry : entries_)
        entry->Cancel();
}

bool TaskScheduler::CanTradePlaces(const Entry& upper, const Entry& lower) noexcept
{
    return upper.GetPriority() == lower.GetPriority() && !IsFinalState(upper.GetState())
           && !IsFinalState(lower.GetState());
}

bool TaskScheduler::MoveEntry(const Entry& entry, int offset)
{
    if (offset != -1 && offset != 1)
        return false;
    {
        std::unique_lock lock(queueMutex_);
        const auto found = std::ranges::find_if(entries_, [&](const auto& queued) { return queued.get() == &entry; });
        if (found == entries_.end())
            return false;
        const auto index = found - entries_.begin();
        const auto other = index + offset;
        if (other < 0 || other >= static_cast<std::ptrdiff_t>(entries_.size()))
            return false;
        const auto upper = std::min(index, other);
        if (!CanTradePlaces(*entries_[upper], *entries_[upper + 1]))
            return false;
        std::swap(entries_[upper], entries_[upper + 1]);
    }
    layoutState_.store(2);
    return true;
}

void TaskScheduler::PostToGui(std::function<void()> function)
{
    mailbox_->PostToGui(std::move(function));
}

void TaskScheduler::PostMessage(Message message)
{
    mailbox_->PostMessage(std::move(message));
}

std::vector<TaskScheduler::Message> TaskScheduler::TakeMessages()
{
    std::lock_guard lock(mailbox_->messageMutex);
    return std::exchange(mailbox_->messages, {});
}

std::vector<std::function<void()>> TaskScheduler::TakeGuiFunctions()
{
    std::unique_lock lock(mailbox_->functionMutex);
    return std::exchange(mailbox_->functions, {});
}

bool TaskScheduler::TakeInterventionPending() noexcept
{
    bool expected = true;
    return mailbox_->interventionPending.compare_exchange_strong(expected, false);
}

void TaskScheduler::SchedulerThreadFn(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        try {
            Turn();
        } catch (const std::exception& e) {
            LogError("Task scheduler: {}", e.what());
        }
        std::unique_lock lock(runMutex_);
        runSignal_.wait_for(lock, stop, timing_.Turn, [] { return false; });
    }
}

void TaskScheduler::Turn()
{
    std::shared_ptr<Entry> removed;
    int count = 0;
    bool countChanged = false;
    {
        std::unique_lock lock(queueMutex_);
        if (!entries_.empty()) {
            Entry& head = *entries_.front();
            head.Transition(EntryState::Waiting, EntryState::Start);
            head.Transition(EntryState::Preempted, EntryState::Running);
            const bool ended = IsFinalState(head.GetState());
            for (auto it = std::next(entries_.begin()); it != entries_.end(); ++it) {
                Entry& other = **it;
                other.Transition(EntryState::Start, EntryState::Waiting);
                other.Transition(EntryState::Running, EntryState::Preempted);
                other.Transition(EntryState::PauseRequested, EntryState::Preempted);
                other.Transition(EntryState::Paused, EntryState::Waiting);
            }
            if (ended && head.HasEnded()) {
                removed = std::move(entries_.front());
                entries_.erase(entries_.begin());
                layoutState_.store(2);
            }
        }
        count = static_cast<int>(entries_.size());
        if (count != lastCount_) {
            lastCount_ = count;
            countChanged = true;
        }
    }
    // Dropped outside the queue lock. The entry's end is already settled
    // (its thread has ended); its destructor only joins and frees the run
    // context, which holds the node and its options.
    removed.reset();
    if (countChanged && host_)
        host_->QueueCountChanged(count);
}

} // namespace qel
