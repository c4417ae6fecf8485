// Frame rates of the plot library's elements, each in frames/s and as a
// share of a clear-only frame timed in the same run (glFinish ends every
// frame; see GLBenchSupport.hpp):
//   ScannerGrid2D: the 2-D layers (cells, state and value overlays, lines
//     and frame, labels) of the largest bed, 121 × 54 cells with values, on
//     1920 × 1080;
//   ScannerGrid2DValueChanged: the same with one cell value changed before
//     every frame, as during a scan (the overlays and labels are rebuilt);
//   ScannerGrid3D: Draw3D of that bed under a perspective projection;
//   SeriesFrame: a 20001-point spectrum replaced with SetSeriesData and
//     drawn every frame on 1600 × 600 (the live-scan path: line mesh upload,
//     overlay rebuild), plain and level-shaded;
//   PointerFrame: the spectrum unchanged, one pointer move per frame (hover
//     search and overlay rebuild with its readout).
// Skipped where there is no headless context. ThinToColumns times the CPU
// side of a series rebuild alone (no context): that spectrum thinned to
// 1,400 columns, on a linear and a logarithmic axis.
#include "GLBenchSupport.hpp"

#include "SDX/Graphics/Plot/ColumnThinning.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"
#include "SDX/Graphics/Plot/ScannerGrid.hpp"
#include "SDX/Image/Image.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

namespace G = qel::Graphics;
using qel::Vector;
using sondrake::bench::FrameRateVsClear;
using sondrake::bench::LoadEngine;

// ---- scanner grid --------------------------------------------------------

constexpr Vector<int, 2> kGridCanvas{{1920, 1080}};

// The largest bed, with a value in every free cell, filling the canvas.
void MakeBed(qel::ScannerGrid& grid)
{
    grid.SetLayout121x54();
    grid.SetPosition(0.0f, 0.0f);
    grid.SetSize({{static_cast<float>(kGridCanvas.x()), static_cast<float>(kGridCanvas.y())}});
    const auto first = grid.GetFirstCell();
    const auto last = grid.GetLastCell();
    for (int y = first.y(); y <= last.y(); ++y)
        for (int x = first.x(); x <= last.x(); ++x)
            if (grid.GetCellState({{x, y}}) == qel::ScannerGrid::CellState::Free)
                grid.SetCellValue({{x, y}}, static_cast<short>((x * 7 + y * 3 + 1000) % 50));
}

template <typename Draw>
void GridFrameBenchmark(benchmark::State& state, Draw&& draw)
{
    if (!LoadEngine(state))
        return;
    {
        qel::ScannerGrid grid;
        MakeBed(grid);
        const auto canvas = FrameRateVsClear(state, kGridCanvas, [&] { draw(grid); });
        // The frames really drew the bed: the canvas centre is not the
        // clear colour.
        const qel::Image picture = canvas->GetImage();
        const std::uint8_t* centre =
            picture.GetData() +
            (std::size_t(kGridCanvas.y() / 2) * kGridCanvas.x() + kGridCanvas.x() / 2) * picture.GetChannels();
        if (centre[0] == 25 && centre[1] == 25 && centre[2] == 25)
            state.SkipWithError("the grid was not drawn");
        G::SetDepthTest(false);
    }
    G::Unload();
}

void DrawLayers(qel::ScannerGrid& grid)
{
    grid.DrawCells();
    grid.DrawOverlays();
    grid.DrawBackground();
    grid.DrawLabels();
}

void BM_ScannerGrid2D(benchmark::State& state)
{
    GridFrameBenchmark(state, DrawLayers);
}
BENCHMARK(BM_ScannerGrid2D)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ScannerGrid2DValueChanged(benchmark::State& state)
{
    short value = 0;
    GridFrameBenchmark(state, [&](qel::ScannerGrid& grid) {
        value = static_cast<short>((value + 1) % 50);
        grid.SetCellValue({{0, 0}}, value);
        DrawLayers(grid);
    });
}
BENCHMARK(BM_ScannerGrid2DValueChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ScannerGrid3D(benchmark::State& state)
{
    GridFrameBenchmark(state, [](qel::ScannerGrid& grid) {
        // Looking down at the bed (about 908 × 405 mm) from the front.
        G::SetPerspective({{static_cast<float>(kGridCanvas.x()), static_cast<float>(kGridCanvas.y())}}, 0.8f,
                          {{0.0f, 700.0f, 700.0f}}, {{0.0f, 0.0f, 0.0f}}, {{0.0f, 0.0f, 1.0f}}, 10.0f, 5000.0f);
        grid.Draw3D();
        G::SetDepthTest(false);
    });
}
BENCHMARK(BM_ScannerGrid3D)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- spectrum graph ------------------------------------------------------

constexpr Vector<int, 2> kGraphCanvas{{1600, 600}};
constexpr std::size_t kPoints = 20001;

// The graph of a live spectral scan: 0..2000 MHz in 0.1 MHz steps.
std::unique_ptr<qel::Graph> MakeGraph(std::vector<float>& values)
{
    auto graph = std::make_unique<qel::Graph>();
    graph->SetSize({{float(kGraphCanvas.x()), float(kGraphCanvas.y())}});
    graph->SetTitle("Spectrum");
    graph->SetXAxisName("Frequency");
    graph->SetXAxisUnit("MHz");
    graph->SetYAxisName("Level");
    graph->SetYAxisUnit("dBm");
    graph->AddSeries(0, "Probe", {{1.0f, 1.0f, 0.0f, 1.0f}});
    values.resize(kPoints);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = -80.0f + 30.0f * std::sin(static_cast<float>(i) * 0.01f);
    graph->SetSeriesData(0, {0.0f, 0.1f, kPoints}, values);
    graph->SetDataXMin(0.0f);
    graph->SetDataXMax(2000.0f);
    graph->SetDataYMin(-120.0f);
    graph->SetDataYMax(-40.0f);
    return graph;
}

void SeriesFrame(benchmark::State& state, bool shaded)
{
    if (!LoadEngine(state))
        return;
    {
        std::vector<float> values;
        auto graph = MakeGraph(values);
        if (shaded) {
            graph->SetSeriesShading(0, 1);
            graph->SetSeriesShadingRange(0, -110.0f, -50.0f);
        }
        FrameRateVsClear(state, kGraphCanvas, [&](int frame) {
            // A new sweep: every value moves.
            const float shift = static_cast<float>(frame % 7);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = -80.0f + 30.0f * std::sin(static_cast<float>(i) * 0.01f + shift);
            graph->SetSeriesData(0, {0.0f, 0.1f, kPoints}, values);
            graph->Draw();
        });
    }
    G::Unload();
}

void BM_SeriesFramePlainVsClear(benchmark::State& state)
{
    SeriesFrame(state, false);
}
BENCHMARK(BM_SeriesFramePlainVsClear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SeriesFrameShadedVsClear(benchmark::State& state)
{
    SeriesFrame(state, true);
}
BENCHMARK(BM_SeriesFrameShadedVsClear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PointerFrameVsClear(benchmark::State& state)
{
    if (!LoadEngine(state))
        return;
    {
        std::vector<float> values;
        auto graph = MakeGraph(values);
        graph->Draw(); // layout and line mesh once
        const auto& layout = graph->GetLayout();
        FrameRateVsClear(state, kGraphCanvas, [&](int frame) {
            const float x = layout.plotX + static_cast<float>(frame * 37 % static_cast<int>(layout.plotW));
            graph->OnMouseMove({{x, layout.plotY + layout.plotH / 2.0f}});
            graph->Draw();
        });
    }
    G::Unload();
}
BENCHMARK(BM_PointerFrameVsClear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ThinToColumns(benchmark::State& state)
{
    const bool logX = state.range(0) != 0;
    std::vector<float> values(kPoints);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = -80.0f + 30.0f * std::sin(static_cast<float>(i) * 0.01f);
    // A plot of 1,400 × 500 pixels, about what the graph lays out on
    // 1600 × 600; the log axis starts at the first point above 0 Hz.
    const qel::PlotColumns columns{logX ? 0.1f : 0.0f, 2000.0f, -120.0f, -40.0f, 90.0f, 40.0f, 1400.0f, 500.0f,
                                   logX};
    qel::ThinnedSeries out;
    for (auto _ : state) {
        qel::ThinToColumns({0.0f, 0.1f, kPoints}, values, columns, out);
        benchmark::DoNotOptimize(out.points.data());
    }
    state.counters["line_points"] = static_cast<double>(out.points.size());
    state.counters["spans"] = static_cast<double>(out.spans.size());
}
BENCHMARK(BM_ThinToColumns)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
