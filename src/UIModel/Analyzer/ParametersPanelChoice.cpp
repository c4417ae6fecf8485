/*
 * Decides which settings panel the Analyzer page shows and whether its working parameters are
 * kept, dropped or replaced, without touching any window. ChooseParametersPanel handles the None
 * key and read-only cases first, then the two device exceptions, which both go to the SCPI family
 * row through KeepSCPI, and otherwise the device's own family row through OwnFamily.
 * MakeFreshParameters builds the replacement when a choice says Fresh and follows the same
 * exception-or-row split. PanelForParameters names the panel for parameters that are only being
 * kept.
 */
#include "UIModel/Analyzer/ParametersPanelChoice.hpp"

namespace qel {

ParametersPanelKind PanelForParameters(const AnalyzerParameters* parameters)
{
    if (!parameters)
        return ParametersPanelKind::None;
    // A known family gives its own panel; parameters of a family with no row fall through to the
    // general panel.
    if (const AnalyzerFamilyRow* row = FindParametersFamily(parameters))
        return row->panel;
    return ParametersPanelKind::General;
}

namespace {

constexpr ParametersPanelChoice kDropped{ParametersFate::Drop, false, ParametersPanelKind::None};

// Parameters of the device's own family stay; any others are replaced by
// fresh ones of that family.
ParametersPanelChoice OwnFamily(const AnalyzerFamilyRow& family, const AnalyzerParameters* current,
                                bool spatialNode) noexcept
{
    ParametersPanelChoice choice;
    // Rows are compared by address, so any family other than the device's counts as a change; only
    // then are parameters replaced and stopAtStart set for a spatial node.
    if (FindParametersFamily(current) != &family) {
        choice.parameters = ParametersFate::Fresh;
        choice.stopAtStart = spatialNode;
    }
    choice.panel = family.panel;
    return choice;
}

// SCPI settings stay; others go, replaced by fresh ones where the device
// gives them.
ParametersPanelChoice KeepSCPI(const AnalyzerParameters* current, bool createIfNone)
{
    const AnalyzerFamilyRow* scpi = FindAnalyzerFamily(AnalyzerFamily::SCPI);
    if (scpi && FindParametersFamily(current) == scpi)
        return {ParametersFate::Keep, false, scpi->panel};
    if (scpi && createIfNone)
        return {ParametersFate::Fresh, false, scpi->panel};
    return kDropped;
}

} // namespace

ParametersPanelChoice ChooseParametersPanel(bool keyEmpty, bool readOnly, const AnalyzerDeviceTraits& device,
                                            const AnalyzerParameters* current, bool spatialNode)
{
    if (keyEmpty)
        return {ParametersFate::Keep, false, ParametersPanelKind::None};
    if (readOnly)
        return {ParametersFate::Keep, false, PanelForParameters(current)};

    // The two exceptions to a device's family row.
    switch (device.exception) {
    case AnalyzerException::SCPIStandIn:
        return KeepSCPI(current, false);
    case AnalyzerException::SCPIInstrument:
        if (!device.hasFeatureSet)
            return {ParametersFate::Drop, false, ParametersPanelKind::Blank};
        return KeepSCPI(current, static_cast<bool>(device.createParameters));
    case AnalyzerException::None:
        break;
    }
    const AnalyzerFamilyRow* family = FindAnalyzerFamily(device.family);
    // A device whose family has no row, or a row without a parameter maker, ends with no
    // parameters and no panel.
    if (!family || !family->makeParameters)
        return kDropped;
    return OwnFamily(*family, current, spatialNode);
}

std::unique_ptr<AnalyzerParameters> MakeFreshParameters(const AnalyzerDeviceTraits& device)
{
    // For the exceptions, the device's own factory decides; a missing factory gives null, the same
    // as a family row without a maker.
    if (device.exception != AnalyzerException::None)
        return device.createParameters ? device.createParameters() : nullptr;
    const AnalyzerFamilyRow* family = FindAnalyzerFamily(device.family);
    return family && family->makeParameters ? family->makeParameters() : nullptr;
}

} // namespace qel
