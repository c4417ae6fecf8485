#pragma once

#include "SDX/App/Gerber/GerberBlockReader.hpp"
#include "SDX/App/Gerber/GerberProcessing.hpp"

#include <GerberParser.h>

// The executing of the commands the reader hands over, one at a time, in
// file order: from their parse tree or tokens (the generated recognizers)
// or as plain blocks (the block reader), both into the same processing
// state with the same rules. What is drawn is GerberProcessing.hpp's; how
// the text is read, GerberRecognizers.hpp's.
namespace qel::gerber_impl {

// A command the parser matched as written: no recognition error stored in it
// or below it, no token conjured or skipped in recovery.
bool IsIntact(antlr4::ParserRuleContext* context) noexcept;

// recovering: the tree comes from the parse with error recovery. The first
// pass bails at the first syntax error, so that every command it hands over
// is intact.
// tokens: the stream the command was parsed from, for reading intact
// operations from their tokens; null to read everything from the tree.
void ProcessCommand(GerberProcessState& state, GerberParser::ComContext* command, bool recovering,
                    antlr4::TokenStream* tokens = nullptr);

// A plain block, executed as the command the recognizers would have read
// from it.
void ExecutePlainBlock(GerberProcessState& state, const PlainBlock& block);

} // namespace qel::gerber_impl
