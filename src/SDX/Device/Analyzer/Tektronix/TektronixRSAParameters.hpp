#pragma once

#include "SDX/Device/Analyzer/Analyzer.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace qel {

// Settings of the Tektronix RSA analyzers ("TektronixRSA"): the common
// analyzer fields, reference level, video bandwidth, attenuation and the
// pre-amplifier.
//
// Body, little-endian: the base body, reference level f32 dBm, automatic
// video bandwidth u8, video bandwidth f64 Hz, automatic attenuation u8,
// pre-amplifier u8, attenuation f64 dB. All are written; the two video
// bandwidth fields are read only from format version 14 on (older bodies go
// from the reference level straight to the attenuation fields).
class TektronixRSAParameters final : public AnalyzerParameters {
public:
    TektronixRSAParameters() = default;
    TektronixRSAParameters(const TektronixRSAParameters&) = default;
    TektronixRSAParameters& operator=(const TektronixRSAParameters&) = default;

    std::unique_ptr<TektronixRSAParameters> Clone() const
    {
        return std::unique_ptr<TektronixRSAParameters>(CloneRaw());
    }

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;

    // Twice the resolution bandwidth when automatic, else the stored value.
    double EffectiveVideoBandwidth() const noexcept
    {
        return AutomaticVideoBandwidth ? 2.0 * ResolutionBandwidth : VideoBandwidth;
    }

    float ReferenceLevel = 0.0f;  // dBm
    double VideoBandwidth = 0.0;  // Hz, ignored while automatic
    bool AutomaticVideoBandwidth = true;
    bool AutomaticAttenuation = false;
    bool Preamplifier = true;
    double Attenuation = 0.0;     // dB, used only without automatic attenuation

protected:
    TektronixRSAParameters* CloneRaw() const override { return new TektronixRSAParameters(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

} // namespace qel
