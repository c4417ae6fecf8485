#pragma once

#include "SDX/Device/Analyzer/Analyzer.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace qel {

// Settings of the Signal Hound SA44 and SA124 analyzers ("SignalHoundSAAP"):
// the common analyzer fields and a reference level.
//
// Body, little-endian: the base body, then the reference level as f32 dBm.
class SignalHoundSAParameters final : public AnalyzerParameters {
public:
    SignalHoundSAParameters() = default;
    SignalHoundSAParameters(const SignalHoundSAParameters&) = default;
    SignalHoundSAParameters& operator=(const SignalHoundSAParameters&) = default;

    std::unique_ptr<SignalHoundSAParameters> Clone() const
    {
        return std::unique_ptr<SignalHoundSAParameters>(CloneRaw());
    }

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;

    float ReferenceLevel = 0.0f; // dBm

protected:
    SignalHoundSAParameters* CloneRaw() const override { return new SignalHoundSAParameters(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

} // namespace qel
