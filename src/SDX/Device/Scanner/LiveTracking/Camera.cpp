#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "SDX/System/WorkerThread.hpp"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <fmt/format.h>

#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace qel {

namespace {

// The frame's channels in the order pictures and textures keep them, red
// first (OpenCV keeps colour frames blue first); grey frames as they are.
void ToPictureOrder(const cv::Mat& frame, cv::Mat& out)
{
    if (frame.channels() == 3)
        cv::cvtColor(frame, out, cv::COLOR_BGR2RGB);
    else if (frame.channels() == 4)
        cv::cvtColor(frame, out, cv::COLOR_BGRA2RGBA);
    else
        out = frame.clone();
}

struct Cache {
    std::shared_mutex lock;
    std::unordered_map<std::string, std::weak_ptr<Camera>> cameras;
};

Cache& GetCache()
{
    static Cache cache;
    return cache;
}

struct EnvironmentHolder {
    std::mutex lock;
    Camera::Environment environment;
};

EnvironmentHolder& GetEnvironmentHolder()
{
    static EnvironmentHolder holder;
    return holder;
}

Camera::Environment CurrentEnvironment()
{
    EnvironmentHolder& holder = GetEnvironmentHolder();
    std::lock_guard lock(holder.lock);
    return holder.environment;
}

std::int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void Camera::SetEnvironment(Environment environment)
{
    EnvironmentHolder& holder = GetEnvironmentHolder();
    std::lock_guard lock(holder.lock);
    holder.environment = std::move(environment);
}

std::vector<Camera::ListEntry> Camera::Enumerate()
{
    const Environment environment = CurrentEnvironment();
    std::vector<ListEntry> entries;
    for (VideoDevice& device : ListVideoDevices(environment.Sys, environment.Dev))
        entries.push_back({std::move(device.Name), std::move(device.Key)});
    return entries;
}

std::shared_ptr<Camera> Camera::Get(const std::string& key)
{
    Cache& cache = GetCache();
    {
        std::shared_lock lock(cache.lock);
        const auto found = cache.cameras.find(key);
        if (found != cache.cameras.end())
            if (auto camera = found->second.lock())
                return camera;
    }
    std::unique_lock lock(cache.lock);
    auto& slot = cache.cameras[key];
    if (auto camera = slot.lock())
        return camera;

    const Environment environment = CurrentEnvironment();
    for (VideoDevice& device : ListVideoDevices(environment.Sys, environment.Dev)) {
        if (device.Key != key)
            continue;
        auto source = environment.MakeSource ? environment.MakeSource() : MakeV4L2CameraSource();
        if (!source)
            break;
        auto camera = std::make_shared<Camera>(device.Index, std::move(device.Name), std::move(source));
        slot = camera;
        return camera;
    }
    cache.cameras.erase(key);
    return nullptr;
}

Camera::Camera(int deviceIndex, std::string name, std::unique_ptr<ICameraSource> source)
    : name_(std::move(name))
    , deviceIndex_(deviceIndex)
    , source_(std::move(source))
{
    thread_ = WorkerThread(
        "SDX2: Camera", [this](std::stop_token stop) { Capture(stop); },
        [this](const std::exception* error) {
            LogError(fmt::format("OpenCV Error: {}", error != nullptr ? error->what() : "unknown exception"));
            state_ = State::Failed;
        });
}

Camera::~Camera() = default;

void Camera::Capture(std::stop_token stop)
{
    bool opened = false;
    {
        std::lock_guard lock(sourceMutex_);
        opened = source_->Open(deviceIndex_);
    }
    if (!opened) {
        state_ = State::Failed;
        return;
    }
    Configure();
    state_ = State::Open;
    while (!stop.stop_requested()) {
        bool grabbed = false;
        bool retrieved = false;
        bool empty = true;
        {
            std::lock_guard sourceLock(sourceMutex_);
            if (source_->IsOpened())
                grabbed = source_->Grab();
            std::unique_lock frameLock(frameLock_);
            if (grabbed) {
                retrieved = source_->Retrieve(frame_);
                frameWidth_ = static_cast<float>(frame_.cols);
                frameHeight_ = static_cast<float>(frame_.rows);
                empty = frame_.empty();
                if (retrieved && !empty)
                    lastFrameTime_ = SteadyNow();
            }
        }
        if (grabbed && retrieved)
            state_ = empty ? State::Open : State::Ready;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Camera::Configure()
{
    const std::string_view model = CameraModelName(name_);
    if (model == "HD USB Camera" || model == "AX USB2.0") {
        SetProperty(cv::CAP_PROP_FRAME_WIDTH, 1920);
        SetProperty(cv::CAP_PROP_FRAME_HEIGHT, 1080);
        SetProperty(cv::CAP_PROP_BUFFERSIZE, 2);
        SetProperty(cv::CAP_PROP_FPS, 60);
        SetProperty(cv::CAP_PROP_AUTO_EXPOSURE, 0.25);
        SetExposureProperty();
        SetProperty(cv::CAP_PROP_AUTO_WB, 1);
    } else {
        SetProperty(cv::CAP_PROP_FPS, 60);
    }
}

void Camera::SetProperty(int property, double value)
{
    std::lock_guard lock(sourceMutex_);
    source_->Set(property, V4L2PropertyValue(property, value));
}

void Camera::SetExposure(float exposure)
{
    std::lock_guard lock(sourceMutex_);
    exposure_ = exposure;
    source_->Set(cv::CAP_PROP_EXPOSURE, V4L2PropertyValue(cv::CAP_PROP_EXPOSURE, exposure));
}

// Reads the exposure under the source's lock: a SetExposure that came
// between reading it and writing it would otherwise be overwritten by the
// older value.
void Camera::SetExposureProperty()
{
    std::lock_guard lock(sourceMutex_);
    source_->Set(cv::CAP_PROP_EXPOSURE, V4L2PropertyValue(cv::CAP_PROP_EXPOSURE, exposure_.load()));
}

std::shared_ptr<Image> Camera::GetImage() const
{
    cv::Mat rgb;
    {
        const auto lock = LockFrame();
        if (frame_.empty())
            return nullptr;
        ToPictureOrder(frame_, rgb);
    }
    if (rgb.depth() != CV_8U || !rgb.isContinuous())
        return nullptr;
    auto image = std::make_shared<Image>(static_cast<unsigned>(rgb.cols), static_cast<unsigned>(rgb.rows),
                                         static_cast<unsigned>(rgb.channels()), PixelFormat::U8);
    std::memcpy(image->GetData(), rgb.data, image->GetByteSize());
    return image;
}

void Camera::UpdateTexture()
{
    const std::int64_t frameTime = lastFrameTime_.load();
    if (frameTime == lastUploadedTime_)
        return;
    lastUploadedTime_ = frameTime;
    cv::Mat rgb;
    {
        const auto lock = LockFrame();
        if (frame_.empty() || frame_.depth() != CV_8U || frame_.channels() > 4)
            return;
        if (!texture_ || texture_->GetWidth() != frame_.cols || texture_->GetHeight() != frame_.rows ||
            texture_->GetChannels() != static_cast<unsigned>(frame_.channels())) {
            const auto channels = static_cast<unsigned>(frame_.channels());
            texture_ = std::make_shared<ImageTexture>(static_cast<unsigned>(frame_.cols),
                                                      static_cast<unsigned>(frame_.rows), channels, PixelFormat::U8);
            texture_->SetSwizzle(PictureSwizzle(channels));
        }
        ToPictureOrder(frame_, rgb);
    }
    texture_->UpdateRegion(rgb.data, 0, 0, rgb.cols, rgb.rows, rgb.channels(), PixelFormat::U8);
}

void Camera::Draw(Vector<float, 2> position, Vector<float, 2> size)
{
    UpdateTexture();
    if (!texture_)
        return;
    const Vector<float, 2> scale{{size.x() / static_cast<float>(texture_->GetWidth()),
                                  size.y() / static_cast<float>(texture_->GetHeight())}};
    Graphics::DrawTexture(texture_, position, 0.0f, scale, Vector<float, 2>{{0.0f, 0.0f}});
}

} // namespace qel
