// Reading Gerber artwork, stage by stage, on a seeded generator's layer of
// about 3 MB: the kinds the reader draws (round and polygon pads, tracks
// with arcs, comments) and what it parses and skips (X2 attributes, aperture
// macros and macro pads). Each stage reports MB/s and its time as a ratio to
// a raw read of the same bytes from the (cached) file, timed in the same
// iteration. The recognizers' DFA caches are static: after the first
// iteration every stage runs warm, as in a program that has read a layer
// before (the first read of a process pays for building them once).
//   raw read    the file's bytes into memory (the baseline)
//   lex         input stream and lexer as ProcessGerber runs them, each
//               token dropped soon after it is read; also with the runtime's
//               own input stream and token factory, all tokens buffered, for
//               comparison
//   lex+parse   SLL prediction one top-level command at a time, each tree
//               dropped once parsed (what ProcessGerber does first; full LL
//               runs only after a syntax error); also the whole tree with
//               full LL from the start, on the runtime's defaults
//   output      only writing geometry of the size ProcessGerber makes into
//               fresh memory, allocated as it allocates it: what the
//               processing cannot go below where new pages are expensive
//   process     ProcessGerber: the above, then the tree walk and emitters
//   rasterise   a GerberOverlay: process, then the picture on the headless
//               OpenGL context
#include "App/Overlay/GerberOverlay.hpp"
#include "SDX/App/Gerber/Gerber.hpp"
#include "SDX/App/Gerber/GerberProcessing.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "BenchSupport.hpp"
#include "common/HeadlessGL.hpp"

#include <GerberLexer.h>
#include <GerberParser.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using sondrake::test::HeadlessGL;

// A copper layer as CAD tools write it, in millimetres with 4.6 digits.
std::string GenerateLayer(std::size_t targetBytes)
{
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> coordinate(0, 100'000'000); // 0..100 mm
    std::uniform_int_distribution<int> step(-3'000'000, 3'000'000);
    std::uniform_int_distribution<int> kind(0, 99);
    std::string text;
    text.reserve(targetBytes + 4096);
    text += "%TF.GenerationSoftware,Bench,Generator,1.0*%\n%TF.CreationDate,2026-12-12T12:00:00+00:00*%\n"
            "%TF.FileFunction,Copper,L1,Top*%\n%TF.FilePolarity,Positive*%\n%FSLAX46Y46*%\n"
            "G04 Gerber Fmt 4.6, Leading zero omitted, Abs format (unit mm)*\n%MOMM*%\n%LPD*%\nG01*\n"
            "%AMRoundRect*\n0 Rectangle with rounded corners*\n4,1,4,$2,$3,$4,$5,$6,$7,$8,$9,$2,$3,0*\n"
            "1,1,$1+$1,$2,$3*\n1,1,$1+$1,$4,$5*\n20,1,$1+$1,$2,$3,$4,$5,0*\n%\n"
            "%TA.AperFunction,ComponentPad*%\n%ADD10C,1.700000*%\n%ADD11P,1.800000X8X22.5*%\n%TD*%\n"
            "%TA.AperFunction,SMDPad,CuDef*%\n"
            "%ADD12RoundRect,0.250000X-0.450000X-0.350000X0.450000X-0.350000X0.450000X0.350000X-0.450000X0.350000X0*%\n"
            "%TD*%\n%TA.AperFunction,Conductor*%\n%ADD13C,0.250000*%\n%ADD14C,0.500000*%\n%TD*%\n";
    int net = 0;
    while (text.size() < targetBytes) {
        const int k = kind(random);
        const int x = coordinate(random);
        const int y = -coordinate(random) / 2;
        if (k < 30) { // round or polygon pads of a footprint
            text += fmt::format("{}*\n%TO.C,U{}*%\n", k < 20 ? "D10" : "D11", net);
            for (int pin = 0; pin < 8; ++pin)
                text += fmt::format("%TO.P,U{},{}*%\nX{}Y{}D03*\n", net, pin + 1, x + pin * 2'540'000, y);
            text += "%TD*%\n";
        } else if (k < 40) { // macro pads: parsed, skipped
            text += fmt::format("D12*\nX{}Y{}D03*\nX{}Y{}D03*\n", x, y, x + 1'270'000, y);
        } else if (k < 90) { // a track of a net, straight segments and an arc
            text += fmt::format("{}*\n%TO.N,Net-{}*%\nX{}Y{}D02*\n", k < 80 ? "D13" : "D14", net++, x, y);
            int cx = x;
            int cy = y;
            for (int segment = 0; segment < 6; ++segment) {
                cx += step(random);
                cy += step(random);
                text += fmt::format("X{}Y{}D01*\n", cx, cy);
            }
            // A quarter arc of radius 1 mm.
            text += fmt::format("G02*\nX{}Y{}I1000000J0D01*\nG01*\n%TD*%\n", cx + 1'000'000, cy + 1'000'000);
        } else {
            text += fmt::format("G04 net {} routed by the bench generator at {} {}*\n", net, x, y);
        }
    }
    text += "M02*\n";
    return text;
}

const std::string& Layer()
{
    static const std::string layer = GenerateLayer(3'000'000);
    return layer;
}

const std::string& LayerFile()
{
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "sondrake_gerber_bench.gbr";
        qel::fs::WriteFile(file.string(), Layer());
        return file.string();
    }();
    return path;
}

// One stage timed against a raw read of the file in the same iteration.
template <typename Stage>
void RunStage(benchmark::State& state, Stage&& stage)
{
    const std::string& path = LayerFile();
    Clock::duration raw{};
    Clock::duration measured{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::string bytes = qel::fs::ReadFile(path);
        benchmark::DoNotOptimize(bytes.data());
        const auto t1 = Clock::now();
        stage(bytes);
        const auto t2 = Clock::now();
        raw += t1 - t0;
        measured += t2 - t1;
    }
    const double megabytes = static_cast<double>(Layer().size()) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["MB/s"] = megabytes / std::chrono::duration<double>(measured).count();
    state.counters["raw_MB/s"] = megabytes / std::chrono::duration<double>(raw).count();
    sondrake::bench::ReportRatio(state, "stage_ns", measured, "raw_read_ns", raw);
    state.SetLabel(fmt::format("{:.2f} MB", static_cast<double>(Layer().size()) / 1e6));
}

void BM_GerberRawRead(benchmark::State& state)
{
    RunStage(state, [](const std::string& bytes) { benchmark::DoNotOptimize(bytes.size()); });
}
BENCHMARK(BM_GerberRawRead)->Unit(benchmark::kMillisecond);

// The lexer as ProcessGerber runs it (our input stream and pooled tokens).
void BM_GerberLex(benchmark::State& state)
{
    RunStage(state, [](const std::string& bytes) { benchmark::DoNotOptimize(qel::gerber_impl::LexGerber(bytes)); });
}
BENCHMARK(BM_GerberLex)->Unit(benchmark::kMillisecond);

// The same with the runtime's own input stream and token factory.
void BM_GerberLexRuntimeDefaults(benchmark::State& state)
{
    RunStage(state, [](const std::string& bytes) {
        antlr4::ANTLRInputStream input(bytes);
        GerberLexer lexer(&input);
        antlr4::CommonTokenStream tokens(&lexer);
        tokens.fill();
        benchmark::DoNotOptimize(tokens.size());
    });
}
BENCHMARK(BM_GerberLexRuntimeDefaults)->Unit(benchmark::kMillisecond);

// Lexing and parsing as ProcessGerber runs them: SLL prediction first.
void BM_GerberLexParseSLL(benchmark::State& state)
{
    RunStage(state, [](const std::string& bytes) { benchmark::DoNotOptimize(qel::gerber_impl::ParseGerber(bytes)); });
}
BENCHMARK(BM_GerberLexParseSLL)->Unit(benchmark::kMillisecond);

// For comparison: the parse with full LL prediction from the start, on the
// runtime's defaults.
void BM_GerberLexParseLL(benchmark::State& state)
{
    RunStage(state, [](const std::string& bytes) {
        antlr4::ANTLRInputStream input(bytes);
        GerberLexer lexer(&input);
        antlr4::CommonTokenStream tokens(&lexer);
        GerberParser parser(&tokens);
        parser.removeErrorListeners();
        auto* tree = parser.gerb();
        benchmark::DoNotOptimize(tree);
    });
}
BENCHMARK(BM_GerberLexParseLL)->Unit(benchmark::kMillisecond);

// The size of the layer's geometry, in elements of each buffer.
const qel::GerberGeometry& LayerGeometry()
{
    static const qel::GerberGeometry geometry = [] {
        qel::GerberGeometry g;
        qel::ProcessGerber(g, Layer());
        return g;
    }();
    return geometry;
}

double GeometryMegabytes(const qel::GerberGeometry& g)
{
    return static_cast<double>(g.positions.size() * sizeof(g.positions[0]) + g.coverage.size()
                               + g.indices.size() * sizeof(g.indices[0]))
         / 1e6;
}

// Geometry of the layer's size written into fresh buffers reserved and
// advised as ProcessGerber's are (two vertices a byte, huge pages), nothing
// computed.
void BM_GerberOutputOnly(benchmark::State& state)
{
    const qel::GerberGeometry& sizes = LayerGeometry();
    RunStage(state, [&](const std::string& bytes) {
        qel::GerberGeometry geometry;
        const std::size_t vertices = 2 * bytes.size();
        qel::gerber_impl::GrowFor(geometry.positions, vertices);
        qel::gerber_impl::GrowFor(geometry.coverage, vertices);
        qel::gerber_impl::GrowFor(geometry.indices, 3 * vertices);
        geometry.positions.resize(sizes.positions.size(), qel::Vector<float, 2>{{1.0f, 2.0f}});
        geometry.coverage.resize(sizes.coverage.size(), std::uint8_t{0xFF});
        geometry.indices.resize(sizes.indices.size(), 7u);
        benchmark::DoNotOptimize(geometry.indices.data());
    });
    state.counters["output_MB"] = GeometryMegabytes(sizes);
}
BENCHMARK(BM_GerberOutputOnly)->Unit(benchmark::kMillisecond);

void BM_ProcessGerber(benchmark::State& state)
{
    std::size_t vertices = 0;
    double megabytes = 0.0;
    RunStage(state, [&](const std::string& bytes) {
        qel::GerberGeometry geometry;
        qel::ProcessGerber(geometry, bytes);
        vertices = geometry.positions.size();
        megabytes = GeometryMegabytes(geometry);
    });
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["output_MB"] = megabytes;
}
BENCHMARK(BM_ProcessGerber)->Unit(benchmark::kMillisecond);

void BM_ProcessGerberAndRasterise(benchmark::State& state)
{
    if (!HeadlessGL::Acquire()) {
        state.SkipWithError(("no headless OpenGL context: " + HeadlessGL::Reason()).c_str());
        return;
    }
    if (!qel::Graphics::IsLoaded()) {
        std::filesystem::current_path(SONDRAKE_BUILD_FOLDER);
        qel::Graphics::Load(&HeadlessGL::GetProcAddress);
    }
    RunStage(state, [](const std::string& bytes) {
        const qel::GerberOverlay overlay(bytes);
        benchmark::DoNotOptimize(overlay.GetTexture().get());
    });
}
BENCHMARK(BM_ProcessGerberAndRasterise)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
