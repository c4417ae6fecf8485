#pragma once

#include <string>

namespace qel {

class AnalyzerParameters;

// The description a run gives its result when the node has none:
// "FRQ: {start}-{stop}MHz, RBW: {rbw}". Start and stop are the hertz values
// times 1e-6 in the shortest text that reads back as the same double (433.92
// MHz reads 433.91999999999996); the bandwidth is kHz with six decimals, or
// for a SCPI instrument its "RBW" setting ("Auto", "Unset", a frequency, or
// nothing for any other kind). Empty without parameters.
std::string MakeRunDescription(const AnalyzerParameters* parameters);

} // namespace qel
