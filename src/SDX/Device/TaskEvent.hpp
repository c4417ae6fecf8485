#pragma once

namespace qel {

// What a driver running inside a scan asks the operator. The answer is an
// integer: 0 to go on. A thread without a task answers 1 to everything, so
// a driver used outside a task never waits and skips an optional second
// pass.
enum class TaskEvent : int {
    TaskStart = 1,         // the task's thread, after its first LockResources
    TaskEnd = 2,           // the task ends (complete, cancelled or failed)
    ShiftBoardPrompt = 3,  // move the board down one cell for the second pass
    RotateProbePrompt = 4, // turn the probe by 90 degrees for the second pass
    CellUnreachable = 5,   // the arm cannot reach a cell; it is skipped
};

// Answers the task events of one thread; the scheduler's entry is the
// handler of its task's thread.
class TaskEventHandler {
public:
    virtual ~TaskEventHandler() = default;
    virtual int HandleTaskEvent(int code) = 0;

protected:
    TaskEventHandler() = default;
    TaskEventHandler(const TaskEventHandler&) = default;
    TaskEventHandler& operator=(const TaskEventHandler&) = default;
};

// The calling thread's handler's answer; 1 when the thread has none.
int RaiseTaskEvent(int code);
inline int RaiseTaskEvent(TaskEvent event) { return RaiseTaskEvent(static_cast<int>(event)); }

// Sets the calling thread's handler (null: none). The handler must outlive
// its installation.
void SetCurrentTaskEventHandler(TaskEventHandler* handler) noexcept;

} // namespace qel
