#pragma once

#include <wx/button.h>
#include <wx/panel.h>

namespace qel {

// The one large button at the foot of the main frame's right-hand column:
// a click sends the emergency stop to every registered device that offers
// one (SendEmergencyStop), whatever tasks run. The device loader shows the
// panel while such a device is registered. While tasks are queued the
// button turns white on red, told by the scheduler's queue event, which it
// takes from the application object and passes on.
class EmergencyStopPanel final : public wxPanel {
public:
    EmergencyStopPanel(wxWindow* parent, wxWindowID id);
    ~EmergencyStopPanel() override;
    EmergencyStopPanel(const EmergencyStopPanel&) = delete;
    EmergencyStopPanel& operator=(const EmergencyStopPanel&) = delete;

    wxButton* GetButton() const noexcept { return button_; }

    // The stop command: asks every arm, then shows one error box listing
    // the arms whose stop failed (none when all answered).
    static void OnEmergencyStop(wxCommandEvent& event);
    void OnTaskQueueChanged(wxCommandEvent& event);

private:
    wxButton* button_ = nullptr;
};

} // namespace qel
