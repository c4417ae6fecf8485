#pragma once

#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace qel {

class Camera;
class CameraProbeDetector;

// The positioner of live-tracking scans: the operator moves a hand-held probe
// and the camera's probe detector finds it; every new detection becomes one
// measuring position in metres, the longer picture side spanning 0.315 m.
// One scanner exists per camera key at a time (Get), found through
// FindScanner with ScannerKind::LiveTracking; it is not a registered device.
//
// The scan task drives it under its usage lock (one scan per camera): only
// that thread calls BeginScan, NextScanPosition and GetPosition. The
// detector's result is read under the detector's position mutex, the frame
// size under the camera's shared frame lock.
class LiveTracking final : public Scanner, public OpensWithReason {
public:
    // The live scanner of the key, or a new one (the camera is looked for
    // only when it opens). Never empty.
    static std::shared_ptr<LiveTracking> Get(const std::string& cameraKey);

    explicit LiveTracking(std::string cameraKey);
    ~LiveTracking() override;

    const std::string& GetCameraName() const noexcept { return cameraKey_; }
    // The camera of the key (the one the scanner's detector watches while a
    // scan runs); empty when no device has the key.
    static std::shared_ptr<Camera> FindCamera(const std::string& cameraKey);

    // Attaches the camera's detector (none when the key has no camera: the
    // scanner is open but never finds a position).
    OpenResult TryOpen() override;
    void Close() override;
    bool IsConnected() override { return opened_; }
    // Name: the camera's friendly name (empty when it is not listed);
    // serial: the camera key; no manufacturer.
    void QueryInfo() override;

    // Hands the settings to the detector and its camera: tracking value,
    // exposure, alternate mode. Without a detector there is nothing to set.
    void BeginScan() override;
    void EndScan() override {}
    // Spectral scans measure at once. Spatial scans measure once per new
    // detection inside the picture and skip otherwise.
    ScanStatus NextScanPosition() override;
    Vector<float, 3> GetPosition() override { return position_; }
    const ScannerState* GetState() const override { return &state_; }
    ScannerState* GetState() override { return &state_; }
    // Copies the parameters of a live-tracking cursor; ignores any other.
    void SetState(const ScannerState* state) override;
    PositionerFamily GetPositionerFamily() const noexcept override { return PositionerFamily::LiveTracking; }

    // The span of the picture's longer side on the board, in metres.
    static constexpr float kPictureSpan = 0.315f;

private:
    LiveTrackingState state_;
    std::shared_ptr<CameraProbeDetector> detector_;
    std::int64_t lastUsedDetectionTime_ = 0;
    std::string cameraKey_;
    Vector<float, 3> position_{};
    bool opened_ = false;
};

} // namespace qel
