/*
 * Executes compiled Vyn bytecode on a stack of VynValue slots and turns output instructions into
 * text lines. Run points dataStrings_ at the code's string table for the length of one run, then
 * hands each instruction to Interpret, which dispatches to one method per opcode. Arithmetic and
 * comparison methods read slots b and c and write slot a. Output and OutputString append to line_;
 * EndLine moves the finished line into transcript_ unless an absent or automatic value suppressed
 * it, and TakeOutput hands the transcript over. The stack and the variables map persist from one
 * run to the next.
 */
#include "SDX/Vyn/VynInterpreter.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Vyn/VynCompiler.hpp"

#include <fmt/format.h>

#include <charconv>
#include <functional>
#include <cmath>
#include <limits>

namespace qel {
namespace {

std::string_view NameOf(const VynValue& value) noexcept
{
    return VynTypeName(value.index());
}

// Mixed-type arithmetic and comparison failures all end here, so the message names the type of
// each operand.
[[noreturn]] void ThrowOperandError(std::string_view operation, const VynValue& left, const VynValue& right)
{
    throw Error(fmt::format("Script Error: Cannot perform {} on '{}' and '{}'", operation, NameOf(left), NameOf(right)));
}

// Integer and Float are the unitless numbers; they mix as doubles.
bool IsUnitless(const VynValue& value) noexcept
{
    return std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value);
}

// Precondition: the value is Integer or Float, as IsUnitless checks. Otherwise get_if yields null.
double UnitlessValue(const VynValue& value) noexcept
{
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*integer);
    return *std::get_if<double>(&value);
}

// Returns a pointer to the left integer and copies the right one out only when both operands are
// Integer. This lets callers try exact 64-bit arithmetic before the double fallback. Otherwise it
// returns null and leaves rightValue untouched.
const std::int64_t* BothIntegers(const VynValue& left, const VynValue& right, std::int64_t& rightValue) noexcept
{
    const auto* l = std::get_if<std::int64_t>(&left);
    const auto* r = std::get_if<std::int64_t>(&right);
    if (!l || !r)
        return nullptr;
    rightValue = *r;
    return l;
}

// Integer arithmetic is 64-bit two's complement and wraps, done on unsigned
// numbers so that overflow is defined.
std::int64_t Wrap(std::uint64_t bits) noexcept
{
    // Converting back is modular. INT64_MAX + 1, done on the unsigned bits, comes out as INT64_MIN
    // instead of signed overflow.
    return static_cast<std::int64_t>(bits);
}

std::uint64_t Bits(std::int64_t value) noexcept
{
    return static_cast<std::uint64_t>(value);
}

void AppendInteger(std::string& out, std::int64_t value)
{
    // 24 bytes hold the longest int64 text, -9223372036854775808 (20 characters), so to_chars
    // always fits.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, result.ptr);
}

// A text stream's default floating-point output: "%g", 6 significant digits.
void AppendGeneral(std::string& out, double value, int precision = 6)
{
    // Examples: 0.1 prints as 0.1, 1000000 as 1e+06 and 123456789 as 1.23457e+08.
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, precision);
    out.append(buffer, result.ptr);
}

// A frequency goes to the instrument as an exact number of hertz: the general
// format with at least 6 significant digits and as many more as it takes to
// read back the same double. Six digits alone would send 2412345600 Hz as
// 2.41235e+09.
void AppendFrequency(std::string& out, double hertz)
{
    // Tries precisions from 6 upward and stops at the first whose text parses back to the same
    // double. If none below max_digits10 (17) does, the loop ends at 17. For 2412345600: 6 gives
    // 2.41235e+09, 7 gives 2.412346e+09 (2412346000), and 8 gives 2.4123456e+09, which reads back
    // exactly. Infinity and NaN skip the search and print at 6 digits.
    int precision = 6;
    if (std::isfinite(hertz)) {
        for (; precision < std::numeric_limits<double>::max_digits10; ++precision) {
            char buffer[48];
            const auto written =
                std::to_chars(buffer, buffer + sizeof(buffer), hertz, std::chars_format::general, precision);
            double back = 0.0;
            std::from_chars(buffer, written.ptr, back);
            if (back == hertz)
                break;
        }
    }
    AppendGeneral(out, hertz, precision);
}

} // namespace

VynInterpreter::VynInterpreter() = default;
VynInterpreter::~VynInterpreter() = default;

void VynInterpreter::Run(std::string_view source)
{
    // The compiled code is a local, and Run(code) clears dataStrings_ on both exits, so no pointer
    // into it outlives this call.
    const VynByteCode code = VynCompiler().Compile(source);
    Run(code);
}

void VynInterpreter::Run(const VynByteCode& code)
{
    // Borrowed for this run only. String loads, variable loads and stores, and OutputString
    // resolve their indices through it, and GetDataString throws while it is null, as it is when
    // Interpret is called outside Run.
    dataStrings_ = &code.strings;
    try {
        for (const VynByteCodeInstruction& instruction : code.instructions)
            Interpret(instruction);
    } catch (...) {
        // The failed run's partial line must not become part of the next one.
        line_.clear();
        // The flag is reset along with the line so that a suppression from the failed line cannot
        // drop the next run's first line. Variables stored and slots written before the failure
        // are kept.
        lineSuppressed_ = false;
        dataStrings_ = nullptr;
        throw;
    }
    dataStrings_ = nullptr;
}

void VynInterpreter::SetVariable(std::string_view name, const VynValue& value)
{
    // The transparent hash and equal_to<> let the lookup use the string_view directly. Only a new
    // name costs a std::string.
    if (auto found = variables_.find(name); found != variables_.end())
        found->second = value;
    else
        variables_.emplace(std::string(name), value);
}

VynValue VynInterpreter::GetVariable(std::string_view name) const
{
    const auto found = variables_.find(name);
    // A missing name gives a default VynValue, which is Nil, the same value LoadVariable puts in a
    // slot.
    return found != variables_.end() ? found->second : VynValue();
}

std::string VynInterpreter::TakeOutput()
{
    // A moved-from string is valid but unspecified, so the clear makes sure the next output starts
    // empty.
    std::string output = std::move(transcript_);
    transcript_.clear();
    return output;
}

void VynInterpreter::Interpret(const VynByteCodeInstruction& instruction)
{
    // The operand fields are decoded once for every opcode. Loads use only a, and Not and Neg use
    // a and b.
    const std::uint16_t a = instruction.A();
    const std::uint16_t b = instruction.B();
    const std::uint16_t c = instruction.C();
    switch (instruction.Opcode()) {
    // Opcode zero stops the run instead of acting as a Nop.
    case VynOpcode::None:
        throw Error("Encountered malformed instruction 00");
    case VynOpcode::Output:
        Output(GetStackValue(a));
        break;
    case VynOpcode::OutputString:
        // Literal template text goes straight into the pending line. Only EndLine decides whether
        // the line reaches the transcript.
        line_ += GetDataString(instruction.OutputStringIndex()).View();
        break;
    case VynOpcode::EndLine:
        // Example: OutputString "FREQ:CENT ", then Output of Frequency 1e9, then EndLine adds
        // "FREQ:CENT 1e+09\n". Had the Output seen an automatic value, nothing would be added, and
        // the flag resets for the next line.
        line_ += '\n';
        if (!lineSuppressed_)
            transcript_ += line_;
        line_.clear();
        lineSuppressed_ = false;
        break;
    case VynOpcode::LoadInteger:
        SetStackValue(a, VynValue(instruction.Integer()));
        break;
    case VynOpcode::LoadFloat:
        SetStackValue(a, VynValue(instruction.Float()));
        break;
    case VynOpcode::LoadString:
        SetStackValue(a, VynValue(GetDataString(instruction.Index())));
        break;
    case VynOpcode::ClearSlot:
        // A slot past the end already reads as Nil, so the stack is not grown just to clear it.
        if (a < stack_.size())
            stack_[a] = Nil{};
        break;
    case VynOpcode::LoadFrequency:
        SetStackValue(a, VynValue(Frequency(instruction.Float())));
        break;
    case VynOpcode::LoadVariable: {
        const auto found = variables_.find(GetDataString(instruction.Index()).View());
        if (found == variables_.end()) {
            SetStackValue(a, VynValue());
        } else {
            // A variant left valueless by a throwing assignment holds nothing to copy, so the run
            // stops.
            if (found->second.valueless_by_exception())
                throw Error("A fatal error occurred when trying to obtain a setting value.");
            SetStackValue(a, found->second);
        }
        break;
    }
    case VynOpcode::StoreVariable:
        SetVariable(GetDataString(instruction.Index()).View(), GetStackValue(a));
        break;
    case VynOpcode::Band: Band(a, b, c); break;
    case VynOpcode::Bor: Bor(a, b, c); break;
    case VynOpcode::Bxor: Bxor(a, b, c); break;
    case VynOpcode::Add: Add(a, b, c); break;
    case VynOpcode::Sub: Sub(a, b, c); break;
    case VynOpcode::Mul: Mul(a, b, c); break;
    case VynOpcode::Div: Div(a, b, c); break;
    case VynOpcode::IDiv: IDiv(a, b, c); break;
    case VynOpcode::Eq: Eq(a, b, c); break;
    case VynOpcode::Neq: Neq(a, b, c); break;
    case VynOpcode::Gt: Gt(a, b, c); break;
    case VynOpcode::Lt: Lt(a, b, c); break;
    case VynOpcode::Gte: Gte(a, b, c); break;
    case VynOpcode::Lte: Lte(a, b, c); break;
    case VynOpcode::And: And(a, b, c); break;
    case VynOpcode::Or: Or(a, b, c); break;
    case VynOpcode::Xor: Xor(a, b, c); break;
    case VynOpcode::Not: Not(a, b); break;
    case VynOpcode::Neg: Neg(a, b); break;
    case VynOpcode::CallBuiltin: CallBuiltin(a, b, c, instruction.D()); break;
    case VynOpcode::Nop: break;
    default:
        throw Error(fmt::format("Unexpected instruction code ({})", instruction.Code()));
    }
}

void VynInterpreter::Add(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    // ReserveSlots grows the stack once, before references to both slots are taken. Growing it
    // between the two reads could reallocate and leave left dangling. The result goes into a local
    // and is written last, because a may equal b or c and the write may resize.
    ReserveSlots(b, c);
    const VynValue& left = stack_[b];
    const VynValue& right = stack_[c];
    VynValue result;
    std::int64_t r = 0;
    // Integer + Integer wraps (INT64_MAX + 1 gives INT64_MIN). Integer + Float gives Float (2 +
    // 0.5 = 2.5). Frequency adds only to Frequency, and two Strings concatenate.
    if (const std::int64_t* l = BothIntegers(left, right, r))
        result = Wrap(Bits(*l) + Bits(r));
    else if (IsUnitless(left) && IsUnitless(right))
        result = UnitlessValue(left) + UnitlessValue(right);
    else if (std::holds_alternative<Frequency>(left) && std::holds_alternative<Frequency>(right))
        result = Frequency(std::get<Frequency>(left).Hertz() + std::get<Frequency>(right).Hertz());
    else if (std::holds_alternative<VynString>(left) && std::holds_alternative<VynString>(right))
        result = std::get<VynString>(left) + std::get<VynString>(right);
    else
        ThrowOperandError("add", left, right);
    SetStackValue(a, std::move(result));
}

void VynInterpreter::Sub(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    const VynValue& left = stack_[b];
    const VynValue& right = stack_[c];
    VynValue result;
    std::int64_t r = 0;
    // The cases run in the same order as in Add: exact wrapping Integer first, then doubles, then
    // Frequency with Frequency. Strings have no subtraction.
    if (const std::int64_t* l = BothIntegers(left, right, r))
        result = Wrap(Bits(*l) - Bits(r));
    else if (IsUnitless(left) && IsUnitless(right))
        result = UnitlessValue(left) - UnitlessValue(right);
    else if (std::holds_alternative<Frequency>(left) && std::holds_alternative<Frequency>(right))
        result = Frequency(std::get<Frequency>(left).Hertz() - std::get<Frequency>(right).Hertz());
    else
        ThrowOperandError("subtract", left, right);
    SetStackValue(a, std::move(result));
}

void VynInterpreter::Mul(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    const VynValue& left = stack_[b];
    const VynValue& right = stack_[c];
    const auto* leftFrequency = std::get_if<Frequency>(&left);
    const auto* rightFrequency = std::get_if<Frequency>(&right);
    VynValue result;
    std::int64_t r = 0;
    // A Frequency scales by a unitless number on either side, so Frequency 1e6 * 3 gives Frequency
    // 3e6. Frequency times Frequency gets its own message.
    if (const std::int64_t* l = BothIntegers(left, right, r))
        result = Wrap(Bits(*l) * Bits(r));
    else if (IsUnitless(left) && IsUnitless(right))
        result = UnitlessValue(left) * UnitlessValue(right);
    else if (leftFrequency && IsUnitless(right))
        result = Frequency(leftFrequency->Hertz() * UnitlessValue(right));
    else if (IsUnitless(left) && rightFrequency)
        result = Frequency(UnitlessValue(left) * rightFrequency->Hertz());
    else if (leftFrequency && rightFrequency)
        throw Error("Script Error: Cannot perform multiply on 'Frequency' and 'Frequency'. "
                    "Frequency values can only be multiplied by unitless values.");
    else
        ThrowOperandError("multiply", left, right);
    SetStackValue(a, std::move(result));
}

void VynInterpreter::Div(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    const VynValue& left = stack_[b];
    const VynValue& right = stack_[c];
    // For example, 7 / 2 gives Float 3.5, while IDiv gives the integer quotient. Frequency /
    // Frequency gives a unitless Float ratio (3e6 / 1e6 = 3.0). A unitless number divided by a
    // Frequency is rejected.
    const auto* leftFrequency = std::get_if<Frequency>(&left);
    VynValue result;
    if (IsUnitless(left) && IsUnitless(right)) // Integer / Integer too: a true quotient
        result = UnitlessValue(left) / UnitlessValue(right);
    else if (leftFrequency && IsUnitless(right))
        result = Frequency(leftFrequency->Hertz() / UnitlessValue(right));
    else if (leftFrequency && std::holds_alternative<Frequency>(right))
        result = leftFrequency->Hertz() / std::get<Frequency>(right).Hertz();
    else
        ThrowOperandError("divide", left, right);
    SetStackValue(a, std::move(result));
}

void VynInterpreter::IDiv(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    std::int64_t r = 0;
    const std::int64_t* l = BothIntegers(stack_[b], stack_[c], r);
    if (!l)
        ThrowOperandError("integer divide", stack_[b], stack_[c]);
    // Both checks come before the division, because C++ leaves division by zero and INT64_MIN / -1
    // undefined. The quotient truncates toward zero, so -7 // 2 gives -3.
    if (r == 0)
        throw Error("Script Error: Integer division by zero");
    if (*l == std::numeric_limits<std::int64_t>::min() && r == -1)
        throw Error("Script Error: Integer division overflows: -9223372036854775808 // -1");
    SetStackValue(a, VynValue(*l / r));
}

template <typename Operation>
void VynInterpreter::BitOperation(std::uint16_t a, std::uint16_t b, std::uint16_t c, Operation operation)
{
    ReserveSlots(b, c);
    std::int64_t r = 0;
    const std::int64_t* l = BothIntegers(stack_[b], stack_[c], r);
    // Float or Frequency operands fail the Verify. The std functors act on two's complement bits,
    // so -1 band 255 gives 255.
    Verify(l != nullptr, "Cannot perform bit operations on non-Integer types");
    SetStackValue(a, VynValue(operation(*l, r)));
}

void VynInterpreter::Band(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    BitOperation(a, b, c, std::bit_and<std::int64_t>());
}

void VynInterpreter::Bor(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    BitOperation(a, b, c, std::bit_or<std::int64_t>());
}

void VynInterpreter::Bxor(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    BitOperation(a, b, c, std::bit_xor<std::int64_t>());
}

// Comparisons, Xor and Not give Integer 0 or 1.
void VynInterpreter::SetTruth(std::uint16_t a, bool truth)
{
    SetStackValue(a, VynValue(std::int64_t{truth ? 1 : 0}));
}

void VynInterpreter::Eq(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    SetTruth(a, IsEqual(stack_[b], stack_[c]));
}

void VynInterpreter::Neq(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    SetTruth(a, !IsEqual(stack_[b], stack_[c]));
}

void VynInterpreter::Gt(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    // Gt and Gte are the negations of Lte and Lt, so they accept and reject exactly the same
    // operand types.
    SetTruth(a, !IsLessOrEqual(stack_[b], stack_[c]));
}

void VynInterpreter::Lt(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    SetTruth(a, IsLess(stack_[b], stack_[c]));
}

void VynInterpreter::Gte(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    SetTruth(a, !IsLess(stack_[b], stack_[c]));
}

void VynInterpreter::Lte(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    SetTruth(a, IsLessOrEqual(stack_[b], stack_[c]));
}

// And and Or give one of their operands, not a truth value.
void VynInterpreter::And(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    // Both operands are already evaluated in their slots. The copy is taken before slot a is
    // written, because a may be b or c.
    VynValue result = IsTruthy(stack_[b]) ? stack_[c] : stack_[b];
    SetStackValue(a, std::move(result));
}

void VynInterpreter::Or(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    VynValue result = IsTruthy(stack_[b]) ? stack_[b] : stack_[c];
    SetStackValue(a, std::move(result));
}

void VynInterpreter::Xor(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    ReserveSlots(b, c);
    SetTruth(a, IsTruthy(stack_[b]) != IsTruthy(stack_[c]));
}

void VynInterpreter::Not(std::uint16_t a, std::uint16_t b)
{
    SetTruth(a, !IsTruthy(GetStackValue(b)));
}

void VynInterpreter::Neg(std::uint16_t a, std::uint16_t b)
{
    // Integers negate through unsigned subtraction, so negating INT64_MIN wraps to INT64_MIN.
    // Frequency and the other types are rejected.
    const VynValue& operand = GetStackValue(b);
    VynValue result;
    if (const auto* integer = std::get_if<std::int64_t>(&operand))
        result = Wrap(0 - Bits(*integer));
    else if (const auto* real = std::get_if<double>(&operand))
        result = -*real;
    else
        throw Error(fmt::format("Script Error: Cannot perform negate on '{}'", NameOf(operand)));
    SetStackValue(a, std::move(result));
}

void VynInterpreter::CallBuiltin(std::uint16_t a, std::uint16_t id, std::uint16_t first, std::uint16_t)
{
    // id selects the builtin and first is the slot of its argument. type_of returns that
    // argument's type name as a String, and read_output always throws.
    switch (static_cast<VynBuiltin>(id)) {
    case VynBuiltin::TypeOf:
        SetStackValue(a, VynValue(VynString(NameOf(GetStackValue(first)))));
        break;
    case VynBuiltin::ReadOutput:
        throw Error("function read_output is not supported");
    default:
        Verify(false, "Tried to call unknown built-in function");
    }
}

// Integers compare as integers, Integer with Float as doubles, Frequency
// only with Frequency; NaN makes every ordering false.
template <typename Order>
bool VynInterpreter::Compare(const VynValue& left, const VynValue& right, Order order)
{
    // Integers compare exactly before any conversion: 9007199254740993 and 9007199254740992 differ
    // as integers but would be equal as doubles. Integer with Float compares as doubles, and
    // Frequency compares only with Frequency.
    std::int64_t r = 0;
    if (const std::int64_t* l = BothIntegers(left, right, r))
        return order(*l, r);
    if (IsUnitless(left) && IsUnitless(right))
        return order(UnitlessValue(left), UnitlessValue(right));
    if (std::holds_alternative<Frequency>(left) && std::holds_alternative<Frequency>(right))
        return order(std::get<Frequency>(left).Hertz(), std::get<Frequency>(right).Hertz());
    // ThrowOperandError is [[noreturn]], so no return value is needed after it.
    ThrowOperandError("numerical comparison", left, right);
}

bool VynInterpreter::IsLess(const VynValue& left, const VynValue& right)
{
    return Compare(left, right, std::less<>());
}

bool VynInterpreter::IsLessOrEqual(const VynValue& left, const VynValue& right)
{
    return Compare(left, right, std::less_equal<>());
}

// The type index is compared first, so Integer 1 and Float 1.0 are unequal, even though the
// ordering comparisons mix the two freely.
bool VynInterpreter::IsEqual(const VynValue& left, const VynValue& right) noexcept
{
    // Different alternatives are unequal; within one, the payloads compare
    // (NaN unequal to everything, Nil, Automatic and Unset equal to themselves).
    return left.index() == right.index() && left == right;
}

const VynValue& VynInterpreter::GetStackValue(std::uint16_t slot)
{
    // resize fills the new slots with default (Nil) values and may reallocate, which invalidates
    // references taken earlier.
    if (slot >= stack_.size())
        stack_.resize(std::size_t{slot} + 1);
    return stack_[slot];
}

void VynInterpreter::ReserveSlots(std::uint16_t b, std::uint16_t c)
{
    // For example, b = 3 and c = 7 grow the stack to 8 slots, so stack_[3] and stack_[7] can both
    // be referenced at once.
    const std::size_t needed = std::size_t{std::max(b, c)} + 1;
    if (needed > stack_.size())
        stack_.resize(needed);
}

void VynInterpreter::SetStackValue(std::uint16_t slot, const VynValue& value)
{
    // A valueless variant is refused so that its broken state is not copied into a slot.
    if (value.valueless_by_exception())
        throw Error("A fatal error occurred when trying to set a stack value");
    if (slot >= stack_.size()) {
        // Nil past the end is skipped because unwritten slots already read as Nil. This keeps a
        // load of a missing variable from growing the stack.
        if (IsNil(value))
            return;
        stack_.resize(std::size_t{slot} + 1);
    }
    stack_[slot] = value;
}

void VynInterpreter::SetStackValue(std::uint16_t slot, VynValue&& value)
{
    if (slot >= stack_.size()) {
        if (IsNil(value))
            return;
        stack_.resize(std::size_t{slot} + 1);
    }
    stack_[slot] = std::move(value);
}

const VynString& VynInterpreter::GetDataString(std::uint64_t index) const
{
    // The index comes from the instruction word, so it is range-checked against the current run's
    // table.
    if (!dataStrings_ || index >= dataStrings_->size())
        throw Error("Encountered unexpected string index");
    return (*dataStrings_)[index];
}

void VynInterpreter::Output(const VynValue& value)
{
    // Cases go by variant index: 0 is the default-constructed Nil, then Integer, Float,
    // DecibelMilliwatts, Frequency and String, each read with the std::get of its case.
    switch (value.index()) {
    case 1:
        AppendInteger(line_, std::get<std::int64_t>(value));
        break;
    case 2:
        // Float and dBm use the 6-digit general format, while Frequency uses the round-trip
        // precision of AppendFrequency.
        AppendGeneral(line_, std::get<double>(value));
        break;
    case 3:
        AppendGeneral(line_, std::get<DecibelMilliwatts>(value).Dbm());
        break;
    case 4:
        AppendFrequency(line_, std::get<Frequency>(value).Hertz());
        break;
    case 5:
        line_ += std::get<VynString>(value).View();
        break;
    case 0:
    case 6:
    case 7:
        lineSuppressed_ = true; // an absent or automatic setting: the command is not sent
        break;
    default:
        throw Error(fmt::format("Failed to output unrecognized type: {}", NameOf(value)));
    }
}

} // namespace qel
