/*
 * Shared parts of every scan data type: sweep minimum and maximum, fixed-width text fields, device
 * identities, the scan box, the IScanData defaults and the common body prefix, and helpers that
 * bodies use for counts and frequencies. SerializePrefix writes state, creation time, both device
 * identities and the user name; ReadPrefix reads the same fields into a BodyPrefix, and
 * ApplyPrefix installs it afterwards. The base virtuals do nothing or report empty, so each data
 * type overrides only what it holds. DeserializeScanData hands the stream to the family reader for
 * IScanData together with UnknownScanData.
 */
#include "SDX/App/Data/ScanData.hpp"

#include "SDX/App/Data/ScanDataFormat.hpp"
#include "SDX/Base/ProjectFileVersions.hpp"
#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Device.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace qel {

std::string ScanEndedInErrorLine(std::uint64_t id)
{
    return fmt::format("Scan #{} ended in error.", id);
}

// Both indexes restart at 0 and stay there with fewer than two levels or when every level is NaN.
// NaN is skipped, and strict comparisons keep the first of equal values: for levels NaN, -40, -20,
// -40 the minimum index is 1 and the maximum index is 2.
void FullScanMeasurement::UpdateMinMax() noexcept
{
    MinimumIndex = 0;
    MaximumIndex = 0;
    if (Amplitudes.size() < 2)
        return;
    bool found = false;
    float smallest = 0.0f;
    float largest = 0.0f;
    for (std::size_t i = 0; i < Amplitudes.size(); ++i) {
        const float level = Amplitudes[i].Dbm();
        if (std::isnan(level))
            continue;
        if (!found || level < smallest) {
            smallest = level;
            MinimumIndex = i;
        }
        if (!found || level > largest) {
            largest = level;
            MaximumIndex = i;
        }
        found = true;
    }
}

// Returns the first largest non-NaN level, or 0 for an empty or all-NaN span: for -50, NaN, -30,
// -30 it returns 2.
std::size_t IndexOfMaximum(std::span<const DecibelMilliwatts> levels) noexcept
{
    std::size_t index = 0;
    bool found = false;
    float largest = 0.0f;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const float level = levels[i].Dbm();
        if (!std::isnan(level) && (!found || level > largest)) {
            largest = level;
            index = i;
            found = true;
        }
    }
    return index;
}

// A field with no NUL is read whole, because find returns npos and substr then keeps everything.
std::string_view FixedFieldText(std::span<const char> field) noexcept
{
    const std::string_view text(field.data(), field.size());
    return text.substr(0, text.find('\0'));
}

// Zero-filling first leaves no trace of a longer earlier text. A longer text is cut to the field,
// so "abcdef" in a 4-byte field becomes "abcd" with no terminator.
void AssignFixedField(std::span<char> field, std::string_view text) noexcept
{
    const std::size_t n = std::min(field.size(), text.size());
    std::fill(field.begin(), field.end(), '\0');
    std::memcpy(field.data(), text.data(), n);
}

void ScanDeviceIdentity::Assign(std::string_view manufacturer, std::string_view name, std::string_view serial) noexcept
{
    AssignFixedField(Manufacturer, manufacturer);
    AssignFixedField(Name, name);
    AssignFixedField(Serial, serial);
}

void ScanDeviceIdentity::Assign(const LegacyDevice& device)
{
    Assign(device.GetManufacturer(), device.GetName(), device.GetSerial());
}

// Each axis widens on its own, so the box is the per-axis minimum and maximum of every position
// given.
void ScanBox::Extend(const Vector<float, 3>& position) noexcept
{
    for (std::size_t i = 0; i < 3; ++i) {
        if (position[i] < Minimum[i])
            Minimum[i] = position[i];
        if (position[i] > Maximum[i])
            Maximum[i] = position[i];
    }
}

// Writes minimum x, y, z, then maximum x, y, z; Read takes them in the same order.
void ScanBox::Serialize(std::string& out) const
{
    for (const float value : Minimum.v)
        SerializeValue(out, value);
    for (const float value : Maximum.v)
        SerializeValue(out, value);
}

ScanBox ScanBox::Read(std::string_view& in)
{
    ScanBox box;
    for (float& value : box.Minimum.v)
        value = ViewDeserializeValue<float>(in);
    for (float& value : box.Maximum.v)
        value = ViewDeserializeValue<float>(in);
    return box;
}

namespace {

// Counts 100 ns ticks since the system clock's epoch.
std::uint64_t Now100ns()
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    const auto ticks = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(ticks.count());
}

void AppendField(std::string& out, std::span<const char> field)
{
    out.append(field.data(), field.size());
}

void ReadField(std::string_view& in, std::span<char> field)
{
    // Checks that the whole field is present before copying, so a short body stops here instead of
    // being read past its end.
    VerifyAvailable(in, field.size());
    std::memcpy(field.data(), in.data(), field.size());
    in.remove_prefix(field.size());
}

void AppendDevice(std::string& out, const ScanDeviceIdentity& device)
{
    AppendField(out, device.Manufacturer);
    AppendField(out, device.Name);
    AppendField(out, device.Serial);
}

void ReadDevice(std::string_view& in, ScanDeviceIdentity& device)
{
    ReadField(in, device.Manufacturer);
    ReadField(in, device.Name);
    ReadField(in, device.Serial);
}

} // namespace

// Each new object is stamped with the current time; ApplyPrefix may replace that stamp later.
IScanData::IScanData() : creationTime_(Now100ns()) {}

IScanData::~IScanData() = default;

void IScanData::AddMeasurement(FullScanMeasurement&& measurement, RepeatingBehavior behavior)
{
    // Lets a type that overrides only the const overload receive moved sweeps as well.
    AddMeasurement(static_cast<const FullScanMeasurement&>(measurement), behavior);
}

void IScanData::AddMeasurement(const FullScanMeasurement&, RepeatingBehavior) {}

// Each of the count sweeps from first goes through the virtual overload, in order.
void IScanData::AddMeasurements(const FullScanMeasurement* first, std::uint64_t count, RepeatingBehavior behavior)
{
    for (std::uint64_t i = 0; i < count; ++i)
        AddMeasurement(first[i], behavior);
}

bool IScanData::ApplyCompensation(const CompensationTable&)
{
    return false;
}

void IScanData::MarkReset() {}

bool IScanData::IsEmpty() const
{
    return true;
}

std::string IScanData::ExportCSV() const
{
    return {};
}

void IScanData::SetUserName(std::string_view name) noexcept
{
    AssignFixedField(identity_.UserName, name);
}

std::string IScanData::GetUserName() const
{
    return std::string(FixedFieldText(identity_.UserName));
}

void IScanData::SetAnalyzerParameters(const AnalyzerParameters* parameters)
{
    analyzerParameters_ = parameters ? parameters->Clone() : nullptr;
}

void IScanData::SetScannerParameters(const ScannerParameters* parameters)
{
    scannerParameters_ = parameters ? parameters->Clone() : nullptr;
}

void IScanData::TakeAnalyzerParameters(std::unique_ptr<AnalyzerParameters> parameters) noexcept
{
    analyzerParameters_ = std::move(parameters);
}

void IScanData::TakeScannerParameters(std::unique_ptr<ScannerParameters> parameters) noexcept
{
    scannerParameters_ = std::move(parameters);
}

// Only the state and the creation time are copied; the identity and the parameter copies are left
// alone.
void IScanData::CopyCloneBase(const IScanData& source) noexcept
{
    state_.store(source.state_.load());
    creationTime_ = source.creationTime_;
}

void IScanData::SerializePrefix(std::string& out) const
{
    // Only the low byte of the state is written.
    SerializeValue(out, static_cast<std::uint8_t>(state_.load() & 0xFF));
    SerializeValue(out, creationTime_);
    AppendDevice(out, identity_.Scanner);
    AppendDevice(out, identity_.Analyzer);
    AppendField(out, identity_.UserName);
}

IScanData::BodyPrefix IScanData::ReadPrefix(std::string_view& in, const SerializeInfo& info)
{
    BodyPrefix prefix;
    prefix.State = ViewDeserializeValue<std::uint8_t>(in);
    prefix.Time = ViewDeserializeValue<std::uint64_t>(in);
    // Bodies older than kScanIdentityVersion hold no identities, so the prefix keeps
    // default-constructed ones.
    if (info.version >= fileversion::kScanIdentityVersion) {
        ReadDevice(in, prefix.Identity.Scanner);
        ReadDevice(in, prefix.Identity.Analyzer);
        ReadField(in, prefix.Identity.UserName);
    }
    return prefix;
}

// With takeTime false the object keeps its own creation time and still takes the state and the
// identity.
void IScanData::ApplyPrefix(const BodyPrefix& prefix, bool takeTime) noexcept
{
    state_.store(prefix.State);
    if (takeTime)
        creationTime_ = prefix.Time;
    identity_ = prefix.Identity;
}

void UnknownScanData::CopyContentTo(UnknownScanData& clone) const
{
    clone.SetUnknownTag(GetUnknownTag());
    clone.SetUnknownData(GetUnknownData());
    clone.SetUnknownVersion(GetUnknownVersion());
}

std::unique_ptr<IScanData> DeserializeScanData(std::string_view& in, const SerializeInfo& info)
{
    return DeserializeFamily<IScanData, UnknownScanData>(in, info);
}

namespace scandata {

void VerifySweep(const FullScanMeasurement& measurement)
{
    // More levels than PointCount pass this check; only fewer are refused.
    if (measurement.Amplitudes.size() < measurement.PointCount)
        throw Error("a measurement holds fewer levels than its point count");
}

std::uint32_t ReadCount(std::string_view& in, std::size_t elementSize)
{
    // Once this returns, a caller may reserve count elements. A count of 1000 with 4-byte elements
    // requires 4000 bytes to remain.
    const auto count = ViewDeserializeValue<std::uint32_t>(in);
    // A u32 count times an element size of a few bytes fits in 64 bits.
    VerifyAvailable(in, static_cast<std::size_t>(count) * elementSize);
    return count;
}

double StoredMegahertz(double hertz) noexcept
{
    // Frequencies are stored in MHz.
    return hertz * 1e-6;
}

double HertzFromStoredMegahertz(double megahertz) noexcept
{
    // Returns a Hz value that converts back to exactly the stored MHz. It tries the plain product
    // first, then up to two steps toward infinity, then up to two toward minus infinity, and falls
    // back to the product. Non-finite values are returned unchanged.
    const double hertz = megahertz * 1e6;
    if (!std::isfinite(hertz) || StoredMegahertz(hertz) == megahertz)
        return hertz;
    // Every value a save can write lies within an ulp or two of the product.
    for (const double direction : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        double candidate = hertz;
        for (int step = 0; step < 2; ++step) {
            candidate = std::nextafter(candidate, direction);
            if (StoredMegahertz(candidate) == megahertz)
                return candidate;
        }
    }
    return hertz;
}

} // namespace scandata

namespace {
// Exists only for what its construction does when the program starts.
const SerializableRegistration<UnknownScanData> registerUnknownScanData;
} // namespace

} // namespace qel
