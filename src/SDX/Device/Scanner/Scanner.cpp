/*
 * Supplies the scanner base classes' defaults and the placeholder types for unregistered tags.
 * Parameters give no scan area and no state, a state gives no progress, and Scanner::GetProgress
 * defers to the held state.
 */
#include "SDX/Device/Scanner/Scanner.hpp"

namespace qel {

bool ScannerParameters::GetScanArea(Vector<float, 3>&, Vector<float, 3>&) const
{
    return false;
}

std::unique_ptr<ScannerState> ScannerParameters::CreateState() const
{
    return nullptr;
}

bool ScannerState::GetProgress(float&) const
{
    return false;
}

bool Scanner::GetProgress(float& progress)
{
    const ScannerState* state = GetState();
    // With no state it returns false and leaves progress unchanged.
    return state && state->GetProgress(progress);
}

const std::string& UnknownScannerParameters::GetTypeTag() const
{
    // A function-local static keeps the returned reference valid for the whole run.
    static const std::string tag = "UnknownScannerParameters";
    return tag;
}

const std::string& UnknownScannerState::GetTypeTag() const
{
    static const std::string tag = "UnknownScannerState";
    return tag;
}

std::unique_ptr<ScannerParameters> DeserializeScannerParameters(std::string_view& in, const SerializeInfo& info)
{
    return DeserializeFamily<ScannerParameters, UnknownScannerParameters>(in, info);
}

namespace {
// These objects are never referred to by name; they exist only for what their construction does.
const SerializableRegistration<UnknownScannerParameters> registerUnknownScannerParameters;
const SerializableRegistration<UnknownScannerState> registerUnknownScannerState;
} // namespace

} // namespace qel
