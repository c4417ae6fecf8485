// Throughput of the engine's heavy resource paths, each as a ratio against a
// baseline measured in the same run:
//   UpdateRegion: a 2048 × 2048 one-channel float region (the largest heat
//     map) uploaded and finished (glFinish), against a memcpy of the same
//     16 MiB;
//   EncodePNG of a 1200 × 600 RGB picture against EncodeJPEG(100) of it,
//     with both file sizes.
// The OpenGL benchmark runs on the tests' surfaceless EGL context and is
// skipped where there is none.
#include "SDX/Graphics/GL.hpp"

#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "common/HeadlessGL.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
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

} // namespace

BENCHMARK_MAIN();
