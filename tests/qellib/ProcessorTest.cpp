#include <qel/Context.hpp>
#include <qel/Processor.hpp>

#include <cpuid.h>
#include <gtest/gtest.h>

namespace {

TEST(QelProcessor, DecodesLeafOneRegisters)
{
    struct Case {
        std::uint32_t ecx, edx;
        std::uint64_t mask;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 1u << 25, 1u << 7},                                          // SSE
        {0, 1u << 26, 1u << 10},                                         // SSE2
        {1u << 0, 0, 1u << 13},                                          // SSE3
        {1u << 9, 0, 1u << 14},                                          // SSSE3
        {1u << 19, 0, 1u << 16},                                         // SSE4.1
        {1u << 20, 0, 1u << 17},                                         // SSE4.2
        {0xFFFFFFFFu, 0xFFFFFFFFu, (1u << 7) | (1u << 10) | (1u << 13) | (1u << 14) | (1u << 16) | (1u << 17)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::DecodeX86Extensions(c.ecx, c.edx), c.mask) << c.ecx << " " << c.edx;
}

TEST(QelProcessor, MaskIsFilledWhenTheContextStarts)
{
    qel::InitializeContext();
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
    EXPECT_EQ(qel::GetX86Extensions(), qel::DecodeX86Extensions(ecx, edx));
    EXPECT_EQ(QEL_GetX86Extensions(), qel::GetX86Extensions());
    // Every x86-64 processor has SSE2; bit 8 is never set.
    EXPECT_TRUE(qel::HasX86Extension(QEL_X86EXT_SSE2));
    EXPECT_TRUE(QEL_HasX86Extension(QEL_X86EXT_SSE2));
    EXPECT_FALSE(qel::HasX86Extension(static_cast<QEL_X86Ext_Bit>(8)));
    qel::ShutdownContext();
}

} // namespace
