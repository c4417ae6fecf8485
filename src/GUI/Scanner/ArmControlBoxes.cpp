/*
 * Builds the arm and rail control boxes into a panel's column and forwards each control's event to
 * an ArmCommands object. This class also serves as that object's IArmPrompts, showing message
 * boxes and number dialogs over the panel. The constructor creates ArmCommands before building the
 * boxes, because the rail box sends the rail setting through it while it is built. Controls start
 * enabled only when an arm is held. The arm arrows are found again by their index in arrows_,
 * which is their direction code.
 */
#include "GUI/Scanner/ArmControlBoxes.hpp"
#include "GUI/MessageBox.hpp"
#include "GUI/DialogOwner.hpp"

#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/numdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace qel {
namespace {

// The arrows' glyphs (a font with them: Symbola).
constexpr wchar_t kLeft = 0x1F878;
constexpr wchar_t kUp = 0x1F879;
constexpr wchar_t kRight = 0x1F87A;
constexpr wchar_t kDown = 0x1F87B;

constexpr int kArrowSize = 24;

// The button is a child of the sizer's static box, as wxStaticBoxSizer contents must be. It is
// stretched across the box and its enabled state follows whether the arm is held.
wxButton* AddButton(wxStaticBoxSizer* box, const char* label, bool enabled)
{
    auto* button = new wxButton(box->GetStaticBox(), wxID_ANY, label);
    button->Enable(enabled);
    box->Add(button, 0, wxEXPAND);
    return button;
}

} // namespace

ArmControlBoxes::ArmControlBoxes(wxWindow* panel, wxBoxSizer* column, IArmControl::Model model,
                                 std::unique_ptr<IArmControl> heldArm, DobotMagicianParameters* parameters,
                                 IArmPanelHost& host)
    : panel_(panel)
{
    // Read before heldArm is moved into ArmCommands, after which the pointer is empty.
    const bool held = heldArm != nullptr;
    // This object serves as its own prompt provider, so the boxes and questions of ArmCommands
    // appear over this panel.
    IArmPrompts& prompts = *this;
    // Only the Magician passes its parameters on; any other model gives ArmCommands null even when
    // parameters were given.
    commands_ = std::make_unique<ArmCommands>(model, std::move(heldArm),
                                              model == IArmControl::Model::Magician ? parameters : nullptr, prompts, host);
    BuildArmBox(column, model, held);
    if (model == IArmControl::Model::Magician)
        BuildRailBox(column, parameters, held);
}

ArmControlBoxes::~ArmControlBoxes() = default;

wxButton* ArmControlBoxes::GetArrow(int direction) const noexcept
{
    // Codes outside 0..5 give null instead of reading past the six slots.
    if (direction < 0 || direction >= static_cast<int>(arrows_.size()))
        return nullptr;
    return arrows_[static_cast<std::size_t>(direction)];
}

wxButton* ArmControlBoxes::MakeArrow(wxWindow* parent, wchar_t glyph)
{
    // wxBU_EXACTFIT, together with equal minimum and maximum sizes, pins each arrow to a square of
    // kArrowSize pixels whatever the glyph's width.
    auto* button = new wxButton(parent, wxID_ANY, wxString(glyph), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    button->SetMinSize(wxSize(kArrowSize, kArrowSize));
    button->SetMaxSize(wxSize(kArrowSize, kArrowSize));
    return button;
}

void ArmControlBoxes::BuildArmBox(wxBoxSizer* column, IArmControl::Model model, bool held)
{
    const bool magician = model == IArmControl::Model::Magician;
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel_, "Arm Controls");
    // Kept so the whole box can be disabled at once and so the arrows and the step control have it
    // as their parent.
    armBox_ = box->GetStaticBox();
    column->Add(box, 0, wxEXPAND);
    column->AddSpacer(12);

    if (magician) {
        home_ = AddButton(box, "Homing", held);
    } else {
        home_ = AddButton(box, "Zero Probe", held);
        align_ = AddButton(box, "Align Probe", held);
    }
    clearErrors_ = AddButton(box, "Clear Errors", held);
    if (!magician) {
        packPose_ = AddButton(box, "Pack Pose", held);
        attach_ = AddButton(box, "Attach Probe", held);
    }
    box->AddSpacer(12);

    // Three rows of four cells: the x/y cross on the left, z on the right.
    struct Cell {
        int direction; // -1: empty
        wchar_t glyph;
    };
    // Read row by row into the 3-by-4 grid. A cell with a direction gets an arrow stored at
    // arrows_[direction]; an empty cell gets a 1x1 spacer so the following cells keep their
    // columns. For example, the second row puts direction 1 (left) in column 0, a gap in column 1,
    // direction 3 (right) in column 2 and direction 5 (down) in column 3. Every code from 0 to 5
    // appears once.
    static constexpr std::array<Cell, 12> kCells{{
        {-1, 0}, {2, kUp}, {-1, 0}, {4, kUp},          //
        {1, kLeft}, {-1, 0}, {3, kRight}, {5, kDown},  //
        {-1, 0}, {0, kDown}, {-1, 0}, {-1, 0},         //
    }};
    // Three rows, four columns, with 2-pixel gaps both ways.
    auto* grid = new wxGridSizer(3, 4, 2, 2);
    for (const Cell& cell : kCells) {
        if (cell.direction < 0) {
            grid->Add(1, 1);
            continue;
        }
        wxButton* arrow = MakeArrow(armBox_, cell.glyph);
        arrow->Enable(held);
        // Bound to mouse down and up instead of a button click, so that pressing and releasing an
        // arrow reach ArmCommands as separate events.
        arrow->Bind(wxEVT_LEFT_DOWN, &ArmControlBoxes::OnArrowDown, this);
        arrow->Bind(wxEVT_LEFT_UP, &ArmControlBoxes::OnArrowUp, this);
        arrows_[static_cast<std::size_t>(cell.direction)] = arrow;
        grid->Add(arrow, 1);
    }
    box->Add(grid, 0, wxEXPAND);

    if (!magician) {
        auto* label = new wxStaticText(armBox_, wxID_ANY, "Step (mm)");
        label->Enable(held);
        box->Add(label);
        box->AddSpacer(2);
        // Ranges from 0 to 50 mm, starts at 7.5, steps by 0.1. Only the non-Magician arm box has
        // it.
        step_ = new wxSpinCtrlDouble(armBox_, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxSP_ARROW_KEYS, 0.0, 50.0, 7.5, 0.1);
        step_->Enable(held);
        box->Add(step_);
    }
    column->AddSpacer(24);
    armBox_->Enable(held);

    // The Align, Pack Pose and Attach buttons exist only for the non-Magician model, so they are
    // bound only when they were made.
    home_->Bind(wxEVT_BUTTON, &ArmControlBoxes::OnHome, this);
    clearErrors_->Bind(wxEVT_BUTTON, &ArmControlBoxes::OnClearErrors, this);
    if (align_ != nullptr)
        align_->Bind(wxEVT_BUTTON, &ArmControlBoxes::OnAlign, this);
    if (packPose_ != nullptr)
        packPose_->Bind(wxEVT_BUTTON, &ArmControlBoxes::OnPackPose, this);
    if (attach_ != nullptr)
        attach_->Bind(wxEVT_BUTTON, &ArmControlBoxes::OnAttach, this);
}

void ArmControlBoxes::BuildRailBox(wxBoxSizer* column, DobotMagicianParameters* parameters, bool held)
{
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel_, "Rail Controls");
    railBox_ = box->GetStaticBox();
    column->Add(box, 0, wxEXPAND);
    column->AddSpacer(12);

    useRail_ = new wxCheckBox(railBox_, wxID_ANY, "Use Sliding Rail");
    // Null parameters leave the option unchecked.
    useRail_->SetValue(parameters != nullptr && parameters->GetUseSlidingRail());
    box->Add(useRail_, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    // The arm learns the setting as soon as the option exists (only the arm
    // this panel holds: a scan that holds it keeps its own).
    commands_->SendRailSetting(useRail_->GetValue());
    box->AddSpacer(12);

    // One row of four cells: the left arrow in column 0 and the right arrow in column 2, with
    // spacers between them. This keeps the rail arrows at the same width as the arm grid's cells.
    auto* grid = new wxGridSizer(1, 4, 2, 2);
    railLeft_ = MakeArrow(railBox_, kLeft);
    railRight_ = MakeArrow(railBox_, kRight);
    grid->Add(railLeft_, 1);
    grid->Add(1, 1);
    grid->Add(railRight_, 1);
    grid->Add(1, 1);
    box->Add(grid, 0, wxEXPAND);
    box->AddSpacer(12);
    moveToColumn_ = new wxButton(railBox_, wxID_ANY, "Move To Column");
    box->Add(moveToColumn_, 0, wxEXPAND);
    box->AddSpacer(2);
    column->AddSpacer(24);

    // Moving the rail of an arm that a scan holds would move it under the
    // scan.
    railLeft_->Enable(held);
    railRight_->Enable(held);
    moveToColumn_->Enable(held);

    useRail_->Bind(wxEVT_CHECKBOX, &ArmControlBoxes::OnUseSlidingRail, this);
    // Both rail arrows share one handler, which tells them apart by the event's source.
    railLeft_->Bind(wxEVT_BUTTON, &ArmControlBoxes::OnRailArrow, this);
    railRight_->Bind(wxEVT_BUTTON, &ArmControlBoxes::OnRailArrow, this);
    moveToColumn_->Bind(wxEVT_BUTTON, &ArmControlBoxes::OnMoveToColumn, this);
}

void ArmControlBoxes::OnTimer()
{
    // The only periodic work here; the panel's timer drives every poll of the held arm.
    commands_->Poll();
}

// ---- prompts ---------------------------------------------------------------

bool ArmControlBoxes::Show(const ArmBox& box)
{
    // Maps the box's button set, icon and centring onto wx style flags.
    long style = box.buttons == ArmBox::Buttons::OkCancel ? wxOK | wxCANCEL : wxOK;
    switch (box.icon) {
    case ArmBox::Icon::Information:
        style |= wxICON_INFORMATION;
        break;
    case ArmBox::Icon::Exclamation:
        style |= wxICON_EXCLAMATION;
        break;
    case ArmBox::Icon::Error:
        style |= wxICON_ERROR;
        break;
    case ArmBox::Icon::None:
        break;
    }
    if (box.centre)
        style |= wxCENTRE;
    // The answer is true only for OK, so Cancel or closing the box reads as false. onPanel chooses
    // the panel as the box's parent; otherwise no parent is given.
    return ShowMessageBox(wxString::FromUTF8(box.text), wxString::FromUTF8(box.title), style,
                          box.onPanel ? panel_ : nullptr) == wxOK;
}

long ArmControlBoxes::AskNumber(const ArmNumberQuestion& question)
{
    // As wxGetNumberFromUser answers (-1 when cancelled), over the window
    // the user is in: the sheet that holds this panel.
    wxNumberEntryDialog dialog(DialogOwner(panel_), wxString::FromUTF8(question.message),
                               wxString::FromUTF8(question.prompt), wxString::FromUTF8(question.caption),
                               question.value, question.min, question.max);
    // Cancel gives -1, the same answer as wxGetNumberFromUser, even when -1 lies within the
    // question's range.
    return dialog.ShowModal() == wxID_OK ? dialog.GetValue() : -1;
}

// ---- handlers --------------------------------------------------------------

void ArmControlBoxes::OnHome(wxCommandEvent&)
{
    commands_->Home();
}

void ArmControlBoxes::OnAlign(wxCommandEvent&)
{
    commands_->AlignProbe();
}

void ArmControlBoxes::OnClearErrors(wxCommandEvent&)
{
    commands_->ClearErrors();
}

void ArmControlBoxes::OnPackPose(wxCommandEvent&)
{
    commands_->PackPose();
}

void ArmControlBoxes::OnAttach(wxCommandEvent&)
{
    commands_->AttachProbe();
}

void ArmControlBoxes::OnArrowDown(wxMouseEvent& event)
{
    // Finds the pressed arrow by comparing the event's source with the stored buttons; its index
    // is the direction code. A press from any other window is passed on untouched.
    const auto found = std::find(arrows_.begin(), arrows_.end(), event.GetEventObject());
    if (found == arrows_.end()) {
        event.Skip();
        return;
    }
    const int direction = static_cast<int>(std::distance(arrows_.begin(), found));
    // The Magician has no step control, so its arrows send a step of 0.
    const double step = step_ != nullptr ? step_->GetValue() : 0.0;
    // A box shown instead of the move keeps the press from the button.
    event.Skip(commands_->PressArrow(direction, step));
}

void ArmControlBoxes::OnArrowUp(wxMouseEvent& event)
{
    // The release goes to ArmCommands for any arrow. It is skipped on so the button's own mouse-up
    // handling still runs.
    commands_->ReleaseArrow();
    event.Skip();
}

void ArmControlBoxes::OnUseSlidingRail(wxCommandEvent& event)
{
    commands_->SetUseSlidingRail(event.IsChecked());
}

void ArmControlBoxes::OnRailArrow(wxCommandEvent& event)
{
    // True means the left arrow; any other source, the right arrow, means right.
    commands_->MoveRail(event.GetEventObject() == railLeft_);
}

void ArmControlBoxes::OnMoveToColumn(wxCommandEvent&)
{
    commands_->MoveToColumn();
}

} // namespace qel
