// Throughput of the engine's heavy resource paths, each as a ratio against a
// baseline measured in the same run:
//   UpdateRegion: a 2048 × 2048 one-channel float region (the largest heat
//     map) uploaded and finished (glFinish), against a memcpy of the same
//     16 MiB;
//   EncodePNG of a 1200 × 600 RGB picture against EncodeJPEG(100) of it,
//     with both file sizes.
//   A 1920 × 1080 canvas frame of 100,000 batched rectangles and 20,000
//     line segments, and one of 1,000 twelve-character labels laid out and
//     drawn, each in frames/s and against a clear-only frame (glFinish
//     ends every frame).
// The OpenGL benchmarks run on the tests' surfaceless EGL context and are
// skipped where there is none; the engine's assets come from the build
// folder.
#include "SDX/Graphics/GL.hpp"

#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Text.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "common/HeadlessGL.hpp"
#include "GLBenchSupport.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double SecondsPerCall(F&& call, int repetitions)
{
    call(); // warm
    const auto start = Clock::now();
    for (int i = 0; i < repetitions; ++i)
        call();
    return std::chrono::duration<double>(Clock::now() - start).count() / repetitions;
}

void BM_UpdateRegionVsMemcpy(benchmark::State& state)
{
    using sondrake::test::HeadlessGL;
    if (!HeadlessGL::Acquire() || !qel::gl::LoadEntryPoints(&HeadlessGL::GetProcAddress)) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    constexpr int side = 2048;
    constexpr std::size_t bytes = std::size_t{side} * side * sizeof(float);
    std::vector<float> values(std::size_t{side} * side);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::sin(static_cast<float>(i) * 0.001f);
    std::vector<float> copy(values.size());
    const double memcpySeconds = SecondsPerCall(
        [&] {
            std::memcpy(copy.data(), values.data(), bytes);
            benchmark::ClobberMemory();
        },
        20);

    double uploadSeconds = 0;
    qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::Loaded;
    {
        const qel::ImageTexture texture(side, side, 1, qel::PixelFormat::F32);
        const auto finish = reinterpret_cast<PFNGLFINISHPROC>(HeadlessGL::GetProcAddress("glFinish"));
        const auto start = Clock::now();
        for (auto _ : state) {
            texture.UpdateRegion(values.data(), 0, 0, side, side, 1, qel::PixelFormat::F32);
            finish();
        }
        uploadSeconds = std::chrono::duration<double>(Clock::now() - start).count()
            / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        // The upload really happened: a sample far into the region reads back.
        std::vector<float> back(values.size());
        qel::gl::Get().PixelStorei(GL_PACK_ALIGNMENT, 1);
        qel::gl::Get().PixelStorei(GL_PACK_ROW_LENGTH, 0);
        reinterpret_cast<PFNGLGETTEXIMAGEPROC>(HeadlessGL::GetProcAddress("glGetTexImage"))(
            GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, back.data());
        if (qel::gl::Get().GetError() != GL_NO_ERROR || back[3'000'001] != values[3'000'001])
            state.SkipWithError("the upload did not reach the texture");
    }
    qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::NotLoaded;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["memcpy_MBps"] = static_cast<double>(bytes) / memcpySeconds / 1e6;
    state.counters["upload_MBps"] = static_cast<double>(bytes) / uploadSeconds / 1e6;
    // Upload throughput as a share of memcpy's.
    state.counters["vs_memcpy"] = memcpySeconds / uploadSeconds;
}
BENCHMARK(BM_UpdateRegionVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

qel::Image Picture()
{
    // A smooth picture with some texture, like a board photograph.
    qel::Image image(1200, 600, 3, qel::PixelFormat::U8);
    std::uint8_t* p = image.GetData();
    for (unsigned y = 0; y < 600; ++y)
        for (unsigned x = 0; x < 1200; ++x, p += 3) {
            p[0] = static_cast<std::uint8_t>(x / 5);
            p[1] = static_cast<std::uint8_t>(y / 3 + ((x * 7 + y * 13) % 17));
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0x3F);
        }
    return image;
}

void BM_EncodePngVsJpeg100(benchmark::State& state)
{
    const qel::Image image = Picture();
    std::size_t jpegSize = 0;
    const double jpegSeconds = SecondsPerCall([&] { jpegSize = image.EncodeJPEG(100).size(); }, 5);
    std::size_t pngSize = 0;
    const auto start = Clock::now();
    for (auto _ : state)
        pngSize = image.EncodePNG().size();
    const double pngSeconds = std::chrono::duration<double>(Clock::now() - start).count()
        / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["png_bytes"] = static_cast<double>(pngSize);
    state.counters["jpeg100_bytes"] = static_cast<double>(jpegSize);
    // Time of one PNG encode in units of one JPEG(100) encode.
    state.counters["vs_jpeg100"] = pngSeconds / jpegSeconds;
}
BENCHMARK(BM_EncodePngVsJpeg100)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace G = qel::Graphics;

template <typename Draw>
void FrameBenchmark(benchmark::State& state, Draw&& draw)
{
    if (!sondrake::bench::LoadEngine(state))
        return;
    sondrake::bench::FrameRateVsClear(state, qel::Vector<int, 2>{{1920, 1080}}, draw, 3);
    G::Unload();
}

void BM_BatchedFrameVsClear(benchmark::State& state)
{
    std::vector<qel::Vector<float, 2>> points(40'000);
    for (std::size_t i = 0; i < points.size(); i += 2) {
        const auto y = static_cast<float>(i % 1080);
        points[i] = {{0.0f, y}};
        points[i + 1] = {{1919.0f, 1079.0f - y}};
    }
    FrameBenchmark(state, [&] {
        for (int i = 0; i < 100'000; ++i) {
            G::SetColor(static_cast<float>(i % 255) / 255.0f, 0.5f, 0.25f, 1.0f);
            G::DrawRectangle(static_cast<float>(i % 1900), static_cast<float>((i / 1900) * 20 % 1060), 16.0f, 16.0f);
        }
        G::DrawLines(points.data(), points.size());
    });
}
BENCHMARK(BM_BatchedFrameVsClear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LabelFrameVsClear(benchmark::State& state)
{
    std::shared_ptr<qel::Text> text;
    FrameBenchmark(state, [&] {
        if (!text) {
            const auto font = qel::Font::Get("ARIAL", 16);
            if (!font)
                return;
            text = std::make_shared<qel::Text>(font);
        }
        text->Clear();
        for (int i = 0; i < 1000; ++i) {
            const std::string label = fmt::format("{:>6.2f} dBm #", static_cast<double>(i) * 0.37);
            text->Add(std::string_view(label).substr(0, 12), {{1.0f, 1.0f, 1.0f, 1.0f}},
                      {{static_cast<float>(i % 10) * 190.0f, static_cast<float>(i / 10) * 10.0f}}, 0.0f,
                      {{1.0f, 1.0f}});
        }
        G::DrawText(text, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}});
    });
    text.reset();
}
BENCHMARK(BM_LabelFrameVsClear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
