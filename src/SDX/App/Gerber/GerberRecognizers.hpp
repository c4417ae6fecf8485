#pragma once

#include "SDX/App/Gerber/GerberBlockReader.hpp"
#include "SDX/App/Gerber/GerberProcessing.hpp"
#include "SDX/App/Gerber/GerberTokenSource.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <GerberLexer.h>
#include <GerberParser.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

// The reading half of the Gerber reader: the text lexed and parsed into
// top-level commands (or read as plain blocks), each handed to the caller
// as soon as it is read. What the commands do is GerberCommands.hpp's.
namespace qel::gerber_impl {

// What a look at the whole text, without lexing it, makes of it. It looks
// for what only Gerber has: an extended command ('%', two capitals, up to
// "*%"), a G04 comment up to its '*' (whatever it holds), a D or M code
// ending its block (D10*, X100Y-200D01*, M02*), a block of coordinates
// (X100Y-200*). Such marks count in runs (a lone one in prose is a quote),
// and line breaks and white space count for nothing. A stretch of `bytes`
// other bytes without a run ends the look: before any run the text is not
// Gerber (a drill file, a picture, a job file, prose, also prose that quotes
// a command now and then or puts a capital word before a '*'); after runs,
// the text stops being Gerber where the stretch begins. Up to the first
// M02* after a run: nothing after it is read. Lexing such text costs a
// syntax error at nearly every character; this tells at a glance.
//
// A layer's body is looked at in samples (a run of marks every few
// kilobytes), so that the look costs a small part of the read; a stretch
// the samples step over is left to the reader's own bound
// (SyntaxErrorSummary).
struct GerberGlance {
    enum class Verdict { Gerber, NotGerber, LongStretch };
    Verdict verdict = Verdict::Gerber;
    // LongStretch: the byte where the stretch begins.
    std::size_t stretchAt = 0;
};
GerberGlance GlanceAtText(std::string_view text, std::size_t bytes) noexcept;

// Whether the text from text[from] on holds anything that could draw or
// change the drawing: what follows an end code, which is not read. Nothing
// are line breaks, white space and other control bytes (NUL padding, a form
// feed, the end-of-file mark 0x1A of DOS tools), further end codes and
// stops (M00*, M01*, M02*, also with more or fewer zeros), comments (G04 up
// to its '*'; the format's own annotated examples end with "M02*  G04 End
// of file*") and '%' on its own (a lone one, or the empty "%%").
bool TextFollows(std::string_view text, std::size_t from) noexcept;

// An end code as written (M02*, M2*, M00*, M0002*), for messages: a run of
// zeros too long to quote is shortened (M000...02*).
std::string ShownEndCode(std::string_view code);

// The file lines of byte offsets: a line ends at each '\n' and at each '\r'
// not followed by one (the line breaks of classic Mac tools), as the lexer
// reads them. The lexer itself counts lines at '\n' only: where the text
// has no lone CR its lines are the file's and are taken as they are, else
// they are counted here from the offset. Asked in (nearly) increasing
// order, each byte is counted about once.
class FileLines final {
public:
    explicit FileLines(std::string_view text) noexcept;

    // The line of text[at] (1 for the first); at may be the text's size.
    std::size_t LineAt(std::size_t at) noexcept;
    // The column of text[at] (0 for a line's first byte).
    std::size_t ColumnAt(std::size_t at) const noexcept;
    // The file line of a place the lexer says is on lexerLine.
    std::size_t LineOf(std::size_t lexerLine, std::size_t at) noexcept
    {
        return loneCarriageReturn_ ? LineAt(at) : lexerLine;
    }
    bool HasLoneCarriageReturn() const noexcept { return loneCarriageReturn_; }

private:
    bool EndsLine(std::size_t at) const noexcept
    {
        return text_[at] == '\n' || (text_[at] == '\r' && (at + 1 == text_.size() || text_[at + 1] != '\n'));
    }

    std::string_view text_;
    bool loneCarriageReturn_ = false;
    // The line of text_[at_].
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

// The text's bytes as the lexer's characters, one each, read where they
// are (the runtime's own stream would copy them as code points, four bytes
// each). Gerber is ASCII; other bytes are legitimate only inside comments
// and attribute values, which the reader does not interpret, and tools write
// those in their own code page: the bytes are never decoded. Stream indices
// are byte offsets into the text, which must outlive the stream.
class GerberInputStream final : public antlr4::ANTLRInputStream {
public:
    explicit GerberInputStream(std::string_view text)
        : bytes_(text), data_(reinterpret_cast<const unsigned char*>(text.data()))
    {
    }

    void consume() override
    {
        if (p >= bytes_.size())
            throw antlr4::IllegalStateException("cannot consume EOF");
        ++p;
    }

    size_t LA(ssize_t i) override
    {
        if (i == 0)
            return 0;
        auto position = static_cast<ssize_t>(p);
        if (i < 0) {
            ++i;
            if (position + i - 1 < 0)
                return antlr4::IntStream::EOF;
        }
        if (position + i - 1 >= static_cast<ssize_t>(bytes_.size()))
            return antlr4::IntStream::EOF;
        return data_[position + i - 1];
    }

    size_t LT(ssize_t i) override { return LA(i); }

    size_t size() override { return bytes_.size(); }

    void seek(size_t index) override { p = std::min(index, bytes_.size()); }

    std::string toString() const override { return std::string(bytes_); }

    std::string getText(const antlr4::misc::Interval& interval) override
    {
        if (interval.a < 0 || interval.b < 0)
            return {};
        const auto start = static_cast<std::size_t>(interval.a);
        auto stop = static_cast<std::size_t>(interval.b);
        if (stop >= bytes_.size())
            stop = bytes_.size() - 1;
        if (start >= bytes_.size() || stop < start)
            return {};
        return std::string(bytes_.substr(start, stop - start + 1));
    }

private:
    std::string_view bytes_;
    const unsigned char* data_;
};

// Tokens come by the hundred thousand: they are carved from slabs of the
// calling thread instead of one heap allocation each, and the slabs go back
// to the heap when the last token of a read is gone. Tokens never leave the
// call (and so the thread) that made them.
class TokenPool final {
public:
    static TokenPool& OfThisThread()
    {
        thread_local TokenPool pool;
        return pool;
    }

    void* Allocate(std::size_t size)
    {
        if (size > kSlot)
            return ::operator new(size);
        ++live_;
        if (free_) {
            void* slot = free_;
            free_ = *static_cast<void**>(slot);
            return slot;
        }
        if (next_ == kSlotsPerSlab) {
            slabs_.push_back(std::make_unique_for_overwrite<std::byte[]>(kSlot * kSlotsPerSlab));
            next_ = 0;
        }
        return slabs_.back().get() + kSlot * next_++;
    }

    void Release(void* slot, std::size_t size) noexcept
    {
        if (size > kSlot) {
            ::operator delete(slot);
            return;
        }
        *static_cast<void**>(slot) = free_;
        free_ = slot;
        if (--live_ == 0) {
            slabs_.clear();
            free_ = nullptr;
            next_ = kSlotsPerSlab;
        }
    }

    static constexpr std::size_t kSlot = (sizeof(antlr4::CommonToken) + 15) / 16 * 16;

private:
    static constexpr std::size_t kSlotsPerSlab = 4096;
    std::vector<std::unique_ptr<std::byte[]>> slabs_;
    void* free_ = nullptr;
    std::size_t next_ = kSlotsPerSlab;
    std::size_t live_ = 0;
};

class PooledToken final : public antlr4::CommonToken {
public:
    using CommonToken::CommonToken;

    // The lexer's token with every field given: the runtime's constructor
    // would ask the lexer for its current line and column (virtual calls and
    // casts on every token) only for them to be replaced.
    PooledToken(std::pair<antlr4::TokenSource*, antlr4::CharStream*> source, size_t type, size_t channel,
                size_t start, size_t stop, size_t line, size_t charPositionInLine)
        : CommonToken(type)
    {
        _source = source;
        _channel = channel;
        _start = start;
        _stop = stop;
        _line = line;
        _charPositionInLine = charPositionInLine;
    }

    static void* operator new(std::size_t size) { return TokenPool::OfThisThread().Allocate(size); }
    static void operator delete(void* slot, std::size_t size) noexcept { TokenPool::OfThisThread().Release(slot, size); }
};

// The runtime's common token factory (text not copied), with pooled tokens.
class PooledTokenFactory final : public antlr4::TokenFactory<antlr4::CommonToken> {
public:
    std::unique_ptr<antlr4::CommonToken> create(std::pair<antlr4::TokenSource*, antlr4::CharStream*> source,
                                                size_t type, const std::string& text, size_t channel, size_t start,
                                                size_t stop, size_t line, size_t charPositionInLine) override
    {
        std::unique_ptr<antlr4::CommonToken> token(
            new PooledToken(source, type, channel, start, stop, line, charPositionInLine));
        if (!text.empty())
            token->setText(text);
        return token;
    }
    std::unique_ptr<antlr4::CommonToken> create(size_t type, const std::string& text) override
    {
        return std::unique_ptr<antlr4::CommonToken>(new PooledToken(type, text));
    }
};

// Stops a parse before its recursion exhausts the thread's stack: nested
// aperture blocks and parenthesised macro expressions
// recurse once per level, and a crafted file can nest without end. The
// budget is a share of the stack that is left where the parser is made; the
// parser must run on the thread that made it.
//
// The check sits in the rule entries themselves rather than in a parse
// listener: with any listener the runtime makes a tree node for every token
// even when no tree is built.
class GuardedParser final : public GerberParser {
public:
    explicit GuardedParser(antlr4::TokenStream* input);

    void enterRule(antlr4::ParserRuleContext* context, size_t state, size_t ruleIndex) override
    {
        CheckDepth();
        GerberParser::enterRule(context, state, ruleIndex);
    }
    void enterRecursionRule(antlr4::ParserRuleContext* context, size_t ruleIndex) override
    {
        CheckDepth();
        GerberParser::enterRecursionRule(context, ruleIndex);
    }
    void enterRecursionRule(antlr4::ParserRuleContext* context, size_t state, size_t ruleIndex,
                            int precedence) override
    {
        CheckDepth();
        GerberParser::enterRecursionRule(context, state, ruleIndex, precedence);
    }
    void pushNewRecursionContext(antlr4::ParserRuleContext* context, size_t state, size_t ruleIndex) override
    {
        CheckDepth();
        GerberParser::pushNewRecursionContext(context, state, ruleIndex);
    }

private:
    void CheckDepth() const
    {
        char here = 0;
        const auto now = reinterpret_cast<std::uintptr_t>(&here);
        if (now < start_ && start_ - now > budget_)
            throw Error("the Gerber file nests commands or expressions too deeply to be read");
    }

    static constexpr std::uintptr_t kMaxBudget = 1u << 20;
    std::uintptr_t start_ = 0;
    std::uintptr_t budget_ = kMaxBudget;
};

// Tokens stay in the stream only until the command they belong to has been
// processed: consumed ones are dropped by index, so that the tokens of a long
// file do not pile up (their slots go back to the pool, warm for the next
// ones). A dropped token leaves an empty slot; nothing may look at it again.
class ReleasingTokenStream final : public antlr4::CommonTokenStream {
public:
    using CommonTokenStream::CommonTokenStream;

    // Room for so many tokens, without growing on the way.
    void Reserve(std::size_t tokens)
    {
        _tokens.reserve(tokens);
        gerber_impl::AdviseHugePages(_tokens.data(), _tokens.capacity() * sizeof(_tokens[0]));
    }

    // Drops every token before index.
    void ReleaseBefore(std::size_t index) noexcept
    {
        const std::size_t end = std::min(index, _tokens.size());
        for (; released_ < end; ++released_)
            _tokens[released_].reset();
    }

    // The next token is the last one lexed: the source stands right after
    // it.
    bool NothingLexedAhead() const noexcept { return _tokens.size() == _p + 1; }

    // Drops every token and starts again with the next one the source
    // makes, numbered from 0: for when the source has been moved on past
    // text read without tokens.
    void Restart()
    {
        setTokenSource(getTokenSource());
        released_ = 0;
    }

private:
    std::size_t released_ = 0;
};

// Syntax errors of the lexer and the parser, for the log instead of the
// standard error stream: a damaged or foreign file can make thousands, and
// one line with their count and the first says enough.
//
// Text that is not Gerber at all (a drill file, a picture, a report) is
// nothing but syntax errors, and recovering from each costs far more than
// reading a command: once so many errors come without a single command,
// before the first or anywhere after it, the text cannot be Gerber and the
// read stops (NotGerber). White space between commands counts for nothing;
// a title block of a few lines before the first command makes hundreds of
// errors, far below the bound. After the end of the file (M02*) nothing
// stops the read: what follows is not read as commands anyway.
//
// A byte that is not ASCII where the lexer finds no token (anywhere but in
// a comment, an attribute value or a command skipped whole) stops the read
// too: Gerber is ASCII, and such a byte is damage, not a code page.
//
// A stop is reported by throwing StopReading: from the lexer (which may be
// looking ahead past the command being read) the token source ends the text
// there, so that the command before is read as it would be without the
// lookahead; the reader then asks Stopped() why.
class SyntaxErrorSummary final : public antlr4::BaseErrorListener {
public:
    struct Stop {
        enum class Kind { None, NotGerber, NotAscii };
        Kind kind = Kind::None;
        // NotGerber after commands: the file line where the stretch without
        // one begins; 0 before any command.
        std::size_t line = 0;
        // NotAscii: the byte's offset.
        std::size_t at = 0;
    };
    // Errors without a command that make a text not Gerber (about as many
    // bytes of prose): a damaged stretch or a title block of a few hundred
    // lines is far shorter.
    static constexpr std::size_t kErrorsWithoutACommand = 64 * 1024;
    // Bytes without a command (line breaks and white space not counted)
    // that make a text not Gerber, as the look before lexing counts them
    // and as the refusal tells them; and the most read after the end code.
    static constexpr std::size_t kBytesWithoutACommand = 64 * 1024;

    // text: the bytes the recognizers read (stream indices are offsets into
    // it), lines its file lines; both must outlive the reports.
    SyntaxErrorSummary(std::string_view text, FileLines& lines) noexcept : text_(text), lines_(lines) {}

    void syntaxError(antlr4::Recognizer* recognizer, antlr4::Token* offending, size_t line,
                     size_t charPositionInLine, const std::string& message, std::exception_ptr) override
    {
        // A lexer reports the character it stands on.
        const bool lexer = offending == nullptr && dynamic_cast<antlr4::Lexer*>(recognizer) != nullptr;
        const std::size_t position = Position(recognizer, offending);
        if (stop_.kind != Stop::Kind::None)
            return;
        if (lexer && position < text_.size() && static_cast<unsigned char>(text_[position]) >= 0x80 && !ended_) {
            stop_ = {Stop::Kind::NotAscii, 0, position};
            throw StopReading{};
        }
        // Where the text has a lone CR, the file line and column are counted
        // here rather than taken from the lexer; only where they are told
        // (the first error, where a stretch without a command begins), so
        // that a long line of errors (white space) is not walked once per
        // error.
        if (count_++ == 0) {
            if (lines_.HasLoneCarriageReturn()) {
                line = lines_.LineAt(position);
                charPositionInLine = lines_.ColumnAt(position);
            }
            first_ = fmt::format("line {}:{}: {}", line, charPositionInLine, PrintableText(message));
        }
        if (!commandsRead_ || ended_)
            return;
        // White space and stray NULs are no text: they count for nothing.
        if (lexer && position < text_.size()
            && (text_[position] == ' ' || text_[position] == '\t' || text_[position] == '\0'))
            return;
        // The stretch without a command runs from the first error after the
        // last command read (the text's start before the first).
        if (*commandsRead_ != commandsAtMark_) {
            commandsAtMark_ = *commandsRead_;
            errorsSinceMark_ = 0;
            markLine_ = lines_.LineOf(line, position);
        }
        if (++errorsSinceMark_ >= kErrorsWithoutACommand) {
            stop_ = {Stop::Kind::NotGerber, commandsAtMark_ > 0 ? markLine_ : 0, 0};
            throw StopReading{};
        }
    }

    // Why the read was stopped (Kind::None: it was not).
    const Stop& Stopped() const noexcept { return stop_; }

    // commandsRead: how many commands have been read as written so far; it
    // must outlive the reports. Null: never stop.
    void StopWithoutCommands(const std::size_t* commandsRead) noexcept { commandsRead_ = commandsRead; }
    // The file's end (M02*) has been read.
    void Ended() noexcept { ended_ = true; }

    void Write() const
    {
        if (count_ > 0)
            LogWarning(fmt::format("gerber: {} syntax error{} skipped, first at {}", count_, count_ == 1 ? "" : "s",
                                   first_));
    }

    std::size_t Count() const noexcept { return count_; }

private:
    // Where in the input the error is: the offending token's start, or
    // where the lexer stands when it reports a character no rule matches.
    static std::size_t Position(antlr4::Recognizer* recognizer, antlr4::Token* offending) noexcept
    {
        if (offending && offending->getStartIndex() != INVALID_INDEX)
            return offending->getStartIndex();
        if (antlr4::IntStream* input = recognizer ? recognizer->getInputStream() : nullptr)
            return input->index();
        return 0;
    }

    std::string_view text_;
    FileLines& lines_;
    std::size_t count_ = 0;
    std::string first_;
    const std::size_t* commandsRead_ = nullptr;
    std::size_t commandsAtMark_ = 0;
    std::size_t errorsSinceMark_ = 0;
    std::size_t markLine_ = 0;
    bool ended_ = false;
    Stop stop_;
};

// The default recovery, except that a broken command is abandoned at the
// next token that can start a command (or end the file): each command is
// parsed on its own, without the file around it, and the runtime would
// otherwise skip to the end of the text.
class CommandRecovery final : public antlr4::DefaultErrorStrategy {
public:
    explicit CommandRecovery(antlr4::misc::IntervalSet resumeAt) : resumeAt_(std::move(resumeAt)) {}

protected:
    antlr4::misc::IntervalSet getErrorRecoverySet(antlr4::Parser* recognizer) override
    {
        antlr4::misc::IntervalSet set = DefaultErrorStrategy::getErrorRecoverySet(recognizer);
        set.addAll(resumeAt_);
        return set;
    }

private:
    antlr4::misc::IntervalSet resumeAt_;
};

// The recognizers of one read. The text is lexed by GerberTokenSource and parsed one top-level command at a
// time with SLL prediction and a bailing error strategy, so that each
// command can be processed and its tokens and tree dropped before the next
// is read. A command the fast parse rejects is parsed again on its own, with
// full LL prediction and recovery: a syntax error costs the re-parse of one
// command, never of the file.
//
// Plain blocks (operations, G codes, selections, comments, attributes and
// regions: nearly all of a layer) are read straight from ASCII text by
// ReadPlainBlock wherever a command starts in the lexer's default mode; the
// recognizers take over again, with a fresh token stream, at the first
// block it leaves to them.
class GerberRecognizers final {
public:
    // plainBlocks: read plain blocks without the recognizers (the result is
    // the same either way).
    GerberRecognizers(std::string_view text, bool plainBlocks)
        : text_(text), lines_(text), input_(text), source_(&input_, text), tokens_(&source_), parser_(&tokens_),
          errors_(text, lines_)
    {
        // A token takes five bytes of a typical layer.
        tokens_.Reserve(text.size() / 4);
        source_.setTokenFactory(&factory_);
        source_.Fallback().removeErrorListeners();
        source_.Fallback().addErrorListener(&errors_);
        parser_.removeErrorListeners();
        fast_ = std::make_shared<antlr4::BailErrorStrategy>();
        const antlr4::atn::ATN& atn = parser_.getATN();
        commandStarts_ = atn.nextTokens(atn.ruleToStartState[GerberParser::RuleCom]);
        antlr4::misc::IntervalSet resume = commandStarts_;
        resume.add(GerberLexer::M02);
        resume.add(antlr4::Token::EOF);
        recovery_ = std::make_shared<CommandRecovery>(resume);
        plainBlocks_ = plainBlocks;
    }

    // Every token, each dropped once read; the number of tokens.
    std::size_t Lex()
    {
        std::size_t count = 1;
        for (; tokens_.LA(1) != antlr4::Token::EOF; ++count) {
            tokens_.consume();
            if (count % 4096 == 0)
                tokens_.ReleaseBefore(tokens_.index());
        }
        return count;
    }

    // gerb : com* M02 EOF, with each command handed to onCommand(command,
    // recovered) as soon as it is parsed; its tree and tokens are gone
    // afterwards. recovered: the command was parsed with error recovery and
    // may hold conjured or missing tokens. A command the fast parse
    // accepts comes without children unless NeedsTree says it is read from
    // them; its start and stop tokens are always there. Tokens that cannot start a
    // command are reported and skipped; so is anything after M02*. True when
    // the text ends with M02*.
    //
    // Plain blocks go to onBlock(block, line) instead, line being the file
    // line the block starts on. A token that cannot start a command is
    // reported, skipped and handed to onStray(token). Text after M02* is
    // reported (naming the end code as written) up to kBytesWithoutACommand
    // past it and not read further; End() tells where the end code stands.
    template <typename OnCommand, typename OnBlock, typename OnStray>
    bool Parse(OnCommand&& onCommand, OnBlock&& onBlock, OnStray&& onStray)
    {
        auto* interpreter = parser_.getInterpreter<antlr4::atn::ParserATNSimulator>();
        bool ended = false;
        std::size_t endedAt = 0;
        std::string afterEnd;
        for (;;) {
            const std::size_t next = tokens_.LA(1);
            if (next == antlr4::Token::EOF)
                break;
            if (plainBlocks_ && !ended && StartsPlainBlock(next) && tokens_.NothingLexedAhead()
                && source_.LastStartedInDefaultMode() && ReadPlainBlocks(onBlock))
                continue;
            if (next == GerberLexer::M02 && !ended && EndsTheText(*tokens_.LT(1))) {
                ended = true;
                const antlr4::Token& code = *tokens_.LT(1);
                endedAt = code.getStopIndex();
                end_ = EndCode{code.getStartIndex(), endedAt + 1 - code.getStartIndex(), FileLine(code)};
                afterEnd = "text after " + ShownEndCode(text_.substr(end_->at, end_->length));
                errors_.Ended();
                // A tail that draws nothing (more end codes, comments, an
                // end-of-file mark) is not even looked at.
                if (!TextFollows(text_, endedAt + 1))
                    break;
                tokens_.consume();
                continue;
            }
            if (ended || !commandStarts_.contains(next)) {
                antlr4::Token* token = tokens_.LT(1);
                // Nothing after the end is executed: a long tail (another
                // file appended, a report) is not lexed to its end.
                if (ended && token->getStartIndex() >= endedAt + SyntaxErrorSummary::kBytesWithoutACommand)
                    break;
                errors_.syntaxError(&parser_, token, token->getLine(), token->getCharPositionInLine(),
                                    ended ? afterEnd : "a command cannot start with '" + ShownToken(*token) + "'",
                                    nullptr);
                if (!ended)
                    onStray(*token);
                tokens_.consume();
                continue;
            }
            line_ = FileLine(*tokens_.LT(1));
            const std::size_t start = tokens_.index();
            GerberParser::ComContext* command = nullptr;
            bool recovered = false;
            try {
                interpreter->setPredictionMode(antlr4::atn::PredictionMode::SLL);
                parser_.setErrorHandler(fast_);
                // Most commands are handled by their type and their tokens
                // alone: their tree (a node and a cast for each token) is
                // built only for the few kinds that are read from it.
                parser_.setBuildParseTree(false);
                command = parser_.com();
                if (NeedsTree(*command)) {
                    parser_.getTreeTracker().reset();
                    tokens_.seek(start);
                    parser_.setBuildParseTree(true);
                    command = parser_.com();
                }
            } catch (const antlr4::ParseCancellationException&) {
                parser_.getTreeTracker().reset();
                tokens_.seek(start);
                parser_.setBuildParseTree(true);
                interpreter->setPredictionMode(antlr4::atn::PredictionMode::LL);
                recovery_->reset(&parser_);
                parser_.setErrorHandler(recovery_);
                parser_.addErrorListener(&errors_);
                command = parser_.com();
                parser_.removeErrorListeners();
                recovered = true;
                // Recovery that consumed nothing would stand still.
                if (tokens_.index() == start)
                    tokens_.consume();
            }
            ++handedOver_;
            onCommand(command, recovered);
            parser_.getTreeTracker().reset();
            // The last token read stays: rules look one token back.
            tokens_.ReleaseBefore(tokens_.index() - 1);
        }
        if (!ended && !endCodeAfterPadding_) {
            antlr4::Token* token = tokens_.LT(1);
            errors_.syntaxError(&parser_, token, token->getLine(), token->getCharPositionInLine(),
                                "missing M02* at the end", nullptr);
        }
        return ended;
    }

    // The text was cut at NUL padding that its end code followed: the end
    // code is not missing.
    void EndCodeAfterPadding() noexcept { endCodeAfterPadding_ = true; }

    // The end code that ended the text: its offset, length and file line.
    struct EndCode {
        std::size_t at = 0;
        std::size_t length = 0;
        std::size_t line = 0;
    };
    // None until Parse has read one that ends the text.
    const std::optional<EndCode>& End() const noexcept { return end_; }

    const SyntaxErrorSummary& Errors() const noexcept { return errors_; }
    SyntaxErrorSummary& Errors() noexcept { return errors_; }
    antlr4::TokenStream& Tokens() noexcept { return tokens_; }
    // The file line of the command or block being read (0 before the
    // first).
    std::size_t Line() const noexcept { return line_; }
    // The file line a token starts on.
    std::size_t FileLine(const antlr4::Token& token) noexcept
    {
        const std::size_t at = token.getStartIndex();
        return at == INVALID_INDEX ? token.getLine() : lines_.LineOf(token.getLine(), at);
    }

private:
    // An end code ends the text after a command; before the first, only
    // where nothing but line breaks and white space stand before it: a title
    // that quotes it ("Every layer ends with M02*") is read past.
    bool EndsTheText(const antlr4::Token& code) const noexcept
    {
        return handedOver_ > 0
            || text_.find_first_not_of(std::string_view(" \t\r\n\0", 5)) >= code.getStartIndex();
    }

    // A token's text as a message quotes it: a token may run over lines and
    // pages (a value, a run of digits), its start is enough to find it.
    std::string ShownToken(const antlr4::Token& token) const
    {
        constexpr std::size_t kShown = 40;
        const std::size_t start = token.getStartIndex();
        const std::size_t stop = token.getStopIndex();
        if (start == INVALID_INDEX || stop == INVALID_INDEX || start > stop || stop >= text_.size())
            return token.getText();
        const std::string_view text = text_.substr(start, stop + 1 - start);
        std::string shown(text.substr(0, kShown));
        if (text.size() > kShown)
            shown.append("...");
        return shown;
    }

    // Token types a plain block can start with.
    static bool StartsPlainBlock(std::size_t type) noexcept
    {
        switch (type) {
        case GerberLexer::TF:
        case GerberLexer::TA:
        case GerberLexer::TO:
        case GerberLexer::TD:
        case GerberLexer::G36:
        case GerberLexer::X:
        case GerberLexer::Y:
        case GerberLexer::I:
        case GerberLexer::J:
        case GerberLexer::D01:
        case GerberLexer::D02:
        case GerberLexer::D03:
        case GerberLexer::DCODE:
        case GerberLexer::G01:
        case GerberLexer::G02:
        case GerberLexer::G03:
        case GerberLexer::G01_PREFIX:
        case GerberLexer::G02_PREFIX:
        case GerberLexer::G03_PREFIX:
        case GerberLexer::G74_PREFIX:
        case GerberLexer::G75_PREFIX:
        case GerberLexer::G04:
        case GerberLexer::G74:
        case GerberLexer::G75:
        case GerberLexer::G54:
            return true;
        default:
            return false;
        }
    }

    // Reads plain blocks from where the next token starts, and the line
    // breaks and stray NULs between them, as long as there are any; then the
    // token stream starts again after them. The source must stand right
    // after the next token, which must have started in the default mode.
    // False when no block was there (nothing changed).
    template <typename OnBlock>
    bool ReadPlainBlocks(OnBlock& onBlock)
    {
        const antlr4::Token* next = tokens_.LT(1);
        const std::size_t start = next->getStartIndex();
        std::size_t at = start;
        std::size_t line = next->getLine();
        std::size_t column = next->getCharPositionInLine();
        for (;;) {
            // The lexer skips line breaks and stray NULs, and block numbers
            // (N12) in the default mode; it counts a line at each '\n'.
            for (; at < text_.size(); ++at) {
                if (text_[at] == '\n') {
                    ++line;
                    column = 0;
                } else if (text_[at] == '\r' || text_[at] == '\0') {
                    ++column;
                } else if (text_[at] == 'N' && at + 1 < text_.size() && text_[at + 1] >= '0' && text_[at + 1] <= '9') {
                    for (++at, ++column; at + 1 < text_.size() && text_[at + 1] >= '0' && text_[at + 1] <= '9'; ++at)
                        ++column;
                    ++column;
                } else {
                    break;
                }
            }
            if (at >= text_.size())
                break;
            const std::optional<gerber_impl::PlainBlock> block = gerber_impl::ReadPlainBlock(text_, at);
            if (!block)
                break;
            line_ = lines_.LineOf(line, at);
            ++handedOver_;
            onBlock(*block, line_);
            // Only comments and regions hold line breaks.
            const std::string_view taken = text_.substr(at, block->length);
            if (const std::size_t last = taken.rfind('\n'); last != std::string_view::npos) {
                line += static_cast<std::size_t>(std::count(taken.begin(), taken.end(), '\n'));
                column = taken.size() - last - 1;
            } else {
                column += taken.size();
            }
            at += block->length;
        }
        if (at == start)
            return false;
        source_.ResumeAt(at, line, column);
        tokens_.Restart();
        return true;
    }

    // The commands the processing reads from their tree. Operations parsed
    // as written are read from their tokens; modes, quadrant modes and the
    // commands that are only counted need nothing but their type and start.
    static bool NeedsTree(const GerberParser::ComContext& command) noexcept
    {
        const std::type_info& type = typeid(command);
        return &type == &typeid(GerberParser::ComG04Context) || &type == &typeid(GerberParser::ComMOContext)
            || &type == &typeid(GerberParser::ComFSContext) || &type == &typeid(GerberParser::ComLPContext)
            || &type == &typeid(GerberParser::ComADContext) || &type == &typeid(GerberParser::ComDNNContext)
            || &type == &typeid(GerberParser::ComREGIONContext) || &type == &typeid(GerberParser::ComSRContext)
            || &type == &typeid(GerberParser::ComABContext);
    }

    std::string_view text_;
    FileLines lines_;
    std::size_t line_ = 0;
    std::optional<EndCode> end_;
    // Commands and blocks handed over so far.
    std::size_t handedOver_ = 0;
    bool plainBlocks_ = false;
    bool endCodeAfterPadding_ = false;
    // Declared first: the tokens it made die with the stream below.
    PooledTokenFactory factory_;
    GerberInputStream input_;
    // Lexed by the hand-written rules, which fall back on the generated
    // lexer for what they leave to it.
    gerber_impl::GerberTokenSource source_;
    ReleasingTokenStream tokens_;
    GuardedParser parser_;
    SyntaxErrorSummary errors_;
    antlr4::misc::IntervalSet commandStarts_;
    std::shared_ptr<antlr4::ANTLRErrorStrategy> fast_;
    std::shared_ptr<CommandRecovery> recovery_;
};

} // namespace qel::gerber_impl
