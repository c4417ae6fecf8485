#include "GUI/TaskSchedulerWindow.hpp"

#include "GUI/MainFrame.hpp"
#include "GUI/Project/ProjectsNotebook.hpp"

#include <wx/toolbar.h>

namespace qel {

wxDEFINE_EVENT(EVT_TASK_QUEUE_CHANGED, wxCommandEvent);

TaskSchedulerWindow::TaskSchedulerWindow(wxWindow* parent)
    : wxPanel(parent, wxID_ANY), scheduler_(std::make_unique<TaskScheduler>(this)), timer_(this)
{
    Bind(wxEVT_TIMER, &TaskSchedulerWindow::OnTimer, this, timer_.GetId());
    timer_.Start(100);
}

TaskSchedulerWindow::~TaskSchedulerWindow()
{
    timer_.Stop();
    scheduler_.reset();
}

void TaskSchedulerWindow::Shutdown()
{
    timer_.Stop();
    scheduler_.reset();
}

void TaskSchedulerWindow::QueueCountChanged(int count)
{
    auto* event = new wxCommandEvent(EVT_TASK_QUEUE_CHANGED, 0);
    event->SetInt(count);
    wxQueueEvent(this, event);
}

void TaskSchedulerWindow::GuiWorkPending()
{
    // The timer polls the scheduler's requests, messages and functions
    // every tick; nothing needs waking.
}

void TaskSchedulerWindow::OnTimer(wxTimerEvent&)
{
    auto* frame = dynamic_cast<MainFrame*>(GetParent());
    if (frame == nullptr || scheduler_ == nullptr)
        return;
    const bool queued = !scheduler_->GetEntries().empty();
    const bool runnable = frame->HasRunnableSelection();
    wxToolBar* toolbar = frame->GetMainToolBar();
    bool changed = false;
    const auto set = [&](wxToolBarToolBase* tool, bool enabled) {
        if (tool != nullptr && tool->IsEnabled() != enabled) {
            toolbar->EnableTool(tool->GetId(), enabled);
            changed = true;
        }
    };
    set(frame->GetStopTool(), queued);
    set(frame->GetRunTool(), runnable);
    set(frame->GetContinuousTool(), runnable);
    if (changed)
        toolbar->Realize();
}

} // namespace qel
