#pragma once

#include "SDX/App/Data/UserDataContainer.hpp"
#include "SDX/Base/Serialization.hpp"
#include "SDX/Base/Units.hpp"
#include "SDX/Base/Vector.hpp"

#include <boost/signals2/signal.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class AnalyzerParameters;
class CompensationTable;
class LegacyDevice;
class ScannerParameters;

// How a new pass of a continuous scan treats what the previous pass recorded.
// Stored by task nodes as a 32-bit integer.
enum class RepeatingBehavior : std::int32_t {
    Overwrite = 0, // the new pass replaces the old levels
    PeakHold = 1,  // per point, the larger of the old and the new level stays
};

// The life state of one scan result; one byte in the project file. Values
// other than these can come from a file and are kept as they are.
enum class ScanDataState : std::int32_t {
    None = 0,
    Scanning = 1,
    Complete = 2,
    Failed = 4,
};

// The one line that every page presenting a result gives a scan whose task
// failed (state Failed; the project page lists it in red), so that what it
// holds, often nothing, is not taken for a finished measurement:
// "Scan #12 ended in error."
std::string ScanEndedInErrorLine(std::uint64_t id);

// The red in which every page marks a scan that ended in error: its row in
// the project page's list, its line in reports, the notice over its own view
// and over a comparison of it, its row in the node sheet's result trees.
inline constexpr std::array<unsigned char, 3> kScanEndedInErrorColour{200, 0, 0};

// The same red as fractions (red, green, blue, opaque) for painters that
// turn a fraction into a byte by truncating fraction x 255 (OpenGL colours,
// the word processor's colours): each is taken half a step above its byte,
// so the byte comes back whole instead of one below it.
constexpr Vector<float, 4> ScanEndedInErrorColourFractions() noexcept
{
    const auto fraction = [](unsigned char byte) { return (static_cast<float>(byte) + 0.5f) / 255.0f; };
    return {{fraction(kScanEndedInErrorColour[0]), fraction(kScanEndedInErrorColour[1]),
             fraction(kScanEndedInErrorColour[2]), 1.0f}};
}

// One sweep at one probe position, as the scan step hands it over.
struct FullScanMeasurement {
    Vector<float, 3> Position{};   // metres, as the scanner reported it
    std::int64_t Time = 0;         // steady clock, nanoseconds
    double StartFrequency = 0.0;   // Hz, frequency of the first point
    double FrequencyStep = 0.0;    // Hz between points
    std::uint64_t PointCount = 0;  // points of the sweep's axis
    std::vector<DecibelMilliwatts> Amplitudes;
    std::uint64_t MinimumIndex = 0; // first smallest level
    std::uint64_t MaximumIndex = 0; // first largest level

    // Recomputes the two indexes from the amplitudes; both are 0 with fewer
    // than two levels. NaN is no level: it is never the smallest or largest
    // while a number is present.
    void UpdateMinMax() noexcept;
};

// The first largest level of a sweep, NaN skipped; 0 for an empty sweep or
// one of NaN only.
std::size_t IndexOfMaximum(std::span<const DecibelMilliwatts> levels) noexcept;

// One position of a spatial scan: where, when, and the strongest point of
// its sweep. New records are all zero.
struct SpatialScanMeasurement {
    Vector<float, 3> Position{}; // metres
    std::int64_t Time = 0;       // steady clock, nanoseconds
    double PeakFrequency = 0.0;  // Hz
    DecibelMilliwatts PeakLevel{};
};

// A device's manufacturer, name and serial as three fixed 32-byte fields:
// the first 32 bytes of each string, NUL-padded; a string of 32 bytes or
// more fills its field without a terminating NUL.
struct ScanDeviceIdentity {
    static constexpr std::size_t kFieldSize = 32;
    using Field = std::array<char, kFieldSize>;

    Field Manufacturer{};
    Field Name{};
    Field Serial{};

    void Assign(std::string_view manufacturer, std::string_view name, std::string_view serial) noexcept;
    // From the identity QueryInfo left in the device.
    void Assign(const LegacyDevice& device);

    friend bool operator==(const ScanDeviceIdentity&, const ScanDeviceIdentity&) = default;
};

// Who made a scan: both devices and the user. Stored as the 208 bytes it
// occupies (32 x 3 + 32 x 3 + 16), in this order.
struct ScanIdentity {
    static constexpr std::size_t kUserNameSize = 16;
    static constexpr std::size_t kStoredSize = 3 * ScanDeviceIdentity::kFieldSize * 2 + kUserNameSize;

    ScanDeviceIdentity Scanner;
    ScanDeviceIdentity Analyzer;
    std::array<char, kUserNameSize> UserName{};

    friend bool operator==(const ScanIdentity&, const ScanIdentity&) = default;
};

// The smallest box around every position a scan added, stored in the
// project file and copied by Clone. A new box is inverted (minimum at the
// largest float, maximum at the lowest) so that the first position sets it.
struct ScanBox {
    Vector<float, 3> Minimum{{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::max()}};
    Vector<float, 3> Maximum{{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                              std::numeric_limits<float>::lowest()}};

    void Extend(const Vector<float, 3>& position) noexcept;

    // Six floats: minimum x, y, z, maximum x, y, z.
    void Serialize(std::string& out) const;
    static ScanBox Read(std::string_view& in);

    friend bool operator==(const ScanBox&, const ScanBox&) = default;
};

// The text of a fixed field: up to its first NUL, or the whole field.
std::string_view FixedFieldText(std::span<const char> field) noexcept;

// Copies the first field-size bytes of text into field, NUL-padded.
void AssignFixedField(std::span<char> field, std::string_view text) noexcept;

// A scan result: spatial, spectral or combined data, or the placeholder of
// a type this build does not know. Always held by std::shared_ptr.
//
// Each concrete class owns its measured content and guards it with its own
// reader/writer lock; AddMeasurement, MarkReset, IsEmpty, the exports and
// FindPeaks take it and may be called from any thread. The base fields
// (identity, description, parameter copies) are written only by the thread
// that owns the object at that moment: the creating node, the task, the
// GUI's edit of the description. The state is atomic because the scan list
// reads it while the task changes it.
//
// WARNING: the bodies written by Serialize are part of the project file.
// Every layout ever written must keep reading; change them only together
// with a byte-exact fixture of the old and the new layout.
class IScanData : public ISerializable, public UserDataContainer {
public:
    // Emitted after every change of the measured content, on the thread
    // that changed it. Spatial and combined data emit it while they still
    // hold their exclusive lock: a slot must not take this object's lock
    // (the processors' slots only request an update).
    boost::signals2::signal<void()> DataChanged;

    ~IScanData() override;

    IScanData(const IScanData&) = delete;
    IScanData& operator=(const IScanData&) = delete;

    // A new object of the same class with the state, the creation time and
    // the measured content of this one; identity, description and parameter
    // copies are not carried.
    std::unique_ptr<IScanData> Clone() const { return std::unique_ptr<IScanData>(CloneRaw()); }

    // Stores one sweep. The rvalue form may take the measurement over.
    virtual void AddMeasurement(FullScanMeasurement&& measurement, RepeatingBehavior behavior);
    virtual void AddMeasurement(const FullScanMeasurement& measurement, RepeatingBehavior behavior);
    // AddMeasurement of count measurements, in order.
    virtual void AddMeasurements(const FullScanMeasurement* first, std::uint64_t count, RepeatingBehavior behavior);
    // Adds a compensation table's corrections to the stored levels; false
    // when the class has nothing it can correct.
    virtual bool ApplyCompensation(const CompensationTable& table);
    // The next measurement begins a new pass of a continuous scan.
    virtual void MarkReset();
    virtual bool IsEmpty() const;
    // The measured content as CSV text (header line only when empty).
    virtual std::string ExportCSV() const;

    // Which views can show the measured content: a spectrum (spectral and
    // combined data), a heat map (spatial and combined data); neither for
    // data of a type this build does not know.
    virtual bool HasSpectrum() const noexcept { return false; }
    virtual bool HasHeatMap() const noexcept { return false; }

    void SetState(ScanDataState state) noexcept { state_.store(static_cast<std::int32_t>(state)); }
    ScanDataState GetState() const noexcept { return static_cast<ScanDataState>(state_.load()); }

    // System-clock time of creation, 100 ns units since 1970-01-01 UTC.
    std::uint64_t GetTime() const noexcept { return creationTime_; }

    const ScanIdentity& GetIdentity() const noexcept { return identity_; }
    void SetScannerIdentity(const ScanDeviceIdentity& identity) noexcept { identity_.Scanner = identity; }
    void SetAnalyzerIdentity(const ScanDeviceIdentity& identity) noexcept { identity_.Analyzer = identity; }
    // Keeps the first 16 bytes of the user's display name.
    void SetUserName(std::string_view name) noexcept;
    std::string GetUserName() const;

    std::string GetDescription() const { return description_; }
    void SetDescription(std::string description) { description_ = std::move(description); }
    // Whether the project file keeps the description: only the combined
    // body stores it; the others come back with an empty one.
    virtual bool SavesDescription() const noexcept { return false; }

    // The settings the scan was made with; null when none were stored.
    const AnalyzerParameters* GetAnalyzerParameters() const noexcept { return analyzerParameters_.get(); }
    const ScannerParameters* GetScannerParameters() const noexcept { return scannerParameters_.get(); }
    // Store a clone of the argument (null stores null).
    void SetAnalyzerParameters(const AnalyzerParameters* parameters);
    void SetScannerParameters(const ScannerParameters* parameters);

protected:
    IScanData();

    IScanData* CloneRaw() const override = 0;

    // What Clone carries of the base: state and creation time.
    void CopyCloneBase(const IScanData& source) noexcept;

    // The prefix every measured body starts with: state byte, creation time,
    // and from format version 5 on the identity block.
    struct BodyPrefix {
        std::uint8_t State = 0;
        std::uint64_t Time = 0;
        ScanIdentity Identity; // all zero below version 5
    };
    void SerializePrefix(std::string& out) const;
    static BodyPrefix ReadPrefix(std::string_view& in, const SerializeInfo& info);
    // Takes the prefix's state and identity, and its time when takeTime.
    void ApplyPrefix(const BodyPrefix& prefix, bool takeTime) noexcept;

    void SetCreationTime(std::uint64_t time) noexcept { creationTime_ = time; }
    void TakeAnalyzerParameters(std::unique_ptr<AnalyzerParameters> parameters) noexcept;
    void TakeScannerParameters(std::unique_ptr<ScannerParameters> parameters) noexcept;

private:
    std::atomic<std::int32_t> state_{0};
    std::uint64_t creationTime_ = 0;
    ScanIdentity identity_;
    std::string description_;
    std::unique_ptr<AnalyzerParameters> analyzerParameters_;
    std::unique_ptr<ScannerParameters> scannerParameters_;
};

// The second base of spectral and combined data: the peaks marked in them.
class ISpectralScanData {
public:
    virtual ~ISpectralScanData() = default;

    // Recomputes the peak list: up to count peaks, strongest first.
    virtual void FindPeaks(int count) = 0;
    // The peaks as CSV text.
    virtual std::string ExportPeaksCSV() const = 0;

protected:
    ISpectralScanData() = default;
    ISpectralScanData(const ISpectralScanData&) = default;
    ISpectralScanData& operator=(const ISpectralScanData&) = default;

    // Peak frequencies in Hz, strongest first; guarded by the lock of the
    // derived class that holds them.
    std::vector<double> peaks_;
};

// What every scan-data class does alike, written once: GetTypeTag answers
// Derived::kTypeTag (kept in one string for the life of the process), and
// Clone makes a new Derived that carries what IScanData::Clone promises of
// the base and then the class's own content (CopyContentTo). Base is
// IScanData or a class built on it.
template <typename Derived, typename Base = IScanData>
class ScanDataClass : public Base {
public:
    const std::string& GetTypeTag() const final
    {
        static const std::string tag(Derived::kTypeTag);
        return tag;
    }

protected:
    ScanDataClass() = default;

    IScanData* CloneRaw() const final
    {
        auto clone = std::make_unique<Derived>();
        clone->CopyCloneBase(*this);
        CopyContentTo(*clone);
        return clone.release();
    }

private:
    // Copies what the class holds beyond the base into a new clone.
    virtual void CopyContentTo(Derived& clone) const = 0;
};

// A class of measured scan data: its body is the common prefix (state,
// creation time, identity) followed by what SerializeContent writes.
template <typename Derived>
class MeasuredScanData : public ScanDataClass<Derived> {
public:
    std::string Serialize() const final
    {
        std::string out;
        this->SerializePrefix(out);
        SerializeContent(out);
        return out;
    }

protected:
    MeasuredScanData() = default;

private:
    // Appends the body after the prefix.
    virtual void SerializeContent(std::string& out) const = 0;
};

// Scan data stored under a tag this build does not register. It keeps the
// tag, the body and the format version, writes them back under its own tag
// "UnknownScanData", holds no measurements and counts as empty.
class UnknownScanData final : public ScanDataClass<UnknownScanData, UnknownPlaceholder<IScanData>> {
public:
    static constexpr std::string_view kTypeTag = "UnknownScanData";

private:
    void CopyContentTo(UnknownScanData& clone) const override;
};

// Reads one typed object as scan data: an unregistered tag gives an
// UnknownScanData, a null object or one of another family null.
std::unique_ptr<IScanData> DeserializeScanData(std::string_view& in, const SerializeInfo& info);

} // namespace qel
