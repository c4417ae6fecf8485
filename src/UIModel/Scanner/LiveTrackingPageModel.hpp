#pragma once

// The arithmetic and lists of the "Live Tracking" tab, free of windows: the
// camera choices, the exposure on the slider, the mode entries and where the
// camera picture lies in the preview.

#include "UIModel/Scanner/ScannerPageModel.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace qel {

// "None" (empty key), then every video-capture device in the order the
// system lists them: friendly name, camera key.
std::vector<DeviceChoice> ListCameraChoices();

// The slider shows the exposure (a power of two of seconds, -10 .. -3) as
// exposure + 10, truncated toward zero, within 0 .. 7.
inline constexpr int kExposureSliderMin = 0;
inline constexpr int kExposureSliderMax = 7;
int SliderFromExposure(float exposure) noexcept;
float ExposureFromSlider(int position) noexcept;

// "Mode Selection": index 1 is the detector's alternate mode.
inline constexpr std::array<std::string_view, 2> kProbeModeLabels = {"Standard probe", "Second probe model"};

// A picture of w x h fitted into a canvas of W x H, aspect kept, centred.
struct PictureRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    friend bool operator==(const PictureRect&, const PictureRect&) = default;
};
// Empty (all zero) when either size is not positive.
PictureRect FitPicture(float w, float h, float W, float H) noexcept;

} // namespace qel
