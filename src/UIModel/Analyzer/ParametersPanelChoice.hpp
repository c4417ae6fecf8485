#pragma once

// Which analyzer settings panel the Analyzer page hosts and what becomes of
// its working parameters, decided from the chosen device's class and the
// parameters' class alone. Free of windows and of the driver libraries, so
// that every combination can be checked without a display; the page maps
// its device and parameters to these classes and carries the decision out.

#include <cstdint>
#include <string_view>

namespace qel {

// The device under the chosen registry key.
enum class AnalyzerDeviceClass : std::uint8_t {
    Missing,               // no device under the key
    SignalHoundBB,
    SignalHoundSA,
    NullAnalyzer,          // any simulated analyzer but the SCPI stand-in
    NullAnalyzerSCPI,      // "NullAnalyzer 1": plays an SCPI instrument
    AutoSCPIWithoutFeatures,
    AutoSCPIWithFeatures,
    TektronixRSA,
    Other,
};

// The class of the working parameters.
enum class ParametersClass : std::uint8_t {
    None,
    AutoSCPI,
    SignalHoundBB,
    SignalHoundSA,
    NullAnalyzer,
    TektronixRSA,
    Other,
};

enum class ParametersPanelKind : std::uint8_t { None, General, Settings, Blank };

struct ParametersPanelChoice {
    // The class the working parameters have afterwards.
    ParametersClass parameters = ParametersClass::None;
    // True when they are new ones of that class (not the ones given).
    bool fresh = false;
    // New parameters of a spatial node start with stop = start.
    bool stopAtStart = false;
    ParametersPanelKind panel = ParametersPanelKind::None;

    friend bool operator==(const ParametersPanelChoice&, const ParametersPanelChoice&) = default;
};

// The name of the simulated analyzer that stands in for an SCPI instrument.
inline constexpr std::string_view kSCPINullAnalyzerName = "NullAnalyzer 1";

// keyEmpty: "None" chosen (no panel, parameters left as they are);
// readOnly: the parameters are kept whatever the device;
// scpiCreatesParameters: an SCPI instrument with a feature set gives fresh
// parameters when none are kept.
ParametersPanelChoice ChooseParametersPanel(bool keyEmpty, bool readOnly, AnalyzerDeviceClass device,
                                            ParametersClass current, bool spatialNode,
                                            bool scpiCreatesParameters) noexcept;

// The panel for parameters of a class: the settings grid for SCPI, BB60 and
// RSA parameters, none without parameters, the general panel otherwise.
ParametersPanelKind PanelForParameters(ParametersClass parameters) noexcept;

} // namespace qel
