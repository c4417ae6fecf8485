#include "GUI/TaskSchedulerWindow.hpp"
#include "GUI/MessageBox.hpp"

#include "App/Node/NodeParts.hpp"
#include "GUI/Graphics/GraphicsHost.hpp"
#include "GUI/TaskWindow.hpp"
#include "UIModel/LiveTrackingSnapshot.hpp"

#include <wx/sizer.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <string_view>

namespace qel {

wxDEFINE_EVENT(EVT_TASK_QUEUE_CHANGED, wxCommandEvent);

TaskSchedulerWindow::TaskSchedulerWindow(wxWindow* parent, RunTools tools)
    : wxPanel(parent, wxID_ANY), scheduler_(std::make_unique<TaskScheduler>(this)), timer_(this),
      selectedNode_([] { return std::shared_ptr<Node>(); }), tools_(tools)
{
    // The project pages will answer with the current page's selected node
    // (SondrakeApp::GetCurrentPage); until then no node is ever selected.
    SetSizer(new wxBoxSizer(wxVERTICAL));
    {
        // A row without an entry, measured and gone again.
        auto* probe = new TaskWindow(this, nullptr);
        rowWidth_ = probe->GetBestSize().GetWidth();
        probe->Destroy();
    }
    Bind(wxEVT_TIMER, &TaskSchedulerWindow::OnTimer, this, timer_.GetId());
    Bind(wxEVT_BUTTON, &TaskSchedulerWindow::OnRowButton, this);
    timer_.Start(100);
}

TaskSchedulerWindow::TaskSchedulerWindow(wxWindow* parent) : TaskSchedulerWindow(parent, RunTools{}) {}

TaskSchedulerWindow::~TaskSchedulerWindow()
{
    timer_.Stop();
    // The rows keep their entries alive; the scheduler goes first so that
    // every entry's thread has been joined when the rows let go.
    scheduler_.reset();
}

void TaskSchedulerWindow::Shutdown()
{
    timer_.Stop();
    scheduler_.reset();
}

wxSize TaskSchedulerWindow::GetMinSize() const
{
    const wxSize minimum = wxPanel::GetMinSize();
    return {std::max(minimum.GetWidth(), rowWidth_), minimum.GetHeight()};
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

void TaskSchedulerWindow::SetSelectedNodeQuery(SelectedNodeQuery query)
{
    if (query)
        selectedNode_ = std::move(query);
    else
        selectedNode_ = [] { return std::shared_ptr<Node>(); };
}

bool TaskSchedulerWindow::CanRun(const Node* node) noexcept
{
    return node != nullptr && FindNodeParts(*node).task != nullptr;
}

void TaskSchedulerWindow::Update()
{
    RebuildRows();
}

void TaskSchedulerWindow::RebuildRows()
{
    if (scheduler_ == nullptr)
        return;
    const wxWindowUpdateLocker freeze(this);
    // The old sizer goes first: a row may be in one sizer only.
    SetSizer(nullptr, true);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    std::unordered_map<const TaskScheduler::Entry*, TaskWindow*> kept;
    std::vector<TaskWindow*> order;
    for (const std::weak_ptr<TaskScheduler::Entry>& reference : scheduler_->GetEntries()) {
        std::shared_ptr<TaskScheduler::Entry> entry = reference.lock();
        if (entry == nullptr)
            continue;
        TaskWindow* row = nullptr;
        if (const auto found = rows_.find(entry.get()); found != rows_.end()) {
            row = found->second;
            rows_.erase(found);
        } else {
            row = AddTaskWindow(this, entry);
        }
        kept.emplace(entry.get(), row);
        order.push_back(row);
        sizer->Add(row, 0, wxEXPAND);
    }
    // The rows whose entries left the queue. Destroying one may drop the
    // last reference to its entry, whose thread has ended by then.
    std::vector<TaskWindow*> gone;
    for (const auto& [entry, row] : rows_)
        gone.push_back(row);
    rows_ = std::move(kept);
    order_ = std::move(order);
    SetSizer(sizer, false);
    for (TaskWindow* row : gone)
        row->Destroy();
    Layout();
}

void TaskSchedulerWindow::RefreshRows()
{
    if (scheduler_ == nullptr)
        return;
    for (std::size_t index = 0; index < order_.size(); ++index) {
        TaskWindow* row = order_[index];
        const TaskScheduler::Entry& entry = *row->GetEntry();
        const TaskScheduler::EntryState state = entry.GetState();
        // The neighbours as last rebuilt: a move rebuilds the rows, so they
        // are the queue's.
        const bool up = index > 0 && TaskScheduler::CanTradePlaces(*order_[index - 1]->GetEntry(), entry);
        const bool down =
            index + 1 < order_.size() && TaskScheduler::CanTradePlaces(entry, *order_[index + 1]->GetEntry());
        using Entry = TaskScheduler::Entry;
        row->EnableButtons({Entry::CanPause(state) || Entry::CanResume(state),
                            !Entry::IsFinal(state) && state != TaskScheduler::EntryState::Unsuitable, up, down});
        if (Entry::IsFinal(state))
            continue;
        float progress = 0.0f;
        if (entry.GetTaskProgress(progress))
            row->SetProgress(progress);
        row->SetStateCopy(static_cast<int>(state));
        // The row's own controls repaint what changed in them; the column
        // is repainted only when its rows were rebuilt.
        row->RefreshStatus();
    }
}

void TaskSchedulerWindow::TickRows()
{
    if (scheduler_ == nullptr)
        return;
    // Taking the 2 by compare-and-set: a queue change after this point
    // leaves a new 2 for the next tick instead of being lost.
    const bool rebuild = scheduler_->ChangeLayoutState(2, 1);
    if (rebuild)
        RebuildRows();
    RefreshRows();
    if (rebuild)
        Refresh(true);
}

void TaskSchedulerWindow::OnRowButton(wxCommandEvent& event)
{
    // The clicked button is looked up among the rows' own buttons, which
    // gives its row and its place in the row at once.
    const wxObject* clicked = event.GetEventObject();
    TaskWindow* row = nullptr;
    std::size_t which = 0;
    for (TaskWindow* candidate : order_) {
        const auto& buttons = candidate->GetButtons();
        if (const auto found = std::find(buttons.begin(), buttons.end(), clicked); found != buttons.end()) {
            row = candidate;
            which = static_cast<std::size_t>(found - buttons.begin());
            break;
        }
    }
    if (clicked == nullptr || row == nullptr || scheduler_ == nullptr || row->GetEntry() == nullptr) {
        event.Skip();
        return;
    }
    TaskScheduler::Entry& entry = *row->GetEntry();
    switch (which) {
    case TaskWindow::kPauseButton:
        if (!entry.Resume())
            entry.Pause();
        break;
    case TaskWindow::kStopButton:
        entry.Cancel();
        break;
    case TaskWindow::kUpButton:
        scheduler_->MoveEntry(entry, -1);
        break;
    case TaskWindow::kDownButton:
        scheduler_->MoveEntry(entry, +1);
        break;
    default:
        event.Skip();
        return;
    }
    // Shown at once, not at the next tick.
    TickRows();
}

void TaskSchedulerWindow::OnTimer(wxTimerEvent&)
{
    if (scheduler_ == nullptr)
        return;
    TickRows();

    // The rest is the work of the main frame's column: a column without the
    // frame's tools (one on its own) keeps its rows only, and takes no
    // task's request, message or function.
    wxToolBar* toolbar = tools_.toolbar;
    if (toolbar == nullptr)
        return;
    const bool queued = !scheduler_->GetEntries().empty();
    const std::shared_ptr<Node> selected = selectedNode_();
    const bool runnable = CanRun(selected.get());
    bool changed = false;
    const auto set = [&](wxToolBarToolBase* tool, bool enabled) {
        if (tool != nullptr && tool->IsEnabled() != enabled) {
            toolbar->EnableTool(tool->GetId(), enabled);
            changed = true;
        }
    };
    set(tools_.stop, queued);
    set(tools_.run, runnable);
    set(tools_.continuous, runnable);
    if (changed)
        toolbar->Realize();
    scheduler_->ChangeLayoutState(1, 0);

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
        ShowMessageBox(wxString::FromUTF8(message.Text), wxString::FromUTF8(message.Caption), wxOK | icon);
    }
    for (const std::function<void()>& function : scheduler_->TakeGuiFunctions())
        function();
}

void TaskSchedulerWindow::HandleUserIntervention(TaskScheduler::Entry& entry)
{
    HandleUserIntervention(entry, [](const std::string& text, const std::string& caption) {
        return ShowMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxCANCEL);
    });
}

void TaskSchedulerWindow::HandleUserIntervention(TaskScheduler::Entry& entry, const Prompt& prompt)
{
    if (!entry.HasRequest())
        return;
    constexpr std::string_view kShiftBoard =
        "Interleaved Scan\n\nThe second part of the interleaved scan will now begin. Please move the DUT down by 1 "
        "cell and click \"OK\", or click \"Cancel\" to end the scan now.";
    constexpr std::string_view kRotateProbe =
        "Interleaved Scan\n\nThe second part of the interleaved scan will now begin. Please rotate the probe by "
        "90\t\u00b0 and click \"OK\", or click \"Cancel\" to end the scan now.";
    int answer = 1;
    switch (static_cast<TaskEvent>(entry.GetRequestCode())) {
    case TaskEvent::ShiftBoardPrompt:
    case TaskEvent::RotateProbePrompt: {
        const std::string_view text =
            static_cast<TaskEvent>(entry.GetRequestCode()) == TaskEvent::ShiftBoardPrompt ? kShiftBoard : kRotateProbe;
        const int result = prompt(std::string(text), "User intervention required");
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
    case TaskEvent::TaskEnd:
        // Whether or not a frame was there to take, the scan is over.
        TakeLiveTrackingSnapshot(entry, [] {
            IGraphicsHost* host = FindGraphicsHost();
            return host != nullptr && host->MakeCurrentOffScreen();
        });
        answer = 0;
        break;
    default:
        break;
    }
    entry.Answer(answer);
}

} // namespace qel
