/*
 * Implements the settings of both adapter generations and the cursors that walk them. V1 settings
 * hold a bitmask of enabled cells; V2 settings add a subdivision level that is written after the
 * mask. CreateState copies the settings into a cursor and sizes its plan from the count of enabled
 * cells. Each cursor's Advance asks its CellWalk for the next cell whose mask bit is set, shifted
 * by one row in the second pass. The four registration objects at the end are built during static
 * initialisation, one for each serialisable type.
 */
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"

#include <bit>

namespace qel {

namespace {

// 1218 cells fill 152 whole bytes and 2 bits of a 153rd, which is why kMaskBytes is 153 and six
// bits are spare.
constexpr std::int32_t kCellCount = TarnelV1Parameters::kColumns * TarnelV1Parameters::kRows; // 1218

// Both adapters walk the rows, each column after column from the left. The
// second generation walks every cell once per sub-position.
CellWalk::Layout AdapterWalk(std::int32_t subdivisions, CellWalk::SubPositions order)
{
    return {.Columns = TarnelV1Parameters::kColumns,
            .Rows = TarnelV1Parameters::kRows,
            .Subdivisions = subdivisions,
            .Lines = CellWalk::LineAxis::Rows,
            .Order = order};
}

} // namespace

// ---- Adapter V1 -------------------------------------------------------------

const std::string& TarnelV1Parameters::GetTypeTag() const
{
    static const std::string tag = "TN1SP";
    return tag;
}

std::string TarnelV1Parameters::Serialize() const
{
    // Writes the raw 153 mask bytes, spare bits included, so a read followed by a write returns
    // the same body.
    return std::string(reinterpret_cast<const char*>(mask_.data()), mask_.size());
}

void TarnelV1Parameters::DeserializeBody(std::string_view& body, const SerializeInfo&)
{
    // Checks that all 153 bytes remain before the loop consumes them one at a time from the front
    // of the view.
    VerifyAvailable(body, kMaskBytes);
    for (auto& byte : mask_)
        byte = ViewDeserializeValue<std::uint8_t>(body);
}

bool TarnelV1Parameters::GetScanArea(Vector<float, 3>& min, Vector<float, 3>& max) const
{
    min = {0.0f, 0.0f, 0.0f};
    max = {0.315f, 0.2175f, 0.0f}; // 42 x 7.5 mm by 29 x 7.5 mm
    return true;
}

std::unique_ptr<ScannerState> TarnelV1Parameters::CreateState() const
{
    return std::make_unique<TarnelV1State>(*this);
}

bool TarnelV1Parameters::IsCellEnabled(std::int32_t column, std::int32_t row) const noexcept
{
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows)
        return false;
    // Row-major bit index; for example, column 5, row 2 gives bit 89, which is byte 11, bit 1.
    const std::int32_t bit = column + kColumns * row;
    return (mask_[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1u;
}

void TarnelV1Parameters::SetCellEnabled(std::int32_t column, std::int32_t row, bool enabled)
{
    Verify(column >= 0 && column < kColumns && row >= 0 && row < kRows, "Cell outside the adapter grid");
    const std::int32_t bit = column + kColumns * row;
    auto& byte = mask_[static_cast<std::size_t>(bit / 8)];
    const auto flag = static_cast<std::uint8_t>(1u << (bit % 8));
    byte = static_cast<std::uint8_t>(enabled ? (byte | flag) : (byte & ~flag));
}

std::int32_t TarnelV1Parameters::CountEnabledCells() const noexcept
{
    std::int32_t count = 0;
    for (std::size_t i = 0; i < kCellCount / 8; ++i)
        count += std::popcount(mask_[i]);
    // The last byte holds two cells and six spare bits.
    const auto lastCells = static_cast<std::uint8_t>(mask_[kCellCount / 8] & ((1u << (kCellCount % 8)) - 1u));
    return count + std::popcount(lastCells);
}

// ---- Adapter V2 -------------------------------------------------------------

const std::string& TarnelV2Parameters::GetTypeTag() const
{
    static const std::string tag = "TN2SP";
    return tag;
}

std::string TarnelV2Parameters::Serialize() const
{
    // The mask comes first and the level follows, the same order that DeserializeBody reads them
    // in.
    std::string out = TarnelV1Parameters::Serialize();
    SerializeValue(out, GetLevel());
    return out;
}

void TarnelV2Parameters::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    // The base reads exactly the 153 mask bytes, leaving the view at the level.
    TarnelV1Parameters::DeserializeBody(body, info);
    SetStoredLevel(ViewDeserializeValue<std::int32_t>(body));
}

std::unique_ptr<ScannerState> TarnelV2Parameters::CreateState() const
{
    return std::make_unique<TarnelV2State>(*this);
}

// ---- Cursors ------------------------------------------------------------------

TarnelV1State::TarnelV1State(const TarnelV1Parameters& parameters)
    : CellScanState(PlanPositions(parameters.CountEnabledCells(), 1, parameters.GetInterleaved()))
    , walk_(AdapterWalk(1, CellWalk::SubPositions::InCells))
    , parameters_(parameters)
{
}

const std::string& TarnelV1State::GetTypeTag() const
{
    static const std::string tag = "TN1SS";
    return tag;
}

bool TarnelV1State::Advance()
{
    // In the second pass, counter row r tests mask row r - 1, so row 0 tests row -1, which
    // IsCellEnabled reports as off.
    const std::int32_t rowShift = IsSecondPass() ? 1 : 0;
    return walk_.Next([this, rowShift](std::int32_t column, std::int32_t row) {
        return parameters_.IsCellEnabled(column, row - rowShift);
    });
}

TarnelV2State::TarnelV2State(const TarnelV2Parameters& parameters)
    : CellScanState(PlanPositions(parameters.CountEnabledCells(),
                                  parameters.GetPositionsPerCell(),
                                  parameters.GetInterleaved()))
    , walk_(AdapterWalk(parameters.GetSubdivisions(), CellWalk::SubPositions::Outermost))
    , parameters_(parameters)
{
}

const std::string& TarnelV2State::GetTypeTag() const
{
    static const std::string tag = "TN2SS";
    return tag;
}

bool TarnelV2State::Advance(bool hasProbeSwitch)
{
    // With a probe switch, counter row 28 tests row 29, which lies outside the grid and so is off;
    // without one, counter row 0 tests row -1.
    const std::int32_t rowShift = !IsSecondPass() ? 0 : hasProbeSwitch ? 1 : -1;
    return walk_.Next([this, rowShift](std::int32_t column, std::int32_t row) {
        return parameters_.IsCellEnabled(column, row + rowShift);
    });
}

namespace {
const SerializableRegistration<TarnelV1Parameters> registerV1Parameters;
const SerializableRegistration<TarnelV1State> registerV1State;
const SerializableRegistration<TarnelV2Parameters> registerV2Parameters;
const SerializableRegistration<TarnelV2State> registerV2State;
} // namespace

} // namespace qel
