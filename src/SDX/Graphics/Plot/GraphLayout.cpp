/*
 * Works out the spectrum graph's band, plot and legend rectangles from measured text sizes, keeps
 * labels inside the element, and picks axis tick steps. ComputeGraphLayout first sizes each band
 * from its text and puts the legend at the top right. It then gives up texts one by one while the
 * plot is narrower than 150 or lower than 50 pixels. FindTickStep grows a base step through a
 * ×2.5, ×2, ×2 cycle until the step reaches the minimum spacing.
 */
#include "SDX/Graphics/Plot/GraphLayout.hpp"

#include <cfloat>
#include <cmath>

namespace qel {

GraphLayout ComputeGraphLayout(const GraphLayoutInput& in) noexcept
{
    GraphLayout l;
    const float width = in.size.x();
    const float height = in.size.y();

    // A band with text is the text height plus 20 pixels. Without text (no font, or an empty
    // title) it is a 10-pixel margin.
    l.bottomBand = in.xTitle.y() > 0.0f ? in.xTitle.y() + 20.0f : 10.0f;
    l.leftBand = in.yTitle.y() > 0.0f ? in.yTitle.y() + 20.0f : 10.0f;
    l.topBand = in.title.y() > 0.0f ? in.title.y() + 20.0f : 10.0f;

    if (in.hasSeries) {
        l.legendW = in.widestLegendName + 42.0f;
        l.legendH = in.legendNameHeights + 27.0f;
        l.legendX = width - 10.0f - l.legendW;
        l.legendY = 10.0f;
    } else {
        l.legendX = width;
    }
    // The legend counts as beside the plot only when it reaches below the top band. For example, a
    // 60-pixel legend at y 10 ends at 70, past a 38-pixel top band, so the right band widens to
    // width − legendX + 10.
    l.legendBeside = in.hasSeries && l.legendY + l.legendH >= l.topBand;
    l.rightBand = l.legendBeside ? width - l.legendX + 10.0f : 10.0f;

    l.probeWidth = in.probe.x();
    l.tickLabelWidth = in.probe.x() + 4.0f;
    l.tickLabelHeight = in.probe.y() + 4.0f;

    l.plotX = l.tickLabelWidth + l.leftBand + 6.0f;
    l.plotW = width - l.rightBand - l.plotX;
    // Each narrowing step reuses the values of the one before. Putting legendX at width makes
    // LegendShown false.
    if (l.plotW < 150.0f && l.legendBeside) {
        l.legendX = width;
        l.rightBand = 10.0f;
        l.plotW = width - 10.0f - l.plotX;
    }
    if (l.plotW < 150.0f) {
        l.showYTitle = false;
        l.leftBand = 10.0f;
        l.plotX = l.tickLabelWidth + 16.0f;
        l.plotW = width - l.rightBand - l.plotX;
    }
    if (l.plotW < 150.0f) {
        l.showYTickLabels = false;
        l.plotX = 10.0f;
        l.plotW = width - 20.0f;
    }
    // As a last resort the plot takes the full width, even if that is still below 150.
    if (l.plotW < 150.0f) {
        l.plotX = 0.0f;
        l.plotW = width;
    }

    l.plotY = l.topBand;
    // The X tick labels need their probe height plus 4, and a further 6-pixel gap below the plot.
    const float labels = l.tickLabelHeight + 6.0f;
    float rest = height - l.bottomBand - labels;
    l.plotH = rest - l.topBand;
    if (l.plotH < 50.0f) {
        l.showTitle = false;
        l.topBand = 10.0f;
        l.plotY = 10.0f;
        l.plotH = rest - 10.0f;
    }
    if (l.plotH < 50.0f) {
        l.showXTitle = false;
        l.bottomBand = 10.0f;
        rest = height - 10.0f - labels;
        l.plotH = rest - 10.0f;
    }
    if (l.plotH < 50.0f) {
        l.showXTickLabels = false;
        l.plotH = height - 20.0f;
    }
    if (l.plotH < 50.0f) {
        l.plotY = 0.0f;
        l.plotH = height;
    }
    return l;
}

float KeepLabelInside(float wanted, float size, float extent) noexcept
{
    // fmax is applied after fmin, so it wins. For example, wanted 590, size 30, extent 600 gives
    // 570.
    return std::fmax(0.0f, std::fmin(wanted, extent - size));
}

std::optional<float> FindTickStep(float fullExtent, float minimumSpacing, float unit) noexcept
{
    if (!std::isfinite(fullExtent) || !std::isfinite(minimumSpacing) || !std::isfinite(unit) || unit <= 0.0f)
        return std::nullopt;
    // For fullExtent 10000, unit 1: floor(10)·1 = 10, so the step is 20; with minimumSpacing 100
    // it goes to 50, then 100, and stops. FLT_MIN keeps the base positive when the extent is under
    // 1000 units.
    float step = 2.0f * std::fmax(FLT_MIN, std::floor(fullExtent * 0.001f / unit) * unit);
    // Each round multiplies by 12.5, so this ends within a few dozen rounds
    // for any finite spacing; an overflow to infinity also ends it.
    while (step < minimumSpacing) {
        step *= 2.5f;
        if (step >= minimumSpacing)
            break;
        step *= 2.0f;
        if (step >= minimumSpacing)
            break;
        step *= 2.0f;
    }
    if (!std::isfinite(step) || step <= 0.0f)
        return std::nullopt;
    return step;
}

} // namespace qel
