#include "GUI/TaskSchedulerWindow.hpp"

#include "GUI/MainFrame.hpp"
#include "GUI/Project/ProjectsNotebook.hpp"

#include <wx/msgdlg.h>
#include <wx/toolbar.h>

#include <string_view>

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
    // The timer takes the requests, messages and functions every tick;
    // nothing needs waking.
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

    if (scheduler_->TakeInterventionPending())
        for (const std::weak_ptr<TaskScheduler::Entry>& reference : scheduler_->GetEntries())
            if (const auto entry = reference.lock())
                HandleUserIntervention(*entry);
    for (const TaskScheduler::Message& message : scheduler_->TakeMessages()) {
        long icon = wxICON_EXCLAMATION;
        if (message.Icon == TaskScheduler::MessageIcon::Information)
            icon = wxICON_INFORMATION;
        else if (message.Icon == TaskScheduler::MessageIcon::Error)
            icon = wxICON_ERROR;
        wxMessageBox(wxString::FromUTF8(message.Text), wxString::FromUTF8(message.Caption), wxOK | icon);
    }
    for (const std::function<void()>& function : scheduler_->TakeGuiFunctions())
        function();
}

void TaskSchedulerWindow::HandleUserIntervention(TaskScheduler::Entry& entry)
{
    if (!entry.HasRequest())
        return;
    constexpr std::string_view shiftBoard =
        "Interleaved Scan\n\nThe second part of the interleaved scan will now begin. Please move the DUT down by 1 "
        "cell and click \"OK\", or click \"Cancel\" to end the scan now.";
    constexpr std::string_view rotateProbe =
        "Interleaved Scan\n\nThe second part of the interleaved scan will now begin. Please rotate the probe by "
        "90\t\u00b0 and click \"OK\", or click \"Cancel\" to end the scan now.";
    int answer = 1;
    switch (static_cast<TaskEvent>(entry.GetRequestCode())) {
    case TaskEvent::ShiftBoardPrompt:
    case TaskEvent::RotateProbePrompt: {
        const std::string_view text =
            static_cast<TaskEvent>(entry.GetRequestCode()) == TaskEvent::ShiftBoardPrompt ? shiftBoard : rotateProbe;
        const int result = wxMessageBox(wxString::FromUTF8(text.data(), text.size()), "User intervention required",
                                        wxOK | wxCANCEL);
        if (result == wxOK)
            answer = 0;
        else if (result == wxCANCEL)
            answer = 2;
        break;
    }
    case TaskEvent::CellUnreachable:
        entry.SetCellsSkipped();
        answer = 0;
        break;
    default:
        // The live-tracking snapshot (code 2) takes its picture from the
        // camera of a live-tracking scanner; this build has none, so there
        // is no frame to take, and the answer is the one without a frame.
        answer = entry.GetRequestCode() == 2 ? 0 : 1;
        break;
    }
    entry.Answer(answer);
}

} // namespace qel
