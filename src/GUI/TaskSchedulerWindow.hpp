#pragma once

#include "SDX/App/Task/TaskScheduler.hpp"

#include <wx/event.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel {

class Node;
class TaskWindow;

// Sent when the number of queued tasks changes; GetInt() is the new count.
// Queued by the scheduler's thread to the task column, from where it
// propagates as a command event through the main frame to the application
// object (where the emergency-stop panel listens).
wxDECLARE_EVENT(EVT_TASK_QUEUE_CHANGED, wxCommandEvent);

// The task column of the main frame: the window side of the toolkit-free
// TaskScheduler, which it owns and serves as its Host. It shows one row per
// queued task (TaskWindow). A 100 ms timer rebuilds the rows after the
// queue changed, refreshes them (a row's PAUSE pauses or resumes its entry,
// STOP cancels it, UP and DOWN move it in the queue where the scheduler
// allows; each button is enabled exactly while it can act), keeps the
// frame's Run, Continuous and Stop tools (handed to its constructor)
// enabled exactly when they can act, and does the GUI work the
// tasks hand over: it answers their requests (the second-pass prompts, the
// skipped-cells note, the live-tracking snapshot), shows their messages and
// runs their functions.
//
// Easy to break: the scheduler calls the Host on its own threads. Nothing
// here may touch a window from there; QueueCountChanged only queues an
// event, and the scheduler is destroyed (its threads joined) before this
// window goes.
class TaskSchedulerWindow final : public wxPanel, public TaskScheduler::IHost {
public:
    // The toolbar tools the column keeps enabled exactly while they can act:
    // Stop while a task is queued, Run and Continuous while the selected
    // node can run. Tools left null are left alone; all belong to the
    // toolbar, which the column realizes after a change.
    struct RunTools {
        wxToolBar* toolbar = nullptr;
        wxToolBarToolBase* run = nullptr;
        wxToolBarToolBase* continuous = nullptr;
        wxToolBarToolBase* stop = nullptr;
    };

    // The main frame's column: `tools` are the frame's (a null toolbar makes
    // a column on its own); the toolbar must outlive the column's timer.
    TaskSchedulerWindow(wxWindow* parent, RunTools tools);
    // A column on its own: it keeps its rows only, and takes no task's
    // request, message or function (those belong to the main frame's).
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

    // Rebuilds the rows from the queue: the column's named update
    // operation, kept for its callers; inside the column the same work goes
    // by RebuildRows. (It does not paint: that is wxWindow::Update's
    // meaning, which this override replaces.)
    void Update() override;
    // Copies each running entry's state and progress into its row.
    void RefreshRows();
    // The timer's row work: rebuilds the rows after the queue changed,
    // refreshes them and repaints what needs it.
    void TickRows();
    // The rows in queue order, as last rebuilt.
    const std::vector<TaskWindow*>& GetRows() const noexcept { return order_; }

    // At least as wide as a row needs to show its four buttons whole, however
    // narrow a minimum the frame asks for: the buttons' size depends on the
    // theme and the font.
    wxSize GetMinSize() const override;

    void OnTimer(wxTimerEvent& event);
    // A click on one of a row's buttons, carried out at once.
    void OnRowButton(wxCommandEvent& event);

    // Puts a question with OK and Cancel to the user: the text, the
    // caption; answers wxOK or wxCANCEL (anything else for neither).
    using Prompt = std::function<int(const std::string& text, const std::string& caption)>;
    // Answers the entry's pending request, if any; the prompts go through
    // `prompt`, by default a message box.
    static void HandleUserIntervention(TaskScheduler::Entry& entry);
    static void HandleUserIntervention(TaskScheduler::Entry& entry, const Prompt& prompt);

    // The node selected on the current project page, empty when there is
    // none; Run and Continuous are enabled exactly while it is a task node.
    // Until project pages exist the default answers none.
    using SelectedNodeQuery = std::function<std::shared_ptr<Node>()>;
    void SetSelectedNodeQuery(SelectedNodeQuery query);
    static bool CanRun(const Node* node) noexcept;

private:
    // Makes one row per queued entry in queue order, keeping the rows of
    // entries still queued and destroying the others.
    void RebuildRows();

    std::unique_ptr<TaskScheduler> scheduler_;
    wxTimer timer_;
    std::unordered_map<const TaskScheduler::Entry*, TaskWindow*> rows_;
    std::vector<TaskWindow*> order_;
    SelectedNodeQuery selectedNode_;
    RunTools tools_;
    int rowWidth_ = 0; // the width a row needs, measured once
};

} // namespace qel
