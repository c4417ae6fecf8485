/*
 * Tests drive one interpreter through its public calls: Run on template text or on compiled
 * bytecode, TakeOutput to drain the collected transcript, and SetVariable and GetVariable to seed
 * and read named values. In a template, literal text is copied to the output and each brace pair
 * holds an expression whose value is printed in its place. Each test starts from the fixture's
 * seeded variables and compares either the produced text or the exact message of the thrown error.
 * Output builds up across runs until TakeOutput returns it, so a test that checks one run takes
 * the output right after that run.
 */
#include "SDX/Vyn/VynInterpreter.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Vyn/VynTestSupport.hpp"
#include "SDX/Vyn/VynCompiler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using qel::VynValue;
using qel::VynOpcode;
using Instruction = qel::VynByteCodeInstruction;

using sondrake::test::MessageOf;

// One interpreter with a few variables set, as the SCPI run state sets them.
class VynInterpreterTest : public ::testing::Test {
protected:
    // Seeds one variable of each value kind the tests read: a frequency, an integer, an amplitude,
    // a string, the three absent-or-automatic markers, a NaN for the comparison cases and the
    // lowest 64-bit integer for the wrap-around cases.
    void SetUp() override
    {
        vyn.SetVariable("FrequencyCenter", qel::Frequency(1.5e9));
        vyn.SetVariable("Points", std::int64_t{401});
        vyn.SetVariable("Level", qel::DecibelMilliwatts(-20.5f));
        vyn.SetVariable("Name", qel::VynString("SA"));
        vyn.SetVariable("NilValue", qel::Nil{});
        vyn.SetVariable("AutoValue", qel::VynFeatureAuto{});
        vyn.SetVariable("UnsetValue", qel::VynFeatureUnset{});
        vyn.SetVariable("NaN", std::numeric_limits<double>::quiet_NaN());
        // Min is -9223372036854775808. The cases below subtract 1 from it, negate it and
        // floor-divide it by -1 to show how each operation treats the edge.
        vyn.SetVariable("Min", std::numeric_limits<std::int64_t>::min());
    }

    // Drains the transcript right after the run, so the returned text holds only this run's lines
    // and no leftover output from earlier runs.
    std::string RunOne(const std::string& source)
    {
        vyn.Run(source);
        return vyn.TakeOutput();
    }

    qel::VynInterpreter vyn;
};

TEST_F(VynInterpreterTest, OutputLines)
{
    // Each pair is a template and the exact text its run must add. 7//2 gives 3 and -7//2 gives
    // -3, so // truncates toward zero, while 1/2 gives 0.5 and 1/0 gives inf. Plain floats print
    // with six significant digits (123456789.0 gives 1.23457e+08), but frequencies print as many
    // digits as the value needs (1.5e9 plus 123 Hz gives 1500000123). "or" and "and" return the
    // deciding operand. 1 = 1.0 gives 0, so equality also compares types. Integer overflow wraps:
    // the maximum plus 1 prints the minimum.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"FREQ:CENT {FrequencyCenter}", "FREQ:CENT 1.5e+09\n"},
        {"SWE:POIN {Points}", "SWE:POIN 401\n"},
        {"DISP:REF {Level} DBM", "DISP:REF -20.5 DBM\n"},
        {"INST {Name}", "INST SA\n"},
        {"*RST", "*RST\n"},
        {"", ""},
        {"{}", ""},
        {"{x:=2}{x*3}", "6\n"},
        {"{1/2}", "0.5\n"},
        {"{7//2}", "3\n"},
        {"{-7//2}", "-3\n"},
        {"{7.0/2}", "3.5\n"},
        {"{1/0}", "inf\n"},
        {"{10 MHz / 2}", "5e+06\n"},
        {"{10 MHz / 2 MHz}", "5\n"},
        {"{2 * 1 kHz}", "2000\n"},
        {"{1 kHz * 2.5}", "2500\n"},
        {"{1 MHz + 1 kHz}", "1.001e+06\n"},
        {"{1 MHz - 1 kHz}", "999000\n"},
        {"{1000000.0}", "1e+06\n"},
        {"{123456789.0}", "1.23457e+08\n"},
        {"{0.0001}", "0.0001\n"},
        {"{100 MHz}", "1e+08\n"},
        {"{2412345600 Hz}", "2.4123456e+09\n"},
        {"{FrequencyCenter + 123 Hz}", "1500000123\n"},
        {"{FrequencyCenter + 0.5 Hz}", "1500000000.5\n"},
        {"{1 GHz / 3}", "333333333.3333333\n"},
        {"{0.1 Hz}", "0.1\n"},
        {"{typeof(1.5)}", "Float\n"},
        {"{typeof(Missing)}", "Nil\n"},
        {"{typeof(Level)} {typeof(1 kHz)} {typeof('')} {typeof(AutoValue)} {typeof(UnsetValue)} {typeof(1)}",
         "Amplitude Frequency String Automatic Unset Integer\n"},
        {"{0 or 'a'}", "a\n"},
        {"{2 and 3}", "3\n"},
        {"{0 and 3}", "0\n"},
        {"{not ''}", "0\n"},
        {"{not 0}", "1\n"},
        {"{1 xor 0}{1 xor 2}", "10\n"},
        {"{1 = 1.0}", "0\n"},
        {"{'a' = 'a'}", "1\n"},
        {"{'1' = 1}", "0\n"},
        {"{1 != 1.0}", "1\n"},
        {"{1 < 1.5}", "1\n"},
        {"{2 >= 2}{2 > 2}{2 <= 2}{3 < 2}", "1010\n"},
        {"{1 MHz < 2 MHz}", "1\n"},
        {"{NaN > 1}{NaN >= 1}{NaN < 1}{NaN <= 1}{NaN = NaN}", "1100" "0\n"},
        {"{'ab' + 'cd'}", "abcd\n"},
        {"{6 & 3}{6 | 3}{6 ^ 3}", "275\n"},
        {"{-Points}{--Points}{-2.5}", "-401401-2.5\n"},
        {"{9223372036854775807 + 1}", "-9223372036854775808\n"},
        {"{Min - 1}", "9223372036854775807\n"},
        {"{Min * -1}{-Min}", "-9223372036854775808-9223372036854775808\n"},
        {"{\"q\\\"x\"}", "q\"x\n"},
    };
    // The source is streamed into the failure report so that a failing case names its template.
    for (const auto& [source, output] : cases)
        EXPECT_EQ(RunOne(source), output) << source;
}

// A missing name or a Nil, Automatic or Unset value removes the whole line, including its literal
// text, instead of printing an empty field.
TEST_F(VynInterpreterTest, AbsentOrAutomaticValuesDropTheWholeLine)
{
    for (const char* name : {"Missing", "NilValue", "AutoValue", "UnsetValue"}) {
        vyn.Run(std::string("FREQ:CENT {") + name + "} HZ");
        EXPECT_EQ(vyn.TakeOutput(), "") << name;
    }
    // The next line is not affected.
    vyn.Run("FREQ:CENT {Missing}");
    vyn.Run("FREQ:SPAN {FrequencyCenter}");
    // Only the second run's line appears. The suppressed line added nothing to the transcript, not
    // even its newline.
    EXPECT_EQ(vyn.TakeOutput(), "FREQ:SPAN 1.5e+09\n");
}

// A run whose only brace content is an assignment, such as {y:=1}, adds no line. The INIT and *WAI
// runs around it still collect in order until one TakeOutput returns them.
TEST_F(VynInterpreterTest, TranscriptCollectsRunsUntilTaken)
{
    vyn.Run("INIT");
    vyn.Run("{y:=1}");
    vyn.Run("*WAI");
    EXPECT_EQ(vyn.TakeOutput(), "INIT\n*WAI\n");
    // Taking the output again right away returns nothing, because the first take emptied the
    // transcript.
    EXPECT_EQ(vyn.TakeOutput(), "");

    vyn.Run("{x:=2}{x*3}");
    vyn.Run("{x}");
    EXPECT_EQ(vyn.TakeOutput(), "6\n2\n");
    // Assignments made in a template persist as interpreter variables across runs. A name that was
    // never assigned, such as z, reads back as Nil.
    EXPECT_EQ(vyn.GetVariable("x"), VynValue(std::int64_t{2}));
    EXPECT_EQ(vyn.GetVariable("y"), VynValue(std::int64_t{1}));
    EXPECT_TRUE(qel::IsNil(vyn.GetVariable("z")));

    // SetVariable overwrites a variable that a script assigned, even with a value of a different
    // type.
    vyn.SetVariable("x", qel::VynString("replaced"));
    EXPECT_EQ(RunOne("{x}"), "replaced\n");
}

TEST_F(VynInterpreterTest, TypeErrors)
{
    // Each template must throw qel::Error with this exact message. The messages spell out the type
    // rules. A frequency adds and subtracts only with another frequency and multiplies only by
    // unitless values. Two amplitudes cannot be added. Bit operators need two integers. // rejects
    // floats, a zero divisor and the single overflowing case, the minimum divided by -1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{1 MHz + 1}", "Script Error: Cannot perform add on 'Frequency' and 'Integer'"},
        {"{Level + Level}", "Script Error: Cannot perform add on 'Amplitude' and 'Amplitude'"},
        {"{Missing + 1}", "Script Error: Cannot perform add on 'Nil' and 'Integer'"},
        {"{1 MHz * 1 MHz}",
         "Script Error: Cannot perform multiply on 'Frequency' and 'Frequency'. Frequency values can only be "
         "multiplied by unitless values."},
        {"{'a' * 2}", "Script Error: Cannot perform multiply on 'String' and 'Integer'"},
        {"{'ab' - 'cd'}", "Script Error: Cannot perform subtract on 'String' and 'String'"},
        {"{1 - 1 kHz}", "Script Error: Cannot perform subtract on 'Integer' and 'Frequency'"},
        {"{2 / 1 kHz}", "Script Error: Cannot perform divide on 'Integer' and 'Frequency'"},
        {"{AutoValue / 2}", "Script Error: Cannot perform divide on 'Automatic' and 'Integer'"},
        {"{7.0 // 2}", "Script Error: Cannot perform integer divide on 'Float' and 'Integer'"},
        {"{-'a'}", "Script Error: Cannot perform negate on 'String'"},
        {"{-1 MHz}", "Script Error: Cannot perform negate on 'Frequency'"},
        {"{1 < 'a'}", "Script Error: Cannot perform numerical comparison on 'Integer' and 'String'"},
        {"{1 kHz > 1}", "Script Error: Cannot perform numerical comparison on 'Frequency' and 'Integer'"},
        {"{UnsetValue <= 1}", "Script Error: Cannot perform numerical comparison on 'Unset' and 'Integer'"},
        {"{1.5 & 1}", "Cannot perform bit operations on non-Integer types"},
        {"{1 | 'a'}", "Cannot perform bit operations on non-Integer types"},
        {"{read_output()}", "function read_output is not supported"},
        {"{7 // 0}", "Script Error: Integer division by zero"},
        {"{Min // -1}", "Script Error: Integer division overflows: -9223372036854775808 // -1"},
    };
    for (const auto& [source, message] : cases) {
        try {
            vyn.Run(source);
            // Reaching this line means the template ran without throwing, which counts as a
            // failure for these cases.
            ADD_FAILURE() << source << " ran";
        } catch (const qel::Error& error) {
            EXPECT_EQ(MessageOf(error), message) << source;
        }
    }
}

TEST_F(VynInterpreterTest, AFailedRunLeavesTheTranscriptAndTheNextLineClean)
{
    vyn.Run("BEFORE");
    // The run assigns x and then fails on the string addition. Its partial line, starting with A,
    // must not reach the transcript.
    EXPECT_THROW(vyn.Run("A{x:=5}{x + 'b'}C"), qel::Error);
    EXPECT_EQ(vyn.GetVariable("x"), VynValue(std::int64_t{5})); // written before the failure
    // A Nil value earlier on the line does not stop the later type error from being raised.
    EXPECT_THROW(vyn.Run("{Missing}{1 MHz * 1 MHz}"), qel::Error);
    vyn.Run("AFTER");
    // Only the two clean runs' lines remain. Neither failed run left any partial text behind.
    EXPECT_EQ(vyn.TakeOutput(), "BEFORE\nAFTER\n");
    EXPECT_THROW(vyn.Run("{foo()}"), qel::Error); // compile errors run nothing
    EXPECT_THROW(vyn.Run("{y:=1}" + std::string(70000, 'A')), qel::Error); // nor does an oversize template
    // y is still Nil, so the oversize template was rejected before its assignment could run.
    EXPECT_TRUE(qel::IsNil(vyn.GetVariable("y")));
    EXPECT_EQ(vyn.TakeOutput(), "");
}

// A statement that fails to compile must print nothing of its own, never a value that an earlier
// run left in the same slot.
TEST_F(VynInterpreterTest, DamagedStatementsDoNotReuseOldSlots)
{
    EXPECT_EQ(RunOne("{0 + 5}"), "5\n"); // leaves 5 in slot 1
    // The broken expression "1 +" yields an empty field while the literal text around it survives,
    // which leaves two spaces between FREQ and HZ.
    EXPECT_EQ(RunOne("FREQ {1 +} HZ"), "FREQ  HZ\n");
    // An assignment with no right-hand side neither prints anything nor creates x.
    EXPECT_EQ(RunOne("{x := }"), "");
    EXPECT_TRUE(qel::IsNil(vyn.GetVariable("x")));
}

// Hand-built single instructions exercise the interpreter's checks on bytecode. The string table
// holds one entry at index 0, so the indices 1, 7 and all-ones are out of range.
TEST_F(VynInterpreterTest, MalformedInstructions)
{
    qel::VynByteCode code;
    code.AddString("name");
    const std::vector<std::pair<Instruction, std::string>> cases = {
        {Instruction(), "Encountered malformed instruction 00"},
        {Instruction::FromBytes({32, 0}), "Unexpected instruction code (32)"},
        {Instruction::FromBytes({0xFF, 0xFF}), "Unexpected instruction code (65535)"},
        {Instruction::MakeOutputString(1), "Encountered unexpected string index"},
        {Instruction::MakeImmediate(VynOpcode::LoadVariable, 0, std::uint64_t{7}), "Encountered unexpected string index"},
        {Instruction::MakeImmediate(VynOpcode::LoadString, 0, ~std::uint64_t{0}), "Encountered unexpected string index"},
        {Instruction::MakeOperands(VynOpcode::CallBuiltin, 0, 9, 0, 0), "Tried to call unknown built-in function"},
    };
    for (const auto& [instruction, message] : cases) {
        // Each case replaces the whole instruction list and keeps the one-entry string table.
        code.instructions = {instruction};
        try {
            vyn.Run(code);
            ADD_FAILURE() << instruction.Code();
        } catch (const qel::Error& error) {
            EXPECT_EQ(MessageOf(error), message) << instruction.Code();
        }
    }
    // Outside a run there is no string table at all.
    EXPECT_THROW(vyn.Interpret(Instruction::MakeOutputString(0)), qel::Error);
}

// Slot trace: slot 65535 is loaded with 3, and Add puts 3 + 3 = 6 into slot 1. Output then prints
// slot 1 followed by slot 65535. Clearing slot 65535 makes it Nil, which suppresses the line.
TEST_F(VynInterpreterTest, SlotsReadAsNilUntilWritten)
{
    qel::VynByteCode code;
    code.AddString("out");
    code.instructions = {
        // A far slot reads as Nil; Nil stored far away does not grow anything.
        Instruction::MakeImmediate(VynOpcode::StoreVariable, 5000, std::uint64_t{0}),
        Instruction::Make(VynOpcode::Nop),
        Instruction::MakeImmediate(VynOpcode::LoadInteger, 65535, std::int64_t{3}),
        Instruction::MakeOperands(VynOpcode::Add, 1, 65535, 65535),
        Instruction::Make(VynOpcode::ClearSlot, 65535),
        Instruction::Make(VynOpcode::ClearSlot, 65535),
        Instruction::Make(VynOpcode::Output, 1),
        Instruction::Make(VynOpcode::Output, 65535),
        Instruction::Make(VynOpcode::EndLine),
    };
    // Clearing the same slot twice is accepted, and so is storing from slot 5000, which was never
    // written.
    vyn.Run(code);
    // The store copies the unwritten slot 5000 into out, so out stays Nil.
    EXPECT_TRUE(qel::IsNil(vyn.GetVariable("out")));
    EXPECT_EQ(vyn.TakeOutput(), ""); // slot 65535 was cleared: the line is suppressed

    // Erasing positions 4 and 5 removes both ClearSlot instructions, so slot 65535 still holds 3.
    // The run prints 6 and then 3, which gives 63.
    code.instructions.erase(code.instructions.begin() + 4, code.instructions.begin() + 6);
    vyn.Run(code);
    EXPECT_EQ(vyn.TakeOutput(), "63\n");
}

// Compiles once and runs the same bytecode three times. Points is read at each run, so only that
// field changes between the lines. The semicolon text stays inside one line, and the three lines
// collect in one transcript.
TEST_F(VynInterpreterTest, PrecompiledBytecodeRunsRepeatedly)
{
    const qel::VynByteCode code = qel::VynCompiler().Compile("FREQ:CENT {FrequencyCenter};:SWE:POIN {Points}");
    for (int i = 0; i < 3; ++i) {
        vyn.SetVariable("Points", std::int64_t{i});
        vyn.Run(code);
    }
    EXPECT_EQ(vyn.TakeOutput(), "FREQ:CENT 1.5e+09;:SWE:POIN 0\n"
                                "FREQ:CENT 1.5e+09;:SWE:POIN 1\n"
                                "FREQ:CENT 1.5e+09;:SWE:POIN 2\n");
}

} // namespace
