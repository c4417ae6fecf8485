#pragma once

// Which analyzer settings panel the Analyzer page hosts and what becomes of
// its working parameters, decided from what the chosen device is (its
// family's row, or one of the two exceptions) and the parameters' family
// alone. Free of windows, so that every combination can be checked without
// a display; the page carries the decision out.

#include "UIModel/Analyzer/AnalyzerFamilies.hpp"

#include <cstdint>
#include <memory>

namespace qel {

// What becomes of the working parameters.
enum class ParametersFate : std::uint8_t {
    Keep,  // they stay as they are (none stay none)
    Drop,  // none afterwards
    Fresh, // replaced by the device's fresh ones (MakeFreshParameters)
};

struct ParametersPanelChoice {
    ParametersFate parameters = ParametersFate::Keep;
    // Fresh parameters of a spatial node start with stop = start.
    bool stopAtStart = false;
    ParametersPanelKind panel = ParametersPanelKind::None;

    friend bool operator==(const ParametersPanelChoice&, const ParametersPanelChoice&) = default;
};

// keyEmpty: "None" chosen (no panel, parameters left as they are);
// readOnly: the parameters are kept whatever the device; device: what the
// device under the key is (the default traits for none); current: the
// working parameters (null for none).
ParametersPanelChoice ChooseParametersPanel(bool keyEmpty, bool readOnly, const AnalyzerDeviceTraits& device,
                                            const AnalyzerParameters* current, bool spatialNode);

// Fresh parameters for the device: its family row's, or for the exceptions
// those the device gives (AnalyzerDeviceTraits::createParameters); null
// where there are none.
std::unique_ptr<AnalyzerParameters> MakeFreshParameters(const AnalyzerDeviceTraits& device);

// The panel for the parameters: their family's, none without parameters,
// the general panel for parameters of no family the page knows.
ParametersPanelKind PanelForParameters(const AnalyzerParameters* parameters);

} // namespace qel
