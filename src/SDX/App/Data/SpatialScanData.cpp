/*
 * Stores one record per spatial point: a sweep's strongest level with its frequency, position and
 * time, kept in records_ with their own reader/writer lock and bounding box. AddMeasurement
 * reduces each incoming sweep to a record, applies peak hold against the record at the cursor and
 * signals DataChanged, all under the exclusive lock. The readers take the shared lock or delegate
 * to records_. Stored records are never modified: peak hold and compensation put new objects in
 * their place, so readers holding old ones see no change. SerializeContent writes the fields in
 * the order DeserializeBody reads them back.
 */
#include "SDX/App/Data/SpatialScanData.hpp"

#include "SDX/App/Data/CompensationTable.hpp"
#include "SDX/App/Data/ScanDataFormat.hpp"
#include "SDX/Base/ProjectFileVersions.hpp"

#include <cmath>
#include <limits>
#include <mutex>

namespace qel {

namespace {

// Frequency, three coordinates, time and level.
constexpr std::size_t kStoredRecordSize = 8 + 3 * 4 + 8 + 4;
// The columns follow the order ExportCSV writes: frequency, level, the three coordinates, then
// time.
constexpr std::string_view kCsvHeader = "Frequency (MHz),Amplitude (dBm),X (mm),Y (mm),Z (mm),Time (ms)\n";

} // namespace

void SpatialScanData::CopyContentTo(SpatialScanData& clone) const
{
    records_.CopyTo(clone.records_);
}

void SpatialScanData::SerializeContent(std::string& out) const
{
    // The shared lock keeps writers from changing the records while they are written out.
    std::shared_lock lock(records_.Lock);
    const std::vector<Record>& records = records_.Records;
    out.reserve(out.size() + 28 + kStoredRecordSize * records.size());
    records_.Box.Serialize(out);
    // Layout: box, record count in 32 bits, then per record the frequency, the three coordinates,
    // time and level.
    SerializeValue(out, static_cast<std::uint32_t>(records.size()));
    for (const Record& record : records) {
        SerializeValue(out, record->PeakFrequency);
        for (const float coordinate : record->Position.v)
            SerializeValue(out, coordinate);
        SerializeValue(out, record->Time);
        SerializeValue(out, record->PeakLevel.Dbm());
    }
}

void SpatialScanData::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    const BodyPrefix prefix = ReadPrefix(body, info);
    const ScanBox box = ScanBox::Read(body);
    // The count is read together with the stored record size; each slot is filled with a fresh
    // record below.
    std::vector<Record> records(scandata::ReadCount(body, kStoredRecordSize));
    // Should a read throw in this loop, nothing has been applied yet: the prefix and the records
    // are stored only after every record is read.
    for (Record& stored : records) {
        auto record = std::make_shared<SpatialScanMeasurement>();
        record->PeakFrequency = ViewDeserializeValue<double>(body);
        for (float& coordinate : record->Position.v)
            coordinate = ViewDeserializeValue<float>(body);
        record->Time = ViewDeserializeValue<std::int64_t>(body);
        record->PeakLevel = DecibelMilliwatts(ViewDeserializeValue<float>(body));
        stored = std::move(record);
    }

    // Before the identity block existed, the prefix time was not the
    // creation time; the object keeps its own.
    ApplyPrefix(prefix, info.version >= fileversion::kScanIdentityVersion);
    const std::size_t count = records.size();
    records_.Assign(box, std::move(records), count);
}

void SpatialScanData::AddMeasurement(const FullScanMeasurement& measurement, RepeatingBehavior behavior)
{
    scandata::VerifySweep(measurement);
    // An empty sweep (the analyzer answered nothing) or one of NaN only has
    // no strongest point: its record holds NaN, which every reader takes for
    // "no level", at the sweep's start frequency.
    const std::size_t strongest = IndexOfMaximum(measurement.Amplitudes);
    const DecibelMilliwatts level = strongest < measurement.Amplitudes.size()
                                        ? measurement.Amplitudes[strongest]
                                        : DecibelMilliwatts(std::numeric_limits<float>::quiet_NaN());
    const double frequency = static_cast<double>(strongest) * measurement.FrequencyStep + measurement.StartFrequency;

    // Only the store runs under the exclusive lock. The box grows for every sweep, empty ones
    // included.
    std::unique_lock lock(records_.Lock);
    records_.Box.Extend(measurement.Position);
    // A new record object even under peak hold: readers may hold the old.
    auto record = std::make_shared<SpatialScanMeasurement>();
    record->PeakLevel = level;
    record->PeakFrequency = frequency;
    // Peak hold compares against the record at the cursor; with none there the new record stands
    // as measured. Example: held -40 dBm, new -50 dBm gives a record at -40 dBm.
    const SpatialScanMeasurement* old = records_.AtCursor();
    if (old && behavior == RepeatingBehavior::PeakHold) {
        if (std::isnan(level.Dbm())) {
            // Nothing to hold against: the held level stays with the
            // frequency it was measured at.
            record->PeakLevel = old->PeakLevel;
            record->PeakFrequency = old->PeakFrequency;
        } else if (old->PeakLevel.Dbm() > level.Dbm()) {
            record->PeakLevel = old->PeakLevel;
        }
    }
    record->Position = measurement.Position;
    record->Time = measurement.Time;
    records_.Put(std::move(record));
    // DataChanged is emitted while the exclusive lock is still held, so its slots must not take
    // this data's locks.
    DataChanged();
}

bool SpatialScanData::ApplyCompensation(const CompensationTable& table)
{
    std::unique_lock lock(records_.Lock);
    for (Record& record : records_.Records) {
        // Each record is replaced by a corrected copy, corrected at its peak frequency and x, y
        // position; a NaN level stays NaN.
        auto corrected = std::make_shared<SpatialScanMeasurement>(*record);
        const float correction =
            table.ValueAt(corrected->PeakFrequency, {{corrected->Position.x(), corrected->Position.y()}});
        corrected->PeakLevel = DecibelMilliwatts(corrected->PeakLevel.Dbm() + correction);
        record = std::move(corrected);
    }
    return true;
}

void SpatialScanData::MarkReset()
{
    records_.MarkReset();
}

bool SpatialScanData::IsEmpty() const
{
    return records_.IsEmpty();
}

std::string SpatialScanData::ExportCSV() const
{
    scandata::CsvWriter csv(kCsvHeader);
    std::shared_lock lock(records_.Lock);
    const std::vector<Record>& records = records_.Records;
    csv.Reserve(kCsvHeader.size() + 64 * records.size());
    for (const Record& record : records) {
        // Frequencies go out in MHz, positions in millimetres, and time in milliseconds since the
        // first record, which exists whenever the loop runs, so empty data gives the header alone.
        csv.Number(record->PeakFrequency * 1e-6);
        // A record without a strongest point has no level to report.
        if (std::isnan(record->PeakLevel.Dbm()))
            csv.Empty();
        else
            csv.Number(record->PeakLevel.Dbm());
        for (const float coordinate : record->Position.v)
            csv.Number(scandata::Millimetres(coordinate));
        csv.Integer(scandata::MillisecondsSince(records.front()->Time, record->Time));
        csv.EndLine();
    }
    return csv.Take();
}

std::vector<SpatialScanData::Record> SpatialScanData::GetMeasurements(std::int64_t first, std::int64_t count,
                                                                      std::int64_t* passCursor) const
{
    return records_.Get(first, count, passCursor);
}

ScanBox SpatialScanData::GetBox() const
{
    return records_.GetBox();
}

namespace {
const SerializableRegistration<SpatialScanData> registerSpatialScanData;
} // namespace

} // namespace qel
