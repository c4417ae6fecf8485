#include "UIModel/LiveTrackingSnapshot.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/Node.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "App/Project.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTracking.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Image/Image.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace qel {

std::optional<Image> MakeSnapshotImage(const cv::Mat& bgrFrame)
{
    if (bgrFrame.empty() || bgrFrame.type() != CV_8UC3)
        return std::nullopt;
    cv::Mat frame = bgrFrame;
    const double pixels = static_cast<double>(frame.cols) * static_cast<double>(frame.rows);
    if (pixels > static_cast<double>(kSnapshotMaxPixels)) {
        const double factor = std::sqrt(static_cast<double>(kSnapshotMaxPixels) / pixels);
        // Rounded down, so that the result never exceeds the limit.
        int width = std::max(1, static_cast<int>(std::floor(frame.cols * factor)));
        int height = std::max(1, static_cast<int>(std::floor(frame.rows * factor)));
        while (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kSnapshotMaxPixels)
            (width >= height ? width : height) -= 1;
        cv::Mat shrunk;
        cv::resize(frame, shrunk, cv::Size(width, height), 0.0, 0.0, cv::INTER_AREA);
        frame = shrunk;
    }
    cv::Mat rgb;
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);

    Image image(static_cast<unsigned>(rgb.cols), static_cast<unsigned>(rgb.rows), 3, PixelFormat::U8);
    const std::size_t rowBytes = static_cast<std::size_t>(rgb.cols) * 3;
    for (int row = 0; row < rgb.rows; ++row)
        std::memcpy(image.GetData() + static_cast<std::size_t>(row) * image.GetRowSize(), rgb.ptr(row), rowBytes);
    return image;
}

bool TakeLiveTrackingSnapshot(const TaskScheduler::Entry& entry, const std::function<bool()>& makeContextCurrent)
{
    const TaskScheduler::RunContext& context = entry.GetRunContext();
    auto* spatial = dynamic_cast<ISpatialDataViewOptions*>(context.options.get());
    // A reference kept for an overlay the project lost is no picture: the
    // snapshot takes its place.
    if (spatial == nullptr || (spatial->BoardOverlay != nullptr && !spatial->BoardOverlay->IsMissing()))
        return false;
    // The overlay must be listed in a project to be saved with it.
    Project* project = context.node ? context.node->GetProject() : nullptr;
    if (project == nullptr)
        return false;

    std::shared_ptr<Camera> camera;
    for (const auto& device : entry.GetTaskDevices()) {
        if (const auto* tracking = dynamic_cast<const LiveTracking*>(device.get())) {
            camera = LiveTracking::FindCamera(tracking->GetCameraName());
            break;
        }
    }
    if (!camera)
        return false;

    cv::Mat frame;
    {
        const auto lock = camera->LockFrame();
        camera->GetFrame().copyTo(frame);
    }
    std::optional<Image> image = MakeSnapshotImage(frame);
    if (!image)
        return false;

    // With the engine loaded the overlay uploads its texture, which needs
    // the shared context current; without a context there is no overlay.
    if (Graphics::IsLoaded() && (!makeContextCurrent || !makeContextCurrent()))
        return false;
    auto overlay = std::make_shared<ImageOverlay>(*image);
    overlay->SetId(project->TakeOverlayId());
    project->GetOverlays().push_back(overlay);
    spatial->BoardOverlay = std::move(overlay);
    spatial->SpatialChanged();
    return true;
}

} // namespace qel
