// Reading Gerber artwork, stage by stage, on layers written by seeded
// generators: "mixed", about 3 MB of every kind the reader draws or skips;
// "copper", a KiCad-style copper layer (pads, tracks with arcs written with
// their G code in the same block, zones, attributes as comments); "silk", a
// KiCad-style silkscreen layer (text strokes, outlines, full circles and
// arcs in the same block); "kicad5", a copper layer as KiCad 5 writes it
// (its only G01 inside the zones' regions, then tracks, pads and the board
// outline as bare D01 and D03). Each stage reports MB/s and its time as a ratio to
// a raw read of the same bytes from the (cached) file, timed in the same
// iteration. The recognizers' DFA caches are static: after the first
// iteration every stage runs warm, as in a program that has read a layer
// before.
//   raw read    the file's bytes into memory (the baseline)
//   lex         the token source ProcessGerber lexes with, over the whole
//               text (ProcessGerber runs it only on what plain blocks
//               leave), each token dropped soon after it is read; also the
//               runtime's own input stream and token factory, all tokens
//               buffered, for comparison
//   lex+parse   as ProcessGerber reads: plain blocks straight from the text,
//               the rest one top-level command at a time, each tree dropped
//               once parsed; also the whole tree with full LL from the
//               start, on the runtime's defaults
//   output      only writing geometry of the size ProcessGerber makes
//   process     ProcessGerber: file text to drawable geometry. Also reports
//               where Debian's gerbv
//               is installed, gerbv's load of the same file (gerbv_ms) and
//               our speed as a multiple of it (x_gerbv; above 1 is faster).
//               "recognizers only" is the same with every command lexed and
//               parsed by the generated recognizers, as before plain blocks
//               were read from the text.
//   memory      the peak of heap memory a read takes as a multiple of the
//               file's size (peak_x_file), the geometry it returns
//               (output_x_file) and the rest (work_x_file); also for every
//               Gerber file of the folder SONDRAKE_GERBER_BENCH_FILES names
//   rasterise   a GerberOverlay: process, then the picture on the headless
//               OpenGL context
//   old form    a layer of 20,000 strokes written as coordinates without an
//               operation code (X..Y..*, the format's earlier revisions)
//               against the same layer with an explicit D01 in every block,
//               timed in the same iteration: their ratio
//   blank line  a layer with one long line of white space after a lone CR
//               against the same layer without the CR, at 16 000, 64 000 and
//               128 000 spaces: their ratio
//   NULs        a 5 MB copper layer with a stray NUL after every block
//               against the same layer without them: their ratio
//   comments    a layer under twenty comments of 1 MB of NULs against the
//               same with comments of printable text, the log open: their
//               ratio and what one read adds to the log
//
// gerbv's layer load: gerbv runs as a program, so its figure is the time of
// "gerbv --export=png --window=2x2 FILE" less the time of the same command on
// a one-flash file (start-up, GTK and cairo set-up, the PNG). The two run in
// pairs, one right after the other, and the figure is the median of the
// pairs' differences: on a shared machine whose load drifts, the fastest
// start-up and the fastest whole run are often taken at different loads,
// and their difference swings by tens of milliseconds. The 2 × 2 pixel
// export still walks every object once through cairo; that walk is counted
// as gerbv's, so the figure is a little slower than gerbv's parse alone.
#include "App/Overlay/GerberOverlay.hpp"
#include "SDX/App/Gerber/Gerber.hpp"
#include "SDX/App/Gerber/GerberProcessing.hpp"
#include "SDX/App/Gerber/GerberRecognizers.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "BenchSupport.hpp"
#include "common/HeadlessGL.hpp"

#include <GerberLexer.h>
#include <GerberParser.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Heap use of the whole process, for the peak a read takes: every allocation
// of the program goes through these. Counting costs time, so only the
// memory benchmark turns it on (a read's own allocations must then be
// counted from its start: nothing it allocates is freed uncounted).
namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_liveBytes{0};
std::atomic<std::size_t> g_peakBytes{0};

void* CountedAllocate(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p)
        throw std::bad_alloc();
    if (!g_counting.load(std::memory_order_relaxed))
        return p;
    const std::size_t live = g_liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void CountedRelease(void* p) noexcept
{
    if (!p)
        return;
    if (g_counting.load(std::memory_order_relaxed))
        g_liveBytes.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
} // namespace

void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { CountedRelease(p); }
void operator delete[](void* p) noexcept { CountedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { CountedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedRelease(p); }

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

// A copper layer as KiCad 5 writes it: attributes as comments, pads of
// round, rectangular and oblong apertures, tracks whose arcs carry their G
// code in the same block, and zones (regions) of the ground net.
std::string GenerateCopperLayer(std::size_t targetBytes)
{
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> coordinate(0, 160'000'000); // 0..160 mm
    std::uniform_int_distribution<int> step(-4'000'000, 4'000'000);
    std::uniform_int_distribution<int> kind(0, 99);
    std::string text;
    text.reserve(targetBytes + 4096);
    text += "G04 #@! TF.GenerationSoftware,KiCad,Pcbnew,5.1.9*\nG04 #@! TF.CreationDate,2026-12-12T12:00:00+01:00*\n"
            "G04 #@! TF.ProjectId,board,626f6172,rev?*\nG04 #@! TF.SameCoordinates,Original*\n"
            "G04 #@! TF.FileFunction,Copper,L1,Top*\nG04 #@! TF.FilePolarity,Positive*\n%FSLAX46Y46*%\n"
            "G04 Gerber Fmt 4.6, Leading zero omitted, Abs format (unit mm)*\nG04 Created by KiCad (PCBNEW 5.1.9) "
            "date 2026-12-12 12:00:00*\n%MOMM*%\n%LPD*%\nG01*\nG04 APERTURE LIST*\n"
            "G04 #@! TA.AperFunction,ComponentPad*\n%ADD10R,1.700000X1.700000*%\n%ADD11O,1.700000X1.700000*%\n"
            "G04 #@! TA.AperFunction,SMDPad,CuDef*\n%ADD12R,1.500000X0.900000*%\n"
            "G04 #@! TA.AperFunction,ViaPad*\n%ADD13C,0.800000*%\nG04 #@! TA.AperFunction,Conductor*\n"
            "%ADD14C,0.250000*%\n%ADD15C,0.500000*%\nG04 #@! TD*\nG04 APERTURE END LIST*\n";
    int net = 0;
    while (text.size() < targetBytes) {
        const int k = kind(random);
        const int x = coordinate(random);
        const int y = -coordinate(random) / 2;
        if (k < 20) { // a connector's pads
            text += fmt::format("D10*\nG04 #@! TO.C,J{}*\nG04 #@! TO.P,J{},1*\nG04 #@! TO.N,Net-{}*\nX{}Y{}D03*\nD11*\n",
                                net, net, net, x, y);
            for (int pin = 1; pin < 8; ++pin)
                text += fmt::format("G04 #@! TO.P,J{},{}*\nX{}Y{}D03*\n", net, pin + 1, x + pin * 2'540'000, y);
            text += "G04 #@! TD*\n";
        } else if (k < 35) { // SMD pads and vias
            text += fmt::format("D12*\nG04 #@! TO.C,R{}*\nX{}Y{}D03*\nX{}Y{}D03*\nD13*\nX{}Y{}D03*\nG04 #@! TD*\n", net,
                                x, y, x + 1'900'000, y, x + 3'000'000, y - 1'000'000);
        } else if (k < 90) { // a track: segments, then an arc in the same block
            text += fmt::format("{}*\nG04 #@! TO.N,Net-{}*\nX{}Y{}D02*\n", k < 80 ? "D14" : "D15", net++, x, y);
            int cx = x;
            int cy = y;
            for (int segment = 0; segment < 6; ++segment) {
                if (segment % 2 == 0)
                    cx += step(random);
                else
                    cy += step(random);
                text += fmt::format("X{}Y{}D01*\n", cx, cy);
            }
            text += fmt::format("G03X{}Y{}I{}J0D01*\nG01*\n", cx + 1'000'000, cy + 1'000'000, 1'000'000);
            text += "G04 #@! TD*\n";
        } else { // a zone of the ground net
            text += "G04 #@! TO.N,GND*\nG36*\n";
            text += fmt::format("X{}Y{}D02*\n", x, y);
            for (int corner = 0; corner < 12; ++corner)
                text += fmt::format("X{}Y{}D01*\n", x + (corner % 3) * 3'000'000, y - (corner / 3) * 2'000'000);
            text += fmt::format("X{}Y{}D01*\nG37*\nG04 #@! TD*\n", x, y);
        }
    }
    text += "M02*\n";
    return text;
}

// A silkscreen layer as KiCad writes it: short strokes of text and outlines
// with one thin aperture, full circles and arcs written with their G code in
// the same block.
std::string GenerateSilkscreenLayer(std::size_t targetBytes)
{
    std::mt19937 random(815);
    std::uniform_int_distribution<int> coordinate(0, 160'000'000);
    std::uniform_int_distribution<int> glyph(100'000, 1'000'000);
    std::uniform_int_distribution<int> kind(0, 99);
    std::string text;
    text.reserve(targetBytes + 4096);
    text += "%TF.GenerationSoftware,KiCad,Pcbnew,7.0.1*%\n%TF.CreationDate,2026-12-12T12:00:00+01:00*%\n"
            "%TF.FileFunction,Legend,Top*%\n%TF.FilePolarity,Positive*%\n%FSLAX46Y46*%\n"
            "G04 Gerber Fmt 4.6, Leading zero omitted, Abs format (unit mm)*\n%MOMM*%\n%LPD*%\nG01*\n"
            "G04 APERTURE LIST*\n%ADD10C,0.150000*%\n%ADD11C,0.120000*%\n%ADD12C,0.100000*%\nG04 APERTURE END LIST*\n";
    while (text.size() < targetBytes) {
        const int k = kind(random);
        const int x = coordinate(random);
        const int y = -coordinate(random) / 2;
        if (k < 60) { // a reference designator: strokes of a few glyphs
            text += "D10*\n";
            int cx = x;
            for (int letter = 0; letter < 4; ++letter) {
                text += fmt::format("X{}Y{}D02*\n", cx, y);
                for (int stroke = 0; stroke < 4; ++stroke)
                    text += fmt::format("X{}Y{}D01*\n", cx + glyph(random), y + glyph(random));
                cx += 1'000'000;
            }
        } else if (k < 85) { // a component outline with rounded corners
            text += fmt::format("D11*\nX{}Y{}D02*\nX{}Y{}D01*\n", x, y, x + 5'000'000, y);
            text += fmt::format("G02X{}Y{}I0J-500000D01*\nG01*\n", x + 5'500'000, y - 500'000);
            text += fmt::format("X{}Y{}D01*\nX{}Y{}D01*\nX{}Y{}D01*\n", x + 5'500'000, y - 3'000'000, x, y - 3'000'000,
                                x, y);
        } else { // a pin-1 marker or a mounting hole: a full circle
            text += fmt::format("D12*\nX{}Y{}D02*\nG75*\nG03X{}Y{}I-{}J0D01*\nG01*\n", x + 600'000, y, x + 600'000, y,
                                600'000);
        }
    }
    text += "M02*\n";
    return text;
}

// A copper layer as KiCad 5 writes it: no G01 before the zones, whose
// regions hold the file's only G01; then tracks of straight segments, pads
// and the board outline, all as bare D02, D01 and D03 (the interpolation
// mode they draw in was set inside a region).
std::string GenerateKiCad5CopperLayer(std::size_t targetBytes)
{
    std::mt19937 random(5005);
    std::uniform_int_distribution<int> coordinate(10'000'000, 150'000'000); // 10..150 mm
    std::uniform_int_distribution<int> step(-4'000'000, 4'000'000);
    std::uniform_int_distribution<int> kind(0, 99);
    std::string text;
    text.reserve(targetBytes + 4096);
    text += "G04 #@! TF.GenerationSoftware,KiCad,Pcbnew,(5.1.9)-1*\nG04 #@! TF.CreationDate,2026-12-12T12:00:00+01:00*\n"
            "G04 #@! TF.ProjectId,board,626f6172,rev?*\nG04 #@! TF.SameCoordinates,Original*\n"
            "G04 #@! TF.FileFunction,Copper,L1,Top*\nG04 #@! TF.FilePolarity,Positive*\n%FSLAX46Y46*%\n"
            "G04 Gerber Fmt 4.6, Leading zero omitted, Abs format (unit mm)*\nG04 Created by KiCad (PCBNEW (5.1.9)-1) "
            "date 2026-12-12 12:00:00*\n%MOMM*%\n%LPD*%\nG04 APERTURE LIST*\n"
            "G04 #@! TA.AperFunction,ComponentPad*\n%ADD10R,1.700000X1.700000*%\n%ADD11O,1.700000X1.700000*%\n"
            "G04 #@! TA.AperFunction,SMDPad,CuDef*\n%ADD12R,1.500000X0.900000*%\n"
            "G04 #@! TA.AperFunction,ViaPad*\n%ADD13C,0.800000*%\nG04 #@! TA.AperFunction,Conductor*\n"
            "%ADD14C,0.250000*%\n%ADD15C,0.500000*%\nG04 #@! TA.AperFunction,Profile*\n%ADD16C,0.150000*%\n"
            "G04 #@! TD*\nG04 APERTURE END LIST*\n";
    // Zones of the ground net: about a fifth of the layer.
    while (text.size() < targetBytes / 5) {
        const int x = coordinate(random);
        const int y = -coordinate(random) / 2;
        text += fmt::format("G04 #@! TO.N,GND*\nG36*\nX{}Y{}D02*\nG01*\n", x, y);
        for (int corner = 1; corner < 24; ++corner)
            text += fmt::format("X{}Y{}D01*\n", x + (corner % 4) * 2'500'000 + (corner / 4) * 100'000,
                                y - (corner / 4) * 1'500'000);
        text += fmt::format("X{}Y{}D01*\nG37*\n", x, y);
    }
    int net = 0;
    while (text.size() < targetBytes) {
        const int k = kind(random);
        const int x = coordinate(random);
        const int y = -coordinate(random) / 2;
        if (k < 60) { // a track of straight segments
            text += fmt::format("{}*\nG04 #@! TO.N,Net-{}*\nX{}Y{}D02*\n", k < 50 ? "D14" : "D15", net++, x, y);
            int cx = x;
            int cy = y;
            for (int segment = 0; segment < 8; ++segment) {
                if (segment % 2 == 0)
                    cx += step(random);
                else
                    cy += step(random);
                text += fmt::format("X{}Y{}D01*\n", cx, cy);
            }
            text += "G04 #@! TD*\n";
        } else if (k < 80) { // a connector's pads
            text += fmt::format("D10*\nG04 #@! TO.C,J{}*\nX{}Y{}D03*\nD11*\n", net, x, y);
            for (int pin = 1; pin < 8; ++pin)
                text += fmt::format("X{}Y{}D03*\n", x + pin * 2'540'000, y);
            text += "G04 #@! TD*\n";
        } else { // SMD pads and a via
            text += fmt::format("D12*\nX{}Y{}D03*\nX{}Y{}D03*\nD13*\nX{}Y{}D03*\n", x, y, x + 1'900'000, y,
                                x + 3'000'000, y - 1'000'000);
        }
    }
    // The board outline.
    text += "D16*\nX0Y0D02*\nX160000000Y0D01*\nX160000000Y-80000000D01*\nX0Y-80000000D01*\nX0Y0D01*\nM02*\n";
    return text;
}

enum LayerKind { kMixed = 0, kCopper = 1, kSilkscreen = 2, kKiCad5 = 3 };

const char* const kLayerNames[] = {"mixed", "copper", "silk", "kicad5"};

const std::string& Layer(int kind = kMixed)
{
    static const std::string mixed = GenerateLayer(3'000'000);
    static const std::string copper = GenerateCopperLayer(1'500'000);
    static const std::string silk = GenerateSilkscreenLayer(1'000'000);
    static const std::string kicad5 = GenerateKiCad5CopperLayer(1'500'000);
    return kind == kCopper ? copper : kind == kSilkscreen ? silk : kind == kKiCad5 ? kicad5 : mixed;
}

const std::string& LayerFile(int kind = kMixed)
{
    static std::map<int, std::string> paths;
    auto found = paths.find(kind);
    if (found != paths.end())
        return found->second;
    const auto file
        = std::filesystem::temp_directory_path() / fmt::format("sondrake_gerber_bench_{}.gbr", kLayerNames[kind]);
    qel::fs::WriteFile(file.string(), Layer(kind));
    return paths.emplace(kind, file.string()).first->second;
}

// One run of gerbv exporting the file to a 2 × 2 PNG; negative when gerbv
// cannot be run.
double GerbvExportSeconds(const std::string& path)
{
    {
        const std::string output = (std::filesystem::temp_directory_path() / "sondrake_gerbv_bench.png").string();
        std::vector<std::string> arguments{"gerbv", "--export=png", "--window=2x2", "--output=" + output, path};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const auto t0 = Clock::now();
        const int spawned = posix_spawnp(&pid, "gerbv", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -1.0;
        int status = 0;
        ::waitpid(pid, &status, 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1.0;
        return seconds;
    }
}

// gerbv's load of the layer (see the header); negative without gerbv.
double GerbvLayerLoadSeconds(int kind)
{
    static std::map<int, double> measured;
    if (const auto found = measured.find(kind); found != measured.end())
        return found->second;
    static const std::string oneFlash = [] {
        const auto file = (std::filesystem::temp_directory_path() / "sondrake_gerber_bench_one_flash.gbr").string();
        qel::fs::WriteFile(file, "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,1*%\nD10*\nX0Y0D03*\nM02*\n");
        return file;
    }();
    std::vector<double> differences;
    for (int pair = 0; pair < 9; ++pair) {
        const double startUp = GerbvExportSeconds(oneFlash);
        const double whole = startUp < 0.0 ? -1.0 : GerbvExportSeconds(LayerFile(kind));
        if (whole < 0.0) {
            measured.emplace(kind, -1.0);
            return -1.0;
        }
        differences.push_back(whole - startUp);
    }
    std::nth_element(differences.begin(), differences.begin() + differences.size() / 2, differences.end());
    const double load = std::max(differences[differences.size() / 2], 1e-6);
    measured.emplace(kind, load);
    return load;
}

// One stage timed against a raw read of the file in the same iteration.
template <typename Stage>
void RunStage(benchmark::State& state, Stage&& stage, int kind = kMixed)
{
    const std::string& path = LayerFile(kind);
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
    const double megabytes = static_cast<double>(Layer(kind).size()) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["MB/s"] = megabytes / std::chrono::duration<double>(measured).count();
    state.counters["raw_MB/s"] = megabytes / std::chrono::duration<double>(raw).count();
    sondrake::bench::ReportRatio(state, "stage_ns", measured, "raw_read_ns", raw);
    state.SetLabel(fmt::format("{} {:.2f} MB", kLayerNames[kind], static_cast<double>(Layer(kind).size()) / 1e6));
}

void BM_GerberRawRead(benchmark::State& state)
{
    RunStage(state, [](const std::string& bytes) { benchmark::DoNotOptimize(bytes.size()); });
}
BENCHMARK(BM_GerberRawRead)->Unit(benchmark::kMillisecond);

// The lexer as ProcessGerber runs it (our input stream and pooled tokens).
void BM_GerberLex(benchmark::State& state)
{
    RunStage(
        state, [](const std::string& bytes) { benchmark::DoNotOptimize(qel::gerber_impl::LexGerber(bytes)); },
        static_cast<int>(state.range(0)));
}
BENCHMARK(BM_GerberLex)->Arg(kMixed)->Arg(kCopper)->Arg(kSilkscreen)->Unit(benchmark::kMillisecond);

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

// Reading commands as ProcessGerber does: plain blocks from the text, the
// rest by the recognizers with SLL prediction first.
void BM_GerberLexParse(benchmark::State& state)
{
    RunStage(
        state, [](const std::string& bytes) { benchmark::DoNotOptimize(qel::gerber_impl::ParseGerber(bytes)); },
        static_cast<int>(state.range(0)));
}
BENCHMARK(BM_GerberLexParse)->Arg(kMixed)->Arg(kCopper)->Arg(kSilkscreen)->Unit(benchmark::kMillisecond);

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
    return static_cast<double>(g.strip.size() * sizeof(qel::GerberPoints::Point)
                               + g.runs.size() * sizeof(qel::GerberGeometry::Run))
         / 1e6;
}

// Geometry of the layer's size written into fresh storage as ProcessGerber
// stores it, nothing computed.
void BM_GerberOutputOnly(benchmark::State& state)
{
    const qel::GerberGeometry& sizes = LayerGeometry();
    RunStage(state, [&](const std::string&) {
        qel::GerberGeometry geometry;
        const std::vector<qel::GerberPoints::Point> shape(32, qel::GerberPoints::Point{{1.0f, 2.0f}});
        for (std::size_t done = 0; done < sizes.strip.size(); done += shape.size())
            geometry.strip.append(std::span(shape).first(std::min(shape.size(), sizes.strip.size() - done)));
        geometry.runs = sizes.runs;
        benchmark::DoNotOptimize(&geometry.strip.back());
    });
    state.counters["output_MB"] = GeometryMegabytes(sizes);
}
BENCHMARK(BM_GerberOutputOnly)->Unit(benchmark::kMillisecond);

void BM_ProcessGerber(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    std::size_t vertices = 0;
    double megabytes = 0.0;
    Clock::duration ours{};
    RunStage(
        state,
        [&](const std::string& bytes) {
            const auto t0 = Clock::now();
            qel::GerberGeometry geometry;
            qel::ProcessGerber(geometry, bytes);
            ours += Clock::now() - t0;
            vertices = geometry.strip.size();
            megabytes = GeometryMegabytes(geometry);
        },
        kind);
    const double fileBytes = static_cast<double>(Layer(kind).size());
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["output_MB"] = megabytes;
    const double gerbv = GerbvLayerLoadSeconds(kind);
    if (gerbv > 0.0 && state.iterations() > 0) {
        const double perRead = std::chrono::duration<double>(ours).count() / static_cast<double>(state.iterations());
        state.counters["gerbv_ms"] = gerbv * 1e3;
        state.counters["gerbv_MB/s"] = fileBytes / 1e6 / gerbv;
        state.counters["x_gerbv"] = gerbv / perRead;
    }
}
BENCHMARK(BM_ProcessGerber)
    ->Arg(kMixed)
    ->Arg(kCopper)
    ->Arg(kSilkscreen)
    ->Arg(kKiCad5)
    ->Unit(benchmark::kMillisecond);

// The look at the whole text before lexing (GlanceAtText) against the read
// it comes before, both on the same layer in each iteration: the look must
// stay a small share of the read (ratio, at most 0.05).
void BM_GlanceShareOfRead(benchmark::State& state)
{
    const std::string& text = Layer(static_cast<int>(state.range(0)));
    Clock::duration glance{};
    Clock::duration read{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const auto verdict = qel::gerber_impl::GlanceAtText(
            text, qel::gerber_impl::SyntaxErrorSummary::kBytesWithoutACommand);
        const auto t1 = Clock::now();
        qel::GerberGeometry geometry;
        qel::ProcessGerber(geometry, text);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(verdict);
        glance += t1 - t0;
        read += t2 - t1;
    }
    sondrake::bench::ReportRatio(state, "glance_ns", glance, "read_ns", read);
}
BENCHMARK(BM_GlanceShareOfRead)
    ->Arg(kMixed)
    ->Arg(kCopper)
    ->Arg(kSilkscreen)
    ->Arg(kKiCad5)
    ->Unit(benchmark::kMillisecond);

// A layer of strokes, each block a D01 (explicit) or, after the first,
// coordinates alone that repeat it (the earlier revisions' form).
std::string StrokeLayer(std::size_t blocks, bool explicitD01)
{
    std::mt19937 random(2020);
    std::uniform_int_distribution<int> coordinate(0, 99'000'000);
    std::string text = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.200000*%\nD10*\nG01*\nX0Y0D02*\nX1000000Y1000000D01*\n";
    for (std::size_t i = 0; i < blocks; ++i)
        text += fmt::format("X{}Y{}{}*\n", coordinate(random), coordinate(random), explicitD01 ? "D01" : "");
    return text + "M02*\n";
}

// What ReadSideBySide measured of the odd text: its read time in all and
// the vertices it drew.
struct OddRead {
    Clock::duration time{};
    std::size_t vertices = 0;
};

// Reads `odd` and `plain` in each iteration and reports their times side by
// side as oddName and plainName; both must draw the same, non-empty strip.
OddRead ReadSideBySide(benchmark::State& state, const std::string& odd, const std::string& plain, const char* oddName,
                       const char* plainName, const char* drawnDifferently)
{
    Clock::duration oddTime{};
    Clock::duration plainTime{};
    std::size_t oddVertices = 0;
    std::size_t plainVertices = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        qel::GerberGeometry a;
        qel::ProcessGerber(a, odd);
        const auto t1 = Clock::now();
        qel::GerberGeometry b;
        qel::ProcessGerber(b, plain);
        const auto t2 = Clock::now();
        oddTime += t1 - t0;
        plainTime += t2 - t1;
        oddVertices = a.strip.size();
        plainVertices = b.strip.size();
    }
    if (oddVertices != plainVertices || oddVertices == 0)
        state.SkipWithError(drawnDifferently);
    sondrake::bench::ReportRatio(state, oddName, oddTime, plainName, plainTime);
    return {oddTime, oddVertices};
}

// The old form against the explicit one, both read in each iteration: the
// old form must not cost a parse of its own per block.
void BM_ProcessGerberOldForm(benchmark::State& state)
{
    static const std::string oldForm = StrokeLayer(20'000, false);
    static const std::string explicitForm = StrokeLayer(20'000, true);
    // The same strokes either way.
    const OddRead old = ReadSideBySide(state, oldForm, explicitForm, "old_form_ns", "explicit_D01_ns",
                                       "the two forms drew different layers");
    state.counters["vertices"] = static_cast<double>(old.vertices);
    state.counters["old_MB/s"]
        = static_cast<double>(oldForm.size()) * static_cast<double>(state.iterations()) / 1e6
        / std::chrono::duration<double>(old.time).count();
}
BENCHMARK(BM_ProcessGerberOldForm)->Unit(benchmark::kMillisecond);

// A drill file (Excellon) of about the given size, as CAD tools write them
// beside the Gerber layers and users pick by mistake: not one Gerber
// command in it.
std::string DrillText(std::size_t bytes)
{
    std::string text = "M48\n; DRILL file {KiCad 7.0.1} date 2026-03-01\n; FORMAT={-:-/ absolute / metric / "
                       "decimal}\nFMAT,2\nMETRIC\nT1C0.300\nT2C0.800\nT3C1.000\n%\nG90\nG05\nT1\n";
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        if (i % 500 == 499)
            text += fmt::format("T{}\n", 1 + (i / 500) % 3);
        const std::size_t x = 10'000 + (i * 7'919) % 90'000;
        const std::size_t y = 10'000 + (i * 104'729) % 80'000;
        text += fmt::format("X{}.{:03}Y-{}.{:03}\n", x / 1'000, x % 1'000, y / 1'000, y % 1'000);
    }
    return text + "M30\n";
}

// A picture of a board (SVG) of about the given size, as CAD tools export
// it beside the layers: tags, attributes and path data, numbers throughout.
std::string SvgText(std::size_t bytes)
{
    std::string text = "<?xml version=\"1.0\" standalone=\"no\"?>\n<svg width=\"100mm\" height=\"80mm\" "
                       "viewBox=\"0 0 100000 80000\" xmlns=\"http://www.w3.org/2000/svg\">\n<title>board top</title>\n"
                       "<g style=\"fill:#840000; stroke:#840000; stroke-width:150\">\n";
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        const std::size_t x = 10'000 + (i * 7'919) % 80'000;
        const std::size_t y = 10'000 + (i * 104'729) % 60'000;
        text += fmt::format("<path d=\"M{} {} L{} {} L{} {}\" />\n", x, y, x + 1'500, y, x + 1'500, y + 900);
    }
    return text + "</g>\n</svg>\n";
}

// Refusing text that is not Gerber (a drill file and an SVG picture, each of
// 533 kB and 5 MB): it must be quick, whatever the size (at most 20 ms and
// 200 ms).
void RefuseNotGerber(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        qel::GerberGeometry geometry;
        try {
            qel::ProcessGerber(geometry, text);
            state.SkipWithError("the text was read as Gerber");
            return;
        } catch (const qel::Error& e) {
            if (!std::string_view(e.what()).ends_with("The file is not a Gerber file.")) {
                state.SkipWithError(e.what());
                return;
            }
        }
    }
    state.counters["file_kB"] = static_cast<double>(text.size()) / 1e3;
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

void BM_RefuseNotGerber(benchmark::State& state)
{
    RefuseNotGerber(state, DrillText(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_RefuseNotGerber)->Arg(533'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);

void BM_RefuseNotGerberSvg(benchmark::State& state)
{
    RefuseNotGerber(state, SvgText(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_RefuseNotGerberSvg)->Arg(533'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);

// A note beside the layers, as boards come with it, of about the given size:
// prose, opened by one of the ways notes look like Gerber at first: a quoted
// command (0), a capital word before a '*' (1: NOTE*, 2: markdown **NOTE**,
// 3: *IMPORTANT*), a part number before a '*' (4: RA1206*(), the end code
// quoted first (5: "ends with M02*"), or a quoted code every 30 kB (6:
// "select D10*").
std::string NoteText(int opening, std::size_t bytes)
{
    static constexpr const char* kOpenings[] = {
        "Every layer starts with %MOIN*% and the coordinate format 2.4.\n", "NOTE*\n",
        "**NOTE** read this before ordering.\n", "*IMPORTANT* read this before ordering.\n",
        "R5, R7: RA1206*(10k, 1%)\n", "Every layer ends with M02* as usual.\n", "Pads: select D10* first.\n"};
    static constexpr const char* kLines[] = {
        "The board is 1.6 mm FR-4 with an ENIG finish; order 5 pieces, panel 2 x 3.\n",
        "Layers: top copper, bottom copper, both solder masks and the top silkscreen.\n",
        "Drill sizes are finished hole sizes, tolerance +/- 0.05 mm (see page 2).\n",
        "Contact the designer before changing anything: J. Doe, rev. B, 2026-03-01.\n"};
    std::string text = kOpenings[opening];
    std::size_t quoted = text.size();
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += kLines[i % 4];
        if (opening == 6 && text.size() >= quoted + 30'000) {
            text += "Pads: select D10* first.\n";
            quoted = text.size();
        }
    }
    return text;
}

// Reading a note (NoteText, 533 kB and 5 MB) picked as a layer: it must be
// refused (refused = 1) as quickly as any other text that is not Gerber
// (at most 20 ms and 200 ms). A reader that takes it for a layer reports
// refused = 0 and the time its read took.
void BM_ReadNote(benchmark::State& state)
{
    const std::string text = NoteText(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    bool refused = false;
    for (auto _ : state) {
        qel::GerberGeometry geometry;
        try {
            qel::ProcessGerber(geometry, text);
            refused = false;
        } catch (const qel::Error& e) {
            if (!std::string_view(e.what()).ends_with("The file is not a Gerber file.")) {
                state.SkipWithError(e.what());
                return;
            }
            refused = true;
        }
    }
    state.counters["file_kB"] = static_cast<double>(text.size()) / 1e3;
    state.counters["refused"] = refused ? 1.0 : 0.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ReadNote)
    ->ArgNames({"opening", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {533'000, 5'000'000}})
    ->Unit(benchmark::kMillisecond);

// A layer of two strokes with a long stretch between them, as other readers
// draw it: 65 600 blank lines (0), 35 000 CRLF pairs (1), 70 000 spaces (2),
// 70 000 NULs before the end code (3) or instead of it (4), 2 000 comments
// that hold '%' (5). drawn = 1 when the layer was read, 0 when refused.
std::string StretchedLayer(int stretch)
{
    const std::string header = "%MOMM*%\n%FSLAX26Y26*%\n%ADD10C,1*%\nD10*\nG01*\nX0Y0D02*\nX5000000Y0D01*\n";
    const std::string second = "X0Y5000000D02*\nX5000000Y5000000D01*\n";
    std::string text = header;
    const auto repeat = [&text](std::string_view piece, std::size_t times) {
        for (std::size_t k = 0; k < times; ++k)
            text += piece;
    };
    switch (stretch) {
    case 0: repeat("\n", 65'600); break;
    case 1: repeat("\r\n", 35'000); break;
    case 2: repeat(" ", 70'000); break;
    case 5: repeat("G04 Copper fill 50% of area*\r\n", 2'000); break;
    default: break;
    }
    text += second;
    if (stretch == 3 || stretch == 4)
        repeat(std::string_view("\0", 1), 70'000);
    if (stretch != 4)
        text += "M02*\n";
    return text;
}

void BM_ReadStretchedLayer(benchmark::State& state)
{
    const std::string text = StretchedLayer(static_cast<int>(state.range(0)));
    bool drawn = false;
    for (auto _ : state) {
        qel::GerberGeometry geometry;
        try {
            qel::ProcessGerber(geometry, text);
            drawn = !geometry.strip.empty();
        } catch (const std::exception&) {
            drawn = false;
        }
    }
    state.counters["drawn"] = drawn ? 1.0 : 0.0;
    state.counters["file_kB"] = static_cast<double>(text.size()) / 1e3;
}
BENCHMARK(BM_ReadStretchedLayer)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// A layer of the shape of the fixture white_space_stretch.gbr: a few
// commands, one line of `spaces` spaces (a syntax error each, as the lexer
// reports them), more commands. With loneCR its first line ends with a lone
// CR (classic Mac tools), so that the reader counts file lines and columns
// itself instead of taking the lexer's.
std::string BlankLineLayer(std::size_t spaces, bool loneCR)
{
    return std::string("G04 two strokes of 1 mm*") + (loneCR ? "\r" : "\n")
         + "%MOMM*%\n%FSLAX26Y26*%\n%ADD10C,1*%\nD10*\nG01*\nX0Y0D02*\nX5000000Y0D01*\n" + std::string(spaces, ' ')
         + "\nX0Y5000000D02*\nX5000000Y5000000D01*\nM02*\n";
}

// The blank-line layer with a lone CR (lone_cr_ns) against the same layer
// without it (no_cr_ns), both read in each iteration: the line's errors must
// not cost a walk back to the line's start each, so the ratio stays near 1
// whatever the line's length.
void BM_ReadBlankLineAfterLoneCR(benchmark::State& state)
{
    const auto spaces = static_cast<std::size_t>(state.range(0));
    const std::string withCR = BlankLineLayer(spaces, true);
    const std::string without = BlankLineLayer(spaces, false);
    state.counters["file_kB"] = static_cast<double>(withCR.size()) / 1e3;
    ReadSideBySide(state, withCR, without, "lone_cr_ns", "no_cr_ns", "the layer with a lone CR was drawn differently");
}
BENCHMARK(BM_ReadBlankLineAfterLoneCR)->Arg(16'000)->Arg(64'000)->Arg(128'000)->Unit(benchmark::kMillisecond);

// A copper layer of 5 MB (GenerateLayer) with a stray NUL after every block
// (nul_ns), as a broken writer leaves it, against the same layer without
// them (plain_ns), both read in each iteration: a NUL is read past as the
// line break beside it, at no more cost.
void BM_ReadNulAfterEveryBlock(benchmark::State& state)
{
    static const std::string plainLayer = GenerateLayer(5'000'000);
    static const std::string nulLayer = [] {
        std::string text;
        text.reserve(plainLayer.size() + plainLayer.size() / 20);
        for (const char c : plainLayer) {
            if (c == '\n')
                text += '\0';
            text += c;
        }
        return text;
    }();
    state.counters["file_MB"] = static_cast<double>(nulLayer.size()) / 1e6;
    ReadSideBySide(state, nulLayer, plainLayer, "nul_ns", "plain_ns", "the layer with NULs was drawn differently");
}
BENCHMARK(BM_ReadNulAfterEveryBlock)->Unit(benchmark::kMillisecond);

// A layer of one flash under twenty comments of 1 MB each, of NULs
// (nul_comments_ns: every byte a control byte the log quotes by its code)
// against the same of printable text (text_comments_ns), both read in each
// iteration with the log open in a folder of the benchmark's own: quoting a
// control byte costs about what copying it costs, and the log takes a
// bounded start of each comment (log_kB: what one read of the NUL layer
// adds to the log).
std::string CommentedLayer(char filler)
{
    std::string text = "%MOMM*%\n%FSLAX26Y26*%\n%ADD10C,1*%\nD10*\n";
    for (int k = 0; k < 20; ++k)
        text += "G04 " + std::string(1'000'000, filler) + "*\n";
    return text + "X0Y0D03*\nM02*\n";
}

void BM_ReadTwentyLongComments(benchmark::State& state)
{
    static const std::string nulComments = CommentedLayer('\0');
    static const std::string textComments = CommentedLayer('x');
    const auto home = std::filesystem::temp_directory_path() / fmt::format("sondrake-bench-gerber-log-{}", ::getpid());
    std::filesystem::create_directories(home);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    const std::string folder(qel::fs::GetDataDirectory());
    if (!folder.starts_with(home.string())) {
        state.SkipWithError("the log's folder was fixed before this benchmark");
        return;
    }
    qel::fs::MakeDirectory(folder);
    const std::string log = folder + "/log.txt";
    qel::OpenLog();
    const auto logBytes = [&] { return std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0; };
    Clock::duration nulTime{};
    Clock::duration textTime{};
    std::uintmax_t nulLogged = 0;
    bool drawn = true;
    for (auto _ : state) {
        const std::uintmax_t before = logBytes();
        const auto t0 = Clock::now();
        qel::GerberGeometry a;
        qel::ProcessGerber(a, nulComments);
        const auto t1 = Clock::now();
        nulLogged += logBytes() - before;
        qel::GerberGeometry b;
        qel::ProcessGerber(b, textComments);
        const auto t2 = Clock::now();
        nulTime += t1 - t0;
        textTime += t2 - t1;
        drawn = drawn && !a.strip.empty() && a.strip.size() == b.strip.size();
    }
    qel::CloseLog();
    std::filesystem::remove_all(home);
    if (!drawn)
        state.SkipWithError("a commented layer was drawn differently");
    state.counters["file_MB"] = static_cast<double>(nulComments.size()) / 1e6;
    state.counters["log_kB"] = static_cast<double>(nulLogged) / 1e3 / static_cast<double>(state.iterations());
    sondrake::bench::ReportRatio(state, "nul_comments_ns", nulTime, "text_comments_ns", textTime);
}
BENCHMARK(BM_ReadTwentyLongComments)->Unit(benchmark::kMillisecond);

// The heap a read of text takes at its peak; the bytes of the geometry it
// returns, counted at their capacity.
struct ReadMemory {
    std::size_t peak = 0;
    std::size_t geometry = 0;
};

ReadMemory MeasureRead(const std::string& text)
{
    ReadMemory measured;
    g_counting.store(true);
    const std::size_t before = g_liveBytes.load();
    g_peakBytes.store(before);
    {
        qel::GerberGeometry geometry;
        try {
            qel::ProcessGerber(geometry, text);
        } catch (const std::exception&) {
            // A refused file still shows what reading it took.
        }
        measured.geometry = geometry.strip.CapacityBytes() + geometry.runs.capacity() * sizeof(geometry.runs[0]);
    }
    measured.peak = g_peakBytes.load() - before;
    g_counting.store(false);
    return measured;
}

void ReportMemory(benchmark::State& state, const ReadMemory& memory, std::size_t fileBytes)
{
    const double file = static_cast<double>(fileBytes);
    state.counters["file_kB"] = file / 1e3;
    state.counters["peak_kB"] = static_cast<double>(memory.peak) / 1e3;
    state.counters["geometry_kB"] = static_cast<double>(memory.geometry) / 1e3;
    state.counters["peak_x_file"] = static_cast<double>(memory.peak) / file;
    state.counters["work_x_file"] = static_cast<double>(memory.peak > memory.geometry ? memory.peak - memory.geometry : 0)
                                  / file;
    state.counters["output_x_file"] = static_cast<double>(memory.geometry) / file;
}

// A layer of the earlier revisions that opens a step and repeat of one copy
// (1x1, their default state) and never closes it: about 0.2 MB of strokes,
// which must read as quickly and in as little memory as the same layer
// without the repeat. Reports the heap the read takes at its peak.
void BM_ProcessGerberUnclosedStepRepeat(benchmark::State& state)
{
    std::string text = StrokeLayer(8'600, true);
    text.insert(text.find("%ADD10"), "%SRX1Y1I0J0*%\n");
    std::size_t vertices = 0;
    for (auto _ : state) {
        qel::GerberGeometry geometry;
        qel::ProcessGerber(geometry, text);
        vertices = geometry.strip.size();
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    ReportMemory(state, MeasureRead(text), text.size());
}
BENCHMARK(BM_ProcessGerberUnclosedStepRepeat)->Unit(benchmark::kMillisecond);

// ProcessGerber with every command read by the generated recognizers.
void BM_ProcessGerberRecognizersOnly(benchmark::State& state)
{
    RunStage(
        state,
        [](const std::string& bytes) {
            qel::GerberGeometry geometry;
            qel::gerber_impl::ProcessGerberWith(geometry, bytes,
                                                {.pipelined = bytes.size() >= qel::gerber_impl::kPipelinedTextBytes,
                                                 .plainBlocks = false});
            benchmark::DoNotOptimize(geometry.runs.data());
        },
        static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ProcessGerberRecognizersOnly)
    ->Arg(kMixed)
    ->Arg(kCopper)
    ->Arg(kSilkscreen)
    ->Arg(kKiCad5)
    ->Unit(benchmark::kMillisecond);

// The heap a read takes at its peak, as a multiple of the file's size:
// everything (peak_x_file), the geometry it returns, counted at its capacity
// (output_x_file), and the rest (work_x_file).
// Reads `text` once per iteration and reports the highest peak.
void MeasureWorstRead(benchmark::State& state, const std::string& text)
{
    ReadMemory worst;
    for (auto _ : state) {
        const ReadMemory memory = MeasureRead(text);
        worst.peak = std::max(worst.peak, memory.peak);
        worst.geometry = memory.geometry;
    }
    ReportMemory(state, worst, text.size());
}

void BM_ProcessGerberMemory(benchmark::State& state)
{
    MeasureWorstRead(state, Layer(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ProcessGerberMemory)
    ->Arg(kMixed)
    ->Arg(kCopper)
    ->Arg(kSilkscreen)
    ->Arg(kKiCad5)
    ->Unit(benchmark::kMillisecond);

// The same for a file of a folder named by SONDRAKE_GERBER_BENCH_FILES (the
// format's examples, boards of real CAD tools); registered at start-up.
void BM_ProcessGerberMemoryOfFile(benchmark::State& state, const std::string& path)
{
    MeasureWorstRead(state, qel::fs::ReadFile(path));
}

void RegisterFileBenchmarks()
{
    const char* folder = std::getenv("SONDRAKE_GERBER_BENCH_FILES");
    if (!folder || !std::filesystem::is_directory(folder))
        return;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Gerber files end in .grb, .gbr or a layer's name (.gtl, .gbo, ...).
        if (entry.is_regular_file() && entry.path().extension().string().starts_with(".g"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string name = "BM_ProcessGerberMemoryOfFile/"
                               + std::filesystem::relative(file, folder).string();
        benchmark::RegisterBenchmark(name.c_str(), BM_ProcessGerberMemoryOfFile, file.string())
            ->Unit(benchmark::kMillisecond);
    }
}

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
    RunStage(
        state,
        [](const std::string& bytes) {
            const qel::GerberOverlay overlay(bytes);
            benchmark::DoNotOptimize(overlay.GetTexture().get());
        },
        static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ProcessGerberAndRasterise)->Arg(kMixed)->Arg(kCopper)->Arg(kSilkscreen)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterFileBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
