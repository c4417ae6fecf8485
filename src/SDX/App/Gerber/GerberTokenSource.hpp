#pragma once

#include <GerberLexer.h>

#include <antlr4-runtime.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::gerber_impl {

// The tokens of GerberLexer, found by hand-written rules over the text:
// the generated lexer simulates its ATN character by character and is the
// slowest stage of reading a layer. Every token it makes is the one the
// generated lexer makes (type, channel, start, stop, line, column), with
// the same modes and mode stack.
//
// What the hand-written rules do not take on themselves goes to the
// generated lexer, one token at a time, on the same input and in the same
// state: the tokens of aperture macro bodies, and every place where no rule
// matches, so that errors are reported, and recovered from, exactly as the
// generated lexer does.
//
// Warning: the rules here restate GerberLexer.g4. A change to the grammar's
// lexer rules needs the same change here; the token-stream comparison of the
// tests (every fixture, every mode, damaged input) says where they differ.
// The longest built-in attribute name (".FileFunction", ".N", ...) that
// starts at text[at], as the lexer's TX mode finds it: its length, and its
// token type in type; 0 for none.
std::size_t BuiltinAttributeName(std::string_view text, std::size_t at, std::size_t& type) noexcept;

// The end code that starts at text[at] as the lexer's rules M02, M2 and M0
// find it (M02*, M2*, M002*, M00*, M0*): its length; 0 for none.
std::size_t EndCodeLength(std::string_view text, std::size_t at) noexcept;

// Thrown by an error listener of the source's lexer to end the read where
// the lexer stands: the source ends the text there (its next tokens are
// EOF), and the reader asks the listener why.
struct StopReading {};

class GerberTokenSource final : public antlr4::TokenSource {
public:
    // input holds the text's bytes, one character each (the indices of the
    // stream are byte offsets); input must outlive the source.
    GerberTokenSource(antlr4::CharStream* input, std::string_view text);

    std::unique_ptr<antlr4::Token> nextToken() override;
    size_t getLine() const override { return line_; }
    size_t getCharPositionInLine() override { return column_; }
    antlr4::CharStream* getInputStream() override { return input_; }
    std::string getSourceName() override { return fallback_.getSourceName(); }
    void setTokenFactory(antlr4::TokenFactory<antlr4::CommonToken>* factory);
    antlr4::TokenFactory<antlr4::CommonToken>* getTokenFactory() override { return factory_; }

    // The generated lexer that takes the tokens the rules here leave to it;
    // its error listeners are the source's.
    GerberLexer& Fallback() noexcept { return fallback_; }

    // In the default mode with nothing on the mode stack: where every
    // command of the file's body starts.
    bool InDefaultMode() const noexcept { return mode_ == antlr4::Lexer::DEFAULT_MODE && stack_.empty(); }
    // The last token made started in the default mode with nothing on the
    // mode stack (it may have pushed a mode itself).
    bool LastStartedInDefaultMode() const noexcept { return lastStartedInDefault_; }

    // Goes on from the given place of the text as if everything before it
    // had been lexed and had left the lexer in the default mode: for a
    // reader that took the text up to there itself. line and column are
    // those of the text at position.
    void ResumeAt(std::size_t position, std::size_t line, std::size_t column) noexcept;

private:
    // The next token, skipping what no token is made of.
    std::unique_ptr<antlr4::Token> MakeToken();
    // Skips a run of line breaks, if one is there.
    bool SkipLineBreaks() noexcept;
    // Skips a run of stray NULs, if one is there and the mode reads past
    // them.
    bool SkipNuls() noexcept;
    // The token at the current position in the current mode; null when
    // what stands there was skipped.
    std::unique_ptr<antlr4::Token> TokenInMode();
    std::unique_ptr<antlr4::Token> DefaultModeToken();
    std::unique_ptr<antlr4::Token> ApertureCodeToken();
    std::unique_ptr<antlr4::Token> ApertureTemplateToken();
    std::unique_ptr<antlr4::Token> ParameterToken();
    std::unique_ptr<antlr4::Token> CommandValueToken();
    std::unique_ptr<antlr4::Token> AttributeNameToken();
    std::unique_ptr<antlr4::Token> AttributeValueToken();
    std::unique_ptr<antlr4::Token> ClosingAsterisk();
    std::unique_ptr<antlr4::Token> Emit(std::size_t type, std::size_t length);
    std::unique_ptr<antlr4::Token> Delegate();
    // Reports the character at the current position as the generated lexer
    // does a character no rule of the default mode starts with, and skips
    // it.
    void RecognitionError(char c);
    static bool CanStartToken(char c) noexcept;
    void Advance(std::size_t length) noexcept;
    void PushMode(std::size_t mode) { stack_.push_back(std::exchange(mode_, mode)); }
    void PopMode() noexcept;

    // The length of a match of each rule at the current position; 0 for
    // none.
    std::size_t DefaultMatch(std::size_t& type) noexcept;
    std::size_t DCodeMatch(std::size_t& type) const noexcept;
    std::size_t GCodeMatch(std::size_t& type) noexcept;
    std::size_t TwoDigitGCodeMatch(std::size_t& type) const noexcept;
    std::size_t CommentMatch(std::size_t& type) noexcept;
    std::size_t IntegerMatch(std::size_t& type) const noexcept;
    std::size_t PercentMatch(std::size_t& type) noexcept;
    std::size_t DecimalLength(std::size_t at) const noexcept;
    std::size_t DCodeLength(std::size_t at) const noexcept;
    std::size_t NameLength(std::size_t at) const noexcept;

    char At(std::size_t at) const noexcept { return at < text_.size() ? text_[at] : '\0'; }

    antlr4::CharStream* input_;
    std::string_view text_;
    GerberLexer fallback_;
    antlr4::TokenFactory<antlr4::CommonToken>* factory_;
    std::size_t position_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
    std::size_t mode_ = antlr4::Lexer::DEFAULT_MODE;
    std::vector<std::size_t> stack_;
    bool ended_ = false;
    bool lastStartedInDefault_ = false;
    // No '*' at or after this position (a G04 there has no end).
    std::size_t noAsteriskFrom_ = std::string_view::npos;
};

} // namespace qel::gerber_impl
