/*
 * Writes and reads the Tektronix RSA analyzer settings as a flat body after the base analyzer
 * body, and registers the type so it can be created by its tag. Serialize and DeserializeBody must
 * keep the same field order. The reader skips the two video bandwidth fields in bodies older than
 * kVideoBandwidthVersion.
 */
#include "SDX/Device/Analyzer/Tektronix/TektronixRSAParameters.hpp"

#include "SDX/Base/ProjectFileVersions.hpp"

#include <cstdint>

namespace qel {

const std::string& TektronixRSAParameters::GetTypeTag() const
{
    static const std::string tag = "TektronixRSA";
    return tag;
}

std::string TektronixRSAParameters::Serialize() const
{
    std::string out = AnalyzerParameters::Serialize();
    SerializeValue(out, ReferenceLevel);
    // Each boolean goes out as one byte, 1 or 0; on reading, any nonzero byte counts as true.
    SerializeValue(out, static_cast<std::uint8_t>(AutomaticVideoBandwidth ? 1 : 0));
    SerializeValue(out, VideoBandwidth);
    SerializeValue(out, static_cast<std::uint8_t>(AutomaticAttenuation ? 1 : 0));
    SerializeValue(out, static_cast<std::uint8_t>(Preamplifier ? 1 : 0));
    SerializeValue(out, Attenuation);
    return out;
}

void TektronixRSAParameters::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    AnalyzerParameters::DeserializeBody(body, info);
    ReferenceLevel = ViewDeserializeValue<float>(body);
    // Older bodies lack these two fields, so the members keep the values they already held.
    if (info.version >= fileversion::kVideoBandwidthVersion) {
        AutomaticVideoBandwidth = ViewDeserializeValue<std::uint8_t>(body) != 0;
        VideoBandwidth = ViewDeserializeValue<double>(body);
    }
    AutomaticAttenuation = ViewDeserializeValue<std::uint8_t>(body) != 0;
    Preamplifier = ViewDeserializeValue<std::uint8_t>(body) != 0;
    Attenuation = ViewDeserializeValue<double>(body);
}

namespace {
const SerializableRegistration<TektronixRSAParameters> registerParameters;
} // namespace

} // namespace qel
