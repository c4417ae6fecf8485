/*
 * Runs probe detection for one camera on its own worker thread and shares the results with the
 * scanner and the GUI. Get hands out one detector per camera key from a cache of weak pointers,
 * and the constructor starts DetectionLoop. That loop copies each new camera frame and runs the
 * tracker on it. It publishes the tracker's result under positionMutex_ and the drawing snapshot
 * under dataMutex_. GetProbePosition turns the published result into a tip point, while Draw
 * paints the camera picture or the mask from that state, with the overlay from the snapshot.
 */
#include "SDX/Device/Scanner/LiveTracking/CameraProbeDetector.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"

#include <opencv2/imgproc.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

namespace qel {

namespace {

// Weak pointers keep the cache from holding detectors alive; when the last owner lets go, the
// detector is destroyed and its entry only expires.
struct Cache {
    std::shared_mutex lock;
    std::unordered_map<std::string, std::weak_ptr<CameraProbeDetector>> detectors;
};

Cache& GetCache()
{
    // A function-local static is built once, thread-safely, on the first call.
    static Cache cache;
    return cache;
}

std::int64_t SteadyNow()
{
    // The steady clock is monotonic, so wall-clock changes never move these stamps.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Square(Vector<float, 2> position, Vector<float, 2> size, cv::Point2f normalised)
{
    // Centres an 8x8 square on the normalised point mapped into the rectangle. For example,
    // position (100,50), size (640,480) and point (0.5,0.25) give a square at (416,166).
    Graphics::DrawRectangle(position.x() + normalised.x * size.x() - 4.0f,
                            position.y() + normalised.y * size.y() - 4.0f, 8.0f, 8.0f);
}

} // namespace

std::shared_ptr<CameraProbeDetector> CameraProbeDetector::Get(const std::string& cameraKey)
{
    Cache& cache = GetCache();
    {
        // Fast path: readers share the lock, so lookups of live detectors run concurrently.
        std::shared_lock lock(cache.lock);
        const auto found = cache.detectors.find(cameraKey);
        if (found != cache.detectors.end())
            if (auto detector = found->second.lock())
                return detector;
    }
    // Checks again under the exclusive lock, since another thread may have made the detector
    // between the two locks; operator[] inserts an empty weak pointer when the key is new.
    std::unique_lock lock(cache.lock);
    if (auto detector = cache.detectors[cameraKey].lock())
        return detector;
    auto camera = Camera::Get(cameraKey);
    if (!camera) {
        // Removes the slot operator[] just inserted, so an unknown key leaves no entry behind.
        cache.detectors.erase(cameraKey);
        return nullptr;
    }
    // Camera::Get and the construction, which starts the thread, run under the exclusive cache
    // lock, so detector creation is serialised across all keys.
    auto detector = std::make_shared<CameraProbeDetector>(std::move(camera));
    cache.detectors[cameraKey] = detector;
    return detector;
}

CameraProbeDetector::CameraProbeDetector(std::shared_ptr<Camera> camera)
    : camera_(std::move(camera))
    , tracker_(MarkerDetector(LoadProbeMarkerCode()))
{
    // The error callback logs whatever escapes the loop; a null error pointer is logged as an
    // unknown exception.
    thread_ = WorkerThread("SDX2: Probe Detection", [this](std::stop_token stop) { DetectionLoop(stop); },
                           [](const std::exception* error) {
                               LogError(fmt::format("OpenCV Error: {}",
                                                    error != nullptr ? error->what() : "unknown exception"));
                           });
}

CameraProbeDetector::~CameraProbeDetector() = default;

bool CameraProbeDetector::GetProbePosition(float& x, float& y) const
{
    std::int64_t frameTime = 0;
    // The frame time is read and thrown away.
    return GetProbePosition(x, y, frameTime);
}

bool CameraProbeDetector::GetProbePosition(float& x, float& y, std::int64_t& frameTime) const
{
    // The position mutex is taken before the data mutex, the same order DetectionLoop uses, so the
    // two threads cannot deadlock.
    std::lock_guard position(positionMutex_);
    {
        std::lock_guard data(dataMutex_);
        // lastProcessedFrameTime_ changes only on frames where Process reported a detection.
        frameTime = lastProcessedFrameTime_;
    }
    // A found result with no probe id gives no position, and so does an id for which
    // ProbeTipDistance has no distance.
    if (!result_.Found || result_.ProbeId == -1)
        return false;
    const auto tip = ProbeTipDistance(result_.ProbeId);
    if (!tip)
        return false;
    // For example, origin (0.2,0.3), step (0.05,0) and tip 4 give (0.4,0.3).
    x = result_.OriginNormalised.x + *tip * result_.StepNormalised.x;
    y = result_.OriginNormalised.y + *tip * result_.StepNormalised.y;
    return true;
}

int CameraProbeDetector::GetDetectedProbeId() const
{
    std::lock_guard lock(dataMutex_);
    return detectedProbeId_;
}

std::int64_t CameraProbeDetector::GetLastProcessedFrameTime() const
{
    std::lock_guard lock(dataMutex_);
    return lastProcessedFrameTime_;
}

void CameraProbeDetector::DetectionLoop(std::stop_token stop)
{
    // The time of the last frame looked at, found or not: processing the same
    // frame again gives the same answer (a fresh calibration already tracks
    // its own frame), so only a newer frame is worth the work.
    std::int64_t lastSeen = 0;
    // The stop token is checked on every pass, so a stop takes effect after at most one sleep or
    // one Process call.
    while (!stop.stop_requested()) {
        const std::int64_t newest = camera_->GetLastFrameTime();
        // A frame time of 0 means the camera has delivered no frame yet.
        if (newest == 0 || newest == lastSeen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        cv::Mat frame;
        std::int64_t frameTime = 0;
        {
            // The frame is copied under the camera's lock, and the time is read again there so it
            // belongs to the copied frame rather than to newest.
            const auto lock = camera_->LockFrame();
            camera_->GetFrame().copyTo(frame);
            frameTime = camera_->GetLastFrameTime();
        }
        lastSeen = frameTime;
        // An empty frame still counts as seen, so it is not tried again.
        if (frame.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        try {
            // Mask view is read once, so Process and the mask copy agree even if it is toggled
            // during the frame.
            const bool maskView = maskView_.load();
            const bool detected = tracker_.Process(frame, alternateMode_.load(), maskView);
            status_ = tracker_.GetStatus();
            // Both mutexes stay held until the end of the try block; result_ is replaced on every
            // processed frame, even one without a detection.
            std::lock_guard position(positionMutex_);
            result_ = tracker_.GetResult();
            std::lock_guard data(dataMutex_);
            if (maskView)
                maskPicture_ = tracker_.GetMaskPicture().clone();
            // The snapshot and the times change only on a detection, so Draw keeps showing the
            // last detection while later frames fail.
            if (detected) {
                lastProcessedFrameTime_ = frameTime;
                lastDetectionTime_ = SteadyNow();
                snapshot_.Bands = tracker_.GetBands();
                snapshot_.Result = tracker_.GetResult();
                detectedProbeId_ = tracker_.GetDetectedProbeId();
            }
        } catch (const cv::Exception& e) {
            // Only cv::Exception is caught here; the loop logs it and goes on with the next frame.
            LogError(fmt::format("OpenCV Error: {}", e.what()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void CameraProbeDetector::Draw(Vector<float, 2> position, Vector<float, 2> size)
{
    // Read once, so the picture and the overlay colours follow the same mode.
    const bool maskView = maskView_.load();
    if (maskView) {
        cv::Mat rgb;
        {
            std::lock_guard lock(dataMutex_);
            // Converting into a new Mat inside the lock lets the texture upload run without the
            // lock.
            if (!maskPicture_.empty())
                cv::cvtColor(maskPicture_, rgb, cv::COLOR_BGR2RGB);
        }
        // The memcpy needs one contiguous block of 3-channel 8-bit pixels; without any mask, the
        // rectangle is painted black.
        if (rgb.empty() || !rgb.isContinuous()) {
            Graphics::SetColor(0.0f, 0.0f, 0.0f, 1.0f);
            Graphics::DrawRectangle(position, size);
        } else {
            Image image(static_cast<unsigned>(rgb.cols), static_cast<unsigned>(rgb.rows), 3, PixelFormat::U8);
            std::memcpy(image.GetData(), rgb.data, image.GetByteSize());
            // A new texture is built from the mask on every draw.
            const auto texture = std::make_shared<ImageTexture>(image, false);
            Graphics::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
            // The scale maps picture pixels onto the rectangle; for example, 640 columns drawn 320
            // wide give 0.5.
            Graphics::DrawTexture(texture, position, 0.0f,
                                  Vector<float, 2>{{size.x() / static_cast<float>(rgb.cols),
                                                    size.y() / static_cast<float>(rgb.rows)}},
                                  Vector<float, 2>{{0.0f, 0.0f}});
        }
    } else {
        Graphics::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
        camera_->Draw(position, size);
    }

    // Held for the whole overlay, so the snapshot cannot change halfway through drawing.
    std::lock_guard lock(dataMutex_);
    const ProbeResult& result = snapshot_.Result;
    if (result.ProbeId != -1) {
        if (const auto tip = ProbeTipDistance(result.ProbeId)) {
            // The tip turns red whenever the current status is non-zero, even though the snapshot
            // still holds the last detection.
            if (status_.load() != 0)
                Graphics::SetColor(1.0f, 0.0f, 0.0f, 1.0f);
            else
                Graphics::SetColor(0.0f, 0.5f, 1.0f, 1.0f);
            Square(position, size, result.OriginNormalised + *tip * result.StepNormalised);
        }
    }
    if (maskView)
        Graphics::SetColor(0.0f, 1.0f, 0.0f, 1.0f);
    else
        Graphics::SetColor(1.0f, 1.0f, 1.0f, 0.2f);
    // Marks the candidates of all three bands.
    for (const Band& band : snapshot_.Bands)
        for (const EllipseCandidate& candidate : band.Candidates)
            Square(position, size, candidate.NormalisedCentre);
    // Marks three points: origin, origin + step and origin + 2 x step.
    if (result.Found)
        for (int k = 0; k < 3; ++k)
            Square(position, size, result.OriginNormalised + static_cast<float>(k) * result.StepNormalised);
}

} // namespace qel
