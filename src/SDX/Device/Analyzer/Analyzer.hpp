#pragma once

#include "SDX/Base/Serialization.hpp"
#include "SDX/Base/Units.hpp"
#include "SDX/Device/Device.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

// The settings every analyzer shares: sweep range and resolution bandwidth.
// The simulated, Signal Hound and Tektronix parameter types write this base
// body first and append their own fields; the SCPI analyzer's parameters
// write none and override the frequency accessors.
//
// Base body, little-endian (27 bytes): start frequency f64, stop frequency
// f64, Reserved1 u8, resolution bandwidth f64, Reserved2 as its low byte,
// Reserved3 u8. Read only from format version 4 on; older files keep the
// defaults.
class AnalyzerParameters : public ISerializable {
public:
    AnalyzerParameters() = default;

    std::unique_ptr<AnalyzerParameters> Clone() const { return std::unique_ptr<AnalyzerParameters>(CloneRaw()); }

    // Tag of the base only; no prototype of the base is registered.
    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;

    virtual void SetStartFrequency(Frequency frequency) { StartFrequency = frequency.Hertz(); }
    virtual void SetStopFrequency(Frequency frequency) { StopFrequency = frequency.Hertz(); }
    virtual Frequency GetStartFrequency() const { return Frequency(StartFrequency); }
    virtual Frequency GetStopFrequency() const { return Frequency(StopFrequency); }

    // Carried, copied and saved; no operation interprets the reserved fields.
    std::uint8_t Reserved1 = 0;
    double ResolutionBandwidth = 100000.0; // Hz
    std::int32_t Reserved2 = 0;            // saved as its low byte
    std::uint8_t Reserved3 = 0;
    double StartFrequency = 10000000.0; // Hz
    double StopFrequency = 110000000.0; // Hz

protected:
    AnalyzerParameters(const AnalyzerParameters&) = default;
    AnalyzerParameters& operator=(const AnalyzerParameters&) = default;

    AnalyzerParameters* CloneRaw() const override { return new AnalyzerParameters(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

// Analyzer settings stored under a tag this build does not register. Its
// base fields keep their defaults; tag, body and version are written back.
class UnknownAnalyzerParameters final : public UnknownPlaceholder<AnalyzerParameters> {
public:
    const std::string& GetTypeTag() const override;

protected:
    UnknownAnalyzerParameters* CloneRaw() const override { return new UnknownAnalyzerParameters(*this); }
};

// Reads one typed object as analyzer parameters: an unregistered tag gives an
// UnknownAnalyzerParameters, a null object or one of another family null.
std::unique_ptr<AnalyzerParameters> DeserializeAnalyzerParameters(std::string_view& in, const SerializeInfo& info);

// The analyzer families, as the node sheet's Analyzer page tells them apart.
// Every driver answers its own (Analyzer::GetAnalyzerFamily).
enum class AnalyzerFamily : std::uint8_t {
    NullAnalyzer,  // the simulated analyzers
    SignalHoundBB, // Signal Hound BB60
    SignalHoundSA, // Signal Hound SA44/SA124
    TektronixRSA,  // Tektronix RSA
    SCPI,          // any SCPI instrument, set up from its stored feature set
    Other,         // any analyzer without a family of its own
};

// What an instrument set up from a stored feature set (an SCPI analyzer)
// tells the node sheet about that set.
struct FeatureSetInstrument {
    std::string address;        // the instrument's VISA address
    bool hasFeatureSet = false; // a feature set is stored or attached
    // With a set: fresh settings made from it (null when the store has
    // none after all). Made when asked, so that they outlive the device.
    std::shared_ptr<const AnalyzerParameters> freshParameters;
};

// The spectrum-analyzer role.
class Analyzer : public virtual LegacyDevice {
public:
    // Configures the instrument for a scan from the parameters last applied.
    virtual void InitAnalyzer() {}
    // Undoes the scan set-up.
    virtual void ResetAnalyzer() {}
    // The span (start, stop) that the next GetMeasurement covers.
    virtual std::pair<Frequency, Frequency> GetFrequencyRange() = 0;
    // One sweep: equally spaced points from start to stop inclusive.
    virtual std::vector<DecibelMilliwatts> GetMeasurement() = 0;
    // Applies settings of the driver's own parameter type (the driver checks
    // the dynamic type).
    virtual void SetAnalyzerParameters(const AnalyzerParameters* parameters) = 0;

    // The driver's family. Default: Other.
    virtual AnalyzerFamily GetAnalyzerFamily() const noexcept { return AnalyzerFamily::Other; }
    // An instrument set up from a stored feature set describes that set;
    // none for every other analyzer. Asked without the usage lock (under
    // the registry's shared lock): it reads only what is safe so.
    virtual std::optional<FeatureSetInstrument> DescribeFeatureSet() const { return std::nullopt; }

protected:
    Analyzer() = default;
};

} // namespace qel
