#pragma once

#include "UIModel/Scanner/ArmCommands.hpp"
#include "UIModel/Scanner/ArmControl.hpp"

#include <wx/event.h>

#include <array>
#include <memory>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxCommandEvent;
class wxMouseEvent;
class wxSpinCtrlDouble;
class wxStaticBox;
class wxWindow;

namespace qel {

class DobotMagicianParameters;

// The "Arm Controls" and "Rail Controls" boxes of the scanner-adapter
// panel's arm column: built into the column of the panel that hosts them,
// their handlers bound to this object, their commands run by ArmCommands.
// The panel keeps this object for its own lifetime and calls OnTimer from
// its 100 ms timer.
//
// Only an arm that the panel holds (its usage lock taken, the arm opened)
// is commanded: without one the arm box and the rail's moving buttons are
// disabled, and the "Use Sliding Rail" option changes only the parameters
// and the grid. Being a wxEvtHandler, this object's bindings go with it.
class ArmControlBoxes final : public wxEvtHandler, private IArmPrompts {
public:
    // Adds the boxes for the arm model to the column: the arm box for
    // either model, the rail box for the Magician (whose parameters give
    // the check box's first value; the held Magician is told that value at
    // once, and an exception from that goes to the caller). heldArm is null
    // when the panel does not hold the arm.
    ArmControlBoxes(wxWindow* panel, wxBoxSizer* column, IArmControl::Model model, std::unique_ptr<IArmControl> heldArm,
                    DobotMagicianParameters* parameters, IArmPanelHost& host);
    ~ArmControlBoxes() override;
    ArmControlBoxes(const ArmControlBoxes&) = delete;
    ArmControlBoxes& operator=(const ArmControlBoxes&) = delete;

    // One tick of the panel's timer: polls the held arm.
    void OnTimer();

    ArmCommands& GetCommands() noexcept { return *commands_; }
    const ArmCommands& GetCommands() const noexcept { return *commands_; }

    // The controls; null where the arm model has none.
    wxStaticBox* GetArmBox() const noexcept { return armBox_; }
    wxStaticBox* GetRailBox() const noexcept { return railBox_; }
    // "Homing" (Magician) or "Zero Probe" (E6).
    wxButton* GetHomeButton() const noexcept { return home_; }
    wxButton* GetAlignButton() const noexcept { return align_; }
    wxButton* GetClearErrorsButton() const noexcept { return clearErrors_; }
    wxButton* GetPackPoseButton() const noexcept { return packPose_; }
    wxButton* GetAttachButton() const noexcept { return attach_; }
    // The arm arrow of a direction code 0..5.
    wxButton* GetArrow(int direction) const noexcept;
    wxSpinCtrlDouble* GetStepControl() const noexcept { return step_; }
    wxCheckBox* GetUseSlidingRail() const noexcept { return useRail_; }
    wxButton* GetRailArrow(bool left) const noexcept { return left ? railLeft_ : railRight_; }
    wxButton* GetMoveToColumnButton() const noexcept { return moveToColumn_; }

private:
    // IArmPrompts
    bool Show(const ArmBox& box) override;
    long AskNumber(const ArmNumberQuestion& question) override;

    void BuildArmBox(wxBoxSizer* column, IArmControl::Model model, bool held);
    void BuildRailBox(wxBoxSizer* column, DobotMagicianParameters* parameters, bool held);
    wxButton* MakeArrow(wxWindow* parent, wchar_t glyph);

    void OnHome(wxCommandEvent& event);
    void OnAlign(wxCommandEvent& event);
    void OnClearErrors(wxCommandEvent& event);
    void OnPackPose(wxCommandEvent& event);
    void OnAttach(wxCommandEvent& event);
    void OnArrowDown(wxMouseEvent& event);
    void OnArrowUp(wxMouseEvent& event);
    void OnUseSlidingRail(wxCommandEvent& event);
    void OnRailArrow(wxCommandEvent& event);
    void OnMoveToColumn(wxCommandEvent& event);

    wxWindow* panel_;
    std::unique_ptr<ArmCommands> commands_;

    wxStaticBox* armBox_ = nullptr;
    wxStaticBox* railBox_ = nullptr;
    wxButton* home_ = nullptr;
    wxButton* align_ = nullptr;
    wxButton* clearErrors_ = nullptr;
    wxButton* packPose_ = nullptr;
    wxButton* attach_ = nullptr;
    std::array<wxButton*, 6> arrows_{};
    wxSpinCtrlDouble* step_ = nullptr;
    wxCheckBox* useRail_ = nullptr;
    wxButton* railLeft_ = nullptr;
    wxButton* railRight_ = nullptr;
    wxButton* moveToColumn_ = nullptr;
};

} // namespace qel
