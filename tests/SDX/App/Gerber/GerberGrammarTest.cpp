// The generated Gerber recognizers: token types of the lexer's modes and the
// shapes of the parse trees, by the labels of their context classes.
#include "SDX/App/Gerber/GerberRecognizers.hpp"
#include "SDX/App/Gerber/GerberTestSupport.hpp"
#include "SDX/App/Gerber/GerberTokenSource.hpp"

#include <GerberLexer.h>
#include <GerberParser.h>

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;

class CountingListener final : public antlr4::BaseErrorListener {
public:
    void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t line, size_t column, const std::string& message,
                     std::exception_ptr) override
    {
        ++errors;
        messages += std::to_string(line) + ":" + std::to_string(column) + " " + message + "\n";
    }
    int errors = 0;
    std::string messages;
};

// Symbolic names of the tokens the lexer emits, space-separated.
std::string TokenNames(const std::string& text, int* lexerErrors = nullptr)
{
    // Bytes as the reader gives them to the lexer.
    qel::gerber_impl::GerberInputStream input(text);
    GerberLexer lexer(&input);
    CountingListener listener;
    lexer.removeErrorListeners();
    lexer.addErrorListener(&listener);
    std::string names;
    for (auto token = lexer.nextToken(); token->getType() != antlr4::Token::EOF; token = lexer.nextToken()) {
        if (!names.empty())
            names += ' ';
        names += std::string(lexer.getVocabulary().getSymbolicName(token->getType()));
    }
    if (lexerErrors)
        *lexerErrors = listener.errors;
    return names;
}

// A context's label: its class name without the parser's scope and
// "Context" ("ComADContext" gives "ComAD").
std::string Label(const antlr4::tree::ParseTree& node)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(typeid(node).name(), nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : typeid(node).name();
    if (const auto colon = name.rfind("::"); colon != std::string::npos)
        name = name.substr(colon + 2);
    if (name.size() > 7 && name.ends_with("Context"))
        name.resize(name.size() - 7);
    return name;
}

std::string Shape(antlr4::tree::ParseTree* node, const antlr4::dfa::Vocabulary& vocabulary)
{
    if (auto* terminal = dynamic_cast<antlr4::tree::TerminalNode*>(node)) {
        const auto type = terminal->getSymbol()->getType();
        const std::string name = type == antlr4::Token::EOF ? "EOF" : std::string(vocabulary.getSymbolicName(type));
        return dynamic_cast<antlr4::tree::ErrorNode*>(node) ? "!" + name : name;
    }
    std::string text = "(" + Label(*node);
    for (auto* child : node->children)
        text += " " + Shape(child, vocabulary);
    return text + ")";
}

struct Parsed {
    std::string shape;
    int syntaxErrors = 0;
};

Parsed Parse(const std::string& text)
{
    antlr4::ANTLRInputStream input(text);
    GerberLexer lexer(&input);
    CountingListener listener;
    lexer.removeErrorListeners();
    lexer.addErrorListener(&listener);
    antlr4::CommonTokenStream tokens(&lexer);
    GerberParser parser(&tokens);
    parser.removeErrorListeners();
    parser.addErrorListener(&listener);
    auto* tree = parser.gerb();
    return {Shape(tree, parser.getVocabulary()), listener.errors};
}

struct TokenCase {
    const char* input;
    const char* tokens;
};

TEST(GerberLexer, TokenTypesOfEveryMode)
{
    const TokenCase cases[] = {
        {"D01*", "D01"},
        {"D10*", "DCODE ASTERISK"},
        {"D010*", "DCODE ASTERISK"},
        {"G01*G02*G03*G75*G36*G37*M02*", "G01 G02 G03 G75 G36 G37 M02"},
        {"%MOMM*%%MOIN*%", "MO MO"},
        {"%FSLAX26Y26*%", "FS"},
        // The earlier revisions' formats are FS tokens too: the processing
        // reads or refuses them by name.
        {"%FSTAX24Y24*%%FSAX24Y24*%%FSLAN2X34Y34*%%FSLIX2*%", "FS FS FS FS"},
        // A block number is skipped.
        {"N12X1Y2D01*N3\nG01*", "X INTEGER Y INTEGER D01 G01"},
        // An extended command without a rule is one token to its '%'.
        {"%KOCX0Y0I3000J3000*%%ICAS*%%XYZ*%%ZZX1\nY1*%%LMQ*%",
         "DEPRECATED DEPRECATED UNKNOWN_EXTENDED UNKNOWN_EXTENDED UNKNOWN_EXTENDED"},
        {"%LPD*%%LPC*%%LMXY*%%LMN*%", "LP LP LM LM"},
        {"X-100Y+200I5J0D01*", "X INTEGER Y INTEGER I INTEGER J INTEGER D01"},
        {"%ADD10C,0.5*%", "AD DCODE AD_C SEP DECIMAL ASTERISK END"},
        {"%ADD11CIRC,1.5*%", "AD DCODE NAME SEP DECIMAL ASTERISK END"},
        {"%ADD12R,1X.5X-0.2*%", "AD DCODE AD_R SEP DECIMAL X DECIMAL X DECIMAL ASTERISK END"},
        {"%ADD13P,1X8X+22.5*%", "AD DCODE AD_P SEP DECIMAL X DECIMAL X DECIMAL ASTERISK END"},
        {"%ADD14O,\r\n1X2*%", "AD DCODE AD_O SEP DECIMAL X DECIMAL ASTERISK END"},
        {"%AMCIRC*1,1,1.5,0,0*%", "AM NAME ASTERISK PRIMID1 SEP DECIMAL SEP DECIMAL SEP DECIMAL SEP DECIMAL ASTERISK END"},
        {"%AMT*0 a note*21,1,$1,2x$2,0,0,0*%",
         "AM NAME ASTERISK PRIMID0 STRING ASTERISK PRIMID21 SEP DECIMAL SEP MACRO_VARIABLE SEP DECIMAL MUL "
         "MACRO_VARIABLE SEP DECIMAL SEP DECIMAL SEP DECIMAL ASTERISK END"},
        {"%AMV*$3=($1+$2)/-2*20,1*%",
         "AM NAME ASTERISK MACRO_VARIABLE ASSIGN PARENL MACRO_VARIABLE ADD MACRO_VARIABLE PARENR DIV SUB DECIMAL "
         "ASTERISK PRIMID20 SEP DECIMAL ASTERISK END"},
        {"%LR45*%%LS0.8*%", "LR DECIMAL ASTERISK END LS DECIMAL ASTERISK END"},
        {"%SRX3Y2I5.0J4.0*%%SR*%", "SR X DECIMAL Y DECIMAL I DECIMAL J DECIMAL ASTERISK END SR ASTERISK END"},
        {"%ABD12*%%AB*%", "AB DCODE ASTERISK END AB ASTERISK END"},
        {"%TF.FileFunction,Copper,L1,Top*%",
         "TF FILE_ATTRIBUTE_BUILTIN SEP FIELD SEP FIELD SEP FIELD ASTERISK END"},
        {"%TA.AperFunction,SMDPad,CuDef*%", "TA APERTURE_ATTRIBUTE_BUILTIN SEP FIELD SEP FIELD ASTERISK END"},
        {"%TO.C,R1*%%TO.CRot,90*%%TOmyName*%",
         "TO OBJECT_ATTRIBUTE_BUILTIN SEP FIELD ASTERISK END TO OBJECT_ATTRIBUTE_BUILTIN SEP FIELD ASTERISK END "
         "TO USER_NAME ASTERISK END"},
        {"%TD*%%TD.AperFunction*%", "TD ASTERISK END TD APERTURE_ATTRIBUTE_BUILTIN ASTERISK END"},
        // A comment is one token, across a line break too.
        {"G04 first\nsecond*", "G04"},
        // Coordinates without an operation code; deprecated commands, each
        // one token up to its "*%".
        {"X1Y-2*G01X3*", "X INTEGER Y INTEGER ASTERISK G01_PREFIX X INTEGER ASTERISK"},
        {"G75G03I150J0X3550Y1701D01*G74G02X1D01*",
         "G75_PREFIX G03_PREFIX I INTEGER J INTEGER X INTEGER Y INTEGER D01 G74_PREFIX G02_PREFIX X INTEGER D01"},
        {"%IPNEG*%%INmy board 2*%%OFA0B0*%%SFA1.0B1.0*%%MIA0B1*%%ASAXBY*%%IR90*%%LNTOP\nSILK*%",
         "DEPRECATED DEPRECATED DEPRECATED DEPRECATED DEPRECATED DEPRECATED DEPRECATED DEPRECATED"},
        // The earlier revisions' unit codes; an FS block with a second
        // parameter is no FS token, but an extended command read by the
        // processing parameter by parameter.
        {"G70*G71*", "G70 G71"},
        {"%FSLAX24Y24*MOIN*%", "UNKNOWN_EXTENDED"},
        {"%", "END"},
        // Codes without their zero are the codes (older CAM tools).
        {"X0Y0D2*X1Y0D1*X5Y2D3*D001*", "X INTEGER Y INTEGER D02 X INTEGER Y INTEGER D01 X INTEGER Y INTEGER D03 D01"},
        {"G1*G2*G3*G1X1D1*G3I1J0D01*",
         "G01 G02 G03 G01_PREFIX X INTEGER D01 G03_PREFIX I INTEGER J INTEGER D01"},
        {"G90*G91*", "G90 G91"},
        // A comment runs to its '*', whatever it holds before it.
        {"G04 Copper fill 50% of area*G04 Gr\xF6\xDF" "e 100x50 mm*", "G04 G04"},
    };
    for (const auto& c : cases) {
        int errors = -1;
        EXPECT_EQ(TokenNames(c.input, &errors), c.tokens) << c.input;
        EXPECT_EQ(errors, 0) << c.input;
    }
}

TEST(GerberLexer, VocabularyHasTheDocumentedNumbering)
{
    antlr4::ANTLRInputStream input("");
    GerberLexer lexer(&input);
    const auto& vocabulary = lexer.getVocabulary();
    // The first 72 keep their numbers; later commands come after them.
    EXPECT_EQ(vocabulary.getMaxTokenType(), 95u);
    EXPECT_EQ(vocabulary.getSymbolicName(1), "MO");
    EXPECT_EQ(vocabulary.getSymbolicName(12), "G04");
    EXPECT_EQ(vocabulary.getSymbolicName(37), "DECIMAL");
    EXPECT_EQ(vocabulary.getSymbolicName(46), "NAME");
    EXPECT_EQ(vocabulary.getSymbolicName(72), "FIELD_NEWLINE");
    EXPECT_EQ(vocabulary.getSymbolicName(73), "G01_PREFIX");
    EXPECT_EQ(vocabulary.getSymbolicName(76), "G74");
    EXPECT_EQ(vocabulary.getSymbolicName(77), "G54");
    EXPECT_EQ(vocabulary.getSymbolicName(78), "DEPRECATED");
    EXPECT_EQ(vocabulary.getSymbolicName(80), "G75_PREFIX");
    EXPECT_EQ(vocabulary.getSymbolicName(81), "UNKNOWN_EXTENDED");
    EXPECT_EQ(vocabulary.getSymbolicName(82), "BLOCK_NUMBER");
    EXPECT_EQ(vocabulary.getSymbolicName(83), "G70");
    EXPECT_EQ(vocabulary.getSymbolicName(84), "G71");
    EXPECT_EQ(vocabulary.getSymbolicName(86), "G91");
    EXPECT_EQ(vocabulary.getSymbolicName(87), "NUL");
    EXPECT_EQ(vocabulary.getSymbolicName(95), "TX_NUL");
    EXPECT_EQ(vocabulary.getLiteralName(5), "'D01*'");
    EXPECT_EQ(lexer.getGrammarFileName(), "GerberLexer.g4");
    EXPECT_EQ(lexer.getModeNames().size(), 11u);
    EXPECT_EQ(lexer.getRuleNames().size(), 137u);
}

// A stray NUL is read past wherever a token may start, in every mode, as a
// line break is: no token, no error. In a comment, a macro comment or an
// attribute value it is text.
TEST(GerberLexer, StrayNulsAreSkippedWithoutAnError)
{
    using namespace std::string_literals;
    struct NulCase {
        std::string input;
        const char* tokens;
    };
    const NulCase cases[] = {
        {"\0\0X1\0Y-2\0\0\0D01*\0\n\0M02*\0"s, "X INTEGER Y INTEGER D01 M02"},
        {"%ADD10\0C\0,\0" "0.5\0X\0.2\0*\0%"s, "AD DCODE AD_C SEP DECIMAL X DECIMAL ASTERISK END"},
        {"%AD\0D11\0CIRC,1*%"s, "AD DCODE NAME SEP DECIMAL ASTERISK END"},
        {"%LR\0" "45\0*%%SR\0X2\0Y1*%"s, "LR DECIMAL ASTERISK END SR X DECIMAL Y DECIMAL ASTERISK END"},
        {"%AM\0T\0*\0" "1\0,1,$1\0*\0$2\0=\0$1*%"s,
         "AM NAME ASTERISK PRIMID1 SEP DECIMAL SEP MACRO_VARIABLE ASTERISK MACRO_VARIABLE ASSIGN MACRO_VARIABLE "
         "ASTERISK END"},
        {"%TO\0.N\0,a\0b*%"s, "TO OBJECT_ATTRIBUTE_BUILTIN SEP FIELD ASTERISK END"},
        {"%AMT*0 a\0note*%G04 a\0comment*"s, "AM NAME ASTERISK PRIMID0 STRING ASTERISK END G04"},
    };
    for (const auto& c : cases) {
        int errors = -1;
        EXPECT_EQ(TokenNames(c.input, &errors), c.tokens) << c.input;
        EXPECT_EQ(errors, 0) << c.input;
    }
}

struct ShapeCase {
    const char* input;
    const char* shape;
};

TEST(GerberParser, TreeShapes)
{
    const ShapeCase cases[] = {
        {"M02*", "(Gerb M02 EOF)"},
        {"%ADD10C,0.5*%M02*", "(Gerb (ComAD (AdC AD DCODE AD_C SEP DECIMAL ASTERISK END)) M02 EOF)"},
        {"%ADD10C,0.5X0.2*%M02*", "(Gerb (ComAD (AdC AD DCODE AD_C SEP DECIMAL X DECIMAL ASTERISK END)) M02 EOF)"},
        {"%ADD11CIRC,1.5*%M02*", "(Gerb (ComAD (AdNamed AD DCODE NAME SEP DECIMAL ASTERISK END)) M02 EOF)"},
        {"%ADD13P,1X8X22.5X0.1*%M02*",
         "(Gerb (ComAD (AdP AD DCODE AD_P SEP DECIMAL X DECIMAL X DECIMAL X DECIMAL ASTERISK END)) M02 EOF)"},
        {"G04 c*%MOMM*%%FSLAX26Y26*%%LPD*%%LMN*%G75*M02*",
         "(Gerb (ComG04 G04) (ComMO MO) (ComFS FS) (ComLP LP) (ComLM LM) (ComG75 G75) M02 EOF)"},
        {"D10*X1D01*Y2D02*I1J2D01*X1Y2D03*M02*",
         "(Gerb (ComDNN (Dnn DCODE ASTERISK)) (ComD01 (D01 X INTEGER D01)) (ComD02 (D02 Y INTEGER D02)) "
         "(ComD01 (D01 I INTEGER J INTEGER D01)) (ComD03 (D03 X INTEGER Y INTEGER D03)) M02 EOF)"},
        // A step and repeat opens and closes with commands of their own, so
        // that one never closed leaves the rest of the file as it is.
        {"%SRX3Y2I5.0J4.0*%D10*X0Y0D03*%SR*%M02*",
         "(Gerb (ComSR (Sr_open SR X DECIMAL Y DECIMAL I DECIMAL J DECIMAL ASTERISK END)) (ComDNN (Dnn DCODE "
         "ASTERISK)) (ComD03 (D03 X INTEGER Y INTEGER D03)) (ComSRClose (Sr_close SR ASTERISK END)) M02 EOF)"},
        {"%SRX1Y1I0J0*%D10*X0Y0D03*M02*",
         "(Gerb (ComSR (Sr_open SR X DECIMAL Y DECIMAL I DECIMAL J DECIMAL ASTERISK END)) (ComDNN (Dnn DCODE "
         "ASTERISK)) (ComD03 (D03 X INTEGER Y INTEGER D03)) M02 EOF)"},
        // One copy needs no steps.
        {"%SRX1Y1*%D10*%SR*%M02*",
         "(Gerb (ComSR (Sr_open SR X DECIMAL Y DECIMAL ASTERISK END)) (ComDNN (Dnn DCODE ASTERISK)) (ComSRClose "
         "(Sr_close SR ASTERISK END)) M02 EOF)"},
        {"%ABD12*%X0Y0D03*%AB*%M02*",
         "(Gerb (ComAB AB DCODE ASTERISK END (ComD03 (D03 X INTEGER Y INTEGER D03)) AB ASTERISK END) M02 EOF)"},
        {"G36*X0Y0D02*G01*X100Y0D01*Y100D01*G37*M02*",
         "(Gerb (ComREGION G36 (Contour (D02 X INTEGER Y INTEGER D02) (Region_code G01) (D01 X INTEGER Y INTEGER "
         "D01) (D01 Y INTEGER D01)) G37) M02 EOF)"},
        {"%TF.FileFunction,Copper,L1,Top*%M02*",
         "(Gerb (ComTF (Tf TF (File_attribute_name FILE_ATTRIBUTE_BUILTIN) SEP FIELD SEP FIELD SEP FIELD ASTERISK "
         "END)) M02 EOF)"},
        {"%TA.AperFunction,Conductor*%%TO.N,GND*%%TD*%M02*",
         "(Gerb (ComTA (Ta TA (Aperture_attribute_name APERTURE_ATTRIBUTE_BUILTIN) SEP FIELD ASTERISK END)) (ComTO "
         "(To TO (Object_attribute_name OBJECT_ATTRIBUTE_BUILTIN) SEP FIELD ASTERISK END)) (ComTD (Td TD ASTERISK "
         "END)) M02 EOF)"},
        {"%AMCIRC*1,1,1.5,0,0*%M02*",
         "(Gerb (ComAM (Am AM NAME ASTERISK (Prim1 PRIMID1 SEP (ExprLit DECIMAL) SEP (ExprLit DECIMAL) SEP (ExprLit "
         "DECIMAL) SEP (ExprLit DECIMAL) ASTERISK) END)) M02 EOF)"},
        // Multiplication binds tighter; the unary sign takes everything after it.
        {"%AMA*$1=-$2+$3x$4*%M02*",
         "(Gerb (ComAM (Am AM NAME ASTERISK (Vardef MACRO_VARIABLE ASSIGN (ExprUn SUB (ExprBin (ExprVar "
         "MACRO_VARIABLE) ADD (ExprBin (ExprVar MACRO_VARIABLE) MUL (ExprVar MACRO_VARIABLE)))) ASTERISK) END)) "
         "M02 EOF)"},
        {"%AMA*$1=$2-$3-$4*%M02*",
         "(Gerb (ComAM (Am AM NAME ASTERISK (Vardef MACRO_VARIABLE ASSIGN (ExprBin (ExprBin (ExprVar "
         "MACRO_VARIABLE) SUB (ExprVar MACRO_VARIABLE)) SUB (ExprVar MACRO_VARIABLE)) ASTERISK) END)) M02 EOF)"},
        {"%LR45*%%LS0.5*%M02*",
         "(Gerb (ComLR (Lr LR DECIMAL ASTERISK END)) (ComLS (Ls LS DECIMAL ASTERISK END)) M02 EOF)"},
        // Deprecated forms that CAD tools still write: the interpolation code
        // in the operation's block, an omitted arc offset, G74, G54 before an
        // aperture selection.
        {"G02X1Y2I3J4D01*G01X5D01*G03X1J4D01*X1I2D01*M02*",
         "(Gerb (ComD01 (D01 (Interpolation G02_PREFIX) X INTEGER Y INTEGER I INTEGER J INTEGER D01)) (ComD01 (D01 "
         "(Interpolation G01_PREFIX) X INTEGER D01)) (ComD01 (D01 (Interpolation G03_PREFIX) X INTEGER J INTEGER "
         "D01)) (ComD01 (D01 X INTEGER I INTEGER D01)) M02 EOF)"},
        {"G74*G75*G54D10*G01X0Y0D02*M02*",
         "(Gerb (ComG74 G74) (ComG75 G75) (ComDNN (Dnn G54 DCODE ASTERISK)) (ComD02 (D02 (Interpolation G01_PREFIX) "
         "X INTEGER Y INTEGER D02)) M02 EOF)"},
        // Coordinates without an operation code (the earlier revisions'
        // modal form), also after a G code, and in a region's contour with
        // the quadrant codes.
        {"X1Y2*Y3*I4J5*J6*G01X7*M02*",
         "(Gerb (ComCoordinates (Coordinates X INTEGER Y INTEGER ASTERISK)) (ComCoordinates (Coordinates Y INTEGER "
         "ASTERISK)) (ComCoordinates (Coordinates I INTEGER J INTEGER ASTERISK)) (ComCoordinates (Coordinates J "
         "INTEGER ASTERISK)) (ComCoordinates (Coordinates (Interpolation G01_PREFIX) X INTEGER ASTERISK)) M02 EOF)"},
        {"G36*G01*G75*X0Y0D02*G75*X1D01*Y1*G74*G37*M02*",
         "(Gerb (ComREGION G36 (Region_code G01) (Region_code G75) (Contour (D02 X INTEGER Y INTEGER D02) "
         "(Region_code G75) (D01 X INTEGER D01) (Coordinates Y INTEGER ASTERISK) (Region_code G74)) G37) M02 EOF)"},
        {"%IPNEG*%%LNFRONTSILK*%M02*", "(Gerb (ComDeprecated DEPRECATED) (ComDeprecated DEPRECATED) M02 EOF)"},
        {"G70*G71*%FSLAX24Y24*MOIN*%M02*", "(Gerb (ComG70 G70) (ComG71 G71) (ComUnknown UNKNOWN_EXTENDED) M02 EOF)"},
        {"%KO*%%XYZ*%M02*", "(Gerb (ComDeprecated DEPRECATED) (ComUnknown UNKNOWN_EXTENDED) M02 EOF)"},
        // Comments and attributes between a region's blocks.
        {"G36*G04 a*X0Y0D02*G04 b*%TO.N,x*%X1D01*%TD*%G37*M02*",
         "(Gerb (ComREGION G36 (Region_aside G04) (Contour (D02 X INTEGER Y INTEGER D02) (Region_aside G04) "
         "(Region_aside (To TO (Object_attribute_name OBJECT_ATTRIBUTE_BUILTIN) SEP FIELD ASTERISK END)) (D01 X "
         "INTEGER D01) (Region_aside (Td TD ASTERISK END))) G37) M02 EOF)"},
        // Y before X.
        {"Y1X2D03*Y3X4I5D01*Y6X7D02*Y8X9*M02*",
         "(Gerb (ComD03 (D03 Y INTEGER X INTEGER D03)) (ComD01 (D01 Y INTEGER X INTEGER I INTEGER D01)) (ComD02 (D02 "
         "Y INTEGER X INTEGER D02)) (ComCoordinates (Coordinates Y INTEGER X INTEGER ASTERISK)) M02 EOF)"},
        // Two G codes in a block, and the offsets before the end point
        // (older gEDA).
        {"G75G03I150J0X3550Y1701D01*J5Y6*G74X1D02*M02*",
         "(Gerb (ComD01 (D01 (Interpolation G75_PREFIX G03_PREFIX) (Offsets_first I INTEGER J INTEGER X INTEGER Y "
         "INTEGER) D01)) (ComCoordinates (Coordinates (Offsets_first J INTEGER Y INTEGER) ASTERISK)) (ComD02 (D02 "
         "(Interpolation G74_PREFIX) X INTEGER D02)) M02 EOF)"},
        // A rectangular hole of older files; names with '_' and '$'.
        {"%ADD10C,1X0.5X0.4*%%ADD11_RR_1,1*%%AM$A_1*1,1,1,0,0*%M02*",
         "(Gerb (ComAD (AdC AD DCODE AD_C SEP DECIMAL X DECIMAL X DECIMAL ASTERISK END)) (ComAD (AdNamed AD DCODE "
         "NAME SEP DECIMAL ASTERISK END)) (ComAM (Am AM NAME ASTERISK (Prim1 PRIMID1 SEP (ExprLit DECIMAL) SEP "
         "(ExprLit DECIMAL) SEP (ExprLit DECIMAL) SEP (ExprLit DECIMAL) ASTERISK) END)) M02 EOF)"},
    };
    for (const auto& c : cases) {
        const Parsed parsed = Parse(c.input);
        EXPECT_EQ(parsed.shape, c.shape) << c.input;
        EXPECT_EQ(parsed.syntaxErrors, 0) << c.input;
    }
}

// The deprecated commands of the format's earlier revisions are one token
// each, so that the processing can name them; commands without a rule are
// errors that the recognizers report and recover from; the missing M02* is
// one too.
TEST(GerberParser, DeprecatedCommandsAreNamedAndDamageIsReportedAndRecovered)
{
    for (const char* input : {"%IPPOS*%M02*", "%IPNEG*%M02*", "%INBOARD*%M02*", "%OFA0B0*%M02*", "%SFA1B1*%M02*",
                              "%MIA0B0*%M02*", "%ASAXBY*%M02*", "%IR0*%M02*", "%LNFRONTSILK*%M02*"}) {
        const Parsed parsed = Parse(input);
        EXPECT_EQ(parsed.syntaxErrors, 0) << input;
        EXPECT_EQ(parsed.shape, "(Gerb (ComDeprecated DEPRECATED) M02 EOF)") << input;
    }
    const char* inputs[] = {"G92*M02*", "G01* X0Y0D01*M02*", "X0Y0D01*", "%IPNEG*M02*", "%9XY*%M02*"};
    for (const char* input : inputs) {
        const Parsed parsed = Parse(input);
        EXPECT_GT(parsed.syntaxErrors, 0) << input << " " << parsed.shape;
        EXPECT_TRUE(parsed.shape.starts_with("(Gerb")) << parsed.shape;
    }
    // A '%' without two capitals after it is no command: what follows comes
    // out of recovery as error nodes.
    const std::string recovered = Parse("%9XY*%M02*").shape;
    EXPECT_NE(recovered.find("!END !INTEGER !X !Y !ASTERISK"), std::string::npos) << recovered;
    // With them, the command is one token to its closing '%', whatever it
    // holds.
    for (const char* input : {"%XYZ*%M02*", "%IPNEG%M02*", "%ZZX1Y1D01*\nX2*%M02*"}) {
        const Parsed parsed = Parse(input);
        EXPECT_EQ(parsed.syntaxErrors, 0) << input;
        EXPECT_EQ(parsed.shape, "(Gerb (ComUnknown UNKNOWN_EXTENDED) M02 EOF)") << input;
    }
}

// Files as today's CAD tools write them: X2 attributes, macros with
// variables and expressions, regions, step and repeat; read without a single
// syntax error.
TEST(GerberParser, FilesOfTodaysToolsParseCleanly)
{
    for (const char* name : {"x2_attributes.gbr", "macros_regions.gbr", "step_repeat_blocks.gbr", "board.gbr"}) {
        const Parsed parsed = Parse(GerberFixture(name));
        EXPECT_EQ(parsed.syntaxErrors, 0) << name;
        EXPECT_TRUE(parsed.shape.ends_with("M02 EOF)")) << name;
    }
}

// Every token of a source with its position, then the errors reported.
std::string TokenDump(antlr4::TokenSource& source, const CountingListener& listener)
{
    std::string dump;
    for (;;) {
        const auto token = source.nextToken();
        dump += std::to_string(token->getType()) + "@" + std::to_string(token->getStartIndex()) + "-"
              + std::to_string(token->getStopIndex()) + ":" + std::to_string(token->getLine()) + "."
              + std::to_string(token->getCharPositionInLine()) + "c" + std::to_string(token->getChannel()) + " ";
        if (token->getType() == antlr4::Token::EOF)
            break;
    }
    return dump + "\n" + listener.messages;
}

std::string GeneratedTokens(const std::string& text)
{
    qel::gerber_impl::GerberInputStream input(text);
    GerberLexer lexer(&input);
    CountingListener listener;
    lexer.removeErrorListeners();
    lexer.addErrorListener(&listener);
    return TokenDump(lexer, listener);
}

std::string HandWrittenTokens(const std::string& text)
{
    qel::gerber_impl::GerberInputStream input(text);
    qel::gerber_impl::GerberTokenSource source(&input, text);
    CountingListener listener;
    source.Fallback().removeErrorListeners();
    source.Fallback().addErrorListener(&listener);
    return TokenDump(source, listener);
}

// The hand-written rules that lex ASCII text make exactly the generated
// lexer's tokens, positions and error reports: on the fixtures, on the
// corpus when one is configured, on cases of every mode and on damaged text.
TEST(GerberTokenSource, MakesTheGeneratedLexersTokens)
{
    using namespace std::string_literals;
    std::vector<std::string> texts = {
        "", "M02*", "%MOMM*%%MOIN*%%MOXX*%%FSLAX26Y26*%%FSLAX2Y26*%%FSLAY*%", "%LPD*%%LPC*%%LPX*%%LP",
        "%LMN*%%LMXY*%%LMX*%%LMY*%%LMXY%%LMX", "D01*D02*D03*D10*D010*D0*D00*D01D1", "G01*G02*G03*G01X1G02Y2G03D01*",
        "G04 comment*G04 two\nlines*G04 no end%G04", "G74*G75*G36*G37*G54D10*G7*G54", "X+1Y-2I3J-4D01*+-1 -X",
        "%ADD10C,1.5X0.5*%%ADD11R,1X2*%%ADD12O,.5X1.*%%ADD13P,1X6X22.5*%%ADD14RoundRect,0.2X-1X1*%",
        "%ADD15_A$1,1*%%ADD1C*%%AD%%ADD10%%ADD10C,1,2*%\r\n%ADD10\nC,\n1*%", "%LR45*%%LS0.5*%%LR$1*%%LR,*%%LS",
        "%SRX3Y2I5.0J4.0*%%SR*%%ABD12*%%AB*%",
        "%TF.FileFunction,Copper,L1,Top*%%TA.AperFunction,Conductor*%%TO.N,GND,a b*%%TD*%%TD.N*%",
        "%TO.CMfr,x*%%TO.C,R1*%%TF.Foo,1*%%TFuser_1,a*%%TA$x*%%TO.Nx*%%TF,%%TF.Part,a%b*%",
        "%AMRR*0 comment*1,1,$1+$1,$2,$3*4,1,4,1,1,2,2,3,3,1,1,0*$4=$1x2-(3/$2)*21,1,1,1,0,0,0*20,1,1,0,0,1,1,0*%",
        "%AMX*5,1,8,0,0,1,0*7,0,0,1,0.5,0.1,0*%M02*", "%AM*%", "@#&~ \t{}<>", "\n\n\r\nX1\r\n\nY2D02*\n",
        "%IPNEG*%%INa b\nc*%%OF*%%SFA1*B1*%%MI%%AS%*%IR0*%LN*%%LN", "X1Y2*G02X3*I4*J-5*",
        "G75G03I150J0X3550Y1701D01*G74*G7G74G75X",
        "%FSTAX24Y24*%%FSAX24Y24*%%FSLAN2X34Y34*%%FS*%%FS%%FSLAX24Y24*N12X1N\nN3*%N", "%KO*%%ICAS*%%XY%%XYZ*%%ZZ%AD%%X",
        "%LMQ*%%LMN%%MOXY*%%LPX*%%ABC*%%ADZ*%%TX.N*%%TFA%%SRB*%%SQ*%%AC*%%AE%", "Y1X2D01*Y1X2*Y1X2I3J4D01*",
        "G70*G71*G70G71G72*G7*G70\n*%FSLAX24Y24*MOIN*%",
        // Codes without their zero, and with more of them; G90 and G91.
        "D1*D2*D3*D001*D0003*D4*D1D10*G1*G2*G3*G1X1G2Y2G3D1*G10*G36X1G37G4*G90*G91*G92*G9",
        // The end code in older forms, the scaled linear codes.
        "M2*M002*M00*M0*M01*M1*M*M0M2M02", "G10*G11*G12*G13*G10X1G11Y2G12D01*G100*G1",
        // Comments that hold '%' or bytes of another code page; white space,
        // NUL padding, bytes that are not ASCII outside comments.
        "G04 fill 50% of area*G04 Gr\xF6\xDF\xE9*G04 %ADD10C,1*%*\xF6X1\xE9Y2D01*%TF.Part,Gr\xF6\xDF" "e*%",
        std::string("X1Y1D02*  \t \0\0\0M02*", 20),
        // Stray NULs in every mode.
        "\0X1\0Y2\0D01*\0%ADD10\0C\0,\0" "1\0X\0.5\0*\0%\0%AD\0D11\0CIRC*%%LR\0" "1*%%SR\0X2*%"
        "%AM\0T\0*\0" "1\0,$1\0*\0" "0 a\0b*%%TO\0.N\0,a\0b*%G04 a\0b*\0\0"s,
    };
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(SONDRAKE_GERBER_TEST_DATA, error))
        if (entry.is_regular_file())
            texts.push_back(GerberFixture(entry.path().filename().string()));
    const std::string corpus = SONDRAKE_GERBER_CORPUS;
    if (!corpus.empty() && std::filesystem::is_directory(corpus)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".grb")
                continue;
            texts.push_back(qel::fs::ReadFile(entry.path().string()));
        }
    }
    // Damaged text from the characters Gerber is made of.
    std::mt19937 random(1212);
    const std::string alphabet = std::string("%*,.$+-0123456789DGMXYIJCROPADFSLTNABMIPNOEKZQ\n\r_ .aefq") + '\0';
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    const std::vector<std::string> starts = {"", "%AD", "%TF", "%TO.N,", "%SR", "%LR", "%AM", "G04", "%ADD10", "%IP",
                                             "%LN", "%FS", "%KO", "%XY", "N1"};
    for (int i = 0; i < 3000; ++i) {
        std::string text = starts[static_cast<std::size_t>(i) % starts.size()];
        for (int n = length(random); n > 0; --n)
            text += alphabet[pick(random)];
        texts.push_back(std::move(text));
    }
    for (const std::string& text : texts)
        ASSERT_EQ(HandWrittenTokens(text), GeneratedTokens(text)) << text;
    EXPECT_GT(texts.size(), 3000u);
}

} // namespace
