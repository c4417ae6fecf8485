/*
 * Computes sizer layouts: first the main-axis lengths from cleaned minimums and weights, then
 * rectangles laid end to end from the padded origin. Each child gets its minimum plus a weighted
 * share of the leftover, with scaled minimums as the fallback.
 */
#include "UIModel/Graphics/SizerLayout.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qel {

namespace {

float NonNegative(float value) noexcept
{
    // Also maps NaN and infinities to zero, so no later sum or division sees them.
    return std::isfinite(value) && value > 0.0f ? value : 0.0f;
}

// Main-axis lengths of the children of a sizer whose inner main axis is
// length long.
std::vector<float> MainAxisLengths(std::span<const SizerChild> children, float length)
{
    const std::size_t n = children.size();
    std::vector<float> minimums(n);
    std::vector<float> weights(n);
    float weightSum = 0.0f;
    float minimumSum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        minimums[i] = NonNegative(children[i].minimumSize);
        weights[i] = NonNegative(children[i].weight);
        weightSum += weights[i];
        minimumSum += minimums[i];
    }

    // A negative rest means the minimums overflow the axis, and that case takes the fallback
    // below.
    const float rest = length - minimumSum;
    std::vector<float> shares(n, 0.0f);
    float shareSum = 0.0f;
    if (weightSum > 0.0f && length > 0.0f) {
        for (std::size_t i = 0; i < n; ++i) {
            // Example: length 400, equal weights, minimums 100 and 0 give shares 0.25 and 0.5.
            shares[i] = std::clamp(weights[i] / weightSum - minimums[i] / length, 0.0f, 1.0f);
            shareSum += shares[i];
        }
    }

    std::vector<float> lengths(n);
    // Shares are renormalised to sum to one, so the lengths fill the axis: the example above gets
    // rest 300 and lengths 100+100 and 0+200.
    if (shareSum > 0.0f && rest >= 0.0f) {
        for (std::size_t i = 0; i < n; ++i)
            lengths[i] = minimums[i] + shares[i] / shareSum * rest;
        return lengths;
    }
    // No share to give: the minimums, squeezed into the room when they
    // exceed it (a minimised window has no room at all).
    const float scale = minimumSum > length && minimumSum > 0.0f ? std::max(length, 0.0f) / minimumSum : 1.0f;
    // Example: minimums 300 and 100 in a length of 200 scale by 0.5 to 150 and 50; a negative
    // length gives zeros.
    for (std::size_t i = 0; i < n; ++i)
        lengths[i] = minimums[i] * scale;
    return lengths;
}

} // namespace

std::vector<SizerRect> LayoutSizer(const SizerRect& area, SizerOrientation orientation, float padding,
                                   std::span<const SizerChild> children)
{
    const float p = NonNegative(padding);
    const Vector<float, 2> origin{{area.position.x() + p, area.position.y() + p}};
    // Padding comes off both sides of each axis; an area smaller than twice the padding leaves an
    // empty inner box.
    const Vector<float, 2> inner{{std::max(NonNegative(area.size.x()) - 2.0f * p, 0.0f),
                                  std::max(NonNegative(area.size.y()) - 2.0f * p, 0.0f)}};
    const std::size_t axis = orientation == SizerOrientation::Horizontal ? 0 : 1;

    const std::vector<float> lengths = MainAxisLengths(children, inner[axis]);
    std::vector<SizerRect> rects(children.size());
    Vector<float, 2> cursor = origin;
    for (std::size_t i = 0; i < children.size(); ++i) {
        rects[i].position = cursor;
        rects[i].size = inner;
        rects[i].size[axis] = lengths[i];
        // Children abut with no gap, and on the cross axis each starts at the padded origin.
        cursor[axis] += lengths[i];
    }
    return rects;
}

} // namespace qel
