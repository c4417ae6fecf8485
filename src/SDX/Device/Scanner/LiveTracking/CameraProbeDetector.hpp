#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Device/Scanner/LiveTracking/ProbeTracker.hpp"
#include "SDX/System/WorkerThread.hpp"

#include <opencv2/core/mat.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace qel {

class Camera;

// Finds the hand-held probe in every new frame of one camera on its own
// thread "SDX2: Probe Detection" (see ProbeTracker for the pipeline) and
// offers the probe tip in normalised picture coordinates to the
// live-tracking scanner, and a drawing of what it sees to the GUI. One
// detector exists per camera key at a time (Get); it holds its camera.
//
// Locking: the detection thread writes the result under the position mutex
// and the drawing snapshot, time stamps and detected probe id under the data
// mutex; when both are held, the position mutex is taken first. It reads the
// camera's frame under the camera's shared frame lock, never while holding
// either of its own.
class CameraProbeDetector final {
public:
    // The live detector of the camera key, or a new one on the camera of
    // that key; empty when there is no such camera.
    static std::shared_ptr<CameraProbeDetector> Get(const std::string& cameraKey);

    // Reads the probe marker code from the data folder and starts the
    // detection thread.
    explicit CameraProbeDetector(std::shared_ptr<Camera> camera);
    ~CameraProbeDetector();
    CameraProbeDetector(const CameraProbeDetector&) = delete;
    CameraProbeDetector& operator=(const CameraProbeDetector&) = delete;

    // The probe tip (origin + tip distance x step), normalised; false while
    // the probe is not found.
    bool GetProbePosition(float& x, float& y) const;
    // The same, with the camera frame time of the last detection read
    // together with it (so that a position is never paired with the time of
    // an older detection); frameTime is set even when there is no position.
    bool GetProbePosition(float& x, float& y, std::int64_t& frameTime) const;
    int GetDetectedProbeId() const;
    // -1 nothing processed yet, 0 found, 1 tracked probe lost, 2 nothing found.
    int GetStatus() const noexcept { return status_.load(); }
    // The camera frame time of the last detection (0 before the first).
    std::int64_t GetLastProcessedFrameTime() const;

    void SetTrackingValue(std::int32_t value) noexcept { trackingValue_ = value; }
    std::int32_t GetTrackingValue() const noexcept { return trackingValue_.load(); }
    void SetAlternateMode(bool alternate) noexcept { alternateMode_ = alternate; }
    bool GetAlternateMode() const noexcept { return alternateMode_.load(); }
    // Draw the colour masks instead of the camera picture.
    void SetMaskView(bool maskView) noexcept { maskView_ = maskView; }

    const std::shared_ptr<Camera>& GetCamera() const noexcept { return camera_; }

    // The picture and the detection overlay in the rectangle (GUI thread,
    // context current).
    void Draw(Vector<float, 2> position, Vector<float, 2> size);

private:
    struct Snapshot {
        std::array<Band, 3> Bands{};
        ProbeResult Result;
    };

    void DetectionLoop(std::stop_token stop);

    const std::shared_ptr<Camera> camera_;
    ProbeTracker tracker_; // detection thread only
    std::atomic<bool> maskView_{false};
    std::atomic<bool> alternateMode_{false};
    std::atomic<std::int32_t> trackingValue_{0};
    std::atomic<int> status_{-1};

    mutable std::mutex positionMutex_;
    ProbeResult result_;

    mutable std::mutex dataMutex_;
    Snapshot snapshot_;
    cv::Mat maskPicture_;
    std::int64_t lastProcessedFrameTime_ = 0;
    std::int64_t lastDetectionTime_ = 0;
    int detectedProbeId_ = -1;

    // Last: stopped and joined before the members the detection uses go.
    WorkerThread thread_;
};

} // namespace qel
