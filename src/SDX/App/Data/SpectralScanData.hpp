#pragma once

#include "SDX/App/Data/ScanData.hpp"

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The result of a spectral scan: one spectrum over a fixed frequency axis
// that keeps, per point, the highest level of every sweep (max-hold), and
// the peaks found in it. Tag "SpectralSD".
//
// Body after the common prefix: start f64 Hz, step f64 Hz, point count u32,
// n u32 and n float levels, then (format version 9 on) m u32 and m peak
// frequencies as f64 MHz. Saving always writes the newest layout.
//
// One reader/writer lock guards the axis, the spectrum and the peak list.
// DataChanged is emitted after the lock is released.
class SpectralScanData final : public MeasuredScanData<SpectralScanData>, public ISpectralScanData {
public:
    static constexpr std::string_view kTypeTag = "SpectralSD";

    // What a reader copies in one go under the shared lock.
    struct Spectrum {
        double StartFrequency = 0.0; // Hz
        double FrequencyStep = 0.0;  // Hz
        std::uint64_t PointCount = 0;
        std::vector<DecibelMilliwatts> Levels;
        std::vector<double> Peaks; // Hz, strongest first
    };

    SpectralScanData() = default;

    using IScanData::AddMeasurement;
    // Max-hold merge. The first sweep, or the first after MarkReset with
    // Overwrite, sets the axis and starts from the lowest float. Throws
    // qel::Error "attempted to add a measurement to spectral data of a
    // different size" when the sweep's axis differs from the stored one, and
    // refuses a sweep with fewer levels than its point count.
    void AddMeasurement(const FullScanMeasurement& measurement, RepeatingBehavior behavior) override;
    // Adds the correction at each point's frequency for the bed's origin.
    bool ApplyCompensation(const CompensationTable& table) override;
    void MarkReset() override;
    bool IsEmpty() const override;
    std::string ExportCSV() const override;
    bool HasSpectrum() const noexcept override { return true; }

    void FindPeaks(int count) override;
    std::string ExportPeaksCSV() const override;

    Spectrum GetSpectrum() const;

    // Up to count indexes of hill tops in levels, strongest first, at most
    // one per hill: the largest value is taken (the first of equal ones),
    // its hill (the walk down both sides while values do not rise) is
    // blanked, and the search repeats at most 2 x count times. NaN is never
    // a top and ends a walk.
    static std::vector<std::size_t> FindPeakIndices(std::span<const DecibelMilliwatts> levels, int count);

protected:
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

private:
    void CopyContentTo(SpectralScanData& clone) const override;
    void SerializeContent(std::string& out) const override;

    mutable std::shared_mutex lock_;
    double start_ = 0.0;
    double step_ = 0.0;
    std::uint64_t count_ = 0;
    std::vector<DecibelMilliwatts> spectrum_;
    bool resetPending_ = false;
};

} // namespace qel
