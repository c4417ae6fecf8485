#pragma once

#include "SDX/Graphics/Plot/GraphSeriesScale.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace qel {

// Where the spectrum graph's pixel columns lie: the shown frequency range
// (linear values even on a logarithmic axis), the shown amplitude range and
// the plot rectangle in local pixels. A series thinned for one of these
// must be thinned again when any field changes.
struct PlotColumns {
    float xMin = 0.0f, xMax = 0.0f, yMin = 0.0f, yMax = 0.0f;
    float plotX = 0.0f, plotY = 0.0f, plotW = 0.0f, plotH = 0.0f;
    bool logX = false;

    friend bool operator==(const PlotColumns&, const PlotColumns&) = default;
};

// The filled rows of one dense pixel column, as amplitudes.
struct ColumnSpan {
    std::int64_t column = 0;
    float top = 0.0f;
    float bottom = 0.0f;

    friend bool operator==(const ColumnSpan&, const ColumnSpan&) = default;
};

// One filled quad over the whole columns firstColumn to endColumn - 1: its
// x edges on the drawn axis (frequency, or its log10), its y edges as
// amplitudes.
struct ColumnFill {
    std::int64_t firstColumn = 0;
    std::int64_t endColumn = 0;
    float left = 0.0f, right = 0.0f;
    float bottom = 0.0f, top = 0.0f;

    friend bool operator==(const ColumnFill&, const ColumnFill&) = default;
};

// What is left of a series once thinned: the points drawn as line vertices
// (series indices, in drawing order), the segments between them (pairs of
// positions in `points`), the span of each dense column, and the quads that
// draw those spans.
struct ThinnedSeries {
    std::vector<std::uint64_t> points;
    std::vector<std::uint32_t> segments;
    std::vector<ColumnSpan> spans;
    std::vector<ColumnFill> fills;

    void Clear() noexcept
    {
        points.clear();
        segments.clear();
        spans.clear();
        fills.clear();
    }
};

// Up to this many points in one pixel column keep their own segments, which
// cost no more than a span. Past it the segments inside the column are
// drawn as one span: a dense spectrum (20,000 points on 1,000 columns) then
// costs a few quads per column instead of dozens of lines stacked on the
// same pixels, which a software renderer pays for pixel by pixel.
inline constexpr std::uint32_t kDenseColumn = 4;

// Point `index` of a series where the line mesh places it on the drawn
// axis: its frequency, or on a logarithmic axis the log10 of it. The
// thinning chose columns from these positions: line vertices must sit
// exactly there.
float AxisXOf(const GraphSeriesScale& scale, std::uint64_t index, bool logX) noexcept;

// Which points of a series the spectrum graph draws as a line and which
// rows it fills instead, for the pixel columns of one view. Window-free: the
// graph turns the result into its meshes and nothing else.
//
// `values` are the values held (a series may hold fewer than its scale
// names); fewer than two draw nothing. Points the axis cannot place (not
// finite, or 0 Hz and below on a logarithmic axis) and points without a
// finite sample break the line. Where the view has no pixel columns (no
// mappable x range, no amplitude range, a plot narrower than one pixel or
// without height) every point that does not break the line is kept, joined
// to the one before it.
// Otherwise the points are grouped by pixel column in index order:
// - a column of up to kDenseColumn points keeps all of them;
// - a denser one keeps its first and its last point (so the segments to the
//   neighbouring columns stay) and a span over the rows its inner segments
//   light;
// - columns more than one beyond either side of the plot are one bucket per
//   side that keeps its first and last point only (only the segments leaving
//   it can be seen).
// Spans of neighbouring columns share one quad over the rows all of them
// cover while that band stays at least half the widest span; each adds its
// own ends above and below it.
//
// Easy to break, each seen as a pixel more or less than the line through
// every point would light:
// - The mapping follows Draw's transform: the same float axis ends (log10
//   taken in float), then scale and plot origin, here in double so that
//   only the GPU's last bits differ. Another formula moves points across
//   column edges; the graph's recorded-mesh test (GraphSeriesMeshTest)
//   notices.
// - Spans follow the diamond-exit rule of line rasterisation (a pixel lights
//   where the line leaves the diamond inscribed in it): every row whose
//   centre the column's line passes is filled; the rows of its highest and
//   lowest point only where the line passes through their pixel's diamond.
//   The span edges lie a quarter row off a centre so that rounding never
//   moves one onto a row the line left out, and a line that only touches a
//   tip (a flat line on the border of two rows) is taken as missing it: the
//   CPU cannot tell a touch from a near miss the way the GPU rounds.
// - One column beyond either side of the plot still counts as shown: the GPU
//   may round a point there into a shown column, whose segments must stay.
// - The result is only valid for the columns given; a caller must thin again
//   when they change (zoom, size, shown amplitude range).
//
// `out` is cleared first; its capacity is kept, so a live spectrum does not
// allocate for every sweep.
void ThinToColumns(const GraphSeriesScale& scale, std::span<const float> values, const PlotColumns& columns,
                   ThinnedSeries& out);

} // namespace qel
