#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

namespace qel {

// The order in which a cell-grid positioner visits its positions, one at a
// time, skipping the cells that a predicate turns down. Every cursor of the
// arms and adapters walks with it; a driver asks Next for the next position
// and reads where it stands.
//
// Grid: Columns x Rows cells, numbered from FirstColumn and FirstRow (the
// device's own counters, which may be negative). The walk runs in lines: a
// line is one row, walked column after column (LineAxis::Rows), or one
// column, walked row after row (LineAxis::Columns); the lines follow one
// another from the first.
//
// Subdivision b (sub-positions along each side of a cell, 1 = whole cells):
// - SubPositions::InCells: the walk runs over the lattice of sub-cells, b
//   lines per line of cells and b steps per cell along a line;
// - SubPositions::Outermost: the whole grid is walked once per sub-position,
//   b x b rounds. Round s stands at sub-row s / b and sub-column s mod b, the
//   sub-column running backwards in odd sub-rows.
//
// Direction::OneWay walks every line forwards. Direction::BackAndForth walks
// every other line backwards (a serpentine, so that the head never flies
// back across the board), the first line backwards when FirstLineBackwards;
// line parity counts sub-cell lines and restarts with each round. Backwards
// reverses the cell and the sub-position along the line alike.
//
// The interleaved second pass of a scan is the cursor's business: it
// restarts the walk and shifts the cells its predicate reads.
//
// WARNING: the visiting order is what a stored scan's record indexes stand
// for; a cursor's order must not change. The table test of this class and
// the walk-order tests of every cursor pin it down.
class CellWalk final {
public:
    enum class LineAxis : std::uint8_t { Rows, Columns };
    enum class SubPositions : std::uint8_t { InCells, Outermost };
    enum class Direction : std::uint8_t { OneWay, BackAndForth };

    struct Layout {
        std::int32_t FirstColumn = 0;
        std::int32_t Columns = 0; // none or fewer: no position at all
        std::int32_t FirstRow = 0;
        std::int32_t Rows = 0;
        std::int32_t Subdivisions = 1; // b, at least 1
        LineAxis Lines = LineAxis::Rows;
        SubPositions Order = SubPositions::InCells;
        Direction Sweep = Direction::OneWay;
        bool FirstLineBackwards = false; // BackAndForth only
    };

    // The walk as counted, before any line is reversed: an odometer whose
    // last counter turns fastest. Cells count from 0 at the first column or
    // row. Round stays 0 with InCells, the sub-position counters 0 with
    // Outermost. Before the first position StepSub is -1 (in step cell 0);
    // once the walk is over its outermost counter (LineCell with InCells,
    // Round with Outermost) stands at its count and every other at 0.
    struct Counters {
        std::int32_t Round = 0;
        std::int32_t LineCell = 0;
        std::int32_t LineSub = 0;
        std::int32_t StepCell = 0;
        std::int32_t StepSub = -1;
    };

    // An empty walk.
    CellWalk() = default;
    // Throws qel::Error (through Verify) for fewer than 1 subdivision or a
    // grid whose sub-cells or positions its counters could not count.
    explicit CellWalk(const Layout& layout);

    const Layout& GetLayout() const noexcept { return layout_; }

    // Back before the first position.
    void Restart() noexcept { digits_ = kStart; }

    // Moves to the next position whose cell accepts(column, row) takes;
    // false once the walk is over, and from then on until Restart. Cells
    // are passed as GetColumn and GetRow give them.
    template <std::predicate<std::int32_t, std::int32_t> Accepts>
    bool Next(Accepts&& accepts);
    // One position further, whatever its cell; false (and no move) once the
    // walk is over.
    bool Step() noexcept;

    Counters GetCounters() const noexcept;
    std::int32_t GetRound() const noexcept { return digits_[kRound]; }
    // The line and the step along it as counted, in sub-cells from 0 (the
    // step is -1 before the first position).
    std::int32_t GetLine() const noexcept { return digits_[kLineCell] * LatticeSubdivisions() + digits_[kLineSub]; }
    std::int32_t GetStep() const noexcept { return digits_[kStepCell] * LatticeSubdivisions() + digits_[kStepSub]; }
    // The position's place in the walk's order, counted from 0 over every
    // position whatever its cell: -1 before the first position, the number
    // of positions once the walk is over.
    std::int64_t GetIndex() const noexcept;
    // Whether the current line runs backwards.
    bool IsBackwards() const noexcept;

    // Where the position is, after any reversal: its cell, and its
    // sub-position in the cell (0 .. b-1 across and down).
    std::int32_t GetColumn() const noexcept;
    std::int32_t GetRow() const noexcept;
    std::int32_t GetSubColumn() const noexcept;
    std::int32_t GetSubRow() const noexcept;

private:
    enum Digit : std::size_t { kRound, kLineCell, kLineSub, kStepCell, kStepSub, kDigits };
    using Digits = std::array<std::int32_t, kDigits>;
    static constexpr Digits kStart{0, 0, 0, 0, -1};

    // Sub-positions per cell side on the lattice the lines run over.
    std::int32_t LatticeSubdivisions() const noexcept
    {
        return layout_.Order == SubPositions::InCells ? layout_.Subdivisions : 1;
    }
    std::int32_t LineCells() const noexcept { return layout_.Lines == LineAxis::Rows ? layout_.Rows : layout_.Columns; }
    std::int32_t StepCells() const noexcept { return layout_.Lines == LineAxis::Rows ? layout_.Columns : layout_.Rows; }
    Digit Outermost() const noexcept { return layout_.Order == SubPositions::Outermost ? kRound : kLineCell; }
    // Cell and sub-position along the line, after any reversal.
    std::int32_t SweptStepCell() const noexcept;
    std::int32_t SweptStepSub() const noexcept;

    Layout layout_;
    // How far each counter runs; the outermost runs nowhere in an empty walk.
    Digits limits_{};
    Digits digits_ = kStart;
};

template <std::predicate<std::int32_t, std::int32_t> Accepts>
bool CellWalk::Next(Accepts&& accepts)
{
    while (Step()) {
        if (accepts(GetColumn(), GetRow()))
            return true;
    }
    return false;
}

// The functions a walk calls for every position it passes are inline: a
// fine walk of a sparse grid passes millions of positions.

inline bool CellWalk::Step() noexcept
{
    const Digit outermost = Outermost();
    if (digits_[outermost] >= limits_[outermost])
        return false;
    for (std::size_t digit = kStepSub; digit > outermost; --digit) {
        if (++digits_[digit] < limits_[digit])
            return true;
        digits_[digit] = 0;
    }
    return ++digits_[outermost] < limits_[outermost];
}

inline bool CellWalk::IsBackwards() const noexcept
{
    if (layout_.Sweep == Direction::OneWay)
        return false;
    return (GetLine() % 2 != 0) != layout_.FirstLineBackwards;
}

inline std::int32_t CellWalk::SweptStepCell() const noexcept
{
    return IsBackwards() ? StepCells() - 1 - digits_[kStepCell] : digits_[kStepCell];
}

inline std::int32_t CellWalk::SweptStepSub() const noexcept
{
    return IsBackwards() ? LatticeSubdivisions() - 1 - digits_[kStepSub] : digits_[kStepSub];
}

inline std::int32_t CellWalk::GetColumn() const noexcept
{
    const std::int32_t cell = layout_.Lines == LineAxis::Rows ? SweptStepCell() : digits_[kLineCell];
    return layout_.FirstColumn + cell;
}

inline std::int32_t CellWalk::GetRow() const noexcept
{
    const std::int32_t cell = layout_.Lines == LineAxis::Rows ? digits_[kLineCell] : SweptStepCell();
    return layout_.FirstRow + cell;
}

} // namespace qel
