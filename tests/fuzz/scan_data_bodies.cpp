// Fuzz harness for the stored bodies of scan data (spatial, spectral,
// combined and the unknown-type placeholder) at every format version.
// Malformed bodies may only end in qel::Error ("Deserialization ERROR"). A
// body that reads must never have allocated beyond what it holds, must
// answer every reader without looking outside its own vectors, and must
// write a body that reads back and writes again to the same bytes.
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/CompensationTable.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/Base/Error.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "scan_data_bodies: %s\n", what);
        std::abort();
    }
}

constexpr int kNewestVersion = 15;

std::unique_ptr<qel::IScanData> Make(unsigned kind)
{
    switch (kind % 4) {
    case 0:
        return std::make_unique<qel::SpatialScanData>();
    case 1:
        return std::make_unique<qel::SpectralScanData>();
    case 2:
        return std::make_unique<qel::CombinedScanData>();
    default:
        return std::make_unique<qel::UnknownScanData>();
    }
}

// A small table: one cell, one key, +1 dB.
const qel::CompensationTable& Table()
{
    static const qel::CompensationTable table = [] {
        std::string bytes = "CORRECTION";
        const std::int32_t header[] = {0, 1, 1, 1};
        bytes.append(reinterpret_cast<const char*>(header), sizeof header);
        const double key = 1e6;
        const float correction = 1.0f;
        bytes.append(reinterpret_cast<const char*>(&key), sizeof key);
        bytes.append(reinterpret_cast<const char*>(&correction), sizeof correction);
        return qel::CompensationTable::Load(bytes);
    }();
    return table;
}

// The levels a body could have brought in: never more than it had bytes for.
std::size_t StoredLevels(const qel::IScanData& data)
{
    if (const auto* spectral = dynamic_cast<const qel::SpectralScanData*>(&data))
        return spectral->GetSpectrum().Levels.size();
    std::size_t levels = 0;
    if (const auto* combined = dynamic_cast<const qel::CombinedScanData*>(&data))
        for (const auto& record : combined->GetMeasurements(0, -1))
            levels += record->Amplitudes.size() + 11; // each record takes at least 44 bytes
    if (const auto* spatial = dynamic_cast<const qel::SpatialScanData*>(&data))
        levels += 8 * spatial->GetMeasurements(0, -1).size(); // 32 bytes each
    return levels;
}

void Exercise(qel::IScanData& data)
{
    (void)data.ExportCSV();
    (void)data.IsEmpty();
    if (auto* spectral = dynamic_cast<qel::ISpectralScanData*>(&data)) {
        (void)spectral->ExportPeaksCSV();
        spectral->FindPeaks(4);
        (void)spectral->ExportPeaksCSV();
    }
    for (const std::int64_t first : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{3}, std::int64_t{1} << 40})
        for (const std::int64_t count : {std::int64_t{-1}, std::int64_t{2}, std::int64_t{1} << 40}) {
            if (auto* spatial = dynamic_cast<qel::SpatialScanData*>(&data))
                (void)spatial->GetMeasurements(first, count);
            if (auto* combined = dynamic_cast<qel::CombinedScanData*>(&data))
                (void)combined->GetMeasurements(first, count);
        }
    (void)data.Clone();
    data.ApplyCompensation(Table());

    // A scan continuing on loaded data: a new pass over the stored records.
    qel::FullScanMeasurement sweep;
    sweep.StartFrequency = 1e6;
    sweep.FrequencyStep = 1e6;
    sweep.Amplitudes.assign(3, qel::DecibelMilliwatts(-20.0f));
    sweep.PointCount = 3;
    sweep.UpdateMinMax();
    data.MarkReset();
    for (const auto behavior : {qel::RepeatingBehavior::PeakHold, qel::RepeatingBehavior::Overwrite}) {
        try {
            data.AddMeasurement(sweep, behavior);
        } catch (const qel::Error&) {
            // Spectral data refuses a sweep of another axis.
        }
    }
    (void)data.ExportCSV();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the format version; second: the class.
    const int version = data[0] % 17;
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);

    auto object = Make(data[1]);
    std::string_view in = body;
    try {
        object->Deserialize(in, qel::SerializeInfo{nullptr, version});
    } catch (const qel::Error&) {
        return 0; // a short or damaged body
    }
    Check(StoredLevels(*object) * 4 <= body.size(), "read more values than the body holds");

    const std::string saved = object->Serialize();
    auto again = Make(data[1]);
    std::string_view view = saved;
    again->Deserialize(view, qel::SerializeInfo{nullptr, kNewestVersion});
    Check(view.empty(), "a saved body did not read back whole");
    Check(again->Serialize() == saved, "a saved body changed on reading it back");

    Exercise(*object);
    return 0;
}
