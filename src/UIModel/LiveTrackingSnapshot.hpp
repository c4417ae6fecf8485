#pragma once

#include "SDX/App/Task/TaskScheduler.hpp"

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <functional>
#include <optional>

namespace qel {

class Image;

// The live-tracking snapshot: when a live-tracking scan ends over a heat map
// without a picture, the camera's newest frame becomes the board overlay, so
// that the cells lie over the board they were measured on.

// The largest picture a snapshot keeps, in pixels (640 x 480): a larger
// frame is shrunk, keeping its aspect, to at most this many.
inline constexpr std::size_t kSnapshotMaxPixels = 307200;

// The frame (8-bit, three channels in B, G, R order) as an RGB image of at
// most kSnapshotMaxPixels, shrunk by area interpolation; nothing for an
// empty frame or one of another type.
std::optional<Image> MakeSnapshotImage(const cv::Mat& bgrFrame);

// GUI thread. When the run context's options are spatial options without an
// overlay (none, or a reference kept for a missing overlay), the run
// context's node belongs to a project, and one of the task's devices is a
// live-tracking scanner whose camera has a frame: makes an image overlay of
// the frame with the project's next overlay id, appends it to the project's
// overlays, sets it as the options' overlay and emits the options' change
// signal. True when it did.
//   makeContextCurrent: makes the shared OpenGL context current for the
//   overlay's texture upload (the window layer's graphics host); asked only
//   while the engine is loaded. False there takes no snapshot.
bool TakeLiveTrackingSnapshot(const TaskScheduler::Entry& entry, const std::function<bool()>& makeContextCurrent);

} // namespace qel
