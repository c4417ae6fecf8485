/*
 * Implements the base analyzer settings' byte form and the family's read entry point. Serialize
 * writes the base fields in a fixed order, and DeserializeBody reads them back in the same order,
 * but only for files at or above the base-body version. DeserializeAnalyzerParameters hands the
 * typed read to DeserializeFamily, with UnknownAnalyzerParameters as the placeholder type.
 */
#include "SDX/Device/Analyzer/Analyzer.hpp"

#include "SDX/Base/ProjectFileVersions.hpp"

namespace qel {

const std::string& AnalyzerParameters::GetTypeTag() const
{
    // Function-local static, built once, so the returned reference stays valid for the whole run.
    static const std::string tag = "AnalyzerParameters";
    return tag;
}

std::string AnalyzerParameters::Serialize() const
{
    std::string out;
    SerializeValue(out, StartFrequency);
    SerializeValue(out, StopFrequency);
    SerializeValue(out, Reserved1);
    SerializeValue(out, ResolutionBandwidth);
    // Only the low byte is kept: 0x1234 is saved as 0x34, and reading widens that byte back, so
    // values above 255 do not survive a save.
    SerializeValue(out, static_cast<std::uint8_t>(Reserved2 & 0xFF));
    SerializeValue(out, Reserved3);
    return out;
}

void AnalyzerParameters::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    // Returns before consuming any bytes, so body's position is unchanged and every field keeps
    // its default.
    if (info.version < fileversion::kAnalyzerBaseBodyVersion)
        return;
    StartFrequency = ViewDeserializeValue<double>(body);
    StopFrequency = ViewDeserializeValue<double>(body);
    Reserved1 = ViewDeserializeValue<std::uint8_t>(body);
    ResolutionBandwidth = ViewDeserializeValue<double>(body);
    Reserved2 = ViewDeserializeValue<std::uint8_t>(body);
    Reserved3 = ViewDeserializeValue<std::uint8_t>(body);
}

const std::string& UnknownAnalyzerParameters::GetTypeTag() const
{
    static const std::string tag = "UnknownAnalyzerParameters";
    return tag;
}

std::unique_ptr<AnalyzerParameters> DeserializeAnalyzerParameters(std::string_view& in, const SerializeInfo& info)
{
    return DeserializeFamily<AnalyzerParameters, UnknownAnalyzerParameters>(in, info);
}

namespace {
const SerializableRegistration<UnknownAnalyzerParameters> registerUnknownAnalyzerParameters;
} // namespace

} // namespace qel
