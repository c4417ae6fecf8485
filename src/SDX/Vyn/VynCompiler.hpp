#pragma once

#include "SDX/Vyn/VynByteCode.hpp"

#include <string_view>

namespace qel {

// Compiles one Vyn template (SCPI text with expressions in braces) into
// bytecode. Stateless: every compilation uses fresh recognizers and locals.
//
// Syntax errors never stop a compilation: they are logged (and printed to
// standard error by the runtime), one line for each run of consecutive
// characters that the lexer drops, and a statement the parser could not build
// whole produces no instructions. Calls of unknown or wrongly called built-ins,
// brace blocks of more than 512 tokens and templates of more than 64 KiB
// (65,536 bytes) throw qel::Error; text that is not UTF-8 throws
// antlr4::IllegalArgumentException. On an error the target bytecode may hold
// a partial compilation and must be discarded.
//
// Safe to call from several threads: the recognizers' shared caches are
// guarded inside.
class VynCompiler final {
public:
    // Appends the template's instructions and strings to target.
    VynByteCode& Compile(VynByteCode& target, std::string_view source) const;
    VynByteCode Compile(std::string_view source) const;
};

} // namespace qel
