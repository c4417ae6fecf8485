#pragma once

#include "SDX/Graphics/GL.hpp"

#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "common/HeadlessGL.hpp"
#include "PlotTestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sondrake::test {

// The engine loaded on the headless context (assets from the test's folder)
// with a canvas of the graph's size under the pixel projection, so the
// graph sits at the origin of its "window" as the views place it. Skipped
// where there is no context.
class GraphTest : public PlotGLTest {
protected:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 400;

    void SetUp() override
    {
        PlotGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        UseCanvas(kWidth, kHeight);
        font_ = qel::Graphics::GetDefaultFont();
        ASSERT_NE(font_, nullptr) << "the default font must load for the text measures";
    }
    void TearDown() override
    {
        font_.reset();
        PlotGLTest::TearDown();
    }

    void BeginFrame()
    {
        qel::Graphics::SetCanvas(canvas_);
        qel::Graphics::SetViewport(0, 0, kWidth, kHeight);
        qel::Graphics::SetOrthographic(qel::Vector<float, 2>{{float(kWidth), float(kHeight)}});
        qel::Graphics::Clear(0.0f, 0.0f, 0.0f, 1.0f);
    }
    // One frame of the graph, read back.
    qel::Image DrawFrame(qel::Graph& graph)
    {
        BeginFrame();
        graph.Draw();
        qel::Graphics::ResetCanvas();
        return canvas_->GetImage();
    }
    // Whether a pixel within `radius` of (x, y) satisfies test.
    template <typename Test>
    static bool Near(const qel::Image& image, float x, float y, int radius, Test&& test)
    {
        for (int dy = -radius; dy <= radius; ++dy) {
            for (int dx = -radius; dx <= radius; ++dx) {
                const int px = static_cast<int>(x) + dx;
                const int py = static_cast<int>(y) + dy;
                if (px < 0 || py < 0 || px >= static_cast<int>(image.GetWidth()) ||
                    py >= static_cast<int>(image.GetHeight()))
                    continue;
                if (test(At(image, px, py)))
                    return true;
            }
        }
        return false;
    }

    // A graph of the canvas size with one series 0..100 MHz (101 points)
    // whose level rises from -90 to -10 dBm and back.
    std::unique_ptr<qel::Graph> MakeGraph(std::vector<float>& values)
    {
        auto graph = std::make_unique<qel::Graph>();
        graph->SetSize({{float(kWidth), float(kHeight)}});
        graph->SetTitle("Spectrum");
        graph->SetXAxisName("Frequency");
        graph->SetXAxisUnit("MHz");
        graph->SetYAxisName("Level");
        graph->SetYAxisUnit("dBm");
        graph->AddSeries(1, "Probe", kYellow);
        values.resize(101);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = -90.0f + 80.0f * (1.0f - std::abs(static_cast<float>(i) - 50.0f) / 50.0f);
        graph->SetSeriesData(1, {0.0f, 1.0f, values.size()}, values);
        graph->SetDataXMin(0.0f);
        graph->SetDataXMax(100.0f);
        graph->SetDataYMin(-100.0f);
        graph->SetDataYMax(0.0f);
        return graph;
    }

    static constexpr qel::Vector<float, 4> kYellow{{1.0f, 1.0f, 0.0f, 1.0f}};

    std::shared_ptr<qel::Font> font_;
};

inline bool IsYellow(const std::array<int, 4>& p)
{
    return p[0] > 180 && p[1] > 180 && p[2] < 90;
}
// The plot background: navy.
inline bool IsNavy(const std::array<int, 4>& p)
{
    return p[0] < 20 && p[1] < 20 && p[2] > 50 && p[2] < 80;
}

} // namespace sondrake::test
