/*
 * Implements the live-tracking scanner and installs its two registry hooks during static
 * initialisation. Get keeps one scanner per camera key in a weak cache. TryOpen attaches the
 * camera's shared probe detector, and BeginScan passes the scan parameters to it. In spatial
 * scans, NextScanPosition turns each new normalised detection into a position in metres that
 * GetPosition then returns.
 */
#include "SDX/Device/Scanner/LiveTracking/LiveTracking.hpp"

#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Device/Scanner/LiveTracking/CameraProbeDetector.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace qel {

namespace {

// Weak pointers: the cache never keeps a scanner alive on its own.
struct Cache {
    std::shared_mutex lock;
    std::unordered_map<std::string, std::weak_ptr<LiveTracking>> scanners;
};

Cache& GetCache()
{
    static Cache cache;
    return cache;
}

std::shared_ptr<Scanner> LookUpLiveTracking(const std::string& cameraKey)
{
    return LiveTracking::Get(cameraKey);
}

// The registry asks this library for live-tracking scanners from the start;
// the lookup variable is constant-initialised, so the order of static
// initialisation does not matter.
const bool lookupInstalled = (SetLiveTrackingLookup(&LookUpLiveTracking), true);

// A device passes only if it is a LiveTracking scanner whose key resolves to a camera.
bool HasCamera(const LegacyDevice& device)
{
    const auto* scanner = dynamic_cast<const LiveTracking*>(&device);
    return scanner != nullptr && LiveTracking::FindCamera(scanner->GetCameraName()) != nullptr;
}

// Same idiom: the comma expression runs the installer during static initialisation.
const bool cameraCheckInstalled = (SetLiveTrackingCameraCheck(&HasCamera), true);

} // namespace

std::shared_ptr<LiveTracking> LiveTracking::Get(const std::string& cameraKey)
{
    Cache& cache = GetCache();
    {
        std::shared_lock lock(cache.lock);
        const auto found = cache.scanners.find(cameraKey);
        if (found != cache.scanners.end())
            if (auto scanner = found->second.lock())
                return scanner;
    }
    // Checks again under the exclusive lock; operator[] creates the slot, and it is always filled
    // because Get never fails.
    std::unique_lock lock(cache.lock);
    auto& slot = cache.scanners[cameraKey];
    if (auto scanner = slot.lock())
        return scanner;
    auto scanner = std::make_shared<LiveTracking>(cameraKey);
    slot = scanner;
    return scanner;
}

std::shared_ptr<Camera> LiveTracking::FindCamera(const std::string& cameraKey)
{
    // An empty key returns no camera without asking Camera.
    if (cameraKey.empty())
        return nullptr;
    return Camera::Get(cameraKey);
}

LiveTracking::LiveTracking(std::string cameraKey) : cameraKey_(std::move(cameraKey)) {}

LiveTracking::~LiveTracking() = default;

OpenResult LiveTracking::TryOpen()
{
    // Opening again keeps the detector already attached.
    if (IsConnected())
        return {};
    // This may leave detector_ empty, yet the scanner still counts as open.
    detector_ = CameraProbeDetector::Get(cameraKey_);
    opened_ = true;
    return {};
}

void LiveTracking::Close()
{
    // If this was the detector's last owner, the detector and its thread are destroyed here.
    detector_.reset();
    opened_ = false;
}

void LiveTracking::QueryInfo()
{
    name_.clear();
    // Linear search of the listed cameras; the name stays empty when the key is not among them.
    for (const Camera::ListEntry& camera : Camera::Enumerate()) {
        if (camera.Key == cameraKey_) {
            name_ = camera.Name;
            break;
        }
    }
    manufacturer_.clear();
    serial_ = cameraKey_;
}

void LiveTracking::BeginScan()
{
    if (!detector_)
        return;
    const LiveTrackingParameters& parameters = state_.GetParameters();
    detector_->SetTrackingValue(parameters.TrackingValue);
    // The exposure goes to the camera reached through the detector, not to the detector itself.
    detector_->GetCamera()->SetExposure(parameters.Exposure);
    detector_->SetAlternateMode(parameters.AlternateMode);
}

ScanStatus LiveTracking::NextScanPosition()
{
    if (!IsSpatialMode())
        return ScanStatus::Measure;
    if (!detector_)
        return ScanStatus::Skipped;
    float nx = 0.0f;
    float ny = 0.0f;
    std::int64_t detectionTime = 0;
    const bool found = detector_->GetProbePosition(nx, ny, detectionTime);
    // An unchanged detection time means there is no new detection; the initial 0 also skips until
    // the first detection.
    if (detectionTime == lastUsedDetectionTime_)
        return ScanStatus::Skipped;
    // The negated range tests also reject NaN coordinates.
    if (!found || !(nx >= 0.0f && nx <= 1.0f) || !(ny >= 0.0f && ny <= 1.0f))
        return ScanStatus::Skipped;

    float width = 0.0f;
    float height = 0.0f;
    {
        const Camera& camera = *detector_->GetCamera();
        // Width and height are read under one frame lock so both come from the same frame size.
        const auto lock = camera.LockFrame();
        width = camera.GetFrameWidth();
        height = camera.GetFrameHeight();
    }
    const float longer = std::max(width, height);
    // Rejects a zero or NaN frame size before dividing.
    if (!(longer > 0.0f))
        return ScanStatus::Skipped;
    // For example, a 1280x720 frame with (0.5,0.5) gives x = 1 x 0.5 x 0.315 = 0.1575 m and y =
    // 0.5625 x 0.5 x 0.315 ≈ 0.0886 m.
    position_ = Vector<float, 3>{{width / longer * nx * kPictureSpan, height / longer * ny * kPictureSpan, 0.0f}};
    // Recorded only once a position is accepted, so a rejected detection is not retried.
    lastUsedDetectionTime_ = detectionTime;
    return ScanStatus::Measure;
}

void LiveTracking::SetState(const ScannerState* state)
{
    if (const auto* tracking = dynamic_cast<const LiveTrackingState*>(state))
        state_.GetParameters() = tracking->GetParameters();
}

} // namespace qel
