/*
 * Tests qel::CellWalk, which steps through a grid of cells in the order its Layout sets. Each cell
 * is split into Subdivisions by Subdivisions sub-positions. Lines run along rows or down columns,
 * one way or back and forth, and sub-positions come either inside each cell or as outer rounds
 * over the whole grid. One table of cases drives two tests: one replays each walk through Next
 * with a set of refused cells and compares the exact visiting order, the other uses Step alone and
 * checks that every position comes once, in range and with its index. Further tests pin the
 * counters before the first and after the last position, and the layouts the constructor refuses.
 */
#include "SDX/Device/Scanner/CellWalk.hpp"

#include "SDX/Base/Error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Walk = qel::CellWalk;
using Layout = Walk::Layout;
using Axis = Walk::LineAxis;
using Direction = Walk::Direction;
using Order = Walk::SubPositions;
// Column, row, sub-column, sub-row of a visited position.
using Visit = std::tuple<int, int, int, int>;
using Cell = std::pair<int, int>;

// Every position the walk accepts until it is over, skipping the holes;
// counts the cells it was asked about.
std::vector<Visit> Visits(Walk& walk, const std::set<Cell>& holes, std::int64_t* asked = nullptr)
{
    std::vector<Visit> visits;
    std::int64_t questions = 0;
    // Every call of the filter is counted, accepted or refused, so asked ends at the number of
    // positions Next looked at, holes included.
    const auto accepts = [&](std::int32_t column, std::int32_t row) {
        ++questions;
        return !holes.contains({column, row});
    };
    while (walk.Next(accepts)) {
        visits.emplace_back(walk.GetColumn(), walk.GetRow(), walk.GetSubColumn(), walk.GetSubRow());
        // The cap lies far above any case's position count (24 at most here), so crossing it means
        // Next kept returning true past the end.
        if (visits.size() > 1000) {
            ADD_FAILURE() << "the walk did not end";
            break;
        }
    }
    if (asked)
        *asked = questions;
    return visits;
}

// Positions are columns times rows times Subdivisions squared, e.g. 2 columns, 2 rows and 2
// subdivisions give 16. A non-positive width or height gives 0 before multiplying, so two negative
// factors cannot make a positive count. Widening the first factor makes the whole product 64-bit.
std::int64_t PositionCount(const Layout& layout)
{
    if (layout.Columns <= 0 || layout.Rows <= 0)
        return 0;
    return std::int64_t{layout.Columns} * layout.Rows * layout.Subdivisions * layout.Subdivisions;
}

// One visiting-order case: holes are the (column, row) cells the filter refuses, and expected is
// the exact sequence of (column, row, sub-column, sub-row) tuples that Next yields.
struct WalkCase {
    std::string name;
    Layout layout;
    std::set<Cell> holes;
    std::vector<Visit> expected;
};

std::vector<WalkCase> WalkCases()
{
    std::vector<WalkCase> cases;
    // Three columns by two rows with no subdivisions given hold six positions; the hole at (1, 0)
    // drops the second, leaving five.
    cases.push_back({"one way along rows, a hole",
                     {.Columns = 3, .Rows = 2},
                     {{1, 0}},
                     {{0, 0, 0, 0}, {2, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {2, 1, 0, 0}}});
    // Row 1 is the second line, so it runs backwards from column 2 to 0; its hole at (2, 1)
    // removes the first of those, leaving (1, 1) then (0, 1).
    cases.push_back({"back and forth along rows, first line forwards",
                     {.Columns = 3, .Rows = 3, .Sweep = Direction::BackAndForth},
                     {{2, 1}},
                     {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0},
                      {1, 1, 0, 0}, {0, 1, 0, 0},
                      {0, 2, 0, 0}, {1, 2, 0, 0}, {2, 2, 0, 0}}});
    // Columns -1 and 0, rows -2 to 0. Column -1 is the first line and runs backwards from row 0 to
    // -2, skipping the hole at row -1; column 0 then runs forwards from -2 to 0.
    cases.push_back({"back and forth down columns from negative counters, first line backwards",
                     {.FirstColumn = -1, .Columns = 2, .FirstRow = -2, .Rows = 3, .Lines = Axis::Columns,
                      .Sweep = Direction::BackAndForth, .FirstLineBackwards = true},
                     {{-1, -1}},
                     {{-1, 0, 0, 0}, {-1, -2, 0, 0}, {0, -2, 0, 0}, {0, -1, 0, 0}, {0, 0, 0, 0}}});
    // Four sub-rows of four sub-cells; a backwards line reverses the cell and
    // the sub-column alike.
    cases.push_back({"sub-cells back and forth along rows",
                     {.Columns = 2, .Rows = 2, .Subdivisions = 2, .Sweep = Direction::BackAndForth},
                     {{1, 1}},
                     {{0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {1, 0, 1, 0},
                      {1, 0, 1, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 1},
                      {0, 1, 0, 0}, {0, 1, 1, 0},
                      {0, 1, 1, 1}, {0, 1, 0, 1}}});
    // The one column is split into two sub-columns, each its own line: sub-column 0 runs backwards
    // from row 1 sub-row 1 to row 0 sub-row 0, then sub-column 1 runs forwards.
    cases.push_back({"sub-cells back and forth down columns, first line backwards",
                     {.Columns = 1, .Rows = 2, .Subdivisions = 2, .Lines = Axis::Columns,
                      .Sweep = Direction::BackAndForth, .FirstLineBackwards = true},
                     {},
                     {{0, 1, 0, 1}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0},
                      {0, 0, 1, 0}, {0, 0, 1, 1}, {0, 1, 1, 0}, {0, 1, 1, 1}}});
    // Round s stands at sub-row s / 2, sub-column s mod 2 reversed in odd
    // sub-rows: (0, 0), (1, 0), (1, 1), (0, 1).
    cases.push_back({"sub-positions outermost, one way",
                     {.Columns = 2, .Rows = 2, .Subdivisions = 2, .Order = Order::Outermost},
                     {{0, 1}},
                     {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0},
                      {0, 0, 1, 0}, {1, 0, 1, 0}, {1, 1, 1, 0},
                      {0, 0, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1},
                      {0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}}});
    // Line parity restarts with every round: row 1 runs backwards in each
    // (counting on across rounds, it would run forwards in every other one).
    cases.push_back({"sub-positions outermost, back and forth",
                     {.Columns = 2, .Rows = 3, .Subdivisions = 2, .Order = Order::Outermost,
                      .Sweep = Direction::BackAndForth},
                     {{0, 0}, {1, 0}, {0, 2}, {1, 2}},
                     {{1, 1, 0, 0}, {0, 1, 0, 0}, {1, 1, 1, 0}, {0, 1, 1, 0},
                      {1, 1, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}}});
    // Nothing is visited, yet all 16 positions are still asked about, as VisitingOrders checks
    // through PositionCount.
    cases.push_back({"every cell a hole",
                     {.Columns = 2, .Rows = 2, .Subdivisions = 2, .Sweep = Direction::BackAndForth},
                     {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
                     {}});
    // Layouts without width, without height or with a negative width hold no positions, whatever
    // their order or sweep.
    cases.push_back({"no columns", {.Columns = 0, .Rows = 3}, {}, {}});
    cases.push_back({"no rows", {.Columns = 3, .Rows = 0, .Order = Order::Outermost}, {}, {}});
    cases.push_back({"negative width", {.Columns = -2, .Rows = 3, .Sweep = Direction::BackAndForth}, {}, {}});
    return cases;
}

TEST(CellWalk, VisitingOrders)
{
    const auto cases = WalkCases();
    // Every case below runs in one loop, so this guards against a shortened table passing
    // unnoticed.
    ASSERT_GE(cases.size(), 10u);
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Walk walk(c.layout);
        // Before the first Next, both index and step stand at -1.
        EXPECT_EQ(walk.GetIndex(), -1);
        EXPECT_EQ(walk.GetStep(), -1);
        std::int64_t asked = 0;
        EXPECT_EQ(Visits(walk, c.holes, &asked), c.expected);
        // Each position's cell is asked about once, holes included.
        EXPECT_EQ(asked, PositionCount(c.layout));
        // The end holds until the walk restarts; then it runs the same again.
        EXPECT_FALSE(walk.Next([](std::int32_t, std::int32_t) { return true; }));
        // Once over, even a filter that accepts everything finds nothing, and Step agrees.
        EXPECT_FALSE(walk.Step());
        // Restart returns to the state before the first position, so the replay with the same
        // holes must match exactly.
        walk.Restart();
        EXPECT_EQ(walk.GetIndex(), -1);
        EXPECT_EQ(Visits(walk, c.holes), c.expected);
    }
}

TEST(CellWalk, EveryPositionOnceInOrderOfItsIndex)
{
    // Step moves without a filter, so every position counts and the cases' holes play no part
    // here.
    for (const WalkCase& c : WalkCases()) {
        SCOPED_TRACE(c.name);
        Walk walk(c.layout);
        const std::int64_t total = PositionCount(c.layout);
        std::set<Visit> seen;
        std::int64_t steps = 0;
        while (walk.Step()) {
            ASSERT_LT(steps, total);
            // The index is the 0-based count of positions passed, so it must equal the steps taken
            // before this one.
            EXPECT_EQ(walk.GetIndex(), steps);
            ++steps;
            const auto [column, row, subColumn, subRow] = Visit{walk.GetColumn(), walk.GetRow(), walk.GetSubColumn(),
                                                                walk.GetSubRow()};
            EXPECT_GE(column, c.layout.FirstColumn);
            EXPECT_LT(column, c.layout.FirstColumn + c.layout.Columns);
            EXPECT_GE(row, c.layout.FirstRow);
            EXPECT_LT(row, c.layout.FirstRow + c.layout.Rows);
            EXPECT_GE(subColumn, 0);
            EXPECT_LT(subColumn, c.layout.Subdivisions);
            EXPECT_GE(subRow, 0);
            EXPECT_LT(subRow, c.layout.Subdivisions);
            EXPECT_TRUE(seen.insert({column, row, subColumn, subRow}).second) << "position visited twice";
        }
        EXPECT_EQ(steps, total);
        if (total > 0) {
            EXPECT_EQ(walk.GetIndex(), total); // over: the count of positions
        }
    }
}

TEST(CellWalk, CountersBeforeTheFirstAndAfterTheLastPosition)
{
    // Cursors report these counters as their own, so their ends are fixed:
    // before the first position the step sub-position is -1; once over, the
    // outermost counter stands at its count and every other at 0.
    Walk inCells({.FirstColumn = 5, .Columns = 2, .Rows = 3, .Subdivisions = 2, .Lines = Axis::Columns,
                  .Sweep = Direction::BackAndForth, .FirstLineBackwards = true});
    // Before the first position the walk already points at column 5 and row 2, the last row
    // because the first line runs backwards; the step sub-position -1, reversed in 2 subdivisions,
    // reads as sub-row 2 - 1 - (-1) = 2.
    auto counters = inCells.GetCounters();
    EXPECT_EQ(std::tie(counters.Round, counters.LineCell, counters.LineSub, counters.StepCell, counters.StepSub),
              std::tuple(0, 0, 0, 0, -1));
    // A backwards line reverses the cell and the sub-position separately.
    EXPECT_EQ(std::tuple(inCells.GetColumn(), inCells.GetRow(), inCells.GetSubColumn(), inCells.GetSubRow()),
              std::tuple(5, 2, 0, 2));
    // Step runs the walk to its end with no filter.
    while (inCells.Step()) {
    }
    counters = inCells.GetCounters();
    EXPECT_EQ(std::tie(counters.Round, counters.LineCell, counters.LineSub, counters.StepCell, counters.StepSub),
              std::tuple(0, 2, 0, 0, 0));
    // The line counter ends at 4: 2 columns times 2 subdivisions, one line per sub-column in a
    // walk down columns.
    EXPECT_EQ(inCells.GetLine(), 4);

    Walk outermost({.Columns = 3, .Rows = 2, .Subdivisions = 2, .Order = Order::Outermost});
    EXPECT_EQ(outermost.GetStep(), -1);
    while (outermost.Step()) {
    }
    counters = outermost.GetCounters();
    // Round ends at 4, the count of rounds: one for each of the 2 × 2 sub-positions.
    EXPECT_EQ(std::tie(counters.Round, counters.LineCell, counters.LineSub, counters.StepCell, counters.StepSub),
              std::tuple(4, 0, 0, 0, 0));
}

TEST(CellWalk, RefusesLayoutsItCannotCount)
{
    // Subdivisions must be at least 1.
    EXPECT_THROW(Walk({.Columns = 2, .Rows = 2, .Subdivisions = 0}), qel::Error);
    // 2^30 columns × 2 rows × 4² sub-positions make 2^35 positions, which the walk refuses to
    // count.
    EXPECT_THROW(Walk({.Columns = 1 << 30, .Rows = 2, .Subdivisions = 4}), qel::Error);
    // 2^16 subdivisions give 2^32 sub-positions in a single cell, refused as well.
    EXPECT_THROW(Walk({.Columns = 2, .Rows = 2, .Subdivisions = 1 << 16}), qel::Error);
    // An empty default walk has no position.
    Walk empty;
    // A default walk holds no position, so Step fails at once and the index stays at its start
    // value.
    EXPECT_FALSE(empty.Step());
    EXPECT_EQ(empty.GetIndex(), -1);
}

} // namespace
