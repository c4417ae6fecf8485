// The spatial heat map's costs, each as a ratio against a baseline timed in
// the same run (see GLBenchSupport.hpp for the frame timing):
//   SpatialGraph2DFrame: a 2048 × 2048 data grid handed over with
//     SetGridData (one texture upload) and the flat map drawn, every frame,
//     on 1920 × 1080 over the largest bed; frames/s and vs_clear against a
//     clear-only frame;
//   SpatialGraph3DFrame: the relief of that grid (its mesh at the
//     1024 × 1024-cell cap) drawn every frame; frames/s and vs_clear, the
//     stride the relief was drawn at;
//   SpatialGraph2DFrame64 and SpatialGraph3DFrame256: the same frames for
//     the common sizes, 64 × 64 and 256 × 256 data cells;
//   SpatialMeshBuild: the relief mesh of the 121 × 54 bed at subdivision
//     7.5 (1 mm data cells) rebuilt and uploaded, against filling a vector
//     with as many vertices; vs_fill is build time / fill time.
// Skipped where there is no headless context.
#include "GLBenchSupport.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Plot/SpatialGraph.hpp"
#include "SDX/Image/Image.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

namespace G = qel::Graphics;
using qel::SpatialGraph;
using qel::Vector;
using sondrake::bench::FrameRateVsClear;
using sondrake::bench::LoadEngine;

constexpr Vector<int, 2> kCanvas{{1920, 1080}};
constexpr int kData = 2048;

// The largest bed (121 × 54 cells from (-60, -40)) filling the canvas, with
// `cells` data cells across its width and as many rows.
struct BigMap {
    explicit BigMap(int cells = kData)
        : data(cells), amplitudes(std::size_t(cells) * std::size_t(cells)), frequencies(amplitudes.size(), 1000.0f)
    {
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x)
                amplitudes[std::size_t(y) * std::size_t(cells) + std::size_t(x)] =
                    static_cast<float>((x * 7 + y * 3) % 512) * 0.1f - 80.0f;
        graph.SetScannerType(5);
        graph.SetSize({{static_cast<float>(kCanvas.x()), static_cast<float>(kCanvas.y())}});
        graph.SetValueRange(-80.0f, -29.0f);
    }
    void Hand(int frame)
    {
        // As during a scan: one new sample per frame.
        amplitudes[std::size_t(frame % data)] = static_cast<float>(frame % 50) - 80.0f;
        const float subdivision = static_cast<float>(data) / 121.0f;
        const Vector<int, 2> origin{{static_cast<int>(-60.0f * subdivision), static_cast<int>(-40.0f * subdivision)}};
        graph.SetGridData(origin, {{data, data}}, 0.0075f / subdivision, frequencies, amplitudes);
    }

    int data;
    std::vector<float> amplitudes;
    std::vector<float> frequencies;
    SpatialGraph graph;
};

bool CentreIsClear(const std::shared_ptr<qel::Canvas>& canvas)
{
    const qel::Image picture = canvas->GetImage();
    const std::uint8_t* centre =
        picture.GetData() + (std::size_t(kCanvas.y() / 2) * kCanvas.x() + kCanvas.x() / 2) * picture.GetChannels();
    return centre[0] == 25 && centre[1] == 25 && centre[2] == 25;
}

void FlatFrames(benchmark::State& state, int data)
{
    if (!LoadEngine(state))
        return;
    {
        BigMap map(data);
        const auto canvas = FrameRateVsClear(state, kCanvas, [&](int frame) {
            map.Hand(frame);
            map.graph.Draw();
        });
        if (!map.graph.HasGridData() || CentreIsClear(canvas))
            state.SkipWithError("the heat map was not drawn");
    }
    G::Unload();
}

void ReliefFrames(benchmark::State& state, int data)
{
    if (!LoadEngine(state))
        return;
    {
        BigMap map(data);
        qel::SpatialDataViewOptions options;
        options.ScannerGridType = 5;
        options.View3D = 1;
        map.graph.SetViewOptions(&options);
        map.graph.SetValueRange(-80.0f, -29.0f);
        map.Hand(0);
        const auto canvas = FrameRateVsClear(state, kCanvas, [&] {
            G::ClearDepth();
            map.graph.Draw();
        });
        state.counters["mesh_vertices"] = map.graph.GetMeshVertexCount();
        // Every how many vertices the relief was drawn from this camera.
        state.counters["drawn_stride"] = map.graph.GetReliefStride();
        if (!map.graph.GetMesh() || map.graph.GetMeshVertexCount() > 2049u * 2049u || CentreIsClear(canvas))
            state.SkipWithError("the relief was not drawn at the capped mesh");
    }
    G::Unload();
}

void BM_SpatialGraph2DFrame(benchmark::State& state)
{
    FlatFrames(state, kData);
}
BENCHMARK(BM_SpatialGraph2DFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A typical bed's data: 64 × 64 cells.
void BM_SpatialGraph2DFrame64(benchmark::State& state)
{
    FlatFrames(state, 64);
}
BENCHMARK(BM_SpatialGraph2DFrame64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SpatialGraph3DFrame(benchmark::State& state)
{
    ReliefFrames(state, kData);
}
BENCHMARK(BM_SpatialGraph3DFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The relief of a 256 × 256 grid: its mesh well under the cap.
void BM_SpatialGraph3DFrame256(benchmark::State& state)
{
    ReliefFrames(state, 256);
}
BENCHMARK(BM_SpatialGraph3DFrame256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SpatialMeshBuild(benchmark::State& state)
{
    if (!LoadEngine(state))
        return;
    {
        SpatialGraph graph;
        graph.SetScannerType(5);
        const float one = 1.0f;
        const std::span<const float> sample(&one, 1);
        // Data placed elsewhere marks the mesh for a rebuild (new values
        // alone do not): the origin alternates between two cells; 1 mm
        // data cells.
        int placement = 0;
        const auto dirty = [&] {
            placement ^= 1;
            graph.SetGridData({{placement, 0}}, {{1, 1}}, 0.001f, sample, sample);
        };
        dirty();
        graph.UpdateMesh();
        const std::uint32_t count = graph.GetMeshVertexCount();
        using Clock = std::chrono::steady_clock;
        double buildSeconds = 0;
        double fillSeconds = 0;
        for (auto _ : state) {
            auto start = Clock::now();
            {
                std::vector<qel::Vertex3D> vertices(count);
                for (std::uint32_t i = 0; i < count; ++i)
                    vertices[i] = qel::Vertex3D{{{static_cast<float>(i), 0.0f, 0.0f}}, 0xFFFFFFFFu, {{0.0f, 0.0f}}};
                benchmark::DoNotOptimize(vertices.data());
                benchmark::ClobberMemory();
            }
            fillSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            dirty();
            start = Clock::now();
            graph.UpdateMesh();
            const auto finish =
                reinterpret_cast<PFNGLFINISHPROC>(sondrake::test::HeadlessGL::GetProcAddress("glFinish"));
            finish();
            buildSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        const auto n = static_cast<double>(state.iterations());
        state.counters["mesh_vertices"] = count;
        state.counters["build_ms"] = buildSeconds / n * 1e3;
        state.counters["fill_ms"] = fillSeconds / n * 1e3;
        state.counters["vs_fill"] = buildSeconds / fillSeconds;
        if (count == 0)
            state.SkipWithError("no mesh was built");
    }
    G::Unload();
}
BENCHMARK(BM_SpatialMeshBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
