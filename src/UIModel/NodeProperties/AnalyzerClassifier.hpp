#pragma once

// What the Analyzer page of the node sheet needs to know of a registered
// analyzer to choose its parameters panel (AnalyzerDeviceTraits): the
// driver's family, and for the two exceptions which one it is, with an SCPI
// instrument's address and the fresh parameters of its feature set. The
// page asks through a function so that a test can make any device play any
// kind; the program's own classifier knows every driver family it loads.

#include "UIModel/Analyzer/AnalyzerFamilies.hpp"

#include <functional>

namespace qel {

class Analyzer;

// Called under the device registry's shared lock; asks the device nothing
// that needs its usage lock.
using AnalyzerClassifier = std::function<AnalyzerDeviceTraits(const Analyzer&)>;

// The simulated analyzers only; every other device is Other (no panel).
AnalyzerDeviceTraits ClassifySimulatedAnalyzer(const Analyzer& analyzer);

// Every analyzer the program loads: each by the family it answers, the
// SCPI instruments (with or without a stored feature set) and the simulated
// stand-in for one as the exceptions they are.
AnalyzerDeviceTraits ClassifyProgramAnalyzer(const Analyzer& analyzer);

} // namespace qel
