#pragma once

#include <bitset>
#include <cstdint>
#include <string>

namespace qel {

inline constexpr int kCpuFeatureCount = 52;

// The registers of the processor-identification leaves the feature table
// reads; a leaf beyond the highest the processor supports stays zero.
struct CpuidSnapshot {
    std::string vendor;  // "GenuineIntel", "AuthenticAMD", ...
    std::uint32_t leaf1Ecx = 0, leaf1Edx = 0;
    std::uint32_t leaf7Ebx = 0, leaf7Ecx = 0;
    std::uint32_t extended1Ecx = 0, extended1Edx = 0;
};

// Reads the snapshot from this processor.
CpuidSnapshot ReadCpuInfo();

// The 52 feature flags (0 SSE3 ... 51 3DNOW) of a snapshot; the flags that
// only one vendor defines are cleared on the other's processors.
std::bitset<kCpuFeatureCount> DecodeCpuFeatures(const CpuidSnapshot& snapshot);

// Flag `index` (0 to 51) of this processor, read once per process. The SCPI
// trace decoder asks 28 (AVX2), 3 (SSSE3) and 13 (AVX).
bool CpuHasFeature(int index);

} // namespace qel
