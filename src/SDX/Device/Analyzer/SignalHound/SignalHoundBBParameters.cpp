#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"

#include "SDX/Base/ProjectFileVersions.hpp"

#include <cstdint>

namespace qel {

const std::string& SignalHoundBBParameters::GetTypeTag() const
{
    static const std::string tag = "BBAP";
    return tag;
}

std::string SignalHoundBBParameters::Serialize() const
{
    std::string out = AnalyzerParameters::Serialize();
    SerializeValue(out, ReferenceLevel);
    SerializeValue(out, static_cast<std::uint8_t>(AutomaticVideoBandwidth ? 1 : 0));
    SerializeValue(out, VideoBandwidth);
    return out;
}

void SignalHoundBBParameters::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    AnalyzerParameters::DeserializeBody(body, info);
    ReferenceLevel = ViewDeserializeValue<float>(body);
    if (info.version < fileversion::kVideoBandwidthVersion)
        return;
    AutomaticVideoBandwidth = ViewDeserializeValue<std::uint8_t>(body) != 0;
    VideoBandwidth = ViewDeserializeValue<double>(body);
}

namespace {
const SerializableRegistration<SignalHoundBBParameters> registerParameters;
} // namespace

} // namespace qel
