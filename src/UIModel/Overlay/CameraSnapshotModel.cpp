/*
 * Lists the system's cameras once, at construction, and lets one of them be opened at a time.
 * UpdatePreview copies the chosen camera's newest frame into a texture unless the preview is
 * frozen, and DrawPreview letterboxes that texture into the view through Fit. SnapshotRefusal
 * checks the camera list before the frame time, and TakeSnapshot keeps the camera's image as the
 * snapshot.
 */
#include "UIModel/Overlay/CameraSnapshotModel.hpp"

#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "UIModel/Scanner/LiveTrackingPageModel.hpp"


namespace qel {

std::optional<CameraSnapshotModel::Letterbox> CameraSnapshotModel::Fit(Vector<float, 2> texture,
                                                                       Vector<float, 2> canvas) noexcept
{
    // The negated tests also refuse NaN sizes, so a zero, negative or NaN picture yields nothing.
    if (!(texture.x() > 0.0f) || !(texture.y() > 0.0f))
        return std::nullopt;
    // The same fit as the live-tracking preview's.
    const PictureRect fit = FitPicture(texture.x(), texture.y(), canvas.x(), canvas.y());
    // One scale serves both axes. For example, a fitted width of 320 for a 640-wide texture gives
    // a scale of 0.5.
    return Letterbox{{{fit.x, fit.y}}, fit.width / texture.x()};
}

CameraSnapshotModel::CameraSnapshotModel() : cameras_(Camera::Enumerate()) {}

CameraSnapshotModel::~CameraSnapshotModel() = default;

bool CameraSnapshotModel::SelectCamera(std::size_t index)
{
    // The previous camera goes first: a device that is chosen again is then
    // opened afresh rather than handed back half-released.
    camera_.reset();
    // The preview is dropped as well, so the old camera's frame is never drawn for the new choice
    // or after a failed choice.
    preview_.reset();
    if (index >= cameras_.size())
        return false;
    camera_ = Camera::Get(cameras_[index].Key);
    // A null answer from Camera::Get leaves camera_ null, so the result is false.
    return camera_ != nullptr;
}

void CameraSnapshotModel::UpdatePreview()
{
    // While frozen, preview_ keeps the texture it last received.
    if (!camera_ || frozen_)
        return;
    camera_->UpdateTexture();
    preview_ = camera_->GetTexture();
}

void CameraSnapshotModel::DrawPreview(Vector<float, 2> canvas) const
{
    if (!preview_)
        return;
    const Vector<int, 2> size = preview_->GetSize();
    const auto box = Fit({{static_cast<float>(size.x()), static_cast<float>(size.y())}}, canvas);
    if (!box)
        return;
    Graphics::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    Graphics::DrawTexture(preview_, box->position, 0.0f, {{box->scale, box->scale}}, {{0.0f, 0.0f}});
}

bool CameraSnapshotModel::HasPicture() const noexcept
{
    // A last frame time of 0 counts as no frame delivered.
    return camera_ && camera_->GetLastFrameTime() != 0;
}

std::optional<std::string_view> CameraSnapshotModel::SnapshotRefusal() const noexcept
{
    // An empty camera list takes precedence over a missing frame.
    if (!CanTakeSnapshot())
        return kNoCameraMessage;
    if (!HasPicture())
        return kNoPictureMessage;
    return std::nullopt;
}

std::shared_ptr<Image> CameraSnapshotModel::TakeSnapshot()
{
    // Without a camera, any earlier snapshot is cleared.
    snapshot_ = camera_ ? camera_->GetImage() : nullptr;
    return snapshot_;
}

} // namespace qel
