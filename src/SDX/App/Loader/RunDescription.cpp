/*
 * Formats the short run description from an analyzer's start and stop frequencies and its
 * resolution bandwidth, asking a SCPI analyzer's own "RBW" setting before the generic value.
 */
#include "SDX/App/Loader/RunDescription.hpp"

#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

namespace qel {
namespace {

std::string BandwidthText(const AnalyzerParameters& parameters)
{
    // The fallback text: printf %f keeps six decimals, so 10000 Hz reads "10.000000kHz".
    std::string text = fmt::sprintf("%fkHz", parameters.ResolutionBandwidth * 0.001);
    const auto* scpi = dynamic_cast<const AutoSCPIAnalyzerParameters*>(&parameters);
    if (scpi == nullptr)
        return text;
    const auto found = scpi->settings.find("RBW");
    if (found == scpi->settings.end())
        return text;
    const VynValue& value = found->second.value;
    if (const auto* frequency = std::get_if<Frequency>(&value))
        return std::to_string(frequency->Hertz() * 0.001) + "kHz";
    if (std::holds_alternative<VynFeatureAuto>(value))
        return "Auto";
    if (std::holds_alternative<VynFeatureUnset>(value))
        return "Unset";
    // A setting of any other kind gives empty bandwidth text.
    return {};
}

} // namespace

std::string MakeRunDescription(const AnalyzerParameters* parameters)
{
    if (parameters == nullptr)
        return {};
    return fmt::format("FRQ: {}-{}MHz, RBW: {}", parameters->GetStartFrequency().Hertz() * 1e-6,
                       parameters->GetStopFrequency().Hertz() * 1e-6, BandwidthText(*parameters));
}

} // namespace qel
