/*
 * Builds the two robot arms' scan settings and the cursors that walk them. Each parameters class
 * holds a grid of 16-bit cell heights together with the subdivision level and the interleave flag,
 * and writes them in one shared body layout. CreateState copies the parameters into a new state,
 * which sizes its plan from the number of cells that are on and then lets a CellWalk, laid out for
 * its arm, stop only on cells that are on. The Magician maps its signed counters into the grid by
 * a fixed offset, while the E6 maps sub-cell indices down to grid cells by a shift taken from the
 * level. The four types are registered through SerializableRegistration objects at the end.
 */
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"

#include "SDX/Base/ProjectFileVersions.hpp"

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
// 121 columns and 54 rows match the E6 scan area of GetScanArea: columns -60..60 and rows -40..13.
constexpr std::int32_t kE6Columns = 121;
constexpr std::int32_t kE6Rows = 54;

// The Magician's counters address cells relative to the arm's base without
// the rail: columns -45..45, rows -15..29.
constexpr std::int32_t kBaseColumnOffset = 45;
// Counter (-45, -15) lands on grid cell (0, 0); counter columns past 37 and rows past 13 fall
// outside the 83 x 29 grid and read as off.
constexpr std::int32_t kBaseRowOffset = 15;

struct CounterRange {
    std::int32_t firstColumn, lastColumn, firstRow, lastRow;
};
constexpr CounterRange kWithoutRail{-45, 45, -15, 29};
// Both ranges are inclusive, giving 91 x 45 counters without the rail and 121 x 41 with it, which
// is one column and one row more than the 120 x 40 rail grid.
constexpr CounterRange kWithRail{0, 120, 0, 40};

// The Magician sweeps down the columns of its counter range, one sub-column
// at a time, every other sweep backwards (y' = first + last - y). Sweeps
// are numbered x * b + sx from counter column 0, so the first one runs
// backwards when that number is odd there.
CellWalk::Layout MagicianWalk(const DobotMagicianParameters& parameters)
{
    const CounterRange& range = parameters.GetUseSlidingRail() ? kWithRail : kWithoutRail;
    const std::int32_t b = parameters.GetSubdivisions();
    // Without the rail, b = 2 gives 91 columns, 45 rows and -90 % 2 = 0, so the first sweep runs
    // forwards; b = 3 gives -135 % 2 = -1, so it runs backwards. C++ keeps the sign of a negative
    // remainder, which is why the test is != 0 and not == 1.
    return {.FirstColumn = range.firstColumn,
            .Columns = range.lastColumn - range.firstColumn + 1,
            .FirstRow = range.firstRow,
            .Rows = range.lastRow - range.firstRow + 1,
            .Subdivisions = b,
            .Lines = CellWalk::LineAxis::Columns,
            .Sweep = CellWalk::Direction::BackAndForth,
            .FirstLineBackwards = range.firstColumn * b % 2 != 0};
}

// The E6 walks the rows of sub-cells of its whole area, row 0 (and every
// even row) backwards.
CellWalk::Layout E6Walk(const DobotMagicianE6Parameters& parameters)
{
    return {.Columns = kE6Columns,
            .Rows = kE6Rows,
            .Subdivisions = parameters.GetSubdivisions(),
            .Lines = CellWalk::LineAxis::Rows,
            .Sweep = CellWalk::Direction::BackAndForth,
            .FirstLineBackwards = true};
}

// Cells outside a grid count as off.
std::int16_t CellOrOff(const ArmGrid& grid, std::int32_t column, std::int32_t row)
{
    // The counter ranges reach past the grids' edges, so At is called only after Contains has
    // accepted the cell.
    return grid.Contains(column, row) ? grid.At(column, row) : kCellOff;
}

std::int64_t CountCellsOn(const ArmGrid& grid)
{
    // Its count sets how many positions PlanPositions plans; a grid with three cells set and every
    // other cell kCellOff counts 3.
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
    // The level is stored as its low byte only. The write order (grid, level, interleaved) must
    // match what DeserializeArmTail reads back.
    SerializeValue(out, static_cast<std::uint8_t>(level & 0xFF));
    SerializeValue(out, static_cast<std::uint8_t>(interleaved ? 1 : 0));
    return out;
}

// The level byte (unsigned) and the interleaved byte (non-zero = true).
std::pair<std::uint8_t, bool> DeserializeArmTail(std::string_view& in)
{
    // Each read advances the caller's view, so afterwards body starts just past the tail.
    const auto level = ViewDeserializeValue<std::uint8_t>(in);
    const bool interleaved = ViewDeserializeValue<std::uint8_t>(in) != 0;
    return {level, interleaved};
}

} // namespace

// ---- Dobot Magician -------------------------------------------------------

DobotMagicianParameters::DobotMagicianParameters()
{
    // useSlidingRail_ starts false, so a new Magician's grid is 83 x 29.
    ResetGrid();
}

const std::string& DobotMagicianParameters::GetTypeTag() const
{
    static const std::string tag = "DobotMagSP";
    return tag;
}

std::string DobotMagicianParameters::Serialize() const
{
    return SerializeArmBody(grid_, GetLevel(), GetInterleaved());
}

void DobotMagicianParameters::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    // The grid is read into a local first, and grid_ is replaced only once the tail has been read
    // too, so a read that throws leaves the old grid in place.
    if (info.version >= fileversion::kGridVersion) {
        ArmGrid grid;
        grid.Deserialize(body, info);
        const auto [level, interleaved] = DeserializeArmTail(body);
        SetStoredLevel(level);
        SetInterleaved(interleaved);
        grid_ = std::move(grid);
        return;
    }
    // 42 columns x 29 rows x 2 bytes = 2436 bytes are checked before any read. The values are
    // row-major, 42 per row, and fill columns 0..41 of an 83-column grid whose columns 42..82 stay
    // off.
    VerifyAvailable(body, static_cast<std::size_t>(kLegacyColumns) * kMagicianRows * sizeof(std::int16_t));
    ArmGrid grid(kMagicianColumns, kMagicianRows, kCellOff);
    for (std::int32_t row = 0; row < kMagicianRows; ++row)
        for (std::int32_t column = 0; column < kLegacyColumns; ++column)
            grid.At(column, row) = ViewDeserializeValue<std::int16_t>(body);
    const auto [level, interleaved] = DeserializeArmTail(body);
    SetStoredLevel(level);
    SetInterleaved(interleaved);
    grid_ = std::move(grid);
}

bool DobotMagicianParameters::GetScanArea(Vector<float, 3>& min, Vector<float, 3>& max) const
{
    // The outermost sub-positions the cursor reaches at the finest level:
    // (x + 1/129) x 7.5 mm and (x + 128/129) x 7.5 mm.
    if (useSlidingRail_) {
        // The 129 is b + 1 of GetTarget with b = 128: 0.0075 / 129 gives 5.81e-05 m, and (120 +
        // 128/129) x 0.0075 gives 0.9074 m for the rail's last column, 120.
        min = {5.8139532e-05f, 5.8139532e-05f, 0.0f};
        max = {0.90744185f, 0.30744186f, 0.0f};
    } else {
        // Without the rail: (-45 + 1/129) x 0.0075 = -0.3374 m and (45 + 128/129) x 0.0075 =
        // 0.3449 m.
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
    // Setting the value it already has returns here, so an edited grid is not reset.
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
    // Without the rail, counter (10, 5) reads grid cell (55, 20); with the rail it reads grid cell
    // (10, 5).
    const std::int32_t column = useSlidingRail_ ? counterColumn : counterColumn + kBaseColumnOffset;
    const std::int32_t row = useSlidingRail_ ? counterRow : counterRow + kBaseRowOffset;
    return CellOrOff(grid_, column, row);
}

// The state keeps its own copy of the parameters, so settings edited after the state was created
// do not change its plan or its walk.
DobotMagicianState::DobotMagicianState(const DobotMagicianParameters& parameters)
    : CellScanState(PlanPositions(CountCellsOn(parameters.GetGrid()),
                                  parameters.GetPositionsPerCell(),
                                  parameters.GetInterleaved()))
    , walk_(MagicianWalk(parameters))
    , parameters_(parameters)
{
}

const std::string& DobotMagicianState::GetTypeTag() const
{
    static const std::string tag = "DobotMagSS";
    return tag;
}

bool DobotMagicianState::Advance()
{
    // The predicate goes through GetCellAt, so the walk's counters are mapped into the grid and
    // any counter outside it is skipped as off.
    return walk_.Next([this](std::int32_t column, std::int32_t row) {
        return parameters_.GetCellAt(column, row) != kCellOff;
    });
}

std::int16_t DobotMagicianState::GetCell() const
{
    return parameters_.GetCellAt(walk_.GetColumn(), walk_.GetRow());
}

Vector<float, 3> DobotMagicianState::GetTarget() const
{
    // With b = 2, b1 = 3, and column 4 with sub-column 1 gives (4 + 2/3) x kCellSize.
    // Sub-positions 0..b-1 land at 1/(b+1)..b/(b+1) of a cell and never on its edges.
    const float b1 = static_cast<float>(parameters_.GetSubdivisions() + 1);
    const auto at = [b1](std::int32_t cell, std::int32_t sub) {
        return (static_cast<float>(cell) + static_cast<float>(sub + 1) / b1) * kCellSize;
    };
    const float x = at(walk_.GetColumn(), walk_.GetSubColumn());
    const float y = at(walk_.GetRow(), walk_.GetSubRow());
    // Cells hold millimetres, so a cell of 25 gives a height of 0.025 m.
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
    return SerializeArmBody(grid_, GetLevel(), GetInterleaved());
}

void DobotMagicianE6Parameters::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    ArmGrid grid;
    grid.Deserialize(body, info); // refuses files before version 10
    const auto [level, interleaved] = DeserializeArmTail(body);
    SetStoredLevel(level);
    SetInterleaved(interleaved);
    grid_ = std::move(grid);
}

bool DobotMagicianE6Parameters::GetScanArea(Vector<float, 3>& min, Vector<float, 3>& max) const
{
    // Columns -60..60 and rows -40..13 of 7.5 mm around the arm's base.
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // -60 x 0.0075 = -0.45 m and 61 x 0.0075 = 0.4575 m. The upper bounds use 61 and 14 so that
    // the far edges of column 60 and row 13 are included; height is left unbounded.
    min = {kCellSize * -60.0f, kCellSize * -40.0f, -kInfinity};
    max = {kCellSize * 61.0f, kCellSize * 14.0f, kInfinity};
    return true;
}

std::unique_ptr<ScannerState> DobotMagicianE6Parameters::CreateState() const
{
    return std::make_unique<DobotMagicianE6State>(*this);
}

std::int32_t DobotMagicianE6Parameters::GetSubCellColumns() const
{
    // At 4 subdivisions this gives 484 sub-cell columns.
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
    , walk_(E6Walk(parameters))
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
    const ArmGrid& grid = parameters_.GetGrid();
    // Here the walk's cell is looked up in the stored grid directly, with no offset; cells outside
    // the grid count as off.
    return walk_.Next([&grid](std::int32_t column, std::int32_t row) {
        return CellOrOff(grid, column, row) != kCellOff;
    });
}

std::int32_t DobotMagicianE6State::GetRow() const
{
    // The lines of the E6 walk are rows, so the line number is the row.
    return walk_.GetLine();
}

std::int32_t DobotMagicianE6State::GetColumn() const
{
    // With 4 subdivisions, cell column 3 and sub-column 2 give sub-cell column 14.
    return walk_.GetColumn() * parameters_.GetSubdivisions() + walk_.GetSubColumn();
}

std::int16_t DobotMagicianE6State::GetCell() const
{
    return CellOfSubCell(GetColumn(), GetRow());
}

std::int16_t DobotMagicianE6State::CellOfSubCell(std::int32_t column, std::int32_t row) const
{
    // Cells outside a smaller stored grid count as off.
    const std::int32_t shift = parameters_.GetLevel() - 1;
    // With level 3 the shift is 2, so sub-cell column 14 reads grid column 3; with level 1 the
    // shift is 0, so sub-cells and cells coincide.
    return CellOrOff(parameters_.GetGrid(), column >> shift, row >> shift);
}

namespace {
// These namespace-scope objects are constructed during static initialisation.
const SerializableRegistration<DobotMagicianParameters> registerMagicianParameters;
const SerializableRegistration<DobotMagicianState> registerMagicianState;
const SerializableRegistration<DobotMagicianE6Parameters> registerE6Parameters;
const SerializableRegistration<DobotMagicianE6State> registerE6State;
} // namespace

} // namespace qel
