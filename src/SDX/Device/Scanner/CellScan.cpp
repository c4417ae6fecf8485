/*
 * Checks subdivision levels, sizes scan plans and keeps the progress counts of the cell-grid
 * cursor. A level set by code goes through VerifyLevel, while one read from a file goes through
 * CheckStoredLevel, which throws Error instead.
 */
#include "SDX/Device/Scanner/CellScan.hpp"

#include "SDX/Base/Error.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace qel {

std::int32_t SubdivisionsPerCell(std::int32_t level)
{
    VerifyLevel(level);
    // Level 1 gives 1 sub-position per side, level 3 gives 4, and level 8 gives 128.
    return std::int32_t{1} << (level - 1);
}

std::int32_t CheckStoredLevel(std::int64_t level)
{
    // The level is checked as 64 bits before it is narrowed, so a stored value beyond the int32
    // range is rejected rather than wrapped.
    if (level < kMinSubdivisionLevel || level > kMaxSubdivisionLevel)
        throw Error("Invalid subdivision level " + std::to_string(level));
    return static_cast<std::int32_t>(level);
}

void VerifyLevel(std::int32_t level)
{
    Verify(level >= kMinSubdivisionLevel && level <= kMaxSubdivisionLevel, "Subdivision level out of range");
}

std::int32_t PlanPositions(std::int64_t cells, std::int64_t positionsPerCell, bool interleaved)
{
    constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
    // cells come from a grid held in memory and positionsPerCell is at most
    // 2^14, so the product fits in 64 bits.
    std::int64_t total = cells * positionsPerCell;
    if (interleaved)
        total *= 2;
    // Example: 121 x 54 cells at level 8 (16384 positions per cell), interleaved, gives
    // 214,106,112, which is inside int32. Anything larger is held at the int32 maximum.
    return static_cast<std::int32_t>(std::min(total, kLimit));
}

void CellSubdivision::SetLevel(std::int32_t level)
{
    VerifyLevel(level);
    level_ = level;
}

float CellSubdivision::GetCellPitch() const
{
    // Level 3 gives 7.5 mm / 4 = 1.875 mm.
    return kCellSize / static_cast<float>(GetSubdivisions());
}

bool CellScanState::GetProgress(float& progress) const
{
    // Example: 30 positions done of 120 gives 0.25. This method always answers true.
    progress = total_ > 0 ? static_cast<float>(done_) / static_cast<float>(total_) : 0.0f;
    return true;
}

void CellScanState::Reset()
{
    RestartCursor();
    done_ = 0;
    secondPass_ = false;
}

void CellScanState::BeginSecondPass()
{
    // done_ is kept, so progress runs on across both passes against the total that PlanPositions
    // doubled.
    secondPass_ = true;
    RestartCursor();
}

} // namespace qel
