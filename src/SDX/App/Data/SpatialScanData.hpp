#pragma once

#include "SDX/App/Data/PassRecords.hpp"
#include "SDX/App/Data/ScanData.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The result of a spatial scan: per scanner position, in visiting order, the
// strongest point of its sweep. Tag "SpatialSD".
//
// A pass cursor names the record the next measurement writes. A continuous
// scan calls MarkReset at the end of each pass; the next pass starts again
// at record 0 and updates the records in place of the previous pass's
// (Overwrite or PeakHold), so a record index stands for the same position in
// every pass. Extra positions of a longer pass are appended.
//
// Records are handed out as shared pointers to immutable records: an update
// of a later pass stores a new record object, so a reader that holds records
// after releasing the lock never sees one change under it.
//
// Body after the common prefix: the box (six floats), n u32, then n records
// of frequency f64 Hz, x, y, z f32 metres, time i64 ns, level f32 dBm.
//
// A sweep without a strongest point (the analyzer answered an empty sweep,
// or one of NaN only) still takes its place in the visiting order, so that
// the scan goes on and record i stays position i. Its record holds the level
// NaN at the sweep's start frequency. The stored record has no field that
// could say "no level", and NaN is what every reader already skips: the
// processor leaves the cell as it is, the CSV leaves the level empty, and
// compensation keeps it NaN. The lowest float instead would be drawn as a
// measurement and drag the heat map's range down to -3.4e38 dBm.
//
// DataChanged is emitted while the exclusive lock is still held.
class SpatialScanData final : public MeasuredScanData<SpatialScanData> {
public:
    static constexpr std::string_view kTypeTag = "SpatialSD";
    using Record = PassRecords<SpatialScanMeasurement>::Record;

    SpatialScanData() = default;

    using IScanData::AddMeasurement;
    // Stores the strongest point of the sweep at the pass cursor. Under
    // PeakHold the record keeps the larger level (the new one on a tie) but
    // always takes the new sweep's frequency, position and time; a sweep
    // without a strongest point leaves a held level and its frequency and
    // gives only its position and time. Refuses a sweep with fewer levels
    // than its point count.
    void AddMeasurement(const FullScanMeasurement& measurement, RepeatingBehavior behavior) override;
    // Adds the correction at each record's frequency and bed cell.
    bool ApplyCompensation(const CompensationTable& table) override;
    void MarkReset() override;
    bool IsEmpty() const override;
    std::string ExportCSV() const override;
    bool HasHeatMap() const noexcept override { return true; }

    // Records from first: count of them (count >= 0), or up to the pass
    // cursor (count < 0), wrapping to record 0 when a new pass began below
    // first. The pass cursor seen goes to passCursor when given.
    std::vector<Record> GetMeasurements(std::int64_t first, std::int64_t count,
                                        std::int64_t* passCursor = nullptr) const;

    ScanBox GetBox() const;

protected:
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

private:
    void CopyContentTo(SpatialScanData& clone) const override;
    void SerializeContent(std::string& out) const override;

    PassRecords<SpatialScanMeasurement> records_;
};

} // namespace qel
