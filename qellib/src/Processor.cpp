#include "qel/Processor.hpp"

#include "ProcessorInternal.hpp"

#include <cpuid.h>

#include <atomic>

namespace qel {
namespace {

std::atomic<std::uint64_t> extensionMask{0};

struct ExtensionRow {
    QEL_X86Ext_Bit bit;
    bool inEdx;  // else ECX
    int registerBit;
};

constexpr ExtensionRow kExtensionTable[] = {
    {QEL_X86EXT_SSE, true, 25},     {QEL_X86EXT_SSE2, true, 26},    {QEL_X86EXT_SSE3, false, 0},
    {QEL_X86EXT_SSSE3, false, 9},   {QEL_X86EXT_SSE4_1, false, 19}, {QEL_X86EXT_SSE4_2, false, 20},
};

} // namespace

std::uint64_t DecodeX86Extensions(std::uint32_t ecx, std::uint32_t edx) noexcept
{
    std::uint64_t mask = 0;
    for (const auto& row : kExtensionTable)
        if (((row.inEdx ? edx : ecx) >> row.registerBit) & 1u)
            mask |= std::uint64_t{1} << row.bit;
    return mask;
}

std::uint64_t GetX86Extensions() noexcept
{
    return extensionMask.load();
}

bool HasX86Extension(QEL_X86Ext_Bit bit) noexcept
{
    const int index = static_cast<int>(bit);
    return index >= 0 && index < 64 && ((GetX86Extensions() >> index) & 1u) != 0;
}

namespace detail {

void DetectX86Extensions() noexcept
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx) == 0)
        ecx = edx = 0;
    extensionMask.store(DecodeX86Extensions(ecx, edx));
}

} // namespace detail
} // namespace qel

extern "C" {

std::uint64_t QEL_GetX86Extensions(void)
{
    return qel::GetX86Extensions();
}

bool QEL_HasX86Extension(QEL_X86Ext_Bit bit)
{
    return qel::HasX86Extension(bit);
}

} // extern "C"
