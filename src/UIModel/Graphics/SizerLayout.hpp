#pragma once

#include "SDX/Base/Vector.hpp"

#include <span>
#include <vector>

namespace qel {

// The arithmetic of the interactive windows' sizers, kept free of any
// toolkit so that it is tested as a table.

enum class SizerOrientation : unsigned {
    Vertical = 0,   // children stacked top to bottom
    Horizontal = 1, // children left to right
};

struct SizerChild {
    float weight = 1.0f;      // relative share of the main axis
    float minimumSize = 0.0f; // pixels reserved on the main axis before the weights share the rest
};

struct SizerRect {
    Vector<float, 2> position;
    Vector<float, 2> size;
    friend bool operator==(const SizerRect&, const SizerRect&) = default;
};

// Places the children of a sizer occupying area, in order along the main
// axis, each spanning the whole inner cross axis (the area less padding on
// all four sides). Each child gets its minimum plus a share of what is left
// after all minimums; a child's share is its normalised weight less the
// fraction of the main axis its minimum already covers (clamped to 0..1).
//
// Where that has no answer - weights summing to zero or less, a main axis of
// no length, minimums that leave no room for any share - each child gets
// its minimum, scaled down proportionally when the minimums do not fit. No
// size is ever negative or NaN (negative or non-finite weights, minimums and
// lengths count as zero).
std::vector<SizerRect> LayoutSizer(const SizerRect& area, SizerOrientation orientation, float padding,
                                   std::span<const SizerChild> children);

} // namespace qel
