#pragma once

namespace qel::detail {

// Reads CPUID leaf 1 into the process-wide extension mask; run by the first
// start of the library context, under its lock.
void DetectX86Extensions() noexcept;

} // namespace qel::detail
