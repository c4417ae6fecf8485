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
// rectangle, oblong, polygon), Dnn, G01/G02/G03, D01/D02/D03; G04 comments
// are logged. Everything else the grammar recognises (macros, regions, step
// and repeat, blocks, attributes, LM/LR/LS, G75) is skipped with a warning,
// and so is a command the parser could only recover (a deprecated command
// such as %IPPOS*% comes out as a conjured operation), and so are
// operations with a macro aperture (one warning per D-code). Only circle and
// polygon flashes and circle strokes produce triangles.
//
// Throws qel::Error on the first fatal problem (a length before MO, a
// coordinate before FS or with more digits than FS allows, a malformed
// number, bad aperture parameters, an operation without a defined aperture,
// an arc without a usable centre, nesting too deep to parse); text that is
// not UTF-8 is refused before lexing with the runtime's exception
// ("UTF-8 string contains an illegal byte sequence"). Syntax errors are
// reported on the standard error stream by the recognizers and recovered.
void ProcessGerber(GerberGeometry& out, std::string_view text);

} // namespace qel
