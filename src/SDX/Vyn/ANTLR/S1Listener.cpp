/*
 * Forwards the ANTLR recognizers' reports to the application log. Syntax errors are logged as
 * errors carrying the recognizer's message. The three prediction reports are logged as fixed
 * warning texts. Every position, token, configuration and exception argument is ignored.
 */
#include "SDX/Vyn/ANTLR/S1Listener.hpp"

#include "SDX/Base/Log.hpp"

namespace qel {

void S1Listener::syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t, size_t, const std::string& msg,
                             std::exception_ptr)
{
    LogError(std::string_view(msg));
}

void S1Listener::reportAmbiguity(antlr4::Parser*, const antlr4::dfa::DFA&, size_t, size_t, bool,
                                 const antlrcpp::BitSet&, antlr4::atn::ATNConfigSet*)
{
    LogWarning("ambiguity");
}

void S1Listener::reportAttemptingFullContext(antlr4::Parser*, const antlr4::dfa::DFA&, size_t, size_t,
                                             const antlrcpp::BitSet&, antlr4::atn::ATNConfigSet*)
{
    LogWarning("attempting full context");
}

void S1Listener::reportContextSensitivity(antlr4::Parser*, const antlr4::dfa::DFA&, size_t, size_t, size_t,
                                          antlr4::atn::ATNConfigSet*)
{
    LogWarning("context sensitivity");
}

} // namespace qel
