/*
 * Turns the camera list, the exposure slider and picture sizes into what the live-tracking tab
 * shows; each function stands alone and keeps no state.
 */
#include "UIModel/Scanner/LiveTrackingPageModel.hpp"

#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"

#include <algorithm>
#include <cmath>

namespace qel {

std::vector<DeviceChoice> ListCameraChoices()
{
    std::vector<DeviceChoice> choices{{"None", {}}};
    for (auto& entry : Camera::Enumerate())
        choices.push_back({std::move(entry.Name), std::move(entry.Key)});
    return choices;
}

int SliderFromExposure(float exposure) noexcept
{
    // The slider's own starting position stands for an unreadable value.
    if (!std::isfinite(exposure))
        return 5;
    // Truncates before clamping: exposure -5.7 gives position 4, and ExposureFromSlider(4) gives
    // -6 back, not -5.7; exposure -12 gives -2, clamped to 0.
    const float position = std::trunc(exposure + 10.0f);
    return static_cast<int>(std::clamp(position, static_cast<float>(kExposureSliderMin),
                                       static_cast<float>(kExposureSliderMax)));
}

float ExposureFromSlider(int position) noexcept
{
    return static_cast<float>(position - 10);
}

PictureRect FitPicture(float w, float h, float W, float H) noexcept
{
    if (!(w > 0.0f && h > 0.0f && W > 0.0f && H > 0.0f))
        return {};
    // Scales by the tighter ratio: a 640 x 480 picture in a 320 x 320 canvas gives s = 0.5, so 320
    // x 240 placed at (0, 40).
    const float s = std::min(W / w, H / h);
    return {(W - w * s) / 2.0f, (H - h * s) / 2.0f, w * s, h * s};
}

} // namespace qel
