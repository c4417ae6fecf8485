#pragma once

#include <ANTLRErrorListener.h>

namespace qel {

// Routes the Vyn lexer's and parser's reports into the application log.
// It throws nothing, so the recognizers go on with their own error recovery
// and a damaged template still compiles to the instructions of its intact
// parts. The runtime's console listener stays attached beside it.
class S1Listener final : public antlr4::ANTLRErrorListener {
public:
    ~S1Listener() override = default;

    void syntaxError(antlr4::Recognizer* recognizer, antlr4::Token* offendingSymbol, size_t line,
                     size_t charPositionInLine, const std::string& msg, std::exception_ptr e) override;
    void reportAmbiguity(antlr4::Parser* recognizer, const antlr4::dfa::DFA& dfa, size_t startIndex,
                         size_t stopIndex, bool exact, const antlrcpp::BitSet& ambigAlts,
                         antlr4::atn::ATNConfigSet* configs) override;
    void reportAttemptingFullContext(antlr4::Parser* recognizer, const antlr4::dfa::DFA& dfa,
                                     size_t startIndex, size_t stopIndex,
                                     const antlrcpp::BitSet& conflictingAlts,
                                     antlr4::atn::ATNConfigSet* configs) override;
    void reportContextSensitivity(antlr4::Parser* recognizer, const antlr4::dfa::DFA& dfa,
                                  size_t startIndex, size_t stopIndex, size_t prediction,
                                  antlr4::atn::ATNConfigSet* configs) override;
};

} // namespace qel
