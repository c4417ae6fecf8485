#pragma once

#include "SDX/Device/Analyzer/Analyzer.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace qel {

// Settings of the Signal Hound BB60 analyzers ("BBAP"): the common analyzer
// fields, a reference level and the video bandwidth.
//
// Body, little-endian: the base body, reference level f32 dBm, automatic
// video bandwidth u8 (0 or 1), video bandwidth f64 Hz. The last two are
// always written but read only from format version 14 on; older files keep
// the defaults (automatic, 100 kHz).
class SignalHoundBBParameters final : public AnalyzerParameters {
public:
    SignalHoundBBParameters() = default;
    SignalHoundBBParameters(const SignalHoundBBParameters&) = default;
    SignalHoundBBParameters& operator=(const SignalHoundBBParameters&) = default;

    std::unique_ptr<SignalHoundBBParameters> Clone() const
    {
        return std::unique_ptr<SignalHoundBBParameters>(CloneRaw());
    }

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;

    // The video bandwidth a sweep uses: twice the resolution bandwidth when
    // automatic, else the stored value.
    double EffectiveVideoBandwidth() const noexcept
    {
        return AutomaticVideoBandwidth ? 2.0 * ResolutionBandwidth : VideoBandwidth;
    }

    float ReferenceLevel = -20.0f;   // dBm
    double VideoBandwidth = 100000.0; // Hz, ignored while automatic
    bool AutomaticVideoBandwidth = true;

protected:
    SignalHoundBBParameters* CloneRaw() const override { return new SignalHoundBBParameters(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

} // namespace qel
