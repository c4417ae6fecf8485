#include "GraphTestSupport.hpp"

#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"
#include "SDX/Graphics/Plot/GraphLayout.hpp"
#include "SDX/Graphics/Text.hpp"
#include "common/TempDir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using qel::Graph;
using qel::GraphLabel;
using qel::GraphPoint;
using qel::GraphSeriesScale;
using sondrake::test::GraphTest;
using sondrake::test::IsNavy;
using sondrake::test::IsYellow;

// Quads in the axes mesh (six indices each).
unsigned AxesQuads(const Graph& graph)
{
    return graph.GetAxesMesh() ? graph.GetAxesMesh()->GetDrawCount() / 6 : 0;
}

bool HasLabel(const Graph& graph, const std::string& text)
{
    const auto& labels = graph.GetAxesLabels();
    return std::any_of(labels.begin(), labels.end(), [&](const GraphLabel& l) { return l.text == text; });
}

TEST_F(GraphTest, LinearAxisEndLabelsAreWholeNumbersAndInnerLabelsKeepClearOfThem)
{
    std::vector<float> values;
    auto graph = MakeGraph(values);
    graph->SetDataXMin(10.0f);
    graph->SetDataXMax(110.0f);
    DrawFrame(*graph);
    const auto& l = graph->GetLayout();
    // The spacing the probe asks for must lie between the 10 and 20 MHz
    // candidates for the ticks below; it does for a 16-px font.
    const float spacing = 100.0f / l.plotW * l.probeWidth;
    ASSERT_GT(spacing, 10.0f);
    ASSERT_LE(spacing, 20.0f);

    const float bottom = l.plotY + l.plotH;
    std::vector<std::string> inner;
    bool lowEnd = false;
    bool highEnd = false;
    for (const GraphLabel& label : graph->GetAxesLabels()) {
        if (label.position.y() == std::floor(bottom + 10.0f)) {
            // The end labels: xMin and xMax printed whole, centred on the ends.
            if (label.text == "10") {
                lowEnd = true;
                EXPECT_EQ(label.position.x(), std::floor(l.plotX - label.width / 2.0f));
            } else if (label.text == "110") {
                highEnd = true;
                EXPECT_EQ(label.position.x(), std::floor(l.plotX + l.plotW - label.width / 2.0f));
            } else {
                ADD_FAILURE() << "unexpected end label " << label.text;
            }
        } else if (label.position.y() == std::floor(std::floor(bottom) + 8.0f)) {
            inner.push_back(label.text);
            EXPECT_GT(label.position.x(), l.plotX + l.probeWidth / 2.0f) << label.text;
            EXPECT_LT(label.position.x() + label.width, l.plotX + l.plotW - l.probeWidth / 2.0f) << label.text;
        }
    }
    EXPECT_TRUE(lowEnd);
    EXPECT_TRUE(highEnd);
    // Ticks every 20 MHz, labelled unless the label would reach into an
    // end label's zone (by the font's measures).
    std::vector<std::string> expected;
    for (const int t : {20, 40, 60, 80, 100}) {
        const std::string text = std::to_string(t);
        const float w = font_->MeasureText(text).x();
        const float lx = std::floor(std::floor((float(t) - 10.0f) / 100.0f * l.plotW + l.plotX) - w / 2.0f);
        if (lx > l.plotX + l.probeWidth / 2.0f && lx + w < l.plotX + l.plotW - l.probeWidth / 2.0f)
            expected.push_back(text);
    }
    ASSERT_GE(expected.size(), 4u);
    EXPECT_EQ(inner, expected);
    // The amplitude range -100..0 is already whole steps.
    EXPECT_FLOAT_EQ(graph->GetYMinShown(), -100.0f);
    EXPECT_FLOAT_EQ(graph->GetYMaxShown(), 0.0f);
}

// Every tick label lies inside the element (the window cuts what reaches
// past it: "110" at the end of an axis without a legend beside the plot
// showed as "11"), and the labels under the plot do not overlap.
TEST_F(GraphTest, TickLabelsStayInsideTheElement)
{
    struct Case {
        const char* name;
        float width, height;
        bool series, logX;
        float xMin, xMax;
    };
    const Case cases[] = {
        {"no legend beside the plot", 640, 400, false, false, 10, 110},
        {"five-digit ends", 640, 400, false, false, 0, 10000},
        {"legend pushed out by a narrow element", 260, 400, true, false, 10, 110},
        {"no room for the amplitude labels", 200, 400, true, false, 1000, 1100},
        {"no room for the title", 640, 110, false, false, 10, 110},
        {"logarithmic axis", 640, 400, false, true, 1, 100},
    };
    std::vector<float> values(101, -50.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Graph graph;
        graph.SetSize({{c.width, c.height}});
        graph.SetTitle("Spectral Delta View");
        graph.SetXAxisName("Frequency");
        graph.SetXAxisUnit("MHz");
        graph.SetYAxisName("Ampl Delta");
        graph.SetYAxisUnit("dB");
        if (c.series) {
            graph.AddSeries(1, "Delta", kYellow);
            graph.SetSeriesData(1, {c.xMin, (c.xMax - c.xMin) / 100.0f, values.size()}, values);
        }
        graph.SetDataXMin(c.xMin);
        graph.SetDataXMax(c.xMax);
        graph.SetDataYMin(-100.0f);
        graph.SetDataYMax(0.0f);
        graph.SetLogX(c.logX);
        DrawFrame(graph);
        const auto& l = graph.GetLayout();
        const std::set<std::string> titles = {"Spectral Delta View", "Frequency (MHz)", "Ampl Delta (dB)", "Delta"};
        std::vector<const GraphLabel*> underThePlot;
        bool highEnd = false;
        for (const GraphLabel& label : graph.GetAxesLabels()) {
            if (titles.contains(label.text))
                continue;
            const float height = font_->MeasureText(label.text).y();
            EXPECT_GE(label.position.x(), 0.0f) << label.text;
            EXPECT_LE(label.position.x() + label.width, c.width) << label.text;
            EXPECT_GE(label.position.y(), 0.0f) << label.text;
            EXPECT_LE(label.position.y() + height, c.height) << label.text;
            if (label.position.y() > l.plotY + l.plotH)
                underThePlot.push_back(&label);
            highEnd = highEnd || label.text == fmt::format("{:.0f}", c.xMax);
        }
        EXPECT_TRUE(highEnd);
        ASSERT_GE(underThePlot.size(), 3u);
        for (std::size_t i = 0; i < underThePlot.size(); ++i)
            for (std::size_t j = i + 1; j < underThePlot.size(); ++j) {
                const GraphLabel& a = *underThePlot[i];
                const GraphLabel& b = *underThePlot[j];
                EXPECT_TRUE(a.position.x() + a.width <= b.position.x() || b.position.x() + b.width <= a.position.x())
                    << a.text << " and " << b.text;
            }
    }
}

TEST_F(GraphTest, LogAxisLabelsStandAtLeastFiftyPixelsApart)
{
    std::vector<float> values(100, -50.0f);
    Graph graph;
    graph.SetSize({{float(kWidth), float(kHeight)}});
    graph.AddSeries(1, "Probe", kYellow);
    graph.SetSeriesData(1, {1.0f, 1.0f, values.size()}, values);
    graph.SetDataXMin(1.0f);
    graph.SetDataXMax(100.0f);
    graph.SetDataYMin(-100.0f);
    graph.SetDataYMax(0.0f);
    graph.SetLogX(true);
    DrawFrame(graph);
    const auto& l = graph.GetLayout();
    std::vector<float> ticks;
    const float innerY = std::floor(std::floor(l.plotY + l.plotH) + 8.0f);
    std::vector<float> xs;
    for (const GraphLabel& label : graph.GetAxesLabels()) {
        if (label.position.y() != innerY)
            continue;
        xs.push_back(label.position.x());
        // Each label names a tick placed logarithmically under it.
        const float t = std::stof(label.text);
        ticks.push_back(t);
        const float sx = std::floor(std::log10(t) / 2.0f * l.plotW + l.plotX);
        EXPECT_EQ(label.position.x(), std::floor(sx - label.width / 2.0f)) << label.text;
    }
    ASSERT_GE(xs.size(), 3u);
    EXPECT_GE(xs.front(), 50.0f);
    for (std::size_t i = 1; i < xs.size(); ++i)
        EXPECT_GE(xs[i] - xs[i - 1], 50.0f) << "label " << i;
    // The ticks are linear steps crowding to the right: some labels between
    // the drawn ones were left out.
    bool skipped = false;
    for (std::size_t i = 2; i < ticks.size(); ++i)
        skipped = skipped || (ticks[i] - ticks[i - 1]) != (ticks[1] - ticks[0]);
    EXPECT_TRUE(skipped);
}

TEST_F(GraphTest, OutOfRangeExtentsDrawFramesWithoutTicksAndKeepTheShownAmplitudes)
{
    struct Case {
        const char* name;
        std::function<void(Graph&)> spoil;
    };
    const Case cases[] = {
        {"range below 0 Hz", [](Graph& g) { g.SetDataXMin(-5.0f); }},
        {"range above 1e11", [](Graph& g) { g.SetDataXMax(2e11f); }},
        {"amplitudes below -1e6", [](Graph& g) { g.SetDataYMin(-2e6f); }},
        {"amplitudes above 1e6", [](Graph& g) { g.SetDataYMax(2e6f); }},
        {"not a number", [](Graph& g) { g.SetDataYMax(std::nanf("")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> values;
        auto graph = MakeGraph(values);
        DrawFrame(*graph);
        ASSERT_FLOAT_EQ(graph->GetYMinShown(), -100.0f);
        ASSERT_GT(AxesQuads(*graph), 20u);
        c.spoil(*graph);
        DrawFrame(*graph);
        // Plot and legend backgrounds and their two frames, nothing else.
        EXPECT_EQ(AxesQuads(*graph), 2u + 8u);
        EXPECT_FALSE(HasLabel(*graph, "50"));
        EXPECT_FLOAT_EQ(graph->GetYMinShown(), -100.0f);
        EXPECT_FLOAT_EQ(graph->GetYMaxShown(), 0.0f);
    }
}

TEST_F(GraphTest, AxisNeedingMoreThanTenThousandTicksDrawsOnlyFrameAndEndLabels)
{
    // No font: the probe is 0 px wide, so the X spacing is 0, and a data
    // extent of 0 starts the step at the smallest float: a tick loop over
    // 0..100 without a bound would not end.
    Graph graph;
    graph.SetFont(nullptr);
    graph.SetSize({{float(kWidth), float(kHeight)}});
    graph.SetDataXMin(0.0f);
    graph.SetDataXMax(0.0f);
    graph.SetAutoRange(false);
    graph.SetXMin(0.0f);
    graph.SetXMax(100.0f);
    graph.SetDataYMin(-10.0f);
    graph.SetDataYMax(-10.0f); // no Y ticks either
    DrawFrame(graph);
    // Background, frame and the two end tick marks.
    EXPECT_EQ(AxesQuads(graph), 1u + 4u + 2u);
    EXPECT_TRUE(HasLabel(graph, "0"));
    EXPECT_TRUE(HasLabel(graph, "100"));
    EXPECT_EQ(graph.GetAxesLabels().size(), 2u); // titles measure 0 px: none
}

TEST_F(GraphTest, NonFiniteExtentsDrawFramesAndSettle)
{
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float xMin, xMax, yMin, yMax;
    };
    const Case cases[] = {
        {"x not a number", 0.0f, nan, -100.0f, 0.0f},
        {"x infinite", 0.0f, inf, -100.0f, 0.0f},
        {"y not a number", 0.0f, 100.0f, nan, 0.0f},
        {"y infinite", 0.0f, 100.0f, -inf, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> values;
        auto graph = MakeGraph(values);
        graph->SetDataXMin(c.xMin);
        graph->SetDataXMax(c.xMax);
        graph->SetDataYMin(c.yMin);
        graph->SetDataYMax(c.yMax);
        int redraws = 0;
        graph->RedrawRequested.connect([&] { ++redraws; });
        DrawFrame(*graph);
        // The plot background and frame stand; nothing asks for another
        // frame once the graph has settled.
        EXPECT_GE(AxesQuads(*graph), 5u);
        redraws = 0;
        DrawFrame(*graph);
        graph->OnMouseMove({{100.0f, 100.0f}});
        redraws = 0;
        DrawFrame(*graph);
        EXPECT_EQ(redraws, 0);
        GraphPoint hover;
        if (graph->GetHover(hover)) {
            EXPECT_TRUE(std::isfinite(hover.x));
        }
    }
}

TEST_F(GraphTest, YellowSeriesLandsOnItsPixelsInsideThePlotOnly)
{
    std::vector<float> values;
    auto graph = MakeGraph(values);
    auto image = DrawFrame(*graph);
    const auto& l = graph->GetLayout();
    int checked = 0;
    for (const float f : {10.0f, 35.0f, 80.0f}) {
        const float v = values[static_cast<std::size_t>(f)];
        const float sx = l.plotX + f / 100.0f * l.plotW;
        const float sy = l.plotY + (1.0f - (v + 100.0f) / 100.0f) * l.plotH;
        EXPECT_FLOAT_EQ(graph->ScreenX(f), sx);
        EXPECT_FLOAT_EQ(graph->ScreenY(v), sy);
        EXPECT_TRUE(Near(image, sx, sy, 1, IsYellow)) << f << " MHz";
        // 12 px below the line is background (the slope is under 1 px/px).
        EXPECT_FALSE(Near(image, sx, sy + 12.0f, 1, IsYellow)) << f << " MHz";
        ++checked;
    }
    EXPECT_EQ(checked, 3);

    // Zoomed in, the line is cut at the plot's edges by the scissor.
    graph->SetAutoRange(false);
    graph->SetXMin(40.0f);
    graph->SetXMax(60.0f);
    image = DrawFrame(*graph);
    const float sy50 = graph->ScreenY(values[50]);
    EXPECT_TRUE(Near(image, graph->ScreenX(50.0f), sy50, 1, IsYellow));
    const float outside = l.plotX - 20.0f;
    for (int y = 0; y < kHeight; ++y)
        ASSERT_FALSE(IsYellow(At(image, static_cast<int>(outside), y))) << "row " << y;
}

TEST_F(GraphTest, SeriesMeshesFollowTheirData)
{
    std::vector<float> values;
    auto graph = MakeGraph(values);
    const std::vector<float> one{-42.0f};
    graph->AddSeries(2, "Single", {{0.0f, 1.0f, 0.0f, 1.0f}});
    graph->SetSeriesData(2, {50.0f, 1.0f, 1}, one);
    graph->AddSeries(3, "Empty", {{1.0f, 0.0f, 0.0f, 1.0f}});
    DrawFrame(*graph);

    // One value: no line, but the point answers the pointer.
    ASSERT_NE(graph->FindSeries(2), nullptr);
    EXPECT_EQ(graph->FindSeries(2)->mesh, nullptr);
    ASSERT_NE(graph->FindSeries(1)->mesh, nullptr);
    EXPECT_EQ(graph->FindSeries(1)->mesh->GetDrawCount(), 200u);
    graph->OnMouseMove({{graph->ScreenX(50.0f), graph->ScreenY(-42.0f)}});
    GraphPoint hover;
    ASSERT_TRUE(graph->GetHover(hover));
    EXPECT_EQ(hover.seriesId, 2);
    EXPECT_EQ(hover.index, 0);
    EXPECT_FLOAT_EQ(hover.y, -42.0f);
    EXPECT_TRUE(graph->SelectPoint(2, 0));

    // A series without data keeps its legend entry.
    EXPECT_TRUE(HasLabel(*graph, "Empty"));
    EXPECT_TRUE(HasLabel(*graph, "Single"));

    // Adding an existing id renames and recolours it, keeping the values.
    graph->AddSeries(1, "Renamed", {{0.0f, 0.0f, 1.0f, 1.0f}});
    ASSERT_EQ(graph->FindSeries(1)->values.size(), values.size());
    EXPECT_FLOAT_EQ(graph->FindSeries(1)->values[50], values[50]);
    EXPECT_EQ(graph->FindSeries(1)->colour, (qel::Vector<float, 4>{{0.0f, 0.0f, 1.0f, 1.0f}}));
    graph->ClearSeriesData(1); // the legend is rebuilt: the new name shows
    DrawFrame(*graph);
    EXPECT_TRUE(HasLabel(*graph, "Renamed"));
    EXPECT_EQ(graph->FindSeries(1)->mesh, nullptr);

    // Ids never added are ignored.
    graph->SetSeriesData(99, {0.0f, 1.0f, 1}, one);
    graph->SetSeriesShading(99, 1);
    graph->ClearSeriesData(99);
    EXPECT_FALSE(graph->HasSeries(99));
    EXPECT_EQ(graph->GetSeriesScale(99), GraphSeriesScale{});
}

TEST_F(GraphTest, LogAxisDropsTheSelectionAndPlacesPointsByTheirLogarithm)
{
    std::vector<float> values(100, -50.0f);
    Graph graph;
    graph.SetSize({{float(kWidth), float(kHeight)}});
    graph.AddSeries(1, "Probe", kYellow);
    graph.SetSeriesData(1, {1.0f, 1.0f, values.size()}, values);
    graph.SetDataXMin(1.0f);
    graph.SetDataXMax(100.0f);
    graph.SetDataYMin(-100.0f);
    graph.SetDataYMax(0.0f);
    DrawFrame(graph);
    ASSERT_TRUE(graph.SelectPoint(1, 9));
    graph.SetLogX(true);
    EXPECT_FALSE(graph.HasSelection());
    const auto image = DrawFrame(graph);
    const auto& l = graph.GetLayout();
    // 10 MHz in 1..100 MHz is the middle of a log axis (a quarter of the
    // way on a linear one): the horizontal line reaches it and starts at
    // the left edge.
    const float sy = graph.ScreenY(-50.0f);
    EXPECT_TRUE(Near(image, l.plotX + l.plotW / 2.0f, sy, 1, IsYellow));
    EXPECT_TRUE(Near(image, l.plotX + 2.0f, sy, 1, IsYellow));
    // The same point selected again sits where log10 puts it.
    ASSERT_TRUE(graph.SelectPoint(1, 9));
    GraphPoint selection;
    ASSERT_TRUE(graph.GetSelection(selection));
    EXPECT_NEAR(graph.ScreenX(selection.x), l.plotX + l.plotW / 2.0f, 0.01f);
}

TEST_F(GraphTest, LogAxisOverASpectrumFromZeroHertzStartsAtTheFirstPositivePoint)
{
    std::vector<float> values(101);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = -80.0f + 0.5f * static_cast<float>(i);
    Graph graph;
    graph.SetSize({{float(kWidth), float(kHeight)}});
    graph.AddSeries(1, "Probe", kYellow);
    graph.SetSeriesData(1, {0.0f, 2.0f, values.size()}, values);
    graph.SetDataXMin(0.0f);
    graph.SetDataXMax(200.0f);
    graph.SetDataYMin(-100.0f);
    graph.SetDataYMax(0.0f);
    graph.SetLogX(true);
    const auto image = DrawFrame(graph);
    EXPECT_FLOAT_EQ(graph.GetXMin(), 2.0f);
    EXPECT_FLOAT_EQ(graph.GetXMax(), 200.0f);
    // 100 points from 2 MHz: the 0 Hz point is not in the line.
    ASSERT_NE(graph.FindSeries(1)->mesh, nullptr);
    EXPECT_EQ(graph.FindSeries(1)->mesh->GetDrawCount(), 2u * 99u);
    const auto& l = graph.GetLayout();
    EXPECT_TRUE(Near(image, l.plotX + 1.0f, graph.ScreenY(values[1]), 2, IsYellow));
    // Every label is a finite number, every tick inside the plot.
    for (const GraphLabel& label : graph.GetAxesLabels()) {
        EXPECT_EQ(label.text.find("nan"), std::string::npos);
        EXPECT_EQ(label.text.find("inf"), std::string::npos);
        EXPECT_TRUE(std::isfinite(label.position.x()) && std::isfinite(label.position.y())) << label.text;
    }
    // The pointer left of the plot hovers the first point the axis shows.
    graph.OnMouseMove({{l.plotX - 10.0f, l.plotY + 10.0f}});
    GraphPoint hover;
    ASSERT_TRUE(graph.GetHover(hover));
    EXPECT_EQ(hover.index, 1);
    EXPECT_TRUE(std::isfinite(hover.x));
    // Inside, the nearest point by axis position and level.
    graph.OnMouseMove({{l.plotX + l.plotW / 2.0f, graph.ScreenY(values[10])}});
    ASSERT_TRUE(graph.GetHover(hover));
    EXPECT_EQ(hover.index, 10); // 20 MHz is the middle of 2..200
    // 0 Hz cannot be selected on this axis; the range maximum skips it.
    EXPECT_FALSE(graph.SelectPoint(1, 0));
    EXPECT_FALSE(graph.SelectMaximumInRange(-1.0f, 1.0f));
    EXPECT_FALSE(graph.SelectNearest(0.0f));
}

TEST_F(GraphTest, EmptyAndShortSeriesOnlyEverReadTheValuesTheyHold)
{
    std::vector<float> values;
    auto graph = MakeGraph(values);
    // A scale that names 1000 points with 10 values handed over, and a
    // series of 0 points.
    const std::vector<float> ten(10, -20.0f);
    graph->SetSeriesData(1, {0.0f, 10.0f, 1000}, ten);
    graph->AddSeries(2, "Nothing", {{0.0f, 1.0f, 0.0f, 1.0f}});
    graph->SetSeriesData(2, {0.0f, 1.0f, 0}, {});
    graph->SetSeriesData(2, {0.0f, 1.0f, 5}, std::span<const float>());
    EXPECT_FALSE(graph->FindSeries(2)->hasData);
    EXPECT_EQ(graph->FindSeries(1)->values.size(), 10u);
    DrawFrame(*graph);
    const auto& l = graph->GetLayout();

    // Right of the plot: the last value held, not the last one named.
    graph->OnMouseMove({{l.plotX + l.plotW + 10.0f, l.plotY + 10.0f}});
    GraphPoint hover;
    ASSERT_TRUE(graph->GetHover(hover));
    EXPECT_EQ(hover.seriesId, 1);
    EXPECT_EQ(hover.index, 9);
    graph->OnMouseMove({{l.plotX + l.plotW - 1.0f, graph->ScreenY(-20.0f)}});
    ASSERT_TRUE(graph->GetHover(hover));
    EXPECT_EQ(hover.index, 9);
    EXPECT_FALSE(graph->SelectPoint(1, 500));
    EXPECT_FALSE(graph->SelectPoint(2, 0));
    ASSERT_TRUE(graph->SelectNearest(990.0f) == false);
    ASSERT_TRUE(graph->SelectMaximumInRange(0.0f, 10000.0f));
    GraphPoint selection;
    ASSERT_TRUE(graph->GetSelection(selection));
    EXPECT_LT(selection.index, 10);
    // The readout draws for the selection from the held values only.
    DrawFrame(*graph);
    EXPECT_FALSE(graph->GetOverlayLabels().empty());

    // Only the empty series left: nothing to hover, select or draw.
    graph->RemoveSeries(1);
    graph->OnMouseMove({{l.plotX + 10.0f, l.plotY + 10.0f}});
    EXPECT_FALSE(graph->GetHover(hover));
    EXPECT_FALSE(graph->SelectNearest(0.0f));
    EXPECT_FALSE(graph->SelectMaximumInRange(0.0f, 100.0f));
    DrawFrame(*graph);
    EXPECT_EQ(graph->FindSeries(2)->mesh, nullptr);
}

TEST_F(GraphTest, WithoutAFontTheGraphLaysOutBareAndDrawsNoText)
{
    std::vector<float> values;
    auto graph = MakeGraph(values);
    graph->SetFont(nullptr);
    const auto image = DrawFrame(*graph);
    EXPECT_EQ(graph->GetAxesText(), nullptr);
    EXPECT_EQ(graph->GetOverlayText(), nullptr);
    const auto& l = graph->GetLayout();
    EXPECT_FLOAT_EQ(l.probeWidth, 0.0f);
    EXPECT_FLOAT_EQ(l.plotY, 10.0f);
    // The curve is still drawn.
    EXPECT_TRUE(Near(image, graph->ScreenX(50.0f), graph->ScreenY(values[50]), 1, IsYellow));
    graph->OnMouseMove({{graph->ScreenX(50.0f), graph->ScreenY(values[50])}});
    EXPECT_TRUE(graph->SelectPoint(1, 50));
    DrawFrame(*graph);
    EXPECT_TRUE(graph->GetOverlayLabels().empty());
}

TEST_F(GraphTest, HeatMapShadingColoursTheLineByLevel)
{
    std::vector<float> values;
    auto graph = MakeGraph(values);
    graph->SetSeriesShading(1, 1);
    ASSERT_NE(graph->FindSeries(1)->shader, nullptr);
    graph->SetSeriesShadingRange(1, -90.0f, -10.0f);
    const auto image = DrawFrame(*graph);
    // The lowest level is the ramp's blue, the top its purple.
    const auto blue = [](const std::array<int, 4>& p) { return p[0] < 40 && p[1] < 40 && p[2] > 200; };
    const auto purple = [](const std::array<int, 4>& p) { return p[0] > 200 && p[1] < 40 && p[2] > 90 && p[2] < 170; };
    EXPECT_TRUE(Near(image, graph->ScreenX(1.0f), graph->ScreenY(values[1]), 1, blue));
    EXPECT_TRUE(Near(image, graph->ScreenX(50.0f), graph->ScreenY(values[50]), 1, purple));
    EXPECT_FALSE(Near(image, graph->ScreenX(25.0f), graph->ScreenY(values[25]), 2, IsYellow));

    graph->SetSeriesShading(1, 0);
    EXPECT_EQ(graph->FindSeries(1)->shader, nullptr);
    const auto plain = DrawFrame(*graph);
    EXPECT_TRUE(Near(plain, graph->ScreenX(25.0f), graph->ScreenY(values[25]), 1, IsYellow));

    // Without its assets the shading is refused with an error and the
    // series stays a plain line.
    const sondrake::test::TempDir empty;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(empty.Path());
    EXPECT_ANY_THROW(graph->SetSeriesShading(1, 1));
    std::filesystem::current_path(previous);
    EXPECT_EQ(graph->FindSeries(1)->shading, 0);
    EXPECT_EQ(graph->FindSeries(1)->shader, nullptr);
    EXPECT_TRUE(Near(DrawFrame(*graph), graph->ScreenX(25.0f), graph->ScreenY(values[25]), 1, IsYellow));
}

TEST_F(GraphTest, SmallElementsDrawNothingAndKeepTheirWorkForLater)
{
    std::vector<float> values;
    auto graph = MakeGraph(values);
    graph->SetSize({{31.0f, 300.0f}});
    auto image = DrawFrame(*graph);
    EXPECT_EQ(graph->GetAxesMesh(), nullptr);
    EXPECT_FALSE(Near(image, 15.0f, 150.0f, 14, IsNavy));
    graph->SetSize({{float(kWidth), float(kHeight)}});
    image = DrawFrame(*graph);
    EXPECT_TRUE(Near(image, graph->ScreenX(50.0f), graph->ScreenY(values[50]), 1, IsYellow));
    // The data extent follows into the shown range while automatic.
    graph->SetDataXMax(200.0f);
    DrawFrame(*graph);
    EXPECT_FLOAT_EQ(graph->GetXMax(), 200.0f);
}

} // namespace
