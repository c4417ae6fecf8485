#pragma once

#include "SDX/Vyn/VynString.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel {

// Operation codes of Vyn bytecode. The numbers are the instruction format:
// never renumber.
enum class VynOpcode : std::uint16_t {
    None = 0, // never emitted; the interpreter rejects it
    Output = 1,
    OutputString = 2,
    EndLine = 3,
    LoadInteger = 4,
    LoadFloat = 5,
    LoadString = 6,
    ClearSlot = 7,
    LoadFrequency = 8,
    LoadVariable = 9,
    StoreVariable = 10,
    Band = 11,
    Bor = 12,
    Bxor = 13,
    Add = 14,
    Sub = 15,
    Mul = 16,
    Div = 17,
    IDiv = 18,
    Eq = 19,
    Neq = 20,
    Gt = 21,
    Lt = 22,
    Gte = 23,
    Lte = 24,
    And = 25,
    Or = 26,
    Xor = 27,
    Not = 28,
    Neg = 29,
    CallBuiltin = 30,
    Nop = 31,
};

// Ids of the built-in functions (the B field of CallBuiltin).
enum class VynBuiltin : std::uint16_t {
    TypeOf = 1,
    ReadOutput = 2,
};

// One instruction: 12 packed little-endian bytes.
//   0-1  opcode
//   2-3  A: destination slot (source slot of Output and StoreVariable)
//   4-11 a 64-bit immediate (integer, double, or string index), or
//   4-9  B, C, D (16 bits each) with bytes 10-11 zero
// OutputString has no slot: its 64-bit string index sits in bytes 2-9.
// Every byte an opcode does not use is zero, so two instructions are equal
// exactly when their bytes are.
class VynByteCodeInstruction final {
public:
    static_assert(std::endian::native == std::endian::little,
                  "the instruction layout is little-endian and read in place");

    constexpr VynByteCodeInstruction() noexcept = default;

    static VynByteCodeInstruction Make(VynOpcode opcode, std::uint16_t a = 0) noexcept
    {
        VynByteCodeInstruction instruction;
        instruction.Put(0, static_cast<std::uint16_t>(opcode));
        instruction.Put(2, a);
        return instruction;
    }
    static VynByteCodeInstruction MakeOperands(VynOpcode opcode, std::uint16_t a, std::uint16_t b,
                                               std::uint16_t c = 0, std::uint16_t d = 0) noexcept
    {
        VynByteCodeInstruction instruction = Make(opcode, a);
        instruction.Put(4, b);
        instruction.Put(6, c);
        instruction.Put(8, d);
        return instruction;
    }
    template <typename Immediate>
    static VynByteCodeInstruction MakeImmediate(VynOpcode opcode, std::uint16_t a, Immediate immediate) noexcept
    {
        static_assert(sizeof(Immediate) == 8);
        VynByteCodeInstruction instruction = Make(opcode, a);
        instruction.Put(4, immediate);
        return instruction;
    }
    static VynByteCodeInstruction MakeOutputString(std::uint64_t index) noexcept
    {
        VynByteCodeInstruction instruction = Make(VynOpcode::OutputString);
        instruction.Put(2, index);
        return instruction;
    }

    std::uint16_t Code() const noexcept { return Get<std::uint16_t>(0); }
    VynOpcode Opcode() const noexcept { return static_cast<VynOpcode>(Code()); }
    std::uint16_t A() const noexcept { return Get<std::uint16_t>(2); }
    std::uint16_t B() const noexcept { return Get<std::uint16_t>(4); }
    std::uint16_t C() const noexcept { return Get<std::uint16_t>(6); }
    std::uint16_t D() const noexcept { return Get<std::uint16_t>(8); }
    std::int64_t Integer() const noexcept { return Get<std::int64_t>(4); }
    double Float() const noexcept { return Get<double>(4); }
    std::uint64_t Index() const noexcept { return Get<std::uint64_t>(4); }
    std::uint64_t OutputStringIndex() const noexcept { return Get<std::uint64_t>(2); }

    const std::array<std::uint8_t, 12>& Bytes() const noexcept { return bytes_; }
    static VynByteCodeInstruction FromBytes(const std::array<std::uint8_t, 12>& bytes) noexcept
    {
        VynByteCodeInstruction instruction;
        instruction.bytes_ = bytes;
        return instruction;
    }

    friend bool operator==(const VynByteCodeInstruction&, const VynByteCodeInstruction&) = default;

private:
    template <typename Field>
    void Put(std::size_t offset, Field field) noexcept
    {
        std::memcpy(bytes_.data() + offset, &field, sizeof(field));
    }
    template <typename Field>
    Field Get(std::size_t offset) const noexcept
    {
        Field field;
        std::memcpy(&field, bytes_.data() + offset, sizeof(field));
        return field;
    }

    std::array<std::uint8_t, 12> bytes_{};
};

static_assert(sizeof(VynByteCodeInstruction) == 12);

// A compiled template: a straight line of instructions (no jumps; each runs
// once) and the interned strings they refer to by index.
//
// stringIndex keys are views of the bytes owned by the strings in `strings`;
// VynString moves its block pointer only, so the views survive the vector
// growing. For the same reason the bytecode cannot be copied, only moved.
class VynByteCode final {
public:
    VynByteCode() = default;
    VynByteCode(const VynByteCode&) = delete;
    VynByteCode& operator=(const VynByteCode&) = delete;
    VynByteCode(VynByteCode&&) noexcept = default;
    VynByteCode& operator=(VynByteCode&&) noexcept = default;

    // The index of text in the string table, adding it when it is new.
    std::uint64_t AddString(std::string_view text);

    std::vector<VynByteCodeInstruction> instructions;
    std::vector<VynString> strings;
    std::unordered_map<std::string_view, std::uint64_t> stringIndex;
};

} // namespace qel
