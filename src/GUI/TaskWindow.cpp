#include "GUI/TaskWindow.hpp"

#include "GUI/WxText.hpp"
#include "UIModel/TaskRowStatus.hpp"

#include <wx/sizer.h>

#include <algorithm>
#include <string_view>

namespace qel {

namespace {

constexpr int kProgressEventId = 1;

} // namespace

TaskWindow::TaskWindow(wxWindow* parent, std::shared_ptr<TaskScheduler::Entry> entry)
    : wxWindow(parent, wxID_ANY), entry_(std::move(entry)), link_(std::make_shared<Link>())
{
    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxBoxSizer(wxVERTICAL);
    outer->Add(box, 0, wxEXPAND | wxALL, 2);

    name_ = new wxStaticText(this, wxID_ANY, wxString());
    status_ = new wxStaticText(this, wxID_ANY, wxString());
    gauge_ = new wxGauge(this, wxID_ANY, 100);
    gauge_->SetValue(0);
    gauge_->Hide();
    box->Add(name_);
    box->Add(status_);
    // The gauge's place is kept while it is hidden: when it appears, nothing
    // moves, so the row needs no new layout and never overlaps its buttons.
    box->Add(gauge_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 16);

    // Each button as large as its label needs in the smaller font: a fixed
    // size cut the labels off (and pushed the last button out of a narrow
    // column) wherever the theme's buttons are roomier.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    wxFont small = GetFont();
    small.SetFractionalPointSize(small.GetFractionalPointSize() * 0.75);
    constexpr std::array<const char*, 4> kLabels = {"PAUSE", "STOP", "UP", "DOWN"};
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
        buttons_[i] = new wxButton(this, wxID_ANY, kLabels[i], wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        buttons_[i]->SetFont(small);
        // The label's own extent with a margin is the floor: the toolkit's
        // preferred size can come back too small for a button that is not
        // shown yet.
        const wxSize text = buttons_[i]->GetTextExtent(kLabels[i]);
        const wxSize margin = FromDIP(wxSize(10, 8));
        const wxSize best = buttons_[i]->GetBestSize();
        buttons_[i]->SetMinSize(wxSize(std::max(best.GetWidth(), text.GetWidth() + 2 * margin.GetWidth()),
                                       std::max(best.GetHeight(), text.GetHeight() + margin.GetHeight())));
        buttons->Add(buttons_[i]);
    }
    box->Add(buttons, 0, wxEXPAND);
    SetSizer(outer);

    Bind(wxEVT_THREAD, &TaskWindow::OnProgressEvent, this, kProgressEventId);
    link_->row = this;
    if (entry_ != nullptr) {
        const std::shared_ptr<Link> link = link_;
        connection_ = entry_->ConnectProgress([link] { Signal(*link); });
    }
}

TaskWindow::~TaskWindow()
{
    connection_.disconnect();
    // A slot already running on the task's thread finishes before the row
    // goes, and one that starts later finds no row.
    std::lock_guard lock(link_->mutex);
    link_->row = nullptr;
}

void TaskWindow::Signal(Link& link)
{
    link.signals.fetch_add(1, std::memory_order_relaxed);
    bool expected = false;
    if (!link.pending.compare_exchange_strong(expected, true))
        return;
    std::lock_guard lock(link.mutex);
    if (link.row == nullptr)
        return;
    link.queued.fetch_add(1, std::memory_order_relaxed);
    wxQueueEvent(link.row, new wxThreadEvent(wxEVT_THREAD, kProgressEventId));
}

void TaskWindow::OnProgressEvent(wxThreadEvent&)
{
    // Cleared first: a signal from now on queues the next event, and this
    // one reads the newest status.
    link_->pending.store(false);
    RefreshStatus();
}

void TaskWindow::RefreshStatus()
{
    if (!gauge_->IsShown() && IsGaugeShown(progress_))
        gauge_->Show(); // its place was kept; nothing else moves
    if (const int percent = ProgressPercent(progress_); gauge_->GetValue() != percent)
        gauge_->SetValue(percent);
    std::optional<Task::DisplayStatus> status;
    if (entry_ != nullptr)
        status = entry_->GetTaskStatus();
    const std::optional<RowStatus> line = MakeRowStatus(stateCopy_, status, progress_);
    if (!line)
        return;
    const wxString label = FromUtf8(line->Label);
    const wxColour colour(static_cast<unsigned char>(line->Colour.Red), static_cast<unsigned char>(line->Colour.Green),
                          static_cast<unsigned char>(line->Colour.Blue));
    if (status_->GetLabelText() != label)
        status_->SetLabelText(label);
    if (status_->GetForegroundColour() != colour) {
        status_->SetForegroundColour(colour);
        status_->Refresh();
    }
}

void TaskWindow::EnableButtons(const std::array<bool, 4>& enabled)
{
    // Enable does nothing (and repaints nothing) when the state is unchanged.
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->Enable(enabled[i]);
}

TaskWindow* AddTaskWindow(wxWindow* parent, std::shared_ptr<TaskScheduler::Entry> entry)
{
    auto* row = new TaskWindow(parent, entry);
    if (entry != nullptr)
        row->GetNameLabel()->SetLabelText(FromUtf8(entry->GetName()));
    row->GetStatusLabel()->SetLabelText(" ");
    row->Layout();
    row->Fit();
    return row;
}

} // namespace qel
