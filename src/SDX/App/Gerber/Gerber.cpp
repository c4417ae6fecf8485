#include "SDX/App/Gerber/Gerber.hpp"

#include "SDX/App/Gerber/GerberCommands.hpp"
#include "SDX/App/Gerber/GerberProcessing.hpp"
#include "SDX/App/Gerber/GerberRecognizers.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace qel {

namespace {

using gerber_impl::GerberProcessState;
using gerber_impl::GerberRecognizers;
using gerber_impl::SyntaxErrorSummary;

void RefuseInvalidUtf8(std::string_view text)
{
    if (!gerber_impl::IsValidUtf8(text))
        throw antlr4::IllegalArgumentException("UTF-8 string contains an illegal byte sequence");
}

// The refusal of text that is not Gerber, the same however it was found
// out: at a glance, by the reader's bound, or after a read without a single
// command.
Error NotAGerberFile()
{
    return Error("The file is not a Gerber file.");
}

} // namespace

std::size_t gerber_impl::LexGerber(std::string_view text)
{
    RefuseInvalidUtf8(text);
    GerberRecognizers recognizers(text, false);
    return recognizers.Lex();
}

std::size_t gerber_impl::ParseGerber(std::string_view text)
{
    RefuseInvalidUtf8(text);
    std::size_t commands = 0;
    GerberRecognizers recognizers(text, true);
    recognizers.Parse([&](GerberParser::ComContext*, bool) { ++commands; },
                      [&](const PlainBlock&, std::size_t) { ++commands; }, [](std::size_t) {});
    return commands;
}

void gerber_impl::ProcessGerberWith(GerberGeometry& out, std::string_view text, bool pipelined, bool plainBlocks)
{
    RefuseInvalidUtf8(text);
    // Text with a long stretch without anything only Gerber has (a drill
    // file, a picture, prose) is refused without lexing it; the recognizers
    // stop at the same bound for text that only looks like Gerber.
    if (!gerber_impl::LooksLikeGerberThroughout(text, SyntaxErrorSummary::kTextWithoutACommand))
        throw NotAGerberFile();
    GerberRecognizers recognizers(text, plainBlocks);
    GerberProcessState state(out);
    std::optional<gerber_impl::ShapePipeline> shapes;
    if (pipelined) {
        shapes.emplace(out);
        state.shapes = &*shapes;
    }
    Log("Processing Gerber file...\n");
    // What was skipped is worth knowing also when a command fails the read.
    struct Summary {
        const GerberRecognizers& recognizers;
        const GerberProcessState& state;
        ~Summary()
        {
            try {
                state.skipped.Write();
                gerber_impl::WriteArcQuadrantGuesses(state);
                recognizers.Errors().Write();
            } catch (...) {
                // A log that cannot be written loses the summary, not the read.
            }
        }
    } summary{recognizers, state};
    // Commands read as written (also a bare M02*): a text without any is not
    // Gerber at all (a drill file, a picture, a job file, a README).
    std::size_t intact = 0;
    bool ended = false;
    recognizers.Errors().StopWithoutCommands(&intact);
    // A failure names the file line of the command it came from: the one
    // being read, or, for a shape that failed on the emitting thread, the
    // shape's.
    const auto atLine = [](std::size_t line, const Error& error) {
        // After the "(source line) " every error starts with.
        std::string_view message = error.what();
        if (message.starts_with('(')) {
            if (const std::size_t end = message.find(") "); end != std::string_view::npos)
                message.remove_prefix(end + 2);
        }
        return Error(fmt::format("line {}: {}", line, message), error.Where());
    };
    const auto finishShapes = [&] {
        if (!shapes)
            return;
        try {
            shapes->Finish();
        } catch (const Error& error) {
            throw atLine(shapes->FailureLine(), error);
        }
    };
    try {
        ended = recognizers.Parse(
            [&](GerberParser::ComContext* command, bool recovered) {
                state.line = command->getStart() ? command->getStart()->getLine() : 0;
                if (!recovered || gerber_impl::IsIntact(command))
                    ++intact;
                gerber_impl::ProcessCommand(state, command, recovered, &recognizers.Tokens());
            },
            [&](const gerber_impl::PlainBlock& block, std::size_t line) {
                state.line = line;
                ++intact;
                gerber_impl::ExecutePlainBlock(state, block);
            },
            [&](std::size_t type) {
                // Coordinate data that cannot be read: the point it moved
                // to is unknown.
                if (type == GerberLexer::INTEGER)
                    state.pointKnown = false;
            });
    } catch (const Error& error) {
        // The shapes decided before the failure are drawn, as they would be
        // without the pipeline; a failure of the emitting thread came first.
        finishShapes();
        throw atLine(recognizers.Line(), error);
    } catch (const SyntaxErrorSummary::NotGerber&) {
        // Found out after commands were read: what they drew stays, as
        // after any failure.
        finishShapes();
        throw NotAGerberFile();
    } catch (...) {
        finishShapes();
        throw;
    }
    finishShapes();
    if (intact == 0 && !ended)
        throw NotAGerberFile();
}

void ProcessGerber(GerberGeometry& out, std::string_view text)
{
    gerber_impl::ProcessGerberWith(out, text, text.size() >= gerber_impl::kPipelinedTextBytes);
}

} // namespace qel
