/*
 * Tests VynCompiler, which turns a template of literal text and brace blocks into VynByteCode: a
 * list of 12-byte instructions plus a table of interned strings. The helpers build expected
 * instructions with the same factory methods the compiler's output is compared against. Strings
 * flattens the string table into plain text for comparison. The cases cover the packed byte layout
 * and the code emitted for text, expressions, literals and built-in calls. They also cover string
 * interning across Compile calls, messages for bad calls, refusal of invalid UTF-8, recovery from
 * syntax errors and its log lines, parallel compilation, and the limits on one block and on a
 * whole template.
 */
#include "SDX/Vyn/VynCompiler.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Vyn/VynTestSupport.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <Exceptions.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

using qel::VynByteCodeInstruction;
using qel::VynOpcode;
using Instruction = VynByteCodeInstruction;
using Bytes = std::array<std::uint8_t, 12>;

using sondrake::test::MessageOf;

std::vector<std::string> Strings(const qel::VynByteCode& code)
{
    // Copies each table entry's view into a std::string, so the table can be compared with a plain
    // vector in insertion order.
    std::vector<std::string> strings;
    for (const qel::VynString& s : code.strings)
        strings.emplace_back(s.View());
    return strings;
}

Instruction Op(VynOpcode opcode, std::uint16_t a, std::uint16_t b, std::uint16_t c = 0, std::uint16_t d = 0)
{
    // c and d default to zero, so one-operand opcodes such as Neg and Not match what the compiler
    // emits.
    return Instruction::MakeOperands(opcode, a, b, c, d);
}

Instruction LoadInteger(std::uint16_t a, std::int64_t value)
{
    // Puts a signed 64-bit immediate in slot a. Values beyond that range appear clamped in the
    // compiled cases below.
    return Instruction::MakeImmediate(VynOpcode::LoadInteger, a, value);
}

// The compiler appends this after a template that produces output. Templates that only assign, or
// that produce nothing, get no EndLine.
const Instruction kEndLine = Instruction::Make(VynOpcode::EndLine);

TEST(VynCompilerTest, InstructionsArePackedLittleEndian)
{
    // Each case pins all twelve bytes, all little-endian. The first two bytes hold the opcode and
    // the next hold two-byte operands. For an immediate, the last eight bytes hold the value. For
    // example, LoadInteger(3, -2) gives 4,0 for the opcode, 3,0 for the slot, and 0xFE then seven
    // 0xFF for -2.
    const std::vector<std::pair<Instruction, Bytes>> cases = {
        {LoadInteger(0, 5), {4, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}},
        {LoadInteger(3, -2), {4, 0, 3, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {Instruction::MakeImmediate(VynOpcode::StoreVariable, 0, std::uint64_t{0x0102}), {10, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}},
        {Instruction::MakeImmediate(VynOpcode::LoadFrequency, 1, 5000.0), {8, 0, 1, 0, 0, 0, 0, 0, 0, 0x88, 0xB3, 0x40}},
        {Instruction::MakeOutputString(0x0A0B), {2, 0, 0x0B, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0}},
        {Op(VynOpcode::CallBuiltin, 1, 2, 3, 4), {30, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0}},
        {kEndLine, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [instruction, bytes] : cases) {
        EXPECT_EQ(instruction.Bytes(), bytes) << instruction.Code();
        // FromBytes must invert Bytes exactly. Otherwise stored byte code would not read back as
        // the instruction that was packed.
        EXPECT_EQ(Instruction::FromBytes(bytes), instruction);
    }
    // The object is exactly as large as its packed form, with no padding.
    EXPECT_EQ(sizeof(Instruction), 12u);
}

TEST(VynCompilerTest, CompiledTemplates)
{
    struct Case {
        std::string source;
        std::vector<Instruction> instructions;
        std::vector<std::string> strings;
    };
    // Expressions fill registers from slot 0 up. For "{1+2*3}" the values 1, 2 and 3 go to slots
    // 0, 1 and 2. Mul writes slot 1 from slots 1 and 2, and Add writes slot 0 from slots 0 and 1,
    // so Output always reads slot 0. In "A{x}B{x}" both loads of x reuse string index 1. A literal
    // above the int64 range clamps to its maximum. Unit suffixes scale the value, so 0.5MHz
    // becomes 500000.0.
    const std::vector<Case> cases = {
        {"ABC", {Instruction::MakeOutputString(0), kEndLine}, {"ABC"}},
        {"{}", {}, {}},
        {"", {}, {}},
        {"{x:=5}",
         {LoadInteger(0, 5), Instruction::MakeImmediate(VynOpcode::StoreVariable, 0, std::uint64_t{0})},
         {"x"}},
        {"A{x}B{x}",
         {Instruction::MakeOutputString(0), Instruction::MakeImmediate(VynOpcode::LoadVariable, 0, std::uint64_t{1}),
          Instruction::Make(VynOpcode::Output, 0), Instruction::MakeOutputString(2),
          Instruction::MakeImmediate(VynOpcode::LoadVariable, 0, std::uint64_t{1}),
          Instruction::Make(VynOpcode::Output, 0), kEndLine},
         {"A", "x", "B"}},
        {"{1+2*3}",
         {LoadInteger(0, 1), LoadInteger(1, 2), LoadInteger(2, 3), Op(VynOpcode::Mul, 1, 1, 2),
          Op(VynOpcode::Add, 0, 0, 1), Instruction::Make(VynOpcode::Output, 0), kEndLine},
         {}},
        {"{typeof(1+2)}",
         {LoadInteger(0, 1), LoadInteger(1, 2), Op(VynOpcode::Add, 0, 0, 1), Op(VynOpcode::CallBuiltin, 0, 1, 0, 1),
          Instruction::Make(VynOpcode::Output, 0), kEndLine},
         {}},
        {"{read_output()}",
         {Op(VynOpcode::CallBuiltin, 0, 2, 0, 0), Instruction::Make(VynOpcode::Output, 0), kEndLine},
         {}},
        {"{5 kHz}",
         {Instruction::MakeImmediate(VynOpcode::LoadFrequency, 0, 5000.0), Instruction::Make(VynOpcode::Output, 0), kEndLine},
         {}},
        {"{0.5MHz}{2 GHz}{3hz}",
         {Instruction::MakeImmediate(VynOpcode::LoadFrequency, 0, 500000.0), Instruction::Make(VynOpcode::Output, 0),
          Instruction::MakeImmediate(VynOpcode::LoadFrequency, 0, 2e9), Instruction::Make(VynOpcode::Output, 0),
          Instruction::MakeImmediate(VynOpcode::LoadFrequency, 0, 3.0), Instruction::Make(VynOpcode::Output, 0), kEndLine},
         {}},
        {"{-x}{not 1.5}",
         {Instruction::MakeImmediate(VynOpcode::LoadVariable, 0, std::uint64_t{0}), Op(VynOpcode::Neg, 0, 0),
          Instruction::Make(VynOpcode::Output, 0), Instruction::MakeImmediate(VynOpcode::LoadFloat, 0, 1.5),
          Op(VynOpcode::Not, 0, 0), Instruction::Make(VynOpcode::Output, 0), kEndLine},
         {"x"}},
        {"{\"a\\\"b\"}",
         {Instruction::MakeImmediate(VynOpcode::LoadString, 0, std::uint64_t{0}), Instruction::Make(VynOpcode::Output, 0),
          kEndLine},
         {"a\"b"}},
        {"{'a\\\\b\\n'}{'a\\'}",
         {Instruction::MakeImmediate(VynOpcode::LoadString, 0, std::uint64_t{0}), Instruction::Make(VynOpcode::Output, 0),
          Instruction::MakeImmediate(VynOpcode::LoadString, 0, std::uint64_t{1}), Instruction::Make(VynOpcode::Output, 0),
          kEndLine},
         {"a\\bn", "a\\"}},
        {"{9223372036854775808}",
         {LoadInteger(0, std::numeric_limits<std::int64_t>::max()), Instruction::Make(VynOpcode::Output, 0), kEndLine},
         {}},
        // Escapes outside braces stay as written.
        {"A\\{B", {Instruction::MakeOutputString(0), kEndLine}, {"A\\{B"}},
        // A byte-order mark is not part of the template.
        {"\xEF\xBB\xBF" "ABC", {Instruction::MakeOutputString(0), kEndLine}, {"ABC"}},
    };
    for (const Case& c : cases) {
        const qel::VynByteCode code = qel::VynCompiler().Compile(c.source);
        EXPECT_EQ(code.instructions, c.instructions) << c.source;
        EXPECT_EQ(Strings(code), c.strings) << c.source;
    }
}

TEST(VynCompilerTest, EveryOperatorHasItsOpcode)
{
    const std::vector<std::pair<std::string, VynOpcode>> cases = {
        {"&", VynOpcode::Band}, {"|", VynOpcode::Bor}, {"^", VynOpcode::Bxor}, {"+", VynOpcode::Add},
        {"-", VynOpcode::Sub}, {"*", VynOpcode::Mul}, {"/", VynOpcode::Div}, {"//", VynOpcode::IDiv},
        {"=", VynOpcode::Eq}, {"!=", VynOpcode::Neq}, {">", VynOpcode::Gt}, {"<", VynOpcode::Lt},
        {">=", VynOpcode::Gte}, {"<=", VynOpcode::Lte}, {"and", VynOpcode::And}, {"&&", VynOpcode::And},
        {"OR", VynOpcode::Or}, {"||", VynOpcode::Or}, {"xor", VynOpcode::Xor},
    };
    for (const auto& [op, opcode] : cases) {
        // Every binary operator gives five instructions: two loads, the operator at index 2
        // writing slot 0 from slots 0 and 1, Output, and EndLine. The word forms are matched in
        // either case ("and", "OR"), and && and || are aliases.
        const qel::VynByteCode code = qel::VynCompiler().Compile("{1 " + op + " 2}");
        ASSERT_EQ(code.instructions.size(), 5u) << op;
        EXPECT_EQ(code.instructions[2], Op(opcode, 0, 0, 1)) << op;
    }
}

TEST(VynCompilerTest, StringsAreInternedAcrossCompilations)
{
    qel::VynByteCode code;
    const qel::VynCompiler compiler;
    // Both calls append to the same VynByteCode. The first gives four instructions: text, a load
    // of x, Output and EndLine. The second adds LoadString and StoreVariable, for six in total.
    // Its literal 'A' reuses index 0 instead of adding a new entry.
    compiler.Compile(code, "A{x}");
    compiler.Compile(code, "{x:='A'}");
    EXPECT_EQ(Strings(code), (std::vector<std::string>{"A", "x"}));
    EXPECT_EQ(code.instructions.size(), 6u);
    EXPECT_EQ(code.instructions[4], Instruction::MakeImmediate(VynOpcode::LoadString, 0, std::uint64_t{0}));
    // AddString returns the existing index for a duplicate and the next free index for a new
    // string.
    EXPECT_EQ(code.AddString("x"), 1u);
    EXPECT_EQ(code.AddString("new"), 2u);

    // The string table's keys stay valid when the table grows and moves.
    for (int i = 0; i < 100; ++i)
        code.AddString("s" + std::to_string(i));
    const qel::VynByteCode moved = std::move(code);
    EXPECT_EQ(moved.stringIndex.at("A"), 0u);
    // The three earlier strings take indexes 0 to 2, so "s99" lands at 3 + 99 = 102. The lookup is
    // done on the moved-to object.
    EXPECT_EQ(moved.stringIndex.at("s99"), 102u);
}

TEST(VynCompilerTest, CallErrors)
{
    // Built-in names are looked up case-sensitively: TypeOf is refused while typeof is known.
    // Arity is checked when the template is compiled, not when it runs.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{typeof()}", "Number of args for built-in function \"typeof\": expected 1, got 0"},
        {"{typeof(1, 2)}", "Number of args for built-in function \"typeof\": expected 1, got 2"},
        {"{read_output(1, 2)}", "Number of args for built-in function \"read_output\": expected 1, got 2"},
        {"{foo(1)}", "There is no function defined with the name \"foo\""},
        {"{TypeOf(1)}", "There is no function defined with the name \"TypeOf\""},
    };
    for (const auto& [source, message] : cases) {
        try {
            qel::VynCompiler().Compile(source);
            // Reaching this line means the source compiled without throwing, which the test counts
            // as a failure.
            ADD_FAILURE() << source << " compiled";
        } catch (const qel::Error& error) {
            EXPECT_EQ(MessageOf(error), message) << source;
        }
    }
}

TEST(VynCompilerTest, TextThatIsNotUtf8IsRefused)
{
    // Each source holds bytes that are not valid UTF-8. They are refused with the ANTLR runtime's
    // exception, not qel::Error, so the refusal comes from the UTF-8 decoding stage and not from
    // the compiler's own checks.
    for (const std::string source : {"A\xFF", "\xC0\xAF", "{'\xED\xA0\x80'}", "\xF4\x90\x80\x80", "A\xE2\x82"}) {
        try {
            qel::VynCompiler().Compile(source);
            ADD_FAILURE() << "compiled";
        } catch (const antlr4::IllegalArgumentException& error) {
            EXPECT_STREQ(error.what(), "UTF-8 string contains an illegal byte sequence");
        }
    }
    // Valid text above U+007F is dropped by the lexer inside the command text
    // but kept inside a string literal.
    const qel::VynByteCode code = qel::VynCompiler().Compile("A\xC3\xA9{'\xC3\xA9'}");
    EXPECT_EQ(Strings(code), (std::vector<std::string>{"A", "\xC3\xA9"}));
}

TEST(VynCompilerTest, DamagedTemplatesCompileTheirIntactParts)
{
    struct Case {
        std::string source;
        std::vector<std::string> strings;
    };
    // Recovery keeps the text around a damaged block. Every case therefore still begins with
    // OutputString(0) and ends with EndLine. In "@X" the @ is dropped and X is kept, and in
    // "X{{1}}Y" the nested block gives nothing.
    const std::vector<Case> cases = {
        {"A\nB", {"A", "B"}},
        {"FREQ {a : = 1} Hz", {"FREQ ", "a", " Hz"}}, // the colon dropped: an Output of a = 1
        {"FREQ {a := } Hz", {"FREQ ", " Hz"}},
        {"A{1 +}B", {"A", "B"}},
        {"@X", {"X"}},
        {"X{{1}}Y", {"X", "Y"}},
    };
    for (const Case& c : cases) {
        const qel::VynByteCode code = qel::VynCompiler().Compile(c.source);
        EXPECT_EQ(Strings(code), c.strings) << c.source;
        ASSERT_FALSE(code.instructions.empty()) << c.source;
        EXPECT_EQ(code.instructions.front(), Instruction::MakeOutputString(0)) << c.source;
        EXPECT_EQ(code.instructions.back(), kEndLine) << c.source;
    }

    // A statement with a part missing compiles to nothing at all: its
    // operator would otherwise read a slot that no instruction wrote.
    for (const char* source : {"A{1 +}B", "A{x := }B", "A{-}B", "A{typeof(1 +)}B", "A{(1 * )}B"}) {
        const qel::VynByteCode code = qel::VynCompiler().Compile(source);
        // A damaged block contributes no instructions: only the two text runs and the line end
        // remain.
        EXPECT_EQ(code.instructions, (std::vector<Instruction>{Instruction::MakeOutputString(0),
                                                               Instruction::MakeOutputString(1), kEndLine}))
            << source;
    }
    // A template that is nothing but a broken block yields an empty list, without even an EndLine.
    EXPECT_TRUE(qel::VynCompiler().Compile("{1 +}").instructions.empty());
}

TEST(VynCompilerTest, SyntaxErrorsGoToTheLog)
{
    const std::string path = std::string(qel::fs::GetDataDirectory()) + "/log.txt";
    // Lexer and parser errors are expected in log.txt under the data directory, between OpenLog
    // and CloseLog. A newline is reported escaped as \n.
    qel::OpenLog();
    qel::VynCompiler().Compile("A\nB");
    qel::VynCompiler().Compile("{1 +}");
    qel::CloseLog();
    const std::string log = qel::fs::ReadFile(path);
    EXPECT_NE(log.find("] Error: token recognition error at: '\\n'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] Error: mismatched input '}'"), std::string::npos) << log;
}

TEST(VynCompilerTest, ARunOfDroppedCharactersIsLoggedOnce)
{
    const std::string path = std::string(qel::fs::GetDataDirectory()) + "/log.txt";
    qel::OpenLog();
    const qel::VynByteCode code =
        qel::VynCompiler().Compile("A" + std::string(1000, '\t') + "B\x7F\x7F{1 ## 2 # 3}\nC\r\n");
    qel::CloseLog();
    EXPECT_EQ(Strings(code), (std::vector<std::string>{"A", "B", "C"}));

    std::vector<std::string> reports;
    std::istringstream log(qel::fs::ReadFile(path));
    for (std::string line; std::getline(log, line);)
        if (const std::size_t at = line.find("Error: token recognition error"); at != std::string::npos)
            reports.push_back(line.substr(at + 7));
    std::string tabs;
    // A long run is quoted only by its first 32 characters, each shown as \t, followed by "..."
    // and the run's length.
    for (int i = 0; i < 32; ++i)
        tabs += "\\t";
    // Each run once, however long; the first characters of a long run and its length.
    const std::vector<std::string> expected = {
        "token recognition error at: '" + tabs + "...' (1000 characters)",
        "token recognition error at: '\x7F\x7F'",
        "token recognition error at: '##'",
        "token recognition error at: '#'",
        "token recognition error at: '\\n'",
        "token recognition error at: '\\r\\n'",
    };
    EXPECT_EQ(reports, expected);
}

TEST(VynCompilerTest, ThreadsCompileSideBySide)
{
    // The discovery worker and a scan task can compile at the same time; the
    // recognizers' shared caches must come out the same for both.
    const std::vector<std::string> sources = {"FREQ:CENT {FrequencyCenter}", "{a or b and c}", "{typeof(1+2)}",
                                              "{x:=2}{x*3}", "A{1 +}B", ":BAND {Span / (Points - 1) * 2}"};
    // The expected code is compiled on one thread first. Each thread's output is then compared
    // against this baseline.
    std::vector<std::vector<Instruction>> expected;
    for (const std::string& source : sources)
        expected.push_back(qel::VynCompiler().Compile(source).instructions);

    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (std::size_t i = 0; i < sources.size(); ++i)
                    mismatches[t] += qel::VynCompiler().Compile(sources[i]).instructions != expected[i];
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(VynCompilerTest, OverlongExpressionsAreRefusedNotOverflowed)
{
    // Nesting this deep would exhaust the stack of the recursive parser. The
    // templates stay within the bound of a whole template, so that the limit
    // of a block is what refuses them.
    std::string chain = "{1";
    for (int i = 0; i < 30000; ++i)
        chain += "+1";
    const std::vector<std::string> sources = {
        "{" + std::string(30000, '(') + "1" + std::string(30000, ')') + "}",
        chain + "}",
        "{" + std::string(60000, '-') + "1}",
    };
    for (const std::string& source : sources) {
        // Each source stays within the whole-template limit, so the block limit is what throws and
        // not the template size.
        ASSERT_LE(source.size(), 65536u);
        try {
            qel::VynCompiler().Compile(source);
            ADD_FAILURE() << source.substr(0, 10) << " compiled";
        } catch (const qel::Error& error) {
            EXPECT_EQ(MessageOf(error), "Expression too long: a brace block may hold at most 512 tokens");
        }
    }

    // The limit counts the tokens of a block, its opening brace included: the
    // deepest recursion it allows still compiles.
    EXPECT_EQ(qel::VynCompiler().Compile("{" + std::string(510, '-') + "1}").instructions.size(), 513u);
    EXPECT_THROW(qel::VynCompiler().Compile("{" + std::string(511, '-') + "1}"), qel::Error);

    // A long but sane block still compiles; long text outside braces is no risk.
    const std::string nested = "{" + std::string(200, '(') + "1" + std::string(200, ')') + "}";
    // Parentheses emit no code of their own, so 200 levels of nesting leave just a load, Output
    // and EndLine.
    EXPECT_EQ(qel::VynCompiler().Compile(nested).instructions.size(), 3u);
    EXPECT_EQ(qel::VynCompiler().Compile(std::string(60000, 'A')).instructions.size(), 2u);
}

TEST(VynCompilerTest, WholeTemplatesAreBounded)
{
    // Small blocks, each far below the limit of a block, fill a template up to
    // the limit of a whole template: it still compiles.
    std::string blocks;
    // Each "{a}" takes 3 bytes, so 21845 blocks fill 65535 bytes. One 'A' of padding then brings
    // the template to exactly 65536.
    while (blocks.size() + 3 <= 65536)
        blocks += "{a}";
    blocks += std::string(65536 - blocks.size(), 'A');
    const qel::VynByteCode code = qel::VynCompiler().Compile(blocks);
    EXPECT_EQ(code.instructions.size(), 21845u * 2 + 2); // a load and an output per block, the text, the line end
    EXPECT_EQ(Strings(code), (std::vector<std::string>{"a", "A"}));
    EXPECT_EQ(qel::VynCompiler().Compile(std::string(65536, 'A')).instructions.size(), 2u);

    // One byte more is refused before anything is lexed, whatever it holds.
    for (const std::string& source : {blocks + "A", std::string(65537, 'A'), std::string(2 << 20, '\t'),
                                      "\xEF\xBB\xBF" + std::string(65534, 'A')}) {
        try {
            qel::VynCompiler().Compile(source);
            ADD_FAILURE() << source.size() << " bytes compiled";
        } catch (const qel::Error& error) {
            EXPECT_EQ(MessageOf(error),
                      "Template too long: " + std::to_string(source.size()) +
                          " bytes, a template may hold at most 65536 bytes");
        }
    }
}

} // namespace
