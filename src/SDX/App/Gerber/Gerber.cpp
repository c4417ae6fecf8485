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
    // Text in which no command can have ended where one must have long
    // before (a drill file, a picture) is refused without lexing it; the
    // recognizers stop at the same bound for text that only looks so.
    if (!gerber_impl::CommandCanEndWithin(text, SyntaxErrorSummary::kTextWithoutACommand))
        throw Error("The file is not a Gerber file.");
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
                // to is unknown (unless it is skipped anyway).
                if (type == GerberLexer::INTEGER && !state.inSkippedRepeat)
                    state.pointKnown = false;
            });
    } catch (const Error& error) {
        // The shapes decided before the failure are drawn, as they would be
        // without the pipeline; a failure of the emitting thread came first.
        finishShapes();
        throw atLine(recognizers.Line(), error);
    } catch (const SyntaxErrorSummary::NotGerber&) {
        throw Error("The file is not a Gerber file.");
    } catch (...) {
        finishShapes();
        throw;
    }
    finishShapes();
    if (intact == 0 && !ended)
        throw Error("The file is not a Gerber file.");
}

void ProcessGerber(GerberGeometry& out, std::string_view text)
{
    gerber_impl::ProcessGerberWith(out, text, text.size() >= gerber_impl::kPipelinedTextBytes);
}

} // namespace qel
