#pragma once

#include "qel/Export.hpp"

#include <cstdint>

// Bit numbers of the library's x86 extension mask.
enum QEL_X86Ext_Bit : int {
    QEL_X86EXT_SSE = 7,
    QEL_X86EXT_SSE2 = 10,
    QEL_X86EXT_SSE3 = 13,
    QEL_X86EXT_SSSE3 = 14,
    QEL_X86EXT_SSE4_1 = 16,
    QEL_X86EXT_SSE4_2 = 17,
};

extern "C" {
// The mask detected by the first InitializeContext; 0 before it.
QEL_API std::uint64_t QEL_GetX86Extensions(void);
QEL_API bool QEL_HasX86Extension(QEL_X86Ext_Bit bit);
}

namespace qel {

QEL_API std::uint64_t GetX86Extensions() noexcept;
QEL_API bool HasX86Extension(QEL_X86Ext_Bit bit) noexcept;

// The mask that the registers ECX and EDX of CPUID leaf 1 give.
QEL_API std::uint64_t DecodeX86Extensions(std::uint32_t ecx, std::uint32_t edx) noexcept;

} // namespace qel
