/*
 * Holds one full sweep per scanned position, kept in a shared record store with a pass cursor and
 * bounding box, plus the peaks found across all sweeps. Writers replace whole records under the
 * store's exclusive lock, so readers holding shared pointers keep the old record intact. The
 * store's lock and a separate peak lock guard the two halves, and no method here holds both at
 * once. SerializeContent and DeserializeBody must list the fields in the same order, with the
 * reader skipping fields that older file versions lack. DeserializeBody reads everything before it
 * changes anything.
 */
#include "SDX/App/Data/CombinedScanData.hpp"

#include "SDX/App/Data/ScanDataFormat.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/Base/ProjectFileVersions.hpp"
#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <type_traits>

namespace qel {

namespace {

// The composite's starting level in FindPeaks, so any measured level replaces it.
constexpr float kLowest = std::numeric_limits<float>::lowest();
// Start, step, point count, three coordinates, time and the level count:
// the least a stored record takes.
constexpr std::size_t kStoredRecordMinimum = 8 + 8 + 4 + 3 * 4 + 8 + 4;
// Columns in the order ExportCSV writes them: the strongest point's frequency and level, the
// position, then the time since the first record.
constexpr std::string_view kCsvHeader = "Frequency (MHz),Max Amplitude (dBm),X (mm),Y (mm),Z (mm),Time (ms)\n";
constexpr std::string_view kPeaksCsvHeader = "Frequency (MHz),Amplitude (dBm)\n";

} // namespace

void CombinedScanData::CopyContentTo(CombinedScanData& clone) const
{
    records_.CopyTo(clone.records_);
}

// The records lock is released before the peak lock is taken, so this method holds only one of
// them at a time.
void CombinedScanData::SerializeContent(std::string& out) const
{
    {
        std::shared_lock lock(records_.Lock);
        const std::vector<Record>& records = records_.Records;
        std::size_t levels = 0;
        for (const Record& record : records)
            levels += record->Amplitudes.size();
        // A size estimate: 64 bytes for the header fields, at least 44 per record and 4 per level;
        // 10 records of 500 levels reserve 64 + 440 + 20000 = 20504 bytes.
        out.reserve(out.size() + 64 + kStoredRecordMinimum * records.size() + 4 * levels);
        records_.Box.Serialize(out);
        // Always 64 bits here; files older than kWideCursorVersion hold a signed 32-bit cursor,
        // which DeserializeBody widens.
        SerializeValue(out, static_cast<std::uint64_t>(records_.Cursor));
        SerializeObject(out, GetAnalyzerParameters());
        SerializeObject(out, GetScannerParameters());
        SerializeString(out, GetDescription(), scandata::kDescriptionLimit);
        SerializeValue(out, static_cast<std::uint32_t>(records.size()));
        for (const Record& record : records) {
            SerializeValue(out, record->StartFrequency);
            SerializeValue(out, record->FrequencyStep);
            SerializeValue(out, static_cast<std::uint32_t>(record->PointCount));
            for (const float coordinate : record->Position.v)
                SerializeValue(out, coordinate);
            SerializeValue(out, record->Time);
            SerializeValue(out, static_cast<std::uint32_t>(record->Amplitudes.size()));
            for (const DecibelMilliwatts level : record->Amplitudes)
                SerializeValue(out, level.Dbm());
        }
    }
    std::shared_lock peakLock(peakLock_);
    SerializeValue(out, static_cast<std::uint32_t>(peaks_.size()));
    for (const double peak : peaks_)
        SerializeValue(out, scandata::StoredMegahertz(peak));
    SerializeValue(out, static_cast<std::uint32_t>(peakLevels_.size()));
    for (const float level : peakLevels_)
        SerializeValue(out, level);
}

void CombinedScanData::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    // Everything is read before anything is stored, so a short body leaves
    // the object as it was.
    const BodyPrefix prefix = ReadPrefix(body, info);
    const ScanBox box = ScanBox::Read(body);
    std::uint64_t cursor = 0;
    if (info.version >= fileversion::kWideCursorVersion)
        cursor = ViewDeserializeValue<std::uint64_t>(body);
    else
        cursor = static_cast<std::uint64_t>(static_cast<std::int64_t>(ViewDeserializeValue<std::int32_t>(body)));

    // Without these fields the parameters stay null and the description empty, and they are still
    // applied below, replacing the current ones.
    const bool hasTexts = info.version >= fileversion::kCombinedTextVersion;
    std::unique_ptr<AnalyzerParameters> analyzer;
    std::unique_ptr<ScannerParameters> scanner;
    std::string description;
    if (hasTexts) {
        analyzer = DeserializeAnalyzerParameters(body, info);
        scanner = DeserializeScannerParameters(body, info);
        description = ViewDeserializeString(body);
    }

    std::vector<Record> records(scandata::ReadCount(body, kStoredRecordMinimum));
    for (Record& stored : records) {
        auto record = std::make_shared<FullScanMeasurement>();
        record->StartFrequency = ViewDeserializeValue<double>(body);
        record->FrequencyStep = ViewDeserializeValue<double>(body);
        record->PointCount = ViewDeserializeValue<std::uint32_t>(body);
        for (float& coordinate : record->Position.v)
            coordinate = ViewDeserializeValue<float>(body);
        record->Time = ViewDeserializeValue<std::int64_t>(body);
        record->Amplitudes.resize(scandata::ReadCount(body, sizeof(float)));
        for (DecibelMilliwatts& level : record->Amplitudes)
            level = DecibelMilliwatts(ViewDeserializeValue<float>(body));
        // The file stores no extremes, so they are derived from the levels just read; ExportCSV
        // relies on the derived MaximumIndex.
        record->UpdateMinMax();
        stored = std::move(record);
    }

    // Files older than kPeaksVersion leave the current peaks untouched, because they are only
    // assigned when hasPeaks is set.
    const bool hasPeaks = info.version >= fileversion::kPeaksVersion;
    std::vector<double> peaks;
    std::vector<float> peakLevels;
    if (hasPeaks) {
        peaks.resize(scandata::ReadCount(body, sizeof(double)));
        for (double& peak : peaks)
            peak = scandata::HertzFromStoredMegahertz(ViewDeserializeValue<double>(body));
        peakLevels.resize(scandata::ReadCount(body, sizeof(float)));
        for (float& level : peakLevels)
            level = ViewDeserializeValue<float>(body);
    }

    ApplyPrefix(prefix, true);
    TakeAnalyzerParameters(std::move(analyzer));
    TakeScannerParameters(std::move(scanner));
    SetDescription(std::move(description));
    records_.Assign(box, std::move(records), cursor);
    if (hasPeaks) {
        std::unique_lock peakLock(peakLock_);
        peaks_ = std::move(peaks);
        peakLevels_ = std::move(peakLevels);
    }
}

template <typename Measurement>
void CombinedScanData::Store(Measurement&& measurement, RepeatingBehavior behavior)
{
    // Checked before the lock is taken, so a rejected sweep changes neither the box nor the
    // records.
    scandata::VerifySweep(measurement);
    std::unique_lock lock(records_.Lock);
    records_.Box.Extend(measurement.Position);
    // With PeakHold each point keeps the higher level: old [-50, -40] and new [-45, -60] give
    // [-45, -40]. Only the shorter length of the two sweeps is compared, so new levels past the
    // old record's end are dropped.
    const FullScanMeasurement* target = records_.AtCursor();
    if (target && behavior == RepeatingBehavior::PeakHold) {
        // The record keeps its axis; a new record object, because readers
        // may still hold the old one.
        auto merged = std::make_shared<FullScanMeasurement>(*target);
        merged->Position = measurement.Position;
        merged->Time = measurement.Time;
        const std::size_t points = std::min(merged->Amplitudes.size(), measurement.Amplitudes.size());
        for (std::size_t i = 0; i < points; ++i)
            if (measurement.Amplitudes[i].Dbm() > merged->Amplitudes[i].Dbm())
                merged->Amplitudes[i] = measurement.Amplitudes[i];
        merged->UpdateMinMax();
        records_.Put(std::move(merged));
    } else {
        // Overwrite, or a position the previous pass did not reach.
        records_.Put(std::make_shared<FullScanMeasurement>(std::forward<Measurement>(measurement)));
    }
    // Runs while the exclusive records lock is still held.
    DataChanged();
}

// The rvalue overload moves the sweep into a new record when it is stored whole; the const
// overload copies it.
void CombinedScanData::AddMeasurement(FullScanMeasurement&& measurement, RepeatingBehavior behavior)
{
    Store(std::move(measurement), behavior);
}

void CombinedScanData::AddMeasurement(const FullScanMeasurement& measurement, RepeatingBehavior behavior)
{
    Store(measurement, behavior);
}

void CombinedScanData::MarkReset()
{
    records_.MarkReset();
}

bool CombinedScanData::IsEmpty() const
{
    return records_.IsEmpty();
}

// The whole export runs under one shared lock, so every row comes from the same set of records.
// With no records the loop never reaches front().
std::string CombinedScanData::ExportCSV() const
{
    scandata::CsvWriter csv(kCsvHeader);
    std::shared_lock lock(records_.Lock);
    const std::vector<Record>& records = records_.Records;
    csv.Reserve(kCsvHeader.size() + 64 * records.size());
    for (const Record& record : records) {
        const std::uint64_t strongest = record->MaximumIndex;
        // Hertz to megahertz: with start 1e9, step 1e6 and index 3, this gives (3e6 + 1e9) * 1e-6
        // = 1003.
        csv.Number((static_cast<double>(strongest) * record->FrequencyStep + record->StartFrequency) * 1e-6);
        // A stored sweep without levels has no strongest level to report.
        if (strongest < record->Amplitudes.size())
            csv.Number(record->Amplitudes[strongest].Dbm());
        else
            csv.Empty();
        for (const float coordinate : record->Position.v)
            csv.Number(scandata::Millimetres(coordinate));
        csv.Integer(scandata::MillisecondsSince(records.front()->Time, record->Time));
        csv.EndLine();
    }
    return csv.Take();
}

// Builds a max-hold composite over every record, finds peaks in it and stores their frequencies.
// Each frequency is computed on the first record's start and step, whatever axis the other records
// have. With no records, the previous peaks stay.
void CombinedScanData::FindPeaks(int count)
{
    std::vector<DecibelMilliwatts> composite;
    double start = 0.0;
    double step = 0.0;
    {
        std::shared_lock lock(records_.Lock);
        const std::vector<Record>& records = records_.Records;
        if (records.empty())
            return;
        const FullScanMeasurement& first = *records.front();
        start = first.StartFrequency;
        step = first.FrequencyStep;
        // The composite spans the first record's axis, but never more points
        // than any record holds levels for: a damaged point count must not
        // allocate gigabytes of points that no sweep measured.
        std::size_t longest = 0;
        for (const Record& record : records)
            longest = std::max(longest, record->Amplitudes.size());
        composite.assign(std::min<std::uint64_t>(first.PointCount, longest), DecibelMilliwatts(kLowest));
        for (const Record& record : records) {
            const std::size_t points = std::min(composite.size(), record->Amplitudes.size());
            for (std::size_t i = 0; i < points; ++i)
                if (record->Amplitudes[i].Dbm() > composite[i].Dbm())
                    composite[i] = record->Amplitudes[i];
        }
    }
    // Runs on the local composite with no lock held, so writers are not blocked while peaks are
    // searched.
    const std::vector<std::size_t> indices = SpectralScanData::FindPeakIndices(composite, count);
    {
        std::unique_lock peakLock(peakLock_);
        peaks_.clear();
        peakLevels_.clear();
        peaks_.reserve(indices.size());
        peakLevels_.reserve(indices.size());
        for (const std::size_t index : indices) {
            peaks_.push_back(start + static_cast<double>(index) * step);
            peakLevels_.push_back(composite[index].Dbm());
        }
    }
    DataChanged();
}

std::string CombinedScanData::ExportPeaksCSV() const
{
    scandata::CsvWriter csv(kPeaksCsvHeader);
    std::shared_lock peakLock(peakLock_);
    // Peak and level counts are read separately from a file and may differ; only complete pairs
    // become rows.
    const std::size_t rows = std::min(peaks_.size(), peakLevels_.size());
    for (std::size_t i = 0; i < rows; ++i) {
        csv.Number(peaks_[i] * 1e-6).Number(peakLevels_[i]);
        csv.EndLine();
    }
    return csv.Take();
}

std::vector<CombinedScanData::Record> CombinedScanData::GetMeasurements(std::int64_t first, std::int64_t count,
                                                                        std::int64_t* passCursor) const
{
    // Records are replaced and never changed in place, so the returned pointers stay valid and
    // unchanged while new sweeps arrive.
    return records_.Get(first, count, passCursor);
}

CombinedScanData::Peaks CombinedScanData::GetPeaks() const
{
    std::shared_lock peakLock(peakLock_);
    // Both vectors are copied under one lock, so the frequencies and levels come from the same
    // FindPeaks or load.
    return Peaks{peaks_, peakLevels_};
}

ScanBox CombinedScanData::GetBox() const
{
    return records_.GetBox();
}

namespace {
// A namespace-scope object, so its constructor runs during static initialization, before main.
const SerializableRegistration<CombinedScanData> registerCombinedScanData;
} // namespace

} // namespace qel
