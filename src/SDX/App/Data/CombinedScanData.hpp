#pragma once

#include "SDX/App/Data/PassRecords.hpp"
#include "SDX/App/Data/ScanData.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The result of a combined scan: per scanner position, in visiting order,
// the whole sweep, plus the peaks of the composite spectrum (the max-hold
// over every position). Tag "CombinedSD".
//
// Passes work as in SpatialScanData: the pass cursor names the record the
// next measurement writes; after MarkReset the next pass replaces
// (Overwrite) or merges (PeakHold) the records of the previous pass in
// visiting order. Records are immutable once stored; an update stores a new
// record object, so readers holding records outside the lock are safe.
//
// Body after the common prefix: the box, the pass cursor (u64; i32 below
// format version 12), from version 8 the analyzer and scanner parameter
// copies as typed objects and the description (at most 50000 bytes), n u32
// records of start f64, step f64, point count u32, x, y, z f32, time i64,
// m u32 and m levels f32, then from version 9 the peak frequencies (u32
// count, f64 MHz) and the peak levels (u32 count, f32 dBm).
//
// Two locks, never held together: one for the box, the cursor and the
// records, one for the peaks. DataChanged is emitted from AddMeasurement
// while the record lock is still held.
class CombinedScanData final : public MeasuredScanData<CombinedScanData>, public ISpectralScanData {
public:
    static constexpr std::string_view kTypeTag = "CombinedSD";
    using Record = PassRecords<FullScanMeasurement>::Record;

    // The peak list and the parallel peak levels, copied together.
    struct Peaks {
        std::vector<double> Frequencies; // Hz, strongest first
        std::vector<float> Levels;       // dBm
    };

    CombinedScanData() = default;

    // Stores the sweep at the pass cursor: Overwrite replaces the record,
    // PeakHold keeps the record's axis and raises its levels to the new
    // sweep's where they are greater (over the points both have) while
    // taking the new position and time. Refuses a sweep with fewer levels
    // than its point count; an empty sweep is stored as a record without
    // levels.
    void AddMeasurement(FullScanMeasurement&& measurement, RepeatingBehavior behavior) override;
    void AddMeasurement(const FullScanMeasurement& measurement, RepeatingBehavior behavior) override;
    void MarkReset() override;
    bool IsEmpty() const override;
    std::string ExportCSV() const override;
    bool HasSpectrum() const noexcept override { return true; }
    bool HasHeatMap() const noexcept override { return true; }
    bool SavesDescription() const noexcept override { return true; }

    void FindPeaks(int count) override;
    std::string ExportPeaksCSV() const override;

    // As SpatialScanData::GetMeasurements.
    std::vector<Record> GetMeasurements(std::int64_t first, std::int64_t count,
                                        std::int64_t* passCursor = nullptr) const;

    Peaks GetPeaks() const;
    ScanBox GetBox() const;

protected:
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

private:
    void CopyContentTo(CombinedScanData& clone) const override;
    void SerializeContent(std::string& out) const override;

    template <typename Measurement>
    void Store(Measurement&& measurement, RepeatingBehavior behavior);

    mutable std::shared_mutex peakLock_;
    std::vector<float> peakLevels_;

    PassRecords<FullScanMeasurement> records_;
};

} // namespace qel
