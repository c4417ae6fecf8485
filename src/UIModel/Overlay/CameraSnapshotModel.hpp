#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qel {

class Image;
class ImageTexture;

// What the camera snapshot dialog does, without a window: the cameras the
// system lists, the chosen one, its live preview (held still while the user
// is asked about a snapshot) and the frame taken. The dialog binds it to its
// controls; tests drive it with the cameras' fake capture source.
//
// GUI thread only; the preview's texture and drawing need the shared context
// current. The chosen camera keeps capturing on its own thread while it is
// held here.
class CameraSnapshotModel final {
public:
    // Shown when "Take Snapshot" finds no picture to take.
    static constexpr std::string_view kNoPictureMessage = "No camera picture is available yet.";
    // Shown in the dialog, with "Take Snapshot" greyed, when the system
    // lists no camera: no picture will come, however long the user waits.
    // The list is read when the dialog opens.
    static constexpr std::string_view kNoCameraMessage =
        "No camera is connected. Connect a camera, then open this dialog again.";

    // Where a picture of texture size lies in a view of canvas size: the
    // largest scale that shows all of it, centred (letterboxed). Nothing for
    // an empty picture.
    struct Letterbox {
        Vector<float, 2> position;
        float scale = 0.0f;
    };
    static std::optional<Letterbox> Fit(Vector<float, 2> texture, Vector<float, 2> canvas) noexcept;

    // Lists the cameras (qel::Camera::Enumerate); none is chosen.
    CameraSnapshotModel();
    ~CameraSnapshotModel();
    CameraSnapshotModel(const CameraSnapshotModel&) = delete;
    CameraSnapshotModel& operator=(const CameraSnapshotModel&) = delete;

    const std::vector<Camera::ListEntry>& GetCameras() const noexcept { return cameras_; }
    // Opens the camera at that list position and releases the one chosen
    // before; false, with no camera chosen, when the position is not in the
    // list or the device is gone.
    bool SelectCamera(std::size_t index);
    const std::shared_ptr<Camera>& GetCamera() const noexcept { return camera_; }

    // While frozen the preview keeps showing the frame it shows now.
    void SetFrozen(bool frozen) noexcept { frozen_ = frozen; }
    bool IsFrozen() const noexcept { return frozen_; }

    // Unless frozen, uploads the chosen camera's newest frame and shows it.
    void UpdatePreview();
    const std::shared_ptr<ImageTexture>& GetPreview() const noexcept { return preview_; }
    // The preview letterboxed into the view (pixel projection of its size,
    // already cleared by the caller); nothing without a preview.
    void DrawPreview(Vector<float, 2> canvas) const;

    // Whether the chosen camera has delivered a frame: without one there is
    // nothing to take.
    bool HasPicture() const noexcept;
    // Whether "Take Snapshot" can ever take something here: the system
    // lists a camera. False greys the button.
    bool CanTakeSnapshot() const noexcept { return !cameras_.empty(); }
    // Why "Take Snapshot" takes nothing now (kNoCameraMessage,
    // kNoPictureMessage); nothing when there is a picture to take.
    std::optional<std::string_view> SnapshotRefusal() const noexcept;
    // Keeps a copy of the chosen camera's newest frame as the snapshot and
    // answers it; null (and no snapshot) when there is no picture.
    std::shared_ptr<Image> TakeSnapshot();
    const std::shared_ptr<Image>& GetSnapshot() const noexcept { return snapshot_; }

private:
    std::vector<Camera::ListEntry> cameras_;
    std::shared_ptr<Camera> camera_;
    std::shared_ptr<ImageTexture> preview_;
    std::shared_ptr<Image> snapshot_;
    bool frozen_ = false;
};

} // namespace qel
