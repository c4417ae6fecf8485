#include "GUI/Report/ReportGeneratingDialog.hpp"
#include "GUI/ScreenFit.hpp"

#include "App/Node/RootNode.hpp"
#include "App/Project.hpp"
#include "GUI/DataView/ScanViewWindow.hpp"
#include "GUI/DialogKeys.hpp"
#include "GUI/Report/ScanViewPictureSource.hpp"
#include "SDX/App/Report/SampleScan.hpp"
#include "SDX/App/Report/WordAutomation.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/System/Version.hpp"

#include <fmt/format.h>
#include <wx/app.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <exception>

namespace qel {

ReportGeneratingDialog::ReportGeneratingDialog(wxWindow* parent, const ApplicationServices& services,
                                               Project* project, const std::set<std::uint64_t>* selected,
                                               std::chrono::milliseconds pasteWait)
    : wxDialog(parent, wxID_ANY, "Report Generator", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP),
      project_(project), selected_(selected), word_(std::make_unique<WordAutomation>())
{
    // The window first: the scan view renders every picture.
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->SetMinSize(wxSize(400, 300));
    column->AddSpacer(8);
    column->Add(new wxStaticText(this, wxID_ANY, "Exporting Data"));
    view_ = new ScanViewWindow(this, std::shared_ptr<ScanDataEntry>(), services);
    column->Add(view_, 1, wxEXPAND);
    ShowSampleScan();
    column->AddSpacer(32);
    column->Add(new wxStaticText(this, wxID_ANY, "Progress"));
    percent_ = new wxStaticText(this, wxID_ANY, "0%");
    column->Add(percent_, 0, wxEXPAND);
    column->AddSpacer(4);
    gauge_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    column->Add(gauge_, 0, wxEXPAND);
    column->AddSpacer(32);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->AddSpacer(8);
    top->Add(column, 1, wxEXPAND);
    top->AddSpacer(8);
    SetSizer(top);
    FitPictureAreaToScreen();

    std::vector<Item> items;
    if (project_ && selected_)
        CollectItems(project_->GetRootNode(), *selected_, items);

    // Throws before anything is typed when there is no document; the
    // unwinding releases the automation client.
    pictures_ = std::make_unique<ScanViewPictureSource>(*view_);
    writer_ = std::make_unique<ReportWriter>(*word_, *pictures_, std::move(items), pasteWait);
    writer_->Begin(GetVersionString(), std::chrono::system_clock::now());

    Layout();
    // No button to press: Escape ends it early as the close box does.
    EndOnEscape(*this);
    Bind(wxEVT_TIMER, &ReportGeneratingDialog::OnTimer, this, timer_.GetId());
    Bind(wxEVT_IDLE, &ReportGeneratingDialog::OnIdle, this);
    timer_.SetOwner(this, timer_.GetId());
    // The first tick, like every later one, once the paints due are done.
    onScreen_ = std::make_unique<LaidOutOnScreenWatch>(*this, [this] {
        armNext_ = true;
        wxWakeUpIdle();
    });
}

ReportGeneratingDialog::~ReportGeneratingDialog()
{
    timer_.Stop();
}

void ReportGeneratingDialog::CollectItems(const std::shared_ptr<Node>& node, const std::set<std::uint64_t>& selected,
                                          std::vector<Item>& items)
{
    CollectReportItems(node, selected, items);
}

void ReportGeneratingDialog::FitPictureAreaToScreen()
{
    // Room in which the picture being written can be seen: the views take
    // their full width beside the options panel, and the window is high
    // enough for a heat map under a spectrum and for the whole options
    // panel. The sample shows every block of the panel, so no result needs
    // more. A screen with less room (a netbook, a desktop scaled to 200 %)
    // takes from the views' width and height, down to their least, and the
    // panel scrolls: a window larger than the screen's work area is cut by
    // the window manager, past the panel's bottom and the progress bar's
    // margin.
    const wxWindow* panel = view_->GetOptionsPanel();
    const int panelHeight = panel != nullptr && panel->GetSizer() != nullptr ? panel->GetSizer()->GetMinSize().y : 0;
    const wxSize full(FromDIP(kPictureViewWidth), std::max(FromDIP(kPictureHeight), panelHeight));
    const wxSize least = FromDIP(wxSize(kLeastPictureViewWidth, kLeastPictureHeight));
    const auto setPictureArea = [this](wxSize area) {
        view_->SetMinViewWidth(area.x);
        view_->SetMinSize(wxSize(view_->GetSizer()->GetMinSize().GetWidth(), area.y));
    };
    setPictureArea(full);
    const wxSize spare = SpareRoomOnScreen(*this);
    setPictureArea(wxSize(std::clamp(full.x + spare.x, least.x, full.x), std::clamp(full.y + spare.y, least.y, full.y)));
    // Fitted with its size as the minimum, so that the content keeps its room
    // once a window manager adds its border.
    GetSizer()->SetSizeHints(this);
}

void ReportGeneratingDialog::ShowSampleScan()
{
    view_->ShowScanData(GetSampleScanEntry());
}

std::size_t ReportGeneratingDialog::GetItemCount() const noexcept
{
    return writer_ ? writer_->GetCount() : 0;
}

std::size_t ReportGeneratingDialog::GetWritten() const noexcept
{
    return writer_ ? writer_->GetWritten() : 0;
}

void ReportGeneratingDialog::EndModal(int answer)
{
    // Closed early (close box, Escape): no result is written after the
    // dialog ended.
    armNext_ = false;
    onScreen_->Cancel();
    timer_.Stop();
    wxDialog::EndModal(answer);
}

void ReportGeneratingDialog::Finish(int answer)
{
    armNext_ = false;
    onScreen_->Cancel();
    timer_.Stop();
    if (IsModal())
        EndModal(answer);
    else
        SetReturnCode(answer);
}

void ReportGeneratingDialog::OnTimer(wxTimerEvent&)
{
    // A view waiting for its data may let events through: one tick at a time.
    if (writing_ || !writer_)
        return;
    if (writer_->GetWritten() >= writer_->GetCount()) {
        Finish(wxID_OK);
        return;
    }
    writing_ = true;
    try {
        writer_->WriteNext();
    } catch (const std::exception& error) {
        writing_ = false;
        failure_ = fmt::format("The report could not be completed: {}", error.what());
        LogError(failure_);
        Finish(wxID_CANCEL);
        return;
    }
    writing_ = false;
    gauge_->SetValue(writer_->GetPercent());
    percent_->SetLabel(wxString::FromUTF8(writer_->GetProgressLabel()));
    // The next tick waits for the paints these changes asked for.
    armNext_ = true;
    wxWakeUpIdle();
}

void ReportGeneratingDialog::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    if (!armNext_ || timer_.IsRunning())
        return;
    armNext_ = false;
    timer_.StartOnce(1);
}

} // namespace qel
