#include "SDX/Device/Analyzer/SignalHound/SignalHoundSAParameters.hpp"

namespace qel {

const std::string& SignalHoundSAParameters::GetTypeTag() const
{
    static const std::string tag = "SignalHoundSAAP";
    return tag;
}

std::string SignalHoundSAParameters::Serialize() const
{
    std::string out = AnalyzerParameters::Serialize();
    SerializeValue(out, ReferenceLevel);
    return out;
}

void SignalHoundSAParameters::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    AnalyzerParameters::DeserializeBody(body, info);
    ReferenceLevel = ViewDeserializeValue<float>(body);
}

namespace {
const SerializableRegistration<SignalHoundSAParameters> registerParameters;
} // namespace

} // namespace qel
