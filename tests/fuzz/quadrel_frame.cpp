// The networked scanner unit's reply frames, identity texts and discovery
// replies come off the network: any bytes must be accepted or refused as a
// reply to each request, and decode into a number, an identity or a clear
// error, never a crash, with every text taken from within the frame.
#include "SDX/Device/Scanner/Tarnel/QuadrelProtocol.hpp"

#include <qel/LegacyCipher.hpp>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A key for the legacy identity form; any key exercises the same reader.
const bool keyed = [] { return !qel::legacy::SetKey("fuzz-key-not-real"); }();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)keyed;
    namespace quadrel = qel::quadrel;
    const std::span<const std::uint8_t> reply(data, size);
    const std::vector<std::vector<std::uint8_t>> requests{
        quadrel::HandshakeRequest(), quadrel::HardwareNumberRequest(), quadrel::IdentityRequest(),
        quadrel::SwitchProbeRequest(3, 40, 4, 2, 1), quadrel::BeginScanRequest(), quadrel::EndScanRequest()};
    for (const auto& request : requests) {
        if (!quadrel::AcceptReply(request, reply))
            continue;
        const auto field = quadrel::ReplyData(reply);
        if (field.empty() || field.data() < reply.data() || field.data() + field.size() > reply.data() + reply.size())
            std::abort();
        std::uint16_t number = 0;
        (void)quadrel::DecodeHardwareNumber(field, number);
        std::string text;
        if (!quadrel::DecodeIdentityText(field, text)) {
            if (text.size() > field.size())
                std::abort();
            qel::QuadrelRIdentity identity;
            if (!identity.Parse(text) && identity.Serial.size() > text.size())
                std::abort();
        }
    }
    // The bytes as an identity text and as a discovery reply on their own.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    qel::QuadrelRIdentity identity;
    if (!identity.Parse(bytes) && identity.Serial.size() > size)
        std::abort();
    if (quadrel::DiscoveryName(bytes).size() > size)
        std::abort();
    return 0;
}
