/*
 * Exercises the cell-grid editor's model functions on real ScannerGrid objects. The selection
 * commands, the drag rectangles, loading and storing grids from adapter and arm parameters, the
 * hover box, the cell description and the level text are all checked with no window. Grids without
 * values keep each cell's selection as a cell state. Arm grids hold a short height per cell, and
 * kNoValue marks an unselected cell. Each test sets a layout on a fresh grid first, then seeds a
 * selection, runs one command and counts the cells that differ from the expected pattern.
 */
#include "UIModel/Scanner/CellGridEditing.hpp"

#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The cell-grid editor's model without a window: the grids are real
// ScannerGrids in their positioners' layouts; nothing here needs OpenGL.
namespace {

using qel::ScannerGrid;
using State = qel::ScannerGrid::CellState;
using V2i = qel::Vector<int, 2>;
using V2f = qel::Vector<float, 2>;
// The value an arm cell holds when it is unselected; a cell holding anything else counts as
// selected.
constexpr short kOff = ScannerGrid::kNoValue;

// Every cell of the grid, by column and row counted from its first cell.
void ForEachCell(const ScannerGrid& grid, const std::function<void(int column, int row, V2i cell)>& visit)
{
    // The first cell need not be (0, 0), so column and row are offsets from it, while the cell
    // passed on is absolute.
    const V2i first = grid.GetFirstCell();
    const V2i count = grid.GetCellCount();
    // Row-major order: a search that stops at its first match picks the lowest row, and in that
    // row the lowest column.
    for (int row = 0; row < count.y(); ++row)
        for (int column = 0; column < count.x(); ++column)
            visit(column, row, V2i{{first.x() + column, first.y() + row}});
}

// Counts cells that hold a value on grids with values, and cells in the Selected state otherwise,
// so on arm grids an unreachable cell carrying a marker also counts.
int CountSelected(const ScannerGrid& grid)
{
    int selected = 0;
    ForEachCell(grid, [&](int, int, V2i cell) {
        if (grid.HasValues() ? grid.GetCellValue(cell) != kOff : grid.GetCellState(cell) == State::Selected)
            ++selected;
    });
    return selected;
}

// True on every fifth column or row counted from the first cell: (10, 3) lies on a line, (3, 4)
// does not.
bool OnLatticeLine(int column, int row)
{
    return column % 5 == 0 || row % 5 == 0;
}

// A 42 x 29 adapter grid with a scattered selection, so that every command
// must clear what it does not select.
void Scatter(ScannerGrid& grid)
{
    ForEachCell(grid, [&](int column, int row, V2i cell) {
        // Since 7c + 3r ≡ 3(c + r) mod 4, this picks the cells with c + r ≡ 3 mod 4, about a
        // quarter of them. (0, 3) lies on a lattice line and (1, 2) does not, so both kinds start
        // selected.
        if ((column * 7 + row * 3) % 4 == 1)
            grid.SetCellStates(cell, {{1, 1}}, true);
    });
}

// Starting from the scattered selection, only cells whose column and row are both multiples of
// five may stay selected. Every other scattered cell must be cleared.
TEST(CellGridSelection, SelectSparseOnTheAdapterGridKeepsOnlyTheLatticeCrossings)
{
    ScannerGrid grid;
    grid.SetLayout42x29();
    Scatter(grid);
    // Only cell states are checked on this grid, so the height argument does not enter the
    // expectations.
    qel::SelectSparseCells(grid, 20);
    int wrong = 0;
    ForEachCell(grid, [&](int column, int row, V2i cell) {
        const bool expected = column % 5 == 0 && row % 5 == 0;
        if ((grid.GetCellState(cell) == State::Selected) != expected)
            ++wrong;
    });
    EXPECT_EQ(wrong, 0);
    // Columns 0, 5, ..., 40 and rows 0, 5, ..., 25.
    EXPECT_EQ(CountSelected(grid), 54);
}

// A single modifier behaves like no modifier, Ctrl+Shift selects the lattice lines, and adding Alt
// selects their complement. Each case starts again from a scattered grid.
TEST(CellGridSelection, SelectAllOnTheAdapterGridFollowsTheModifiersAtTheClick)
{
    enum class Expect { All, Lattice, Complement };
    struct Case {
        const char* name;
        qel::SelectionModifiers modifiers;
        Expect expect;
    };
    const Case cases[] = {
        {"no modifiers", {false, false, false}, Expect::All},
        {"Ctrl only", {true, false, false}, Expect::All},
        {"Shift only", {false, true, false}, Expect::All},
        {"Alt only", {false, false, true}, Expect::All},
        {"Ctrl+Shift", {true, true, false}, Expect::Lattice},
        {"Ctrl+Shift+Alt", {true, true, true}, Expect::Complement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScannerGrid grid;
        grid.SetLayout42x29();
        Scatter(grid);
        qel::SelectAllCells(grid, c.modifiers, 20);
        int wrong = 0;
        int selected = 0;
        ForEachCell(grid, [&](int column, int row, V2i cell) {
            const bool isSelected = grid.GetCellState(cell) == State::Selected;
            selected += isSelected ? 1 : 0;
            bool expected = true;
            if (c.expect == Expect::Lattice)
                expected = OnLatticeLine(column, row);
            else if (c.expect == Expect::Complement)
                expected = !OnLatticeLine(column, row);
            if (isSelected != expected)
                ++wrong;
        });
        EXPECT_EQ(wrong, 0);
        // 42 x 29 = 1218 cells; the lattice has 9 columns and 6 rows.
        const int lattice = 9 * 29 + 6 * 42 - 9 * 6;
        EXPECT_EQ(selected, c.expect == Expect::All ? 1218 : c.expect == Expect::Lattice ? lattice : 1218 - lattice);
    }
}

// The three arm layouts, each with unreachable or blocked cells.
struct ArmLayout {
    const char* name;
    // A pointer to the layout setter, called on each fresh grid so that every command runs against
    // every arm layout.
    void (ScannerGrid::*set)();
};
constexpr ArmLayout kArmLayouts[] = {
    {"91 x 45", &ScannerGrid::SetLayout91x45},
    {"121 x 41", &ScannerGrid::SetLayout121x41},
    {"121 x 54", &ScannerGrid::SetLayout121x54},
};

// Every command on an arm grid: free cells get the height or lose it as
// the command says; a cell that the arm cannot reach or that equipment
// covers keeps its value, except under "Clear Selection", which empties
// every cell.
TEST(CellGridSelection, ArmGridCommandsLeaveUnreachableAndBlockedCellsAlone)
{
    // Selected free cells must end with exactly this height.
    constexpr short kHeight = 35;
    // Differs from both kHeight and kOff, so any write to a non-free cell changes it and shows.
    constexpr short kMarker = 77; // what the untouchable cells hold before
    enum class Expect { All, Lattice, Complement, Sparse, Cleared };
    struct Command {
        const char* name;
        std::function<void(ScannerGrid&)> run;
        Expect expect;
    };
    // A left drag over the whole grid must act like Select All. A right drag must act like
    // clearing, but for free cells only.
    const Command commands[] = {
        {"Select All", [](ScannerGrid& g) { qel::SelectAllCells(g, {}, kHeight); }, Expect::All},
        {"Select All, Ctrl+Shift", [](ScannerGrid& g) { qel::SelectAllCells(g, {true, true, false}, kHeight); },
         Expect::Lattice},
        {"Select All, Ctrl+Shift+Alt", [](ScannerGrid& g) { qel::SelectAllCells(g, {true, true, true}, kHeight); },
         Expect::Complement},
        {"Select Sparse", [](ScannerGrid& g) { qel::SelectSparseCells(g, kHeight); }, Expect::Sparse},
        {"left drag over the whole grid",
         [](ScannerGrid& g) { qel::ApplyCellRectangle(g, {g.GetFirstCell(), g.GetCellCount(), false}, kHeight); },
         Expect::All},
        {"right drag over the whole grid",
         [](ScannerGrid& g) { qel::ApplyCellRectangle(g, {g.GetFirstCell(), g.GetCellCount(), true}, kHeight); },
         Expect::Cleared},
    };
    for (const ArmLayout& layout : kArmLayouts) {
        for (const Command& command : commands) {
            SCOPED_TRACE(std::string(layout.name) + ", " + command.name);
            ScannerGrid grid;
            (grid.*layout.set)();
            // Arm layouts carry values, so the checks below read values rather than states.
            ASSERT_TRUE(grid.HasValues());
            int untouchable = 0;
            // Non-free cells get the marker. Free cells with (column + row) % 3 == 0, such as (1,
            // 2), get 5, so a command must overwrite or clear an earlier value to pass.
            ForEachCell(grid, [&](int column, int row, V2i cell) {
                if (grid.GetCellState(cell) != State::Free) {
                    grid.SetCellValue(cell, kMarker);
                    ++untouchable;
                } else if ((column + row) % 3 == 0)
                    grid.SetCellValue(cell, 5); // an earlier selection
            });
            // Without non-free cells the check on unchanged markers would prove nothing.
            ASSERT_GT(untouchable, 0) << "the layout has no unreachable cells to protect";
            command.run(grid);
            int wrongFree = 0;
            int changedUntouchable = 0;
            ForEachCell(grid, [&](int column, int row, V2i cell) {
                const short value = grid.GetCellValue(cell);
                // A non-free cell is only checked for keeping its marker, whatever the command.
                if (grid.GetCellState(cell) != State::Free) {
                    changedUntouchable += value != kMarker ? 1 : 0;
                    return;
                }
                bool selected = true;
                switch (command.expect) {
                case Expect::All: selected = true; break;
                case Expect::Lattice: selected = OnLatticeLine(column, row); break;
                case Expect::Complement: selected = !OnLatticeLine(column, row); break;
                case Expect::Sparse: selected = column % 5 == 0 && row % 5 == 0; break;
                case Expect::Cleared: selected = false; break;
                }
                // A free cell passes only with exactly kHeight when selected or kOff when not; a
                // leftover 5 counts as wrong.
                wrongFree += value != (selected ? kHeight : kOff) ? 1 : 0;
            });
            EXPECT_EQ(wrongFree, 0);
            EXPECT_EQ(changedUntouchable, 0);
        }

        // Clear Selection runs on its own because it is the one command that empties non-free
        // cells as well.
        SCOPED_TRACE(std::string(layout.name) + ", Clear Selection");
        ScannerGrid grid;
        (grid.*layout.set)();
        // Every cell, free or not, starts with the marker. A count of zero afterwards means every
        // cell holds kOff.
        ForEachCell(grid, [&](int, int, V2i cell) { grid.SetCellValue(cell, kMarker); });
        qel::ClearCellSelection(grid);
        EXPECT_EQ(CountSelected(grid), 0) << "Clear Selection left values in some cells";
    }
}

TEST(CellGridSelection, ClearSelectionOnTheAdapterGridUnselectsEverything)
{
    ScannerGrid grid;
    grid.SetLayout42x29();
    Scatter(grid);
    // Guards against a scatter that selected nothing, which would make the clear untestable.
    ASSERT_GT(CountSelected(grid), 0);
    qel::ClearCellSelection(grid);
    EXPECT_EQ(CountSelected(grid), 0);
}

// ---- Loading and storing the selection ------------------------------------

TEST(CellGridStorage, AdapterParametersRoundTripThroughTheGrid)
{
    // The second generation is held through a TarnelV1Parameters pointer, so both run through the
    // same load and store calls.
    for (const bool secondGeneration : {false, true}) {
        SCOPED_TRACE(secondGeneration ? "TarnelV2Parameters" : "TarnelV1Parameters");
        std::unique_ptr<qel::TarnelV1Parameters> stored;
        if (secondGeneration)
            stored = std::make_unique<qel::TarnelV2Parameters>();
        else
            stored = std::make_unique<qel::TarnelV1Parameters>();
        // The four corners of the 42 x 29 grid test both ends of each index range, and (17, 11) an
        // inner cell.
        const std::vector<V2i> enabled{{{0, 0}}, {{41, 0}}, {{0, 28}}, {{41, 28}}, {{17, 11}}};
        for (const V2i& cell : enabled)
            stored->SetCellEnabled(cell.x(), cell.y(), true);

        ScannerGrid grid;
        // Loading gives the adapter layout without values, with one selected cell for each enabled
        // cell.
        ASSERT_TRUE(qel::LoadCellGrid(grid, stored.get()));
        EXPECT_EQ(grid.GetCellCount(), (V2i{{42, 29}}));
        EXPECT_FALSE(grid.HasValues());
        EXPECT_EQ(CountSelected(grid), 5);
        for (const V2i& cell : enabled)
            EXPECT_EQ(grid.GetCellState(cell), State::Selected) << cell.x() << "," << cell.y();

        // A drag changes the grid; only storing reaches the parameters.
        qel::ApplyCellRectangle(grid, {{{0, 0}}, {{2, 1}}, true}, 0);
        // The right drag at (0, 0), 2 x 1 clears (0, 0) and (1, 0), of which only (0, 0) was
        // enabled. This drag selects columns 30 to 32 of rows 20 and 21, six cells that were all
        // off.
        qel::ApplyCellRectangle(grid, {{{30, 20}}, {{3, 2}}, false}, 0);
        // The parameters still show the loaded state until StoreCellGrid runs.
        EXPECT_TRUE(stored->IsCellEnabled(0, 0));
        qel::StoreCellGrid(grid, stored.get());
        EXPECT_FALSE(stored->IsCellEnabled(0, 0));
        EXPECT_TRUE(stored->IsCellEnabled(31, 21));
        EXPECT_TRUE(stored->IsCellEnabled(41, 28));
        // Five, one cleared, six added.
        EXPECT_EQ(stored->CountEnabledCells(), 10);
    }
}

TEST(CellGridStorage, ArmGridsLoadOnlyAStoredGridOfTheLayoutsSize)
{
    struct Case {
        const char* name;
        // Wraps a given ArmGrid in parameters of the case's arm type, so each case can try a grid
        // of the layout's size and one of another size.
        std::function<std::unique_ptr<qel::ScannerParameters>(qel::ArmGrid&&)> make;
        V2i layout;
    };
    // Returns a factory with the rail flag fixed. The rail decides the layout: 121 x 41 with it,
    // 91 x 45 without.
    const auto magician = [](bool rail) {
        return [rail](qel::ArmGrid&& grid) -> std::unique_ptr<qel::ScannerParameters> {
            auto p = std::make_unique<qel::DobotMagicianParameters>();
            p->SetUseSlidingRail(rail);
            p->GetGrid() = std::move(grid);
            return p;
        };
    };
    const Case cases[] = {
        {"E6",
         [](qel::ArmGrid&& grid) -> std::unique_ptr<qel::ScannerParameters> {
             auto p = std::make_unique<qel::DobotMagicianE6Parameters>();
             p->GetGrid() = std::move(grid);
             return p;
         },
         {{121, 54}}},
        {"Magician without rail", magician(false), {{91, 45}}},
        {"Magician with rail", magician(true), {{121, 41}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Of the layout's size: loaded cell for cell, unreachable cells
        // included, and stored back unchanged.
        qel::ArmGrid fitting(c.layout.x(), c.layout.y(), kOff);
        fitting.At(0, 0) = 12;
        fitting.At(c.layout.x() - 1, c.layout.y() - 1) = -7;
        fitting.At(c.layout.x() / 2, c.layout.y() / 3) = 150;
        // A copy is passed in so that fitting stays intact for the round-trip comparison.
        const auto parameters = c.make(qel::ArmGrid(fitting));
        ScannerGrid grid;
        ASSERT_TRUE(qel::LoadCellGrid(grid, parameters.get()));
        ASSERT_EQ(grid.GetCellCount(), c.layout);
        // ArmGrid indexes from 0, while grid cells are offset by the first cell, so At(0, 0) lands
        // on the first cell.
        const V2i first = grid.GetFirstCell();
        EXPECT_EQ(grid.GetCellValue(first), 12);
        EXPECT_EQ(grid.GetCellValue(first + V2i{{c.layout.x() / 2, c.layout.y() / 3}}), 150);
        // Exactly the three cells set above, since all the others hold kOff.
        EXPECT_EQ(CountSelected(grid), 3);
        auto* target = parameters.get();
        qel::StoreCellGrid(grid, target);
        // The parameters are one of two arm types; the dynamic_cast picks whose grid to read back.
        const qel::ArmGrid& back = dynamic_cast<qel::DobotMagicianE6Parameters*>(target)
                                       ? dynamic_cast<qel::DobotMagicianE6Parameters*>(target)->GetGrid()
                                       : dynamic_cast<qel::DobotMagicianParameters*>(target)->GetGrid();
        // Equality covers every cell, unreachable ones included, so storing must write them back
        // unchanged.
        EXPECT_EQ(back, fitting);

        // Of another size: nothing is loaded, and storing replaces the grid
        // by one of the layout's size.
        qel::ArmGrid other(c.layout.x() - 1, c.layout.y(), 20);
        const auto mismatched = c.make(std::move(other));
        ScannerGrid fresh;
        // Loading still succeeds on a size mismatch; it only leaves the grid empty.
        ASSERT_TRUE(qel::LoadCellGrid(fresh, mismatched.get()));
        EXPECT_EQ(CountSelected(fresh), 0);
        qel::StoreCellGrid(fresh, mismatched.get());
        const qel::ArmGrid& replaced = dynamic_cast<qel::DobotMagicianE6Parameters*>(mismatched.get())
                                           ? dynamic_cast<qel::DobotMagicianE6Parameters*>(mismatched.get())->GetGrid()
                                           : dynamic_cast<qel::DobotMagicianParameters*>(mismatched.get())->GetGrid();
        EXPECT_EQ(replaced.GetWidth(), c.layout.x());
        EXPECT_EQ(replaced.GetHeight(), c.layout.y());
        // The stored grid takes the layout's size with every cell unselected.
        EXPECT_EQ(replaced, qel::ArmGrid(c.layout.x(), c.layout.y(), kOff));
    }
}

TEST(CellGridStorage, AReloadAfterAnotherLayoutForgetsTheOldValues)
{
    // The rail switched on and off again: the grid's values of the first
    // layout must not show through the second.
    qel::DobotMagicianParameters parameters;
    // With the rail on, the grid takes the 121 x 41 layout, and Select All fills its free cells
    // with 20.
    parameters.SetUseSlidingRail(true);
    ScannerGrid grid;
    ASSERT_TRUE(qel::LoadCellGrid(grid, &parameters));
    qel::SelectAllCells(grid, {}, 20);
    ASSERT_GT(CountSelected(grid), 0);
    parameters.SetUseSlidingRail(false);
    ASSERT_TRUE(qel::LoadCellGrid(grid, &parameters));
    // The reload switches to the 91 x 45 layout.
    EXPECT_EQ(grid.GetCellCount(), (V2i{{91, 45}}));
    // A count of zero shows that none of the 121 x 41 heights remain.
    EXPECT_EQ(CountSelected(grid), 0);
    // And the other way round once the grid has this layout's size.
    qel::SelectAllCells(grid, {}, 20);
    qel::StoreCellGrid(grid, &parameters);
    // (45, 15) is a lattice crossing, so the sparse command overwrites its 20 with 30, and only
    // the reload below can bring back 20.
    qel::SelectSparseCells(grid, 30);
    ASSERT_TRUE(qel::LoadCellGrid(grid, &parameters));
    EXPECT_EQ(grid.GetCellValue(grid.GetFirstCell() + V2i{{45, 15}}), 20) << "the stored selection was not reloaded";
}

TEST(CellGridStorage, OtherParametersAreLeftAlone)
{
    ScannerGrid grid;
    grid.SetLayout42x29();
    Scatter(grid);
    const int before = CountSelected(grid);
    // Loading from null returns false and keeps the grid's layout and selection.
    EXPECT_FALSE(qel::LoadCellGrid(grid, nullptr));
    EXPECT_EQ(grid.GetCellCount(), (V2i{{42, 29}}));
    EXPECT_EQ(CountSelected(grid), before);
    // Called with null only to run it; nothing is checked afterwards.
    qel::StoreCellGrid(grid, nullptr);
}

// ---- The drag -------------------------------------------------------------

// One step of a pointer story on the 42 x 29 grid (cells 0..41, 0..28).
struct DragStep {
    // Press and Move use cell. Release uses only right, to say which button was released.
    enum Kind { Press, Move, Release, Leave } kind;
    V2i cell{};
    bool right = false;
};

TEST(CellGridDrag, PointerStoriesEndInTheirRectangles)
{
    using S = DragStep;
    struct Case {
        const char* name;
        std::vector<DragStep> steps;
        std::optional<qel::CellRectangle> result; // of the last release
    };
    // The expected rectangles are inclusive of both corners. A drag from (10, 12) to (8, 11) gives
    // origin (8, 11) and size (3, 2). A move to (60, -9) clamps to (41, 0), so from (39, 26) the
    // size is (41 - 39 + 1, 26 - 0 + 1) = (3, 27).
    const Case cases[] = {
        {"a click selects exactly the clicked cell",
         {{S::Press, {{4, 7}}}, {S::Release, {{4, 7}}}},
         qel::CellRectangle{{{4, 7}}, {{1, 1}}, false}},
        {"a right click clears exactly the clicked cell",
         {{S::Press, {{4, 7}}, true}, {S::Release, {}, true}},
         qel::CellRectangle{{{4, 7}}, {{1, 1}}, true}},
        {"a drag up and left spans from the smaller corner",
         {{S::Press, {{10, 12}}}, {S::Move, {{8, 11}}}, {S::Release}},
         qel::CellRectangle{{{8, 11}}, {{3, 2}}, false}},
        {"a drag started outside the grid does nothing",
         {{S::Press, {{-1, 3}}}, {S::Move, {{5, 5}}}, {S::Release}},
         std::nullopt},
        {"a drag past the border is clamped to the border cells",
         {{S::Press, {{39, 26}}}, {S::Move, {{60, -9}}}, {S::Release}},
         qel::CellRectangle{{{39, 0}}, {{3, 27}}, false}},
        {"leaving the window drops the drag",
         {{S::Press, {{3, 3}}}, {S::Move, {{6, 6}}}, {S::Leave}, {S::Release}},
         std::nullopt},
        {"the other button's release changes nothing",
         {{S::Press, {{3, 3}}}, {S::Move, {{5, 4}}}, {S::Release, {}, true}, {S::Move, {{6, 4}}}, {S::Release}},
         qel::CellRectangle{{{3, 3}}, {{4, 2}}, false}},
        {"a press while dragging keeps the first drag",
         {{S::Press, {{3, 3}}}, {S::Press, {{9, 9}}, true}, {S::Release, {}, false}},
         qel::CellRectangle{{{3, 3}}, {{1, 1}}, false}},
        {"a release without a press does nothing", {{S::Release}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScannerGrid grid;
        grid.SetLayout42x29();
        qel::CellDrag drag;
        // Holds the latest Release result. In the other-button story, the final left release
        // supplies origin (3, 3) and size (4, 2), reaching (6, 4).
        std::optional<qel::CellRectangle> last;
        for (const DragStep& step : c.steps) {
            switch (step.kind) {
            case S::Press: drag.Press(grid, step.cell, step.right); break;
            case S::Move: drag.Move(grid, step.cell); break;
            case S::Leave: drag.Leave(); break;
            case S::Release: last = drag.Release(step.right); break;
            }
        }
        EXPECT_EQ(last.has_value(), c.result.has_value());
        if (last && c.result) {
            EXPECT_EQ(last->origin, c.result->origin);
            EXPECT_EQ(last->size, c.result->size);
            EXPECT_EQ(last->right, c.result->right);
        }
        // Whatever the story, no drag may be left open.
        EXPECT_FALSE(drag.IsDragging());
    }
}

TEST(CellGridDrag, RightDragOnAnArmGridWritesNoValueOnlyIntoFreeCells)
{
    ScannerGrid grid;
    grid.SetLayout91x45();
    qel::SelectAllCells(grid, {}, 20);
    // A column of cells that crosses from free into unreachable ones.
    V2i free{};
    V2i unreachable{};
    bool found = false;
    // Looks for a free cell with an unreachable cell directly below it, so a two-cell drag crosses
    // the boundary.
    ForEachCell(grid, [&](int, int, V2i cell) {
        const V2i next = cell + V2i{{0, 1}};
        if (!found && grid.GetCellState(cell) == State::Free && grid.ContainsCell(next)
            && grid.GetCellState(next) == State::Unreachable) {
            free = cell;
            unreachable = next;
            found = true;
        }
    });
    ASSERT_TRUE(found);
    // A value distinct from 20 and kOff, so any write to the unreachable cell shows.
    grid.SetCellValue(unreachable, 9);
    qel::CellDrag drag;
    // Pressing on a cell inside the grid starts a drag and returns true.
    ASSERT_TRUE(drag.Press(grid, free, true));
    drag.Move(grid, unreachable);
    const auto rectangle = drag.Release(true);
    ASSERT_TRUE(rectangle);
    qel::ApplyCellRectangle(grid, *rectangle, 20);
    EXPECT_EQ(grid.GetCellValue(free), kOff);
    EXPECT_EQ(grid.GetCellValue(unreachable), 9);
    // A left drag back gives the free cell the height, not the old value.
    qel::ApplyCellRectangle(grid, {free, {{1, 2}}, false}, -15);
    // The free cell takes the new height even when it is negative, while the unreachable cell
    // still keeps 9.
    EXPECT_EQ(grid.GetCellValue(free), -15);
    EXPECT_EQ(grid.GetCellValue(unreachable), 9);
}

// ---- Hover box and level text ---------------------------------------------

TEST(CellGridHover, TheBoxFlipsLeftAndUpNearTheEdges)
{
    // The cases place the box at the corner plus the cell size plus 8: (100, 100) gives (118,
    // 118).
    const V2f cellSize{{10.0f, 10.0f}};
    const V2f box{{120.0f, 55.0f}};
    const V2f client{{400.0f, 300.0f}};
    struct Case {
        const char* name;
        V2f corner;
        V2f expected;
    };
    // At x = 254 the box spans 272 to 392. At x = 255 it would end at 393, so it goes left
    // instead, to 255 - 120 - 10 - 8 = 117. Below, 230 + 18 + 55 passes 300 and flips up to 157,
    // and the corner case flips both ways, to (252, 217).
    const Case cases[] = {
        {"room right and below", {{100.0f, 100.0f}}, {{118.0f, 118.0f}}},
        // 118 + 120 + 8 = 246 fits; at x = 265 the box would end at 411.
        {"just fits on the right", {{254.0f, 20.0f}}, {{272.0f, 38.0f}}},
        {"right edge", {{255.0f, 20.0f}}, {{255.0f - 120.0f - 10.0f - 8.0f, 38.0f}}},
        {"bottom edge", {{20.0f, 230.0f}}, {{38.0f, 230.0f - 55.0f - 10.0f - 8.0f}}},
        {"bottom right corner", {{390.0f, 290.0f}}, {{252.0f, 217.0f}}},
        {"fractions are floored", {{100.4f, 100.6f}}, {{118.0f, 118.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const V2f at = qel::PlaceHoverBox(c.corner, cellSize, box, client);
        EXPECT_FLOAT_EQ(at.x(), c.expected.x());
        EXPECT_FLOAT_EQ(at.y(), c.expected.y());
    }
}

// The first line names the cell in white. The second gives its state and colour: green for a
// selected adapter cell, grey for an unselected cell, the height's hue for an arm cell with a
// value, and red for an unreachable one.
TEST(CellGridHover, TheBoxDescribesTheCellUnderThePointer)
{
    ScannerGrid adapter;
    adapter.SetLayout42x29();
    adapter.SetCellStates({{2, 3}}, {{1, 1}}, true);
    ScannerGrid arm;
    arm.SetLayout91x45();
    V2i unreachable{};
    bool found = false;
    ForEachCell(arm, [&](int, int, V2i cell) {
        if (!found && arm.GetCellState(cell) == State::Unreachable) {
            unreachable = cell;
            found = true;
        }
    });
    ASSERT_TRUE(found);
    // A cell near the middle of the 91 x 45 layout, asserted free before it gets a height.
    const V2i armCell = arm.GetFirstCell() + V2i{{45, 20}};
    ASSERT_EQ(arm.GetCellState(armCell), State::Free);
    arm.SetCellValue(armCell, 20);

    qel::Vector<float, 4> hue20 = qel::HueColor(20.0f);
    // The expected colour is HueColor's with its alpha forced to 1.
    hue20.w() = 1.0f;
    struct Case {
        const char* name;
        ScannerGrid* grid;
        V2i cell;
        std::string second;
        qel::Vector<float, 4> colour;
    };
    const Case cases[] = {
        {"selected adapter cell", &adapter, {{2, 3}}, "Selected\n", {{0.0f, 0.75f, 0.0f, 1.0f}}},
        {"free adapter cell", &adapter, {{3, 3}}, "Unselected\n", {{0.8f, 0.8f, 0.8f, 1.0f}}},
        {"arm cell 20 mm high", &arm, armCell, "Selected: 20mm\n", hue20},
        {"free arm cell", &arm, armCell + V2i{{1, 0}}, "Unselected\n", {{0.8f, 0.8f, 0.8f, 1.0f}}},
        {"unreachable arm cell", &arm, unreachable, "Out of range\n", {{1.0f, 0.0f, 0.0f, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = qel::DescribeCell(*c.grid, c.cell);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, "Cell " + c.grid->GetCellName(c.cell) + "\n");
        EXPECT_EQ(lines[0].colour, (qel::Vector<float, 4>{{1.0f, 1.0f, 1.0f, 1.0f}}));
        EXPECT_EQ(lines[1].text, c.second);
        EXPECT_EQ(lines[1].colour, c.colour);
    }
    // (42, 0) lies one past the last column and (0, -1) above the first row, and either gives no
    // lines.
    EXPECT_TRUE(qel::DescribeCell(adapter, {{42, 0}}).empty());
    EXPECT_TRUE(qel::DescribeCell(adapter, {{0, -1}}).empty());
}

TEST(CellGridLevel, TheLevelTextFollowsTheParametersPitch)
{
    struct Case {
        int level;
        const char* text;
    };
    // The pitch starts at 7.5mm and halves with each level; level 3 gives 7.5 / 4 = 1.875, shown
    // as 1.88. Measures per cell are 4 to the power of level minus one; level 8 gives 4^7 = 16384.
    const Case cases[] = {
        {1, "Level 1\nResolution: 7.5mm\nMeasures per cell: 1"},
        {2, "Level 2\nResolution: 3.75mm\nMeasures per cell: 4"},
        {3, "Level 3\nResolution: 1.88mm\nMeasures per cell: 16"},
        {6, "Level 6\nResolution: 0.234mm\nMeasures per cell: 1024"},
        {8, "Level 8\nResolution: 0.0586mm\nMeasures per cell: 16384"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        qel::DobotMagicianParameters parameters;
        parameters.SetLevel(c.level);
        // The pitch comes from the parameters after SetLevel, not from the level number alone.
        EXPECT_EQ(qel::LevelInfoText(c.level, parameters.GetCellPitch()), c.text);
    }
    // Parameters without a level: level 1 and no pitch.
    EXPECT_EQ(qel::LevelInfoText(1, 0.0f), "Level 1\nResolution: 0mm\nMeasures per cell: 1");
}

} // namespace
