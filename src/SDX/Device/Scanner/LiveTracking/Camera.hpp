#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Device/Scanner/LiveTracking/CameraSource.hpp"
#include "SDX/System/WorkerThread.hpp"

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace qel {

class Image;
class ImageTexture;

// Live pictures of one video-capture device: a thread "SDX2: Camera" opens
// the device, configures it and grabs a frame every 10 ms into a frame
// buffer that the probe detector, the live-tracking scanner and the GUI
// read. One camera object exists per camera key at a time (Get); it lives as
// long as somebody holds it.
//
// Locking: the capture thread writes the frame, its size and its time under
// the frame lock exclusively; readers take it shared (LockFrame). The source
// mutex guards the capture source (the thread's grabs, SetExposure from other
// threads) and is taken before the frame lock, never after it. The cache
// lock is taken shared for look-ups and exclusively for creation; under it
// only the environment's lock is taken.
class Camera final {
public:
    enum class State : std::int32_t {
        Failed = 0,  // the device did not open; the thread has ended
        Opening = 1, // the thread is opening the device
        Ready = 2,   // a frame is available
        Open = 3,    // open, no usable frame (yet)
    };

    struct ListEntry {
        std::string Name; // friendly name
        std::string Key;  // the camera key
    };

    // Where cameras are listed and how their sources are made. The defaults
    // are the system's (/sys, /dev, V4L2); tests point them at a fixture tree
    // and a fake source.
    struct Environment {
        std::filesystem::path Sys = "/sys";
        std::filesystem::path Dev = "/dev";
        std::function<std::unique_ptr<ICameraSource>()> MakeSource;
    };
    static void SetEnvironment(Environment environment);

    static std::vector<ListEntry> Enumerate();
    // The live camera of the key, or a new one; empty when no device has the
    // key.
    static std::shared_ptr<Camera> Get(const std::string& key);

    // Starts the capture thread on the device.
    Camera(int deviceIndex, std::string name, std::unique_ptr<ICameraSource> source);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    const std::string& GetName() const noexcept { return name_; }
    int GetDeviceIndex() const noexcept { return deviceIndex_; }
    State GetState() const noexcept { return state_.load(); }

    // Draws the newest frame into the rectangle (GUI thread, context current).
    void Draw(Vector<float, 2> position, Vector<float, 2> size);
    // Uploads a frame newer than the last uploaded one (GUI thread).
    void UpdateTexture();
    const std::shared_ptr<ImageTexture>& GetTexture() const noexcept { return texture_; }

    // The newest frame as an image, red first (a grey frame stays grey);
    // empty before the first frame.
    std::shared_ptr<Image> GetImage() const;

    // Sets the exposure (a power of two of seconds) now, from any thread; the
    // capture thread also applies it when it configures the device.
    void SetExposure(float exposure);
    float GetExposure() const noexcept { return exposure_.load(); }

    // Frame access for the detector and the live-tracking scanner: hold the
    // shared lock while reading the frame and its size.
    std::shared_lock<std::shared_mutex> LockFrame() const { return std::shared_lock(frameLock_); }
    const cv::Mat& GetFrame() const noexcept { return frame_; }
    float GetFrameWidth() const noexcept { return frameWidth_; }
    float GetFrameHeight() const noexcept { return frameHeight_; }
    // Steady-clock time of the newest frame in nanoseconds; 0 before the
    // first. Readable without the lock.
    std::int64_t GetLastFrameTime() const noexcept { return lastFrameTime_.load(); }

private:
    void Capture(std::stop_token stop);
    void Configure();
    void SetProperty(int property, double value);
    void SetExposureProperty();

    const std::string name_;
    const int deviceIndex_;
    std::unique_ptr<ICameraSource> source_;
    // Guards the source's property calls, which SetExposure makes from other
    // threads while the capture thread grabs.
    std::mutex sourceMutex_;
    std::atomic<State> state_{State::Opening};
    std::atomic<float> exposure_{-5.0f};

    mutable std::shared_mutex frameLock_;
    cv::Mat frame_;
    float frameWidth_ = 0.0f;
    float frameHeight_ = 0.0f;
    std::atomic<std::int64_t> lastFrameTime_{0};

    // GUI thread only.
    std::shared_ptr<ImageTexture> texture_;
    std::int64_t lastUploadedTime_ = 0;

    // Last: stopped and joined before the members the capture uses go.
    WorkerThread thread_;
};

} // namespace qel
