/*
 * Shows the scanner bed as a cell grid and the settings' overlay as a screen rectangle. The
 * rectangle is derived from Placement by going from metres to cells to screen coordinates. A press
 * picks a corner handle or the body, each move reshapes the rectangle, and WriteBack converts it
 * back into Placement at once. Draw rebuilds the rectangle from Placement every frame, so
 * Placement stays the source of truth, and HitTest uses the rectangle from the last Draw or
 * UpdateRectangle. Menu commands rotate, mirror or clear the overlay directly in the settings.
 */
#include "UIModel/Overlay/PlacementEditor.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Overlay/Overlay.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Matrix4.hpp"
#include "UIModel/Scanner/CellGridEditing.hpp"

#include <algorithm>

namespace qel {

namespace {

using V2 = Vector<float, 2>;

// A quarter turn and a half turn, in radians.
constexpr float kQuarterTurn = 1.5707964f;
constexpr float kHalfTurn = 3.1415927f;
// Squared grab radii: corner 1 is tested first and with the larger one.
constexpr float kFirstCornerRadius2 = 64.0f;
constexpr float kCornerRadius2 = 36.0f;

float Distance2(V2 a, V2 b) noexcept
{
    const float dx = a.x() - b.x();
    const float dy = a.y() - b.y();
    return dx * dx + dy * dy;
}

} // namespace

Vector<float, 2> PlacementEditor::Rectangle::Corner(int corner) const noexcept
{
    // Corner 1 is the rectangle's origin, 3 the far corner, 2 and 4 the other two. Any other
    // number gives corner 1.
    switch (corner) {
    case 2:
        return {{x + w, y}};
    case 3:
        return {{x + w, y + h}};
    case 4:
        return {{x, y + h}};
    default:
        return {{x, y}};
    }
}

PlacementEditor::PlacementEditor(ScannerNodeProperties& properties, const ScannerParameters* parameters)
    : properties_(properties)
{
    grid_.SetLabelColor({{1.0f, 0.0f, 0.0f, 1.0f}});
    grid_.SetLabelFontSize(16);
    // Settings without a cell grid of their own show the adapters' bed.
    if (!SetCellGridLayout(grid_, parameters))
        grid_.SetLayout42x29();
}

void PlacementEditor::SetViewSize(Vector<float, 2> size)
{
    // The grid fills the view from its origin.
    grid_.SetPosition(0.0f, 0.0f);
    grid_.SetSize(size);
}

void PlacementEditor::UpdateRectangle()
{
    // Without an overlay, the rectangle keeps its last value.
    if (!properties_.BoardOverlay)
        return;
    const OverlayPlacement& placement = properties_.Placement;
    const V2 cells{{placement.position.x() * ScannerGrid::kCellsPerMetre,
                    placement.position.y() * ScannerGrid::kCellsPerMetre}};
    const V2 farCells{{(placement.position.x() + placement.size.x()) * ScannerGrid::kCellsPerMetre,
                       (placement.position.y() + placement.size.y()) * ScannerGrid::kCellsPerMetre}};
    const V2 corner = grid_.CellToScreen(cells);
    const V2 farCorner = grid_.CellToScreen(farCells);
    // Width and height are differences of screen corners, so a mirrored placement gives a negative
    // width or height.
    rectangle_ = {corner.x(), corner.y(), farCorner.x() - corner.x(), farCorner.y() - corner.y()};
}

PlacementEditor::DragMode PlacementEditor::HitTest(Vector<float, 2> p) const noexcept
{
    if (Distance2(p, rectangle_.Corner(1)) <= kFirstCornerRadius2)
        return DragMode::Corner1;
    for (int corner = 2; corner <= 4; ++corner)
        if (Distance2(p, rectangle_.Corner(corner)) <= kCornerRadius2)
            return static_cast<DragMode>(corner);
    // The bounds are ordered so a rectangle with a negative width or height can still be moved.
    // The test is half-open.
    const float left = std::min(rectangle_.x, rectangle_.x + rectangle_.w);
    const float right = std::max(rectangle_.x, rectangle_.x + rectangle_.w);
    const float top = std::min(rectangle_.y, rectangle_.y + rectangle_.h);
    const float bottom = std::max(rectangle_.y, rectangle_.y + rectangle_.h);
    if (p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom)
        return DragMode::Move;
    return DragMode::None;
}

PlacementEditor::Cursor PlacementEditor::CursorAt(Vector<float, 2> p) const noexcept
{
    switch (HitTest(p)) {
    case DragMode::Corner1:
    case DragMode::Corner3:
        return Cursor::SizeNWSE;
    case DragMode::Corner2:
    case DragMode::Corner4:
        return Cursor::SizeNESW;
    case DragMode::Move:
        return Cursor::Sizing;
    case DragMode::None:
        break;
    }
    return Cursor::Arrow;
}

void PlacementEditor::Press(Vector<float, 2> p) noexcept
{
    dragMode_ = HitTest(p);
    if (dragMode_ != DragMode::None)
        grab_ = {{p.x() - rectangle_.x, p.y() - rectangle_.y}};
}

bool PlacementEditor::Move(Vector<float, 2> p)
{
    Rectangle& r = rectangle_;
    const float px = p.x();
    const float py = p.y();
    switch (dragMode_) {
    case DragMode::None:
        return false;
    case DragMode::Move:
        r.x = px - grab_.x();
        r.y = py - grab_.y();
        break;
    case DragMode::Corner1:
        // The opposite corner (x + w, y + h) stays fixed, so w and h are computed from the old x
        // and y before these are replaced. For example, x = 100, w = 50 dragged to px = 90 gives w
        // = 60, x = 90.
        r.w = r.w + r.x - px;
        r.h = r.h + r.y - py;
        r.x = px;
        r.y = py;
        break;
    case DragMode::Corner2:
        // Corner 2 is (x + w, y): the bottom edge y + h and the left edge x stay fixed.
        r.h = r.h + r.y - py;
        r.w = px - r.x;
        r.y = py;
        break;
    case DragMode::Corner3:
        // Only the origin stays fixed. Dragging past it gives a negative size, which WriteBack
        // stores as it is.
        r.w = px - r.x;
        r.h = py - r.y;
        break;
    case DragMode::Corner4:
        // Corner 4 is (x, y + h): the right edge x + w and the top edge y stay fixed.
        r.w = r.w + r.x - px;
        r.h = py - r.y;
        r.x = px;
        break;
    }
    // Placement is updated on every move, not only on release.
    WriteBack();
    return true;
}

bool PlacementEditor::Release(Vector<float, 2> p)
{
    // The final point is applied before the drag ends. Without a drag the result is false.
    const bool changed = Move(p);
    dragMode_ = DragMode::None;
    return changed;
}

void PlacementEditor::WriteBack()
{
    const V2 p0 = ScannerGrid::CellsToMetres(grid_.ScreenToCellF({{rectangle_.x, rectangle_.y}}));
    const V2 p1 = ScannerGrid::CellsToMetres(
        grid_.ScreenToCellF({{rectangle_.x + rectangle_.w, rectangle_.y + rectangle_.h}}));
    OverlayPlacement& placement = properties_.Placement;
    placement.position = {{p0.x(), p0.y(), 0.0f}};
    // The size is the difference of the two converted corners, so the sign of a mirrored size is
    // kept.
    placement.size = {{p1.x() - p0.x(), p1.y() - p0.y(), 0.0f}};
}

bool PlacementEditor::RunCommand(int id)
{
    OverlayPlacement& placement = properties_.Placement;
    switch (id) {
    case kRotate90:
        // Rotations add up without being wrapped into one turn; 270° is applied as minus a quarter
        // turn.
        placement.rotation += kQuarterTurn;
        FitGerberSizeToRotation();
        return true;
    case kRotate180:
        placement.rotation += kHalfTurn;
        FitGerberSizeToRotation();
        return true;
    case kRotate270:
        placement.rotation -= kQuarterTurn;
        FitGerberSizeToRotation();
        return true;
    case kMirrorHorizontally: {
        const float s = placement.size.x();
        // The size is negated and the position shifted by the old size, so the picture covers the
        // same area. For example, x = 0.01 with size 0.1 becomes x = 0.11 with size −0.1, still
        // spanning 0.01 to 0.11.
        placement.size.x() = -s;
        placement.position.x() += s;
        return true;
    }
    case kMirrorVertically: {
        const float s = placement.size.y();
        placement.size.y() = -s;
        placement.position.y() += s;
        return true;
    }
    case kClearOverlay:
        // The placement stays; only the choice of overlay is cleared.
        properties_.BoardOverlay.reset();
        return true;
    default:
        return false;
    }
}

void PlacementEditor::FitGerberSizeToRotation()
{
    const Overlay* overlay = properties_.BoardOverlay.get();
    const std::optional<V2> size = overlay ? overlay->GetPhysicalSize() : std::nullopt;
    // Only an overlay with a physical size is resized; a picture keeps the size the user gave it.
    if (!size)
        return;
    const V2 physical = *size;
    OverlayPlacement& placement = properties_.Placement;
    const float rotation = placement.rotation;
    // The arcs run from about 85° to 95° and from 265° to 275°. Within them, width and height are
    // swapped; the position is not changed.
    const bool turned = IsAngleInArc(rotation, 1.48353f, 1.65806f) || IsAngleInArc(rotation, 4.62512f, 4.79966f);
    placement.size = turned ? Vector<float, 3>{{physical.y(), physical.x(), 0.0f}}
                            : Vector<float, 3>{{physical.x(), physical.y(), 0.0f}};
}

PlacementEditor::ProbeMarker PlacementEditor::MakeProbeMarker(Vector<float, 3> probe)
{
    constexpr float kHalfCell = 0.00375f;
    // Half of a 7.5 mm cell is added to each coordinate, so the marker sits at the middle of the
    // probe's cell.
    const V2 s = grid_.MetresToScreen({{probe.x() + kHalfCell, probe.y() + kHalfCell}});
    // The hue follows the probe height in millimetres, and the loop below mixes the colour halfway
    // toward white.
    Vector<float, 4> color = HueColor(probe.z() * 1000.0f + 0.02f);
    for (int i = 0; i < 3; ++i)
        color[static_cast<std::size_t>(i)] = color[static_cast<std::size_t>(i)] * 0.5f + 0.5f;
    color.w() = 1.0f;
    const float sx = s.x();
    const float sy = s.y();
    ProbeMarker marker;
    marker.centre = s;
    marker.color = color;
    // The marker is a cross of two bars. The black outline bars are two pixels wider and longer
    // than the coloured bars drawn over them.
    marker.outline = {Vector<float, 4>{{sx - 2.0f, sy - 8.0f, 5.0f, 17.0f}},
                      Vector<float, 4>{{sx - 8.0f, sy - 2.0f, 17.0f, 5.0f}}};
    marker.inner = {Vector<float, 4>{{sx - 1.0f, sy - 7.0f, 3.0f, 15.0f}},
                    Vector<float, 4>{{sx - 7.0f, sy - 1.0f, 15.0f, 3.0f}}};
    return marker;
}

void PlacementEditor::Draw(const std::optional<Vector<float, 3>>& probe)
{
    namespace G = Graphics;
    G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    // The cells and background are drawn before the overlay, and the background is drawn again
    // faintly after it so the grid shows through.
    grid_.DrawCells();
    grid_.DrawBackground();

    const std::shared_ptr<Overlay> overlay = properties_.BoardOverlay;
    if (overlay) {
        // The rectangle is rebuilt from Placement here, so hit tests after a draw see any change
        // made by a command or a selection.
        UpdateRectangle();
        const V2 position{{rectangle_.x, rectangle_.y}};
        const V2 size{{rectangle_.w, rectangle_.h}};
        const float rotation = properties_.Placement.rotation;
        // At full opacity, the whole picture is first drawn darkened. The full-brightness copy
        // below is clipped to the cell area, so only the part outside that area stays dark. Below
        // full opacity, only the clipped, translucent copy is drawn.
        if (alpha_ >= 1.0f) {
            // Outside the cell area the picture shows darkened.
            G::SetBlendMode(G::BlendMode::Alpha);
            G::SetColor(0.33f, 0.33f, 0.33f, 1.0f);
            overlay->Draw(position, rotation, size);
        }
        G::SetColor(1.0f, 1.0f, 1.0f, alpha_);
        const V2 areaPosition = grid_.GetCellAreaPosition();
        const V2 areaSize = grid_.GetCellAreaSize();
        G::SetScissor({{static_cast<int>(areaPosition.x()), static_cast<int>(areaPosition.y())}},
                      {{static_cast<int>(areaSize.x()), static_cast<int>(areaSize.y())}});
        overlay->Draw(position, rotation, size);
        G::DisableScissor();
    }

    G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    grid_.DrawOverlays();
    G::SetColor(1.0f, 1.0f, 1.0f, 0.33f);
    grid_.DrawBackground();
    G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    grid_.DrawLabels();

    if (overlay) {
        G::SetColor(kHandleColor);
        // Each handle is an 8-pixel square centred on its corner.
        for (int corner = 1; corner <= 4; ++corner) {
            const V2 c = rectangle_.Corner(corner);
            G::DrawRectangle(c.x() - 4.0f, c.y() - 4.0f, 8.0f, 8.0f);
        }
    }

    if (probe) {
        const ProbeMarker marker = MakeProbeMarker(*probe);
        G::SetColor(0.0f, 0.0f, 0.0f, 1.0f);
        for (const auto& r : marker.outline)
            G::DrawRectangle(r.x(), r.y(), r.z(), r.w());
        G::SetColor(marker.color);
        for (const auto& r : marker.inner)
            G::DrawRectangle(r.x(), r.y(), r.z(), r.w());
    }
    // The colour is left white for whatever draws next.
    G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
}

} // namespace qel
