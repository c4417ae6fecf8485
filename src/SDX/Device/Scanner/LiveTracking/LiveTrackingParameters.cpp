/*
 * Gives both live-tracking types their type tags, the one-byte parameter body and their
 * serialisation registrations.
 */
#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"

namespace qel {

const std::string& LiveTrackingParameters::GetTypeTag() const
{
    static const std::string tag = "LiveSP";
    return tag;
}

std::string LiveTrackingParameters::Serialize() const
{
    std::string out;
    // For example, a tracking value of 300 (0x12C) is stored as 44.
    SerializeValue(out, static_cast<std::uint8_t>(TrackingValue & 0xFF));
    return out;
}

void LiveTrackingParameters::DeserializeBody(std::string_view& body, const SerializeInfo&)
{
    // Reads back one byte, so TrackingValue is always 0 to 255 after loading, and the other fields
    // keep their defaults.
    TrackingValue = ViewDeserializeValue<std::uint8_t>(body);
}

std::unique_ptr<ScannerState> LiveTrackingParameters::CreateState() const
{
    return std::make_unique<LiveTrackingState>(*this);
}

const std::string& LiveTrackingState::GetTypeTag() const
{
    static const std::string tag = "LiveSS";
    return tag;
}

bool LiveTrackingState::GetProgress(float&) const
{
    // Returns false and leaves the argument untouched.
    return false;
}

namespace {
// These registrations run during static initialisation.
const SerializableRegistration<LiveTrackingParameters> registerLiveTrackingParameters;
const SerializableRegistration<LiveTrackingState> registerLiveTrackingState;
} // namespace

} // namespace qel
