// Plain blocks read straight from the text: which blocks the reader takes
// and what it reads from them, and that a layer read with them is the layer
// the generated recognizers read alone (geometry byte for byte, the same
// failure, the same log) on fixtures, the corpus, generated layers and
// damaged text.
#include "SDX/App/Gerber/GerberBlockReader.hpp"
#include "SDX/App/Gerber/Gerber.hpp"
#include "SDX/App/Gerber/GerberProcessing.hpp"
#include "SDX/App/Gerber/GerberTestSupport.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::gerber_impl::InterpolationMode;
using qel::gerber_impl::PlainBlock;
using qel::gerber_impl::ReadPlainBlock;
using Kind = PlainBlock::Kind;

// What was read from a block, in one line: kind, length, then the fields
// the kind has.
std::string Describe(const std::optional<PlainBlock>& block)
{
    if (!block)
        return "none";
    const auto field = [](const char* name, const std::optional<std::string_view>& value) {
        return value ? std::string(name) + std::string(*value) : std::string();
    };
    const auto quadrant = [](const qel::gerber_impl::ModalCodes& codes) -> std::string {
        return codes.singleQuadrant ? (*codes.singleQuadrant ? "G74" : "G75") : "";
    };
    switch (block->kind) {
    case Kind::Operation:
        return "op" + std::to_string(block->operation) + "/" + std::to_string(block->length) + " mode"
             + std::to_string(static_cast<int>(block->codes.mode)) + " "
             + (block->codes.singleQuadrant ? quadrant(block->codes) + " " : "") + field("X", block->x)
             + field("Y", block->y) + field("I", block->i) + field("J", block->j);
    case Kind::Modes:
        if (block->codes.mode == InterpolationMode::NotSet)
            return quadrant(block->codes) + "/" + std::to_string(block->length);
        return "mode" + std::to_string(static_cast<int>(block->codes.mode)) + "/" + std::to_string(block->length);
    case Kind::Select:
        return "select " + std::string(block->text) + "/" + std::to_string(block->length);
    case Kind::Comment:
        return "comment [" + std::string(block->text) + "]/" + std::to_string(block->length);
    case Kind::NotExecuted:
        return "skip " + std::string(block->text) + "/" + std::to_string(block->length);
    case Kind::Region:
        return "region " + std::string(block->text) + "/" + std::to_string(block->length) + " mode"
             + std::to_string(static_cast<int>(block->codes.mode)) + " op" + std::to_string(block->operation) + " "
             + (block->codes.singleQuadrant ? quadrant(block->codes) + " " : "") + field("X", block->x)
             + field("Y", block->y);
    }
    return "?";
}

// Each case: the text, where the block starts, and what is read there. A
// block the generated recognizers would not read as one intact command of
// the same kind is left to them ("none").
TEST(GerberBlockReader, TakesOnlyBlocksTheGrammarReadsTheSameWay)
{
    struct Case {
        std::string text;
        std::size_t at;
        std::string expected;
    };
    const Case cases[] = {
        {"X100Y-200D01*", 0, "op1/13 mode0 X100Y-200"},
        {"X+1Y2I-3J4D01*X", 0, "op1/14 mode0 X+1Y2I-3J4"},
        {"Y5D02*", 0, "op2/6 mode0 Y5"},
        {"J7D01*", 0, "op1/6 mode0 J7"},
        {"D03*", 0, "op3/4 mode0 "},
        {"..X1Y2D03*\n", 2, "op3/8 mode0 X1Y2"},
        {"G01X1D01*", 0, "op1/9 mode1 X1"},
        {"G02X1Y2I3D01*", 0, "op1/13 mode2 X1Y2I3"},
        {"G03D01*", 0, "op1/7 mode3 "},
        {"G02D02*", 0, "op2/7 mode2 "},
        {"G01*", 0, "mode1/4"},
        {"G03*X", 0, "mode3/4"},
        {"G74*", 0, "G74/4"},
        {"G75*", 0, "G75/4"},
        {"D10*", 0, "select 10/4"},
        {"D0010*", 0, "select 0010/6"},
        {"D1*", 0, "op1/3 mode0 "},   // D01 without its zero
        {"G54D12*", 0, "select 12/7"},
        {"G04 a comment*X", 0, "comment [ a comment]/14"},
        {"G04 two\nlines*", 0, "comment [ two\nlines]/14"},
        {"G04*", 0, "comment []/4"},
        {"%TF.FileFunction,Copper,L1,Top*%\n", 0, "skip %TF/32"},
        {"%TA.AperFunction,SMDPad,CuDef*%%", 0, "skip %TA/31"},
        {"%TO.N,Net-(U1-Pad2)*%\r\n", 0, "skip %TO/21"},
        {"%TO.CRot,90*%", 0, "skip %TO/13"},
        {"%TOuser_1.x,a b,c*%", 0, "skip %TO/19"},
        {"%TD*%", 0, "skip %TD/5"},
        {"%TD.AperFunction*%", 0, "skip %TD/18"},
        // Several G codes in the block; I and J before X and Y.
        {"G75G03I150J0X3550Y1701D01*", 0, "op1/26 mode3 G75 X3550Y1701I150J0"},
        {"G01G74G02X1D01*", 0, "op1/15 mode2 G74 X1"},
        {"G74X1Y2D02*", 0, "op2/11 mode0 G74 X1Y2"},
        {"I1X2D01*", 0, "op1/8 mode0 X2I1"},
        {"J1Y2*", 0, "op0/5 mode0 Y2J1"},
        {"I1J2X3*", 0, "op0/7 mode0 X3I1J2"},
        {"G36*X0D02*G75G03I1X2D01*G37*", 0, "region G36*/28 mode3 op1 G75 X2"},
        // Coordinates without an operation code: operation 0.
        {"X5000000Y5000000*", 0, "op0/17 mode0 X5000000Y5000000"},
        {"G01X2000000*D01*", 0, "op0/12 mode1 X2000000"},
        {"Y-3I4J5*", 0, "op0/8 mode0 Y-3I4J5"},
        {"J5*", 0, "op0/3 mode0 J5"},
        // A region leaves its last modes, operation code and point.
        {"G36*\nX1Y2D02*\nX3D01*\nG02*Y4I1D01*\r\nX5Y6D02*G01X1D01*\nG37*X", 0, "region G36*/57 mode1 op1 X1Y6"},
        {"G36*X0Y1D02*G01*X1D01*G03X2Y3I1D01*Y4*G37*", 0, "region G36*/42 mode3 op1 X2Y4"},
        {"G36*X1D02*G74*G37*", 0, "region G36*/18 mode0 op2 G74 X1"},
        {"G36*X1D02*G74*X2Y2D01*G75*G37*", 0, "region G36*/30 mode0 op1 G75 X2Y2"},
        // Codes may come before the first contour.
        {"G36*\nG01*\nG74*X1Y2D02*X3D01*G37*", 0, "region G36*/32 mode1 op1 G74 X3Y2"},
        // Comments and attributes before and between its blocks.
        {"G36*G04 c*X1D02*G04 d\ne*%TO.N,x*%\nX2D01*%TD*%\nG37*", 0, "region G36*/50 mode0 op1 X2"},
        // Y before X, then offsets as after X and Y.
        {"Y1X2D01*", 0, "op1/8 mode0 X2Y1"},
        {"Y-1X+2I3J4D01*", 0, "op1/14 mode0 X+2Y-1I3J4"},
        {"Y1X2D03*", 0, "op3/8 mode0 X2Y1"},
        {"G01Y1X2*", 0, "op0/8 mode1 X2Y1"},
        // Left to the recognizers: what they read otherwise or reject.
        {"%TF.N,x*%", 0, "none"},       // an object attribute's name in TF
        {"%TO.AperFunction,x*%", 0, "none"},
        {"%TO.Nx,1*%", 0, "none"},      // .N, then a name: two tokens
        {"%TO*%", 0, "none"},           // a name is required
        {"%TO.N,*%", 0, "none"},        // a field is not empty
        {"%TO.N,a,,b*%", 0, "none"},
        {"%TD.N,x*%", 0, "none"},       // TD has no fields
        {"%TO.N,a\nb*%", 0, "none"},    // a line break inside
        {"%TO.N,a*", 0, "none"},        // no END
        {"%TO.N,a*%TD*%", 0, "none"},   // the '%' would start %TD
        {"%TO.N,a*%X1D01*", 0, "none"},
        {"%TX.N*%", 0, "none"},
        {"G36*G37*", 0, "none"},        // a region holds a contour
        {"G36*G01*G37*", 0, "none"},
        {"G36*X1D01*G37*", 0, "none"},  // which starts with D02
        {"G36*X1D02*X2D03*G37*", 0, "none"},
        {"G36*X1D02*%TO.N,x*%X2D01*G37*", 0, "none"}, // the '%' could start a command's token
        {"G36*X1D02*%LPD*%G37*", 0, "none"},
        {"G36*X1D02*G36*X1D02*G37*G37*", 0, "none"},
        {"G36*X1D02*X2D01*", 0, "none"},
        {"X1I2D02*", 0, "none"},       // no I or J with D02
        {"X1J2D03*", 0, "none"},       // nor with D03
        {"Y1X2Y3D01*", 0, "none"},     // letters out of order
        {"Y1X2I3D02*", 0, "none"},
        {"I1X2J3D01*", 0, "none"},
        {"X1I2Y3D01*", 0, "none"},
        {"I1J2X3D02*", 0, "none"},     // no offsets with D02
        {"G75G03*", 0, "none"},
        {"G75G04 x*", 0, "none"},
        {"G74G54D10*", 0, "none"},
        {"X1X2D01*", 0, "none"},       // a letter twice
        {"X1.5D01*", 0, "none"},       // not an INTEGER
        {"X+D01*", 0, "none"},         // a sign without digits
        {"XD01*", 0, "none"},          // a letter without a number
        {"X1\nY2D01*", 0, "none"},     // a line break inside an operation
        {"X1 D01*", 0, "none"},        // a space
        {"X1D01", 0, "none"},          // D01 without '*' is the D-code 1
        {"X1\n*", 0, "none"},
        {"G01X1", 0, "none"},
        {"G36*X1Y1*G37*", 0, "none"},   // a contour starts with D02
        {"X1D011*", 0, "none"},        // a D-code, not D01
        {"X1D10*", 0, "none"},         // an operation ends with D01, D02 or D03
        {"X1D04*", 0, "none"},
        {"D0*", 0, "none"},            // no D-code
        {"D00*", 0, "none"},
        {"D10", 0, "none"},            // no '*'
        {"D10\n*", 0, "none"},
        {"G54D01*", 0, "none"},        // G54 with an operation code
        {"G54\nD10*", 0, "none"},
        {"G01D10*", 0, "none"},        // an interpolation code before a D-code
        {"G01", 0, "none"},
        {"G01\nX1D01*", 0, "none"},
        {"G04 no end", 0, "none"},     // a comment must end with '*'
        {"G04 50%*", 0, "comment [ 50%]/8"}, // whatever it holds
        {"G04 Gr\xF6\xDF" "e*", 0, "comment [ Gr\xF6\xDF" "e]/10"},
        // Codes without their zero, or with more of them.
        {"X0Y0D2*", 0, "op2/7 mode0 X0Y0"},
        {"X1D1*", 0, "op1/5 mode0 X1"},
        {"D3*", 0, "op3/3 mode0 "},
        {"D001*", 0, "op1/5 mode0 "},
        {"G1*", 0, "mode1/3"},
        {"G3*", 0, "mode3/3"},
        {"G2X1Y2I3J4D1*", 0, "op1/13 mode2 X1Y2I3J4"},
        {"G75G3X1D1*", 0, "op1/10 mode3 G75 X1"},
        // Linear interpolation of the earlier revisions, with a scale.
        {"G10*", 0, "mode1/4"},
        {"G11X1D1*", 0, "op1/8 mode1 X1"},
        {"G12Y2D02*", 0, "op2/9 mode1 Y2"},
        {"G13*", 0, "none"},
        {"G36X1D02*", 0, "none"},
        {"D4*", 0, "select 4/3"},
        {"G90*", 0, "none"},
        {"G91*", 0, "none"},
        {"G36*", 0, "none"},           // regions, M02 and '%' commands
        {"G37*", 0, "none"},
        {"G7*", 0, "none"},
        {"G70*", 0, "none"},           // units of the earlier revisions
        {"G71*", 0, "none"},
        {"M02*", 0, "none"},
        {"%LPD*%", 0, "none"},
        {"*", 0, "none"},
        {"", 0, "none"},
        {"X1", 0, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(ReadPlainBlock(c.text, c.at)), c.expected) << c.text;
}

// The log lines written since offset, without their time stamps.
class LogTail final {
public:
    std::string Since(std::uintmax_t& offset) const
    {
        std::ifstream file(path_, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(offset));
        std::string line;
        std::string text;
        while (std::getline(file, line)) {
            // "[hh:mm:ss] " first.
            const std::size_t stamp = line.find("] ");
            text += (line.starts_with("[") && stamp != std::string::npos ? line.substr(stamp + 2) : line) + "\n";
        }
        offset = std::filesystem::file_size(path_);
        return text;
    }

private:
    GerberLogCapture capture_;
    std::string path_ = std::string(qel::fs::GetDataDirectory()) + "/log.txt";
};

// A read that fails stops at the failing command, where the recognizers
// have already lexed the next token: the syntax errors counted by then may
// take in one more, from that token, than the plain blocks let the lexer
// see. Everything else is logged alike.
std::string WithoutSyntaxErrorCount(const std::string& log)
{
    std::string kept;
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = std::min(log.find('\n', at), log.size() - 1);
        const std::string_view line(log.data() + at, end + 1 - at);
        if (!line.starts_with("Warning: gerber: ") || line.find(" skipped, first at line ") == std::string_view::npos
            || line.find(" syntax error") == std::string_view::npos)
            kept += line;
        at = end + 1;
    }
    return kept;
}

struct Reading {
    qel::GerberGeometry geometry;
    std::string failure;
    std::string log;
    qel::GerberReadReport report;
};

Reading Read(const LogTail& log, std::uintmax_t& offset, const std::string& text, bool plainBlocks, bool pipelined)
{
    Reading reading;
    try {
        qel::gerber_impl::ProcessGerberWith(reading.geometry, text,
                                            {.pipelined = pipelined, .plainBlocks = plainBlocks,
                                             .report = &reading.report});
    } catch (const std::exception& e) {
        reading.failure = e.what();
    }
    reading.log = log.Since(offset);
    return reading;
}

// Compares the two ways of reading each text; counts the texts that drew
// something, for the caller's check that the comparison saw real layers.
void ExpectSameReadings(const std::vector<std::string>& texts, std::size_t& drawn, bool pipelined = false)
{
    const LogTail log;
    std::uintmax_t offset = 0;
    log.Since(offset);
    drawn = 0;
    for (const std::string& text : texts) {
        const Reading alone = Read(log, offset, text, false, pipelined);
        const Reading plain = Read(log, offset, text, true, pipelined);
        ASSERT_EQ(plain.failure, alone.failure) << text;
        if (alone.failure.empty())
            ASSERT_EQ(plain.log, alone.log) << text;
        else
            ASSERT_EQ(WithoutSyntaxErrorCount(plain.log), WithoutSyntaxErrorCount(alone.log)) << text;
        ASSERT_TRUE(plain.geometry.strip == alone.geometry.strip) << text;
        ASSERT_TRUE(plain.geometry.runs == alone.geometry.runs) << text;
        // What the caller is told: skipped operations, the end code and its
        // line, the text after it.
        ASSERT_TRUE(plain.report == alone.report) << text;
        if (!alone.geometry.runs.empty())
            ++drawn;
    }
}

// A layer as CAD tools write it: operations with and without their G code
// in the block, arcs in both quadrant modes, selections, comments, regions,
// attributes, a macro and clear polarity.
std::string Layer(std::mt19937& random, int blocks)
{
    std::uniform_int_distribution<int> coordinate(-90'000'000, 90'000'000);
    std::uniform_int_distribution<int> kind(0, 20);
    std::string text = "G04 generated layer*\n%FSLAX46Y46*%\n%MOMM*%\n%LPD*%\nG01*\n%ADD10C,0.25*%\n"
                       "%ADD11R,1.5X0.9*%\n%ADD12O,1X2X0.4*%\n%ADD13P,1.2X6X15*%\n%ADD14C,1.7X0.8*%\n"
                       "%AMBOX*21,1,$1,$2,0,0,0*%\n%ADD15BOX,1X2*%\n";
    for (int n = 0; n < blocks; ++n) {
        const std::string x = std::to_string(coordinate(random));
        const std::string y = std::to_string(coordinate(random));
        switch (kind(random)) {
        case 0: text += "D10*\nX" + x + "Y" + y + "D02*\n"; break;
        case 1: text += "X" + x + "Y" + y + "D01*\n"; break;
        case 2: text += "Y" + y + "D01*\nX" + x + "D01*\n"; break;
        case 3: text += "G02X" + x + "Y" + y + "I1000000J0D01*\nG01*\n"; break;
        case 4: text += "G03X" + x + "Y" + y + "J-500000D01*\n"; break;
        case 5: text += "G74*\nG02*\nX" + x + "Y" + y + "I300000J400000D01*\nG75*\nG01*\n"; break;
        case 6: text += "D11*\nX" + x + "Y" + y + "D03*\nD12*X" + x + "D03*D13*Y" + y + "D03*\n"; break;
        case 7: text += "G54D14*\nX" + x + "Y" + y + "D03*\n"; break;
        case 8: text += "G04 #@! TO.N,Net-" + x + "*\nG04 #@! TD*\n"; break;
        case 9: text += "%TO.N,GND*%\nG36*\nX" + x + "Y" + y + "D02*\nX0Y0D01*\nX" + x + "Y0D01*\nG37*\n%TD*%\n"; break;
        case 10: text += "D15*\nX" + x + "Y" + y + "D03*\nD10*\n"; break;
        case 11: text += "%LPC*%\nD14*\nX" + x + "Y" + y + "D03*\n%LPD*%\n"; break;
        case 12: text += "G01X" + x + "Y" + y + "D02*\nG03X" + x + "Y" + y + "I-1000000J0D01*\nG01*\n"; break;
        case 13: text += "D10*\r\nX" + x + "Y" + y + "D02*\r\nX0D01*\r\n"; break;
        case 14: text += "%SRX2Y2I5J5*%\nD11*\nX" + x + "Y" + y + "D03*\n%SR*%\n"; break;
        // The earlier revisions' forms: coordinates without an operation
        // code, also after a G code; a region whose codes hold after it;
        // deprecated image commands.
        case 16: text += "X" + x + "Y" + y + "*\nG01X" + y + "*\nY" + x + "*\nD03*\nX" + y + "*\n"; break;
        case 17:
            text += "G36*\nG01*\nX" + x + "Y" + y + "D02*\nG03X0Y0I" + x + "D01*\nY" + y + "*\nG74*\nG37*\nX" + y
                  + "D01*\n";
            break;
        case 18: text += "%IPNEG*%\n%LNLAYER " + x + "*%\n%OFA0B" + y + "*%\nG75*\nG71*\n%FSLAX46Y46*MOMM*%\n"; break;
        case 19:
            text += "G02*\nX" + x + "Y" + y + "D01*\nG75G03I500000J0X" + y + "Y" + x + "D01*\nJ-500000Y" + x
                  + "*\nG01*\n";
            break;
        // Comments and attributes in a region, Y before X, block numbers,
        // commands skipped whole.
        case 15:
            text += "G36*\nG04 zone*\nX" + x + "Y" + y + "D02*\n%TO.N,GND*%\nX0Y0D01*\nG04 corner*\nY" + x
                  + "X" + y + "D01*\nG37*\nN" + std::to_string(n) + "Y" + y + "X" + x + "D03*\n%KOCX0Y0I1J1*%\n";
            break;
        default: text += "D13*X" + x + "Y" + y + "D03*"; break;
        }
    }
    return text + "M02*\n";
}

// Reading plain blocks straight from the text changes nothing: fixtures,
// the corpus, generated layers (also on the emitting thread) and damaged
// text read to the same geometry, failure, log lines (which name the same
// file lines and columns) and report.
TEST(GerberBlockReader, ReadsLayersAsTheRecognizersDoAlone)
{
    std::vector<std::string> texts;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(SONDRAKE_GERBER_TEST_DATA, error))
        if (entry.is_regular_file())
            texts.push_back(GerberFixture(entry.path().filename().string()));
    const std::string corpus = SONDRAKE_GERBER_CORPUS;
    if (!corpus.empty() && std::filesystem::is_directory(corpus)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus))
            if (entry.is_regular_file() && entry.path().extension() != ".png")
                texts.push_back(qel::fs::ReadFile(entry.path().string()));
    }
    std::mt19937 random(1213);
    for (int n = 0; n < 20; ++n)
        texts.push_back(Layer(random, 60));
    std::size_t drawn = 0;
    ExpectSameReadings(texts, drawn);
    EXPECT_GE(drawn, 20u);

    // Large enough to emit on a thread of their own.
    const std::vector<std::string> large = {Layer(random, 4000), Layer(random, 4000) + "X1.5D01*\nG02*\nX0Y0D01*"};
    ASSERT_GT(large.front().size(), qel::gerber_impl::kPipelinedTextBytes);
    ExpectSameReadings(large, drawn, true);
    EXPECT_EQ(drawn, 2u);
}

TEST(GerberBlockReader, ReadsDamagedTextAsTheRecognizersDoAlone)
{
    std::mt19937 random(1214);
    std::vector<std::string> texts;
    // Layers with a few characters deleted, replaced or inserted: blocks cut
    // apart, lexer modes left open, numbers broken.
    const std::string characters = "%*,.$+-0123456789DGMXYIJCLPT\n\r ";
    std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
    for (int n = 0; n < 300; ++n) {
        std::string text = Layer(random, 12);
        std::uniform_int_distribution<int> edits(1, 4);
        for (int e = edits(random); e > 0; --e) {
            std::uniform_int_distribution<std::size_t> where(0, text.size() - 1);
            const std::size_t at = where(random);
            switch (e % 3) {
            case 0: text.erase(at, 1); break;
            case 1: text[at] = characters[pick(random)]; break;
            default: text.insert(at, 1, characters[pick(random)]); break;
            }
        }
        texts.push_back(std::move(text));
    }
    // Fragments of blocks in random order after a valid header: what a
    // broken writer or a truncated transfer leaves.
    const std::vector<std::string> fragments = {
        "X12", "Y-3", "I5", "J+7", "D01*", "D02*", "D03*", "D10*", "D11", "G01", "G02*", "G03", "G04 c*", "G04 %",
        "G54", "G74*", "G75*", "\n", "\r\n", "%LPC*%", "%ADD11C,1*%", "%TO.N,x*%", "%TO.N,", "G36*", "G37*", "M02*",
        "%", "*", "1.5", "+", "@", " ", "%AMX*1,1,$1*%", "%SR", "%ADD10", "D0", "X", "Y1D01*\n",
        "%TF.FileFunction,Copper*%\n", "%TA.AperFunction,SMDPad,CuDef*%\n", "%TO.P,U1,2*%\n", "%TD.N*%\n", "%TD*%",
        "%TO.Nx*%\n", "%TOuser,1*%", "%TO.N,,x*%\n", "%TF.N,x*%\n", "G36*X1Y1D02*", "X2Y2D02*", "X3Y3*",
        "G01X4*", "I5J6*", "G36*G01*", "%IPNEG*%", "%LN", "%SFA1B1*%\n", "G74*", "1.5Y2D01*", "G75", "G74G02",
        "I1X2D01*", "J3Y4*", "Y5X6D01*", "Y7X8*", "N12", "%KOX0Y0*%", "%XYZ*%", "%FSTAX24Y24*%", "G04 in*",
        "%FSLAN2X34Y34*%\n", "%ICAS*%", "G70*", "G71*\n", "%FSLAX26Y26*MOMM*%", "%MOIN*FS",
        "D1*", "X1D2*", "Y2D3*", "G1*", "G2", "G3X1Y1I1D1*", "D001*", "G10*", "G04 50% of*", "G04 \xF6*", "G90*",
        "  ", "\t", "M2*", "M00*", "G11X1", "G12*", std::string(1, '\0'), "\r", "\xEF\xBB\xBF", "%IFa.gbr*%",
        "%ABD12*%", "%AB*%"};
    std::uniform_int_distribution<std::size_t> fragment(0, fragments.size() - 1);
    std::uniform_int_distribution<int> count(0, 30);
    for (int n = 0; n < 700; ++n) {
        std::string text = n % 5 == 0 ? "" : "%FSLAX26Y26*%%MOMM*%%ADD10C,0.1*%%ADD11R,1X1*%D10*\n";
        for (int k = count(random); k > 0; --k)
            text += fragments[fragment(random)];
        texts.push_back(std::move(text));
    }
    std::size_t drawn = 0;
    ExpectSameReadings(texts, drawn);
    EXPECT_GT(drawn, 50u);
}

} // namespace
