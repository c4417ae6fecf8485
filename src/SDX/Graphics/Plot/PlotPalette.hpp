#pragma once

#include "SDX/Base/Vector.hpp"

namespace qel {

// The colours every plot element and data view shares (RGBA 0..1): navy
// behind plots, legends and readouts and at the foot of the views' gradient,
// steel blue at its head, frame blue for frames and tick marks, grid blue for
// grid lines, white for texts.
namespace PlotPalette {
inline constexpr Vector<float, 4> kNavy{{0.0f, 0.0f, 64.0f / 255.0f, 1.0f}};
inline constexpr Vector<float, 4> kSteelBlue{{0.0f, 70.0f / 255.0f, 120.0f / 255.0f, 1.0f}};
inline constexpr Vector<float, 4> kFrameBlue{{0.0f, 120.0f / 255.0f, 170.0f / 255.0f, 1.0f}};
inline constexpr Vector<float, 4> kGridBlue{{0.0f, 120.0f / 255.0f, 170.0f / 255.0f, 128.0f / 255.0f}};
inline constexpr Vector<float, 4> kWhite{{1.0f, 1.0f, 1.0f, 1.0f}};
// The colour scale's six stops, lowest value first, evenly spaced over the
// shown range. The heat-map shaders carry the same values.
inline constexpr Vector<float, 4> kRamp[6] = {
    {{0.0f, 0.0f, 1.0f, 1.0f}}, {{0.0f, 1.0f, 1.0f, 1.0f}}, {{0.0f, 1.0f, 0.0f, 1.0f}},
    {{1.0f, 1.0f, 0.0f, 1.0f}}, {{1.0f, 0.0f, 0.0f, 1.0f}}, {{1.0f, 0.0f, 128.0f / 255.0f, 1.0f}},
};
} // namespace PlotPalette

} // namespace qel
