#include "GUI/EmergencyStopPanel.hpp"
#include "GUI/MessageBox.hpp"

#include "GUI/TaskSchedulerWindow.hpp"
#include "SDX/App/Shell/EmergencyStop.hpp"

#include <wx/app.h>
#include <wx/sizer.h>

namespace qel {

EmergencyStopPanel::EmergencyStopPanel(wxWindow* parent, wxWindowID id) : wxPanel(parent, id)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    button_ = new wxButton(this, wxID_ANY, "EMERGENCY STOP");
    button_->SetForegroundColour(wxColour(255, 0, 0));
    sizer->Add(button_, 1, wxEXPAND);
    SetSizer(sizer);
    button_->Bind(wxEVT_BUTTON, &EmergencyStopPanel::OnEmergencyStop);
    if (wxTheApp != nullptr)
        wxTheApp->Bind(EVT_TASK_QUEUE_CHANGED, &EmergencyStopPanel::OnTaskQueueChanged, this);
}

EmergencyStopPanel::~EmergencyStopPanel()
{
    if (wxTheApp != nullptr)
        wxTheApp->Unbind(EVT_TASK_QUEUE_CHANGED, &EmergencyStopPanel::OnTaskQueueChanged, this);
}

void EmergencyStopPanel::OnEmergencyStop(wxCommandEvent&)
{
    const EmergencyStopResult result = SendEmergencyStop();
    if (!result.Failures.empty())
        ShowMessageBox(wxString::FromUTF8(FormatEmergencyStopFailures(result.Failures)), "Sondrake",
                       wxOK | wxICON_ERROR);
}

void EmergencyStopPanel::OnTaskQueueChanged(wxCommandEvent& event)
{
    if (event.GetInt() > 0) {
        button_->SetForegroundColour(wxColour(255, 255, 255));
        button_->SetBackgroundColour(wxColour(255, 0, 0));
    } else {
        button_->SetForegroundColour(wxColour(255, 0, 0));
        button_->SetBackgroundColour(wxColour(255, 255, 255));
    }
    button_->Refresh(false);
    event.Skip();
}

} // namespace qel
