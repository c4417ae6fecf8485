#pragma once

#include "SDX/Vyn/VynByteCode.hpp"
#include "SDX/Vyn/VynValue.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel {

// Runs Vyn templates against named variables and collects the lines they
// produce, which the caller sends to an instrument as SCPI commands.
//
// Each run of a template that outputs anything adds at most one line to the
// transcript. A line that outputs a Nil, Automatic or Unset value is dropped
// whole, so a command whose setting is absent or automatic is simply not
// sent. Variables, slots and untaken transcript text persist across runs.
//
// Errors are qel::Error ("Script Error: ..." for type errors); a failed run
// leaves the transcript as it was and its partial line is discarded.
// One owner, one thread at a time.
class VynInterpreter final {
public:
    VynInterpreter();
    ~VynInterpreter();
    VynInterpreter(const VynInterpreter&) = delete;
    VynInterpreter& operator=(const VynInterpreter&) = delete;

    // Compiles the template and runs it.
    void Run(std::string_view source);
    // Runs a template compiled beforehand.
    void Run(const VynByteCode& code);

    void SetVariable(std::string_view name, const VynValue& value);
    // A copy of the variable's value; Nil when there is no such variable.
    VynValue GetVariable(std::string_view name) const;
    // The finished lines since the previous call, in run order.
    std::string TakeOutput();

    // Executes one instruction against the string table of the current run.
    void Interpret(const VynByteCodeInstruction& instruction);

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };

    void Add(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Sub(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Mul(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Div(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void IDiv(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Band(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Bor(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Bxor(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Eq(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Neq(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Gt(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Lt(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Gte(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Lte(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void And(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Or(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Xor(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void Not(std::uint16_t a, std::uint16_t b);
    void Neg(std::uint16_t a, std::uint16_t b);
    void CallBuiltin(std::uint16_t a, std::uint16_t id, std::uint16_t first, std::uint16_t count);

    template <typename Operation>
    void BitOperation(std::uint16_t a, std::uint16_t b, std::uint16_t c, Operation operation);
    void SetTruth(std::uint16_t a, bool truth);

    template <typename Order>
    static bool Compare(const VynValue& left, const VynValue& right, Order order);
    static bool IsLess(const VynValue& left, const VynValue& right);
    static bool IsLessOrEqual(const VynValue& left, const VynValue& right);
    static bool IsEqual(const VynValue& left, const VynValue& right) noexcept;

    // Reading a slot past the end grows the stack (Nil-filled) to reach it.
    const VynValue& GetStackValue(std::uint16_t slot);
    // Grows the stack so that both slots can be read at once.
    void ReserveSlots(std::uint16_t b, std::uint16_t c);
    // Writing Nil past the end leaves the stack as it is.
    void SetStackValue(std::uint16_t slot, const VynValue& value);
    void SetStackValue(std::uint16_t slot, VynValue&& value);
    const VynString& GetDataString(std::uint64_t index) const;
    void Output(const VynValue& value);

    std::unordered_map<std::string, VynValue, NameHash, std::equal_to<>> variables_;
    std::vector<VynValue> stack_;
    std::string line_;
    std::string transcript_;
    const std::vector<VynString>* dataStrings_ = nullptr;
    bool lineSuppressed_ = false;
};

} // namespace qel
