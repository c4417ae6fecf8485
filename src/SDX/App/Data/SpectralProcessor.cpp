/*
 * Builds the spectrum the worker publishes. Run copies the settings under settingsMutex_, then
 * chooses by the scan data's dynamic type. Spectral data is copied whole and corrected by the
 * cache's origin curve. Combined data is folded record by record into composite_, and for a
 * selected area into selected_, each record with the curve at its position. Publish copies both
 * series with their range into a new Data, in dBuV for result unit 1, and a run with nothing to
 * show publishes null. OnSpatialChanged only stores the area for the next run.
 */
#include "SDX/App/Data/SpectralProcessor.hpp"

#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/ProcessorMath.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qel {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Bounds are inclusive on every axis. The test is negated so that a NaN coordinate, for which
// every comparison is false, counts as outside.
bool Inside(const BoundingBox& area, const Vector<float, 3>& position) noexcept
{
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(area.Min[i] <= position[i] && position[i] <= area.Max[i]))
            return false;
    }
    return true;
}

// Smallest and largest value of a series, NaN skipped.
void Extend(float& minimum, float& maximum, const std::vector<float>& series) noexcept
{
    // Starting from +inf and -inf, {NaN, -40, -70} gives minimum -70 and maximum -40; a series of
    // NaN only leaves both untouched.
    for (const float value : series) {
        if (std::isnan(value))
            continue;
        minimum = std::min(minimum, value);
        maximum = std::max(maximum, value);
    }
}

} // namespace

SpectralProcessor::SpectralProcessor(const ICompensationSource& compensation)
    : ScanProcessor(std::string(kThreadName), compensation)
{
    StartWorker();
}

SpectralProcessor::~SpectralProcessor()
{
    StopWorker();
}

void SpectralProcessor::FollowOptions(DataViewOptions* options)
{
    FollowGroup(options, &ISpatialDataViewOptions::SpatialChanged, spatialConnection_,
                [this](const ISpatialDataViewOptions& group) { OnSpatialChanged(group); });
}

void SpectralProcessor::OnSpatialChanged(const ISpatialDataViewOptions& group)
{
    std::optional<BoundingBox> area;
    if (group.SelectedCellValid)
        area = group.SelectedCell;
    // Run reads area_ and areaChanged_ under the same mutex, so it never sees the pair half
    // written.
    std::lock_guard lock(settingsMutex_);
    ChangeSetting(area_, area, areaChanged_);
}

void SpectralProcessor::Run()
{
    {
        // The flags are cleared in the same critical section as the copy, so a change arriving
        // during the run sets them again and is taken by the next run instead of being lost.
        std::lock_guard lock(settingsMutex_);
        work_.Common = common_;
        work_.Area = area_;
        work_.AreaChanged = areaChanged_;
        common_.Rebuild = false;
        areaChanged_ = false;
    }
    const bool rebuild = work_.Common.Rebuild;
    if (!work_.Common.Table)
        cache_.Clear();
    if (rebuild) {
        // Nothing folded from other data or under another table may stay:
        // a later fold would merge into it.
        Clear();
        ForgetCacheAim();
    }

    // Data of neither type leaves show true, so the result rests on composite_ alone: null after a
    // rebuild's Clear, otherwise the previous spectrum again.
    bool show = true;
    const IScanData* data = work_.Common.ScanData.get();
    if (const auto* spectral = dynamic_cast<const SpectralScanData*>(data))
        show = CopySpectral(*spectral);
    else if (const auto* combined = dynamic_cast<const CombinedScanData*>(data))
        show = FoldCombined(*combined, rebuild);

    if (!show || composite_.empty()) {
        PublishResult(result_, nullptr);
        return;
    }
    Publish();
}

void SpectralProcessor::Clear()
{
    composite_.clear();
    selected_.clear();
    hasSelected_ = false;
    peaks_.clear();
    start_ = 0.0;
    step_ = 0.0;
    points_ = 0;
}

bool SpectralProcessor::CopySpectral(const SpectralScanData& data)
{
    SpectralScanData::Spectrum spectrum = data.GetSpectrum();
    // Spectral data carries no positions, so it never has a selected series.
    selected_.clear();
    hasSelected_ = false;
    if (spectrum.Levels.empty()) {
        composite_.clear();
        return false;
    }
    // A stored spectrum may hold fewer levels than its point count; with 1001 points and 900
    // levels the cache is aimed at 900.
    const std::uint64_t points = std::min<std::uint64_t>(spectrum.PointCount, spectrum.Levels.size());
    // A new pass that overwrites may bring another axis: its curves differ.
    if (spectrum.StartFrequency != start_ || spectrum.FrequencyStep != step_ || spectrum.PointCount != points_)
        ForgetCacheAim();
    start_ = spectrum.StartFrequency;
    step_ = spectrum.FrequencyStep;
    points_ = spectrum.PointCount;
    peaks_ = std::move(spectrum.Peaks);
    composite_.resize(spectrum.Levels.size());
    std::transform(spectrum.Levels.begin(), spectrum.Levels.end(), composite_.begin(),
                   [](DecibelMilliwatts level) { return level.Dbm(); });
    if (const CompensationTable* table = work_.Common.Table) {
        AimCache(table, start_, step_, points);
        // The curve is added point by point, and count bounds both vectors, so a shorter curve
        // leaves the tail uncorrected.
        const auto& curve = cache_.GetOrigin();
        const std::size_t count = std::min(curve.size(), composite_.size());
        for (std::size_t i = 0; i < count; ++i)
            composite_[i] += curve[i];
    }
    return true;
}

bool SpectralProcessor::FoldCombined(const CombinedScanData& data, bool rebuild)
{
    // On a rebuild, or when FoldStart() reports -1, ReadNewRecords is asked for the records from
    // the start.
    const bool fromStart = FoldStart() == -1 || rebuild;
    peaks_ = data.GetPeaks().Frequencies;
    auto records = ReadNewRecords(data, fromStart);
    const CompensationTable* table = work_.Common.Table;
    // Without a table MergeMax gets no curve; with one, each record's curve is looked up at its x
    // and y.
    const auto curveAt = [this, table](const FullScanMeasurement& record) -> const std::vector<float>* {
        return table ? &cache_.GetAt(record.Position.x(), record.Position.y()) : nullptr;
    };

    if (const FullScanMeasurement* sweep = FirstSweep(records)) {
        const FullScanMeasurement& first = *sweep;
        start_ = first.StartFrequency;
        step_ = first.FrequencyStep;
        points_ = first.PointCount;
        // A sweep of another length, or a rebuild, restarts the composite from NaN. The selected
        // series shares that axis, so it is reset with it.
        if (composite_.size() != first.Amplitudes.size() || rebuild) {
            composite_.assign(first.Amplitudes.size(), kNaN);
            selected_.clear();
            hasSelected_ = false;
        }
        if (table)
            AimCache(table, first.StartFrequency, first.FrequencyStep, AxisPoints(first));
        for (const auto& record : records)
            MergeMax(composite_, record->Amplitudes, curveAt(*record));
    } else if (rebuild) {
        // A rebuild that finds no sweep has nothing to show; without a rebuild, the composite of
        // earlier runs stays.
        return false;
    }

    // The selected series. A new area is folded from every record (also
    // those of an earlier pass beyond the cursor, which the composite holds).
    if (work_.AreaChanged && !work_.Area) {
        selected_.clear();
        hasSelected_ = false;
        return true;
    }
    if (work_.AreaChanged)
        records = data.GetMeasurements(0, std::numeric_limits<std::int64_t>::max());
    const FullScanMeasurement* sweep = FirstSweep(records);
    if (!sweep)
        return true;
    if (!work_.Area) {
        selected_.clear();
        hasSelected_ = false;
        return true;
    }
    const FullScanMeasurement& first = *sweep;
    // Restarts from NaN when the sweep length changed or the area is new, so no value from the old
    // area survives.
    if (selected_.size() != first.Amplitudes.size() || work_.AreaChanged) {
        selected_.assign(first.Amplitudes.size(), kNaN);
        hasSelected_ = false;
    }
    if (table)
        AimCache(table, first.StartFrequency, first.FrequencyStep, AxisPoints(first));
    for (const auto& record : records) {
        if (!Inside(*work_.Area, record->Position))
            continue;
        // hasSelected_ turns true only when some record lies inside. An area without records
        // publishes no selected series, although selected_ holds NaN.
        hasSelected_ = true;
        MergeMax(selected_, record->Amplitudes, curveAt(*record));
    }
    return true;
}

void SpectralProcessor::Publish()
{
    auto data = std::make_shared<Data>();
    data->StartFrequency = start_;
    data->FrequencyStep = step_;
    data->PointCount = points_;
    data->Composite = composite_;
    if (hasSelected_)
        data->Selected = selected_;
    data->Peaks = peaks_;
    // Starting at the infinities, a side that no number reached stays infinite and becomes -1.
    float minimum = std::numeric_limits<float>::infinity();
    float maximum = -std::numeric_limits<float>::infinity();
    Extend(minimum, maximum, data->Composite);
    Extend(minimum, maximum, data->Selected);
    data->Minimum = std::isinf(minimum) ? -1.0f : minimum;
    data->Maximum = std::isinf(maximum) ? -1.0f : maximum;
    // Result unit 1 shifts every level and the range by kDbmToDbuv, so a range of -1 becomes -1 +
    // kDbmToDbuv; NaN stays NaN.
    if (work_.Common.ResultUnit == 1) {
        for (float& level : data->Composite)
            level += kDbmToDbuv;
        for (float& level : data->Selected)
            level += kDbmToDbuv;
        data->Minimum += kDbmToDbuv;
        data->Maximum += kDbmToDbuv;
    }
    PublishResult(result_, std::move(data));
}

} // namespace qel
