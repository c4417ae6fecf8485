#include "SDX/App/Gerber/Gerber.hpp"

#include "SDX/App/Gerber/GerberCommands.hpp"
#include "SDX/App/Gerber/GerberProcessing.hpp"
#include "SDX/App/Gerber/GerberRecognizers.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

namespace {

using gerber_impl::GerberGlance;
using gerber_impl::GerberProcessState;
using gerber_impl::GerberRecognizers;
using gerber_impl::SyntaxErrorSummary;

// The refusal of text that is not Gerber, the same however it was found
// out: at a glance, by the reader's bound, or after a read without a single
// command.
Error NotAGerberFile()
{
    return Error("The file is not a Gerber file.");
}

// The file line of a byte offset (1 for the first).
std::size_t LineAt(std::string_view text, std::size_t at)
{
    return gerber_impl::FileLines(text).LineAt(at);
}

// A text that was Gerber up to a stretch without any command: told by the
// line where the stretch begins, since what came before was read.
Error StopsBeingGerber(std::size_t line)
{
    return Error(fmt::format("line {}: no Gerber command in the {} KiB of text from here on", line,
                             SyntaxErrorSummary::kBytesWithoutACommand / 1024));
}

// Why the reader stopped: text that is not (or stops being) Gerber, or a
// byte that is not ASCII where only ASCII can stand.
Error StoppedRead(std::string_view text, const SyntaxErrorSummary::Stop& stop)
{
    if (stop.kind == SyntaxErrorSummary::Stop::Kind::NotAscii)
        return Error(fmt::format("line {}: a byte that is not ASCII (0x{:02X}) outside a comment or an attribute value",
                                 LineAt(text, stop.at), static_cast<unsigned char>(text[stop.at])));
    return stop.line == 0 ? NotAGerberFile() : StopsBeingGerber(stop.line);
}

// A UTF-8 byte-order mark, as editors on Windows and some CAM tools write
// it before the text: no part of the text.
void SkipByteOrderMark(std::string_view& text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
}

constexpr std::string_view kBlankOrNul("\0\r\n \t", 5);

// Cuts the text at the first NUL of [from, to), if there is one there.
bool CutAtNulIn(std::string_view& text, std::size_t from, std::size_t to)
{
    const std::size_t nul = text.substr(0, to).find('\0', from);
    if (nul == std::string_view::npos)
        return false;
    text = text.substr(0, nul);
    return true;
}

// Where the end code stands that followed NUL padding, in the text before
// the padding was cut off.
struct EndAfterPadding {
    std::size_t at = 0;
    std::size_t length = 0;
};

// NUL padding (a file written into a buffer of fixed size, a copy cut short
// by a tool) ends the text: NULs among the line breaks and white space at
// its end, or before an end code that is all that follows them. Where the
// padding is followed by the end code, where that stands: the text reads as
// if it had come right after it. A NUL anywhere else is a stray byte, read
// past as any other.
std::optional<EndAfterPadding> CutAtPadding(std::string_view& text)
{
    const std::size_t last = text.find_last_not_of(kBlankOrNul);
    if (last == std::string_view::npos) {
        CutAtNulIn(text, 0, text.size());
        return std::nullopt;
    }
    // An end code last (its '*' at last), with padding before it.
    std::size_t code = last;
    if (text[last] == '*' && code > 0) {
        --code;
        if (text[code] == '2' && code > 0)
            --code;
        while (text[code] == '0' && code > 0)
            --code;
    }
    if (gerber_impl::EndCodeLength(text, code) == last + 1 - code) {
        const std::size_t before = code == 0 ? std::string_view::npos : text.find_last_not_of(kBlankOrNul, code - 1);
        if (CutAtNulIn(text, before == std::string_view::npos ? 0 : before + 1, code))
            return EndAfterPadding{code, last + 1 - code};
    }
    CutAtNulIn(text, last + 1, text.size());
    return std::nullopt;
}

} // namespace

std::size_t gerber_impl::LexGerber(std::string_view text)
{
    GerberRecognizers recognizers(text, false);
    return recognizers.Lex();
}

std::size_t gerber_impl::ParseGerber(std::string_view text)
{
    std::size_t commands = 0;
    GerberRecognizers recognizers(text, true);
    recognizers.Parse([&](GerberParser::ComContext*, bool) { ++commands; },
                      [&](const PlainBlock&, std::size_t) { ++commands; }, [](const antlr4::Token&) {});
    return commands;
}

namespace {

// A failure named by the file line of the command it came from.
Error AtLine(std::size_t line, const Error& error)
{
    return ErrorWithContext(fmt::format("line {}", line), error);
}

// Text with a long stretch without anything only Gerber has (a drill file,
// a picture, prose) is refused without lexing it; the recognizers stop at
// the same bound for text that only looks like Gerber.
void RefuseAtAGlance(std::string_view text)
{
    const GerberGlance glance = gerber_impl::GlanceAtText(text, SyntaxErrorSummary::kBytesWithoutACommand);
    if (glance.verdict == GerberGlance::Verdict::NotGerber)
        throw NotAGerberFile();
    if (glance.verdict == GerberGlance::Verdict::LongStretch)
        throw StopsBeingGerber(LineAt(text, glance.stretchAt));
}

// One read of a text that passed the look: its recognizers, the processing
// state and the emitting thread, if any.
class GerberRead final {
public:
    GerberRead(GerberGeometry& out, std::string_view text, const gerber_impl::GerberReadOptions& options)
        : text_(text), recognizers_(text, options.plainBlocks), state_(out)
    {
        if (options.pipelined) {
            shapes_.emplace(out);
            state_.shapes = &*shapes_;
        }
    }

    // Reads the text to its end (ended: it ends with its end code, which
    // may stand after NUL padding); throws what refuses it.
    void Run(bool ended)
    {
        Log("Processing Gerber file...\n");
        // Commands read as written (also a bare M02*): a text without any
        // is not Gerber at all (a drill file, a picture, a job file, a
        // README).
        recognizers_.Errors().StopWithoutCommands(&intact_);
        ended_ = ended;
        if (ended)
            recognizers_.EndCodeAfterPadding();
        try {
            ended_ = ReadCommands() || ended_;
        } catch (const Error& error) {
            // The shapes decided before the failure are drawn, as they
            // would be without the pipeline; a failure of the emitting
            // thread came first.
            FinishShapes();
            throw AtLine(recognizers_.Line(), error);
        } catch (const gerber_impl::StopReading&) {
            // Found out after commands were read: what they drew stays, as
            // after any failure.
            FinishShapes();
            throw StoppedRead(text_, recognizers_.Errors().Stopped());
        } catch (...) {
            FinishShapes();
            throw;
        }
        FinishShapes();
        if (recognizers_.Errors().Stopped().kind != SyntaxErrorSummary::Stop::Kind::None)
            throw StoppedRead(text_, recognizers_.Errors().Stopped());
        if (intact_ == 0 && !ended_)
            throw NotAGerberFile();
    }

    // What was skipped, to the log and into report (if any): also after a
    // failed read. whole is the text before its padding was cut off, and
    // paddedEnd the end code after that padding, which the recognizers never
    // saw.
    void Summarise(GerberReadReport* report, std::string_view whole,
                   const std::optional<EndAfterPadding>& paddedEnd) const noexcept
    {
        if (report) {
            *report = state_.report;
            report->ended = ended_;
            if (const auto& end = recognizers_.End()) {
                report->endCode = gerber_impl::ShownEndCode(text_.substr(end->at, end->length));
                report->endLine = end->line;
                report->textAfterEnd = gerber_impl::TextFollows(text_, end->at + end->length);
            } else if (paddedEnd) {
                report->endCode = gerber_impl::ShownEndCode(whole.substr(paddedEnd->at, paddedEnd->length));
                report->endLine = LineAt(whole, paddedEnd->at);
                report->textAfterEnd = gerber_impl::TextFollows(whole, paddedEnd->at + paddedEnd->length);
            }
        }
        try {
            state_.skipped.Write();
            gerber_impl::WriteArcQuadrantGuesses(state_);
            recognizers_.Errors().Write();
        } catch (...) {
            // A log that cannot be written loses the summary, not the read.
        }
    }

private:
    // Every command and block, each executed as soon as it is read; true
    // when the text ends with its end code.
    bool ReadCommands()
    {
        return recognizers_.Parse(
            [&](GerberParser::ComContext* command, bool recovered) {
                state_.line = command->getStart() ? recognizers_.FileLine(*command->getStart()) : 0;
                if (!recovered || gerber_impl::IsIntact(command))
                    ++intact_;
                gerber_impl::ProcessCommand(state_, command, recovered, &recognizers_.Tokens());
            },
            [&](const gerber_impl::PlainBlock& block, std::size_t line) {
                state_.line = line;
                ++intact_;
                gerber_impl::ExecutePlainBlock(state_, block);
            },
            [&](const antlr4::Token& token) {
                // Coordinate data that cannot be read: the point it moved
                // to is unknown.
                if (token.getType() == GerberLexer::INTEGER)
                    gerber_impl::LosePoint(state_, recognizers_.FileLine(token));
            });
    }

    // Joins the emitting thread; a failure there names the line of the
    // shape's command.
    void FinishShapes()
    {
        if (!shapes_)
            return;
        try {
            shapes_->Finish();
        } catch (const Error& error) {
            throw AtLine(shapes_->FailureLine(), error);
        }
    }

    std::string_view text_;
    GerberRecognizers recognizers_;
    GerberProcessState state_;
    std::optional<gerber_impl::ShapePipeline> shapes_;
    std::size_t intact_ = 0;
    bool ended_ = false;
};

} // namespace

void gerber_impl::ProcessGerberWith(GerberGeometry& out, std::string_view text, const GerberReadOptions& options)
{
    SkipByteOrderMark(text);
    const std::string_view whole = text;
    const std::optional<EndAfterPadding> paddedEnd = CutAtPadding(text);
    RefuseAtAGlance(text);
    GerberRead read(out, text, options);
    try {
        read.Run(paddedEnd.has_value());
    } catch (...) {
        read.Summarise(options.report, whole, paddedEnd);
        throw;
    }
    read.Summarise(options.report, whole, paddedEnd);
}

void ProcessGerber(GerberGeometry& out, std::string_view text)
{
    gerber_impl::ProcessGerberWith(out, text, {.pipelined = text.size() >= gerber_impl::kPipelinedTextBytes});
}

void ProcessGerber(GerberGeometry& out, std::string_view text, GerberReadReport& report)
{
    gerber_impl::ProcessGerberWith(out, text,
                                   {.pipelined = text.size() >= gerber_impl::kPipelinedTextBytes, .report = &report});
}

} // namespace qel
