#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Plot/PlotPalette.hpp"

#include <cstdint>
#include <optional>

namespace qel {

// What the spectrum graph's layout depends on: the element size and the
// measured sizes of its texts (all zero without a font).
struct GraphLayoutInput {
    Vector<float, 2> size{};
    Vector<float, 2> title{};
    Vector<float, 2> xTitle{};
    Vector<float, 2> yTitle{};
    // The tick-label probe "12345.".
    Vector<float, 2> probe{};
    bool hasSeries = false;
    float widestLegendName = 0.0f;
    float legendNameHeights = 0.0f; // sum over the series
};

// The bands around the plot, the plot and legend rectangles and which texts
// fit, in local pixels. When the element is too narrow the legend goes
// first, then the Y title, the Y tick labels and the margins; when it is too
// low the title, the X title, the X tick labels and the margins.
struct GraphLayout {
    float topBand = 0, bottomBand = 0, leftBand = 0, rightBand = 0;
    float probeWidth = 0, tickLabelWidth = 0, tickLabelHeight = 0;
    float plotX = 0, plotY = 0, plotW = 0, plotH = 0;
    float legendX = 0, legendY = 0, legendW = 0, legendH = 0;
    bool legendBeside = false;
    bool showTitle = true, showXTitle = true, showXTickLabels = true;
    bool showYTitle = true, showYTickLabels = true;

    // The legend lies inside the element (a narrow element pushes it out).
    bool LegendShown(float width) const noexcept { return legendW > 0.0f && legendX < width; }
};

GraphLayout ComputeGraphLayout(const GraphLayoutInput& input) noexcept;

// The tick step of an axis: the first of s, 2.5s, 5s, 10s, 25s, ... not below
// minimumSpacing, s being twice fullExtent / 1000 cut to whole units. Empty
// for non-finite or non-positive inputs and results, so that no tick loop
// ever runs on them.
std::optional<float> FindTickStep(float fullExtent, float minimumSpacing, float unit) noexcept;

// Where a label of the given size starts on one axis: at wanted, moved in
// as far as needed to end within the element's extent, and never before 0
// (a label larger than the extent starts at 0). The labels
// drawn at the plot's edges would otherwise reach past the element, where
// the window cuts them.
float KeepLabelInside(float wanted, float size, float extent) noexcept;

// Tick loops stop here: an axis that would need more ticks draws none.
inline constexpr double kMaxTicks = 10000.0;

} // namespace qel
