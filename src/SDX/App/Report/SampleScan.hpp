#pragma once

#include <memory>

namespace qel {

struct ScanDataEntry;

// The combined scan the report window shows before its first item: an 11 x
// 11 grid of sweeps of 11 points from 100 MHz in 10 MHz steps, all at -50 dBm
// except points 2, 5 and 8, which rise towards the grid's centre (by 20, 30
// and 10 dB at the centre cell). Built on first use, shared by every later
// caller, released at process exit.
std::shared_ptr<ScanDataEntry> GetSampleScanEntry();

} // namespace qel
