#include "UIModel/Analyzer/ParametersPanelChoice.hpp"

namespace qel {

ParametersPanelKind PanelForParameters(ParametersClass parameters) noexcept
{
    switch (parameters) {
    case ParametersClass::None:
        return ParametersPanelKind::None;
    case ParametersClass::AutoSCPI:
    case ParametersClass::SignalHoundBB:
    case ParametersClass::TektronixRSA:
        return ParametersPanelKind::Settings;
    case ParametersClass::SignalHoundSA:
    case ParametersClass::NullAnalyzer:
    case ParametersClass::Other:
        break;
    }
    return ParametersPanelKind::General;
}

namespace {

// Parameters of the device's own class stay (as a copy); any others are
// replaced by fresh ones of that class.
ParametersPanelChoice OwnClass(ParametersClass own, ParametersClass current, bool spatialNode) noexcept
{
    ParametersPanelChoice choice;
    choice.parameters = own;
    if (current != own) {
        choice.fresh = true;
        choice.stopAtStart = spatialNode;
    }
    choice.panel = PanelForParameters(own);
    return choice;
}

ParametersPanelChoice KeepSCPI(ParametersClass current, bool createIfNone) noexcept
{
    ParametersPanelChoice choice;
    if (current == ParametersClass::AutoSCPI) {
        choice.parameters = ParametersClass::AutoSCPI;
    } else if (createIfNone) {
        choice.parameters = ParametersClass::AutoSCPI;
        choice.fresh = true;
    }
    choice.panel = PanelForParameters(choice.parameters);
    return choice;
}

} // namespace

ParametersPanelChoice ChooseParametersPanel(bool keyEmpty, bool readOnly, AnalyzerDeviceClass device,
                                            ParametersClass current, bool spatialNode,
                                            bool scpiCreatesParameters) noexcept
{
    if (keyEmpty)
        return {current, false, false, ParametersPanelKind::None};
    if (readOnly)
        return {current, false, false, PanelForParameters(current)};

    switch (device) {
    case AnalyzerDeviceClass::SignalHoundBB:
        return OwnClass(ParametersClass::SignalHoundBB, current, spatialNode);
    case AnalyzerDeviceClass::SignalHoundSA:
        return OwnClass(ParametersClass::SignalHoundSA, current, spatialNode);
    case AnalyzerDeviceClass::NullAnalyzer:
        return OwnClass(ParametersClass::NullAnalyzer, current, spatialNode);
    case AnalyzerDeviceClass::TektronixRSA:
        return OwnClass(ParametersClass::TektronixRSA, current, spatialNode);
    case AnalyzerDeviceClass::NullAnalyzerSCPI:
        return KeepSCPI(current, false);
    case AnalyzerDeviceClass::AutoSCPIWithFeatures:
        return KeepSCPI(current, scpiCreatesParameters);
    case AnalyzerDeviceClass::AutoSCPIWithoutFeatures:
        return {ParametersClass::None, false, false, ParametersPanelKind::Blank};
    case AnalyzerDeviceClass::Missing:
    case AnalyzerDeviceClass::Other:
        break;
    }
    return {ParametersClass::None, false, false, ParametersPanelKind::None};
}

} // namespace qel
