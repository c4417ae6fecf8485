/*
 * Edits the scanner's cell grid for the panel: it picks the grid's layout from the parameters,
 * loads and stores its selection in either stored form, and applies the select-all, sparse, clear
 * and rectangle edits. Stored, the selection is either an adapter mask of on/off cells or an arm
 * grid of one height per cell. Each edit branches on grid.HasValues(): a grid with values records
 * a height per cell, kNoValue meaning unselected, while any other grid marks cells Selected or
 * Free. CellDrag follows one mouse drag from press to release and yields the rectangle that
 * ApplyCellRectangle applies. DescribeCell, PlaceHoverBox and LevelInfoText build the hover box
 * and the level text.
 */
#include "UIModel/Scanner/CellGridEditing.hpp"

#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace qel {

namespace {

using State = ScannerGrid::CellState;

// The lattice lines run every fifth cell from the grid's first cell.
constexpr int kLatticeStep = 5;

// The two kinds of stored selection: the adapters' cell mask (both
// generations share the first one's class) and the arms' height grid.
const TarnelV1Parameters* AdapterMask(const ScannerParameters* parameters)
{
    // dynamic_cast gives null for parameters of any other class, and for a null pointer, so
    // callers use the result as the test for the kind.
    return dynamic_cast<const TarnelV1Parameters*>(parameters);
}

TarnelV1Parameters* AdapterMask(ScannerParameters* parameters)
{
    // The non-const overload reuses the const one; the object came in non-const, so writing
    // through the result is allowed.
    return const_cast<TarnelV1Parameters*>(AdapterMask(static_cast<const ScannerParameters*>(parameters)));
}

const ArmGrid* StoredArmGrid(const ScannerParameters* parameters)
{
    const auto* arm = dynamic_cast<const ArmGridParameters*>(parameters);
    return arm ? &arm->GetGrid() : nullptr;
}

ArmGrid* StoredArmGrid(ScannerParameters* parameters)
{
    return const_cast<ArmGrid*>(StoredArmGrid(static_cast<const ScannerParameters*>(parameters)));
}

// Column and row are offsets from the grid's first cell, unchecked: with first cell (2, 3), column
// 5 and row 0 give cell (7, 3).
Vector<int, 2> CellAt(const ScannerGrid& grid, int column, int row) noexcept
{
    const Vector<int, 2> first = grid.GetFirstCell();
    return {{first.x() + column, first.y() + row}};
}

// Calls line(origin, size) for every fifth whole column, then every fifth
// whole row of the grid.
template <typename Line>
void ForEachLatticeLine(const ScannerGrid& grid, Line&& line)
{
    // For 12 columns this visits columns 0, 5 and 10, each as a strip one cell wide and the grid's
    // full height; the last line need not touch the far edge.
    const Vector<int, 2> count = grid.GetCellCount();
    for (int column = 0; column < count.x(); column += kLatticeStep)
        line(CellAt(grid, column, 0), Vector<int, 2>{{1, count.y()}});
    for (int row = 0; row < count.y(); row += kLatticeStep)
        line(CellAt(grid, 0, row), Vector<int, 2>{{count.x(), 1}});
}

// Calls cell where a lattice column meets a lattice row: in a 121x41 grid that is 25 columns by 9
// rows, 225 cells.
template <typename Cell>
void ForEachLatticeCrossing(const ScannerGrid& grid, Cell&& cell)
{
    const Vector<int, 2> count = grid.GetCellCount();
    for (int column = 0; column < count.x(); column += kLatticeStep)
        for (int row = 0; row < count.y(); row += kLatticeStep)
            cell(CellAt(grid, column, row));
}

} // namespace

bool SetCellGridLayout(ScannerGrid& grid, const ScannerParameters* parameters)
{
    const auto* cells = dynamic_cast<const ICellGridParameters*>(parameters);
    // Parameters without a cell-grid layout, or null ones, leave the grid untouched and report
    // false.
    if (!cells)
        return false;
    switch (cells->GetCellGridLayout()) {
    case CellGridLayout::Adapter:
        grid.SetLayout42x29();
        break;
    case CellGridLayout::Magician:
        grid.SetLayout91x45();
        break;
    case CellGridLayout::MagicianRail:
        grid.SetLayout121x41();
        break;
    case CellGridLayout::MagicianE6:
        grid.SetLayout121x54();
        break;
    }
    return true;
}

bool LoadCellGrid(ScannerGrid& grid, const ScannerParameters* parameters)
{
    if (!SetCellGridLayout(grid, parameters))
        return false;
    // The mask is read over its own fixed extent from the grid's first cell, each enabled cell
    // becoming Selected and every other cell Free.
    if (const auto* adapter = AdapterMask(parameters)) {
        for (int column = 0; column < TarnelV1Parameters::kColumns; ++column)
            for (int row = 0; row < TarnelV1Parameters::kRows; ++row)
                grid.SetCellState(CellAt(grid, column, row),
                                  adapter->IsCellEnabled(column, row) ? State::Selected : State::Free);
        return true;
    }

    // A fresh layout holds no selection; a stored grid of another size (an
    // older layout, or the rail switched) stays unread rather than being
    // mapped onto cells it was not made for.
    grid.ResetCells(false);
    const ArmGrid* stored = StoredArmGrid(parameters);
    const Vector<int, 2> count = grid.GetCellCount();
    if (!stored || stored->GetWidth() != count.x() || stored->GetHeight() != count.y())
        return true;
    for (int row = 0; row < count.y(); ++row)
        for (int column = 0; column < count.x(); ++column)
            grid.SetCellValue(CellAt(grid, column, row), stored->At(column, row));
    return true;
}

void StoreCellGrid(ScannerGrid& grid, ScannerParameters* parameters)
{
    const Vector<int, 2> count = grid.GetCellCount();
    if (auto* adapter = AdapterMask(parameters)) {
        // Only where grid and mask overlap is written; mask cells beyond the grid keep what they
        // held.
        const int columns = std::min(count.x(), TarnelV1Parameters::kColumns);
        const int rows = std::min(count.y(), TarnelV1Parameters::kRows);
        for (int column = 0; column < columns; ++column)
            for (int row = 0; row < rows; ++row)
                adapter->SetCellEnabled(column, row, grid.GetCellState(CellAt(grid, column, row)) == State::Selected);
        return;
    }
    ArmGrid* stored = StoredArmGrid(parameters);
    // A grid without values has no heights to give, so the stored arm grid stays as it was.
    if (!stored || !grid.HasValues())
        return;
    // Building a whole copy and moving it in also gives the stored grid this grid's size, so the
    // next load with the same layout accepts it; every cell overwrites the kCellOff fill.
    ArmGrid copy(count.x(), count.y(), kCellOff);
    for (int row = 0; row < count.y(); ++row)
        for (int column = 0; column < count.x(); ++column)
            copy.At(column, row) = grid.GetCellValue(CellAt(grid, column, row));
    *stored = std::move(copy);
}

void ClearCellSelection(ScannerGrid& grid)
{
    grid.ResetCells(false);
}

void SelectAllCells(ScannerGrid& grid, SelectionModifiers modifiers, short height)
{
    const Vector<int, 2> first = grid.GetFirstCell();
    const Vector<int, 2> count = grid.GetCellCount();
    // Ctrl+Shift selects only the lattice lines, and Alt with them inverts this so that every cell
    // except the lines is selected.
    const bool lattice = modifiers.ctrl && modifiers.shift;
    const bool inverse = modifiers.alt;
    if (grid.HasValues()) {
        if (!lattice) {
            grid.SetCellValues(first, count, height);
            return;
        }
        // First the whole grid gets the background value, then each lattice line gets the opposite
        // one, so the lines end up as the only selected or the only unselected cells.
        grid.SetCellValues(first, count, inverse ? height : ScannerGrid::kNoValue);
        ForEachLatticeLine(grid, [&](Vector<int, 2> origin, Vector<int, 2> size) {
            grid.SetCellValues(origin, size, inverse ? ScannerGrid::kNoValue : height);
        });
        return;
    }
    if (!lattice) {
        grid.ResetCells(true);
        return;
    }
    // The same two steps for states: the reset gives the background state, and every line takes
    // the opposite one.
    grid.ResetCells(inverse);
    ForEachLatticeLine(grid, [&](Vector<int, 2> origin, Vector<int, 2> size) {
        grid.SetCellStates(origin, size, !inverse);
    });
}

void SelectSparseCells(ScannerGrid& grid, short height)
{
    if (grid.HasValues()) {
        grid.SetValueOfDisabledCells(ScannerGrid::kNoValue);
        // Only crossings whose state is Free get the height, so an unreachable or blocked crossing
        // stays without a value.
        ForEachLatticeCrossing(grid, [&](Vector<int, 2> cell) {
            if (grid.GetCellState(cell) == State::Free)
                grid.SetCellValue(cell, height);
        });
        return;
    }
    grid.ResetCells(false);
    // Only a free cell becomes selected: the adapter grid has no others,
    // and a cell that the positioner cannot reach must stay so.
    ForEachLatticeCrossing(grid, [&](Vector<int, 2> cell) { grid.SetCellStates(cell, {{1, 1}}, true); });
}

bool CellDrag::Press(const ScannerGrid& grid, Vector<int, 2> cell, bool right)
{
    // A press outside the grid, or one while a drag is already going on, is refused and starts
    // nothing.
    if (dragging_ || !grid.ContainsCell(cell))
        return false;
    right_ = right;
    start_ = current_ = cell;
    dragging_ = true;
    return true;
}

void CellDrag::Move(const ScannerGrid& grid, Vector<int, 2> cell)
{
    // Positions are clamped into the grid, so the rectangle stays inside it even when the mouse
    // leaves.
    if (dragging_)
        current_ = grid.ClampCell(cell);
}

std::optional<CellRectangle> CellDrag::Release(bool right)
{
    // Only the release of the button that began the drag ends it; a release of the other button is
    // ignored and the drag goes on.
    if (!dragging_ || right != right_)
        return std::nullopt;
    dragging_ = false;
    return GetRectangle();
}

CellRectangle CellDrag::GetRectangle() const noexcept
{
    CellRectangle rectangle;
    // Both end cells are included: start (5, 2) and current (3, 4) give origin (3, 2) and size (3,
    // 3).
    rectangle.origin = {{std::min(start_.x(), current_.x()), std::min(start_.y(), current_.y())}};
    rectangle.size = {{std::abs(current_.x() - start_.x()) + 1, std::abs(current_.y() - start_.y()) + 1}};
    rectangle.right = right_;
    return rectangle;
}

void ApplyCellRectangle(ScannerGrid& grid, const CellRectangle& rectangle, short height)
{
    // A right-button rectangle clears, setting kNoValue or unselecting; a left-button one sets the
    // height or selects.
    if (grid.HasValues())
        grid.SetCellValues(rectangle.origin, rectangle.size, rectangle.right ? ScannerGrid::kNoValue : height);
    else
        grid.SetCellStates(rectangle.origin, rectangle.size, !rectangle.right);
}

std::vector<HoverLine> DescribeCell(const ScannerGrid& grid, Vector<int, 2> cell)
{
    if (!grid.ContainsCell(cell))
        return {};
    std::vector<HoverLine> lines;
    lines.push_back({fmt::format("Cell {}\n", grid.GetCellName(cell)), {{1.0f, 1.0f, 1.0f, 1.0f}}});
    const short value = grid.GetCellValue(cell);
    switch (grid.GetCellState(cell)) {
    case State::Selected:
        lines.push_back({"Selected\n", {{0.0f, 0.75f, 0.0f, 1.0f}}});
        break;
    case State::Unreachable:
        lines.push_back({"Out of range\n", {{1.0f, 0.0f, 0.0f, 1.0f}}});
        break;
    case State::Blocked:
        lines.push_back({"Equipment area\n", {{1.0f, 0.8f, 0.0f, 1.0f}}});
        break;
    default:
        // A free cell of a value grid that has a height shows that height in the colour of its
        // hue, made fully opaque.
        if (grid.HasValues() && value != ScannerGrid::kNoValue) {
            Vector<float, 4> colour = HueColor(static_cast<float>(value));
            colour.w() = 1.0f;
            lines.push_back({fmt::format("Selected: {}mm\n", value), colour});
        } else
            lines.push_back({"Unselected\n", {{0.8f, 0.8f, 0.8f, 1.0f}}});
        break;
    }
    return lines;
}

Vector<float, 2> PlaceHoverBox(Vector<float, 2> cellCorner, Vector<float, 2> cellSize, Vector<float, 2> boxSize,
                               Vector<float, 2> clientSize) noexcept
{
    constexpr float kGap = 8.0f;
    // The box goes below and to the right of the cell with an 8-pixel gap, flipping left or up
    // when it would pass the client edge. With corner x 100, cell 10, box 50 and client 150: 118 +
    // 50 + 8 = 176 > 150, so x = 100 - 50 - 10 - 8 = 32.
    float x = cellCorner.x() + cellSize.x() + kGap;
    float y = cellCorner.y() + cellSize.y() + kGap;
    if (x + boxSize.x() + kGap > clientSize.x())
        x = cellCorner.x() - boxSize.x() - cellSize.x() - kGap;
    if (y + boxSize.y() + kGap > clientSize.y())
        y = cellCorner.y() - boxSize.y() - cellSize.y() - kGap;
    return {{std::floor(x), std::floor(y)}};
}

std::string LevelInfoText(int level, float pitchMetres)
{
    // 4^(level - 1) positions per cell; levels stay far below the width of
    // the shift (the controls allow 1..8).
    const int shift = std::clamp(2 * level - 2, 0, 62);
    const std::uint64_t measures = std::uint64_t{1} << shift;
    return fmt::format("Level {}\nResolution: {:0.3g}mm\nMeasures per cell: {}", level, pitchMetres * 1000.0f,
                       measures);
}

} // namespace qel
