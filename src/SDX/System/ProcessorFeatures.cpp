/*
 * Reads the processor's identification registers with the cpuid instruction into a CpuidSnapshot.
 * A snapshot is then turned into 52 feature flags through kFeatureTable, whose row for each flag
 * names the register, the bit and the vendor that defines it. Because reading and decoding are
 * kept apart, the decoding can run on any given snapshot. CpuHasFeature does both on its first
 * call and keeps the flags for the process.
 */
#include "SDX/System/ProcessorFeatures.hpp"

#include <cpuid.h>

#include <cstring>

namespace qel {
namespace {

// Which snapshot register holds a flag's bit; Register maps each value to its field.
enum class Source { Leaf1Ecx, Leaf1Edx, Leaf7Ebx, Leaf7Ecx, Ext1Ecx, Ext1Edx };
// With Any, the bit counts on every processor; Intel and Amd restrict it to that vendor's
// processors.
enum class Vendor { Any, Intel, Amd };

// A row is bit `bit` of register `source`, counted only where `vendor` allows. Flags 42 and 43
// read the same bit and differ only by vendor, so at most one of them is set.
struct FeatureRow {
    Source source;
    int bit;
    Vendor vendor;
};

// Indexed by flag number.
constexpr FeatureRow kFeatureTable[kCpuFeatureCount] = {
    {Source::Leaf1Ecx, 0, Vendor::Any},    // 0 SSE3
    {Source::Leaf1Ecx, 1, Vendor::Any},    // 1 PCLMULQDQ
    {Source::Leaf1Ecx, 3, Vendor::Any},    // 2 MONITOR
    {Source::Leaf1Ecx, 9, Vendor::Any},    // 3 SSSE3
    {Source::Leaf1Ecx, 12, Vendor::Any},   // 4 FMA
    {Source::Leaf1Ecx, 13, Vendor::Any},   // 5 CMPXCHG16B
    {Source::Leaf1Ecx, 19, Vendor::Any},   // 6 SSE4.1
    {Source::Leaf1Ecx, 20, Vendor::Any},   // 7 SSE4.2
    {Source::Leaf1Ecx, 22, Vendor::Any},   // 8 MOVBE
    {Source::Leaf1Ecx, 23, Vendor::Any},   // 9 POPCNT
    {Source::Leaf1Ecx, 25, Vendor::Any},   // 10 AES
    {Source::Leaf1Ecx, 26, Vendor::Any},   // 11 XSAVE
    {Source::Leaf1Ecx, 27, Vendor::Any},   // 12 OSXSAVE
    {Source::Leaf1Ecx, 28, Vendor::Any},   // 13 AVX
    {Source::Leaf1Ecx, 29, Vendor::Any},   // 14 F16C
    {Source::Leaf1Ecx, 30, Vendor::Any},   // 15 RDRAND
    {Source::Leaf1Edx, 5, Vendor::Any},    // 16 MSR
    {Source::Leaf1Edx, 8, Vendor::Any},    // 17 CX8
    {Source::Leaf1Edx, 11, Vendor::Any},   // 18 SEP
    {Source::Leaf1Edx, 15, Vendor::Any},   // 19 CMOV
    {Source::Leaf1Edx, 19, Vendor::Any},   // 20 CLFSH
    {Source::Leaf1Edx, 23, Vendor::Any},   // 21 MMX
    {Source::Leaf1Edx, 24, Vendor::Any},   // 22 FXSR
    {Source::Leaf1Edx, 25, Vendor::Any},   // 23 SSE
    {Source::Leaf1Edx, 26, Vendor::Any},   // 24 SSE2
    {Source::Leaf7Ebx, 0, Vendor::Any},    // 25 FSGSBASE
    {Source::Leaf7Ebx, 3, Vendor::Any},    // 26 BMI1
    {Source::Leaf7Ebx, 4, Vendor::Intel},  // 27 HLE
    {Source::Leaf7Ebx, 5, Vendor::Any},    // 28 AVX2
    {Source::Leaf7Ebx, 8, Vendor::Any},    // 29 BMI2
    {Source::Leaf7Ebx, 9, Vendor::Any},    // 30 ERMS
    {Source::Leaf7Ebx, 10, Vendor::Any},   // 31 INVPCID
    {Source::Leaf7Ebx, 11, Vendor::Intel}, // 32 RTM
    {Source::Leaf7Ebx, 16, Vendor::Any},   // 33 AVX512F
    {Source::Leaf7Ebx, 18, Vendor::Any},   // 34 RDSEED
    {Source::Leaf7Ebx, 19, Vendor::Any},   // 35 ADX
    {Source::Leaf7Ebx, 26, Vendor::Any},   // 36 AVX512PF
    {Source::Leaf7Ebx, 27, Vendor::Any},   // 37 AVX512ER
    {Source::Leaf7Ebx, 28, Vendor::Any},   // 38 AVX512CD
    {Source::Leaf7Ebx, 29, Vendor::Any},   // 39 SHA
    {Source::Leaf7Ecx, 0, Vendor::Any},    // 40 PREFETCHWT1
    {Source::Ext1Ecx, 0, Vendor::Any},     // 41 LAHF
    {Source::Ext1Ecx, 5, Vendor::Intel},   // 42 LZCNT
    {Source::Ext1Ecx, 5, Vendor::Amd},     // 43 ABM
    {Source::Ext1Ecx, 6, Vendor::Amd},     // 44 SSE4a
    {Source::Ext1Ecx, 11, Vendor::Amd},    // 45 XOP
    {Source::Ext1Ecx, 21, Vendor::Amd},    // 46 TBM
    {Source::Ext1Edx, 11, Vendor::Intel},  // 47 SYSCALL
    {Source::Ext1Edx, 22, Vendor::Amd},    // 48 MMXEXT
    {Source::Ext1Edx, 27, Vendor::Intel},  // 49 RDTSCP
    {Source::Ext1Edx, 30, Vendor::Amd},    // 50 3DNOWEXT
    {Source::Ext1Edx, 31, Vendor::Amd},    // 51 3DNOW
};

std::uint32_t Register(const CpuidSnapshot& snapshot, Source source) noexcept
{
    switch (source) {
    case Source::Leaf1Ecx: return snapshot.leaf1Ecx;
    case Source::Leaf1Edx: return snapshot.leaf1Edx;
    case Source::Leaf7Ebx: return snapshot.leaf7Ebx;
    case Source::Leaf7Ecx: return snapshot.leaf7Ecx;
    case Source::Ext1Ecx: return snapshot.extended1Ecx;
    case Source::Ext1Edx: return snapshot.extended1Edx;
    }
    // Not reached for the listed sources; any other value reads as an empty register.
    return 0;
}

} // namespace

CpuidSnapshot ReadCpuInfo()
{
    CpuidSnapshot snapshot;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    // Leaf 0 answers the highest standard leaf in eax and the vendor's 12 characters in ebx, edx
    // and ecx, in that order, hence the order of the copies.
    const unsigned highestStandard = eax;
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    snapshot.vendor.assign(vendor, 12);
    // Leaves beyond the highest supported one are not queried, so their fields stay zero and their
    // flags read as absent. Leaves 1 and 7 are read at subleaf 0.
    if (highestStandard >= 1) {
        __cpuid_count(1, 0, eax, ebx, ecx, edx);
        snapshot.leaf1Ecx = ecx;
        snapshot.leaf1Edx = edx;
    }
    if (highestStandard >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        snapshot.leaf7Ebx = ebx;
        snapshot.leaf7Ecx = ecx;
    }
    // The extended range has its own highest leaf, which 0x80000000 answers in eax.
    __cpuid(0x80000000u, eax, ebx, ecx, edx);
    if (eax >= 0x80000001u) {
        __cpuid(0x80000001u, eax, ebx, ecx, edx);
        snapshot.extended1Ecx = ecx;
        snapshot.extended1Edx = edx;
    }
    return snapshot;
}

std::bitset<kCpuFeatureCount> DecodeCpuFeatures(const CpuidSnapshot& snapshot)
{
    // On a processor of any other vendor, only the Any rows can set flags.
    const bool intel = snapshot.vendor == "GenuineIntel";
    const bool amd = snapshot.vendor == "AuthenticAMD";
    std::bitset<kCpuFeatureCount> flags;
    for (std::size_t index = 0; index < kCpuFeatureCount; ++index) {
        const auto& row = kFeatureTable[index];
        const bool vendorMatches =
            row.vendor == Vendor::Any || (row.vendor == Vendor::Intel && intel) || (row.vendor == Vendor::Amd && amd);
        // For AVX2 (row 28: leaf 7 ebx, bit 5), a leaf7Ebx of 0x20 gives (0x20 >> 5) & 1 = 1, so
        // flag 28 is set.
        flags[index] = vendorMatches && ((Register(snapshot, row.source) >> row.bit) & 1u) != 0;
    }
    return flags;
}

bool CpuHasFeature(int index)
{
    // Read and decoded once, on the first call; the initialization of the static is thread-safe.
    static const std::bitset<kCpuFeatureCount> flags = DecodeCpuFeatures(ReadCpuInfo());
    // An index outside 0 to 51 answers false instead of reaching the bitset.
    return index >= 0 && index < kCpuFeatureCount && flags[static_cast<std::size_t>(index)];
}

} // namespace qel
