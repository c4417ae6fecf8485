#pragma once

#include "SDX/Base/Vector.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace qel {

// Gerber artwork as filled triangles, in the order the file produces them:
// a consumer that draws the triangles in list order, each vertex coloured by
// its coverage byte, gets the picture the file describes (a hole comes right
// after the dark shape it erases from).
struct GerberGeometry {
    // Millimetres, the file's Y axis negated: Y points down.
    std::vector<Vector<float, 2>> positions;
    // Three indices into positions per triangle.
    std::vector<std::uint32_t> indices;
    // One byte per position, in step with it: 0xFF dark, 0x00 clear.
    std::vector<std::uint8_t> coverage;
};

// Reads Gerber (RS-274X) text and appends its geometry to out, which keeps
// what was appended before a failure. Executed: MO, FS, LP, AD (circle,
// rectangle, oblong, polygon; a round hole is see-through), Dnn (also with
// the deprecated G54), G01/G02/G03 (also in the block of an operation),
// G74/G75, D01/D02/D03 (an omitted I or J is 0); the first G04 comments are
// logged. Everything else the grammar recognises (macros, regions, step and
// repeat, blocks, attributes, LM/LR/LS) is skipped, and so are a command
// the parser could only recover and operations with an aperture that cannot
// be drawn (a macro, a rectangular hole, an undefined D-code). What was
// skipped is logged as one warning per kind with its count and first file
// line; syntax errors as one warning with their count and the first. Nothing
// is written to the standard error stream.
//
// Throws qel::Error on the first fatal problem (a length before MO, a
// coordinate before FS or with more digits than FS allows, a malformed
// number, bad aperture parameters, an arc without a usable centre, nesting
// too deep to parse) and "The file is not a Gerber file." when nothing in the
// text is a Gerber command; text that is not UTF-8 is refused before lexing
// with the runtime's exception ("UTF-8 string contains an illegal byte
// sequence").
//
// Runs on the calling thread; a text of 64 KiB or more has its triangles
// emitted on a worker thread of the call's own meanwhile, joined before the
// call returns. A syntax error costs the re-parse of the failing command
// only.
void ProcessGerber(GerberGeometry& out, std::string_view text);

} // namespace qel
