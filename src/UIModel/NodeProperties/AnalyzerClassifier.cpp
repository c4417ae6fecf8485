#include "UIModel/NodeProperties/AnalyzerClassifier.hpp"

#include "SDX/Device/Analyzer/Analyzer.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace qel {

ParametersClass ClassifyAnalyzerParameters(const AnalyzerParameters* parameters)
{
    if (!parameters)
        return ParametersClass::None;
    // Each of these classes is final and stores its own fixed type tag, so
    // the tag names the class; the base class and the placeholder of an
    // unregistered tag have tags of their own and are Other.
    static constexpr std::array<std::pair<std::string_view, ParametersClass>, 5> kClasses{{
        {"BBAP", ParametersClass::SignalHoundBB},
        {"SignalHoundSAAP", ParametersClass::SignalHoundSA},
        {"TektronixRSA", ParametersClass::TektronixRSA},
        {"NullAP", ParametersClass::NullAnalyzer},
        {"VynAP", ParametersClass::AutoSCPI},
    }};
    for (const auto& [tag, parametersClass] : kClasses)
        if (parameters->GetTypeTag() == tag)
            return parametersClass;
    return ParametersClass::Other;
}

AnalyzerDeviceTraits ClassifySimulatedAnalyzer(const Analyzer& analyzer)
{
    AnalyzerDeviceTraits traits;
    if (analyzer.GetAnalyzerFamily() == AnalyzerFamily::NullAnalyzer) {
        // The first simulated analyzer stands in for an SCPI instrument; it
        // reports its index in the serial ("nullan1"), not in the name.
        const bool scpi = analyzer.GetName() == kSCPINullAnalyzerName || analyzer.GetSerial() == "nullan1";
        traits.deviceClass = scpi ? AnalyzerDeviceClass::NullAnalyzerSCPI : AnalyzerDeviceClass::NullAnalyzer;
    }
    return traits;
}

AnalyzerDeviceTraits ClassifyProgramAnalyzer(const Analyzer& analyzer)
{
    AnalyzerDeviceTraits traits;
    switch (analyzer.GetAnalyzerFamily()) {
    case AnalyzerFamily::SignalHoundBB:
        traits.deviceClass = AnalyzerDeviceClass::SignalHoundBB;
        break;
    case AnalyzerFamily::SignalHoundSA:
        traits.deviceClass = AnalyzerDeviceClass::SignalHoundSA;
        break;
    case AnalyzerFamily::TektronixRSA:
        traits.deviceClass = AnalyzerDeviceClass::TektronixRSA;
        break;
    case AnalyzerFamily::SCPI: {
        // An instrument of the family that describes no set is treated as
        // one without a set.
        FeatureSetInstrument scpi = analyzer.DescribeFeatureSet().value_or(FeatureSetInstrument{});
        traits.address = std::move(scpi.address);
        if (!scpi.hasFeatureSet) {
            traits.deviceClass = AnalyzerDeviceClass::AutoSCPIWithoutFeatures;
        } else {
            traits.deviceClass = AnalyzerDeviceClass::AutoSCPIWithFeatures;
            // Made while the registry keeps the device: the page may use
            // them after the lock is gone.
            if (std::shared_ptr<const AnalyzerParameters> fresh = std::move(scpi.freshParameters))
                traits.createParameters = [fresh]() -> std::unique_ptr<AnalyzerParameters> { return fresh->Clone(); };
        }
        break;
    }
    case AnalyzerFamily::NullAnalyzer:
    case AnalyzerFamily::Other:
        traits = ClassifySimulatedAnalyzer(analyzer);
        break;
    }
    return traits;
}

} // namespace qel
