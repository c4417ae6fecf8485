#pragma once

#include "GUI/NodeProperties/ApplyablePanel.hpp"

#include "SDX/Base/Vector.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"

#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>
#include <mutex>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxSpinCtrl;
class wxStaticText;

namespace qel {

class ArmControlBoxes;
class ArmGridParameters;
class CellInterleaving;
class CellSubdivision;
class DobotMagicianParameters;
class Project;
class ScannerNodeProperties;
class TarnelParametersCanvas;

// Edits the positioner settings of a scanner node when they are cell-grid
// settings (either scanner adapter, the Dobot Magician with or without its
// rail, the Dobot Magician E6): the cells to measure on the canvas, the
// selection shortcuts, "Interleaved", the subdivision level and, for the
// arms, the scan height given to newly selected cells.
//
// The level and "Interleaved" are written into the parameters as they
// change; the cell selection stays in the canvas's grid until Apply.
//
// A connected arm passed in is held for the panel's lifetime: its usage
// lock is only tried (never waited for, so a running scan never blocks the
// GUI thread), the arm is opened when the lock was got and closed before
// the lock is given back in the destructor. An arm whose lock is busy or
// that does not open is neither opened nor closed here.
//
// GUI thread only.
class TarnelParametersPanel final : public ApplyablePanel {
public:
    // properties: not owned, outlives the panel. scanner: the connected
    // positioner for these settings, or empty.
    TarnelParametersPanel(wxWindow* parent, Project& project, ScannerNodeProperties* properties,
                          std::shared_ptr<Scanner> scanner);
    ~TarnelParametersPanel() override;

    TarnelParametersPanel(const TarnelParametersPanel&) = delete;
    TarnelParametersPanel& operator=(const TarnelParametersPanel&) = delete;

    // Writes the canvas's cell selection into the parameters, nothing else.
    void Apply() override;

    // Rewrites the level text from the parameters' level and pitch.
    void UpdateLevelInfo();

    TarnelParametersCanvas* GetCanvas() const noexcept { return canvas_; }
    ScannerNodeProperties* GetProperties() const noexcept { return properties_; }
    DobotMagicianParameters* GetMagicianParameters() const noexcept { return magicianParameters_; }

    // The scan height (mm) that selected arm cells get; 0 without arm
    // parameters (no Height control).
    int GetHeight() const;
    void SetHeight(int millimetres);

    // The arm views: the positioner when its family is that arm's (and it
    // was not dropped), else null. Held: the panel owns the arm's usage lock
    // and opened it.
    Scanner* GetMagician() const noexcept { return ArmOf(PositionerFamily::DobotMagician); }
    Scanner* GetMagicianE6() const noexcept { return ArmOf(PositionerFamily::DobotMagicianE6); }
    bool HoldsMagician() const noexcept { return GetMagician() != nullptr && armLock_.owns_lock(); }
    bool HoldsMagicianE6() const noexcept { return GetMagicianE6() != nullptr && armLock_.owns_lock(); }
    // Gives up a Magician that stopped answering: its usage lock is
    // released without closing it, the positioner is dropped and both arm
    // views become null, for the rest of the panel's life.
    void DropMagician();

    // The last polled positions (metres, scanner coordinates), (0, 0, 0)
    // until polled. The canvas draws the Magician's as the arm marker once a
    // poll has read it: a Magician the panel does not hold is never polled,
    // and its place is unknown.
    Vector<float, 3> GetMagicianPosition() const noexcept { return magicianPosition_; }
    bool IsMagicianPositionKnown() const noexcept { return magicianPositionKnown_; }
    void SetMagicianPosition(Vector<float, 3> position) noexcept
    {
        magicianPosition_ = position;
        magicianPositionKnown_ = true;
    }
    Vector<float, 3> GetMagicianE6Position() const noexcept { return magicianE6Position_; }
    void SetMagicianE6Position(Vector<float, 3> position) noexcept { magicianE6Position_ = position; }

    wxTimer& GetTimer() noexcept { return timer_; }

    // The "Arm Controls" and "Rail Controls" boxes of a connected arm; null
    // when the positioner is no Dobot.
    ArmControlBoxes* GetArmControls() const noexcept { return armControls_.get(); }

    // Controls, for the sheet's tests and the arm controls; null when the
    // panel has no such control.
    wxButton* GetSelectAllButton() const noexcept { return selectAll_; }
    wxButton* GetSelectSparseButton() const noexcept { return selectSparse_; }
    wxButton* GetClearSelectionButton() const noexcept { return clearSelection_; }
    wxButton* GetOverlayEditorButton() const noexcept { return overlayEditor_; }
    wxCheckBox* GetInterleavedCheckBox() const noexcept { return interleaved_; }
    wxSpinCtrl* GetLevelControl() const noexcept { return level_; }
    wxStaticText* GetLevelInfo() const noexcept { return levelInfo_; }
    wxSpinCtrl* GetHeightControl() const noexcept { return height_; }

private:
    // What the arm controls change on this panel.
    class ArmHost;

    Scanner* ArmOf(PositionerFamily family) const noexcept { return armFamily_ == family ? arm_ : nullptr; }
    void TakeArm();
    // Closes and gives back the arm the panel holds.
    void ReleaseArm();
    void BuildControls();
    // The arm column's place for the "Arm Controls" and "Rail Controls"
    // boxes, below the Height control and its spacer.
    void AddArmControls(wxBoxSizer* armColumn);
    bool HasLevelGroup() const;

    void OnSelectAll();
    void OnSelectSparse();
    void OnClearSelection();
    // Opens the overlay design dialog on these settings, then repaints.
    void OnOverlayEditor();
    void OnInterleaved();
    void OnLevelChanged();
    void OnTimer(wxTimerEvent& event);
    void RefreshSelection();
    short SelectionHeight() const;

    TarnelParametersCanvas* canvas_ = nullptr;
    Project& project_;
    ScannerNodeProperties* properties_;
    // Views of the edited parameters, each null unless they offer it: the
    // panel writes through them at once and keeps no copy.
    CellInterleaving* interleaving_ = nullptr;
    CellSubdivision* subdivision_ = nullptr;
    // Either arm's: the Height control and the arm controls belong to them.
    ArmGridParameters* armParameters_ = nullptr;
    DobotMagicianParameters* magicianParameters_ = nullptr;
    std::shared_ptr<Scanner> scanner_;
    wxTimer timer_;
    // The positioner when it is one of the arms the panel drives, and its
    // family; null and None otherwise, and once a lost arm was dropped.
    Scanner* arm_ = nullptr;
    PositionerFamily armFamily_ = PositionerFamily::None;
    std::unique_lock<std::timed_mutex> armLock_;
    Vector<float, 3> magicianPosition_{};
    bool magicianPositionKnown_ = false;
    Vector<float, 3> magicianE6Position_{};

    wxButton* selectAll_ = nullptr;
    wxButton* selectSparse_ = nullptr;
    wxButton* clearSelection_ = nullptr;
    wxButton* overlayEditor_ = nullptr;
    wxCheckBox* interleaved_ = nullptr;
    wxSpinCtrl* level_ = nullptr;
    wxStaticText* levelInfo_ = nullptr;
    wxSpinCtrl* height_ = nullptr;

    // The controls refer to the host: it goes after them.
    std::unique_ptr<ArmHost> armHost_;
    std::unique_ptr<ArmControlBoxes> armControls_;
};

} // namespace qel
