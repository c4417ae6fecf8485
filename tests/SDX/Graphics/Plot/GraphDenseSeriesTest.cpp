// A series with many points per pixel column is drawn from spans per column
// instead of its own segments. These cases compare its pixels with the
// polyline through every point, drawn with the same transform and scissor.
#include "GraphTestSupport.hpp"

#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace G = qel::Graphics;
using qel::Graph;
using qel::Vector;
using sondrake::test::GraphTest;
using sondrake::test::IsYellow;

constexpr std::size_t kPoints = 20001; // 0 to 20000 MHz, whole numbers

// A small deterministic generator, so every run draws the same data.
struct Lcg {
    std::uint32_t state = 12345;
    float Next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    }
};

struct Shape {
    std::string name;
    std::function<float(std::size_t, Lcg&)> level;
};

const std::vector<Shape>& Shapes()
{
    static const std::vector<Shape> shapes{
        {"noise over the whole range", [](std::size_t, Lcg& r) { return -90.0f + 60.0f * r.Next(); }},
        {"the bench's saw tooth",
         [](std::size_t i, Lcg&) { return -90.0f + static_cast<float>((i * 7) % 60); }},
        {"a noise floor with carriers",
         [](std::size_t i, Lcg& r) {
             return (i % 997 == 0 ? -25.0f : -85.0f) + 4.0f * r.Next();
         }},
        {"a slow wave", [](std::size_t i, Lcg&) { return -60.0f + 25.0f * std::sin(static_cast<float>(i) * 0.002f); }},
        {"a flat line", [](std::size_t, Lcg&) { return -50.3f; }},
        {"gaps without samples",
         [](std::size_t i, Lcg& r) {
             return (i / 50) % 7 == 3 ? std::numeric_limits<float>::quiet_NaN() : -70.0f + 30.0f * r.Next();
         }},
    };
    return shapes;
}

// Where and how a case looks at the graph.
struct View {
    std::string name;
    float xMin, xMax;
    bool logX;
    float width, height;
};

class GraphDenseSeriesTest : public GraphTest {
protected:
    void Fill(const Shape& shape)
    {
        Lcg random;
        values_.resize(kPoints);
        for (std::size_t i = 0; i < kPoints; ++i)
            values_[i] = shape.level(i, random);
    }

    // The series over 0..20000 MHz; shading 1 colours it by level.
    void Setup(Graph& graph, const std::vector<float>& values, int shading)
    {
        graph.AddSeries(1, "Probe", kYellow);
        graph.SetSeriesData(1, {0.0f, 1.0f, kPoints}, values);
        graph.SetSeriesShading(1, shading);
        graph.SetSeriesShadingRange(1, -90.0f, -20.0f);
        graph.SetDataXMin(0.0f);
        graph.SetDataXMax(float(kPoints - 1));
        graph.SetDataYMin(-100.0f);
        graph.SetDataYMax(0.0f);
        graph.SetAutoRange(false);
    }
    static void Show(Graph& graph, const View& view)
    {
        graph.SetSize({{view.width, view.height}});
        graph.SetLogX(view.logX);
        graph.SetXMin(view.xMin);
        graph.SetXMax(view.xMax);
    }

    // The same graph with every sample missing (same axes, legend and
    // layout, no line), read back as `base`; then every segment between
    // neighbouring samples drawn as Draw places the data.
    qel::Image DrawReference(const View& view, int shading, qel::Image& base)
    {
        Graph graph;
        Setup(graph, std::vector<float>(kPoints, std::numeric_limits<float>::quiet_NaN()), shading);
        Show(graph, view);
        BeginFrame();
        graph.Draw();
        base = Snapshot();
        const auto& l = graph.GetLayout();
        std::vector<Vector<float, 2>> segments;
        for (std::size_t i = 1; i < kPoints; ++i) {
            const float a = static_cast<float>(i - 1);
            const float b = static_cast<float>(i);
            if (!std::isfinite(values_[i - 1]) || !std::isfinite(values_[i]) || (view.logX && a <= 0.0f))
                continue;
            segments.push_back({{view.logX ? std::log10(a) : a, values_[i - 1]}});
            segments.push_back({{view.logX ? std::log10(b) : b, values_[i]}});
        }
        const float x0 = view.logX ? std::log10(graph.GetXMin()) : graph.GetXMin();
        const float x1 = view.logX ? std::log10(graph.GetXMax()) : graph.GetXMax();
        const float top = graph.GetYMaxShown();
        const float bottom = graph.GetYMinShown();
        G::Push();
        G::Translate(Vector<float, 2>{{-x0, -top}});
        G::Scale(Vector<float, 2>{{l.plotW / (x1 - x0), -l.plotH / (top - bottom)}});
        G::Translate(Vector<float, 2>{{l.plotX, l.plotY}});
        G::SetScissor({{static_cast<int>(l.plotX), static_cast<int>(l.plotY)}},
                      {{static_cast<int>(l.plotW), static_cast<int>(l.plotH)}});
        G::SetLineSmooth(false);
        G::SetShader(graph.FindSeries(1)->shader);
        G::SetColor(kYellow);
        G::DrawLines(segments.data(), segments.size());
        G::Flush();
        G::SetShader({});
        G::DisableScissor();
        G::Pop();
        G::ResetCanvas();
        return canvas_->GetImage();
    }

    // Pixels of the whole canvas lit (unlike the picture without the line)
    // in one picture and not in the other, and how far the colours of
    // pixels lit in both lie apart.
    struct Difference {
        int extra = 0;
        int missing = 0;
        int worst = 0; // the largest channel difference of a pixel lit in both
        int lit = 0; // by the reference
    };
    static Difference Compare(const qel::Image& drawn, const qel::Image& reference, const qel::Image& base)
    {
        Difference d;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const auto p = At(drawn, x, y);
                const auto q = At(reference, x, y);
                const auto b = At(base, x, y);
                const bool a = p != b;
                const bool r = q != b;
                d.extra += a && !r;
                d.missing += r && !a;
                d.lit += r;
                for (int k = 0; a && r && k < 3; ++k)
                    d.worst = std::max(d.worst, std::abs(p[k] - q[k]));
            }
        }
        return d;
    }

    std::vector<float> values_;
};

// Every shape at every view, one graph per shape zoomed and resized from
// view to view (so spans left from the view before would show), plain and
// coloured by level. Rounding at column edges may move a pixel or two.
TEST_F(GraphDenseSeriesTest, SpansLightThePixelsOfTheFullLine)
{
    const std::vector<View> views{
        {"all of it, 36 points a column", 0.0f, 20000.0f, false, float(kWidth), float(kHeight)},
        {"a fifth, 7 points a column", 8000.0f, 12000.0f, false, float(kWidth), float(kHeight)},
        {"smaller, 50 points a column", 0.0f, 20000.0f, false, 480.0f, 300.0f},
        {"logarithmic", 1.0f, 20000.0f, true, float(kWidth), float(kHeight)},
    };
    int compared = 0;
    for (const int shading : {0, 1}) {
        for (const Shape& shape : Shapes()) {
            Fill(shape);
            Graph graph;
            Setup(graph, values_, shading);
            for (const View& view : views) {
                SCOPED_TRACE(shape.name + ", " + view.name + (shading ? ", by level" : ""));
                Show(graph, view);
                const qel::Image drawn = DrawFrame(graph);
                qel::Image base;
                const qel::Image reference = DrawReference(view, shading, base);
                const Difference d = Compare(drawn, reference, base);
                ASSERT_GT(d.lit, 100);
                EXPECT_LE(d.extra + d.missing, 8) << d.extra << " extra, " << d.missing << " missing of " << d.lit;
                // By level, a line takes its colour where it passes a pixel,
                // a span where the pixel's centre lies: a few steps apart.
                EXPECT_LE(d.worst, shading ? 4 : 0);
                // The spans were taken: a few segments a column are left.
                ASSERT_NE(graph.FindSeries(1)->fill, nullptr);
                ASSERT_NE(graph.FindSeries(1)->mesh, nullptr);
                EXPECT_LE(graph.FindSeries(1)->mesh->GetDrawCount(), 2u * 2u * static_cast<unsigned>(view.width));
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 48);
}

// A carrier of one sample over a flat floor, 36 points a column: the
// spike reaches its full height, the floor stays one pixel thick, nothing
// is drawn outside the plot, and a marker on the carrier changes only its
// own square.
TEST_F(GraphDenseSeriesTest, OneSampleSpikeKeepsItsHeightAndAFlatFloorStaysOnePixelThick)
{
    constexpr std::size_t kSpike = 12345;
    values_.assign(kPoints, -80.0f);
    values_[kSpike] = -20.0f;
    Graph graph;
    Setup(graph, values_, 0);
    Show(graph, {"all of it", 0.0f, 20000.0f, false, float(kWidth), float(kHeight)});
    const qel::Image image = DrawFrame(graph);
    ASSERT_NE(graph.FindSeries(1)->fill, nullptr);
    const auto& l = graph.GetLayout();
    const int column = static_cast<int>(std::floor(graph.ScreenX(float(kSpike))));
    const int tip = static_cast<int>(std::floor(graph.ScreenY(-20.0f)));
    const int floorRow = static_cast<int>(std::floor(graph.ScreenY(-80.0f)));
    ASSERT_GT(floorRow - tip, 100);

    // The spike's column (or its neighbour, where the rising and falling
    // segments cross over) is lit from the row of its tip to the floor.
    const auto litNear = [&](const qel::Image& picture, int y) {
        return IsYellow(At(picture, column - 1, y)) || IsYellow(At(picture, column, y)) ||
               IsYellow(At(picture, column + 1, y));
    };
    for (int y = tip; y <= floorRow; ++y)
        ASSERT_TRUE(litNear(image, y)) << "row " << y;
    EXPECT_FALSE(litNear(image, tip - 2));

    // Away from the spike every column holds one lit pixel, in the row of
    // the floor; nothing is lit outside the plot.
    int columns = 0;
    for (int x = static_cast<int>(l.plotX) + 1; x < static_cast<int>(l.plotX + l.plotW) - 1; ++x) {
        if (std::abs(x - column) <= 2)
            continue;
        int lit = 0;
        for (int y = static_cast<int>(l.plotY); y < static_cast<int>(l.plotY + l.plotH); ++y)
            lit += IsYellow(At(image, x, y));
        EXPECT_EQ(lit, 1) << "column " << x;
        EXPECT_TRUE(IsYellow(At(image, x, floorRow))) << "column " << x;
        ++columns;
    }
    EXPECT_GT(columns, 400);
    for (int y = 0; y < kHeight; ++y) {
        for (const int x : {static_cast<int>(l.plotX) - 3, static_cast<int>(l.plotX + l.plotW) + 2})
            ASSERT_FALSE(IsYellow(At(image, x, y))) << x << "," << y;
    }

    // The marker's 6 x 6 square around the carrier's tip, the rest as it was.
    graph.AddMarker("Peak 1", {{float(kSpike), -20.0f}}, {{0.1f, 1.0f, 0.1f, 1.0f}});
    const qel::Image marked = DrawFrame(graph);
    const auto isGreen = [](const std::array<int, 4>& p) { return p[0] < 60 && p[1] > 200 && p[2] < 60; };
    const float mx = graph.ScreenX(float(kSpike));
    const float my = graph.ScreenY(-20.0f);
    EXPECT_TRUE(isGreen(At(marked, static_cast<int>(mx), static_cast<int>(my))));
    int changed = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool inSquare = std::fabs(float(x) + 0.5f - mx) <= 3.5f && std::fabs(float(y) + 0.5f - my) <= 3.5f;
            if (!inSquare)
                changed += At(marked, x, y) != At(image, x, y);
        }
    }
    EXPECT_EQ(changed, 0);
}

} // namespace
