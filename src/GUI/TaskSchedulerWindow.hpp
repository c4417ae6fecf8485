#pragma once

#include "SDX/App/Task/TaskScheduler.hpp"

#include <wx/event.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>

namespace qel {

// Sent when the number of queued tasks changes; GetInt() is the new count.
// Queued by the scheduler's thread to the task column, from where it
// propagates as a command event through the main frame to the application
// object (where the emergency-stop panel listens).
wxDECLARE_EVENT(EVT_TASK_QUEUE_CHANGED, wxCommandEvent);

// The task column of the main frame: the window side of the toolkit-free
// TaskScheduler, which it owns and serves as its Host. A 100 ms timer keeps
// the main frame's Run, Continuous and Stop tools enabled exactly when they
// can act, and does the GUI work the tasks hand over: it answers their
// requests (the second-pass prompts, the skipped-cells note), shows their
// messages and runs their functions. The rows of the queued tasks come with
// the task window's own work.
//
// Easy to break: the scheduler calls the Host on its own threads. Nothing
// here may touch a window from there; QueueCountChanged only queues an
// event, and the scheduler is destroyed (its threads joined) before this
// window goes.
class TaskSchedulerWindow final : public wxPanel, public TaskScheduler::Host {
public:
    explicit TaskSchedulerWindow(wxWindow* parent);
    ~TaskSchedulerWindow() override;
    TaskSchedulerWindow(const TaskSchedulerWindow&) = delete;
    TaskSchedulerWindow& operator=(const TaskSchedulerWindow&) = delete;

    // Null after Shutdown.
    TaskScheduler* GetScheduler() const noexcept { return scheduler_.get(); }
    // Cancels every task and waits for their threads, so that no task
    // holds a device any more. Called by the close handler before the
    // services stop.
    void Shutdown();

    void QueueCountChanged(int count) override;
    void GuiWorkPending() override;

    void OnTimer(wxTimerEvent& event);
    // Answers the entry's pending request, if any.
    static void HandleUserIntervention(TaskScheduler::Entry& entry);

private:
    std::unique_ptr<TaskScheduler> scheduler_;
    wxTimer timer_;
};

} // namespace qel
