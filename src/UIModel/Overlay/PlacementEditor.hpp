#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Plot/ScannerGrid.hpp"

#include <array>
#include <optional>

namespace qel {

class ScannerNodeProperties;
class ScannerParameters;

// What the overlay placement window does, without a window: the bed grid of
// the scanner in use, the overlay of the edited scanner settings drawn at its
// placement, and the mouse and menu edits of that placement. The window
// feeds it pointer positions in its own pixels and repaints when asked; tests
// drive it directly.
//
// The placement and the on-screen rectangle are tied by the grid: bed metres
// × 133.33333 are cell coordinates, CellToScreen gives pixels, and
// ScreenToCellF then CellsToMetres go back. The rectangle is taken from the
// placement at every paint (UpdateRectangle) and the mouse works on it, so a
// drag that starts after "Clear overlay" still edits the last rectangle.
//
// Every edit goes straight into the caller's settings, which must outlive
// the editor. GUI thread only; drawing needs the shared context current.
class PlacementEditor final {
public:
    // -1 none, 0 moving, 1 to 4 dragging that corner.
    enum class DragMode : int { None = -1, Move = 0, Corner1 = 1, Corner2 = 2, Corner3 = 3, Corner4 = 4 };
    enum class Cursor { Arrow, SizeNWSE, SizeNESW, Sizing };

    // Context menu commands.
    static constexpr int kRotate90 = 100;
    static constexpr int kRotate180 = 101;
    static constexpr int kRotate270 = 102;
    static constexpr int kMirrorHorizontally = 103;
    static constexpr int kMirrorVertically = 104;
    static constexpr int kClearOverlay = 105;

    // The handles' colour, (65, 132, 209).
    static constexpr Vector<float, 4> kHandleColor{{65.0f / 255.0f, 132.0f / 255.0f, 209.0f / 255.0f, 1.0f}};

    // x, y of corner 1 and the extent, in window pixels; w and h are
    // negative for a mirrored placement.
    struct Rectangle {
        float x = 0.0f;
        float y = 0.0f;
        float w = 0.0f;
        float h = 0.0f;
        // Corner 1 (x, y), 2 (x + w, y), 3 (x + w, y + h), 4 (x, y + h).
        Vector<float, 2> Corner(int corner) const noexcept;
        friend bool operator==(const Rectangle&, const Rectangle&) = default;
    };

    // The arm's probe marker: a black plus sign under a coloured one.
    struct ProbeMarker {
        Vector<float, 2> centre;
        Vector<float, 4> color;
        std::array<Vector<float, 4>, 2> outline; // x, y, width, height
        std::array<Vector<float, 4>, 2> inner;
    };

    // Lays the grid out for the parameters' class: a Dobot Magician with
    // the sliding rail 121 × 41, without it 91 × 45, the E6 121 × 54, any
    // other (or none) 42 × 29. The parameters are not kept.
    PlacementEditor(ScannerNodeProperties& properties, const ScannerParameters* parameters);
    PlacementEditor(const PlacementEditor&) = delete;
    PlacementEditor& operator=(const PlacementEditor&) = delete;

    ScannerGrid& GetGrid() noexcept { return grid_; }
    ScannerNodeProperties& GetProperties() noexcept { return properties_; }

    // The grid fills the window: placed at (0, 0) with the window's size.
    void SetViewSize(Vector<float, 2> size);

    // The rectangle from the placement, as the paint draws it; nothing
    // while the settings have no overlay.
    void UpdateRectangle();
    const Rectangle& GetRectangle() const noexcept { return rectangle_; }
    DragMode GetDragMode() const noexcept { return dragMode_; }

    // What a press at p would grab: corner 1 within 8 pixels, else corners 2
    // to 4 within 6 pixels (tested in that order), else the inside (left and
    // top edges included, right and bottom excluded, whichever way the
    // rectangle is mirrored), else nothing.
    DragMode HitTest(Vector<float, 2> p) const noexcept;
    Cursor CursorAt(Vector<float, 2> p) const noexcept;

    // Left button down: picks the drag mode and remembers the grab offset.
    void Press(Vector<float, 2> p) noexcept;
    // Pointer motion: during a drag, changes the rectangle and writes it
    // back into the placement; true when it did (the window repaints).
    bool Move(Vector<float, 2> p);
    // Left button up or the pointer leaving: a last drag step, then no drag.
    bool Release(Vector<float, 2> p);

    // Runs a context menu command (ids 100 to 105); false for other ids.
    bool RunCommand(int id);
    // An overlay drawn to scale (Gerber artwork) gets its physical size
    // back: (h, w) when the rotation lies within 5° of a quarter or
    // three-quarter turn (85° to 95°, 265° to 275°, with the arc test's
    // degree of slack), else (w, h); the position stays. A photograph keeps
    // its size and is stretched to it.
    void FitGerberSizeToRotation();

    void SetAlpha(float alpha) noexcept { alpha_ = alpha; }
    float GetAlpha() const noexcept { return alpha_; }

    // Where the probe marker of a probe at bed position (metres; z the
    // height) is drawn: half a cell further in x and y, coloured by the
    // height in millimetres.
    ProbeMarker MakeProbeMarker(Vector<float, 3> probe);

    // Draws the scene after the caller cleared the target under a pixel
    // projection of the view size: the grid, the overlay (darkened outside
    // the cell area, at the editor's alpha inside it), the grid's layers
    // over it, the corner handles and, when given, the probe marker.
    void Draw(const std::optional<Vector<float, 3>>& probe);

private:
    void WriteBack();

    ScannerGrid grid_;
    ScannerNodeProperties& properties_;
    Rectangle rectangle_;
    float alpha_ = 1.0f;
    DragMode dragMode_ = DragMode::None;
    Vector<float, 2> grab_{};
};

} // namespace qel
