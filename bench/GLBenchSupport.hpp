#pragma once

// Frame-rate benchmarks on the tests' surfaceless EGL context: the engine is
// loaded from the build folder's assets, every frame draws into an
// off-screen canvas and ends with glFinish, and each figure is a share of a
// clear-only frame of the same canvas timed in the same run.

#include "SDX/Graphics/GL.hpp"

#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "common/HeadlessGL.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <concepts>
#include <exception>
#include <filesystem>
#include <memory>

namespace sondrake::bench {

// Loads the engine; false (and the benchmark skipped) when there is no
// context or the engine does not load. The run stays in the build folder,
// since elements read shader assets on first use.
inline bool LoadEngine(benchmark::State& state)
{
    using sondrake::test::HeadlessGL;
    if (!HeadlessGL::Acquire()) {
        state.SkipWithError("no headless OpenGL context");
        return false;
    }
    try {
        std::filesystem::current_path(SONDRAKE_BUILD_FOLDER);
        qel::Graphics::Load(&HeadlessGL::GetProcAddress);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
    return qel::Graphics::IsLoaded();
}

// Seconds per frame of `draw` into the canvas under the pixel projection,
// after one untimed frame (which builds meshes and textures). `draw` may
// take the frame's number.
template <typename Draw>
double FrameSeconds(const std::shared_ptr<qel::Canvas>& canvas, Draw&& draw, int frames)
{
    namespace G = qel::Graphics;
    const auto finish = reinterpret_cast<PFNGLFINISHPROC>(sondrake::test::HeadlessGL::GetProcAddress("glFinish"));
    const auto size = canvas->GetSize();
    int number = 0;
    const auto frame = [&] {
        G::SetCanvas(canvas);
        G::SetViewport(0, 0, size.x(), size.y());
        G::SetOrthographic(qel::Vector<float, 2>{{static_cast<float>(size.x()), static_cast<float>(size.y())}});
        G::Clear(0.1f, 0.1f, 0.1f, 1.0f);
        if constexpr (std::invocable<Draw&, int>)
            draw(number++);
        else
            draw();
        G::ResetCanvas();
        finish();
    };
    frame();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        frame();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
}

// Times `draw` against a clear-only frame on a canvas of `size`, the two
// alternating in every iteration so that the load of a shared machine
// weighs on both sides alike, and reports frames_per_s, clear_frames_per_s
// and vs_clear (the frame rate as a share of the clear-only one). Returns
// the canvas for checks of what was drawn.
template <typename Draw>
std::shared_ptr<qel::Canvas> FrameRateVsClear(benchmark::State& state, qel::Vector<int, 2> size, Draw&& draw,
                                              int framesPerRound = 10)
{
    // A long-running program has long since freed a canvas-sized block,
    // which raises the C library's threshold for serving large blocks from
    // fresh mappings; before that the software rasteriser's per-frame
    // buffers fault in new pages every frame and the first figure of a
    // process comes out several times lower. One canvas made and dropped
    // first puts the run in the program's steady state.
    {
        const auto warm = std::make_shared<qel::Canvas>(size, 4, qel::PixelFormat::U8);
        FrameSeconds(warm, [] {}, 2);
    }
    const auto canvas = std::make_shared<qel::Canvas>(size, 4, qel::PixelFormat::U8);
    double clearSeconds = 0;
    double frameSeconds = 0;
    int rounds = 0;
    for (auto _ : state) {
        clearSeconds += FrameSeconds(canvas, [] {}, framesPerRound);
        frameSeconds += FrameSeconds(canvas, draw, framesPerRound);
        ++rounds;
    }
    if (rounds == 0 || frameSeconds <= 0)
        return canvas;
    state.counters["frames_per_s"] = rounds / frameSeconds;
    state.counters["clear_frames_per_s"] = rounds / clearSeconds;
    state.counters["vs_clear"] = clearSeconds / frameSeconds;
    return canvas;
}

} // namespace sondrake::bench
