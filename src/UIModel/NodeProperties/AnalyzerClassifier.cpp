#include "UIModel/NodeProperties/AnalyzerClassifier.hpp"

#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBB.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSA.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSA.hpp"
#include "SDX/Device/Simulated/NullAnalyzer.hpp"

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
    if (dynamic_cast<const NullAnalyzer*>(&analyzer)) {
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
    if (dynamic_cast<const SignalHoundBB*>(&analyzer)) {
        traits.deviceClass = AnalyzerDeviceClass::SignalHoundBB;
    } else if (dynamic_cast<const SignalHoundSA*>(&analyzer)) {
        traits.deviceClass = AnalyzerDeviceClass::SignalHoundSA;
    } else if (dynamic_cast<const TektronixRSA*>(&analyzer)) {
        traits.deviceClass = AnalyzerDeviceClass::TektronixRSA;
    } else if (const auto* scpi = dynamic_cast<const AutoSCPIAnalyzer*>(&analyzer)) {
        traits.address = scpi->GetAddress();
        if (!scpi->HasFeatureSet()) {
            traits.deviceClass = AnalyzerDeviceClass::AutoSCPIWithoutFeatures;
        } else {
            traits.deviceClass = AnalyzerDeviceClass::AutoSCPIWithFeatures;
            // Made now, while the registry keeps the device: the page may
            // use them after the lock is gone.
            std::shared_ptr<const AutoSCPIAnalyzerParameters> fresh = scpi->CreateParameters();
            if (fresh)
                traits.createParameters = [fresh]() -> std::unique_ptr<AnalyzerParameters> { return fresh->Clone(); };
        }
    } else {
        traits = ClassifySimulatedAnalyzer(analyzer);
    }
    return traits;
}

} // namespace qel
