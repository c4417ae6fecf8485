#pragma once

// What the Analyzer page of the node sheet needs to know of a registered
// analyzer to choose its parameters panel: the driver's family, and for an
// SCPI instrument its address and the fresh parameters of its feature set. The
// page asks through a function so that a test can make any device play any
// kind; the program's own classifier knows every driver family it loads.

#include "UIModel/Analyzer/ParametersPanelChoice.hpp"

#include <functional>
#include <memory>
#include <string>

namespace qel {

class Analyzer;
class AnalyzerParameters;

struct AnalyzerDeviceTraits {
    AnalyzerDeviceClass deviceClass = AnalyzerDeviceClass::Other;
    std::string address; // an SCPI instrument's VISA address
    // Fresh parameters of an SCPI instrument with a feature set; empty when
    // it gives none. Holds what it hands out: the device is not touched
    // again once the registry lock is released.
    std::function<std::unique_ptr<AnalyzerParameters>()> createParameters;
};

// Called under the device registry's shared lock; asks the device nothing
// that needs its usage lock.
using AnalyzerClassifier = std::function<AnalyzerDeviceTraits(const Analyzer&)>;

// The class of working parameters: None for none, Other for a class no
// settings panel knows (a newer file's unknown parameters among them).
ParametersClass ClassifyAnalyzerParameters(const AnalyzerParameters* parameters);

// The simulated analyzers only; every other device is Other (no panel).
AnalyzerDeviceTraits ClassifySimulatedAnalyzer(const Analyzer& analyzer);

// Every analyzer the program loads: the BB60 and SA families, the RSA, the
// SCPI instruments (with or without a stored feature set) and the simulated
// ones.
AnalyzerDeviceTraits ClassifyProgramAnalyzer(const Analyzer& analyzer);

} // namespace qel
