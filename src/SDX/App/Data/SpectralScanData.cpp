/*
 * Keeps one max-hold spectrum behind lock_. AddMeasurement merges each checked sweep under the
 * exclusive lock, while GetSpectrum, the exports, cloning and saving copy under the shared lock.
 * MarkReset only sets resetPending_, which the next sweep consumes. FindPeaks finds hill tops
 * under the shared lock and stores their frequencies under the exclusive one. Loading reads the
 * whole body before taking the lock, and DataChanged is called after the lock is released.
 */
#include "SDX/App/Data/SpectralScanData.hpp"

#include "SDX/App/Data/CompensationTable.hpp"
#include "SDX/App/Data/ScanDataFormat.hpp"
#include "SDX/Base/ProjectFileVersions.hpp"

#include <cmath>
#include <limits>
#include <mutex>

namespace qel {

namespace {

// Lies below any real level, so the first merged sweep replaces every point. A NaN level never
// replaces it, because the comparison with NaN is false.
constexpr float kLowest = std::numeric_limits<float>::lowest();
constexpr std::string_view kCsvHeader = "Frequency (MHz),Amplitude (dBm)\n";

} // namespace

void SpectralScanData::CopyContentTo(SpectralScanData& clone) const
{
    // resetPending_ is not copied.
    std::shared_lock lock(lock_);
    clone.peaks_ = peaks_;
    clone.start_ = start_;
    clone.step_ = step_;
    clone.count_ = count_;
    clone.spectrum_ = spectrum_;
}

void SpectralScanData::SerializeContent(std::string& out) const
{
    std::shared_lock lock(lock_);
    out.reserve(out.size() + 32 + 4 * spectrum_.size() + 8 * peaks_.size());
    SerializeValue(out, start_);
    SerializeValue(out, step_);
    // The point count and the number of stored levels are written separately, so a spectrum whose
    // count and values disagree is saved as it is.
    SerializeValue(out, static_cast<std::uint32_t>(count_));
    SerializeValue(out, static_cast<std::uint32_t>(spectrum_.size()));
    for (const DecibelMilliwatts level : spectrum_)
        SerializeValue(out, level.Dbm());
    SerializeValue(out, static_cast<std::uint32_t>(peaks_.size()));
    for (const double peak : peaks_)
        SerializeValue(out, scandata::StoredMegahertz(peak));
}

void SpectralScanData::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    // Everything is read before anything is stored, so a short body leaves
    // the object as it was.
    const BodyPrefix prefix = ReadPrefix(body, info);
    const double start = ViewDeserializeValue<double>(body);
    const double step = ViewDeserializeValue<double>(body);
    const std::uint32_t count = ViewDeserializeValue<std::uint32_t>(body);
    std::vector<DecibelMilliwatts> spectrum(scandata::ReadCount(body, sizeof(float)));
    for (DecibelMilliwatts& level : spectrum)
        level = DecibelMilliwatts(ViewDeserializeValue<float>(body));
    std::vector<double> peaks;
    // A body older than kPeaksVersion has no peak list, and the object's current peaks are then
    // kept rather than cleared.
    const bool hasPeaks = info.version >= fileversion::kPeaksVersion;
    if (hasPeaks) {
        peaks.resize(scandata::ReadCount(body, sizeof(double)));
        for (double& peak : peaks)
            peak = scandata::HertzFromStoredMegahertz(ViewDeserializeValue<double>(body));
    }

    std::unique_lock lock(lock_);
    ApplyPrefix(prefix, true);
    start_ = start;
    step_ = step;
    count_ = count;
    spectrum_ = std::move(spectrum);
    if (hasPeaks)
        peaks_ = std::move(peaks);
}

void SpectralScanData::AddMeasurement(const FullScanMeasurement& measurement, RepeatingBehavior behavior)
{
    // Checked before the lock is taken, so a refused sweep changes nothing.
    scandata::VerifySweep(measurement);
    {
        std::unique_lock lock(lock_);
        // With PeakHold after MarkReset the held spectrum goes on. A sweep from 2 MHz on a 1 MHz
        // axis is therefore taken with Overwrite after a reset, and throws otherwise.
        if (spectrum_.empty() || (resetPending_ && behavior == RepeatingBehavior::Overwrite)) {
            start_ = measurement.StartFrequency;
            step_ = measurement.FrequencyStep;
            count_ = measurement.PointCount;
            spectrum_.assign(count_, DecibelMilliwatts(kLowest));
        }
        if (!(measurement.StartFrequency == start_ && measurement.FrequencyStep == step_ &&
              measurement.PointCount == count_))
            throw Error("attempted to add a measurement to spectral data of a different size");
        // A loaded spectrum may hold fewer values than its point count; no
        // point outside either vector is touched.
        const std::size_t points = std::min<std::uint64_t>(count_, spectrum_.size());
        for (std::size_t i = 0; i < points; ++i) {
            const DecibelMilliwatts level = measurement.Amplitudes[i];
            // Strictly greater: on a tie the stored level stays.
            if (level.Dbm() > spectrum_[i].Dbm())
                spectrum_[i] = level;
        }
        // Cleared only after a merge, so only the first sweep of a pass restarts the spectrum; a
        // throwing sweep leaves the flag set.
        resetPending_ = false;
    }
    DataChanged();
}

bool SpectralScanData::ApplyCompensation(const CompensationTable& table)
{
    std::unique_lock lock(lock_);
    for (std::size_t i = 0; i < spectrum_.size(); ++i) {
        // Point i lies at start + i * step, so start 1 MHz, step 0.5 MHz and i 2 give 2 MHz. The
        // correction is looked up at position (0, 0).
        const double frequency = start_ + static_cast<double>(i) * step_;
        spectrum_[i] = DecibelMilliwatts(spectrum_[i].Dbm() + table.ValueAt(frequency, {{0.0f, 0.0f}}));
    }
    return true;
}

void SpectralScanData::MarkReset()
{
    std::unique_lock lock(lock_);
    resetPending_ = true;
}

bool SpectralScanData::IsEmpty() const
{
    std::shared_lock lock(lock_);
    return spectrum_.empty();
}

std::string SpectralScanData::ExportCSV() const
{
    scandata::CsvWriter csv(kCsvHeader);
    std::shared_lock lock(lock_);
    csv.Reserve(kCsvHeader.size() + 24 * spectrum_.size());
    for (std::size_t i = 0; i < spectrum_.size(); ++i) {
        // Written in MHz: point 3 on an axis from 30 MHz in steps of 1 MHz gives 33.
        csv.Number((static_cast<double>(i) * step_ + start_) * 1e-6).Number(spectrum_[i].Dbm());
        csv.EndLine();
    }
    return csv.Take();
}

std::string SpectralScanData::ExportPeaksCSV() const
{
    scandata::CsvWriter csv(kCsvHeader);
    std::shared_lock lock(lock_);
    for (const double peak : peaks_) {
        csv.Number(peak * 1e-6);
        // The level of the nearest point of the axis; a peak beyond the
        // stored values (a body whose count and values disagree) is given
        // the last stored value, and none at all when nothing is stored.
        std::size_t index = 0;
        // A zero step or no points leaves index 0.
        if (step_ != 0.0 && count_ > 0) {
            const double last = start_ + static_cast<double>(count_ - 1) * step_;
            // Taking the ends through min and max keeps the clamp valid for a negative step. Peak
            // 103.4 MHz on an axis from 100 MHz, step 1 MHz, 11 points: 3.4e6 / 1e6 rounds to
            // index 3.
            const double clamped = std::clamp(peak, std::min(start_, last), std::max(start_, last));
            // The quotient can overflow to infinity on an axis near the ends
            // of the double range; the last point bounds it before the
            // conversion, which would otherwise be undefined.
            const double nearest = std::min(std::round((clamped - start_) / step_), static_cast<double>(count_ - 1));
            // A negative or NaN quotient gives index 0, since the comparison is then false.
            index = nearest > 0.0 ? static_cast<std::size_t>(nearest) : 0;
        }
        if (spectrum_.empty())
            csv.Empty();
        else
            csv.Number(spectrum_[std::min(index, spectrum_.size() - 1)].Dbm());
        csv.EndLine();
    }
    return csv.Take();
}

std::vector<std::size_t> SpectralScanData::FindPeakIndices(std::span<const DecibelMilliwatts> levels, int count)
{
    std::vector<std::size_t> found;
    if (count <= 0 || levels.empty())
        return found;
    constexpr float kBlank = -std::numeric_limits<float>::infinity();
    std::vector<float> work(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        work[i] = levels[i].Dbm();
    const auto wanted = static_cast<std::size_t>(count);
    found.reserve(std::min(wanted, work.size()));
    for (std::size_t round = 0; round < 2 * wanted && found.size() < wanted; ++round) {
        std::size_t top = 0;
        bool any = false;
        for (std::size_t i = 0; i < work.size(); ++i)
            if (!std::isnan(work[i]) && (!any || work[i] > work[top])) {
                top = i;
                any = true;
            }
        // Ends once the largest value is -inf: all that is left was blanked or was -inf from the
        // start.
        if (!any || work[top] == kBlank)
            break;
        // Comparisons with NaN are false, so a NaN neighbour ends a walk.
        std::size_t left = top;
        // Trace for {-50, -40, -60, -30, -35}. Top is 3; the left walk stops at 2 because -40
        // rises, the right walk reaches 4, and 2..4 are blanked. Next top is 1, and its walk
        // covers 0..4 because blanked -inf never rises. found is {3, 1}, and a third round finds
        // only -inf.
        while (left > 0 && work[left - 1] <= work[left])
            --left;
        std::size_t right = top;
        while (right + 1 < work.size() && work[right + 1] <= work[right])
            ++right;
        found.push_back(top);
        std::fill(work.begin() + static_cast<std::ptrdiff_t>(left), work.begin() + static_cast<std::ptrdiff_t>(right) + 1,
                  kBlank);
    }
    return found;
}

void SpectralScanData::FindPeaks(int count)
{
    // Each index found under the shared lock is stored as start + index * step under the exclusive
    // lock.
    std::vector<std::size_t> indices;
    {
        std::shared_lock lock(lock_);
        indices = FindPeakIndices(spectrum_, count);
    }
    {
        std::unique_lock lock(lock_);
        peaks_.clear();
        peaks_.reserve(indices.size());
        for (const std::size_t index : indices)
            peaks_.push_back(start_ + static_cast<double>(index) * step_);
    }
    DataChanged();
}

SpectralScanData::Spectrum SpectralScanData::GetSpectrum() const
{
    std::shared_lock lock(lock_);
    // Axis, levels and peaks are copied under one shared lock, so the reader gets them from a
    // single state.
    return Spectrum{start_, step_, count_, spectrum_, peaks_};
}

namespace {
const SerializableRegistration<SpectralScanData> registerSpectralScanData;
} // namespace

} // namespace qel
