#include "SDX/App/Gerber/Gerber.hpp"

#include "SDX/App/Gerber/GerberBlockReader.hpp"
#include "SDX/App/Gerber/GerberProcessing.hpp"
#include "SDX/App/Gerber/GerberTokenSource.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <GerberLexer.h>
#include <GerberParser.h>

#include <fmt/format.h>

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <typeinfo>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel {

namespace {

using gerber_impl::CoordAxis;
using gerber_impl::GerberProcessState;
using gerber_impl::InterpolationMode;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p < end) {
        // Runs of ASCII eight bytes at a time: Gerber is almost all ASCII.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof(word));
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        std::uint32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07u;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length)
            return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0u) != 0x80u)
                return false;
            code = (code << 6) | (p[i] & 0x3Fu);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

bool IsAscii(std::string_view text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof(word));
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; p < end; ++p)
        if (*p >= 0x80)
            return false;
    return true;
}

// The text as code points for the lexer, and token texts cut straight from
// the UTF-8 bytes (the runtime's own stream re-encodes a copy of every token
// text it is asked for). Gerber is almost all ASCII: then the bytes are the
// code points and are read where they are, without a copy four times their
// size. Otherwise the stream holds the code points, and a table of offsets
// maps each onto its bytes. The text must be valid UTF-8 and must outlive the
// stream.
class Utf8InputStream final : public antlr4::ANTLRInputStream {
public:
    explicit Utf8InputStream(std::string_view text) : utf8_(text)
    {
        if (IsAscii(text)) {
            ascii_ = reinterpret_cast<const unsigned char*>(text.data());
            return;
        }
        _data.resize(text.size());
        offsets_.reserve(text.size() + 1);
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        std::size_t points = 0;
        for (std::size_t i = 0; i < text.size();) {
            const unsigned char c = bytes[i];
            offsets_.push_back(i);
            if (c < 0x80) {
                _data[points++] = c;
                ++i;
                continue;
            }
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            char32_t code = c & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
            for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
                code = (code << 6) | (bytes[i + k] & 0x3Fu);
            _data[points++] = code;
            i += length;
        }
        _data.resize(points);
        offsets_.push_back(text.size());
    }

    void consume() override
    {
        if (!ascii_)
            return ANTLRInputStream::consume();
        if (p >= utf8_.size())
            throw antlr4::IllegalStateException("cannot consume EOF");
        ++p;
    }

    size_t LA(ssize_t i) override
    {
        if (!ascii_)
            return ANTLRInputStream::LA(i);
        if (i == 0)
            return 0;
        auto position = static_cast<ssize_t>(p);
        if (i < 0) {
            ++i;
            if (position + i - 1 < 0)
                return antlr4::IntStream::EOF;
        }
        if (position + i - 1 >= static_cast<ssize_t>(utf8_.size()))
            return antlr4::IntStream::EOF;
        return ascii_[position + i - 1];
    }

    size_t LT(ssize_t i) override { return LA(i); }

    size_t size() override { return ascii_ ? utf8_.size() : ANTLRInputStream::size(); }

    void seek(size_t index) override
    {
        if (!ascii_)
            return ANTLRInputStream::seek(index);
        p = std::min(index, utf8_.size());
    }

    std::string toString() const override { return ascii_ ? std::string(utf8_) : ANTLRInputStream::toString(); }

    // All ASCII: stream indices are byte offsets into the text.
    bool AllAscii() const noexcept { return ascii_ != nullptr; }

    std::string getText(const antlr4::misc::Interval& interval) override
    {
        if (interval.a < 0 || interval.b < 0)
            return {};
        const auto size = ascii_ ? utf8_.size() : _data.size();
        const auto start = static_cast<std::size_t>(interval.a);
        auto stop = static_cast<std::size_t>(interval.b);
        if (stop >= size)
            stop = size - 1;
        if (start >= size || stop < start)
            return {};
        if (ascii_)
            return std::string(utf8_.substr(start, stop - start + 1));
        return std::string(utf8_.substr(offsets_[start], offsets_[stop + 1] - offsets_[start]));
    }

private:
    std::string_view utf8_;
    const unsigned char* ascii_ = nullptr; // the bytes when they are all ASCII
    std::vector<std::size_t> offsets_;     // byte offset of each point, then the end; empty for ASCII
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
// step-and-repeat or aperture blocks and parenthesised macro expressions
// recurse once per level, and a crafted file can nest without end. The
// budget is a share of the stack that is left where the parser is made; the
// parser must run on the thread that made it.
//
// The check sits in the rule entries themselves rather than in a parse
// listener: with any listener the runtime makes a tree node for every token
// even when no tree is built.
class GuardedParser final : public GerberParser {
public:
    explicit GuardedParser(antlr4::TokenStream* input) : GerberParser(input)
    {
        char here = 0;
        start_ = reinterpret_cast<std::uintptr_t>(&here);
        budget_ = kMaxBudget;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* low = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attributes, &low, &size) == 0 && low) {
                const auto bottom = reinterpret_cast<std::uintptr_t>(low);
                if (start_ > bottom)
                    budget_ = std::min<std::uintptr_t>(kMaxBudget, (start_ - bottom) / 4);
            }
            pthread_attr_destroy(&attributes);
        }
    }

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
class SyntaxErrorSummary final : public antlr4::BaseErrorListener {
public:
    void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t line, size_t charPositionInLine,
                     const std::string& message, std::exception_ptr) override
    {
        if (count_++ == 0)
            first_ = fmt::format("line {}:{}: {}", line, charPositionInLine, message);
    }

    void Write() const
    {
        if (count_ > 0)
            LogWarning(fmt::format("gerber: {} syntax error{} skipped, first at {}", count_, count_ == 1 ? "" : "s",
                                   first_));
    }

    std::size_t Count() const noexcept { return count_; }

private:
    std::size_t count_ = 0;
    std::string first_;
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
    // plainBlocks: read plain blocks without the recognizers (ASCII text
    // only; the result is the same either way).
    GerberRecognizers(std::string_view text, bool plainBlocks)
        : text_(text), input_(text), source_(&input_, text),
          tokens_(input_.AllAscii() ? static_cast<antlr4::TokenSource*>(&source_) : &source_.Fallback()),
          parser_(&tokens_)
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
        plainBlocks_ = plainBlocks && input_.AllAscii();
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
    // reported, skipped and handed to onStray(token type).
    template <typename OnCommand, typename OnBlock, typename OnStray>
    bool Parse(OnCommand&& onCommand, OnBlock&& onBlock, OnStray&& onStray)
    {
        auto* interpreter = parser_.getInterpreter<antlr4::atn::ParserATNSimulator>();
        bool ended = false;
        for (;;) {
            const std::size_t next = tokens_.LA(1);
            if (next == antlr4::Token::EOF)
                break;
            if (plainBlocks_ && !ended && StartsPlainBlock(next) && tokens_.NothingLexedAhead()
                && source_.LastStartedInDefaultMode() && ReadPlainBlocks(onBlock))
                continue;
            if (next == GerberLexer::M02 && !ended) {
                ended = true;
                tokens_.consume();
                continue;
            }
            if (ended || !commandStarts_.contains(next)) {
                antlr4::Token* token = tokens_.LT(1);
                errors_.syntaxError(&parser_, token, token->getLine(), token->getCharPositionInLine(),
                                    ended ? "text after M02*" : "a command cannot start with '" + token->getText() + "'",
                                    nullptr);
                if (!ended)
                    onStray(next);
                tokens_.consume();
                continue;
            }
            line_ = tokens_.LT(1)->getLine();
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
            onCommand(command, recovered);
            parser_.getTreeTracker().reset();
            // The last token read stays: rules look one token back.
            tokens_.ReleaseBefore(tokens_.index() - 1);
        }
        if (!ended) {
            antlr4::Token* token = tokens_.LT(1);
            errors_.syntaxError(&parser_, token, token->getLine(), token->getCharPositionInLine(),
                                "missing M02* at the end", nullptr);
        }
        return ended;
    }

    const SyntaxErrorSummary& Errors() const noexcept { return errors_; }
    antlr4::TokenStream& Tokens() noexcept { return tokens_; }
    // The file line of the command or block being read (0 before the
    // first).
    std::size_t Line() const noexcept { return line_; }

private:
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
    // breaks between them, as long as there are any; then the token stream
    // starts again after them. The source must stand right after the next
    // token, which must have started in the default mode. False when no
    // block was there (nothing changed).
    template <typename OnBlock>
    bool ReadPlainBlocks(OnBlock& onBlock)
    {
        const antlr4::Token* next = tokens_.LT(1);
        const std::size_t start = next->getStartIndex();
        std::size_t at = start;
        std::size_t line = next->getLine();
        std::size_t column = next->getCharPositionInLine();
        for (;;) {
            // The lexer skips line breaks; it counts a line at each '\n'.
            for (; at < text_.size() && (text_[at] == '\n' || text_[at] == '\r'); ++at) {
                if (text_[at] == '\n') {
                    ++line;
                    column = 0;
                } else {
                    ++column;
                }
            }
            if (at >= text_.size())
                break;
            const std::optional<gerber_impl::PlainBlock> block = gerber_impl::ReadPlainBlock(text_, at);
            if (!block)
                break;
            line_ = line;
            onBlock(*block, line);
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
            || &type == &typeid(GerberParser::ComREGIONContext);
    }

    std::string_view text_;
    std::size_t line_ = 0;
    bool plainBlocks_ = false;
    // Declared first: the tokens it made die with the stream below.
    PooledTokenFactory factory_;
    Utf8InputStream input_;
    // ASCII text (nearly every file) is lexed by the hand-written rules,
    // anything else by the generated lexer they fall back on.
    gerber_impl::GerberTokenSource source_;
    ReleasingTokenStream tokens_;
    GuardedParser parser_;
    SyntaxErrorSummary errors_;
    antlr4::misc::IntervalSet commandStarts_;
    std::shared_ptr<antlr4::ANTLRErrorStrategy> fast_;
    std::shared_ptr<CommandRecovery> recovery_;
};

bool IsConjured(antlr4::tree::TerminalNode* node) noexcept
{
    return dynamic_cast<antlr4::tree::ErrorNode*>(node) != nullptr
        || node->getSymbol()->getTokenIndex() == INVALID_INDEX;
}

// A command the parser matched as written: no recognition error stored in it
// or below it, no token conjured or skipped in recovery.
bool IsIntact(antlr4::ParserRuleContext* context) noexcept
{
    if (context->exception)
        return false;
    for (antlr4::tree::ParseTree* child : context->children) {
        if (auto* terminal = dynamic_cast<antlr4::tree::TerminalNode*>(child)) {
            if (IsConjured(terminal))
                return false;
        } else if (auto* rule = dynamic_cast<antlr4::ParserRuleContext*>(child)) {
            if (!IsIntact(rule))
                return false;
        }
    }
    return true;
}

// The text of a token that must be really there.
std::string TokenText(antlr4::tree::TerminalNode* node)
{
    if (!node || IsConjured(node))
        throw Error("encountered invalid numeric format");
    return node->getText();
}

std::string StartText(antlr4::ParserRuleContext* context)
{
    if (context->getStart() && context->getStart()->getTokenIndex() != INVALID_INDEX)
        return context->getStart()->getText();
    return "(?)";
}

// The coordinates of an operation, each letter paired with the number after
// it (a position in the list of numbers says nothing: Y100D01* has no X).
struct OperationCoordinates {
    std::optional<std::string> x, y, i, j;
};

antlr4::tree::TerminalNode* AsTerminal(antlr4::tree::ParseTree* child) noexcept
{
    return dynamic_cast<antlr4::tree::TerminalNode*>(child);
}

// Where the number after a coordinate letter goes; none for other tokens.
std::optional<std::string>* CoordinateSlot(OperationCoordinates& coordinates, std::size_t type) noexcept
{
    switch (type) {
    case GerberLexer::X:
        return &coordinates.x;
    case GerberLexer::Y:
        return &coordinates.y;
    case GerberLexer::I:
        return &coordinates.i;
    case GerberLexer::J:
        return &coordinates.j;
    default:
        return nullptr;
    }
}

// An operation parsed as written, read from its tokens in the stream rather
// than from its tree: the tree's children are found by casts, which cost more
// than the rest of the operation. The tokens run from the command's start to
// its stop with nothing between (the lexer skips only line breaks, which
// make no tokens): an interpolation code, letters each followed by its
// number, the operation code.
OperationCoordinates ReadOperationTokens(GerberProcessState& state, antlr4::TokenStream& tokens,
                                         antlr4::ParserRuleContext* operation)
{
    OperationCoordinates coordinates;
    const std::size_t first = operation->getStart()->getTokenIndex();
    const std::size_t last = operation->getStop()->getTokenIndex();
    for (std::size_t k = first; k < last; ++k) {
        antlr4::Token* token = tokens.get(k);
        switch (token->getType()) {
        case GerberLexer::G01_PREFIX:
            state.mode = InterpolationMode::Linear;
            continue;
        case GerberLexer::G02_PREFIX:
            state.mode = InterpolationMode::Clockwise;
            continue;
        case GerberLexer::G03_PREFIX:
            state.mode = InterpolationMode::CounterClockwise;
            continue;
        case GerberLexer::G74_PREFIX:
        case GerberLexer::G75_PREFIX:
            state.singleQuadrant = token->getType() == GerberLexer::G74_PREFIX;
            continue;
        default:
            break;
        }
        std::optional<std::string>* slot = CoordinateSlot(coordinates, token->getType());
        if (!slot)
            continue;
        *slot = tokens.get(++k)->getText();
    }
    return coordinates;
}

void ReadCoordinatesInto(OperationCoordinates& coordinates, antlr4::ParserRuleContext* operation)
{
    const auto& children = operation->children;
    for (std::size_t k = 0; k < children.size(); ++k) {
        auto* terminal = AsTerminal(children[k]);
        if (!terminal)
            continue;
        std::optional<std::string>* slot = CoordinateSlot(coordinates, terminal->getSymbol()->getType());
        if (!slot)
            continue;
        auto* number = k + 1 < children.size() ? AsTerminal(children[k + 1]) : nullptr;
        if (!number || number->getSymbol()->getType() != GerberLexer::INTEGER)
            throw Error("encountered invalid numeric format");
        *slot = TokenText(number);
        ++k;
    }
}

// The letters of an operation, also where I and J come before X and Y.
OperationCoordinates ReadCoordinates(antlr4::ParserRuleContext* operation)
{
    OperationCoordinates coordinates;
    ReadCoordinatesInto(coordinates, operation);
    for (antlr4::tree::ParseTree* child : operation->children)
        if (auto* offsetsFirst = dynamic_cast<GerberParser::Offsets_firstContext*>(child))
            ReadCoordinatesInto(coordinates, offsetsFirst);
    return coordinates;
}

// The target of an operation: the current point with the given coordinates
// replaced. Coordinates: OperationCoordinates or a PlainBlock.
template <typename Coordinates>
Vector<float, 2> Target(const GerberProcessState& state, const Coordinates& coordinates)
{
    Vector<float, 2> target = state.currentPoint;
    if (coordinates.x)
        target.x() = gerber_impl::DCoordToNumber(state, *coordinates.x, CoordAxis::X);
    if (coordinates.y)
        target.y() = -gerber_impl::DCoordToNumber(state, *coordinates.y, CoordAxis::Y);
    return target;
}

// The D-code of a DCODE token: the decimal number after the 'D'.
std::int32_t DCodeNumber(antlr4::tree::TerminalNode* node)
{
    const std::string text = TokenText(node);
    if (text.size() < 2)
        throw Error("encountered invalid numeric format");
    return gerber_impl::DecimalToNum<std::int32_t>(std::string_view(text).substr(1));
}

// A parameter in millimetres; 0 without conversion when absent.
float LengthParameter(const GerberProcessState& state, antlr4::tree::TerminalNode* node)
{
    if (!node)
        return 0.0f;
    return gerber_impl::ValueToMM(state, gerber_impl::DecimalToNum<float>(TokenText(node)));
}

void ProcessFS(GerberProcessState& state, GerberParser::ComFSContext* command)
{
    const std::string text = TokenText(command->FS());
    // %FSLAX<d><d>Y<d><d>*%
    const auto digit = [&](std::size_t at) -> std::int32_t {
        if (at >= text.size() || text[at] < '0' || text[at] > '9')
            throw Error("encountered invalid numeric format");
        return text[at] - '0';
    };
    state.xIntegerDigits = digit(6);
    state.xDecimalDigits = digit(7);
    state.yIntegerDigits = digit(9);
    state.yDecimalDigits = digit(10);
    LogSuccess(fmt::format("gerber: fs digit counts x[{}.{}] y[{}.{}]", state.xIntegerDigits,
                           state.xDecimalDigits, state.yIntegerDigits, state.yDecimalDigits));
}

// A later definition of a D-code replaces the earlier one, whatever it was.
void StoreAperture(GerberProcessState& state, std::int32_t dcode, gerber_impl::Aperture aperture)
{
    state.apertures[dcode] = aperture;
    state.unusableApertures.erase(dcode);
}

// A D-code whose aperture cannot be drawn: operations with it are skipped
// and counted under the reason.
void StoreUnusable(GerberProcessState& state, std::int32_t dcode, std::string reason)
{
    state.apertures.erase(dcode);
    state.unusableApertures[dcode] = std::move(reason);
}

// Older files give a standard aperture a rectangular hole (two sizes after
// the outline's); the reader draws only round holes.
bool HasRectangularHole(GerberProcessState& state, std::int32_t dcode, antlr4::tree::TerminalNode* secondHoleSize)
{
    if (!secondHoleSize)
        return false;
    StoreUnusable(state, dcode, "rectangular hole, unsupported");
    return true;
}

void ProcessAdP(GerberProcessState& state, GerberParser::AdPContext* definition)
{
    const std::int32_t dcode = DCodeNumber(definition->DCODE());
    if (HasRectangularHole(state, dcode, definition->DECIMAL(4)))
        return;
    const float diameter = LengthParameter(state, definition->DECIMAL(0));
    const std::int32_t vertices
        = definition->DECIMAL(1) ? gerber_impl::DecimalToNum<std::int32_t>(TokenText(definition->DECIMAL(1))) : 0;
    // Degrees, counterclockwise in the file's frame; fractional values such as
    // 22.5 are common.
    const float rotation
        = definition->DECIMAL(2) ? gerber_impl::DecimalToNum<float>(TokenText(definition->DECIMAL(2))) : 0.0f;
    const float hole = LengthParameter(state, definition->DECIMAL(3));
    Verify(diameter > 0.0f, "Assertion failed: polygon size must be > 0.");
    Verify(vertices >= 3, "Assertion failed: polygon vertex count must be >= 3.");
    Verify(vertices <= gerber_impl::kMaxPolygonVertices, "Assertion failed: polygon vertex count must be <= 1000.");
    Verify(hole >= 0.0f, "Assertion failed: circular hole diameter must be non-negative.");
    if (vertices > 12)
        state.skipped.Add("non-standard polygon vertex count > 12 was accepted", state.line);
    constexpr float kRadiansPerDegree = 3.14159265358979323846f / 180.0f;
    StoreAperture(state, dcode, gerber_impl::PolygonAperture{diameter, vertices, -rotation * kRadiansPerDegree, hole});
}

void ProcessAd(GerberProcessState& state, GerberParser::AdContext* definition)
{
    if (auto* circle = dynamic_cast<GerberParser::AdCContext*>(definition)) {
        const std::int32_t dcode = DCodeNumber(circle->DCODE());
        if (HasRectangularHole(state, dcode, circle->DECIMAL(2)))
            return;
        const float diameter = LengthParameter(state, circle->DECIMAL(0));
        const float hole = LengthParameter(state, circle->DECIMAL(1));
        Verify(diameter >= 0.0f, "Assertion failed: circle diameter must be non-negative.");
        Verify(hole >= 0.0f, "Assertion failed: circular hole diameter must be non-negative.");
        StoreAperture(state, dcode, gerber_impl::CircleAperture{diameter, hole});
    } else if (auto* rectangle = dynamic_cast<GerberParser::AdRContext*>(definition)) {
        const std::int32_t dcode = DCodeNumber(rectangle->DCODE());
        if (HasRectangularHole(state, dcode, rectangle->DECIMAL(3)))
            return;
        const float x = LengthParameter(state, rectangle->DECIMAL(0));
        const float y = LengthParameter(state, rectangle->DECIMAL(1));
        const float hole = LengthParameter(state, rectangle->DECIMAL(2));
        Verify(x > 0.0f && y > 0.0f, "Assertion failed: rectangle size must be > 0.");
        Verify(hole >= 0.0f, "Assertion failed: circular hole diameter must be positive.");
        StoreAperture(state, dcode, gerber_impl::RectangleAperture{x, y, hole});
    } else if (auto* oblong = dynamic_cast<GerberParser::AdOContext*>(definition)) {
        const std::int32_t dcode = DCodeNumber(oblong->DCODE());
        if (HasRectangularHole(state, dcode, oblong->DECIMAL(3)))
            return;
        const float x = LengthParameter(state, oblong->DECIMAL(0));
        const float y = LengthParameter(state, oblong->DECIMAL(1));
        const float hole = LengthParameter(state, oblong->DECIMAL(2));
        Verify(x > 0.0f && y > 0.0f, "Assertion failed: round oblong size must be > 0.");
        Verify(hole >= 0.0f, "Assertion failed: circular hole diameter must be positive.");
        StoreAperture(state, dcode, gerber_impl::OblongAperture{x, y, hole});
    } else if (auto* polygon = dynamic_cast<GerberParser::AdPContext*>(definition)) {
        ProcessAdP(state, polygon);
    } else if (auto* named = dynamic_cast<GerberParser::AdNamedContext*>(definition)) {
        const std::int32_t dcode = DCodeNumber(named->DCODE());
        state.skipped.Add("ignored aperture macro during load, unsupported", state.line);
        StoreUnusable(state, dcode, "macro aperture, unsupported");
    }
}

// The operation of a command parsed as written: its only child. Intact
// operations are most of a layer, and asking the context for it searches
// the children with a cast each time.
template <typename Operation>
Operation* OnlyChild(antlr4::ParserRuleContext* command) noexcept
{
    return static_cast<Operation*>(command->children.front());
}

// The interpolation code in an operation's block: its first child when
// there is one.
GerberParser::InterpolationContext* BlockInterpolation(antlr4::ParserRuleContext* operation) noexcept
{
    if (operation->children.empty()
        || &typeid(*operation->children.front()) != &typeid(GerberParser::InterpolationContext))
        return nullptr;
    return static_cast<GerberParser::InterpolationContext*>(operation->children.front());
}

// The G codes written in the same block as the operation
// (G02X..Y..I..J..D01*, G75G03X..D01*) set their modes before it, in
// order.
void SetInterpolation(GerberProcessState& state, GerberParser::InterpolationContext* codes)
{
    if (!codes)
        return;
    for (antlr4::tree::ParseTree* child : codes->children) {
        auto* token = AsTerminal(child);
        if (!token)
            continue;
        switch (token->getSymbol()->getType()) {
        case GerberLexer::G01_PREFIX:
            state.mode = InterpolationMode::Linear;
            break;
        case GerberLexer::G02_PREFIX:
            state.mode = InterpolationMode::Clockwise;
            break;
        case GerberLexer::G03_PREFIX:
            state.mode = InterpolationMode::CounterClockwise;
            break;
        case GerberLexer::G74_PREFIX:
        case GerberLexer::G75_PREFIX:
            state.singleQuadrant = token->getSymbol()->getType() == GerberLexer::G74_PREFIX;
            break;
        default:
            break;
        }
    }
}

constexpr std::string_view kModeNotSet = "interpolation mode not set before the first D01; linear assumed";
constexpr std::string_view kZeroArcOffset = "encountered illegal zero value as a center offset for arc";
constexpr std::string_view kPointLost
    = "skipped operations at a position lost to an unreadable block before them";

// Moves the current point to the operation's target: the point with the
// given coordinates replaced. Coordinates: OperationCoordinates or a
// PlainBlock. False when the target is not known (see pointKnown).
template <typename Coordinates>
bool MoveTo(GerberProcessState& state, const Coordinates& coordinates)
{
    state.currentPoint = Target(state, coordinates);
    state.pointKnown = state.pointKnown || (coordinates.x && coordinates.y);
    return state.pointKnown;
}

// D01 to the given coordinates in the current interpolation mode. The point
// moves to the target whether anything is drawn or not.
template <typename Coordinates>
void PlotTo(GerberProcessState& state, const Coordinates& coordinates)
{
    const Vector<float, 2> p0 = state.currentPoint;
    const bool fromKnown = state.pointKnown;
    if (!MoveTo(state, coordinates) || !fromKnown) {
        state.skipped.Add(kPointLost, state.line);
        return;
    }
    const Vector<float, 2> target = state.currentPoint;
    // Files whose only G01 is inside a region, or that have none at all:
    // linear, as the other readers take it.
    if (state.mode == InterpolationMode::NotSet) {
        state.skipped.Add(kModeNotSet, state.line);
        state.mode = InterpolationMode::Linear;
    }
    switch (state.mode) {
    case InterpolationMode::Linear:
        gerber_impl::PlotLine(state, p0, target);
        break;
    case InterpolationMode::Clockwise:
    case InterpolationMode::CounterClockwise: {
        // An omitted offset is 0. An arc without a centre is this one
        // operation's fault, not the layer's.
        const float i = coordinates.i ? gerber_impl::DCoordToNumber(state, *coordinates.i, CoordAxis::X) : 0.0f;
        const float j = coordinates.j ? -gerber_impl::DCoordToNumber(state, *coordinates.j, CoordAxis::Y) : 0.0f;
        if (i == 0.0f && j == 0.0f) {
            state.skipped.Add(kZeroArcOffset, state.line);
            break;
        }
        const Vector<float, 2> centre = state.singleQuadrant
            ? gerber_impl::SingleQuadrantCentre(state, p0, target, i, j)
            : p0 + Vector<float, 2>{{i, j}};
        gerber_impl::PlotArc(state, p0, target, centre);
        break;
    }
    case InterpolationMode::NotSet:
        break;
    }
}

// D01, D02 or D03 (operation 1, 2, 3) to the coordinates.
template <typename Coordinates>
void Operate(GerberProcessState& state, int operation, const Coordinates& coordinates)
{
    state.lastOperation = operation;
    switch (operation) {
    case 1:
        PlotTo(state, coordinates);
        return;
    case 2:
        MoveTo(state, coordinates);
        return;
    default:
        if (MoveTo(state, coordinates))
            gerber_impl::Flash(state);
        else
            state.skipped.Add(kPointLost, state.line);
        return;
    }
}

// Coordinates without an operation code (X..Y..*): the last operation again,
// as the format's earlier revisions define it. Before any operation they
// only move the point.
template <typename Coordinates>
void Repeat(GerberProcessState& state, const Coordinates& coordinates)
{
    if (state.lastOperation == 0) {
        state.skipped.Add("coordinates without an operation code before any D01, D02 or D03, read as D02", state.line);
        MoveTo(state, coordinates);
        return;
    }
    Operate(state, state.lastOperation, coordinates);
}

// A region is not drawn, but its contours are operations and codes of the
// file like any other: after it the modes are the last ones set in it, the
// current point is its last point, and coordinates without an operation
// code repeat its last operation. last: the last X and Y written in it.
template <typename Coordinates>
void LeaveRegion(GerberProcessState& state, std::string_view start, InterpolationMode mode,
                 std::optional<bool> singleQuadrant, int operation, const Coordinates& last)
{
    state.skipped.Add(fmt::format("ignored unimplemented cmd {}", start), state.line);
    if (mode != InterpolationMode::NotSet)
        state.mode = mode;
    if (singleQuadrant)
        state.singleQuadrant = *singleQuadrant;
    if (operation != 0)
        state.lastOperation = operation;
    MoveTo(state, last);
}

InterpolationMode ModeOfToken(std::size_t type) noexcept
{
    switch (type) {
    case GerberLexer::G01:
    case GerberLexer::G01_PREFIX:
        return InterpolationMode::Linear;
    case GerberLexer::G02:
    case GerberLexer::G02_PREFIX:
        return InterpolationMode::Clockwise;
    case GerberLexer::G03:
    case GerberLexer::G03_PREFIX:
        return InterpolationMode::CounterClockwise;
    default:
        return InterpolationMode::NotSet;
    }
}

// A region parsed as written, from its tree: G36 region_code* contour+ G37,
// each contour an operation or a code after another.
void ProcessRegion(GerberProcessState& state, GerberParser::ComREGIONContext* region)
{
    InterpolationMode mode = InterpolationMode::NotSet;
    std::optional<bool> singleQuadrant;
    int operation = 0;
    OperationCoordinates last;
    const auto code = [&](GerberParser::Region_codeContext* context) {
        auto* token = context->children.size() == 1 ? AsTerminal(context->children.front()) : nullptr;
        if (!token)
            return;
        const std::size_t type = token->getSymbol()->getType();
        if (type == GerberLexer::G74 || type == GerberLexer::G75)
            singleQuadrant = type == GerberLexer::G74;
        else if (const InterpolationMode set = ModeOfToken(type); set != InterpolationMode::NotSet)
            mode = set;
    };
    for (antlr4::tree::ParseTree* child : region->children) {
        if (auto* before = dynamic_cast<GerberParser::Region_codeContext*>(child)) {
            code(before);
            continue;
        }
        auto* contour = dynamic_cast<GerberParser::ContourContext*>(child);
        if (!contour)
            continue;
        for (antlr4::tree::ParseTree* part : contour->children) {
            if (auto* between = dynamic_cast<GerberParser::Region_codeContext*>(part)) {
                code(between);
                continue;
            }
            auto* block = dynamic_cast<antlr4::ParserRuleContext*>(part);
            if (!block)
                continue;
            if (GerberParser::InterpolationContext* prefix = BlockInterpolation(block)) {
                for (antlr4::tree::ParseTree* element : prefix->children) {
                    auto* token = AsTerminal(element);
                    if (!token)
                        continue;
                    const std::size_t type = token->getSymbol()->getType();
                    if (type == GerberLexer::G74_PREFIX || type == GerberLexer::G75_PREFIX)
                        singleQuadrant = type == GerberLexer::G74_PREFIX;
                    else if (const InterpolationMode set = ModeOfToken(type); set != InterpolationMode::NotSet)
                        mode = set;
                }
            }
            if (dynamic_cast<GerberParser::D01Context*>(block))
                operation = 1;
            else if (dynamic_cast<GerberParser::D02Context*>(block))
                operation = 2;
            const OperationCoordinates coordinates = ReadCoordinates(block);
            if (coordinates.x)
                last.x = coordinates.x;
            if (coordinates.y)
                last.y = coordinates.y;
        }
    }
    LeaveRegion(state, StartText(region), mode, singleQuadrant, operation, last);
}

// Commands the processing executes are skipped, with a warning, when the
// parser only recovered them. One that may have been an operation leaves
// the current point unknown: what it moved the point to cannot be read.
bool SkipIfRecovered(GerberProcessState& state, antlr4::ParserRuleContext* command, bool recovering)
{
    if (!recovering || IsIntact(command))
        return false;
    state.skipped.Add(fmt::format("ignored malformed cmd {}", StartText(command)), state.line);
    return true;
}

// Token types an operation (or coordinates without one) can start with.
bool StartsOperation(std::size_t type) noexcept
{
    switch (type) {
    case GerberLexer::X:
    case GerberLexer::Y:
    case GerberLexer::I:
    case GerberLexer::J:
    case GerberLexer::INTEGER:
    case GerberLexer::D01:
    case GerberLexer::D02:
    case GerberLexer::D03:
    case GerberLexer::G01_PREFIX:
    case GerberLexer::G02_PREFIX:
    case GerberLexer::G03_PREFIX:
    case GerberLexer::G74_PREFIX:
    case GerberLexer::G75_PREFIX:
    case GerberLexer::G36:
        return true;
    default:
        return false;
    }
}

// A command that could not be read as written and may have moved the
// current point.
void LosePointIfOperation(GerberProcessState& state, antlr4::ParserRuleContext* command)
{
    const antlr4::Token* start = command->getStart();
    if (start && start->getTokenIndex() != INVALID_INDEX && StartsOperation(start->getType()))
        state.pointKnown = false;
}

// A deprecated command of the format's earlier revisions, by its text
// (%IPNEG*%): not applied, and said so once per command. Names (IN, LN) and
// overlong texts are reported by their code alone.
void ReportDeprecated(GerberProcessState& state, std::string_view text)
{
    std::string_view shown = text;
    if (shown.ends_with("*%"))
        shown.remove_suffix(2);
    const std::string_view code = text.substr(1, 2);
    constexpr std::size_t kShownBytes = 24;
    if (code == "IN" || code == "LN" || shown.size() > kShownBytes || shown.find_first_of("\r\n") != std::string_view::npos)
        shown = text.substr(0, 3);
    state.skipped.Add(fmt::format("deprecated cmd {} not applied", shown), state.line);
}

constexpr std::size_t kLoggedComments = 20;
constexpr std::string_view kCommentsNotLogged = "comments not logged";

// A G04 comment, its text without "G04" and '*'. Some tools write an
// attribute per object as a comment: past the first few, comments are only
// counted.
void LogComment(GerberProcessState& state, std::string_view text)
{
    if (++state.loggedComments > kLoggedComments) {
        state.skipped.Add(kCommentsNotLogged, state.line);
        return;
    }
    Log(fmt::format("#{}", text));
}

// A plain block, executed as the command the recognizers would have read
// from it.
void ExecutePlainBlock(GerberProcessState& state, const gerber_impl::PlainBlock& block)
{
    using Kind = gerber_impl::PlainBlock::Kind;
    switch (block.kind) {
    case Kind::Operation:
        if (block.mode != InterpolationMode::NotSet)
            state.mode = block.mode;
        if (block.setsQuadrant)
            state.singleQuadrant = block.singleQuadrant;
        if (block.operation == 0)
            Repeat(state, block);
        else
            Operate(state, block.operation, block);
        return;
    case Kind::Interpolation:
        state.mode = block.mode;
        return;
    case Kind::Quadrant:
        state.singleQuadrant = block.singleQuadrant;
        return;
    case Kind::Select:
        state.currentDCode = gerber_impl::DecimalToNum<std::int32_t>(block.text);
        return;
    case Kind::Comment:
        LogComment(state, block.text);
        return;
    case Kind::NotExecuted:
        state.skipped.Add(fmt::format("ignored unimplemented cmd {}", block.text), state.line);
        return;
    case Kind::Region:
        LeaveRegion(state, block.text, block.mode,
                    block.setsQuadrant ? std::optional<bool>(block.singleQuadrant) : std::nullopt, block.operation,
                    block);
        return;
    }
}

// recovering: the tree comes from the parse with error recovery. The first
// pass bails at the first syntax error, so that every command it hands over
// is intact.
// tokens: the stream the command was parsed from, for reading intact
// operations from their tokens; null to read everything from the tree.
void ProcessCommand(GerberProcessState& state, GerberParser::ComContext* command, bool recovering,
                    antlr4::TokenStream* tokens = nullptr)
{
    // Intact operations by the exact class of their context, compared by
    // address, and read from their tokens: the casts below walk the class
    // hierarchy (and compare type names) for every command.
    if (!recovering && tokens && command->getStop()) {
        const std::type_info& type = typeid(*command);
        if (&type == &typeid(GerberParser::ComD01Context)) {
            Operate(state, 1, ReadOperationTokens(state, *tokens, command));
            return;
        }
        if (&type == &typeid(GerberParser::ComD02Context)) {
            Operate(state, 2, ReadOperationTokens(state, *tokens, command));
            return;
        }
        if (&type == &typeid(GerberParser::ComD03Context)) {
            Operate(state, 3, ReadOperationTokens(state, *tokens, command));
            return;
        }
        if (&type == &typeid(GerberParser::ComCoordinatesContext)) {
            Repeat(state, ReadOperationTokens(state, *tokens, command));
            return;
        }
    }
    // Operations first: they are most of a layer.
    if (auto* plot = dynamic_cast<GerberParser::ComD01Context*>(command)) {
        if (SkipIfRecovered(state, plot, recovering)) {
            LosePointIfOperation(state, plot);
            return;
        }
        SetInterpolation(state, BlockInterpolation(plot->d01()));
        Operate(state, 1, ReadCoordinates(plot->d01()));
    } else if (auto* move = dynamic_cast<GerberParser::ComD02Context*>(command)) {
        if (SkipIfRecovered(state, move, recovering)) {
            LosePointIfOperation(state, move);
            return;
        }
        SetInterpolation(state, move->d02()->interpolation());
        Operate(state, 2, ReadCoordinates(move->d02()));
    } else if (auto* flash = dynamic_cast<GerberParser::ComD03Context*>(command)) {
        if (SkipIfRecovered(state, flash, recovering)) {
            LosePointIfOperation(state, flash);
            return;
        }
        SetInterpolation(state, flash->d03()->interpolation());
        Operate(state, 3, ReadCoordinates(flash->d03()));
    } else if (auto* modal = dynamic_cast<GerberParser::ComCoordinatesContext*>(command)) {
        if (SkipIfRecovered(state, modal, recovering)) {
            LosePointIfOperation(state, modal);
            return;
        }
        SetInterpolation(state, modal->coordinates()->interpolation());
        Repeat(state, ReadCoordinates(modal->coordinates()));
    } else if (auto* region = dynamic_cast<GerberParser::ComREGIONContext*>(command)) {
        if (SkipIfRecovered(state, region, recovering)) {
            LosePointIfOperation(state, region);
            return;
        }
        ProcessRegion(state, region);
    } else if (auto* comment = dynamic_cast<GerberParser::ComG04Context*>(command)) {
        if (SkipIfRecovered(state, comment, recovering))
            return;
        const std::string text = TokenText(comment->G04());
        LogComment(state, std::string_view(text).substr(3, text.size() >= 4 ? text.size() - 4 : 0));
    } else if (auto* units = dynamic_cast<GerberParser::ComMOContext*>(command)) {
        if (SkipIfRecovered(state, units, recovering))
            return;
        const std::string text = TokenText(units->MO());
        const std::string_view unit = text.size() >= 5 ? std::string_view(text).substr(3, text.size() - 5) : "";
        if (unit == "MM") {
            state.unit = gerber_impl::LengthUnit::Millimetres;
            LogSuccess("gerber: using length unit MM (millimeters)");
        } else if (unit == "IN") {
            state.unit = gerber_impl::LengthUnit::Inches;
            LogSuccess("gerber: using length unit IN (inches)");
        }
    } else if (auto* format = dynamic_cast<GerberParser::ComFSContext*>(command)) {
        if (!SkipIfRecovered(state, format, recovering))
            ProcessFS(state, format);
    } else if (auto* polarity = dynamic_cast<GerberParser::ComLPContext*>(command)) {
        if (SkipIfRecovered(state, polarity, recovering))
            return;
        const std::string text = TokenText(polarity->LP());
        if (text.size() > 3 && text[3] == 'D') {
            state.polarity = gerber_impl::Polarity::Dark;
            LogSuccess("gerber: switched to dark polarity");
        } else {
            state.polarity = gerber_impl::Polarity::Clear;
            LogSuccess("gerber: switched to clear polarity");
        }
    } else if (auto* aperture = dynamic_cast<GerberParser::ComADContext*>(command)) {
        if (!SkipIfRecovered(state, aperture, recovering))
            ProcessAd(state, aperture->ad());
    } else if (auto* select = dynamic_cast<GerberParser::ComDNNContext*>(command)) {
        if (!SkipIfRecovered(state, select, recovering))
            state.currentDCode = DCodeNumber(select->dnn()->DCODE());
    } else if (dynamic_cast<GerberParser::ComG01Context*>(command)) {
        state.mode = InterpolationMode::Linear;
    } else if (dynamic_cast<GerberParser::ComG02Context*>(command)) {
        state.mode = InterpolationMode::Clockwise;
    } else if (dynamic_cast<GerberParser::ComG03Context*>(command)) {
        state.mode = InterpolationMode::CounterClockwise;
    } else if (dynamic_cast<GerberParser::ComG74Context*>(command)) {
        state.singleQuadrant = true;
    } else if (dynamic_cast<GerberParser::ComG75Context*>(command)) {
        state.singleQuadrant = false;
    } else if (auto* deprecated = dynamic_cast<GerberParser::ComDeprecatedContext*>(command)) {
        ReportDeprecated(state, StartText(deprecated));
    } else if (command->exception) {
        // No alternative matched at all.
        state.skipped.Add(fmt::format("ignored malformed cmd {}", StartText(command)), state.line);
        LosePointIfOperation(state, command);
    } else {
        state.skipped.Add(fmt::format("ignored unimplemented cmd {}", StartText(command)), state.line);
    }
}

void RefuseInvalidUtf8(std::string_view text)
{
    if (!IsValidUtf8(text))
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
                if (!recovered || IsIntact(command))
                    ++intact;
                ProcessCommand(state, command, recovered, &recognizers.Tokens());
            },
            [&](const gerber_impl::PlainBlock& block, std::size_t line) {
                state.line = line;
                ++intact;
                ExecutePlainBlock(state, block);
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
