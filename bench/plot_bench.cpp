// Frame rates of the plot library's elements on a 1920 × 1080 canvas, each
// in frames/s and as a share of a clear-only frame timed in the same run
// (glFinish ends every frame):
//   ScannerGrid2D: the 2-D layers (cells, state and value overlays, lines
//     and frame, labels) of the largest bed, 121 × 54 cells with values;
//   ScannerGrid2DValueChanged: the same with one cell value changed before
//     every frame, as during a scan (the overlays and labels are rebuilt);
//   ScannerGrid3D: Draw3D of that bed under a perspective projection.
// The benchmarks run on the tests' surfaceless EGL context and are skipped
// where there is none; the engine's assets come from the build folder.
#include "SDX/Graphics/GL.hpp"

#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Plot/ScannerGrid.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "common/HeadlessGL.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>

namespace {

namespace G = qel::Graphics;
using Clock = std::chrono::steady_clock;
using qel::Vector;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

bool LoadEngine(benchmark::State& state)
{
    using sondrake::test::HeadlessGL;
    if (!HeadlessGL::Acquire()) {
        state.SkipWithError("no headless OpenGL context");
        return false;
    }
    try {
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(SONDRAKE_BUILD_FOLDER);
        G::Load(&HeadlessGL::GetProcAddress);
        std::filesystem::current_path(previous);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
    return G::IsLoaded();
}

// Seconds per frame of draw into the canvas, finished each time.
template <typename Draw>
double FrameSeconds(const std::shared_ptr<qel::Canvas>& canvas, Draw&& draw, int frames)
{
    const auto finish = reinterpret_cast<PFNGLFINISHPROC>(sondrake::test::HeadlessGL::GetProcAddress("glFinish"));
    const auto frame = [&] {
        G::SetCanvas(canvas);
        G::SetViewport(0, 0, kWidth, kHeight);
        G::SetOrthographic(Vector<float, 2>{{static_cast<float>(kWidth), static_cast<float>(kHeight)}});
        G::Clear(0.1f, 0.1f, 0.1f, 1.0f);
        draw();
        G::ResetCanvas();
        finish();
    };
    frame(); // warm: the first frame builds textures and meshes
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i)
        frame();
    return std::chrono::duration<double>(Clock::now() - start).count() / frames;
}

// The largest bed, with a value in every free cell, filling the canvas.
void MakeBed(qel::ScannerGrid& grid)
{
    grid.SetLayout121x54();
    grid.SetPosition(0.0f, 0.0f);
    grid.SetSize({{static_cast<float>(kWidth), static_cast<float>(kHeight)}});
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
        const auto canvas = std::make_shared<qel::Canvas>(Vector<int, 2>{{kWidth, kHeight}}, 4, qel::PixelFormat::U8);
        // Clear-only and grid frames alternate, so that the load of a shared
        // machine weighs on both sides of the ratio alike.
        double clearSeconds = 0;
        double frameSeconds = 0;
        int rounds = 0;
        for (auto _ : state) {
            clearSeconds += FrameSeconds(canvas, [] {}, 10);
            frameSeconds += FrameSeconds(canvas, [&] { draw(grid); }, 10);
            ++rounds;
        }
        clearSeconds /= rounds;
        frameSeconds /= rounds;
        // The frames really drew the bed: the canvas centre is not the
        // clear colour.
        const qel::Image picture = canvas->GetImage();
        const std::uint8_t* centre =
            picture.GetData() + (std::size_t{kHeight / 2} * kWidth + kWidth / 2) * picture.GetChannels();
        if (centre[0] == 25 && centre[1] == 25 && centre[2] == 25)
            state.SkipWithError("the grid was not drawn");
        state.counters["frames_per_s"] = 1.0 / frameSeconds;
        state.counters["clear_frames_per_s"] = 1.0 / clearSeconds;
        // Frame rate as a share of the clear-only frame's.
        state.counters["vs_clear"] = clearSeconds / frameSeconds;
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
        G::SetPerspective({{static_cast<float>(kWidth), static_cast<float>(kHeight)}}, 0.8f,
                          {{0.0f, 700.0f, 700.0f}}, {{0.0f, 0.0f, 0.0f}}, {{0.0f, 0.0f, 1.0f}}, 10.0f, 5000.0f);
        grid.Draw3D();
        G::SetDepthTest(false);
    });
}
BENCHMARK(BM_ScannerGrid3D)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
