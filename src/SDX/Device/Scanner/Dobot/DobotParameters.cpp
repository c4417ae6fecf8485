#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"

#include <limits>
#include <utility>

namespace qel {

namespace {

// Grid sizes in cells.
constexpr std::int32_t kMagicianColumns = 83;
constexpr std::int32_t kMagicianRows = 29;
constexpr std::int32_t kRailColumns = 120;
constexpr std::int32_t kRailRows = 40;
constexpr std::int32_t kLegacyColumns = 42;
constexpr std::int32_t kE6Columns = 121;
constexpr std::int32_t kE6Rows = 54;

// The Magician's counters address cells relative to the arm's base without
// the rail: columns -45..45, rows -15..29.
constexpr std::int32_t kBaseColumnOffset = 45;
constexpr std::int32_t kBaseRowOffset = 15;

struct CounterRange {
    std::int32_t firstColumn, lastColumn, firstRow, lastRow;
    // y' = mirror - y in reversed sweeps.
    std::int32_t mirror;
};
constexpr CounterRange kWithoutRail{-45, 45, -15, 29, 14};
constexpr CounterRange kWithRail{0, 120, 0, 40, 40};

const CounterRange& RangeOf(const DobotMagicianParameters& parameters)
{
    return parameters.GetUseSlidingRail() ? kWithRail : kWithoutRail;
}

// The first format version with the grid's stored form; older Magician
// bodies hold the fixed legacy grid.
constexpr int kGridVersion = 10;

std::int64_t CountCellsOn(const ArmGrid& grid)
{
    std::int64_t n = 0;
    for (const auto cell : grid.GetCells())
        n += cell != kCellOff ? 1 : 0;
    return n;
}

// Both arms write their settings with the same layout.
std::string SerializeArmBody(const ArmGrid& grid, std::int32_t level, bool interleaved)
{
    std::string out;
    grid.Serialize(out);
    SerializeValue(out, static_cast<std::uint8_t>(level & 0xFF));
    SerializeValue(out, static_cast<std::uint8_t>(interleaved ? 1 : 0));
    return out;
}

// The level byte (unsigned) and the interleaved byte (non-zero = true).
std::pair<std::uint8_t, bool> DeserializeArmTail(std::string_view& in)
{
    const auto level = ViewDeserializeValue<std::uint8_t>(in);
    const bool interleaved = ViewDeserializeValue<std::uint8_t>(in) != 0;
    return {level, interleaved};
}

bool IsOdd(std::int32_t value) noexcept
{
    return value % 2 != 0;
}

} // namespace

// ---- Dobot Magician -------------------------------------------------------

DobotMagicianParameters::DobotMagicianParameters()
{
    ResetGrid();
}

const std::string& DobotMagicianParameters::GetTypeTag() const
{
    static const std::string tag = "DobotMagSP";
    return tag;
}

std::string DobotMagicianParameters::Serialize() const
{
    return SerializeArmBody(grid_, GetLevel(), interleaved_);
}

void DobotMagicianParameters::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    if (info.version >= kGridVersion) {
        ArmGrid grid;
        grid.Deserialize(body, info);
        const auto [level, interleaved] = DeserializeArmTail(body);
        SetStoredLevel(level);
        interleaved_ = interleaved;
        grid_ = std::move(grid);
        return;
    }
    VerifyAvailable(body, static_cast<std::size_t>(kLegacyColumns) * kMagicianRows * sizeof(std::int16_t));
    ArmGrid grid(kMagicianColumns, kMagicianRows, kCellOff);
    for (std::int32_t row = 0; row < kMagicianRows; ++row)
        for (std::int32_t column = 0; column < kLegacyColumns; ++column)
            grid.At(column, row) = ViewDeserializeValue<std::int16_t>(body);
    const auto [level, interleaved] = DeserializeArmTail(body);
    SetStoredLevel(level);
    interleaved_ = interleaved;
    grid_ = std::move(grid);
}

bool DobotMagicianParameters::GetScanArea(Vector<float, 3>& min, Vector<float, 3>& max) const
{
    // The outermost sub-positions the cursor reaches at the finest level:
    // (x + 1/129) x 7.5 mm and (x + 128/129) x 7.5 mm.
    if (useSlidingRail_) {
        min = {5.8139532e-05f, 5.8139532e-05f, 0.0f};
        max = {0.90744185f, 0.30744186f, 0.0f};
    } else {
        min = {-0.33744186f, -0.11244186f, 0.0f};
        max = {0.34494185f, 0.22494186f, 0.0f};
    }
    return true;
}

std::unique_ptr<ScannerState> DobotMagicianParameters::CreateState() const
{
    return std::make_unique<DobotMagicianState>(*this);
}

void DobotMagicianParameters::SetUseSlidingRail(bool useRail)
{
    if (useRail == useSlidingRail_)
        return;
    useSlidingRail_ = useRail;
    ResetGrid();
}

void DobotMagicianParameters::ResetGrid()
{
    if (useSlidingRail_)
        grid_.Resize(kRailColumns, kRailRows, kCellOff);
    else
        grid_.Resize(kMagicianColumns, kMagicianRows, kCellOff);
}

std::int16_t DobotMagicianParameters::GetCellAt(std::int32_t counterColumn, std::int32_t counterRow) const
{
    const std::int32_t column = useSlidingRail_ ? counterColumn : counterColumn + kBaseColumnOffset;
    const std::int32_t row = useSlidingRail_ ? counterRow : counterRow + kBaseRowOffset;
    return grid_.Contains(column, row) ? grid_.At(column, row) : kCellOff;
}

DobotMagicianState::DobotMagicianState(const DobotMagicianParameters& parameters)
    : CellScanState(PlanPositions(CountCellsOn(parameters.GetGrid()),
                                  parameters.GetPositionsPerCell(),
                                  parameters.GetInterleaved()))
    , parameters_(parameters)
{
    RestartCursor();
}

const std::string& DobotMagicianState::GetTypeTag() const
{
    static const std::string tag = "DobotMagSS";
    return tag;
}

void DobotMagicianState::RestartCursor()
{
    const CounterRange& range = RangeOf(parameters_);
    x_ = range.firstColumn;
    y_ = range.firstRow;
    sx_ = 0;
    sy_ = -1; // before the first sub-row
}

bool DobotMagicianState::Advance()
{
    const CounterRange& range = RangeOf(parameters_);
    const std::int32_t b = parameters_.GetSubdivisions();
    while (x_ <= range.lastColumn) {
        if (++sy_ >= b) {
            sy_ = 0;
            if (++y_ > range.lastRow) {
                y_ = range.firstRow;
                if (++sx_ >= b) {
                    sx_ = 0;
                    if (++x_ > range.lastColumn)
                        return false;
                }
            }
        }
        if (GetCell() != kCellOff)
            return true;
    }
    return false;
}

std::int32_t DobotMagicianState::SweptRow() const
{
    const std::int32_t b = parameters_.GetSubdivisions();
    return IsOdd(x_ * b + sx_) ? RangeOf(parameters_).mirror - y_ : y_;
}

std::int32_t DobotMagicianState::SweptSubRow() const
{
    const std::int32_t b = parameters_.GetSubdivisions();
    return IsOdd(x_ * b + sx_) ? b - 1 - sy_ : sy_;
}

std::int16_t DobotMagicianState::GetCell() const
{
    return parameters_.GetCellAt(x_, SweptRow());
}

Vector<float, 3> DobotMagicianState::GetTarget() const
{
    const float b1 = static_cast<float>(parameters_.GetSubdivisions() + 1);
    const float x = (static_cast<float>(x_) + static_cast<float>(sx_ + 1) / b1) * kCellSize;
    const float y = (static_cast<float>(SweptRow()) + static_cast<float>(SweptSubRow() + 1) / b1) * kCellSize;
    return {x, y, static_cast<float>(GetCell()) * 0.001f};
}

// ---- Dobot Magician E6 ----------------------------------------------------

DobotMagicianE6Parameters::DobotMagicianE6Parameters()
    : grid_(kE6Columns, kE6Rows, kCellOff)
{
}

const std::string& DobotMagicianE6Parameters::GetTypeTag() const
{
    static const std::string tag = "DobotMagE6SP";
    return tag;
}

std::string DobotMagicianE6Parameters::Serialize() const
{
    return SerializeArmBody(grid_, GetLevel(), interleaved_);
}

void DobotMagicianE6Parameters::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    ArmGrid grid;
    grid.Deserialize(body, info); // refuses files before version 10
    const auto [level, interleaved] = DeserializeArmTail(body);
    SetStoredLevel(level);
    interleaved_ = interleaved;
    grid_ = std::move(grid);
}

bool DobotMagicianE6Parameters::GetScanArea(Vector<float, 3>& min, Vector<float, 3>& max) const
{
    // Columns -60..60 and rows -40..13 of 7.5 mm around the arm's base.
    constexpr float infinity = std::numeric_limits<float>::infinity();
    min = {kCellSize * -60.0f, kCellSize * -40.0f, -infinity};
    max = {kCellSize * 61.0f, kCellSize * 14.0f, infinity};
    return true;
}

std::unique_ptr<ScannerState> DobotMagicianE6Parameters::CreateState() const
{
    return std::make_unique<DobotMagicianE6State>(*this);
}

std::int32_t DobotMagicianE6Parameters::GetSubCellColumns() const
{
    return kE6Columns * GetSubdivisions();
}

std::int32_t DobotMagicianE6Parameters::GetSubCellRows() const
{
    return kE6Rows * GetSubdivisions();
}

DobotMagicianE6State::DobotMagicianE6State(const DobotMagicianE6Parameters& parameters)
    : CellScanState(PlanPositions(CountCellsOn(parameters.GetGrid()),
                                  parameters.GetPositionsPerCell(),
                                  parameters.GetInterleaved()))
    , parameters_(parameters)
{
}

const std::string& DobotMagicianE6State::GetTypeTag() const
{
    static const std::string tag = "DobotMagE6S";
    return tag;
}

bool DobotMagicianE6State::Advance()
{
    const std::int32_t columns = parameters_.GetSubCellColumns();
    const std::int32_t end = columns * parameters_.GetSubCellRows();
    while (index_ < end) {
        if (++index_ >= end)
            return false;
        if (GetCell() != kCellOff)
            return true;
    }
    return false;
}

std::int32_t DobotMagicianE6State::GetRow() const
{
    return index_ / parameters_.GetSubCellColumns();
}

std::int32_t DobotMagicianE6State::GetColumn() const
{
    const std::int32_t columns = parameters_.GetSubCellColumns();
    const std::int32_t raw = index_ % columns;
    return IsOdd(GetRow()) ? raw : columns - 1 - raw;
}

std::int16_t DobotMagicianE6State::GetCell() const
{
    return CellOfSubCell(GetColumn(), GetRow());
}

std::int16_t DobotMagicianE6State::CellOfSubCell(std::int32_t column, std::int32_t row) const
{
    // Cells outside a smaller stored grid count as off.
    const std::int32_t shift = parameters_.GetLevel() - 1;
    const ArmGrid& grid = parameters_.GetGrid();
    const std::int32_t cellColumn = column >> shift;
    const std::int32_t cellRow = row >> shift;
    return grid.Contains(cellColumn, cellRow) ? grid.At(cellColumn, cellRow) : kCellOff;
}

namespace {
const SerializableRegistration<DobotMagicianParameters> registerMagicianParameters;
const SerializableRegistration<DobotMagicianState> registerMagicianState;
const SerializableRegistration<DobotMagicianE6Parameters> registerE6Parameters;
const SerializableRegistration<DobotMagicianE6State> registerE6State;
} // namespace

} // namespace qel
