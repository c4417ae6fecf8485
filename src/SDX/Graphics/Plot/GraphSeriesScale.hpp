#pragma once

#include <cstdint>

namespace qel {

// The x positions of a series: point i lies at start + i · step. Two series
// are on the same scale when all three fields are equal.
struct GraphSeriesScale {
    float start = 0.0f;
    float step = 0.0f;
    std::uint64_t count = 0;

    friend bool operator==(const GraphSeriesScale&, const GraphSeriesScale&) = default;
};
static_assert(sizeof(GraphSeriesScale) == 16);

// The frequency of point `index`, in the float arithmetic every part of the
// graph uses for it.
inline float FrequencyOf(const GraphSeriesScale& scale, std::uint64_t index) noexcept
{
    return static_cast<float>(index) * scale.step + scale.start;
}

} // namespace qel
