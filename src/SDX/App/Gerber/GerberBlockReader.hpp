#pragma once

#include "SDX/App/Gerber/GerberProcessing.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qel::gerber_impl {

// The plain blocks that make up nearly all of a layer, read straight from
// the text: operations (G01X..Y..I..J..D01*, X..Y..D02*, X..Y..D03*, and
// coordinates without an operation code, X..Y..*; several G codes before
// them, I and J before X and Y, G75G03I..J..X..Y..D01*, and Y before X), the
// interpolation and quadrant codes (G01* G02* G03* G74* G75*), aperture
// selections (D10*, G54D10*), G04 comments, regions (G36* contours of such
// operations and codes, with comments and attributes between them, G37*:
// not drawn, but they leave their modes and current point) and the
// attributes that are only counted as not executed (%TF, %TA, %TO, %TD on
// one line). Lexing and parsing such a block with the generated recognizers
// costs a token object, virtual calls and a prediction for each of its few
// characters; here it costs one pass.
//
// A block is taken only when the generated lexer and parser, started in the
// default mode at the same place, would read exactly it as one intact
// command of the same kind with the same numbers; anything else (line
// breaks inside an operation, a letter out of order, D01D1*, X1.5, M02*,
// every '%' command) is left to them. The reader must start where the lexer
// would be in its default mode with an empty mode stack.
//
// Warning: these rules restate GerberLexer.g4 and GerberParser.g4 for the
// commands above. A change to those rules needs the same change here; the
// tests compare reading with and without these blocks over fixtures, real
// files and damaged text.
struct PlainBlock {
    enum class Kind : std::uint8_t { Operation, Modes, Select, Comment, NotExecuted, Region };
    Kind kind = Kind::Operation;
    // Bytes from the block's first character to its '*', inclusive (a
    // region: to the end of its G37*).
    std::size_t length = 0;
    // Operation: 1, 2 or 3 (D01, D02, D03), 0 for coordinates without an
    // operation code. Region: the last operation code written in it.
    int operation = 0;
    // Operation: the G codes written before its coordinates; Modes: the
    // code; Region: the codes written in it.
    ModalCodes codes;
    // Operation: the number after each letter as written (sign and digits);
    // none when the letter is left out. Region: the last X and Y written in
    // it.
    std::optional<std::string_view> x, y, i, j;
    // Select: the digits after 'D'. Comment: the text between "G04" and
    // '*', line breaks included. NotExecuted and Region: the text of the
    // command's first token ("%TO", "G36*").
    std::string_view text;
};

// The plain block that starts at text[at], if there is one there.
std::optional<PlainBlock> ReadPlainBlock(std::string_view text, std::size_t at) noexcept;

} // namespace qel::gerber_impl
