/*
 * Builds a walk from its layout and reads where its odometer of counters stands. The constructor
 * sets each counter's limit from the layout. GetIndex, GetSubColumn and GetSubRow turn the
 * counters into the position's place in the order and its sub-position in the cell.
 */
#include "SDX/Device/Scanner/CellWalk.hpp"

#include "SDX/Base/Error.hpp"

#include <algorithm>
#include <limits>

namespace qel {

CellWalk::CellWalk(const Layout& layout) : layout_(layout)
{
    Verify(layout.Subdivisions >= 1, "A cell walk needs at least one sub-position per cell side");
    // Every counter, the sub-cell lines and steps, and the count of all
    // positions must fit their types.
    const std::int64_t b = layout.Subdivisions;
    // Negative counts are taken as 0 for the size checks, the same as an empty grid.
    const std::int64_t columns = std::max(layout.Columns, 0);
    const std::int64_t rows = std::max(layout.Rows, 0);
    constexpr std::int64_t kInt32Limit = std::numeric_limits<std::int32_t>::max();
    Verify(b * b <= kInt32Limit && columns * b <= kInt32Limit && rows * b <= kInt32Limit,
           "A cell walk's grid is too large");
    // The count of all positions, columns x rows x b^2, must fit in 64 bits.
    Verify(columns * rows <= std::numeric_limits<std::int64_t>::max() / (b * b), "A cell walk's grid is too large");

    const std::int32_t lattice = LatticeSubdivisions();
    // Outermost runs the whole grid once per sub-position, so b x b rounds; InCells has a single
    // round.
    const std::int32_t rounds = layout.Order == SubPositions::Outermost ? layout.Subdivisions * layout.Subdivisions : 1;
    limits_ = {rounds, LineCells(), lattice, StepCells(), lattice};
    // An empty grid gets an outermost limit of 0, so Step stops at once and Next answers false.
    if (columns == 0 || rows == 0)
        limits_[Outermost()] = 0;
}

CellWalk::Counters CellWalk::GetCounters() const noexcept
{
    return {digits_[kRound], digits_[kLineCell], digits_[kLineSub], digits_[kStepCell], digits_[kStepSub]};
}

std::int64_t CellWalk::GetIndex() const noexcept
{
    const std::int64_t lattice = LatticeSubdivisions();
    const std::int64_t lines = std::int64_t{LineCells()} * lattice;
    const std::int64_t steps = std::int64_t{StepCells()} * lattice;
    return (std::int64_t{GetRound()} * lines + GetLine()) * steps + GetStep();
}

std::int32_t CellWalk::GetSubColumn() const noexcept
{
    if (layout_.Order == SubPositions::Outermost) {
        const std::int32_t b = layout_.Subdivisions;
        // Example: b = 2, round 3 is sub-row 1 and column 1, which is turned back to 0 because the
        // sub-row is odd.
        const std::int32_t column = GetRound() % b;
        return GetSubRow() % 2 != 0 ? b - 1 - column : column;
    }
    // With InCells, the sub-position along the line is the one reversed on a backwards line.
    return layout_.Lines == LineAxis::Rows ? SweptStepSub() : digits_[kLineSub];
}

std::int32_t CellWalk::GetSubRow() const noexcept
{
    if (layout_.Order == SubPositions::Outermost)
        return GetRound() / layout_.Subdivisions;
    return layout_.Lines == LineAxis::Rows ? digits_[kLineSub] : SweptStepSub();
}

} // namespace qel
