// Gerber text comes from files users pick and from project files: any bytes
// must end in geometry or a clear error, never a crash, with bounded work,
// well-formed polarity runs and every point finite. Reading plain blocks
// straight from the text must give what the generated recognizers give
// alone: the same geometry, the same failure, the same report.
#include "SDX/App/Gerber/Gerber.hpp"
#include "SDX/App/Gerber/GerberProcessing.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// The recognizers report every syntax error on the standard error stream;
// mutated inputs have thousands. The driver's own reports go there too, so
// only the C++ stream is silenced (sanitizers write to the descriptor).
const bool silenced = [] {
    std::cerr.rdbuf(nullptr);
    return true;
}();

// The most a command can emit: a polygon of the largest vertex count with
// a hole of the most directions, as a closed ring of pairs, and its join;
// arcs and strokes emit fewer. Commands need at least 3 bytes.
constexpr std::size_t kMaxVerticesPerByte
    = (2 * (1000 + qel::gerber_impl::kMaxSegmentsPerTurn) + 4) / 3 + 1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)silenced;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto start = std::chrono::steady_clock::now();
    qel::GerberGeometry geometry;
    qel::GerberReadReport report;
    std::string failure;
    try {
        qel::ProcessGerber(geometry, text, report);
    } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty())
            std::abort();
    }
    {
        qel::GerberGeometry alone;
        qel::GerberReadReport aloneReport;
        std::string aloneFailure;
        try {
            qel::gerber_impl::ProcessGerberWith(alone, text,
                                                {.pipelined = text.size() >= qel::gerber_impl::kPipelinedTextBytes,
                                                 .plainBlocks = false, .report = &aloneReport});
        } catch (const std::exception& e) {
            aloneFailure = e.what();
        }
        if (aloneFailure != failure || !(alone.strip == geometry.strip) || alone.runs != geometry.runs)
            std::abort();
        // What the picture leaves out is told alike, also as far as a
        // failed read came.
        if (aloneReport != report)
            std::abort();
    }
    // Runs from the strip's start, each at least a shape.
    if (geometry.runs.empty() != geometry.strip.empty() || geometry.strip.size() > kMaxVerticesPerByte * (size + 1))
        std::abort();
    for (std::size_t r = 0; r < geometry.runs.size(); ++r) {
        const std::size_t earliest = r == 0 ? 0 : geometry.runs[r - 1].first + 3;
        const std::size_t end = r + 1 < geometry.runs.size() ? geometry.runs[r + 1].first : geometry.strip.size();
        if ((r == 0 && geometry.runs[0].first != 0) || geometry.runs[r].first < earliest
            || end < geometry.runs[r].first + 3)
            std::abort();
    }
    for (const auto& p : geometry.strip)
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            std::abort();
    // Linear work: even a slow machine reads a seed-sized input (twice) in far
    // less, also with the sanitizers' slowdown.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10 * SONDRAKE_TEST_TIME_SCALE))
        std::abort();
    return 0;
}
