#pragma once

#include "SDX/Device/Scanner/CellScan.hpp"
#include "SDX/Device/Scanner/CellWalk.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

// Positioner settings of the first-generation scanner adapter ("TN1SP"):
// which of its 42 x 29 cells a scan visits, and whether a second pass one
// row over follows (interleaving is not stored).
//
// Body: exactly 153 bytes, the mask with bit n = column + 42 x row in byte
// n / 8 at bit n mod 8 (least significant first). The six bits after the
// last cell are kept as read and written back.
class TarnelV1Parameters : public ScannerParameters, public ICellGridParameters, public CellInterleaving {
public:
    static constexpr std::int32_t kColumns = 42;
    static constexpr std::int32_t kRows = 29;
    static constexpr std::size_t kMaskBytes = 153;

    TarnelV1Parameters() = default;
    TarnelV1Parameters(const TarnelV1Parameters&) = default;
    TarnelV1Parameters& operator=(const TarnelV1Parameters&) = default;

    std::unique_ptr<TarnelV1Parameters> Clone() const { return std::unique_ptr<TarnelV1Parameters>(CloneRaw()); }

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    bool GetScanArea(Vector<float, 3>& min, Vector<float, 3>& max) const override;
    std::unique_ptr<ScannerState> CreateState() const override;
    // Both generations select on the same 42 x 29 cells.
    CellGridLayout GetCellGridLayout() const noexcept final { return CellGridLayout::Adapter; }

    // False outside the 42 x 29 cells.
    bool IsCellEnabled(std::int32_t column, std::int32_t row) const noexcept;
    // The cell must lie inside the grid.
    void SetCellEnabled(std::int32_t column, std::int32_t row, bool enabled);
    std::int32_t CountEnabledCells() const noexcept;

protected:
    TarnelV1Parameters* CloneRaw() const override { return new TarnelV1Parameters(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

private:
    std::array<std::uint8_t, kMaskBytes> mask_{};
};

// Settings of the second-generation adapter ("TN2SP"): the V1 mask plus a
// subdivision level. Body: the 153 mask bytes, then the level as int32.
class TarnelV2Parameters final : public TarnelV1Parameters, public CellSubdivision {
public:
    TarnelV2Parameters() = default;
    TarnelV2Parameters(const TarnelV2Parameters&) = default;
    TarnelV2Parameters& operator=(const TarnelV2Parameters&) = default;

    std::unique_ptr<TarnelV2Parameters> Clone() const { return std::unique_ptr<TarnelV2Parameters>(CloneRaw()); }

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    std::unique_ptr<ScannerState> CreateState() const override;

protected:
    TarnelV2Parameters* CloneRaw() const override { return new TarnelV2Parameters(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

// The V1 adapter's cursor ("TN1SS", empty body): rows outside, columns
// inside, no reversal. In the second pass counter row r serves the selected
// cell one row above it (the board has been moved down one cell), so row 0
// serves none.
class TarnelV1State final : public CellScanState {
public:
    TarnelV1State() : TarnelV1State(TarnelV1Parameters()) {}
    explicit TarnelV1State(const TarnelV1Parameters& parameters);

    const std::string& GetTypeTag() const override;

    bool Advance();

    std::int32_t GetRow() const noexcept { return walk_.GetLine(); }
    // -1 before the first position.
    std::int32_t GetColumn() const noexcept { return walk_.GetStep(); }
    const TarnelV1Parameters& GetParameters() const noexcept { return parameters_; }

protected:
    TarnelV1State* CloneRaw() const override { return new TarnelV1State(*this); }
    void RestartCursor() override { walk_.Restart(); }

private:
    CellWalk walk_;
    TarnelV1Parameters parameters_;
};

// The V2 adapter's cursor ("TN2SS", empty body): sub-position outermost,
// then rows, then columns. In the second pass a unit with a probe switch
// measures the cell one row below with its second probe row; a unit without
// one serves the cell one row above (the board has been moved down).
class TarnelV2State final : public CellScanState {
public:
    TarnelV2State() : TarnelV2State(TarnelV2Parameters()) {}
    explicit TarnelV2State(const TarnelV2Parameters& parameters);

    const std::string& GetTypeTag() const override;

    bool Advance(bool hasProbeSwitch);

    std::int32_t GetRow() const noexcept { return walk_.GetLine(); }
    // -1 before the first position.
    std::int32_t GetColumn() const noexcept { return walk_.GetStep(); }
    // 0 .. b^2 - 1 as counted.
    std::int32_t GetSubPosition() const noexcept { return walk_.GetRound(); }
    // Sub-row s / b and sub-column s mod b, the sub-column reversed in odd
    // sub-rows.
    std::int32_t GetSubRow() const noexcept { return walk_.GetSubRow(); }
    std::int32_t GetSubColumn() const noexcept { return walk_.GetSubColumn(); }
    const TarnelV2Parameters& GetParameters() const noexcept { return parameters_; }

protected:
    TarnelV2State* CloneRaw() const override { return new TarnelV2State(*this); }
    void RestartCursor() override { walk_.Restart(); }

private:
    CellWalk walk_;
    TarnelV2Parameters parameters_;
};

} // namespace qel
