#pragma once

#include "SDX/Device/Scanner/Scanner.hpp"

#include <cstdint>
#include <string_view>

namespace qel {

// Geometry shared by the cell-grid positioners: the bed is divided into
// square cells of 7.5 mm, x growing with the column and y with the row, and
// subdivision level L splits every cell into b x b sub-positions with
// b = 2^(L-1).
inline constexpr float kCellSize = 0.0075f; // metres

// The levels the parameter editors offer (1 = whole cells). Levels outside
// this range are rejected on reading: beyond it the cursors' counters and
// totals would overflow.
inline constexpr std::int32_t kMinSubdivisionLevel = 1;
inline constexpr std::int32_t kMaxSubdivisionLevel = 8;

// b = 2^(level-1); the level must lie in the range above.
std::int32_t SubdivisionsPerCell(std::int32_t level);
// Checks a level found in a file; throws qel::Error for one out of range.
std::int32_t CheckStoredLevel(std::int64_t level);
// Checks a level set by code (a programming error otherwise).
void VerifyLevel(std::int32_t level);

// The grids of cells the positioners select on.
enum class CellGridLayout : std::uint8_t {
    Adapter,      // 42 x 29 cells, either adapter generation
    Magician,     // 91 x 45 around the Magician's base
    MagicianRail, // 121 x 41 along the Magician's sliding rail
    MagicianE6,   // 121 x 54 around the E6's base
};

// What every cell-grid parameter class tells an editor: the grid its cells
// lie on. Editors ask this instead of naming the classes, so that a new
// positioner only has to answer it.
class ICellGridParameters {
public:
    virtual ~ICellGridParameters() = default;

    virtual CellGridLayout GetCellGridLayout() const noexcept = 0;

protected:
    ICellGridParameters() = default;
    ICellGridParameters(const ICellGridParameters&) = default;
    ICellGridParameters& operator=(const ICellGridParameters&) = default;
};

// The subdivision level of a parameter class, with the sub-position pitch
// it gives.
class CellSubdivision {
public:
    virtual ~CellSubdivision() = default;

    // The highest level the editors offer for this class; the E6 offers
    // fewer than the range files may hold.
    virtual std::int32_t GetMaxOfferedLevel() const noexcept { return kMaxSubdivisionLevel; }

    std::int32_t GetLevel() const noexcept { return level_; }
    void SetLevel(std::int32_t level);
    // b = 2^(L-1) sub-positions along each side of a cell.
    std::int32_t GetSubdivisions() const { return SubdivisionsPerCell(level_); }
    // b^2 sub-positions per cell.
    std::int64_t GetPositionsPerCell() const { return std::int64_t{GetSubdivisions()} * GetSubdivisions(); }
    // Sub-position pitch in metres: 7.5 mm / 2^(L-1).
    float GetCellPitch() const;

protected:
    CellSubdivision() = default;
    CellSubdivision(const CellSubdivision&) = default;
    CellSubdivision& operator=(const CellSubdivision&) = default;

    // A level read from a file (checked).
    void SetStoredLevel(std::int64_t level) { level_ = CheckStoredLevel(level); }

private:
    std::int32_t level_ = 1;
};

// The "Interleaved" option of a parameter class: whether a second pass,
// offset by one cell or turned by the probe, follows the first. Shared by
// every cell-grid positioner so that editors set it without knowing the class.
class CellInterleaving {
public:
    bool GetInterleaved() const noexcept { return interleaved_; }
    void SetInterleaved(bool interleaved) noexcept { interleaved_ = interleaved; }

private:
    bool interleaved_ = false;
};

// Positions planned for a scan: cells x positionsPerCell, doubled for an
// interleaved scan, held to the int32 range of the stored counters.
std::int32_t PlanPositions(std::int64_t cells, std::int64_t positionsPerCell, bool interleaved);

// The scan cursor of the cell-grid positioners: counts of positions planned
// and done, and the pass. Derived classes hold the position itself.
//
// Advance (in each derived class) moves to the next position of the pass
// whose cell is selected and answers false once the pass is over; it keeps
// answering false until Reset or BeginSecondPass restart the cursor.
class CellScanState : public ScannerState {
public:
    // done / total; 0 while nothing is planned.
    bool GetProgress(float& progress) const override;
    // Cursor to the start, nothing done, first pass; total and the
    // parameters stay.
    void Reset() override;

    // The cursor restarts for the interleaved second pass.
    void BeginSecondPass();
    bool IsSecondPass() const noexcept { return secondPass_; }

    std::int32_t GetTotal() const noexcept { return total_; }
    std::int32_t GetDone() const noexcept { return done_; }
    // One more position reached.
    void AddDone() noexcept { ++done_; }

protected:
    CellScanState() = default;
    explicit CellScanState(std::int32_t total) : total_(total) {}

    // Places the cursor before the first position of the sequence.
    virtual void RestartCursor() = 0;

private:
    bool secondPass_ = false;
    std::int32_t total_ = 0;
    std::int32_t done_ = 0;
};

} // namespace qel
