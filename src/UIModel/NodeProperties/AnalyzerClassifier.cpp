#include "UIModel/NodeProperties/AnalyzerClassifier.hpp"

#include "SDX/Device/Analyzer/Analyzer.hpp"

#include <memory>
#include <utility>

namespace qel {

AnalyzerDeviceTraits ClassifySimulatedAnalyzer(const Analyzer& analyzer)
{
    AnalyzerDeviceTraits traits;
    if (analyzer.GetAnalyzerFamily() == AnalyzerFamily::NullAnalyzer) {
        traits.family = AnalyzerFamily::NullAnalyzer;
        // The first simulated analyzer stands in for an SCPI instrument; it
        // reports its index in the serial ("nullan1"), not in the name.
        if (analyzer.GetName() == kSCPINullAnalyzerName || analyzer.GetSerial() == "nullan1")
            traits.exception = AnalyzerException::SCPIStandIn;
    }
    return traits;
}

AnalyzerDeviceTraits ClassifyProgramAnalyzer(const Analyzer& analyzer)
{
    const AnalyzerFamily family = analyzer.GetAnalyzerFamily();
    if (family == AnalyzerFamily::NullAnalyzer)
        return ClassifySimulatedAnalyzer(analyzer);
    AnalyzerDeviceTraits traits;
    if (family == AnalyzerFamily::SCPI) {
        traits.exception = AnalyzerException::SCPIInstrument;
        // An instrument of the family that describes no set is treated as
        // one without a set.
        FeatureSetInstrument scpi = analyzer.DescribeFeatureSet().value_or(FeatureSetInstrument{});
        traits.address = std::move(scpi.address);
        traits.hasFeatureSet = scpi.hasFeatureSet;
        // Made while the registry keeps the device: the page may use them
        // after the lock is gone.
        if (scpi.hasFeatureSet)
            if (std::shared_ptr<const AnalyzerParameters> fresh = std::move(scpi.freshParameters))
                traits.createParameters = [fresh]() -> std::unique_ptr<AnalyzerParameters> { return fresh->Clone(); };
    }
    // A family without a row is Other.
    if (FindAnalyzerFamily(family))
        traits.family = family;
    return traits;
}

} // namespace qel
