// The canvas first: its GraphicsWindow base brings libepoxy before any other
// OpenGL header.
#include "GUI/Scanner/TarnelParametersCanvas.hpp"
#include "GUI/Scanner/TarnelParametersPanel.hpp"

#include "GUI/Scanner/ArmControlBoxes.hpp"
#include "GUI/Overlay/OverlayDesignDialog.hpp"
#include "UIModel/Scanner/CellGridEditing.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Scanner/CellScan.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <fmt/format.h>

#include <exception>

namespace qel {

namespace {

constexpr int kBorder = 12;
constexpr int kGap = 12;
constexpr int kTimerMilliseconds = 100;

} // namespace

class TarnelParametersPanel::ArmHost final : public IArmPanelHost {
public:
    explicit ArmHost(TarnelParametersPanel& panel) : panel_(panel) {}

    void RepaintCanvas() override
    {
        if (panel_.canvas_ != nullptr)
            panel_.canvas_->Refresh(false);
    }
    void SetHeight(int millimetres) override { panel_.SetHeight(millimetres); }
    void SlidingRailChanged() override
    {
        // The parameters reset their grid to the new size: the selection
        // is empty in the new layout.
        if (panel_.canvas_ == nullptr)
            return;
        panel_.canvas_->ReloadGrid();
        panel_.canvas_->Refresh(true);
    }
    void DropArm() override { panel_.DropMagician(); }

private:
    TarnelParametersPanel& panel_;
};

TarnelParametersPanel::TarnelParametersPanel(wxWindow* parent, Project& project, ScannerNodeProperties* properties,
                                             std::shared_ptr<Scanner> scanner)
    : ApplyablePanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER)
    , project_(project)
    , properties_(properties)
    , scanner_(std::move(scanner))
    , timer_(this)
{
    ScannerParameters* parameters = properties_ ? properties_->GetScannerParameters() : nullptr;
    // Every cell-grid class offers interleaving; the adapter's first
    // generation has no subdivision level, and each class says how far its
    // level goes. Only the Magician's rail and its starting height depend on
    // the class itself.
    interleaving_ = dynamic_cast<CellInterleaving*>(parameters);
    subdivision_ = dynamic_cast<CellSubdivision*>(parameters);
    armParameters_ = dynamic_cast<ArmGridParameters*>(parameters);
    magicianParameters_ = dynamic_cast<DobotMagicianParameters*>(parameters);
    // The arms are held and commanded from here; any other positioner only
    // answers questions.
    const PositionerFamily family = ClassifyPositioner(scanner_.get());
    if (family == PositionerFamily::DobotMagician || family == PositionerFamily::DobotMagicianE6) {
        arm_ = scanner_.get();
        armFamily_ = family;
    }

    TakeArm();

    try {
        Bind(wxEVT_TIMER, &TarnelParametersPanel::OnTimer, this, timer_.GetId());
        timer_.Start(kTimerMilliseconds);
        BuildControls();
    } catch (...) {
        // A panel whose construction fails (the arm refusing the sliding-rail
        // setting) never runs its destructor: the arms it opened are closed
        // and given back here, or they would stay open with nobody to close
        // them.
        ReleaseArm();
        throw;
    }
}

TarnelParametersPanel::~TarnelParametersPanel()
{
    ReleaseArm();
    scanner_.reset();
}

void TarnelParametersPanel::ReleaseArm()
{
    // Nothing reaches the arm once it is being closed.
    armControls_.reset();
    timer_.Stop();
    if (!armLock_.owns_lock())
        return;
    // Close before the lock goes: another user may open the arm the moment
    // the lock is free.
    if (arm_)
        arm_->Close();
    armLock_.unlock();
}

void TarnelParametersPanel::TakeArm()
{
    if (!arm_)
        return;
    // Only tried: a running scan or the device loader keeps the arm, and the
    // GUI thread never waits for either.
    std::unique_lock<std::timed_mutex> lock(arm_->GetUsageLock(), std::try_to_lock);
    if (!lock.owns_lock())
        return;
    // An arm that does not open, or whose port has gone (the driver throws
    // then, with why, which the log keeps), is given back and treated as
    // busy: the settings can still be edited without it.
    bool opened = false;
    try {
        opened = arm_->Open();
    } catch (const std::exception& e) {
        LogWarning(fmt::format("The scanner settings panel could not open the arm: {}", e.what()));
    }
    if (opened)
        armLock_ = std::move(lock);
}

bool TarnelParametersPanel::HasLevelGroup() const
{
    if (!subdivision_)
        return false;
    // A unit without the probe switch measures every cell once at its
    // centre: the level means nothing there.
    return !scanner_ || scanner_->UsesSubdivisionLevel();
}

void TarnelParametersPanel::BuildControls()
{
    // Every sizer belongs to the panel (directly or through its parent
    // sizer) from the moment it is made: the arm controls may throw half way
    // (an arm refusing the rail setting), and then the panel's base frees
    // what is already built. A sizer still waiting for its parent would leak
    // with everything added to it.
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(row);
    row->AddSpacer(4);

    canvas_ = new TarnelParametersCanvas(this, project_, properties_);
    canvas_->SetMinSize(wxSize(400, 300));
    row->Add(canvas_, 1, wxEXPAND);

    const wxFont smallFont = GetFont().Scaled(0.75f);
    const int options = wxEXPAND | wxLEFT | wxRIGHT;
    auto* column = new wxBoxSizer(wxVERTICAL);
    row->Add(column, 0);
    selectAll_ = new wxButton(this, wxID_ANY, "Select All");
    selectSparse_ = new wxButton(this, wxID_ANY, "Select Sparse");
    clearSelection_ = new wxButton(this, wxID_ANY, "Clear Selection");
    column->Add(selectAll_, 0, options, kBorder);
    column->Add(selectSparse_, 0, options, kBorder);
    column->Add(clearSelection_, 0, options, kBorder);
    column->AddSpacer(kGap);
    overlayEditor_ = new wxButton(this, wxID_ANY, "Overlay Editor");
    column->Add(overlayEditor_, 0, options, kBorder);
    column->AddSpacer(kGap);
    auto* help = new wxStaticText(this, wxID_ANY, "LEFT-CLICK:\nEnable cells\n\nRIGHT-CLICK:\nDisable cells");
    help->SetFont(smallFont);
    column->Add(help, 0, options, kBorder);
    column->AddSpacer(kGap);

    interleaved_ = new wxCheckBox(this, wxID_ANY, "Interleaved");
    interleaved_->SetValue(interleaving_ && interleaving_->GetInterleaved());
    column->Add(interleaved_, 0, options, kBorder);
    column->AddSpacer(kGap);

    const bool levelGroup = HasLevelGroup();
    if (levelGroup) {
        column->Add(new wxStaticText(this, wxID_ANY, "Control level"), 0, options, kBorder);
        level_ = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                kMinSubdivisionLevel, subdivision_->GetMaxOfferedLevel(), subdivision_->GetLevel());
        column->Add(level_, 0, options, kBorder);
        column->AddSpacer(kGap);
        levelInfo_ = new wxStaticText(this, wxID_ANY, "NO INFORMATION");
        levelInfo_->SetFont(smallFont);
        column->Add(levelInfo_, 0, options, kBorder);
    }

    if (armParameters_) {
        auto* armColumn = new wxBoxSizer(wxVERTICAL);
        row->Add(armColumn, 0, wxEXPAND);
        armColumn->Add(new wxStaticText(this, wxID_ANY, "Height (mm)"), 0);
        armColumn->AddSpacer(2);
        height_ = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                 -200, 200, magicianParameters_ ? 20 : 0);
        armColumn->Add(height_, 0);
        armColumn->AddSpacer(24);
        AddArmControls(armColumn);
    }

    selectAll_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelectAll(); });
    selectSparse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelectSparse(); });
    clearSelection_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClearSelection(); });
    overlayEditor_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOverlayEditor(); });
    interleaved_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnInterleaved(); });
    if (level_)
        level_->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { OnLevelChanged(); });

    if (levelGroup)
        UpdateLevelInfo();
}

void TarnelParametersPanel::AddArmControls(wxBoxSizer* armColumn)
{
    if (arm_ == nullptr)
        return;
    // Only an arm this panel holds is handed to the controls: one that a
    // scan holds is never commanded from here. Commanding needs the driver
    // itself: the adapters take it by its class.
    std::unique_ptr<IArmControl> held;
    IArmControl::Model model = IArmControl::Model::Magician;
    if (armFamily_ == PositionerFamily::DobotMagician) {
        if (HoldsMagician())
            held = MakeArmControl(std::dynamic_pointer_cast<DobotMagician>(scanner_));
    } else {
        model = IArmControl::Model::MagicianE6;
        if (HoldsMagicianE6())
            held = MakeArmControl(std::dynamic_pointer_cast<DobotMagicianE6>(scanner_));
    }
    armHost_ = std::make_unique<ArmHost>(*this);
    armControls_ =
        std::make_unique<ArmControlBoxes>(this, armColumn, model, std::move(held), magicianParameters_, *armHost_);
}

void TarnelParametersPanel::OnTimer(wxTimerEvent&)
{
    if (!armControls_)
        return;
    armControls_->OnTimer();
    const ArmCommands& commands = armControls_->GetCommands();
    magicianPosition_ = commands.GetLastMagicianPosition();
    magicianPositionKnown_ = commands.HasMagicianPosition();
    magicianE6Position_ = commands.GetLastE6Position();
}

void TarnelParametersPanel::Apply()
{
    if (properties_)
        StoreCellGrid(canvas_->GetGrid(), properties_->GetScannerParameters());
}

void TarnelParametersPanel::UpdateLevelInfo()
{
    int level = 1;
    float pitch = 0.0f;
    if (subdivision_) {
        level = subdivision_->GetLevel();
        pitch = subdivision_->GetCellPitch();
    }
    if (levelInfo_)
        levelInfo_->SetLabel(LevelInfoText(level, pitch));
    Layout();
}

int TarnelParametersPanel::GetHeight() const
{
    return height_ ? height_->GetValue() : 0;
}

void TarnelParametersPanel::SetHeight(int millimetres)
{
    if (height_)
        height_->SetValue(millimetres);
}

void TarnelParametersPanel::DropMagician()
{
    // Not closed: the arm no longer answers, and closing would only wait
    // for its time-outs on the GUI thread.
    if (armLock_.owns_lock())
        armLock_.unlock();
    armLock_ = {};
    scanner_.reset();
    arm_ = nullptr;
    armFamily_ = PositionerFamily::None;
    if (canvas_)
        canvas_->Refresh(false);
}

short TarnelParametersPanel::SelectionHeight() const
{
    return static_cast<short>(GetHeight());
}

void TarnelParametersPanel::RefreshSelection()
{
    Refresh();
    canvas_->Refresh(false);
}

void TarnelParametersPanel::OnSelectAll()
{
    // Read at the click: the lattice forms need Ctrl and Shift held while
    // clicking.
    const SelectionModifiers modifiers{wxGetKeyState(WXK_CONTROL), wxGetKeyState(WXK_SHIFT),
                                       wxGetKeyState(WXK_ALT)};
    SelectAllCells(canvas_->GetGrid(), modifiers, SelectionHeight());
    RefreshSelection();
}

void TarnelParametersPanel::OnSelectSparse()
{
    SelectSparseCells(canvas_->GetGrid(), SelectionHeight());
    RefreshSelection();
}

void TarnelParametersPanel::OnClearSelection()
{
    ClearCellSelection(canvas_->GetGrid());
    RefreshSelection();
}

void TarnelParametersPanel::OnOverlayEditor()
{
    if (!properties_)
        return;
    // The dialog changes the project's overlays and the settings' overlay
    // and placement itself, at once; the canvas draws them when repainted.
    {
        OverlayDesignDialog dialog(this, project_, *properties_, properties_->GetScannerParameters(), scanner_);
        dialog.ShowModal();
    }
    Refresh();
    canvas_->Refresh(false);
}

void TarnelParametersPanel::OnInterleaved()
{
    if (interleaving_)
        interleaving_->SetInterleaved(interleaved_->GetValue());
}

void TarnelParametersPanel::OnLevelChanged()
{
    if (subdivision_)
        subdivision_->SetLevel(level_->GetValue());
    UpdateLevelInfo();
}

} // namespace qel
