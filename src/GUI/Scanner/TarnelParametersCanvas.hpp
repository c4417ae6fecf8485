#pragma once

// GraphicsWindow first: libepoxy must precede every other OpenGL header.
#include "GUI/Graphics/GraphicsWindow.hpp"
#include "UIModel/Scanner/CellGridEditing.hpp"

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Plot/ScannerGrid.hpp"
#include "SDX/Graphics/Text.hpp"

#include <wx/event.h>

namespace qel {

class Project;
class ScannerNodeProperties;
class TarnelParametersPanel;

// The bed of a cell-grid positioner drawn with its cells, the node's
// overlay picture under the selection, the arm's current position and a
// box describing the cell under the pointer. A left drag selects the
// rectangle of cells, a right drag clears it (CellDrag, applied with
// ApplyCellRectangle).
//
// The grid is the only store of the selection while the panel exists: the
// panel runs its shortcuts on it and copies it into the parameters on
// Apply. The canvas repaints only when asked (mouse events, the panel's
// Refresh); nothing animates.
//
// The parent must be the TarnelParametersPanel whose Height control, arm
// views and polled arm position the canvas reads. GUI thread only.
class TarnelParametersCanvas final : public GraphicsWindow {
public:
    TarnelParametersCanvas(TarnelParametersPanel* parent, Project& project, ScannerNodeProperties* properties);
    ~TarnelParametersCanvas() override;

    TarnelParametersCanvas(const TarnelParametersCanvas&) = delete;
    TarnelParametersCanvas& operator=(const TarnelParametersCanvas&) = delete;

    bool Draw(double dt) override;

    ScannerGrid& GetGrid() noexcept { return grid_; }
    const CellDrag& GetDrag() const noexcept { return drag_; }

    // Lays the grid out again for the parameters as they are now (after the
    // Magician's rail option changed) and loads their selection.
    void ReloadGrid();

private:
    void OnLeftDown(wxMouseEvent& event);
    void OnRightDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnRightUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void BeginSelection(wxMouseEvent& event, bool right);
    void EndSelection(bool right);
    // The pointer in the device pixels the grid is drawn in.
    Vector<float, 2> PointOf(const wxMouseEvent& event) const;
    Vector<int, 2> CellUnder(const wxMouseEvent& event);
    short CurrentHeight() const;

    void DrawOverlay();
    void DrawDragRectangle();
    void DrawHoverBox(Vector<float, 2> pointer, Vector<float, 2> clientSize);
    void DrawArmMarker();

    TarnelParametersPanel* panel_;
    ScannerGrid grid_;
    TextBox hoverBox_;
    CellDrag drag_;
    ScannerNodeProperties* properties_;
};

} // namespace qel
