// Which points of a series the spectrum graph keeps as a line and which
// rows it fills per pixel column, without a context: a table of small
// series whose columns and rows can be counted by hand.
#include "SDX/Graphics/Plot/ColumnThinning.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace qel {

// Readable failures for the results' records.
void PrintTo(const ColumnSpan& s, std::ostream* out)
{
    *out << "{column " << s.column << ", top " << s.top << ", bottom " << s.bottom << "}";
}
void PrintTo(const ColumnFill& f, std::ostream* out)
{
    *out << "{columns " << f.firstColumn << ".." << f.endColumn << ", x " << f.left << ".." << f.right << ", y "
         << f.bottom << ".." << f.top << "}";
}

} // namespace qel

namespace {

using qel::ColumnFill;
using qel::ColumnSpan;
using qel::GraphSeriesScale;
using qel::PlotColumns;
using qel::ThinnedSeries;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 0..100 MHz on 100 columns of one MHz from x = 0, and -100..0 dBm on 100
// rows of one dB from y = 0: point x lies in column floor(x), amplitude v
// on row -v, a row's centre at its half (-50.5 dBm is the centre of row 50).
constexpr PlotColumns kLinear{0.0f, 100.0f, -100.0f, 0.0f, 0.0f, 0.0f, 100.0f, 100.0f, false};

// A few points per column of the linear view: the scale starts half a step
// into column 0, so no point lies on a column edge.
GraphSeriesScale PerColumn(int points, std::uint64_t count)
{
    const float step = 1.0f / static_cast<float>(points);
    return {step / 2.0f, step, count};
}

// Consecutive positions joined: (0, 1), (1, 2), ... up to `count` points.
std::vector<std::uint32_t> Chain(std::uint32_t count)
{
    std::vector<std::uint32_t> segments;
    for (std::uint32_t k = 1; k < count; ++k) {
        segments.push_back(k - 1);
        segments.push_back(k);
    }
    return segments;
}

// The first and the last point of each column of `per` points, joined from
// column to column: positions (1, 2), (3, 4), ...
std::vector<std::uint64_t> Ends(std::uint64_t per, std::uint64_t columns)
{
    std::vector<std::uint64_t> points;
    for (std::uint64_t c = 0; c < columns; ++c) {
        points.push_back(c * per);
        points.push_back(c * per + per - 1);
    }
    return points;
}
std::vector<std::uint32_t> Joints(std::uint32_t columns)
{
    std::vector<std::uint32_t> segments;
    for (std::uint32_t c = 1; c < columns; ++c) {
        segments.push_back(2 * c - 1);
        segments.push_back(2 * c);
    }
    return segments;
}

std::vector<float> Level(std::size_t count, float v)
{
    return std::vector<float>(count, v);
}
std::vector<float> With(std::vector<float> values, std::size_t index, float v)
{
    values[index] = v;
    return values;
}
std::vector<ColumnSpan> Spans(std::int64_t from, std::int64_t to, float top, float bottom)
{
    std::vector<ColumnSpan> spans;
    for (std::int64_t c = from; c < to; ++c)
        spans.push_back({c, top, bottom});
    return spans;
}

struct Case {
    std::string name;
    GraphSeriesScale scale;
    std::vector<float> values;
    PlotColumns columns;
    std::vector<std::uint64_t> points;
    std::vector<std::uint32_t> segments;
    std::vector<ColumnSpan> spans;
    std::vector<ColumnFill> fills;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    const std::vector<float> floor80 = Level(80, -50.5f);

    // 8 points a column on columns 0..9, the floor on the centre of row 50:
    // each column keeps its ends and fills row 50 (edges a quarter row off
    // the centres); the spike's column reaches up to row 10.
    {
        std::vector<ColumnSpan> spans = Spans(0, 10, -50.25f, -50.75f);
        spans[5].top = -10.25f;
        cases.push_back({"a spike of one sample over a flat floor", PerColumn(8, 80), With(floor80, 43, -10.5f),
                         kLinear, Ends(8, 10), Joints(10), spans,
                         // The floor's quad stops at the spike: the band all
                         // three share is less than half the spike's span.
                         {{0, 5, 0.0f, 5.0f, -50.75f, -50.25f},
                          {5, 6, 5.0f, 6.0f, -50.75f, -10.25f},
                          {6, 10, 6.0f, 10.0f, -50.75f, -50.25f}}});
    }
    {
        // The tip lies on row 10 but far from the centre of its pixel
        // (5.06, 10.8 against 5.5, 10.5), and no segment of the column
        // passes that pixel's diamond: the line leaves row 10 out.
        std::vector<ColumnSpan> spans = Spans(0, 10, -50.25f, -50.75f);
        spans[5].top = -10.75f;
        cases.push_back({"a spike whose tip misses its pixel's diamond", PerColumn(8, 80), With(floor80, 40, -10.8f),
                         kLinear, Ends(8, 10), Joints(10), spans,
                         {{0, 5, 0.0f, 5.0f, -50.75f, -50.25f},
                          {5, 6, 5.0f, 6.0f, -50.75f, -10.75f},
                          {6, 10, 6.0f, 10.0f, -50.75f, -50.25f}}});
    }
    {
        // The same tip near the centre of its pixel: row 10 is lit.
        std::vector<ColumnSpan> spans = Spans(0, 10, -50.25f, -50.75f);
        spans[5].top = -10.25f;
        cases.push_back({"a spike whose tip lies in its pixel's diamond", PerColumn(8, 80), With(floor80, 43, -10.8f),
                         kLinear, Ends(8, 10), Joints(10), spans,
                         {{0, 5, 0.0f, 5.0f, -50.75f, -50.25f},
                          {5, 6, 5.0f, 6.0f, -50.75f, -10.25f},
                          {6, 10, 6.0f, 10.0f, -50.75f, -50.25f}}});
    }
    cases.push_back({"a flat floor through the centres of a row", PerColumn(8, 80), floor80, kLinear, Ends(8, 10),
                     Joints(10), Spans(0, 10, -50.25f, -50.75f), {{0, 10, 0.0f, 10.0f, -50.75f, -50.25f}}});
    // A line along the border of rows 49 and 50 only touches the tips of
    // their diamonds: no row is filled; the segments between the columns
    // are all that is drawn of it.
    cases.push_back({"a flat floor on the border of two rows", PerColumn(8, 80), Level(80, -50.0f), kLinear,
                     Ends(8, 10), Joints(10), {}, {}});

    // Up to four points a column keep their own segments; five make a span
    // from the highest row (40) to the lowest (60).
    {
        std::vector<float> zigzag(12);
        for (std::size_t i = 0; i < zigzag.size(); ++i)
            zigzag[i] = i % 2 ? -60.5f : -40.5f;
        cases.push_back({"four points a column keep their segments", PerColumn(4, 12), zigzag, kLinear,
                         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, Chain(12), {}, {}});
        zigzag.resize(10);
        cases.push_back({"five points a column become a span", PerColumn(5, 10), zigzag, kLinear, Ends(5, 2),
                         Joints(2), Spans(0, 2, -40.25f, -60.75f), {{0, 2, 0.0f, 2.0f, -60.75f, -40.25f}}});
    }

    // On 0..4 MHz over 4 columns: points left of x = -1 are one bucket that
    // keeps its first and last point, as are points right of x = 5; those
    // of column -1 and 4, which the GPU may round into the plot, stay.
    {
        PlotColumns narrow = kLinear;
        narrow.xMax = 4.0f;
        narrow.plotW = 4.0f;
        std::vector<std::uint64_t> points{0, 8};
        for (std::uint64_t i = 9; i <= 21; ++i)
            points.push_back(i);
        points.push_back(25);
        cases.push_back({"points beyond the sides of the plot", {-5.25f, 0.5f, 26}, Level(26, -30.5f), narrow,
                         points, Chain(16), {}, {}});
    }

    // Samples that are not finite break the line: the points on either side
    // are not joined, even within one column.
    cases.push_back({"gaps without samples", PerColumn(4, 8),
                     {-50.0f, kNaN, -50.0f, -50.0f, kInf, -50.0f, -50.0f, -50.0f}, kLinear, {0, 2, 3, 5, 6, 7},
                     {1, 2, 3, 4, 4, 5}, {}, {}});

    // 1..100 MHz on a logarithmic axis of 20 columns, 10 a decade: point i
    // lies in column floor(10 log10 i). 0 Hz cannot be placed and breaks the
    // line; 1 to 19 MHz keep their points (up to four a column, 10 MHz on
    // the edge of column 10 belongs to it); columns 13 (20..25 MHz) to 19
    // (80..99 MHz) are dense, and 100 MHz ends in column 20, one beyond the
    // plot, which still counts as shown.
    {
        const PlotColumns log{1.0f, 100.0f, -100.0f, 0.0f, 0.0f, 0.0f, 20.0f, 100.0f, true};
        std::vector<std::uint64_t> points;
        for (std::uint64_t i = 1; i <= 19; ++i)
            points.push_back(i);
        for (const std::uint64_t i : {20, 25, 26, 31, 32, 39, 40, 50, 51, 63, 64, 79, 80, 99, 100})
            points.push_back(i);
        std::vector<std::uint32_t> segments = Chain(20); // 1 .. 20 MHz
        for (std::uint32_t k = 21; k <= 33; k += 2) {
            segments.push_back(k - 1);
            segments.push_back(k);
        }
        cases.push_back({"a logarithmic axis", {0.0f, 1.0f, 101}, Level(101, -50.5f), log, points, segments,
                         Spans(13, 20, -50.25f, -50.75f), {{13, 20, 1.3f, 2.0f, -50.75f, -50.25f}}});
    }

    // Views without pixel columns: every point that does not break the line
    // is kept and joined to the one before, however dense.
    {
        const std::vector<float> values{-10.0f, -20.0f, -30.0f, kNaN, -50.0f, -60.0f};
        const std::vector<std::uint32_t> segments{0, 1, 1, 2, 3, 4};
        const std::vector<std::uint64_t> points{0, 1, 2, 4, 5};
        const GraphSeriesScale dense = PerColumn(8, 6);
        PlotColumns view = kLinear;
        view.xMax = view.xMin;
        cases.push_back({"an empty view: no frequency range", dense, values, view, points, segments, {}, {}});
        view = kLinear;
        view.yMin = view.yMax;
        cases.push_back({"an empty view: no amplitude range", dense, values, view, points, segments, {}, {}});
        view = kLinear;
        view.plotW = 0.5f;
        cases.push_back({"an empty view: a plot narrower than a pixel", dense, values, view, points, segments, {}, {}});
        view = kLinear;
        view.plotH = 0.0f;
        cases.push_back({"an empty view: a plot without height", dense, values, view, points, segments, {}, {}});
        view = kLinear;
        view.xMax = kNaN;
        cases.push_back({"an empty view: a range that is not a number", dense, values, view, points, segments, {},
                         {}});
        view = kLinear;
        view.logX = true;
        cases.push_back({"an empty view: a logarithmic axis from 0 Hz", {0.0f, 0.125f, 6}, Level(6, -50.0f), view,
                         {1, 2, 3, 4, 5}, Chain(5), {}, {}});
        // The whole series lies left of the plot: one bucket, its first
        // point joined to its last.
        view = kLinear;
        view.xMin = 100.0f;
        view.xMax = 200.0f;
        cases.push_back({"a view beside the data", PerColumn(8, 80), floor80, view, {0, 79}, {0, 1}, {}, {}});
    }
    cases.push_back({"a single value draws nothing", {0.0f, 1.0f, 1}, {-50.0f}, kLinear, {}, {}, {}, {}});
    cases.push_back({"no values draw nothing", {0.0f, 1.0f, 0}, {}, kLinear, {}, {}, {}, {}});
    return cases;
}

TEST(ColumnThinningTest, KeepsTheLinePointsAndFillsTheRowsOfEachCase)
{
    ThinnedSeries out;
    // Left from an earlier series: thinning starts afresh.
    out.points = {7, 7};
    out.spans = {{3, 1.0f, 0.0f}};
    int checked = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        qel::ThinToColumns(c.scale, c.values, c.columns, out);
        EXPECT_EQ(out.points, c.points);
        EXPECT_EQ(out.segments, c.segments);
        EXPECT_EQ(out.spans, c.spans);
        EXPECT_EQ(out.fills, c.fills);
        ++checked;
    }
    EXPECT_EQ(checked, 19);
}

// The vertices sit where the axis places the points: the frequency, or its
// log10 on a logarithmic axis.
TEST(ColumnThinningTest, AxisPositionsOfPoints)
{
    EXPECT_EQ(qel::AxisXOf({-5.0f, 0.5f, 30}, 4, false), -3.0f);
    EXPECT_EQ(qel::AxisXOf({0.0f, 10.0f, 30}, 10, true), 2.0f);
    EXPECT_EQ(qel::AxisXOf({1.0f, 1.0f, 30}, 0, true), 0.0f);
}

} // namespace
