#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Plot/ScannerGrid.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qel {

class ScannerParameters;

// What the cell-grid editor of the positioner settings does to its
// ScannerGrid, without a window: the layout chosen for a parameters class,
// loading and writing back the selection, the selection shortcuts, the
// mouse drag, the hover box and the level text. The panel and its canvas
// only read the keyboard and the pointer and call these.
//
// Two kinds of grid:
// - adapter grids (42 x 29, no values): a cell is selected when its state
//   is Selected;
// - arm grids (with values): a cell is selected when its value is not
//   ScannerGrid::kNoValue; the value is the cell's scan height in mm.
// Cells that are Unreachable or Blocked are never changed by a selection,
// only "Clear Selection" resets every value of an arm grid.

// Lays the grid out for the parameters' class: 42 x 29 for either adapter,
// 121 x 54 for the E6, 121 x 41 or 91 x 45 for the Magician with or without
// its rail. False (grid untouched) for other parameters.
bool SetCellGridLayout(ScannerGrid& grid, const ScannerParameters* parameters);

// The layout of the parameters' class, loaded with the stored selection. An arm grid whose stored size
// differs from the layout starts empty. False (grid untouched) for other
// parameters.
bool LoadCellGrid(ScannerGrid& grid, const ScannerParameters* parameters);

// Copies the grid's selection into the parameters: every adapter cell's
// enabled bit, or the arm's whole value grid (replaced by one of the
// layout's size, unreachable and blocked cells included). Nothing for other
// parameters.
void StoreCellGrid(ScannerGrid& grid, ScannerParameters* parameters);

// Modifier keys as they were at the click of "Select All".
struct SelectionModifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// "Clear Selection": adapter grids unselect every cell, arm grids set every
// value (whatever the state) to kNoValue.
void ClearCellSelection(ScannerGrid& grid);
// "Select All": every free cell (height on arm grids). With Ctrl and Shift
// only the lattice of every fifth column and every fifth row counted from
// the first cell; with Alt as well, everything but that lattice.
void SelectAllCells(ScannerGrid& grid, SelectionModifiers modifiers, short height);
// "Select Sparse": only the crossings of that lattice.
void SelectSparseCells(ScannerGrid& grid, short height);

// A rectangle of cells, both corners included.
struct CellRectangle {
    Vector<int, 2> origin{};
    Vector<int, 2> size{};
    bool right = false; // cleared with the right button rather than selected

    friend bool operator==(const CellRectangle&, const CellRectangle&) = default;
};

// The rectangle drag over the grid: a press inside the grid starts it, the
// pointer's cell follows clamped to the grid, the release of the same
// button ends it with the rectangle to apply, leaving the window drops it.
// Presses while dragging and releases of the other button change nothing.
class CellDrag final {
public:
    // True when a drag started (the cell lies in the grid).
    bool Press(const ScannerGrid& grid, Vector<int, 2> cell, bool right);
    void Move(const ScannerGrid& grid, Vector<int, 2> cell);
    std::optional<CellRectangle> Release(bool right);
    void Leave() noexcept { dragging_ = false; }

    bool IsDragging() const noexcept { return dragging_; }
    bool IsRight() const noexcept { return right_; }
    Vector<int, 2> GetStartCell() const noexcept { return start_; }
    Vector<int, 2> GetCurrentCell() const noexcept { return current_; }
    // The rectangle that a release would apply now.
    CellRectangle GetRectangle() const noexcept;

private:
    bool dragging_ = false;
    bool right_ = false;
    Vector<int, 2> start_{};
    Vector<int, 2> current_{};
};

// Applies a finished drag: adapter grids select (left) or unselect (right)
// the free and selected cells; arm grids give the free cells height (left)
// or kNoValue (right).
void ApplyCellRectangle(ScannerGrid& grid, const CellRectangle& rectangle, short height);

// One coloured line of the hover box.
struct HoverLine {
    std::string text;
    Vector<float, 4> colour{};
};
// The hover box's text for a cell of the grid: "Cell {name}" and its state
// or height. Empty for a cell outside the grid.
std::vector<HoverLine> DescribeCell(const ScannerGrid& grid, Vector<int, 2> cell);

// Where the hover box of a cell goes: 8 pixels below and right of the cell,
// flipped to the left of or above it where it would reach within 8 pixels
// of the client area's right or bottom edge; floored to whole pixels.
// cellCorner is the cell's top-left corner, all in pixels.
Vector<float, 2> PlaceHoverBox(Vector<float, 2> cellCorner, Vector<float, 2> cellSize, Vector<float, 2> boxSize,
                               Vector<float, 2> clientSize) noexcept;

// The level text beside the level control: level, sub-position pitch in mm
// and measures per cell (4^(level-1)).
std::string LevelInfoText(int level, float pitchMetres);

} // namespace qel
