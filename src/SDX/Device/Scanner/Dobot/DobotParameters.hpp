#pragma once

#include "SDX/Device/Scanner/CellScan.hpp"
#include "SDX/Device/Scanner/CellWalk.hpp"
#include "SDX/Device/Scanner/GridData.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

// The robot arms' cell grids: one 16-bit cell per 7.5 mm cell, either
// kCellOff (not scanned) or the scan height of that cell in millimetres.
using ArmGrid = GridData<std::int16_t>;
inline constexpr std::int16_t kCellOff = INT16_MIN;

// The settings both arms share: the grid of cell heights on their layout,
// the subdivision level and "Interleaved". Editors reach the grid through
// this view without knowing which arm the settings are for.
class ArmGridParameters : public ICellGridParameters, public CellSubdivision, public CellInterleaving {
public:
    virtual ArmGrid& GetGrid() noexcept = 0;
    virtual const ArmGrid& GetGrid() const noexcept = 0;

protected:
    ArmGridParameters() = default;
    ArmGridParameters(const ArmGridParameters&) = default;
    ArmGridParameters& operator=(const ArmGridParameters&) = default;
};

// Positioner settings of the Dobot Magician arm ("DobotMagSP").
//
// Body: the grid in its stored form, the level as one byte and the
// interleaved flag as one byte. Files before format version 10 hold a fixed
// 42 x 29 grid (2436 bytes) instead, read into the first 42 columns.
// WARNING: the sliding-rail flag is not stored. A grid made with the rail
// (120 x 40) reloads with the flag off; the cursor then reads it through the
// rail-less mapping of GetCellAt.
class DobotMagicianParameters final : public ScannerParameters, public ArmGridParameters {
public:
    DobotMagicianParameters();

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    bool GetScanArea(Vector<float, 3>& min, Vector<float, 3>& max) const override;
    std::unique_ptr<ScannerState> CreateState() const override;

    // Changing the flag resets the grid to the size that suits it (120 x 40
    // with the rail, 83 x 29 without), every cell off; setting the current
    // value again changes nothing.
    void SetUseSlidingRail(bool useRail);
    bool GetUseSlidingRail() const noexcept { return useSlidingRail_; }
    void ResetGrid();


    // 121 x 41 with the rail, 91 x 45 without.
    CellGridLayout GetCellGridLayout() const noexcept override
    {
        return useSlidingRail_ ? CellGridLayout::MagicianRail : CellGridLayout::Magician;
    }

    ArmGrid& GetGrid() noexcept override { return grid_; }
    const ArmGrid& GetGrid() const noexcept override { return grid_; }

    // The cell that the cursor's counters address: grid (column + 45,
    // row + 15) without the rail, (column, row) with it; kCellOff outside
    // the grid.
    std::int16_t GetCellAt(std::int32_t counterColumn, std::int32_t counterRow) const;

protected:
    DobotMagicianParameters* CloneRaw() const override { return new DobotMagicianParameters(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

private:
    ArmGrid grid_;
    bool useSlidingRail_ = false;
};

// The Magician's scan cursor ("DobotMagSS", empty body). Columns outermost,
// then sub-columns, then rows and innermost sub-rows; every other sweep runs
// its rows backwards so that the arm moves in a serpentine.
class DobotMagicianState final : public CellScanState {
public:
    DobotMagicianState() : DobotMagicianState(DobotMagicianParameters()) {}
    explicit DobotMagicianState(const DobotMagicianParameters& parameters);

    const std::string& GetTypeTag() const override;

    // Next position whose cell is on; false when the pass is over.
    bool Advance();

    // The counters as counted: row and sub-row before any reversal (GetCell
    // and GetTarget reverse them).
    std::int32_t GetColumn() const noexcept { return walk_.GetColumn(); }
    std::int32_t GetRow() const noexcept { return walk_.GetLayout().FirstRow + walk_.GetCounters().StepCell; }
    std::int32_t GetSubColumn() const noexcept { return walk_.GetSubColumn(); }
    std::int32_t GetSubRow() const noexcept { return walk_.GetCounters().StepSub; }
    // The cell of the current position (after row reversal).
    std::int16_t GetCell() const;
    // Scanner X and Y of the current position and its height (cell value in
    // metres).
    Vector<float, 3> GetTarget() const;

    const DobotMagicianParameters& GetParameters() const noexcept { return parameters_; }

    // Target (x, y) and height of the previous move, kept by the driver;
    // (0, 0) and 0 at creation.
    void SetLastMove(Vector<float, 2> target, float height) noexcept
    {
        lastTarget_ = target;
        lastHeight_ = height;
    }
    Vector<float, 2> GetLastTarget() const noexcept { return lastTarget_; }
    float GetLastHeight() const noexcept { return lastHeight_; }

protected:
    DobotMagicianState* CloneRaw() const override { return new DobotMagicianState(*this); }
    void RestartCursor() override { walk_.Restart(); }

private:
    // Sweeps down the columns of the counter range, one sub-column at a time.
    CellWalk walk_;
    DobotMagicianParameters parameters_;
    Vector<float, 2> lastTarget_{};
    float lastHeight_ = 0.0f;
};

// Positioner settings of the Dobot Magician E6 arm ("DobotMagE6SP"): a
// 121 x 54 grid around the arm's base, level and interleaving. Body as the
// Magician's; files before format version 10 are refused.
class DobotMagicianE6Parameters final : public ScannerParameters, public ArmGridParameters {
public:
    DobotMagicianE6Parameters();

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    bool GetScanArea(Vector<float, 3>& min, Vector<float, 3>& max) const override;
    std::unique_ptr<ScannerState> CreateState() const override;

    // Sub-cells across and down the whole 121 x 54 area.
    std::int32_t GetSubCellColumns() const;
    std::int32_t GetSubCellRows() const;

    CellGridLayout GetCellGridLayout() const noexcept override { return CellGridLayout::MagicianE6; }
    // The E6's editors offer levels 1 to 6 only; files may hold up to 8.
    std::int32_t GetMaxOfferedLevel() const noexcept override { return 6; }

    ArmGrid& GetGrid() noexcept override { return grid_; }
    const ArmGrid& GetGrid() const noexcept override { return grid_; }

protected:
    DobotMagicianE6Parameters* CloneRaw() const override { return new DobotMagicianE6Parameters(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

private:
    ArmGrid grid_;
};

// The E6's scan cursor ("DobotMagE6S", empty body): one index over all
// sub-cells, row by row, even rows running backwards.
class DobotMagicianE6State final : public CellScanState {
public:
    DobotMagicianE6State() : DobotMagicianE6State(DobotMagicianE6Parameters()) {}
    explicit DobotMagicianE6State(const DobotMagicianE6Parameters& parameters);

    const std::string& GetTypeTag() const override;

    bool Advance();

    // -1 before the first position.
    std::int32_t GetIndex() const noexcept { return static_cast<std::int32_t>(walk_.GetIndex()); }
    // Sub-cell column (after the serpentine reversal) and row of the
    // current position.
    std::int32_t GetColumn() const;
    std::int32_t GetRow() const;
    std::int16_t GetCell() const;

    const DobotMagicianE6Parameters& GetParameters() const noexcept { return parameters_; }

protected:
    DobotMagicianE6State* CloneRaw() const override { return new DobotMagicianE6State(*this); }
    void RestartCursor() override { walk_.Restart(); }

private:
    std::int16_t CellOfSubCell(std::int32_t column, std::int32_t row) const;

    // Along the rows of sub-cells of the whole area.
    CellWalk walk_;
    DobotMagicianE6Parameters parameters_;
};

} // namespace qel
