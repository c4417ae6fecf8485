/*
 * Draws a positioner's cell grid in an OpenGL window and lets the mouse edit it. The constructor
 * binds the mouse handlers, sizes the labels and hover box by the DPI scale and loads the grid
 * from the properties' scanner parameters. Each Draw refits the grid to the client area and layers
 * the cells, hover shading, board overlay, labels, drag rectangle, hover box and arm marker. A
 * press starts a drag in drag_, motion moves it, and the matching release writes the dragged
 * rectangle into the grid at the owning panel's current height. The panel is also read each frame
 * for the arm's position.
 */
#include "GUI/Scanner/TarnelParametersCanvas.hpp"

#include "GUI/Scanner/TarnelParametersPanel.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Overlay/Overlay.hpp"
#include "SDX/Graphics/Graphics.hpp"

#include <wx/utils.h>

#include <cmath>
#include <memory>
#include <optional>

namespace qel {

namespace {

constexpr Vector<float, 4> kWhite{{1.0f, 1.0f, 1.0f, 1.0f}};
constexpr Vector<float, 4> kLabelColour{{1.0f, 0.0f, 0.0f, 1.0f}};
// At a DPI scale of 1; the box, its font and the grid's labels are these
// times the window's scale factor.
constexpr Vector<float, 2> kHoverBoxSize{{120.0f, 55.0f}};
constexpr float kFontSize = 16.0f;

Vector<int, 2> Truncated(Vector<float, 2> v)
{
    // Truncates toward zero, so a cell area at (12.9, 40.2) becomes (12, 40).
    return {{static_cast<int>(v.x()), static_cast<int>(v.y())}};
}

// A marker colour: the height's hue, halfway to white, opaque.
Vector<float, 4> Lightened(Vector<float, 4> colour)
{
    // The loop also blends alpha, but it is forced back to 1 below: (1, 0, 0, 0.4) becomes (1,
    // 0.5, 0.5, 1).
    for (std::size_t k = 0; k < 4; ++k)
        colour[k] = 0.5f * colour[k] + 0.5f;
    colour.w() = 1.0f;
    return colour;
}

} // namespace

TarnelParametersCanvas::TarnelParametersCanvas(TarnelParametersPanel* parent, Project&,
                                               ScannerNodeProperties* properties)
    : GraphicsWindow(parent)
    , panel_(parent)
    , properties_(properties)
{
    // Left-button handlers skip their events for focus; right-button ones consume them.
    Bind(wxEVT_LEFT_DOWN, &TarnelParametersCanvas::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &TarnelParametersCanvas::OnLeftUp, this);
    Bind(wxEVT_RIGHT_DOWN, &TarnelParametersCanvas::OnRightDown, this);
    Bind(wxEVT_RIGHT_UP, &TarnelParametersCanvas::OnRightUp, this);
    Bind(wxEVT_MOTION, &TarnelParametersCanvas::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &TarnelParametersCanvas::OnLeave, this);

    // The texts drawn here stand as large as the window's other texts.
    const auto scale = static_cast<float>(GetDPIScaleFactor());
    // Truncated after scaling: at a scale of 1.25 the labels get 20, at 1.5 they get 24.
    const auto fontSize = static_cast<unsigned>(kFontSize * scale);
    grid_.SetPosition(0.0f, 0.0f);
    // A starting size only; Draw refits the grid to the client size every frame.
    grid_.SetSize({{500.0f, 500.0f}});
    grid_.SetLabelFontSize(fontSize);
    grid_.SetLabelColor(kLabelColour);

    ReloadGrid();

    hoverBox_.SetFont("ARIALNB", fontSize, static_cast<float>(fontSize));
    // At a scale of 2 the box is 240 by 110.
    hoverBox_.SetSize(kHoverBoxSize * scale);
}

Vector<float, 2> TarnelParametersCanvas::PointOf(const wxMouseEvent& event) const
{
    // The grid is drawn in device pixels; the toolkit's pointer positions
    // are logical ones.
    const double scale = GetContentScaleFactor();
    const wxPoint p = event.GetPosition();
    // A logical point (100, 50) at a content scale of 2 maps to (200, 100).
    return {{static_cast<float>(p.x * scale), static_cast<float>(p.y * scale)}};
}

TarnelParametersCanvas::~TarnelParametersCanvas()
{
    // The text box and the grid release OpenGL objects: the context must be
    // current, and not on this window's drawable, which is going.
    if (IGraphicsHost* host = FindGraphicsHost())
        host->MakeCurrentOffScreen();
}

void TarnelParametersCanvas::ReloadGrid()
{
    drag_.Leave();
    LoadCellGrid(grid_, properties_ ? properties_->GetScannerParameters() : nullptr);
}

bool TarnelParametersCanvas::Draw(double)
{
    const wxColour background = GetBackgroundColour();
    const Vector<float, 2> size = GetClientSizeF();
    // The pointer is read from the screen each frame rather than from the last mouse event, so the
    // hover shading tracks it on every repaint.
    const wxPoint pointerPixel = wxGetMousePosition() - GetScreenPosition();
    const double scale = GetContentScaleFactor();
    const Vector<float, 2> pointer{{static_cast<float>(pointerPixel.x * scale), static_cast<float>(pointerPixel.y * scale)}};

    Graphics::Reset();
    Graphics::SetViewport(0, 0, static_cast<int>(size.x()), static_cast<int>(size.y()));
    Graphics::SetOrthographic(size);
    ClearTo(background);

    Graphics::SetColor(kWhite);
    grid_.SetPosition(0.0f, 0.0f);
    grid_.SetSize(size);
    grid_.SetLabelColor(kLabelColour);
    grid_.DrawCells();
    // The hover shading is left out while dragging, so it does not cover the drag rectangle.
    if (!drag_.IsDragging()) {
        Graphics::SetColor(0.0f, 0.0f, 0.0f, 0.5f);
        grid_.FillCell(grid_.ScreenToCell(pointer));
        Graphics::SetColor(kWhite);
    }
    // Drawn twice: here in opaque white, then again after the drag rectangle in white at a third
    // opacity, washing over everything below it; the hover box and the arm marker come after that
    // pass.
    grid_.DrawBackground();
    DrawOverlay();
    grid_.DrawOverlays();
    grid_.DrawLabels();
    DrawDragRectangle();
    Graphics::SetColor(1.0f, 1.0f, 1.0f, 0.33f);
    grid_.DrawBackground();
    DrawHoverBox(pointer, size);
    DrawArmMarker();
    return true;
}

void TarnelParametersCanvas::DrawOverlay()
{
    if (!properties_)
        return;
    // Our own reference: the overlay dialog may replace the node's during
    // the frame's lifetime.
    const std::shared_ptr<Overlay> overlay = properties_->BoardOverlay;
    if (!overlay)
        return;
    const OverlayPlacement& p = properties_->Placement;
    const Vector<float, 2> a = grid_.MetresToScreen({{p.position.x(), p.position.y()}});
    const Vector<float, 2> b =
        grid_.MetresToScreen({{p.position.x() + p.size.x(), p.position.y() + p.size.y()}});
    Graphics::SetColor(kWhite);
    // Clips the overlay to the cell area, so a board placed partly off the grid is cut at its
    // edge.
    Graphics::SetScissor(Truncated(grid_.GetCellAreaPosition()), Truncated(grid_.GetCellAreaSize()));
    // b - a is the placed board's extent in screen units, taken from its two opposite corners.
    overlay->Draw(a, p.rotation, b - a);
    Graphics::DisableScissor();
}

void TarnelParametersCanvas::DrawDragRectangle()
{
    if (!drag_.IsDragging())
        return;
    // A right-button drag is drawn red, a left-button one blue.
    if (drag_.IsRight())
        Graphics::SetColor(1.0f, 0.2f, 0.2f, 0.75f);
    else
        Graphics::SetColor(0.2f, 0.2f, 1.0f, 0.75f);
    const CellRectangle rectangle = drag_.GetRectangle();
    const Vector<float, 2> from = grid_.CellToScreen(rectangle.origin);
    // The far corner is origin plus size, so the rectangle covers whole cells up to that corner.
    const Vector<float, 2> to = grid_.CellToScreen(rectangle.origin + rectangle.size);
    Graphics::DrawRectangle(from, to - from);
}

void TarnelParametersCanvas::DrawHoverBox(Vector<float, 2> pointer, Vector<float, 2> clientSize)
{
    const Vector<int, 2> cell = grid_.ScreenToCell(pointer);
    const std::vector<HoverLine> lines = DescribeCell(grid_, cell);
    // No description for the cell under the pointer means no hover box at all.
    if (lines.empty())
        return;
    hoverBox_.ClearText();
    for (const HoverLine& line : lines)
        hoverBox_.AddText(line.text, line.colour);
    // Placed from the hovered cell's screen corner, the cell size, the box size and the client
    // size.
    hoverBox_.position =
        PlaceHoverBox(grid_.CellToScreen(cell), grid_.GetCellSize(), hoverBox_.GetSize(), clientSize);
    Graphics::SetColor(kWhite);
    hoverBox_.Draw();
    hoverBox_.DrawText();
}

void TarnelParametersCanvas::DrawArmMarker()
{
    Vector<float, 2> position{};
    Vector<float, 4> colour{};
    // Only an arm whose place is known gets a marker: one drawn at the
    // bed's origin would show an arm where none is.
    if (panel_->GetMagician()) {
        if (!panel_->IsMagicianPositionKnown())
            return;
        const Vector<float, 3> p = panel_->GetMagicianPosition();
        position = {{p.x(), p.y()}};
        // The reported height times 1000 picks the hue, then it is lightened.
        colour = Lightened(HueColor(p.z() * 1000.0f));
    } else if (const Scanner* e6 = panel_->GetMagicianE6()) {
        const std::optional<ProbeReport> report = e6->GetReportedProbe();
        if (!report || !report->received)
            return;
        // The E6 reports the probe tip at a cell's corner; the marker shows
        // the cell's centre.
        const Vector<float, 3> p = report->position;
        // A corner reported at (0.1, 0.2) puts the marker at (0.10375, 0.20375).
        position = {{p.x() + 0.00375f, p.y() + 0.00375f}};
        // Computed in double and shifted by 0.02, unlike the other arm's hue.
        colour = Lightened(HueColor(static_cast<float>(static_cast<double>(p.z()) * 1000.0 + 0.02)));
    } else
        return;
    const Vector<float, 2> m = grid_.MetresToScreen(position);
    // A black cross 5 by 17 under a coloured cross 3 by 15 leaves a one-pixel black outline around
    // the colour on every side.
    Graphics::SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    Graphics::DrawRectangle(m.x() - 2.0f, m.y() - 8.0f, 5.0f, 17.0f);
    Graphics::DrawRectangle(m.x() - 8.0f, m.y() - 2.0f, 17.0f, 5.0f);
    Graphics::SetColor(colour);
    Graphics::DrawRectangle(m.x() - 1.0f, m.y() - 7.0f, 3.0f, 15.0f);
    Graphics::DrawRectangle(m.x() - 7.0f, m.y() - 1.0f, 15.0f, 3.0f);
}

Vector<int, 2> TarnelParametersCanvas::CellUnder(const wxMouseEvent& event)
{
    return grid_.ScreenToCell(PointOf(event));
}

short TarnelParametersCanvas::CurrentHeight() const
{
    // The panel's height is narrowed to short for the cells it is written into.
    return static_cast<short>(panel_->GetHeight());
}

void TarnelParametersCanvas::BeginSelection(wxMouseEvent& event, bool right)
{
    // Repaints only when the drag state reports that the press changed something.
    if (drag_.Press(grid_, CellUnder(event), right))
        Refresh(false);
}

void TarnelParametersCanvas::EndSelection(bool right)
{
    // A rectangle comes back only when the release ends a drag of that button; only then are cells
    // written and repainted.
    if (const std::optional<CellRectangle> rectangle = drag_.Release(right)) {
        ApplyCellRectangle(grid_, *rectangle, CurrentHeight());
        Refresh(false);
    }
}

void TarnelParametersCanvas::OnLeftDown(wxMouseEvent& event)
{
    // Skipped so the default handling still gives the window focus.
    event.Skip(); // focus
    BeginSelection(event, false);
}

void TarnelParametersCanvas::OnRightDown(wxMouseEvent& event)
{
    BeginSelection(event, true);
}

void TarnelParametersCanvas::OnLeftUp(wxMouseEvent& event)
{
    event.Skip();
    EndSelection(false);
}

void TarnelParametersCanvas::OnRightUp(wxMouseEvent&)
{
    EndSelection(true);
}

void TarnelParametersCanvas::OnMotion(wxMouseEvent& event)
{
    // Repaints on every motion, dragging or not, so the hover shading and box follow the pointer.
    drag_.Move(grid_, CellUnder(event));
    Refresh(false);
}

void TarnelParametersCanvas::OnLeave(wxMouseEvent&)
{
    // Repaints so the hover shading and any drag rectangle reflect the pointer having left.
    drag_.Leave();
    Refresh(false);
}

} // namespace qel
