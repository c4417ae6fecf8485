#include "SDX/Graphics/Plot/Graph.hpp"
#include "SDX/Graphics/Plot/GraphLayout.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

using qel::ComputeGraphLayout;
using qel::FindTickStep;
using qel::GraphLayoutInput;

// Texts 20 px high, the probe 50 px wide, a legend of two 60-px names: the
// bands are 40 px, the legend 102 × 67 at width − 112, the tick labels 54 ×
// 24, so plotX = 100 and plotW = width − 222 until the fallbacks start.
GraphLayoutInput Measured(float width, float height)
{
    GraphLayoutInput in;
    in.size = {{width, height}};
    in.title = {{120.0f, 20.0f}};
    in.xTitle = {{150.0f, 20.0f}};
    in.yTitle = {{150.0f, 20.0f}};
    in.probe = {{50.0f, 20.0f}};
    in.hasSeries = true;
    in.widestLegendName = 60.0f;
    in.legendNameHeights = 40.0f;
    return in;
}

TEST(GraphLayoutTest, NarrowElementsDropLegendThenYTitleThenTickLabelsThenMargins)
{
    struct Case {
        float width;
        bool legend, yTitle, yTickLabels;
        float plotX, plotW;
    };
    const Case cases[] = {
        {800.0f, true, true, true, 100.0f, 578.0f},
        {372.0f, true, true, true, 100.0f, 150.0f},  // exactly enough
        {371.0f, false, true, true, 100.0f, 261.0f}, // legend leaves
        {259.0f, false, false, true, 70.0f, 179.0f}, // then the Y title
        {229.0f, false, false, false, 10.0f, 209.0f},
        {169.0f, false, false, false, 0.0f, 169.0f}, // then every margin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const auto l = ComputeGraphLayout(Measured(c.width, 600.0f));
        EXPECT_EQ(l.LegendShown(c.width), c.legend);
        EXPECT_EQ(l.showYTitle, c.yTitle);
        EXPECT_EQ(l.showYTickLabels, c.yTickLabels);
        EXPECT_FLOAT_EQ(l.plotX, c.plotX);
        EXPECT_FLOAT_EQ(l.plotW, c.plotW);
        // The vertical direction is untouched by the width.
        EXPECT_TRUE(l.showTitle && l.showXTitle && l.showXTickLabels);
        EXPECT_FLOAT_EQ(l.plotY, 40.0f);
        EXPECT_FLOAT_EQ(l.plotH, 490.0f);
        if (c.legend) {
            EXPECT_FLOAT_EQ(l.legendX, c.width - 112.0f);
            EXPECT_FLOAT_EQ(l.legendW, 102.0f);
            EXPECT_FLOAT_EQ(l.legendH, 67.0f);
            // The plot ends left of the legend.
            EXPECT_LE(l.plotX + l.plotW, l.legendX);
        }
    }
}

TEST(GraphLayoutTest, LowElementsDropTitleThenXTitleThenTickLabelsThenMargins)
{
    struct Case {
        float height;
        bool title, xTitle, xTickLabels;
        float plotY, plotH;
    };
    const Case cases[] = {
        {600.0f, true, true, true, 40.0f, 490.0f},
        {160.0f, true, true, true, 40.0f, 50.0f},
        {159.0f, false, true, true, 10.0f, 79.0f},
        {129.0f, false, false, true, 10.0f, 79.0f},
        {99.0f, false, false, false, 10.0f, 79.0f},
        {69.0f, false, false, false, 0.0f, 69.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        const auto l = ComputeGraphLayout(Measured(800.0f, c.height));
        EXPECT_EQ(l.showTitle, c.title);
        EXPECT_EQ(l.showXTitle, c.xTitle);
        EXPECT_EQ(l.showXTickLabels, c.xTickLabels);
        EXPECT_FLOAT_EQ(l.plotY, c.plotY);
        EXPECT_FLOAT_EQ(l.plotH, c.plotH);
        EXPECT_TRUE(l.showYTitle && l.showYTickLabels);
    }
}

TEST(GraphLayoutTest, WithoutSeriesOrFontTheBandsAreBareMargins)
{
    GraphLayoutInput noSeries = Measured(800.0f, 600.0f);
    noSeries.hasSeries = false;
    auto l = ComputeGraphLayout(noSeries);
    EXPECT_FALSE(l.LegendShown(800.0f));
    EXPECT_FLOAT_EQ(l.rightBand, 10.0f);
    EXPECT_FLOAT_EQ(l.plotW, 690.0f);

    // No font: every text measures zero, the bands fall back to 10 px and
    // the tick-label boxes to their 4-px padding.
    GraphLayoutInput bare;
    bare.size = {{800.0f, 600.0f}};
    l = ComputeGraphLayout(bare);
    EXPECT_FLOAT_EQ(l.plotX, 20.0f);
    EXPECT_FLOAT_EQ(l.plotW, 770.0f);
    EXPECT_FLOAT_EQ(l.plotY, 10.0f);
    EXPECT_FLOAT_EQ(l.plotH, 600.0f - 10.0f - 10.0f - 10.0f);
}

TEST(GraphLayoutTest, StepSearchTakesTheFirstCandidateNotBelowTheSpacing)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float extent, spacing, unit;
        std::optional<float> step;
    };
    // With extent 1000 and unit 1 the candidates are 2, 5, 10, 20, 50, 100.
    const Case cases[] = {
        {1000.0f, 0.0f, 1.0f, 2.0f},
        {1000.0f, 2.0f, 1.0f, 2.0f},
        {1000.0f, 3.0f, 1.0f, 5.0f},
        {1000.0f, 6.0f, 1.0f, 10.0f},
        {1000.0f, 11.0f, 1.0f, 20.0f},
        {1000.0f, 21.0f, 1.0f, 50.0f},
        {1000.0f, 51.0f, 1.0f, 100.0f},
        // The start is cut to whole units: 0.0035 · 1000 / 1 → 3 · 2 = 6.
        {3500.0f, 7.0f, 1.0f, 15.0f},
        // No loop runs on values that cannot end it.
        {inf, 1.0f, 1.0f, std::nullopt},
        {1000.0f, inf, 1.0f, std::nullopt},
        {1000.0f, nan, 1.0f, std::nullopt},
        {nan, 1.0f, 1.0f, std::nullopt},
        {1000.0f, 1.0f, 0.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.extent) + " / " + std::to_string(c.spacing));
        const auto step = FindTickStep(c.extent, c.spacing, c.unit);
        ASSERT_EQ(step.has_value(), c.step.has_value());
        if (step) {
            EXPECT_FLOAT_EQ(*step, *c.step);
        }
    }
    // An empty extent starts from the smallest float and still climbs to
    // the spacing in a bounded number of rounds.
    const auto tiny = FindTickStep(0.0f, 1.0f, 1.0f);
    ASSERT_TRUE(tiny.has_value());
    EXPECT_GE(*tiny, 1.0f);
    EXPECT_LT(*tiny, 2.5f);
}

TEST(GraphLayoutTest, IndexOfClampsRoundsAndNeverUnderflows)
{
    using qel::GraphSeriesScale;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        GraphSeriesScale scale;
        float x;
        std::uint64_t index;
    };
    const Case cases[] = {
        {{0.0f, 1.0f, 0}, 5.0f, 0},       // no points: count − 1 is never taken
        {{10.0f, 0.0f, 50}, 12.0f, 0},    // no step
        {{10.0f, 0.5f, 21}, 5.0f, 0},     // below the first point
        {{10.0f, 0.5f, 21}, 99.0f, 20},   // above the last one
        {{10.0f, 0.5f, 21}, 11.25f, 3},   // half a step rounds away from zero
        {{10.0f, 0.5f, 21}, 11.24f, 2},
        {{10.0f, 0.5f, 21}, nan, 0},
        {{0.0f, 1.0f, 1}, 7.0f, 0},       // a single point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(qel::IndexOf(c.scale, c.x), c.index);
    }
}

} // namespace
