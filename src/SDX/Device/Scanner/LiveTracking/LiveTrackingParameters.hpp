#pragma once

#include "SDX/Device/Scanner/Scanner.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

// Settings of a live-tracking scan ("LiveSP"), kept by scan nodes whatever
// camera drivers a build has; the live-tracking scanner (sdx_camera) applies
// them to its probe detector and camera.
//
// Body: exactly one byte, the low byte of the tracking value. The factors,
// the exposure and the alternate mode are not stored: a loaded node gets
// their defaults. Keep it so; older project files hold that one byte.
class LiveTrackingParameters final : public ScannerParameters {
public:
    LiveTrackingParameters() = default;

    std::unique_ptr<LiveTrackingParameters> Clone() const
    {
        return std::unique_ptr<LiveTrackingParameters>(CloneRaw());
    }

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    std::unique_ptr<ScannerState> CreateState() const override;

    std::int32_t TrackingValue = 0;
    // Not read by any scan; edited and shown by the parameters page.
    float FactorA = 1.0f;
    float FactorB = 1.0f;
    // The camera's exposure setting (a power of two of seconds).
    float Exposure = -7.0f;
    // The detector's red-disc mode instead of marker and bands.
    bool AlternateMode = false;

protected:
    LiveTrackingParameters* CloneRaw() const override { return new LiveTrackingParameters(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

// The live-tracking cursor ("LiveSS", empty body): a copy of the parameters
// it was made from. It reports no progress; a live-tracking scan has no end.
class LiveTrackingState final : public ScannerState {
public:
    LiveTrackingState() = default;
    explicit LiveTrackingState(const LiveTrackingParameters& parameters) : parameters_(parameters) {}

    const std::string& GetTypeTag() const override;
    bool GetProgress(float& progress) const override;

    const LiveTrackingParameters& GetParameters() const noexcept { return parameters_; }
    LiveTrackingParameters& GetParameters() noexcept { return parameters_; }

protected:
    LiveTrackingState(const LiveTrackingState&) = default;
    LiveTrackingState* CloneRaw() const override { return new LiveTrackingState(*this); }

private:
    LiveTrackingParameters parameters_;
};

} // namespace qel
