#pragma once

// Arithmetic the spatial and the spectral processor share: safe conversions
// of cell and point indexes, and the max-hold of sweeps with corrections.
#include "SDX/App/Data/ScanData.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace qel {

// Whether a whole number in floating point converts to int without overflow.
inline bool FitsInt(double value) noexcept
{
    return value >= static_cast<double>(std::numeric_limits<int>::min()) &&
           value <= static_cast<double>(std::numeric_limits<int>::max());
}

// A whole number clamped into int before the conversion (NaN gives 0), so that
// no input reaches a float-to-int conversion outside its range.
inline int ClampToInt(double value) noexcept
{
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

// The points of a sweep's axis that hold a level: its point count, bounded by
// its levels (a damaged file can claim billions of points over a few levels).
inline std::uint64_t AxisPoints(const FullScanMeasurement& sweep) noexcept
{
    return std::min<std::uint64_t>(sweep.PointCount, sweep.Amplitudes.size());
}

// The first record that holds levels (an empty sweep is stored as a record
// without any), or null: the axis a fold works on comes from it.
template <typename Records>
const FullScanMeasurement* FirstSweep(const Records& records) noexcept
{
    for (const auto& record : records) {
        if (!record->Amplitudes.empty())
            return record.get();
    }
    return nullptr;
}

// The index of the point of sweep's axis nearest to frequency: 0 when the step
// is 0, else the frequency clamped to the axis, rounded to the nearest point
// (halves away from zero). SIZE_MAX, a point no sweep has, for a frequency or
// an axis that is not a number.
inline std::size_t NearestPoint(const FullScanMeasurement& sweep, double frequency) noexcept
{
    const double start = sweep.StartFrequency;
    const double step = sweep.FrequencyStep;
    if (step == 0.0)
        return 0;
    const double points = static_cast<double>(std::max<std::uint64_t>(sweep.PointCount, 1));
    const double last = start + (points - 1.0) * step;
    const double clamped = std::clamp(frequency, std::min(start, last), std::max(start, last));
    const double index = std::round((clamped - start) / step);
    if (!(index >= 0.0 && index <= points))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(index);
}

// The first largest value of level i + curve point i (0 where the curve has no
// point i), NaN skipped; nothing when every value is NaN or there is none.
struct CorrectedPoint {
    std::size_t Index = 0;
    float Level = 0.0f;
};

inline std::optional<CorrectedPoint> StrongestCorrected(std::span<const DecibelMilliwatts> levels,
                                                        std::span<const float> curve) noexcept
{
    std::optional<CorrectedPoint> best;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const float value = levels[i].Dbm() + (i < curve.size() ? curve[i] : 0.0f);
        if (!std::isnan(value) && (!best || value > best->Level))
            best = CorrectedPoint{i, value};
    }
    return best;
}

// Max-hold of a sweep into a series, over the points both have: a point takes
// the level when that is greater or the point is still NaN. With a curve the
// sweep is corrected first and only the points the curve covers take part.
inline void MergeMax(std::span<float> series, std::span<const DecibelMilliwatts> levels,
                     const std::vector<float>* curve = nullptr) noexcept
{
    std::size_t count = std::min(series.size(), levels.size());
    if (curve)
        count = std::min(count, curve->size());
    for (std::size_t i = 0; i < count; ++i) {
        const float level = levels[i].Dbm() + (curve ? (*curve)[i] : 0.0f);
        float& point = series[i];
        if (std::isnan(point) || level > point)
            point = level;
    }
}

} // namespace qel
