/*
 * Simulates a spectrum analyzer's sweep. The point count comes from the stored start, stop and
 * resolution bandwidth, and each point is drawn from the noise distribution. A fixed excess is
 * added at the middle point. While the bench's hot-spot switch is on and a simulated scanner is
 * recorded, a further excess shrinks with that scanner's distance from the spot. Parameters are
 * replaced only by copies of NullAnalyzerParameters, whose body is written and read as the base
 * fields, then Reserved4.
 */
#include "SDX/Device/Simulated/NullAnalyzer.hpp"

#include "SDX/Base/ProjectFileVersions.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qel {

namespace {
constexpr float kPeakExcess = 50.0f;       // dB at the middle point
constexpr float kHotSpotHeight = 100.0f;   // dB at the centre of the spot
constexpr std::size_t kHotSpotIndex = 20;  // point that carries the spot
constexpr float kHotSpotCentreMm = 45.0f;  // x and y of the spot
} // namespace

const std::string& NullAnalyzerParameters::GetTypeTag() const
{
    static const std::string tag = "NullAP";
    return tag;
}

std::string NullAnalyzerParameters::Serialize() const
{
    std::string out = AnalyzerParameters::Serialize();
    SerializeValue(out, Reserved4);
    return out;
}

// Bodies older than kNullAnalyzerBaseBodyVersion hold only Reserved4, so the base fields are read
// only from that version on.
void NullAnalyzerParameters::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    if (info.version >= fileversion::kNullAnalyzerBaseBodyVersion)
        AnalyzerParameters::DeserializeBody(body, info);
    Reserved4 = ViewDeserializeValue<std::uint64_t>(body);
}

// Seeded from std::random_device, so each analyzer's noise differs from run to run.
NullAnalyzer::NullAnalyzer(int index) : index_(index), engine_(std::random_device{}()) {}

void NullAnalyzer::QueryInfo()
{
    name_ = "NullAnalyzer";
    manufacturer_ = "QEL Technologies";
    serial_ = fmt::format("nullan{}", index_);
}

std::pair<Frequency, Frequency> NullAnalyzer::GetFrequencyRange()
{
    return {parameters_.GetStartFrequency(), parameters_.GetStopFrequency()};
}

void NullAnalyzer::SetAnalyzerParameters(const AnalyzerParameters* parameters)
{
    const auto* own = dynamic_cast<const NullAnalyzerParameters*>(parameters);
    if (!own)
        throw std::runtime_error("Cannot use these parameters with this analyzer.");
    parameters_ = *own;
}

std::uint64_t NullAnalyzer::CountPoints(double start, double stop, double resolutionBandwidth) noexcept
{
    // Written as negated comparisons so that a NaN argument, which fails every comparison, also
    // gives 0.
    if (!(resolutionBandwidth > 0.0) || !(stop >= start))
        return 0;
    const double count = (stop - start) / resolutionBandwidth + 1.0;
    // Example: start 1 MHz, stop 2 MHz and rbw 100 kHz give 10 + 1 = 11 points; an infinite
    // quotient or one past kMaxPoints gives 0.
    if (!std::isfinite(count) || count >= static_cast<double>(kMaxPoints + 1))
        return 0;
    return static_cast<std::uint64_t>(count);
}

std::vector<DecibelMilliwatts> NullAnalyzer::GetMeasurement()
{
    const std::uint64_t count = CountPoints(parameters_.GetStartFrequency().Hertz(),
                                            parameters_.GetStopFrequency().Hertz(),
                                            parameters_.ResolutionBandwidth);
    std::vector<DecibelMilliwatts> levels;
    if (count == 0)
        return levels;
    levels.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
        levels.emplace_back(noise_(engine_));

    const auto add = [&levels](std::size_t index, float excess) {
        levels[index] = DecibelMilliwatts(levels[index].Dbm() + excess);
    };
    // With 11 points the peak goes to index 5; count is at least 1 here, so the index is in range.
    add(static_cast<std::size_t>(count / 2), kPeakExcess);

    if (IsSimulatedHotSpotOn()) {
        if (const auto position = GetSimulatedScannerPosition()) {
            const float dx = position->x() * 1000.0f - kHotSpotCentreMm;
            const float dy = position->y() * 1000.0f - kHotSpotCentreMm;
            const float distance = std::sqrt(dx * dx + dy * dy);
            // Distance is in millimetres, since positions are in metres: a scanner 30 mm from the
            // centre adds 70 dB, one 100 mm or more away adds nothing. With fewer than 21 points
            // the excess lands on the last point.
            add(std::min<std::size_t>(levels.size() - 1, kHotSpotIndex), std::max(kHotSpotHeight - distance, 0.0f));
        }
    }
    return levels;
}

namespace {
const SerializableRegistration<NullAnalyzerParameters> registerNullAnalyzerParameters;
} // namespace

} // namespace qel
