// Frame rates of the spectrum graph in a 1600 × 600 canvas, each against a
// clear-only frame of the same canvas timed in the same run (glFinish ends
// every frame):
//   SeriesFrame: a 20001-point series replaced with SetSeriesData and drawn
//     every frame (the live-scan path: line mesh upload, overlay rebuild),
//     plain and level-shaded;
//   PointerFrame: the data unchanged, one pointer move per frame (hover
//     search and overlay rebuild with its readout).
// Runs on the tests' surfaceless EGL context and is skipped where there is
// none; the engine's assets (shaders, fonts) come from the build folder.
#include "SDX/Graphics/GL.hpp"

#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "common/HeadlessGL.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

namespace G = qel::Graphics;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1600;
constexpr int kHeight = 600;
constexpr std::size_t kPoints = 20001;

bool LoadEngine(benchmark::State& state)
{
    using sondrake::test::HeadlessGL;
    if (!HeadlessGL::Acquire()) {
        state.SkipWithError("no headless OpenGL context");
        return false;
    }
    try {
        // The graph reads its shader assets when shading is switched on, so
        // the whole run stays in the build folder.
        std::filesystem::current_path(SONDRAKE_BUILD_FOLDER);
        G::Load(&HeadlessGL::GetProcAddress);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
    return G::IsLoaded();
}

template <typename F>
double SecondsPerCall(F&& call, int repetitions)
{
    call(); // warm
    const auto start = Clock::now();
    for (int i = 0; i < repetitions; ++i)
        call();
    return std::chrono::duration<double>(Clock::now() - start).count() / repetitions;
}

template <typename Draw>
double FrameSeconds(const std::shared_ptr<qel::Canvas>& canvas, Draw&& draw, int frames)
{
    const auto finish = reinterpret_cast<PFNGLFINISHPROC>(sondrake::test::HeadlessGL::GetProcAddress("glFinish"));
    int frame = 0;
    const auto one = [&] {
        G::SetCanvas(canvas);
        G::SetViewport(0, 0, kWidth, kHeight);
        G::SetOrthographic(qel::Vector<float, 2>{{float(kWidth), float(kHeight)}});
        G::Clear(0.0f, 0.0f, 0.0f, 1.0f);
        draw(frame++);
        G::ResetCanvas();
        finish();
    };
    return SecondsPerCall(one, frames);
}

// The graph of a live spectral scan: 0..2000 MHz in 0.1 MHz steps.
std::unique_ptr<qel::Graph> MakeGraph(std::vector<float>& values)
{
    auto graph = std::make_unique<qel::Graph>();
    graph->SetSize({{float(kWidth), float(kHeight)}});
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

template <typename Draw>
void FrameBenchmark(benchmark::State& state, Draw&& draw)
{
    const auto canvas = std::make_shared<qel::Canvas>(qel::Vector<int, 2>{{kWidth, kHeight}}, 4, qel::PixelFormat::U8);
    // A long-running program has long since freed a canvas-sized block,
    // which raises the C library's threshold for serving large blocks
    // from fresh mappings; before that, the software rasteriser's
    // per-frame buffers fault in new pages every frame and the first
    // figure of a process comes out several times lower. One canvas made
    // and dropped first puts the run in the program's steady state.
    {
        const auto warm = std::make_shared<qel::Canvas>(qel::Vector<int, 2>{{kWidth, kHeight}}, 4, qel::PixelFormat::U8);
        FrameSeconds(warm, draw, 2);
    }
    const double clearSeconds = FrameSeconds(canvas, [](int) {}, 20);
    double frameSeconds = 0;
    for (auto _ : state)
        frameSeconds = FrameSeconds(canvas, draw, 20);
    state.counters["frames_per_s"] = 1.0 / frameSeconds;
    state.counters["clear_frames_per_s"] = 1.0 / clearSeconds;
    // Frame rate as a share of the clear-only frame's.
    state.counters["vs_clear"] = clearSeconds / frameSeconds;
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
        FrameBenchmark(state, [&](int frame) {
            // A new sweep: every value moves.
            const float shift = static_cast<float>(frame % 7);
            for (std::size_t i = 0; i < values.size(); i += 1)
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
        FrameBenchmark(state, [&](int frame) {
            const float x = layout.plotX + static_cast<float>(frame * 37 % static_cast<int>(layout.plotW));
            graph->OnMouseMove({{x, layout.plotY + layout.plotH / 2.0f}});
            graph->Draw();
        });
    }
    G::Unload();
}
BENCHMARK(BM_PointerFrameVsClear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
