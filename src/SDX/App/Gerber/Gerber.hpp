#pragma once

#include "SDX/Base/Vector.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Points stored in blocks that never move: appending never copies what is
// stored, and the storage stays within one block of the points it holds
// (a layer's geometry is the largest buffer a read makes; growing one
// contiguous buffer would for a moment hold it three times over). All blocks
// but the last hold kBlockPoints points; the first grows to that size as a
// vector would, so that a small layer takes little.
class GerberPoints final {
public:
    using Point = Vector<float, 2>;
    static constexpr std::size_t kBlockPoints = std::size_t{1} << 16; // 512 KiB

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const Point& operator[](std::size_t i) const noexcept { return blocks_[i / kBlockPoints][i % kBlockPoints]; }
    const Point& back() const noexcept { return blocks_.back().back(); }
    void push_back(Point point);
    void append(std::span<const Point> points);
    // Bytes allocated for points.
    std::size_t CapacityBytes() const noexcept;

    // The points in order as contiguous blocks, for uploading.
    std::size_t BlockCount() const noexcept { return blocks_.size(); }
    std::span<const Point> Block(std::size_t k) const noexcept { return blocks_[k]; }

    class const_iterator {
    public:
        using value_type = Point;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const GerberPoints* points, std::size_t at) noexcept : points_(points), at_(at) {}
        const Point& operator*() const noexcept { return (*points_)[at_]; }
        const_iterator& operator++() noexcept
        {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) noexcept
        {
            const const_iterator was = *this;
            ++at_;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.at_ == b.at_; }

    private:
        const GerberPoints* points_ = nullptr;
        std::size_t at_ = 0;
    };
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size_}; }

    friend bool operator==(const GerberPoints& a, const GerberPoints& b) noexcept;

private:
    // Room for at least one more point in the last block.
    void Open();

    std::vector<std::vector<Point>> blocks_;
    std::size_t size_ = 0;
};

// Gerber artwork as one triangle strip in the order the file produces it:
// each shape is a strip of its own, joined to the one before by repeating
// the last point before it and its own first point (triangles without area,
// which draw nothing). A shape's polarity holds for its run: a consumer that
// draws the runs in order, each in one colour (dark or clear), gets the
// picture the file describes. Within a run the order does not matter.
//
// Curves are polygons whose chords stray at most kGerberChordTolerance from
// the true curve: a small pad takes a few points, a large arc many.
//
// Easy to break: a shape's points must come in strip order (a convex outline
// zigzags between its two sides; a ring or band alternates its two edges),
// and a new run must start with its shape's own first point, not a join.
struct GerberGeometry {
    // A stretch of the strip in one polarity: from first to the next run's
    // first (or the end). Runs alternate in polarity and hold at least one
    // shape each.
    struct Run {
        std::uint32_t first = 0;
        bool dark = true;
        friend bool operator==(const Run&, const Run&) = default;
    };
    // Millimetres, the file's Y axis negated: Y points down.
    GerberPoints strip;
    std::vector<Run> runs;
};

// The most a curve's chords stray from it, in millimetres: half a pixel of
// the picture of a 20 mm board (the picture's longer side is 2048 pixels),
// a small fraction of one for any larger board.
inline constexpr float kGerberChordTolerance = 0.005f;

// What a read found that its geometry does not show: for telling the user
// why a picture is empty, or may be incomplete.
struct GerberReadReport {
    // D01, D02, D03 and coordinates that repeat one, outside regions.
    std::size_t operations = 0;
    // Regions (not drawn).
    std::size_t regions = 0;
    // Operations skipped: with a macro aperture, inside a step and repeat of
    // several copies, strokes of a rectangle, obround or polygon, with an
    // aperture of a rectangular hole, with an aperture block (%AB), and
    // with any other aperture that cannot be drawn (undefined, none
    // selected, a size of zero).
    std::size_t macroPads = 0;
    std::size_t repeatedOperations = 0;
    std::size_t nonRoundStrokes = 0;
    std::size_t rectangularHoleOperations = 0;
    std::size_t blockApertureOperations = 0;
    std::size_t otherSkipped = 0;
    // Files the layer includes (%IF), which are not read: how many, and the
    // name of the first.
    std::size_t includes = 0;
    std::string includedFile;
    // Operations (D01, D03) skipped because a block that could not be read
    // before them lost the point they start from or stand at; how many such
    // blocks lost it for them, and the file line of the first.
    std::size_t lostPointOperations = 0;
    std::size_t lostPointBlocks = 0;
    std::size_t lostPointLine = 0;
    // The text ends with its end code (M02*), also after NUL padding.
    bool ended = false;
    // The end code that ended the text, as written (M02*, M2*, M00*, ...;
    // an overlong run of zeros shortened), and its file line; empty for a
    // text without one, or with one only after NUL padding.
    std::string endCode;
    std::size_t endLine = 0;
    // Something that could draw or change the drawing follows the end code:
    // it is not read. Line breaks, white space, control bytes (NUL padding,
    // an end-of-file mark), further end codes (M00*, M01*, M02*), comments
    // and a lone '%' are nothing.
    bool textAfterEnd = false;
    friend bool operator==(const GerberReadReport&, const GerberReadReport&) = default;
};

// Reads Gerber (RS-274X) text and appends its geometry to out, which keeps
// what was appended before a failure. Executed: MO (also the earlier
// revisions' G70, inches, and G71, millimetres), FS (also the earlier
// revisions' forms: trailing zeros omitted, no omission letter, N, G, D and
// M digit counts; FS, MO and LP also as parameters of one block,
// %FSLAX24Y24*MOIN*%), LP, AD (circle, rectangle, oblong, polygon; a round hole
// is see-through; a rectangle, oblong or polygon of size zero is skipped
// with its D-code, as an undefined one), Dnn (also with the deprecated G54),
// G01/G02/G03 (also in the block of an operation), G74/G75, D01/D02/D03 (an
// omitted I or J is 0; Y may come before X), the operation and
// interpolation codes also without their zero (D1, D2, D3, G1, G2, G3, as
// older CAM tools write them), coordinates without an operation code (they
// repeat the last one, as the format's earlier revisions define); block
// numbers (N12) and G90 are ignored; the first G04 comments are logged. A
// D01 before any interpolation mode is linear. Until a G74 or G75, each arc
// is read single-quadrant whenever that fits (at most a quarter turn, its
// end on its circle; an arc that ends where it starts is a point) and its
// offsets are unsigned, otherwise multi-quadrant (one warning). Regions are
// not drawn, but the codes and points of their contours set the modes and
// the current point as anywhere else. Every operation moves the current point to its target, drawn or
// not; after a block that cannot be read the point is unknown until an
// operation gives both coordinates, and nothing is drawn from it.
//
// A step and repeat of one copy (1x1; its steps I and J may be left out)
// draws what it holds once; a step and repeat runs to its close, the next
// one or the end of the file. One of more copies draws nothing, but what
// its commands set (apertures, the selected one, modes, the point) holds
// after it.
//
// Everything else the grammar recognises (macros, regions, the drawing of a
// step and repeat of more copies, blocks, attributes, LM/LR/LS, the
// deprecated IP, IN, OF, SF, MI, AS, IR, LN, KO, IC, IJ, IO and RO, unknown
// extended commands, each skipped to its closing '%') is skipped, and so
// are a command the parser could only recover,
// operations with an aperture that cannot be drawn (a macro, a rectangular
// hole, an undefined D-code) and arcs without a centre (both offsets zero).
// What was skipped is logged as one warning per kind with its count and
// first file line; syntax errors as one warning with their count and the
// first. Nothing is written to the standard error stream.
//
// The text is read as bytes; a UTF-8 byte-order mark at its start is
// skipped. Line breaks ("\n", "\r\n" and a lone '\r', each a line end for
// every file line told) and white space may stand between any two
// commands; a comment (G04, up to its '*') and an attribute value may hold
// any byte (tools write them in their own code page, and '%' in "50% of
// area"). NULs at the end of the text, or followed by nothing but the end
// code, are padding (the end code after them still counts as the text's);
// a NUL anywhere else is a stray byte, read past as a line break is (no
// syntax error) except in a comment or an attribute value, which may hold
// it. Text quoted into a message or the log shows its control bytes as
// their codes ("<0x00>"), and a long one (a comment of a megabyte) by its
// start and its length. The end code may also be
// written M2*, M002* or M00* (the program stop, which other readers take as
// the end); G10, G11 and G12 (linear with a scale) are read as G01.
//
// Throws qel::Error on the first fatal problem, its text starting with the
// file line of the command ("line 12: ..."): a length before MO, a
// coordinate before FS or with more digits than FS allows, a coordinate
// format that cannot be read, incremental coordinates (G91, as %FSLI), a
// malformed number, bad aperture parameters, a byte that is not ASCII
// outside comments and attribute values, nesting too deep to parse, more
// geometry than can be drawn. Throws "The file is not a Gerber file." when
// nothing in the text is a Gerber command, and when 64 KiB of it (line
// breaks and white space not counted) pass without a run of commands
// before the first: a command or two quoted in a note now and then are no
// layer. 64 KiB without one after commands are refused naming the line
// where they begin ("line 12: no Gerber command in the 64 KiB of text from
// here on"). Only an end code after commands (or with nothing but line
// breaks and white space before it) ends the text: nothing after it is
// read; a title that quotes one is read past. Text that cannot be Gerber is told at a glance, where nothing there
// even looks like Gerber, else as soon as the reader has read so far.
//
// Runs on the calling thread; a text of 64 KiB or more has its triangles
// emitted on a worker thread of the call's own meanwhile, joined before the
// call returns. A syntax error costs the re-parse of the failing command
// only.
void ProcessGerber(GerberGeometry& out, std::string_view text);
// The same, and what the geometry leaves out and where the text ends into
// report: filled as far as the text was read, also when the read fails on
// the way (left as it was for text refused before it is read).
void ProcessGerber(GerberGeometry& out, std::string_view text, GerberReadReport& report);

} // namespace qel
