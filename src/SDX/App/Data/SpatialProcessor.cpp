/*
 * Turns scan records into the heat map. Each Run copies the settings under the settings mutex and
 * resets the cells on a rebuild or a change of grid size. It then folds the newly read records of
 * spatial or combined data into the cells through UpdateCell and publishes a copy. FitGrid turns
 * an area into a grid before the grid becomes a setting, so the worker only gets grids that passed
 * its checks. Levels take their compensation from the shared cache, which is aimed once per
 * rebuild, and stay in dBm until Publish converts them to the result unit.
 */
#include "SDX/App/Data/SpatialProcessor.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/ProcessorMath.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/Base/Error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace qel {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A difference of two cell indexes, clamped into int.
int CellSpan(int to, int from) noexcept
{
    // The subtraction is done in 64 bits, where two ints cannot overflow, and only then clamped;
    // 2147483647 - (-2) would overflow in int.
    return ClampToInt(static_cast<double>(static_cast<std::int64_t>(to) - from));
}

} // namespace

SpatialProcessor::Grid SpatialProcessor::FitGrid(const Vector<float, 2>& minimum, const Vector<float, 2>& maximum,
                                                 float cellSize)
{
    // Doubling a cell that is zero, negative or not a number would never fit
    // the area, and the division would reach int conversions undefined.
    if (!(std::isfinite(cellSize) && cellSize > 0.0f))
        throw Error(fmt::format("The grid cell size must be a positive number of metres, not {}.", cellSize));
    for (const float corner : {minimum.x(), minimum.y(), maximum.x(), maximum.y()}) {
        if (!std::isfinite(corner))
            throw Error(fmt::format("The grid area must have finite corners, not {}.", corner));
    }
    Grid grid;
    grid.CellSize = cellSize;
    // Example: corners (0, 0) and (20, 10) with 0.0075 m cells give 2667 × 1334 cells, too wide,
    // so the cell doubles to 0.015 m and the grid becomes 1334 × 667 with Coarsened set.
    for (;;) {
        const float cell = grid.CellSize;
        grid.Origin = {{ClampToInt(std::floor(minimum.x() / cell)), ClampToInt(std::floor(minimum.y() / cell))}};
        const int width = CellSpan(ClampToInt(std::ceil(maximum.x() / cell)), grid.Origin.x());
        const int height = CellSpan(ClampToInt(std::ceil(maximum.y() / cell)), grid.Origin.y());
        // A maximum below the minimum gives a negative span, stored as 0 cells; the test below
        // uses the raw span, which passes, so such an area never coarsens.
        grid.Size = {{std::max(width, 0), std::max(height, 0)}};
        if (width <= kMaxCells && height <= kMaxCells)
            return grid;
        // Finite corners fit once the cell reaches their span / kMaxCells,
        // far below the largest float, so the cell stays finite.
        grid.CellSize = cell * 2.0f;
        grid.Coarsened = true;
    }
}

// The extremes start at plus and minus infinity so that the first level written sets both.
SpatialProcessor::SpatialProcessor(const ICompensationSource& compensation)
    : ScanProcessor(std::string(kThreadName), compensation), minimum_(kInfinity), maximum_(-kInfinity)
{
    StartWorker();
}

SpatialProcessor::~SpatialProcessor()
{
    StopWorker();
}

void SpatialProcessor::SetGridArea(const Vector<float, 2>& minimum, const Vector<float, 2>& maximum, float cellSize)
{
    // Fitting runs before the lock is taken, so a throw holds no lock. Grids compare whole, so
    // corners that land in the same cells (0.001 and 0.002 with 0.0075 m cells) request nothing.
    const Grid grid = FitGrid(minimum, maximum, cellSize);
    std::lock_guard lock(settingsMutex_);
    ChangeSetting(area_, grid, common_.Rebuild);
}

void SpatialProcessor::FollowOptions(DataViewOptions* options)
{
    FollowGroup(options, &ISpectralDataViewOptions::SpectralChanged, spectralConnection_,
                [this](const ISpectralDataViewOptions& group) { OnSpectralChanged(group); });
}

void SpatialProcessor::OnSpectralChanged(const ISpectralDataViewOptions& group)
{
    // An invalid selection is stored as no value, so while it stays invalid a change of the
    // frequency alone causes no rebuild; turning it on or off does.
    std::optional<double> selected;
    if (group.SelectedFrequencyValid)
        selected = group.SelectedFrequency;
    std::lock_guard lock(settingsMutex_);
    ChangeSetting(selectedFrequency_, selected, common_.Rebuild);
}

void SpatialProcessor::Run()
{
    {
        // Rebuild is cleared in the shared settings but kept in the copy, so a change made during
        // this run raises it again and the next run rebuilds.
        std::lock_guard lock(settingsMutex_);
        work_.Common = common_;
        work_.SelectedFrequency = selectedFrequency_;
        work_.Area = area_;
        common_.Rebuild = false;
    }
    const bool rebuild = work_.Common.Rebuild;
    if (!work_.Common.Table)
        cache_.Clear();

    const Vector<int, 2>& size = work_.Area.Size;
    const std::size_t cells = static_cast<std::size_t>(size.x()) * static_cast<std::size_t>(size.y());
    // Cells are reset on a rebuild or whenever their count no longer matches the grid, as on the
    // first run with a non-empty area.
    if (levels_.size() != cells || rebuild)
        ResetCells(cells);

    // FoldStart is -1 until the first read, so the first run folds every record just like a
    // rebuild.
    const bool fromStart = FoldStart() == -1 || rebuild;
    const IScanData* data = work_.Common.ScanData.get();
    // Data of neither kind, or none, folds nothing, but the run still publishes the cells as they
    // are, empty when this run reset them.
    if (const auto* spatial = dynamic_cast<const SpatialScanData*>(data))
        FoldSpatial(*spatial, fromStart);
    else if (const auto* combined = dynamic_cast<const CombinedScanData*>(data))
        FoldCombined(*combined, fromStart);

    Publish();
}

void SpatialProcessor::ResetCells(std::size_t cells)
{
    // Resetting the cache aim lets the next fold pick the correction axis afresh for the new
    // cells.
    frequencies_.assign(cells, std::numeric_limits<float>::quiet_NaN());
    levels_.assign(cells, std::numeric_limits<float>::quiet_NaN());
    minimum_ = kInfinity;
    maximum_ = -kInfinity;
    ForgetCacheAim();
}

void SpatialProcessor::FoldSpatial(const SpatialScanData& data, bool fromStart)
{
    const auto records = ReadNewRecords(data, fromStart);
    // A record of an empty sweep holds no level (NaN): it neither writes a
    // cell nor chooses the frequency the corrections are taken at.
    const auto hasLevel = [](const SpatialScanData::Record& record) { return !std::isnan(record->PeakLevel.Dbm()); };
    // The first record with a level chooses the single frequency the cache is aimed at (step 0,
    // one point); every later record takes its correction at that frequency, element 0 of its
    // curve, until the cells are reset.
    const auto first = std::find_if(records.begin(), records.end(), hasLevel);
    if (first == records.end())
        return;
    const CompensationTable* table = work_.Common.Table;
    if (table)
        AimCache(table, (*first)->PeakFrequency, 0.0, 1);
    for (auto record = first; record != records.end(); ++record) {
        if (!hasLevel(*record))
            continue;
        const SpatialScanMeasurement& measured = **record;
        float level = measured.PeakLevel.Dbm();
        if (table)
            level += cache_.GetAt(measured.Position.x(), measured.Position.y())[0];
        // Peak frequencies are in Hz; the cells hold MHz.
        UpdateCell(measured.Position, static_cast<float>(measured.PeakFrequency * 1e-6), level);
    }
}

void SpatialProcessor::FoldCombined(const CombinedScanData& data, bool fromStart)
{
    const auto records = ReadNewRecords(data, fromStart);
    const FullScanMeasurement* sweep = FirstSweep(records);
    if (!sweep)
        return;
    const FullScanMeasurement& first = *sweep;
    const CompensationTable* table = work_.Common.Table;

    if (work_.SelectedFrequency) {
        // The level at the selected frequency, by its index on the first
        // sweep's axis; a sweep without a level there is skipped.
        const double frequency = *work_.SelectedFrequency;
        // The index is found once on the first sweep's axis and used for every record, so a record
        // on another axis is read at the same index, not the same frequency.
        const std::size_t index = NearestPoint(first, frequency);
        if (table)
            AimCache(table, frequency, 0.0, 1);
        for (const auto& record : records) {
            if (index >= record->Amplitudes.size())
                continue;
            const float level = record->Amplitudes[index].Dbm();
            // With a table the cell shows the selected frequency itself; without one it shows the
            // frequency at that index on the record's own axis.
            if (table) {
                const float correction = cache_.GetAt(record->Position.x(), record->Position.y())[0];
                UpdateCell(record->Position, static_cast<float>(frequency * 1e-6), level + correction);
            } else {
                const double at = static_cast<double>(index) * record->FrequencyStep + record->StartFrequency;
                UpdateCell(record->Position, static_cast<float>(at * 1e-6), level);
            }
        }
        return;
    }

    if (table) {
        // The strongest point of each sweep after correction.
        AimCache(table, first.StartFrequency, first.FrequencyStep, AxisPoints(first));
        for (const auto& record : records) {
            const auto& curve = cache_.GetAt(record->Position.x(), record->Position.y());
            const auto strongest = StrongestCorrected(record->Amplitudes, curve);
            if (!strongest)
                continue;
            const double at = static_cast<double>(strongest->Index) * record->FrequencyStep + record->StartFrequency;
            UpdateCell(record->Position, static_cast<float>(at * 1e-6), strongest->Level);
        }
        return;
    }

    for (const auto& record : records) {
        // Without a table each record's own strongest index is used, checked against its
        // amplitudes before it is read.
        const std::uint64_t strongest = record->MaximumIndex;
        if (strongest >= record->Amplitudes.size())
            continue;
        const double at = static_cast<double>(strongest) * record->FrequencyStep + record->StartFrequency;
        UpdateCell(record->Position, static_cast<float>(at * 1e-6), record->Amplitudes[strongest].Dbm());
    }
}

void SpatialProcessor::UpdateCell(const Vector<float, 3>& position, float frequency, float level) noexcept
{
    // NaN is no measurement: it must not wipe a level the cell holds.
    if (std::isnan(level) || levels_.empty())
        return;
    const Grid& grid = work_.Area;
    // Example: with 0.0075 m cells, origin (-4, 0) and width 10, position (0.01, 0.02) falls in
    // cell (1, 2), which is (5, 2) from the origin, at index 5 + 10 × 2 = 25.
    const float cellX = std::floor(position.x() / grid.CellSize);
    const float cellY = std::floor(position.y() / grid.CellSize);
    // A position beyond the int range (or NaN) lies in no grid.
    if (!FitsInt(cellX) || !FitsInt(cellY))
        return;
    // The differences are taken in 64 bits so that cell minus origin cannot overflow before the
    // range test.
    const std::int64_t x = static_cast<std::int64_t>(cellX) - grid.Origin.x();
    const std::int64_t y = static_cast<std::int64_t>(cellY) - grid.Origin.y();
    if (x < 0 || y < 0 || x >= grid.Size.x() || y >= grid.Size.y())
        return;
    const auto index = static_cast<std::size_t>(x + static_cast<std::int64_t>(grid.Size.x()) * y);
    float& cell = levels_[index];
    // An empty cell holds NaN, which compares false here, so it always takes its first level.
    if (cell > level)
        return;
    cell = level; // equal levels replace: the newest frequency shows
    frequencies_[index] = frequency;
    minimum_ = std::min(minimum_, level);
    maximum_ = std::max(maximum_, level);
}

void SpatialProcessor::Publish()
{
    auto data = std::make_shared<Data>();
    data->Origin = work_.Area.Origin;
    data->Size = work_.Area.Size;
    data->CellSize = work_.Area.CellSize;
    data->Coarsened = work_.Area.Coarsened;
    // The vectors are copied, so the published map stays fixed while later runs fold into the
    // worker's cells.
    data->Frequencies = frequencies_;
    data->Levels = levels_;
    // Infinite extremes mean that no level was written since the reset.
    data->Minimum = std::isinf(minimum_) ? -1.0f : minimum_;
    data->Maximum = std::isinf(maximum_) ? -1.0f : maximum_;
    // NaN cells stay NaN after the shift; the -1 placeholders are shifted too, to about 105.99.
    if (work_.Common.ResultUnit == 1) {
        for (float& level : data->Levels)
            level += kDbmToDbuv;
        data->Minimum += kDbmToDbuv;
        data->Maximum += kDbmToDbuv;
    }
    PublishResult(result_, std::move(data));
}

} // namespace qel
